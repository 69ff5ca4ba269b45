// The metadata queue of the stream library and the fetch of one book's metadata: requests
// of visible cells, deduplicated by key and taken newest first, a few at a time, on one
// timer; each fetch reads the book by ranges (or takes a server's listing), stores the row
// "ready" with its tags, series and cover, or marks it "failed".
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/errors/cloud_http_error.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/cloud/book_server_service.h"
#include "app/service/cloud/opds_service.h"
#include "app/service/password_library_service.h"
#include "app/service/stream_reading/stream_file_password.h"
#include "app/service/stream_reading/stream_metadata_service.h"
#include "platform/tarvo_error.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "reader_core/src/metadata/book_title_policy.h"

#include <QDateTime>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

QString streamFailureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TarvoError& own) {
        return own.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool reusesStreamSavedPassword(const QString& fileName)
{
    static const QStringList kinds{".pdf", ".zip", ".cbz", ".rar", ".cbr"};
    return kinds.contains(StreamBookController::getExtension(fileName));
}

bool hasStreamCatalogueFields(const CloudFileInfo& file)
{
    return !file.title.isEmpty() || !file.author.isEmpty() || !file.summary.isEmpty() || !file.coverUrl.isEmpty();
}

} // namespace

// ---- requests ------------------------------------------------------------------------------

void StreamBookController::loadMetadata(const QString& key, const CloudFileInfo& file, const CloudMount& mount)
{
    if (isLibraryOnlyMode() || (file.isICloudItem && !file.isICloudDownloaded) || shouldSkipMetadataLoad(key)) {
        return;
    }
    MetadataRequest request{key, file, mount, std::nullopt, 0};
    metadataQueue_.attachToken(request);
    metadataQueue_.rememberVisible(request);
    if (scan_.isFullScanning() || metadataQueue_.isRunning(key)) {
        // The running fetch's end asks again when still needed; a scan's end wakes the
        // visible requests.
        return;
    }
    enqueueMetadataRequest(request);
}

bool StreamBookController::shouldSkipMetadataLoad(const QString& key) const
{
    if (flat_.fill().isFillRequest(key)) {
        return false; // the fill reads it whatever the cache holds
    }
    const std::optional<StreamBook> cached = library_.row(key);
    if (!cached) {
        return false;
    }
    if (cached->metadataStatus == QLatin1String("failed")) {
        return true;
    }
    if (cached->metadataStatus == QLatin1String("ready")) {
        getCoverPath(key); // a ready book without its cover joins the missing-cover set
        return !missingCovers_.contains(key);
    }
    return false;
}

void StreamBookController::enqueueMetadataRequest(MetadataRequest request)
{
    if (scan_.isFullScanning() || (request.token && request.token->isCancelled())) {
        return;
    }
    metadataQueue_.attachToken(request);
    metadataQueue_.enqueue(std::move(request));
    scheduleMetadataQueue(defaultMetadataQueueDelayMs);
}

void StreamBookController::scheduleMetadataQueue(int delayMs)
{
    if (scan_.isFullScanning() || (!metadataQueue_.hasWaiting() && !flat_.fill().isReady())) {
        return;
    }
    // An earlier schedule is never pushed back; only "now" replaces it.
    if (delayMs != 0 && metadataQueueTimer_.isActive()) {
        return;
    }
    metadataQueueTimer_.start(delayMs);
}

int StreamBookController::metadataConcurrencyFor(const StreamMountScanOptions& options)
{
    return options.multiThreadedScan && options.scanThreadCount > 0 ? std::min(options.scanThreadCount, 5) : 1;
}

int StreamBookController::metadataConcurrency() const
{
    return metadataConcurrencyFor(scanOptions_);
}

QStringList StreamBookController::queuedMetadataKeys() const
{
    return metadataQueue_.waitingKeys();
}

void StreamBookController::processMetadataQueue()
{
    if (!mount_) {
        metadataQueue_.clearWaiting();
        return;
    }
    if (scan_.isFullScanning()) {
        return; // held: the scan reads the books itself and wakes the visible ones after
    }
    const int limit = metadataConcurrency();
    while (metadataQueue_.runningCount() < limit && (metadataQueue_.hasWaiting() || flat_.fill().isReady())) {
        // The newest visible request first; a flat library's fill only when none waits.
        MetadataRequest request = metadataQueue_.hasWaiting() ? metadataQueue_.takeNewest() : flat_.fill().takeNext();
        metadataQueue_.attachToken(request);
        if (request.token->isCancelled()) {
            metadataQueue_.releaseToken(request);
            continue;
        }
        if (metadataQueue_.isRunning(request.key) || shouldSkipMetadataLoad(request.key)) {
            continue;
        }
        metadataQueue_.start(request.key);
        launchDetached(runMetadataFetch(QPointer<StreamBookController>(this), request, metadataQueue_.generation()),
                       QStringLiteral("Stream book metadata"));
    }
    flat_.fill().settle();
}

QCoro::Task<> StreamBookController::runMetadataFetch(QPointer<StreamBookController> self, MetadataRequest request,
                                                     int generation)
{
    try {
        co_await self->fetchMetadata(request);
    } catch (...) {
        // fetchMetadata records its own failures; nothing may stop the queue.
    }
    if (self) {
        self->finishMetadataFetch(request, generation);
    }
}

void StreamBookController::finishMetadataFetch(const MetadataRequest& request, int generation)
{
    if (!metadataQueue_.finish(request, generation)) {
        return; // a cancel-all reset the counts already
    }
    if (flat_.fill().isFillRequest(request.key)) {
        flat_.fill().requeue(); // cut short: it waits again in its place
    }
    const std::optional<MetadataRequest> visible = metadataQueue_.visible(request.key);
    if (visible && visible->tokenSerial != request.tokenSerial && !shouldSkipMetadataLoad(request.key)) {
        // The cell asked again while the fetch ran. The ask is answered once: the request
        // kept for the cell takes the new fetch's token, or a fetch that cannot satisfy it
        // (a book without a cover to find) would ask again forever.
        MetadataRequest again = *visible;
        again.token.reset();
        again.tokenSerial = 0;
        metadataQueue_.attachToken(again);
        metadataQueue_.rememberVisible(again);
        enqueueMetadataRequest(again);
    }
    scheduleMetadataQueue(0);
    flat_.fill().settle();
}

void StreamBookController::cancelMetadataLoad(const QString& key, const QString& reason)
{
    Q_UNUSED(reason); // the token carries no text; the reason is the caller's to log
    metadataQueue_.cancel(key);
}

void StreamBookController::wakeVisibleStreamLoads()
{
    if (isFastScrolling()) {
        return;
    }
    // The visible books that still need their metadata go to the queue again.
    for (const MetadataRequest& request : metadataQueue_.visibleRequests()) {
        if ((request.token && request.token->isCancelled()) || metadataQueue_.isRunning(request.key) ||
            metadataQueue_.isWaiting(request.key) || shouldSkipMetadataLoad(request.key)) {
            continue;
        }
        enqueueMetadataRequest(request);
    }
    scheduleMetadataQueue(120);
    folderCovers_.wakeVisible();
}

void StreamBookController::cancelAllMetadataRequests(const QString& reason, bool keepVisible)
{
    // The folder and series covers go with every cancel but the metadata scan's own.
    static const QStringList metadataOnly{"scan_cancelled", "library_reset", "flat_backfill_retry"};
    if (!metadataOnly.contains(reason)) {
        folderCovers_.cancelAll(reason, keepVisible);
    }
    metadataQueue_.cancelAll(keepVisible);
    metadataQueueTimer_.stop();
    // A flat library's fill goes on with the books that were cut short.
    flat_.fill().requeue();
    scheduleMetadataQueue(defaultMetadataQueueDelayMs);
}

bool StreamBookController::isMetadataRequestWanted(const MetadataRequest& request) const
{
    return !scan_.isFullScanning() && request.token && !request.token->isCancelled() && metadataQueue_.isRunning(request.key) &&
           mount_ &&
           mount_->selectionKey() == request.mount.selectionKey();
}

// ---- one fetch -----------------------------------------------------------------------------

QCoro::Task<std::optional<StreamBook>> StreamBookController::storedRow(QString key)
{
    const SqlRows rows = co_await StreamOps::queryStreamBookByUniqueId(key);
    std::optional<StreamBook> found;
    if (!rows.isEmpty()) {
        found = StreamBook::fromMap(rows.front());
    }
    co_return found;
}

BookServerService* StreamBookController::connectedBookServer() const
{
    return dynamic_cast<BookServerService*>(connector_.get());
}

QCoro::Task<> StreamBookController::fetchMetadata(MetadataRequest request)
{
    QPointer<StreamBookController> self(this);
    const QString key = request.key;
    const CloudFileInfo file = request.file;
    const CancelToken token = *request.token;
    const auto wanted = [self, request]() { return self && self->isMetadataRequestWanted(request); };
    if (!wanted()) {
        co_return;
    }
    const std::optional<StreamBook> cached = library_.row(key);
    if (flat_.fill().isFillRequest(key)) {
        co_await flat_.fill().fill(request);
        co_return;
    }
    const bool coverOnly = cached && cached->metadataStatus == QLatin1String("ready") && missingCovers_.contains(key);
    std::exception_ptr failure;
    try {
        if (cached && isImageFolderComicBook(*cached)) {
            co_await ensureStreamBookCover(key, file, token);
            if (wanted()) {
                missingCovers_.remove(key);
            }
            co_return;
        }
        if (!file.serverId.isEmpty() || !file.serverTitle.isEmpty()) {
            co_await fetchBookServerMetadata(request, coverOnly);
            co_return;
        }
        if (!file.coverUrl.isEmpty() || !file.title.isEmpty()) {
            co_await fetchCatalogueMetadata(request, coverOnly);
            co_return;
        }
        if (!metadataService_) {
            co_return;
        }
        const std::shared_ptr<StreamMetadataService> service = metadataService_;
        const std::optional<StreamBook> existing = co_await storedRow(key);
        if (!wanted()) {
            co_return;
        }
        const QString saved = co_await keptFilePassword(file, existing);
        if (!wanted()) {
            co_return;
        }
        const MetadataPasswordResult fetched = co_await fetchMetadataWithPasswordLibrary(file, saved, token);
        if (!self) {
            co_return;
        }
        if (fetched.savedPasswordRejected && existing) {
            co_await clearSavedStreamBookPassword(*existing);
        }
        if (!wanted()) {
            co_return;
        }
        const StreamMetadataResult& metadata = fetched.metadata;
        if (metadata.coverBytes && metadata.coverExtension) {
            // Named first: g++ 12 destroys a lambda converted inside a co_await twice.
            const std::function<bool()> shouldSave = wanted;
            co_await saveStreamCover(key, *metadata.coverBytes, metadata.coverExtension, false, true, shouldSave);
        }
        if (!wanted()) {
            co_return;
        }
        co_await recordStreamBookPassword(key, fetched.filePassword);
        if (!wanted()) {
            co_return;
        }
        if (coverOnly) {
            missingCovers_.remove(key);
            listing_.notifyCoverChanged(key);
            co_return;
        }
        const StreamBook record = scrapedRecord(request, existing, metadata);
        const StreamBook stored = co_await saveScrapedStreamBook(record, metadata);
        if (self) {
            acceptFetchedRow(request, stored);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        co_await endFailedMetadataFetch(request, coverOnly, failure);
    }
}

void StreamBookController::acceptFetchedRow(const MetadataRequest& request, const StreamBook& stored)
{
    if (!isMetadataRequestWanted(request)) {
        return; // the row stays written; the cache and the cells hear of it no more
    }
    missingCovers_.remove(request.key);
    metadataFailures_.remove(request.key);
    library_.putRow(stored);
    listing_.notifyRowChanged(request.key);
    listing_.notifyCoverChanged(request.key);
}

QCoro::Task<> StreamBookController::endFailedMetadataFetch(MetadataRequest request, bool coverOnly,
                                                           std::exception_ptr failure)
{
    if (cloudErrorKind(failure) == CloudErrorKind::cancelled || !isMetadataRequestWanted(request)) {
        co_return;
    }
    if (coverOnly) {
        missingCovers_.remove(request.key);
        co_return;
    }
    co_await cacheMetadataFailure(request, streamFailureText(failure));
}

StreamBook StreamBookController::scrapedRecord(const MetadataRequest& request, const std::optional<StreamBook>& existing,
                                               const StreamMetadataResult& metadata) const
{
    const CloudFileInfo& file = request.file;
    StreamBook book;
    book.uniqueId = request.key;
    book.mountId = request.mount.id.toLongLong();
    const std::optional<QString> existingName =
        existing && existing->metadataStatus == QLatin1String("ready") ? std::optional<QString>(existing->name) : std::nullopt;
    book.name = BookTitlePolicy::forStream(existingName, file.name, isFileTreeType(request.mount.type), metadata.title,
                                           scanOptions_.useFilename);
    book.author = metadata.author.value_or(QString());
    book.describe = metadata.description.value_or(QString());
    book.remotePath = file.path;
    book.type = getExtension(file.name).mid(1);
    book.openMode = getDefaultOpenMode(file.name, &scanOptions_, &file, &request.mount);
    book.fileSize = file.size;
    book.joinTime = StreamBook::joinStamp(QDateTime::currentDateTime());
    book.md5 = QStringLiteral("null");
    // The password that opened the file is kept in the keychain, never in the row.
    book.filePassword = QString();
    book.metadataStatus = QStringLiteral("ready");
    book.modifiedAt = file.modifiedTime.isValid() ? file.modifiedTime.toMSecsSinceEpoch() : 0;
    return book;
}

QCoro::Task<StreamBook> StreamBookController::saveScrapedStreamBook(StreamBook book, StreamMetadataResult metadata)
{
    QPointer<StreamBookController> self(this);
    const std::optional<qint64> id = co_await StreamOps::saveStreamBookMetadata(book.toMap());
    if (!id) {
        throw StateError(QStringLiteral("Failed to save stream book metadata: ") + book.uniqueId);
    }
    // Fetched tags and series follow the association rules (a series' own tags, the
    // user's changes kept).
    const StreamOps::ShouldSave always;
    co_await StreamOps::applyStreamBookMetadataAssociations(book.mountId, *id, metadata.seriesIndex, metadata.series, always,
                                                            metadata.tags, book.uniqueId);
    if (!self) {
        throw StateError(QStringLiteral("Saved stream book metadata is missing: ") + book.uniqueId);
    }
    const std::function<bool()> noCheck;
    co_await preprocessStreamCoverThemeColor(book.uniqueId, std::nullopt, noCheck);
    std::optional<StreamBook> stored = co_await storedRow(book.uniqueId);
    if (!stored) {
        throw StateError(QStringLiteral("Saved stream book metadata is missing: ") + book.uniqueId);
    }
    StreamBook row = *stored;
    co_return row;
}

QCoro::Task<> StreamBookController::cacheMetadataFailure(MetadataRequest request, QString reason)
{
    QPointer<StreamBookController> self(this);
    co_await StreamOps::markStreamBookMetadataFailed(request.key);
    const std::optional<StreamBook> stored = co_await storedRow(request.key);
    if (!self) {
        co_return;
    }
    StreamBook book = stored ? *stored : createPlaceholderStreamBook(request.file, request.key);
    if (!stored) {
        book.mountId = request.mount.id.toLongLong();
        book.metadataStatus = QStringLiteral("failed");
    }
    // A "ready" row stays ready; the queue then skips what failed until a rescan.
    metadataFailures_.insert(request.key, reason);
    library_.putRow(book);
    listing_.notifyRowChanged(request.key);
}

// ---- passwords -----------------------------------------------------------------------------

bool StreamBookController::usePasswordLibraryForScan()
{
    const SettingsPageController* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    return settings && settings->usePasswordLibraryForScan();
}

QCoro::Task<QString> StreamBookController::keptFilePassword(CloudFileInfo file, std::optional<StreamBook> existing)
{
    if (!existing || !reusesStreamSavedPassword(file.name)) {
        co_return QString();
    }
    const QString kept = co_await StreamFilePassword::load(*existing);
    co_return kept;
}

QCoro::Task<> StreamBookController::recordStreamBookPassword(QString key, QString password)
{
    if (password.isEmpty()) {
        co_return;
    }
    // Without a keychain nothing is kept, and the book asks again next time.
    co_await StreamFilePassword::store(key, password);
}

QCoro::Task<> StreamBookController::clearSavedStreamBookPassword(StreamBook book)
{
    QPointer<StreamBookController> self(this);
    co_await StreamFilePassword::clear(book.uniqueId);
    if (book.streamBookId && book.filePassword && !book.filePassword->isEmpty()) {
        const QVariantMap cleared{{QStringLiteral("filePassword"), QString()}};
        co_await StreamOps::updateStreamBook(*book.streamBookId, cleared);
        if (self) {
            library_.refreshCachedBookField(book.uniqueId, cleared);
        }
    }
}

namespace {

// One candidate of the password library, tried with its own fetch; any failure, a
// cancellation too, only rules the candidate out.
QCoro::Task<bool> tryStreamLibraryPassword(QPointer<StreamBookController> controller,
                                           std::shared_ptr<std::optional<StreamMetadataResult>> found, CloudFileInfo file,
                                           CancelToken token, std::shared_ptr<StreamMetadataService> service,
                                           QString candidate)
{
    if (!controller) {
        co_return false;
    }
    try {
        StreamMetadataResult result = co_await controller->readBookMetadata(file, token, candidate, service, true);
        *found = std::move(result);
    } catch (...) {
        co_return false;
    }
    co_return true;
}

} // namespace

QCoro::Task<StreamBookController::MetadataPasswordResult> StreamBookController::fetchMetadataWithPasswordLibrary(
    CloudFileInfo file, QString savedPassword, CancelToken token, std::shared_ptr<StreamMetadataService> service)
{
    QPointer<StreamBookController> self(this);
    const bool useLibrary = usePasswordLibraryForScan();
    bool rejected = false;
    if (!savedPassword.isEmpty()) {
        std::optional<StreamMetadataResult> opened;
        try {
            opened = co_await readBookMetadata(file, token, savedPassword, service, true);
        } catch (const StreamMetadataPasswordException&) {
            if (!useLibrary) {
                throw;
            }
            rejected = true;
        }
        if (opened) {
            MetadataPasswordResult result{*opened, savedPassword, false};
            co_return result;
        }
    }
    if (!self) {
        throw CancelledError(QStringLiteral("Request cancelled: stream_metadata"));
    }
    std::optional<StreamMetadataResult> plain;
    try {
        plain = co_await readBookMetadata(file, token, QString(), service, useLibrary);
    } catch (const StreamMetadataPasswordException&) {
        if (!useLibrary) {
            throw;
        }
    }
    if (plain) {
        MetadataPasswordResult result{*plain, QString(), rejected};
        co_return result;
    }
    auto found = std::make_shared<std::optional<StreamMetadataResult>>();
    PasswordLibraryService::Test test = [self, found, file, token, service](QString candidate) {
        return tryStreamLibraryPassword(self, found, file, token, service, candidate);
    };
    QSet<QString> exclude;
    if (!savedPassword.isEmpty()) {
        exclude.insert(savedPassword);
    }
    const std::optional<QString> candidate = co_await PasswordLibraryService::findFirstValidPassword(test, exclude);
    if (!candidate || !*found) {
        throw StreamMetadataPasswordException();
    }
    MetadataPasswordResult result{**found, *candidate, rejected};
    co_return result;
}

QCoro::Task<StreamMetadataResult> StreamBookController::readBookMetadata(CloudFileInfo file, CancelToken token,
                                                                         QString filePassword,
                                                                         std::shared_ptr<StreamMetadataService> service,
                                                                         bool reportPasswordRequired)
{
    const std::optional<qint64> size = file.size > 0 ? std::optional<qint64>(file.size) : std::nullopt;
    if (service) {
        StreamMetadataResult result =
            co_await service->fetchMetadata(file.path, file.name, size, filePassword, true, token, file.thumbnailUrl);
        co_return result;
    }
    if (token.isCancelled()) {
        throw CancelledError(QStringLiteral("Request cancelled: ") + file.path);
    }
    if ((!file.serverId.isEmpty() || !file.serverTitle.isEmpty()) && connectedBookServer()) {
        StreamMetadataResult result = co_await metadataFromCloudFile(file, token);
        co_return result;
    }
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (auto* opds = dynamic_cast<OpdsService*>(connector.get()); opds && hasStreamCatalogueFields(file)) {
        StreamMetadataResult result;
        if (!file.coverUrl.isEmpty()) {
            std::optional<QByteArray> cover;
            std::exception_ptr failure;
            try {
                cover = co_await opds->fetchCoverBytes(file.coverUrl, token);
            } catch (...) {
                failure = std::current_exception();
            }
            if (token.isCancelled() || (failure && cloudErrorKind(failure) == CloudErrorKind::cancelled)) {
                throw CancelledError(QStringLiteral("Request cancelled: ") + file.path);
            }
            if (cover && !cover->isEmpty()) {
                result.coverBytes = cover;
                result.coverExtension = guessImageExtension(*cover);
            }
        }
        if (!file.title.isEmpty()) {
            result.title = file.title;
        }
        if (!file.author.isEmpty()) {
            result.author = file.author;
        }
        if (!file.summary.isEmpty()) {
            result.description = file.summary;
        }
        co_return result;
    }
    const std::shared_ptr<StreamMetadataService> own = metadataService_;
    if (!own) {
        throw StateError(QStringLiteral("The mount is not connected"));
    }
    StreamMetadataResult result =
        co_await own->fetchMetadata(file.path, file.name, size, filePassword, reportPasswordRequired, token, file.thumbnailUrl);
    co_return result;
}

QString StreamBookController::getDefaultOpenMode(const QString& fileName, const StreamMountScanOptions* options,
                                                 const CloudFileInfo* file, const CloudMount* mount)
{
    const QString extension = getExtension(fileName);
    static const QStringList comics{".cbz", ".zip", ".7z", ".cb7", ".rar", ".cbr"};
    if (comics.contains(extension)) {
        return QStringLiteral("comic");
    }
    if (extension == QLatin1String(".pdf")) {
        return QStringLiteral("pdf");
    }
    if (extension != QLatin1String(".epub") && extension != QLatin1String(".mobi")) {
        return QStringLiteral("novel");
    }
    const QString library = options ? options->libraryType : QString();
    if (library == QLatin1String("comic")) {
        return QStringLiteral("comic");
    }
    if (library == QLatin1String("server") && mount && mount->isBookServer()) {
        return komgaBookTypeFromFile(file) == QLatin1String("comic") ? QStringLiteral("comic") : QStringLiteral("novel");
    }
    return QStringLiteral("novel");
}
