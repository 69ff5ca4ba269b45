// Covers of folder tiles and book-server series tiles: found only for tiles in view, three
// searches at a time per kind, the newest request first, and remembered per mount in
// StreamFolderCovers so that the next visit shows them without the network.
#include "app/page_controller/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/errors/cloud_http_error.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/archive/pool_task.h"
#include "app/service/mounted_book_cover_service.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>

namespace {

using FolderCoverOps = DatabaseControllerStreamLibraryOperations;

const QStringList& folderCoverExtensions()
{
    // Without dots, unlike the lists of getExtension. The order matters: standaloneCoverPath
    // returns the first of these that exists on disk.
    static const QStringList extensions{"jpg", "jpeg", "png", "gif", "webp", "avif", "bmp"};
    return extensions;
}

// A picture larger than this is not downloaded as a folder's cover.
constexpr qint64 kFolderCoverMaxDownload = 64LL * 1024 * 1024;
constexpr int kFolderCoverStoredSide = 1200;

// Decodes within the pipeline's limits; pictures above 1200 px on the long side, and the
// formats the tiles do not decode everywhere, are stored as JPEG. None when it does not decode.
std::optional<std::pair<QByteArray, QString>> folderCoverCheckOnPool(QByteArray bytes, QString extension)
{
    try {
        // The size is checked before decoding, so data without a readable size ends here.
        const QSize size = ReaderImageDecoder::encodedSize(bytes);
        if (size.isEmpty()) {
            return std::nullopt;
        }
        // Both conditions must hold to keep the original bytes. An 800x600 PNG is stored
        // unchanged; an 800x600 WebP and a 3000x2000 JPEG are both encoded anew.
        const bool keep = std::max(size.width(), size.height()) <= kFolderCoverStoredSide &&
                          (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg") ||
                           extension == QLatin1String("png") || extension == QLatin1String("gif") ||
                           extension == QLatin1String("bmp"));
        // KeepAspectRatio fits the long side to 1200: 3000x2000 gives 1200x800. It also enlarges,
        // so 800x600 gives 1200x900; the check before scaling below keeps small pictures from
        // being blown up to that.
        const QSize target = size.scaled(kFolderCoverStoredSide, kFolderCoverStoredSide, Qt::KeepAspectRatio);
        // A picture that is kept is decoded too, although its pixels are not used: only one that
        // really decodes may become a cover.
        QImage image = ReaderImageDecoder::decode(bytes, keep ? std::nullopt : std::optional<QSize>(target));
        if (image.isNull()) {
            return std::nullopt;
        }
        if (keep) {
            return std::make_pair(bytes, extension);
        }
        // Covers a decoder that returned more than was asked for. Pictures already within 1200 px
        // are left as they are.
        if (image.size() != target && std::max(image.width(), image.height()) > kFolderCoverStoredSide) {
            image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        const std::optional<QByteArray> jpeg = MountedBookCoverService::jpegOf(image);
        if (!jpeg) {
            return std::nullopt;
        }
        // The extension changes with the bytes, whatever the source was called, because it becomes
        // the file's name and the row's cover_ext.
        return std::make_pair(*jpeg, QStringLiteral("jpg"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString folderCoverFileExtension(const QString& name)
{
    // Drops the dot, ".png" becoming "png", to fit folderCoverExtensions. A name without an
    // extension gives an empty string.
    const QString extension = StreamBookController::getExtension(name);
    return extension.isEmpty() ? QString() : extension.mid(1);
}

QString folderCoverPathExtension(const QString& path)
{
    // Takes what follows the last dot of a stored cover's path, for the cover_ext column.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.mid(dot + 1);
}

bool folderCoverWaitsForICloud(const CloudFileInfo& entry)
{
    // Reading such a file would first have to fetch it from iCloud, so the folder search passes
    // over it.
    return entry.isICloudItem && !entry.isICloudDownloaded;
}

} // namespace

bool StreamBookController::isCoverImage(const QString& fileName)
{
    static const QStringList kinds{".jpg", ".jpeg", ".png", ".gif", ".webp", ".avif", ".bmp", ".heic", ".tif", ".tiff"};
    if (!kinds.contains(getExtension(fileName))) {
        return false;
    }
    // The whole base name must match, in any case: "Cover" is accepted, "cover1" is not.
    const QString base = getFileNameWithoutExtension(fileName).toLower();
    return base == QLatin1String("cover") || base == QStringLiteral("封面");
}

// ---- requests ------------------------------------------------------------------------------

void StreamBookController::putVisibleCover(CoverQueue& queue, const CoverRequest& request)
{
    // A key enters the order list once. A repeated request replaces the stored data but keeps the
    // tile's place, and cancelling can remove the key with a single removeOne.
    if (!queue.visible.contains(request.key)) {
        queue.visibleOrder.append(request.key);
    }
    queue.visible.insert(request.key, request);
}

// Entry point for a folder tile that came into view. It records the tile as visible, tries the
// stored row, and otherwise queues a search with a new token and serial number. An older request
// for the same key is cancelled and replaced.
void StreamBookController::requestFolderCoverLoad(const QString& key, const CloudFileInfo& folder, const CloudMount& mount)
{
    if (isLibraryOnlyMode() || isFolderCoverResolved(key)) {
        return;
    }
    // Recorded before the checks below, without a token and with serial 0, so that a tile which
    // has to wait can be found and requested again by wakeVisibleStreamLoads.
    putVisibleCover(folderCovers_, CoverRequest{key, folder, mount, std::nullopt, 0});
    if (isFullScanning()) {
        // The scan lists every folder itself; the tile asks again once it has ended.
        watchScanForCovers();
        return;
    }
    // A search for this tile is running. The visible entry now has serial 0, which differs from
    // the running one, so finishCoverRequest asks again if that search ends without a result.
    if (folderCovers_.inFlight.contains(key)) {
        return;
    }
    const auto row = folderCoverRows_.constFind(key);
    // The row was read for the whole mount, so a known cover or a known miss settles the tile
    // without the network.
    if (row != folderCoverRows_.cend() && restoreFolderCoverFromDb(key, *row)) {
        emit changed();
        return;
    }
    const auto old = folderCovers_.tokens.constFind(key);
    if (old != folderCovers_.tokens.cend()) {
        // The reason is stored before the cancel, so that it is there for code that reacts to the
        // cancel at once.
        cancelReasons_.insert(key, QStringLiteral("replaced"));
        CancelToken(old->first).cancel();
    }
    // The serial tells two requests for one key apart. finishCoverRequest uses it so that an old
    // search does not remove the token of a newer one.
    const CoverRequest request{key, folder, mount, CancelToken(), ++nextTokenSerial_};
    folderCovers_.tokens.insert(key, {*request.token, request.serial});
    putVisibleCover(folderCovers_, request);
    // Any older entry goes first and the new one is added at the end. The queue is read from its
    // end, so a repeated request also moves the tile to the front.
    folderCovers_.queue.removeIf([&](const CoverRequest& queued) { return queued.key == key; });
    // Queued even while the grid flies past; only its processing waits.
    folderCovers_.queue.append(request);
    if (!isFastScrolling()) {
        scheduleCoverQueues();
    }
}

// The counterpart for book-server series. Unlike a folder request it keeps a token that is still
// live instead of cancelling and replacing it, so repeated requests for one tile share a token and
// serial.
void StreamBookController::requestKomgaSeriesCoverLoad(const QString& key, const CloudFileInfo& series,
                                                       const CloudMount& mount)
{
    if (isFolderCoverResolved(key)) {
        return;
    }
    putVisibleCover(seriesCovers_, CoverRequest{key, series, mount, std::nullopt, 0});
    if (seriesCovers_.inFlight.contains(key)) {
        return;
    }
    const auto row = folderCoverRows_.constFind(key);
    if (row != folderCoverRows_.cend() && restoreFolderCoverFromDb(key, *row)) {
        emit changed();
        return;
    }
    CoverRequest request{key, series, mount, std::nullopt, 0};
    // A cancelled token would make the search end at once, so only a live one is taken over.
    const auto live = seriesCovers_.tokens.constFind(key);
    if (live != seriesCovers_.tokens.cend() && !live->first.isCancelled()) {
        request.token = live->first;
        request.serial = live->second;
    } else {
        request.token = CancelToken();
        request.serial = ++nextTokenSerial_;
        seriesCovers_.tokens.insert(key, {*request.token, request.serial});
    }
    putVisibleCover(seriesCovers_, request);
    // While the grid flies past a series tile is only recorded.
    if (!isFastScrolling()) {
        // Moves the series to the end of the queue, where the next search is taken from.
        seriesCovers_.queue.removeIf([&](const CoverRequest& queued) { return queued.key == key; });
        seriesCovers_.queue.append(request);
        scheduleCoverQueues();
    }
}

// Called for a folder tile that is no longer wanted: it leaves the visible list and the queue, and
// its token is cancelled. A running search keeps its slot until it notices the cancel and
// finishCoverRequest counts it out.
void StreamBookController::cancelFolderCoverLoad(const QString& key, const QString& reason)
{
    folderCovers_.visible.remove(key);
    folderCovers_.visibleOrder.removeOne(key);
    folderCovers_.queue.removeIf([&](const CoverRequest& queued) { return queued.key == key; });
    const auto live = folderCovers_.tokens.constFind(key);
    if (live != folderCovers_.tokens.cend()) {
        // Copied first, because removing the key invalidates the iterator. This relies on copies
        // of a token sharing one cancelled state.
        CancelToken token = live->first;
        folderCovers_.tokens.remove(key);
        if (!token.isCancelled()) {
            cancelReasons_.insert(key, reason);
            token.cancel();
        }
    }
}

void StreamBookController::cancelKomgaSeriesCoverLoad(const QString& key)
{
    seriesCovers_.visible.remove(key);
    seriesCovers_.visibleOrder.removeOne(key);
    seriesCovers_.queue.removeIf([&](const CoverRequest& queued) { return queued.key == key; });
    const auto live = seriesCovers_.tokens.constFind(key);
    if (live != seriesCovers_.tokens.cend()) {
        CancelToken token = live->first;
        seriesCovers_.tokens.remove(key);
        if (!token.isCancelled()) {
            cancelReasons_.insert(key, QStringLiteral("item_disposed"));
            token.cancel();
        }
    }
    // The series' search counts out now; its late end changes nothing.
    if (seriesCovers_.inFlight.remove(key)) {
        seriesCovers_.active = std::max(0, seriesCovers_.active - 1);
    }
}

// Stops both kinds of search at once. With keepVisible the tiles stay recorded, and
// wakeVisibleStreamLoads can request them again afterwards; without it they are forgotten.
void StreamBookController::cancelAllCoverRequests(const QString& reason, bool keepVisible)
{
    for (CoverQueue* queue : {&folderCovers_, &seriesCovers_}) {
        // Searches still running carry the old generation. When they end, finishCoverRequest sees
        // the difference and leaves the counts alone, which are reset to zero just below.
        ++queue->generation;
        for (auto it = queue->tokens.begin(); it != queue->tokens.end(); ++it) {
            if (!it->first.isCancelled()) {
                cancelReasons_.insert(it.key(), reason);
                CancelToken(it->first).cancel();
            }
        }
        queue->tokens.clear();
        queue->queue.clear();
        // Cleared together with the active count. If one were kept, slots would stay taken or a
        // key would count as running forever.
        queue->inFlight.clear();
        queue->active = 0;
        if (keepVisible) {
            for (CoverRequest& request : queue->visible) {
                // Without its token the request no longer looks live, which is what lets
                // wakeVisibleStreamLoads pick the tile up again.
                request.token.reset();
                request.serial = 0;
            }
        } else {
            queue->visible.clear();
            queue->visibleOrder.clear();
        }
    }
    coverQueueTimer_.stop();
}

// Starts the loads of visible tiles again after something held them back, such as a scan or a
// cleared cache. It is written to be called at any time: tiles that are resolved, running or
// already waiting are skipped, and during fast scrolling it does nothing.
void StreamBookController::wakeVisibleStreamLoads()
{
    if (isFastScrolling()) {
        return;
    }
    // The visible books that still need their metadata go to the queue again.
    for (const MetadataRequest& request : QList<MetadataRequest>(visibleRequests_.values())) {
        // A book already waiting is not queued twice. Cancelled requests, running ones and books
        // that need no metadata are skipped as well.
        const bool queued = std::any_of(visibleQueue_.cbegin(), visibleQueue_.cend(),
                                        [&](const MetadataRequest& q) { return q.key == request.key; });
        if ((request.token && request.token->isCancelled()) || inFlight_.contains(request.key) || queued ||
            shouldSkipMetadataLoad(request.key)) {
            continue;
        }
        enqueueMetadataRequest(request);
    }
    scheduleMetadataQueue(120);
    // Loops over a copy, because a request can emit changed() and its receivers may alter the
    // visible list.
    for (const QString& key : QStringList(folderCovers_.visibleOrder)) {
        const CoverRequest request = folderCovers_.visible.value(key);
        // For folders a live token means that the tile is queued or running, since a token is
        // handed out together with the place in the queue.
        if (!folderCovers_.inFlight.contains(key) && !isFolderCoverResolved(key) &&
            !(request.token && !request.token->isCancelled())) {
            requestFolderCoverLoad(key, request.file, request.mount);
        }
    }
    for (const QString& key : QStringList(seriesCovers_.visibleOrder)) {
        const CoverRequest request = seriesCovers_.visible.value(key);
        // For series the queue itself is searched: a tile seen during fast scrolling has a live
        // token but was not queued, so the token would not show that it still waits.
        const bool queued = std::any_of(seriesCovers_.queue.cbegin(), seriesCovers_.queue.cend(),
                                        [&](const CoverRequest& q) { return q.key == key; });
        if (!seriesCovers_.inFlight.contains(key) && !isFolderCoverResolved(key) && !queued) {
            requestKomgaSeriesCoverLoad(key, request.file, request.mount);
        }
    }
    scheduleCoverQueues(scrollCoverQueueDelayMs);
}

QStringList StreamBookController::queuedFolderCoverKeys() const
{
    // In queue order, oldest first; the last key is the next to be searched.
    QStringList keys;
    for (const CoverRequest& request : folderCovers_.queue) {
        keys.append(request.key);
    }
    return keys;
}

QStringList StreamBookController::queuedSeriesCoverKeys() const
{
    // Same order as for folders: the last key is searched next.
    QStringList keys;
    for (const CoverRequest& request : seriesCovers_.queue) {
        keys.append(request.key);
    }
    return keys;
}

// ---- the queues ------------------------------------------------------------------------------

void StreamBookController::watchScanForCovers()
{
    // The flag is set for every request that meets a scan, while the connection below is made
    // once. When a scan ends, the flag is cleared and the visible tiles are woken a single time.
    coversWaitForScan_ = true;
    if (coverScanWatched_) {
        return;
    }
    coverScanWatched_ = true;
    connect(this, &StreamBookController::scanStateChanged, this, [this]() {
        // The signal can also report other changes, so the end of the scan is checked here.
        if (coversWaitForScan_ && !isFullScanning()) {
            coversWaitForScan_ = false;
            wakeVisibleStreamLoads();
        }
    });
}

// Arranges for both queues to be worked on after a delay. It does nothing while the stored rows
// are loading, during fast scrolling or with nothing queued; whatever ends such a pause calls it
// again.
void StreamBookController::scheduleCoverQueues(int delayMs)
{
    if (isFullScanning()) {
        watchScanForCovers();
        return;
    }
    if (folderCoverDbLoading_ || isFastScrolling() || (folderCovers_.queue.isEmpty() && seriesCovers_.queue.isEmpty())) {
        return;
    }
    // Single-shot mode doubles as the sign that the timer is set up, so the timeout is connected
    // once.
    if (!coverQueueTimer_.isSingleShot()) {
        coverQueueTimer_.setSingleShot(true);
        connect(&coverQueueTimer_, &QTimer::timeout, this, [this]() {
            // Scrolling or a scan may have begun while the timer ran.
            if (isFastScrolling() || isFullScanning()) {
                return;
            }
            processCoverQueue(false);
            processCoverQueue(true);
        });
    }
    // start() restarts a running timer. A burst of tiles coming into view therefore leads to one
    // run after the last of them.
    coverQueueTimer_.start(delayMs);
}

// Starts searches for one kind until coverConcurrency are running or the queue is empty. The kinds
// have separate counts, so slow folders do not hold up series.
void StreamBookController::processCoverQueue(bool series)
{
    CoverQueue& queue = series ? seriesCovers_ : folderCovers_;
    if (folderCoverDbLoading_ || isFullScanning()) {
        return;
    }
    while (queue.active < coverConcurrency && !queue.queue.isEmpty()) {
        const CoverRequest request = queue.queue.takeLast(); // the newest first
        // The state may have changed since the request was queued. Such an entry is dropped
        // without taking a slot.
        if (queue.inFlight.contains(request.key) || isFolderCoverResolved(request.key) ||
            (request.token && request.token->isCancelled())) {
            continue;
        }
        // Marked as running and counted before the launch. A QCoro task runs at once up to its
        // first suspension, so a search that has nothing to wait for can reach finishCoverRequest
        // before this function goes on.
        queue.inFlight.insert(request.key);
        ++queue.active;
        ++(series ? seriesCoverSearches_ : folderCoverSearches_);
        // The current generation travels with the search, so that its end can be told from one
        // before a cancel-all.
        launchDetached(runCoverSearch(QPointer<StreamBookController>(this), series, request, queue.generation),
                       series ? QStringLiteral("Series cover") : QStringLiteral("Folder cover"));
    }
}

// Wraps one search so that its end is reported after a result, a cancel or an error alike. Without
// that report the slot would stay taken, and after coverConcurrency such searches the queue would
// stand still. The request is held by value for as long as the search runs.
QCoro::Task<> StreamBookController::runCoverSearch(QPointer<StreamBookController> self, bool series, CoverRequest request,
                                                   int generation)
{
    try {
        if (series) {
            co_await self->loadKomgaSeriesCover(request);
        } else {
            co_await self->fetchFolderCover(request);
        }
    } catch (...) {
        // The searches end as a known miss themselves; nothing may stop the queue.
    }
    if (self) {
        self->finishCoverRequest(series, request, generation);
    }
}

// Gives back what processCoverQueue took, asks again for a tile that was requested anew meanwhile,
// and starts the next search. The order of the checks matters: the token is cleaned up first, and
// counts are changed only for a search that still belongs to the current generation.
void StreamBookController::finishCoverRequest(bool series, const CoverRequest& request, int generation)
{
    CoverQueue& queue = series ? seriesCovers_ : folderCovers_;
    const auto live = queue.tokens.constFind(request.key);
    // A newer request for the key has another serial, and its token has to stay.
    if (live != queue.tokens.cend() && live->second == request.serial) {
        queue.tokens.remove(request.key);
    }
    if (generation != queue.generation) {
        return; // a cancel-all reset the counts already
    }
    if (!queue.inFlight.remove(request.key)) {
        return; // a hidden series tile counted it out already
    }
    queue.active = std::max(0, queue.active - 1);
    const auto visible = queue.visible.constFind(request.key);
    // Another serial on the visible entry means the tile was asked for again during the search. If
    // search 7 ends unresolved and the entry holds serial 0, the tile is requested once more; if
    // it still holds 7, the result stands.
    if (visible != queue.visible.cend() && visible->serial != request.serial && !isFolderCoverResolved(request.key)) {
        // A copy, because the request below overwrites the visible entry that the iterator points
        // to.
        const CoverRequest again = *visible;
        if (series) {
            requestKomgaSeriesCoverLoad(again.key, again.file, again.mount);
        } else {
            requestFolderCoverLoad(again.key, again.file, again.mount);
        }
    }
    // The freed slot is filled without delay.
    scheduleCoverQueues(0);
}

// ---- stored rows ---------------------------------------------------------------------------

std::optional<QString> StreamBookController::standaloneCoverPath(const QString& key) const
{
    const QDir folder(QDir(documentsPath_.isEmpty() ? AppPaths::documentsDir() : documentsPath_)
                          .filePath(QStringLiteral("stream_covers")));
    // The extension is not known here, so each possible file name is tried and the first that
    // exists is returned.
    for (const QString& extension : folderCoverExtensions()) {
        const QString path = folder.filePath(QStringLiteral("folder_") + key + QLatin1Char('.') + extension);
        if (QFileInfo::exists(path)) {
            return path;
        }
    }
    return std::nullopt;
}

void StreamBookController::resolveFolderCover(const QString& key, std::optional<QString> path)
{
    // An entry with an empty path is a result too: the folder was searched and has no cover. That
    // differs from having no entry, which means that it is still unknown.
    coverPaths_.insert(folderCoverSlot(key), std::move(path));
}

// Turns a stored row into a result for the tile. True means that the tile is settled, with a cover
// or with a known miss. False means that the row names a picture which is not on disk, so a search
// is needed.
bool StreamBookController::restoreFolderCoverFromDb(const QString& key, const QVariantMap& row)
{
    if (row.value(QStringLiteral("is_standalone")).toInt() == 1) {
        const std::optional<QString> path = standaloneCoverPath(key);
        if (!path) {
            // The row says the folder has its own picture but the file is missing; nothing is
            // recorded, so the search can fetch it again.
            return false;
        }
        resolveFolderCover(key, path);
        return true;
    }
    const QString book = row.value(QStringLiteral("book_unique_id")).toString();
    if (book.isEmpty()) {
        resolveFolderCover(key, std::nullopt); // searched: the folder has no cover
        return true;
    }
    std::optional<QString> path;
    const QString extension = row.value(QStringLiteral("cover_ext")).toString();
    // The book key becomes part of a file name here, so it is used only if isCoverKey accepts it.
    if (!extension.isEmpty() && MountedBookCoverService::isCoverKey(book)) {
        const QString file = QDir(documentsPath_.isEmpty() ? AppPaths::documentsDir() : documentsPath_)
                                 .filePath(QStringLiteral("stream_covers/") + book + QLatin1Char('.') + extension);
        if (QFileInfo::exists(file)) {
            path = file;
        }
    }
    // The recorded extension may be out of date, for instance after the book's cover was saved in
    // another format, so the book's own cover is looked up as well.
    if (!path) {
        path = getCoverPath(book);
    }
    if (!path) {
        return false;
    }
    resolveFolderCover(key, path);
    return true;
}

// Keeps the row in memory and in the database the same. Three forms are written: a standalone
// picture (is_standalone 1, no book), a book's cover (book key and extension), and a known miss
// (neither).
QCoro::Task<> StreamBookController::writeFolderCoverRow(QString key, qint64 mountId, std::optional<QString> bookKey,
                                                        std::optional<QString> extension, bool isManual, bool isStandalone)
{
    QVariantMap row{{QStringLiteral("folder_unique_id"), key},
                    {QStringLiteral("mount_id"), mountId},
                    {QStringLiteral("book_unique_id"), bookKey ? QVariant(*bookKey) : QVariant()},
                    {QStringLiteral("cover_ext"), extension ? QVariant(*extension) : QVariant()},
                    {QStringLiteral("is_standalone"), isStandalone ? 1 : 0},
                    {QStringLiteral("is_manual"), isManual ? 1 : 0}};
    // Memory first: a request arriving while the database write is pending already finds the new
    // row.
    folderCoverRows_.insert(key, row);
    co_await FolderCoverOps::upsertStreamFolderCover(key, mountId, bookKey, extension, isManual, isStandalone);
}

// Reads all folder cover rows of a mount in one query and restores the tiles from them. The queues
// are held until it ends, since searching before the rows are known would repeat work whose result
// is stored.
QCoro::Task<> StreamBookController::batchLoadFolderCoverDb(CloudMount mount, bool emitUpdate)
{
    QPointer<StreamBookController> self(this);
    const int generation = folderCoverRowsGeneration_;
    const std::optional<qint64> mountId = mount.numericId();
    if (!mountId) {
        co_return;
    }
    folderCoverDbLoading_ = true;
    // Lifts the hold and starts the queues. It does so only for the current generation: after
    // refreshMountedCoverCaches the flag belongs to a newer load, and an old one must not clear
    // it.
    const auto release = [&]() {
        if (self && generation == folderCoverRowsGeneration_) {
            folderCoverDbLoading_ = false;
            scheduleCoverQueues();
        }
    };
    SqlRows rows;
    try {
        rows = co_await FolderCoverOps::queryStreamFolderCoversByMount(*mountId);
    } catch (...) {
        // Released on failure too, otherwise no cover search would start again until the next
        // refresh.
        release();
        throw;
    }
    if (!self) {
        co_return;
    }
    bool restored = false;
    // The mount may have changed during the query, and these rows would then be put among those of
    // another mount.
    if (generation == folderCoverRowsGeneration_ && mount_ && mount_->id == mount.id) {
        for (const QVariantMap& row : rows) {
            const QString key = row.value(QStringLiteral("folder_unique_id")).toString();
            folderCoverRows_.insert(key, row);
            // The call stands before the "||" on purpose: the other way round, the first restored
            // row would keep all later ones from being restored.
            restored = restoreFolderCoverFromDb(key, row) || restored;
        }
    }
    release();
    if (emitUpdate && restored && generation == folderCoverRowsGeneration_) {
        emit changed();
    }
}

// Forgets everything held in memory about covers and library rows and builds it up again from the
// database, after something else has changed the stored data. Requests are cancelled first, so
// that old searches do not write into the emptied maps.
QCoro::Task<> StreamBookController::refreshMountedCoverCaches()
{
    QPointer<StreamBookController> self(this);
    cancelAllCoverRequests(QStringLiteral("sync_refreshed"), true);
    // A batch load still running sees the new number and discards its rows.
    ++folderCoverRowsGeneration_;
    library_.clearRows();
    coverPaths_.clear();
    missingCovers_.clear();
    folderCoverRows_.clear();
    // That older load will no longer clear the flag, so it is done here; the load below sets it
    // again.
    folderCoverDbLoading_ = false;
    if (mount_ && mount_->numericId()) {
        co_await batchLoadFolderCoverDb(*mount_);
        if (!self) {
            co_return;
        }
        // The tiles were kept visible by the cancel above. Those the rows did not settle are now
        // searched for.
        wakeVisibleStreamLoads();
    }
    emit changed();
}

// ---- the searches --------------------------------------------------------------------------

std::optional<QString> StreamBookController::storeStandaloneCover(const QString& key, const QByteArray& bytes,
                                                                  const QString& extension)
{
    const QDir folder(QDir(documentsPath_.isEmpty() ? AppPaths::documentsDir() : documentsPath_)
                          .filePath(QStringLiteral("stream_covers")));
    QDir().mkpath(folder.path());
    const QString path = folder.filePath(QStringLiteral("folder_") + key + QLatin1Char('.') + extension);
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves the previous picture in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return std::nullopt;
    }
    // A folder may have just one picture. If an old .jpg stayed beside a new .png,
    // standaloneCoverPath would return the .jpg, which it tries first. The others go only after
    // the commit, so a failure loses nothing.
    for (const QString& other : folderCoverExtensions()) {
        if (other != extension) {
            QFile::remove(folder.filePath(QStringLiteral("folder_") + key + QLatin1Char('.') + other));
        }
    }
    // The path may be the same as before with new content, and an image cached under it would keep
    // showing the old one.
    MountedBookCoverService::invalidateImage(path);
    return path;
}

// Finds a folder's cover in this order: the stored row, an image named as the cover, then the
// cover of the first book. Each find is recorded in coverPaths_ and in the database. After every
// wait it checks that the controller exists and the request is still wanted, and otherwise leaves
// without a result.
QCoro::Task<> StreamBookController::fetchFolderCover(CoverRequest request)
{
    QPointer<StreamBookController> self(this);
    const std::shared_ptr<CloudInterface> cloud = connector_;
    const CancelToken token = request.token.value_or(CancelToken());
    const std::optional<qint64> mountId = request.mount.numericId();
    if (!cloud || !mountId || token.isCancelled()) {
        co_return;
    }
    const QString key = request.key;
    // A copy, because the map can change while the search waits.
    const QVariantMap stored = folderCoverRows_.value(key);
    const bool manual = stored.value(QStringLiteral("is_manual")).toInt() == 1;
    try {
        if (!stored.isEmpty()) {
            if (restoreFolderCoverFromDb(key, stored)) {
                emit changed();
                co_return;
            }
            if (manual) {
                // A cover the user chose is never replaced by the search.
                const QString bookKey = stored.value(QStringLiteral("book_unique_id")).toString();
                // A manual row without a book and without a usable picture gives nothing to look
                // for; the tile stays unresolved.
                if (bookKey.isEmpty()) {
                    co_return;
                }
                const std::optional<StreamBook> book = co_await storedRow(bookKey);
                if (!self || !book || token.isCancelled()) {
                    co_return;
                }
                // A book gone from the server fails here: the manual row waits (below).
                const CloudFileInfo info = co_await cloud->getFileInfo(book->remotePath);
                if (!self || token.isCancelled()) {
                    co_return;
                }
                const std::optional<QString> path = co_await ensureStreamBookCover(bookKey, info, token);
                if (self && path && !token.isCancelled()) {
                    resolveFolderCover(key, path);
                    emit changed();
                }
                co_return;
            }
        }
        const QList<CloudFileInfo> entries = co_await cloud->listFiles(request.file.path);
        if (!self || token.isCancelled()) {
            co_return;
        }
        // 1. An image named as the folder's cover.
        for (const CloudFileInfo& entry : entries) {
            // Entries that cannot be used are skipped, so a later image with a cover name still
            // has its chance. The first one that passes is the only one tried: whatever goes wrong
            // with it leads on to the books.
            if (entry.isFolder || isHidden(entry.name) || !isCoverImage(entry.name) || folderCoverWaitsForICloud(entry) ||
                entry.size > kFolderCoverMaxDownload) {
                continue;
            }
            try {
                const QByteArray bytes = co_await cloud->downloadFileToBytes(entry.path);
                if (!self || token.isCancelled()) {
                    co_return;
                }
                // The size is checked again on the real bytes, since a listing may give no size or
                // a wrong one; an entry with size 0 passes the first check.
                if (bytes.isEmpty() || bytes.size() > kFolderCoverMaxDownload) {
                    break;
                }
                // Decoding runs on a pool thread, so a large picture does not block this one.
                const std::optional<std::pair<QByteArray, QString>> checked =
                    co_await runOnPool(&folderCoverCheckOnPool, bytes, folderCoverFileExtension(entry.name).toLower());
                if (!self || token.isCancelled()) {
                    co_return;
                }
                if (!checked) {
                    break; // no usable picture: the books are tried
                }
                const std::optional<QString> path = storeStandaloneCover(key, checked->first, checked->second);
                if (!path) {
                    break;
                }
                // The tile gets its cover before the row is written; the database is needed only
                // for the next visit.
                resolveFolderCover(key, path);
                co_await writeFolderCoverRow(key, *mountId, std::nullopt, checked->second, false, true);
                if (self) {
                    emit changed();
                }
                co_return;
            } catch (const CancelledError&) {
                // Passed to the outer handler instead of being taken for a broken image, which
                // would start on the books.
                throw;
            } catch (...) {
                if (!self || token.isCancelled()) {
                    co_return;
                }
                break; // the books are tried next
            }
        }
        // 2. The first book's cover.
        QList<CloudFileInfo> books;
        for (const CloudFileInfo& entry : entries) {
            if (!entry.isFolder && !isHidden(entry.name) && isSupportedBook(entry.name)) {
                books.append(entry);
            }
        }
        if (books.isEmpty()) {
            // The miss is stored as a row without a book, so the next visit does not list the
            // folder again.
            resolveFolderCover(key, std::nullopt);
            co_await writeFolderCoverRow(key, *mountId, std::nullopt, std::nullopt, false, false);
            co_return;
        }
        const NaturalSort::Comparator compare = NaturalSort::pinyinComparator();
        // Sorted so that the first book does not depend on the order in which the server lists
        // them.
        std::stable_sort(books.begin(), books.end(),
                         [&](const CloudFileInfo& a, const CloudFileInfo& b) { return compare(a.name, b.name) < 0; });
        const auto first = std::find_if(books.cbegin(), books.cend(),
                                        [](const CloudFileInfo& entry) { return !folderCoverWaitsForICloud(entry); });
        // All books still wait for iCloud. The miss is kept in memory only and no row is written,
        // so the folder is searched again in a later session, when a book may have arrived.
        if (first == books.cend()) {
            resolveFolderCover(key, std::nullopt);
            co_return;
        }
        const QString bookKey =
            StreamBook::generateUniqueId(request.mount.identityUrl(), first->path, request.mount.identityAccount());
        // The book already has a cover on disk, so nothing has to be downloaded; the row just
        // points to it.
        if (const std::optional<QString> path = getCoverPath(bookKey)) {
            resolveFolderCover(key, path);
            co_await writeFolderCoverRow(key, *mountId, bookKey, folderCoverPathExtension(*path), false, false);
            if (self) {
                emit changed();
            }
            co_return;
        }
        co_await fetchFolderBookCover(key, *mountId, bookKey, *first, request.mount, token);
    } catch (...) {
        if (!self || token.isCancelled()) {
            co_return;
        }
        // A failed search is a known miss until the cache is cleared; a manual row waits.
        if (!manual) {
            resolveFolderCover(key, std::nullopt);
        }
    }
}

// Reads the book's metadata to get its cover, saves the cover under the book's key and lets the
// folder row point to it. What else was read is kept for the book, so that it need not be fetched
// twice. Errors pass to fetchFolderCover, which records the miss.
QCoro::Task<> StreamBookController::fetchFolderBookCover(QString key, qint64 mountId, QString bookKey, CloudFileInfo book,
                                                        CloudMount mount, CancelToken token)
{
    QPointer<StreamBookController> self(this);
    const std::optional<StreamBook> existing = co_await storedRow(bookKey);
    if (!self || token.isCancelled()) {
        co_return;
    }
    // A password-protected archive can only be read with its password, so one saved earlier is
    // looked up first.
    const QString saved = co_await savedPasswordForFullScan(book, existing);
    if (!self || token.isCancelled()) {
        co_return;
    }
    const MetadataPasswordResult fetched = co_await fetchMetadataWithPasswordLibrary(book, saved, token);
    if (!self || token.isCancelled()) {
        co_return;
    }
    // A password the file refused is cleared, so that it is not tried again on later reads.
    if (fetched.savedPasswordRejected && existing) {
        co_await clearSavedStreamBookPassword(*existing);
        if (!self || token.isCancelled()) {
            co_return;
        }
    }
    const StreamMetadataResult& metadata = fetched.metadata;
    // The book was read but has no cover. A working password is still recorded, and the folder is
    // stored as a known miss.
    if (!metadata.coverBytes || !metadata.coverExtension) {
        co_await recordStreamBookPassword(bookKey, fetched.filePassword);
        if (self) {
            resolveFolderCover(key, std::nullopt);
            co_await writeFolderCoverRow(key, mountId, std::nullopt, std::nullopt, false, false);
        }
        co_return;
    }
    // No withdrawal check inside the save: it needs a stored row, which this book may not have yet.
    const std::function<bool()> noCheck;
    const std::optional<SavedCover> cover =
        co_await saveStreamCover(bookKey, *metadata.coverBytes, metadata.coverExtension, false, true, noCheck);
    // Without a saved cover nothing is recorded for the folder, neither a cover nor a miss.
    if (!self || token.isCancelled() || !cover) {
        co_return;
    }
    resolveFolderCover(key, cover->path);
    // The book itself now has a cover too, so an earlier note that it has none is removed.
    missingCovers_.remove(bookKey);
    co_await writeFolderCoverRow(key, mountId, bookKey, folderCoverPathExtension(cover->path), false, false);
    if (!self) {
        co_return;
    }
    // The metadata was read for the cover anyway: the book's row keeps it, unless the row
    // is complete already.
    const std::optional<StreamBook> cached = library_.row(bookKey);
    // A row marked "ready" has its metadata and is left alone. A missing or unfinished one is
    // filled from what was just read.
    if (!cached || cached->metadataStatus != QLatin1String("ready")) {
        const MetadataRequest as{bookKey, book, mount, token, 0};
        const StreamBook stored = co_await saveScrapedStreamBook(scrapedRecord(as, existing, metadata), metadata);
        if (!self) {
            co_return;
        }
        library_.putRow(stored);
        missingCovers_.remove(bookKey);
    }
    co_await recordStreamBookPassword(bookKey, fetched.filePassword);
    if (self) {
        emit changed();
    }
}

// Finds a series cover: the stored row first, then the thumbnail the server offers. The picture is
// checked and stored like a folder's own image, as a standalone cover. It does nothing unless the
// mount is a Komga one.
QCoro::Task<> StreamBookController::loadKomgaSeriesCover(CoverRequest request)
{
    QPointer<StreamBookController> self(this);
    const std::shared_ptr<CloudInterface> cloud = connector_;
    const CancelToken token = request.token.value_or(CancelToken());
    const std::optional<qint64> mountId = request.mount.numericId();
    if (!cloud || !mountId || !isKomgaMount() || token.isCancelled()) {
        co_return;
    }
    const QString key = request.key;
    const QVariantMap stored = folderCoverRows_.value(key);
    try {
        if (!stored.isEmpty()) {
            if (stored.value(QStringLiteral("is_manual")).toInt() == 1) {
                const QString bookKey = stored.value(QStringLiteral("book_unique_id")).toString();
                if (const std::optional<QString> path = bookKey.isEmpty() ? std::nullopt : getCoverPath(bookKey)) {
                    resolveFolderCover(key, path);
                    emit changed();
                    co_return;
                }
            } else if (restoreFolderCoverFromDb(key, stored)) {
                co_return;
            }
        }
        // The thumbnail address is preferred and the cover address stands in if there is none.
        // With neither, nothing is fetched and the series is recorded as a miss.
        const QString address = request.file.thumbnailUrl.isEmpty() ? request.file.coverUrl : request.file.thumbnailUrl;
        std::optional<QString> saved;
        if (!address.isEmpty()) {
            std::optional<QByteArray> bytes;
            try {
                bytes = co_await cloud->fetchThumbnailBytes(address, token);
            } catch (const TarvoError& refused) {
                // "Not found" says the series has no thumbnail: a miss to remember. Other
                // failures are asked again next time.
                if (refused.kind() != CloudErrorKind::notFound) {
                    // Rethrown to the outer handler, which notes the miss in memory but writes no
                    // row.
                    throw;
                }
            }
            if (!self || token.isCancelled()) {
                co_return;
            }
            if (bytes && !bytes->isEmpty() && bytes->size() <= kFolderCoverMaxDownload) {
                // The extension is guessed from the bytes, since the address need not end in a
                // file name.
                const std::optional<std::pair<QByteArray, QString>> checked =
                    co_await runOnPool(&folderCoverCheckOnPool, *bytes, guessImageExtension(*bytes));
                if (!self || token.isCancelled()) {
                    co_return;
                }
                if (checked) {
                    saved = storeStandaloneCover(key, checked->first, checked->second);
                    if (saved) {
                        resolveFolderCover(key, saved);
                        co_await writeFolderCoverRow(key, *mountId, std::nullopt, checked->second, false, true);
                        if (!self) {
                            co_return;
                        }
                    }
                }
            }
        }
        // Reached without an address, after "not found", or when the picture was empty, too large,
        // not decodable or not stored. The row written here keeps the miss across sessions.
        if (!saved) {
            resolveFolderCover(key, std::nullopt);
            co_await writeFolderCoverRow(key, *mountId, std::nullopt, std::nullopt, false, false);
            if (!self) {
                co_return;
            }
        }
        emit changed();
    } catch (...) {
        if (!self || token.isCancelled()) {
            co_return;
        }
        // In memory only: the miss keeps the tile from asking again right away, and it is gone
        // once the caches are cleared.
        resolveFolderCover(key, std::nullopt);
        emit changed();
    }
}
