// Covers of folder tiles and book-server series tiles: found only for tiles in view, three
// searches at a time per kind, the newest request first, and remembered per mount in
// StreamFolderCovers so that the next visit shows them without the network.
#include "app/page_controller/stream_library/stream_folder_covers.h"

#include "app/page_controller/stream_library/stream_book_controller.h"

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

// The order matters to standaloneCoverPath(), which probes the disk in it and takes the first hit.
// A new stored format must be added here, or its files are not found again and not cleaned up when
// a cover changes format.
const QStringList& folderCoverExtensions()
{
    static const QStringList extensions{"jpg", "jpeg", "png", "gif", "webp", "avif", "bmp"};
    return extensions;
}

// A picture larger than this is not downloaded as a folder's cover.
constexpr qint64 kFolderCoverMaxDownload = 64LL * 1024 * 1024;
// Serves both as the limit up to which the original bytes may be kept and as the side of the box
// larger pictures are fitted into.
constexpr int kFolderCoverStoredSide = 1200;

// Decodes within the pipeline's limits; pictures above 1200 px on the long side, and the
// formats the tiles do not decode everywhere, are stored as JPEG. None when it does not decode.
std::optional<std::pair<QByteArray, QString>> folderCoverCheckOnPool(QByteArray bytes, QString extension)
{
    // Anything the decoder throws becomes an empty result, so callers have one kind of failure to
    // handle.
    try {
        const QSize size = ReaderImageDecoder::encodedSize(bytes);
        if (size.isEmpty()) {
            return std::nullopt;
        }
        // The bytes stay untouched when both tests hold: a 1200 x 900 png is kept, while an 800 x
        // 600 webp is within the size but still becomes JPEG. The extension is compared in lower
        // case and without its dot, so callers must pass it that way.
        const bool keep = std::max(size.width(), size.height()) <= kFolderCoverStoredSide &&
                          (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg") ||
                           extension == QLatin1String("png") || extension == QLatin1String("gif") ||
                           extension == QLatin1String("bmp"));
        // QSize::scaled() fills the box in both directions: 3000 x 2000 gives 1200 x 800, but so
        // does 600 x 400. The check before the final scaling allows for the second case.
        const QSize target = size.scaled(kFolderCoverStoredSide, kFolderCoverStoredSide, Qt::KeepAspectRatio);
        // A picture that is to be kept is decoded too, without a target size, so that a file with
        // a valid header but broken content is not stored as a cover.
        QImage image = ReaderImageDecoder::decode(bytes, keep ? std::nullopt : std::optional<QSize>(target));
        if (image.isNull()) {
            return std::nullopt;
        }
        if (keep) {
            return std::make_pair(bytes, extension);
        }
        // The second test keeps small pictures small: a 600 x 400 webp differs from its 1200 x 800
        // target, but is not above 1200 and so is not enlarged.
        if (image.size() != target && std::max(image.width(), image.height()) > kFolderCoverStoredSide) {
            image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        const std::optional<QByteArray> jpeg = MountedBookCoverService::jpegOf(image);
        if (!jpeg) {
            return std::nullopt;
        }
        return std::make_pair(*jpeg, QStringLiteral("jpg"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Drops the leading dot, since file names and the cover_ext column here use "jpg" and not ".jpg".
QString folderCoverFileExtension(const QString& name)
{
    const QString extension = StreamBookController::getExtension(name);
    return extension.isEmpty() ? QString() : extension.mid(1);
}

// Takes what follows the last dot of a stored cover's path, again without the dot, as the value
// for cover_ext. A path without a dot gives an empty string.
QString folderCoverPathExtension(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.mid(dot + 1);
}

// Such an entry is listed but its content is not on the device yet. The searches pass over it,
// both as a cover image and as the first book.
bool folderCoverWaitsForICloud(const CloudFileInfo& entry)
{
    return entry.isICloudItem && !entry.isICloudDownloaded;
}

} // namespace

// The owner is held by reference, so it must outlive this object.
StreamFolderCovers::StreamFolderCovers(StreamBookController& owner, QObject* parent) : QObject(parent), owner_(owner) {}

// The whole base name must match: "cover.heic" passes and "cover1.jpg" does not. The list is wider
// than folderCoverExtensions() because heic and tiff pictures are converted to JPEG before they
// are stored.
bool StreamFolderCovers::isCoverImage(const QString& fileName)
{
    static const QStringList kinds{".jpg", ".jpeg", ".png", ".gif", ".webp", ".avif", ".bmp", ".heic", ".tif", ".tiff"};
    if (!kinds.contains(StreamBookController::getExtension(fileName))) {
        return false;
    }
    const QString base = StreamBookController::getFileNameWithoutExtension(fileName).toLower();
    return base == QLatin1String("cover") || base == QStringLiteral("封面");
}

// ---- requests ------------------------------------------------------------------------------

void StreamFolderCovers::putVisible(Queue& queue, const Request& request)
{
    // visible and visibleOrder hold the same keys. A repeated request replaces the stored data but
    // keeps the tile's place in the order, so the key is appended only the first time.
    if (!queue.visible.contains(request.key)) {
        queue.visibleOrder.append(request.key);
    }
    queue.visible.insert(request.key, request);
}

void StreamFolderCovers::requestFolderCover(const QString& key, const CloudFileInfo& folder, const CloudMount& mount)
{
    // A known miss counts as resolved as well, so a folder without a cover is not searched again
    // on each repaint.
    if (owner_.isLibraryOnlyMode() || isResolved(key)) {
        return;
    }
    // Recorded first with no token and serial 0, before any of the early returns. The tile is then
    // known to wakeVisible() and finish() even if no search starts now.
    putVisible(folders_, Request{key, folder, mount, std::nullopt, 0});
    if (owner_.scan_.isFullScanning()) {
        // The scan lists every folder itself; the tile asks again once it has ended.
        watchScan();
        return;
    }
    // The running search goes on. Its serial differs from the 0 just recorded, so finish() asks
    // once more if that search leaves the key unresolved.
    if (folders_.inFlight.contains(key)) {
        return;
    }
    const auto row = rows_.constFind(key);
    // A stored row answers without the network. If its picture is no longer on disk,
    // restoreFromRow() returns false and the search below goes ahead.
    if (row != rows_.cend() && restoreFromRow(key, *row)) {
        owner_.listing().notifyCoverChanged(key);
        return;
    }
    // The key is not in flight here, so an old token belongs to a request still waiting in the
    // queue. It is cancelled and replaced, and its queue entry is removed below.
    const auto old = folders_.tokens.constFind(key);
    if (old != folders_.tokens.cend()) {
        owner_.noteCancelReason(key, QStringLiteral("replaced"));
        CancelToken(old->first).cancel();
    }
    // The serial ties together the token entry, the visible entry and the queued request. finish()
    // compares it to tell its own request from a later one for the same key.
    const Request request{key, folder, mount, CancelToken(), ++nextSerial_};
    folders_.tokens.insert(key, {*request.token, request.serial});
    putVisible(folders_, request);
    folders_.queue.removeIf([&](const Request& queued) { return queued.key == key; });
    // Queued even while the grid flies past; only its processing waits.
    folders_.queue.append(request);
    if (!isFastScrolling()) {
        schedule();
    }
}

// Unlike a folder request, a repeated series request takes over the live token instead of
// cancelling it. A full scan is not tested here; schedule() holds the queue back during one.
void StreamFolderCovers::requestSeriesCover(const QString& key, const CloudFileInfo& series,
                                                       const CloudMount& mount)
{
    if (isResolved(key)) {
        return;
    }
    putVisible(series_, Request{key, series, mount, std::nullopt, 0});
    if (series_.inFlight.contains(key)) {
        return;
    }
    const auto row = rows_.constFind(key);
    if (row != rows_.cend() && restoreFromRow(key, *row)) {
        owner_.listing().notifyCoverChanged(key);
        return;
    }
    Request request{key, series, mount, std::nullopt, 0};
    // A live token keeps its old serial too, so the request remains the same one to finish(). A
    // new serial is drawn only together with a new token.
    const auto live = series_.tokens.constFind(key);
    if (live != series_.tokens.cend() && !live->first.isCancelled()) {
        request.token = live->first;
        request.serial = live->second;
    } else {
        request.token = CancelToken();
        request.serial = ++nextSerial_;
        series_.tokens.insert(key, {*request.token, request.serial});
    }
    // Replaces the serial 0 entry written above, so that finish() finds matching serials and does
    // not start a second search.
    putVisible(series_, request);
    // While the grid flies past a series tile is only recorded.
    if (!isFastScrolling()) {
        series_.queue.removeIf([&](const Request& queued) { return queued.key == key; });
        series_.queue.append(request);
        schedule();
    }
}

// Withdraws the tile from the visible list, the queue and the tokens. A search already running
// keeps its place in inFlight and its slot until finish(), unlike in cancelSeriesCover().
void StreamFolderCovers::cancelFolderCover(const QString& key, const QString& reason)
{
    folders_.visible.remove(key);
    folders_.visibleOrder.removeOne(key);
    folders_.queue.removeIf([&](const Request& queued) { return queued.key == key; });
    const auto live = folders_.tokens.constFind(key);
    if (live != folders_.tokens.cend()) {
        // The token is copied out before the entry is removed, because the removal invalidates the
        // iterator. Cancelling the copy relies on copies sharing one state.
        CancelToken token = live->first;
        folders_.tokens.remove(key);
        if (!token.isCancelled()) {
            // The reason is noted before the cancel, so that it is already there when the
            // cancelled work looks for it.
            owner_.noteCancelReason(key, reason);
            token.cancel();
        }
    }
}

void StreamFolderCovers::cancelSeriesCover(const QString& key)
{
    series_.visible.remove(key);
    series_.visibleOrder.removeOne(key);
    series_.queue.removeIf([&](const Request& queued) { return queued.key == key; });
    const auto live = series_.tokens.constFind(key);
    if (live != series_.tokens.cend()) {
        CancelToken token = live->first;
        series_.tokens.remove(key);
        if (!token.isCancelled()) {
            owner_.noteCancelReason(key, QStringLiteral("item_disposed"));
            token.cancel();
        }
    }
    // The series' search counts out now; its late end changes nothing.
    if (series_.inFlight.remove(key)) {
        series_.active = std::max(0, series_.active - 1);
    }
}

// Empties both queues at once and makes searches still running irrelevant to the counts. With
// keepVisible the tiles stay listed, so wakeVisible() can ask for them again.
void StreamFolderCovers::cancelAll(const QString& reason, bool keepVisible)
{
    for (Queue* queue : {&folders_, &series_}) {
        // Searches carry the generation they started in. With three running in generation 4,
        // active drops to 0 and the generation becomes 5; the three late ends still carry 4, so
        // finish() does not subtract them from the new count.
        ++queue->generation;
        for (auto it = queue->tokens.begin(); it != queue->tokens.end(); ++it) {
            if (!it->first.isCancelled()) {
                owner_.noteCancelReason(it.key(), reason);
                CancelToken(it->first).cancel();
            }
        }
        queue->tokens.clear();
        queue->queue.clear();
        queue->inFlight.clear();
        queue->active = 0;
        if (keepVisible) {
            for (Request& request : queue->visible) {
                // Without token and serial the entry looks like a tile that was merely recorded,
                // which is the state wakeVisible() starts a new request from.
                request.token.reset();
                request.serial = 0;
            }
        } else {
            queue->visible.clear();
            queue->visibleOrder.clear();
        }
    }
    timer_.stop();
}

void StreamFolderCovers::wakeVisible()
{
    if (isFastScrolling()) {
        return;
    }
    // The loop runs over a copy of the order, because a request can notify the listing and the
    // visible list may change while the loop is under way.
    for (const QString& key : QStringList(folders_.visibleOrder)) {
        const Request request = folders_.visible.value(key);
        // For a folder a live token means that its request is queued already, even if it was made
        // during fast scrolling. Asking again would cancel and replace it for nothing.
        if (!folders_.inFlight.contains(key) && !isResolved(key) &&
            !(request.token && !request.token->isCancelled())) {
            requestFolderCover(key, request.file, request.mount);
        }
    }
    for (const QString& key : QStringList(series_.visibleOrder)) {
        const Request request = series_.visible.value(key);
        // A series tile can own a live token without being queued, since fast scrolling only
        // records it. The queue itself must be searched here; testing the token would leave such
        // tiles without a cover.
        const bool queued = std::any_of(series_.queue.cbegin(), series_.queue.cend(),
                                        [&](const Request& q) { return q.key == key; });
        if (!series_.inFlight.contains(key) && !isResolved(key) && !queued) {
            requestSeriesCover(key, request.file, request.mount);
        }
    }
    // Also needed when the loops asked for nothing: folder requests queued during fast scrolling
    // have not been scheduled yet.
    schedule(scrollCoverQueueDelayMs);
}

// The keys come oldest first, while process() takes them from the other end.
QStringList StreamFolderCovers::queuedFolderKeys() const
{
    QStringList keys;
    for (const Request& request : folders_.queue) {
        keys.append(request.key);
    }
    return keys;
}

QStringList StreamFolderCovers::queuedSeriesKeys() const
{
    QStringList keys;
    for (const Request& request : series_.queue) {
        keys.append(request.key);
    }
    return keys;
}

// ---- the queues ------------------------------------------------------------------------------

void StreamFolderCovers::watchScan()
{
    // The flag is armed on each call but the connection is made once, so repeated requests during
    // a scan do not lead to repeated wake-ups at its end.
    waitForScan_ = true;
    if (scanWatched_) {
        return;
    }
    scanWatched_ = true;
    connect(&owner_.scan_.state(), &StreamScanState::changed, this, [this]() {
        if (waitForScan_ && !owner_.scan_.isFullScanning()) {
            // Cleared before the wake-up, because the requests made by it may find a new scan
            // running and arm the flag again.
            waitForScan_ = false;
            owner_.wakeVisibleStreamLoads();
        }
    });
}

// The single gate to starting work: it does nothing during a scan, while stored rows load, during
// fast scrolling or with empty queues. Whatever ends one of these states must call it again, or
// the queued requests stay where they are.
void StreamFolderCovers::schedule(int delayMs)
{
    if (owner_.scan_.isFullScanning()) {
        watchScan();
        return;
    }
    if (loadingRows_ || isFastScrolling() || (folders_.queue.isEmpty() && series_.queue.isEmpty())) {
        return;
    }
    // A QTimer starts out repeating, so this test also tells whether the timeout has been
    // connected; a second connection would run the queues twice per timeout.
    if (!timer_.isSingleShot()) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this]() {
            // Scrolling or a scan may have begun during the delay. The requests stay queued and go
            // on when the visible tiles are woken.
            if (isFastScrolling() || owner_.scan_.isFullScanning()) {
                return;
            }
            process(false);
            process(true);
        });
    }
    // Starting a running timer restarts it, so a burst of requests leads to one pass after the
    // last of them.
    timer_.start(delayMs);
}

void StreamFolderCovers::process(bool series)
{
    Queue& queue = series ? series_ : folders_;
    if (loadingRows_ || owner_.scan_.isFullScanning()) {
        return;
    }
    // Each kind has its own count. With two searches active, a limit of three and A, B, C queued
    // in that order, C starts and A and B wait for finish() to free a slot. Dropped entries take
    // no slot.
    while (queue.active < coverConcurrency && !queue.queue.isEmpty()) {
        const Request request = queue.queue.takeLast(); // the newest first
        // The state may have changed since the request was queued: another search may run for the
        // key, its cover may be known, or the tile may be gone.
        if (queue.inFlight.contains(request.key) || isResolved(request.key) ||
            (request.token && request.token->isCancelled())) {
            continue;
        }
        // The key and the count must be entered before the launch. A QCoro task runs at once up to
        // its first suspension, so a search that returns early reaches finish() before
        // launchDetached() is even called.
        queue.inFlight.insert(request.key);
        ++queue.active;
        ++(series ? seriesSearches_ : folderSearches_);
        launchDetached(runSearch(QPointer<StreamFolderCovers>(this), series, request, queue.generation),
                       series ? QStringLiteral("Series cover") : QStringLiteral("Folder cover"));
    }
}

QCoro::Task<> StreamFolderCovers::runSearch(QPointer<StreamFolderCovers> self, bool series, Request request,
                                                   int generation)
{
    try {
        if (series) {
            co_await self->fetchSeriesCover(request);
        } else {
            co_await self->fetchFolderCover(request);
        }
    } catch (...) {
        // The searches end as a known miss themselves; nothing may stop the queue.
    }
    // The object can be destroyed while the search is suspended. If it still exists, finish() runs
    // after success and failure alike, since a slot not given back would lower the limit for good.
    if (self) {
        self->finish(series, request, generation);
    }
}

// Settles one search: it drops the token, gives back the slot, asks again for a tile that was
// requested meanwhile, and starts the next pass. The two early returns keep a slot from being
// given back twice.
void StreamFolderCovers::finish(bool series, const Request& request, int generation)
{
    Queue& queue = series ? series_ : folders_;
    const auto live = queue.tokens.constFind(request.key);
    // The token goes only if it is this request's own. If a cancel-all let the key be requested
    // anew, a search with serial 4 finds serial 7 here and must leave that token alone.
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
    // Differing serials mean that the tile was hidden and shown again, or asked for again, while
    // the search ran: it has 0 and the search has, say, 4. If the key is still unresolved, this
    // search did not serve that request.
    if (visible != queue.visible.cend() && visible->serial != request.serial && !isResolved(request.key)) {
        // Copied, because the request functions overwrite this very entry.
        const Request again = *visible;
        if (series) {
            requestSeriesCover(again.key, again.file, again.mount);
        } else {
            requestFolderCover(again.key, again.file, again.mount);
        }
    }
    schedule(0);
}

// ---- stored rows ---------------------------------------------------------------------------

QString StreamFolderCovers::documentsFolder() const
{
    return owner_.documentsPath().isEmpty() ? AppPaths::documentsDir() : owner_.documentsPath();
}

// Scrolling is not measured here; the pause of the metadata loads stands for it, so both kinds of
// loading stop and resume together.
bool StreamFolderCovers::isFastScrolling() const
{
    return owner_.metadataLoads().isPaused();
}

std::optional<QString> StreamFolderCovers::standaloneCoverPath(const QString& key) const
{
    const QDir folder(QDir(documentsFolder()).filePath(QStringLiteral("stream_covers")));
    for (const QString& extension : folderCoverExtensions()) {
        const QString path = folder.filePath(QStringLiteral("folder_") + key + QLatin1Char('.') + extension);
        if (QFileInfo::exists(path)) {
            return path;
        }
    }
    return std::nullopt;
}

// True means that the key is settled, which includes a remembered miss; false means that the row's
// picture cannot be found and a search is needed. The listing is not notified here, so callers do
// that where it is wanted.
bool StreamFolderCovers::restoreFromRow(const QString& key, const QVariantMap& row)
{
    if (row.value(QStringLiteral("is_standalone")).toInt() == 1) {
        // The extension in the row is not used; the disk is probed. If the file was deleted, the
        // row alone cannot restore the cover.
        const std::optional<QString> path = standaloneCoverPath(key);
        if (!path) {
            return false;
        }
        resolve(key, path);
        return true;
    }
    const QString book = row.value(QStringLiteral("book_unique_id")).toString();
    if (book.isEmpty()) {
        resolve(key, std::nullopt); // searched: the folder has no cover
        return true;
    }
    std::optional<QString> path;
    const QString extension = row.value(QStringLiteral("cover_ext")).toString();
    // The book key becomes part of a file path, so it must pass isCoverKey() first. A key that
    // does not is left to getCoverPath() below.
    if (!extension.isEmpty() && MountedBookCoverService::isCoverKey(book)) {
        const QString file = QDir(documentsFolder())
                                 .filePath(QStringLiteral("stream_covers/") + book + QLatin1Char('.') + extension);
        if (QFileInfo::exists(file)) {
            path = file;
        }
    }
    // Covers rows without an extension and covers that have since been stored under another one.
    if (!path) {
        path = owner_.getCoverPath(book);
    }
    if (!path) {
        return false;
    }
    resolve(key, path);
    return true;
}

QCoro::Task<> StreamFolderCovers::writeRow(QString key, qint64 mountId, std::optional<QString> bookKey,
                                                        std::optional<QString> extension, bool isManual, bool isStandalone)
{
    // The searches write three kinds of row: a standalone file (is_standalone 1, no book key), a
    // book's cover (book key and extension), and a known miss (neither). restoreFromRow() tells
    // them apart by these fields.
    QVariantMap row{{QStringLiteral("folder_unique_id"), key},
                    {QStringLiteral("mount_id"), mountId},
                    {QStringLiteral("book_unique_id"), bookKey ? QVariant(*bookKey) : QVariant()},
                    {QStringLiteral("cover_ext"), extension ? QVariant(*extension) : QVariant()},
                    {QStringLiteral("is_standalone"), isStandalone ? 1 : 0},
                    {QStringLiteral("is_manual"), isManual ? 1 : 0}};
    // Memory is updated before the database write suspends, so that a request arriving meanwhile
    // sees the new row. No member is used after the wait, which is why there is no check for a
    // destroyed object.
    rows_.insert(key, row);
    co_await FolderCoverOps::upsertStreamFolderCover(key, mountId, bookKey, extension, isManual, isStandalone);
}

QCoro::Task<> StreamFolderCovers::loadStored(CloudMount mount, bool emitUpdate)
{
    QPointer<StreamFolderCovers> self(this);
    // reset() and reloadStored() raise this number, which tells a load that its result is out of
    // date.
    const int generation = rowsGeneration_;
    const std::optional<qint64> mountId = mount.numericId();
    if (!mountId) {
        co_return;
    }
    // Holds the queues back, so that no search goes to the network for a cover whose row is about
    // to arrive.
    loadingRows_ = true;
    const auto release = [&]() {
        // A newer load may own the flag by now, so an outdated one must not lower it. The pointer
        // is tested first because the generation is a member of this object.
        if (self && generation == rowsGeneration_) {
            loadingRows_ = false;
            schedule();
        }
    };
    SqlRows rows;
    try {
        rows = co_await FolderCoverOps::queryStreamFolderCoversByMount(*mountId);
    } catch (...) {
        // The flag must be lowered on failure too, or the queues would stay blocked after the
        // error has been passed on.
        release();
        throw;
    }
    if (!self) {
        co_return;
    }
    QStringList restored;
    // The mount may have been changed during the query; rows of the earlier one must not be mixed
    // into the current set.
    if (generation == rowsGeneration_ && owner_.mount() && owner_.mount()->id == mount.id) {
        for (const QVariantMap& row : rows) {
            const QString key = row.value(QStringLiteral("folder_unique_id")).toString();
            // Kept even when the cover cannot be restored, because the search needs the row to see
            // whether the user chose the cover.
            rows_.insert(key, row);
            if (restoreFromRow(key, row)) {
                restored.append(key);
            }
        }
    }
    release();
    if (emitUpdate && !restored.isEmpty() && generation == rowsGeneration_) {
        owner_.listing().notifyCoversChanged(restored);
    }
}

QCoro::Task<> StreamFolderCovers::reloadStored()
{
    // Raised before anything is cleared, so that a load still running throws its rows away. That
    // load will not lower loadingRows_ any more, which is why it is done by hand here.
    ++rowsGeneration_;
    paths_.clear();
    rows_.clear();
    loadingRows_ = false;
    if (owner_.mount() && owner_.mount()->numericId()) {
        co_await loadStored(*owner_.mount());
    }
}

void StreamFolderCovers::reset()
{
    cancelAll(QStringLiteral("mount_changed"));
    ++rowsGeneration_;
    rows_.clear();
    loadingRows_ = false;
}

// A key that was not searched and a known miss both give an empty result here, so this cannot be
// used to decide whether a search is needed.
std::optional<QString> StreamFolderCovers::path(const QString& key) const
{
    const auto it = paths_.constFind(key);
    return it == paths_.cend() ? std::nullopt : *it;
}

void StreamFolderCovers::forgetStored(const QString& key)
{
    // The row must be read before it is removed, as it tells whether the picture belongs to the
    // folder. A book's cover is shared with the book and stays on disk.
    if (rows_.value(key).value(QStringLiteral("is_standalone")).toInt() == 1) {
        removeStandaloneFiles(key);
    }
    paths_.remove(key);
    rows_.remove(key);
}

void StreamFolderCovers::removeStandaloneFiles(const QString& key) const
{
    const QDir covers(QDir(documentsFolder()).filePath(QStringLiteral("stream_covers")));
    for (const QString& extension : MountedBookCoverService::coverExtensions()) {
        const QString path = covers.filePath(QStringLiteral("folder_") + key + QLatin1Char('.') + extension);
        // The cached image is dropped along with the file, or the tile could go on showing the
        // deleted picture.
        MountedBookCoverService::invalidateImage(path);
        QFile::remove(path);
    }
}

// Runs a search directly: it takes no slot, has no entry in inFlight and does not wait for
// scrolling or a scan. The new token is not kept anywhere, so the cancel functions do not reach
// it.
QCoro::Task<> StreamFolderCovers::search(QString key, CloudFileInfo folder, CloudMount mount)
{
    // Named first: g++ 12 destroys the temporaries of a co_await expression twice.
    const Request request{key, folder, mount, CancelToken(), 0};
    co_await fetchFolderCover(request);
}

// ---- the searches --------------------------------------------------------------------------

std::optional<QString> StreamFolderCovers::storeStandaloneCover(const QString& key, const QByteArray& bytes,
                                                                  const QString& extension)
{
    const QDir folder(QDir(documentsFolder()).filePath(QStringLiteral("stream_covers")));
    QDir().mkpath(folder.path());
    const QString path = folder.filePath(QStringLiteral("folder_") + key + QLatin1Char('.') + extension);
    QSaveFile file(path);
    // QSaveFile replaces the target only at commit(), so a failed or short write leaves the
    // previous cover as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return std::nullopt;
    }
    // Removed after the commit, so that the old cover is not lost to a failed save. A leftover jpg
    // would also be found before a new png by standaloneCoverPath().
    for (const QString& other : folderCoverExtensions()) {
        if (other != extension) {
            QFile::remove(folder.filePath(QStringLiteral("folder_") + key + QLatin1Char('.') + other));
        }
    }
    // A new picture in the same format has the same path, so the cached image must be dropped for
    // it to show.
    MountedBookCoverService::invalidateImage(path);
    return path;
}

QCoro::Task<> StreamFolderCovers::fetchFolderCover(Request request)
{
    // The object may be gone after each wait, so self is tested before members are used again. The
    // shared pointer to the connector keeps that alive even if the owner changes it meanwhile.
    QPointer<StreamFolderCovers> self(this);
    const std::shared_ptr<CloudInterface> cloud = owner_.connector();
    const CancelToken token = request.token.value_or(CancelToken());
    const std::optional<qint64> mountId = request.mount.numericId();
    // Nothing is resolved on this return, so the tile can ask again later.
    if (!cloud || !mountId || token.isCancelled()) {
        co_return;
    }
    const QString key = request.key;
    // A copy, since rows_ can change while the search is suspended.
    const QVariantMap stored = rows_.value(key);
    const bool manual = stored.value(QStringLiteral("is_manual")).toInt() == 1;
    try {
        if (!stored.isEmpty()) {
            if (restoreFromRow(key, stored)) {
                owner_.listing().notifyCoverChanged(key);
                co_return;
            }
            if (manual) {
                // A cover the user chose is never replaced by the search.
                const QString bookKey = stored.value(QStringLiteral("book_unique_id")).toString();
                // A manual row without a book gets here when its standalone picture is missing.
                // There is nothing to fetch it from, so the key stays unresolved and the row is
                // kept.
                if (bookKey.isEmpty()) {
                    co_return;
                }
                const std::optional<StreamBook> book = co_await owner_.storedRow(bookKey);
                if (!self || !book || token.isCancelled()) {
                    co_return;
                }
                // A book gone from the server fails here: the manual row waits (below).
                const CloudFileInfo info = co_await cloud->getFileInfo(book->remotePath, token);
                if (!self || token.isCancelled()) {
                    co_return;
                }
                const std::optional<QString> path = co_await owner_.ensureStreamBookCover(bookKey, info, token);
                if (self && path && !token.isCancelled()) {
                    resolve(key, path);
                    owner_.listing().notifyCoverChanged(key);
                }
                co_return;
            }
        }
        // One listing serves both steps, the cover image and the books.
        const QList<CloudFileInfo> entries = co_await cloud->listFiles(request.file.path, token);
        if (!self || token.isCancelled()) {
            co_return;
        }
        // 1. An image named as the folder's cover.
        for (const CloudFileInfo& entry : entries) {
            if (entry.isFolder || StreamBookController::isHidden(entry.name) || !isCoverImage(entry.name) || folderCoverWaitsForICloud(entry) ||
                entry.size > kFolderCoverMaxDownload) {
                continue;
            }
            try {
                const QByteArray bytes = co_await cloud->downloadFileToBytes(entry.path);
                if (!self || token.isCancelled()) {
                    co_return;
                }
                // The size is tested again on the bytes received, because the listing's figure is
                // only what the server stated.
                if (bytes.isEmpty() || bytes.size() > kFolderCoverMaxDownload) {
                    // Leaves the loop instead of trying another image: one failed attempt is
                    // enough to turn to the books.
                    break;
                }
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
                // Resolved before the row is written, so the cover is available while the database
                // write is pending.
                resolve(key, path);
                co_await writeRow(key, *mountId, std::nullopt, checked->second, false, true);
                if (self) {
                    owner_.listing().notifyCoverChanged(key);
                }
                co_return;
            } catch (const CancelledError&) {
                // A cancel goes on to the outer handler; treated as a bad picture it would start
                // the search through the books.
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
            if (!entry.isFolder && !StreamBookController::isHidden(entry.name) && StreamBookController::isSupportedBook(entry.name)) {
                books.append(entry);
            }
        }
        if (books.isEmpty()) {
            // Unlike a failed search, an answered one is written as a row, so a folder without
            // books is not listed again on the next visit.
            resolve(key, std::nullopt);
            co_await writeRow(key, *mountId, std::nullopt, std::nullopt, false, false);
            co_return;
        }
        const NaturalSort::Comparator compare = NaturalSort::pinyinComparator();
        // The first book is the first by name under this comparator, not the first the server
        // lists. Names that compare equal keep the order of the listing.
        std::stable_sort(books.begin(), books.end(),
                         [&](const CloudFileInfo& a, const CloudFileInfo& b) { return compare(a.name, b.name) < 0; });
        const auto first = std::find_if(books.cbegin(), books.cend(),
                                        [](const CloudFileInfo& entry) { return !folderCoverWaitsForICloud(entry); });
        if (first == books.cend()) {
            // Remembered in memory without a row, because the answer changes once one of the books
            // has been downloaded.
            resolve(key, std::nullopt);
            co_return;
        }
        const QString bookKey =
            StreamBook::generateUniqueId(request.mount.identityUrl(), first->path, request.mount.identityAccount());
        // If the book's cover is stored already, the folder's row just points to it and the book
        // is not opened.
        if (const std::optional<QString> path = owner_.getCoverPath(bookKey)) {
            resolve(key, path);
            co_await writeRow(key, *mountId, bookKey, folderCoverPathExtension(*path), false, false);
            if (self) {
                owner_.listing().notifyCoverChanged(key);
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
            resolve(key, std::nullopt);
        }
    }
}

QCoro::Task<> StreamFolderCovers::fetchFolderBookCover(QString key, qint64 mountId, QString bookKey, CloudFileInfo book,
                                                        CloudMount mount, CancelToken token)
{
    QPointer<StreamFolderCovers> self(this);
    // Read before the fetch because it is needed three times: for the kept password, for clearing
    // that password if it is rejected, and for merging the new metadata.
    const std::optional<StreamBook> existing = co_await owner_.storedRow(bookKey);
    if (!self || token.isCancelled()) {
        co_return;
    }
    const QString saved = co_await owner_.keptFilePassword(book, existing);
    if (!self || token.isCancelled()) {
        co_return;
    }
    const StreamBookController::MetadataPasswordResult fetched = co_await owner_.fetchMetadataWithPasswordLibrary(book, saved, token);
    if (!self || token.isCancelled()) {
        co_return;
    }
    if (fetched.savedPasswordRejected && existing) {
        co_await owner_.clearSavedStreamBookPassword(*existing);
        if (!self || token.isCancelled()) {
            co_return;
        }
    }
    const StreamMetadataResult& metadata = fetched.metadata;
    if (!metadata.coverBytes || !metadata.coverExtension) {
        // The password is recorded even though the book has no cover, so what the fetch found out
        // about it is not lost.
        co_await owner_.recordStreamBookPassword(bookKey, fetched.filePassword);
        if (self) {
            resolve(key, std::nullopt);
            co_await writeRow(key, mountId, std::nullopt, std::nullopt, false, false);
        }
        co_return;
    }
    // No withdrawal check inside the save: it needs a stored row, which this book may not have yet.
    const std::function<bool()> noCheck;
    const std::optional<StreamBookController::SavedCover> cover =
        co_await owner_.saveStreamCover(bookKey, *metadata.coverBytes, metadata.coverExtension, false, true, noCheck);
    if (!self || token.isCancelled() || !cover) {
        co_return;
    }
    // From here on the token is not tested any more: with the cover saved, the rows are completed
    // even if the tile scrolls out of view.
    resolve(key, cover->path);
    owner_.missingCovers_.remove(bookKey);
    co_await writeRow(key, mountId, bookKey, folderCoverPathExtension(cover->path), false, false);
    if (!self) {
        co_return;
    }
    // The metadata was read for the cover anyway: the book's row keeps it, unless the row
    // is complete already.
    const std::optional<StreamBook> cached = owner_.library().row(bookKey);
    if (!cached || cached->metadataStatus != QLatin1String("ready")) {
        const StreamBookController::MetadataRequest as{bookKey, book, mount, token, 0};
        const StreamBook stored = co_await owner_.saveScrapedStreamBook(owner_.scrapedRecord(as, existing, metadata), metadata);
        if (!self) {
            co_return;
        }
        owner_.library().putRow(stored);
        owner_.missingCovers_.remove(bookKey);
    }
    co_await owner_.recordStreamBookPassword(bookKey, fetched.filePassword);
    if (self) {
        // One picture serves two tiles, so both the folder's and the book's are told.
        owner_.listing().notifyCoversChanged({key, bookKey});
        owner_.listing().notifyRowChanged(bookKey);
    }
}

QCoro::Task<> StreamFolderCovers::fetchSeriesCover(Request request)
{
    QPointer<StreamFolderCovers> self(this);
    const std::shared_ptr<CloudInterface> cloud = owner_.connector();
    const CancelToken token = request.token.value_or(CancelToken());
    const std::optional<qint64> mountId = request.mount.numericId();
    if (!cloud || !mountId || !owner_.isKomgaMount() || token.isCancelled()) {
        co_return;
    }
    const QString key = request.key;
    const QVariantMap stored = rows_.value(key);
    try {
        if (!stored.isEmpty()) {
            if (stored.value(QStringLiteral("is_manual")).toInt() == 1) {
                const QString bookKey = stored.value(QStringLiteral("book_unique_id")).toString();
                if (const std::optional<QString> path = bookKey.isEmpty() ? std::nullopt : owner_.getCoverPath(bookKey)) {
                    resolve(key, path);
                    owner_.listing().notifyCoverChanged(key);
                    co_return;
                }
            } else if (restoreFromRow(key, stored)) {
                co_return;
            }
        }
        // The thumbnail is preferred and the cover address is the fallback. With neither, the
        // series is stored as a miss without a request.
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
                    throw;
                }
            }
            if (!self || token.isCancelled()) {
                co_return;
            }
            if (bytes && !bytes->isEmpty() && bytes->size() <= kFolderCoverMaxDownload) {
                // A thumbnail comes without a file name, so the format is guessed from its bytes.
                const std::optional<std::pair<QByteArray, QString>> checked =
                    co_await runOnPool(&folderCoverCheckOnPool, *bytes, StreamBookController::guessImageExtension(*bytes));
                if (!self || token.isCancelled()) {
                    co_return;
                }
                if (checked) {
                    saved = storeStandaloneCover(key, checked->first, checked->second);
                    if (saved) {
                        resolve(key, saved);
                        co_await writeRow(key, *mountId, std::nullopt, checked->second, false, true);
                        if (!self) {
                            co_return;
                        }
                    }
                }
            }
        }
        // Reached without an address, after "not found", and when the picture is empty, too large,
        // undecodable or cannot be saved. The miss is written as a row, so the next visit does not
        // ask the server.
        if (!saved) {
            resolve(key, std::nullopt);
            co_await writeRow(key, *mountId, std::nullopt, std::nullopt, false, false);
            if (!self) {
                co_return;
            }
        }
        owner_.listing().notifyCoverChanged(key);
    } catch (...) {
        if (!self || token.isCancelled()) {
            co_return;
        }
        // Other failures are remembered in memory only. No row is written, so the series is asked
        // for again after the resolved covers have been cleared.
        resolve(key, std::nullopt);
        owner_.listing().notifyCoverChanged(key);
    }
}
