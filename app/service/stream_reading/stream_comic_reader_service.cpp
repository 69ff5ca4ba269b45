/*
 * Serves a comic's pages by index from a remote ZIP or RAR archive, saved MOBI ranges, an image
 * loader or local files. The init methods fill images_ and folders_, and the page indexes used by
 * the other methods are positions in images_. Queued requests go from pending_ through
 * processQueue and loadImage to readShared, which loadImageSync calls directly; readShared joins
 * callers of one page onto one read, and readLimited bounds how many of those reads run at once.
 * Loaded bytes land in a least-recently-used memory cache, and storing them there also answers the
 * callers waiting in pageBytes. Coroutines hold a shared pointer to the service while suspended
 * and look at cancelled_ again when they resume.
 */
#include "app/service/stream_reading/stream_comic_reader_service.h"

#include "app/generated/l10n.h"
#include "app/service/archive/comic_archive_format.h"
#include "app/service/archive/natural_sort.h"
#include "app/errors/cloud_http_error.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "app/service/stream_reading/stream_rar_reader.h"
#include "app/service/stream_reading/stream_zip_reader.h"
#include "app/service/user_error_text.h"
#include "platform/async_timers.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Cuts at the last slash: "ch1/a/02.jpg" gives "ch1/a", and a name without a slash gives the empty
// string, which stands for the root folder.
QString streamComicFolderOf(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : name.left(slash);
}

// A file outside an archive has a single size, so it fills both size fields; the remaining fields
// keep their defaults.
ZipEntry streamComicListedEntry(const QString& name, qint64 size)
{
    ZipEntry entry;
    entry.name = name;
    entry.compressedSize = size;
    entry.uncompressedSize = size;
    return entry;
}

// The name of an image-folder page: its path below the folder, else its base name.
QString streamComicRelativeImagePath(const QString& filePath, QString folderPath)
{
    // The closing slash keeps folder "/a/b" from matching a file such as "/a/bc/1.jpg".
    if (!folderPath.endsWith(QLatin1Char('/'))) {
        folderPath += QLatin1Char('/');
    }
    // The size test rejects a path equal to the folder itself, which would leave an empty page
    // name.
    if (filePath.startsWith(folderPath) && filePath.size() > folderPath.size()) {
        return filePath.mid(folderPath.size());
    }
    const qsizetype slash = filePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? filePath : filePath.mid(slash + 1);
}

} // namespace

StreamComicReaderService::StreamComicReaderService(std::shared_ptr<CloudInterface> cloudService, QString remotePath,
                                                   qint64 fileSize, Options options)
    : cloudService_(std::move(cloudService)), remotePath_(std::move(remotePath)), fileSize_(fileSize),
      options_(std::move(options))
{
    // The ZIP reader is made before the format is known. It stays the fallback in reader() and
    // archiveReader() until initRar sets rarReader_.
    zipReader_ = std::make_unique<StreamZipReader>(cloudService_, remotePath_, fileSize_, cancelToken_, filePassword_);
}

StreamComicReaderService::~StreamComicReaderService()
{
    // cancel and whatever it calls must do without shared_from_this, which throws once the last
    // owner is gone.
    cancel();
}

// ---- small helpers ------------------------------------------------------------------------

void StreamComicReaderService::checkCancelled() const
{
    // Coroutines repeat this check after a co_await because cancel can run while they are
    // suspended.
    if (cancelled_) {
        throw StreamComicCancelledException();
    }
}

void StreamComicReaderService::report(int done, int total) const
{
    if (onProgress) {
        onProgress(done, total);
    }
}

bool StreamComicReaderService::hasCacheValues() const
{
    // The id and the revision together address a saved index, so a missing one turns the saved
    // indexes off, just as a missing service does.
    return options_.cacheService && !options_.cacheUniqueId.isEmpty() && !options_.cacheRevision.isEmpty();
}

StreamArchiveReader& StreamComicReaderService::reader() const
{
    if (rarReader_) {
        return *rarReader_;
    }
    return *zipReader_;
}

StreamArchiveReader* StreamComicReaderService::archiveReader() const
{
    // With these sources the ZIP reader still exists but does not supply the pages, so callers get
    // null instead of an unrelated reader.
    if (imageLoader_ || localImagePaths_ || mobiRanges_) {
        return nullptr;
    }
    if (rarReader_) {
        return rarReader_.get();
    }
    return zipReader_.get();
}

QString StreamComicReaderService::hostName() const
{
    if (!options_.hostName.isEmpty()) {
        return options_.hostName;
    }
    return QStringLiteral("server");
}

void StreamComicReaderService::setPages(QList<ZipEntry> pages, const QList<StreamArchiveFolder>& folders)
{
    images_ = std::move(pages);
    folders_ = folders;
}

// Groups images_ by folder in order of first appearance: "a/1", "b/1", "a/2" gives folder "a" with
// two images, then "b" with one. The hash holds positions in folders_ rather than pointers,
// because append may move the elements.
void StreamComicReaderService::rebuildFoldersFromImages()
{
    folders_.clear();
    QHash<QString, int> at;
    for (const ZipEntry& entry : images_) {
        const QString folder = streamComicFolderOf(entry.name);
        auto found = at.find(folder);
        if (found == at.end()) {
            found = at.insert(folder, static_cast<int>(folders_.size()));
            folders_.append(StreamArchiveFolder{folder, {}});
        }
        folders_[*found].images.append(entry);
    }
}

// ---- opening ------------------------------------------------------------------------------

QCoro::Task<> StreamComicReaderService::init()
{
    // Tries the cheapest source first: saved RAR headers, then the saved "archive" index, and only
    // then a probe of the remote file. Each successful step returns early, so the ZIP listing at
    // the end runs just for a file that had no saved index and was not found to be RAR.
    checkCancelled();
    const auto self = shared_from_this();
    if (hasCacheValues()) {
        // RAR headers are saved under a revision derived from the normal one, so this lookup is
        // separate from the one in restoreParsedIndex.
        std::optional<QJsonObject> headers = co_await options_.cacheService->readBookIndex(
            options_.cacheUniqueId, StreamRarReader::headerRevision(options_.cacheRevision), QStringLiteral("rar-headers"));
        checkCancelled();
        if (headers) {
            co_await initRar(std::move(headers));
            co_return;
        }
    }
    if (co_await restoreParsedIndex(QStringLiteral("archive"))) {
        co_return;
    }
    // The range reader captures copies instead of this, so it does not depend on the service
    // staying alive.
    std::shared_ptr<CloudInterface> cloud = cloudService_;
    const QString path = remotePath_;
    const CancelToken token = cancelToken_;
    ComicArchiveFormat::RangeReader readRange = [cloud, path, token](qint64 first, qint64 last) {
        return cloud->readFileRange(path, first, last, token);
    };
    const ComicArchiveFormat::ProbeResult probe = co_await ComicArchiveFormat::probe(remotePath_, fileSize_, readRange);
    checkCancelled();
    if (probe.isRar) {
        co_await initRar(std::nullopt, probe.fullResponse);
        co_return;
    }
    report(0, 2);
    QList<ZipEntry> entries = co_await zipReader_->getEntries();
    checkCancelled();
    QList<ZipEntry> pages = StreamArchiveReader::imageEntriesOf(entries);
    report(1, 2);
    const QList<StreamArchiveFolder> folders = StreamArchiveReader::directoryTreeOf(pages);
    setPages(std::move(pages), folders);
    report(2, 2);
    co_await saveParsedIndex(QStringLiteral("archive"));
}

// Runs from init and again from validatePassword after a password change. The second run keeps the
// existing rarReader_ and only asks it for the entries again, so the arguments matter just on the
// first run.
QCoro::Task<> StreamComicReaderService::initRar(std::optional<QJsonObject> cachedHeaderIndex,
                                                 std::optional<QByteArray> initialResponse)
{
    checkCancelled();
    const auto self = shared_from_this();
    isParsingRarHeaders_ = true;
    try {
        report(0, 100);
        if (!rarReader_) {
            StreamRarReader::HeaderCache cache;
            if (hasCacheValues()) {
                cache.service = options_.cacheService;
                cache.uniqueId = options_.cacheUniqueId;
                cache.revision = options_.cacheRevision;
                cache.initialIndex = std::move(cachedHeaderIndex);
            }
            // The service owns the reader and the reader is given this callback; a strong pointer
            // here would form a cycle and keep both alive.
            std::weak_ptr<StreamComicReaderService> weak = self;
            auto progress = [weak](int percent) {
                const auto source = weak.lock();
                // 0 and 100 are left out because initRar reports both ends itself, and 100 must
                // wait until the pages are set.
                if (source && !source->cancelled_ && percent > 0 && percent < 100) {
                    source->report(percent, 100);
                }
            };
            rarReader_ = std::make_unique<StreamRarReader>(cloudService_, remotePath_, fileSize_, cancelToken_,
                                                           filePassword_, std::move(initialResponse), std::move(cache),
                                                           std::move(progress));
        }
        QList<ZipEntry> pages = co_await rarReader_->getImageEntries();
        checkCancelled();
        const QList<StreamArchiveFolder> folders = StreamArchiveReader::directoryTreeOf(pages);
        checkCancelled();
        setPages(std::move(pages), folders);
        // When a password is still needed, an empty page list is no error: the method returns
        // normally without reporting 100, and hasEncryptedEntries then answers true.
        if (!rarReader_->passwordRequired()) {
            if (images_.isEmpty()) {
                throw RarArchiveException(RarError::noImages);
            }
            report(100, 100);
        }
    } catch (...) {
        // The flag must drop on the throwing path too, or the service would look as if it were
        // still parsing.
        isParsingRarHeaders_ = false;
        throw;
    }
    isParsingRarHeaders_ = false;
}

void StreamComicReaderService::initRemoteImages(ImageLoader loader, const QStringList& names)
{
    report(0, 1);
    // readImage uses the first source it finds set, so choosing one source means clearing the
    // other.
    localImagePaths_.reset();
    imageLoader_ = std::move(loader);
    images_.clear();
    for (qsizetype i = 0; i < names.size(); ++i) {
        QString name = names[i].trimmed();
        if (name.isEmpty()) {
            // Blank names are numbered from one and padded to five digits, so the first page
            // becomes "00001.jpg".
            name = QStringLiteral("%1.jpg").arg(i + 1, 5, 10, QLatin1Char('0'));
        }
        images_.append(streamComicListedEntry(name, 0));
    }
    rebuildFoldersFromImages();
    report(1, 1);
}

void StreamComicReaderService::initLocalImages(const QStringList& paths, const QString& rootPath)
{
    report(0, 1);
    // The loader must go, because readImage tests it before the local paths.
    imageLoader_ = nullptr;
    localImagePaths_ = paths;
    images_.clear();
    const QDir root(rootPath);
    for (const QString& path : paths) {
        checkCancelled();
        // Folder grouping splits names at forward slashes, so backslashes are turned into them
        // first.
        const QString name = root.relativeFilePath(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QFileInfo info(path);
        // A missing file keeps its place with size 0. Dropping it would shift the later pages
        // against localImagePaths_, which is read with the same index.
        images_.append(streamComicListedEntry(name, info.exists() ? info.size() : 0));
    }
    rebuildFoldersFromImages();
    report(1, 1);
}

void StreamComicReaderService::initCloudImageFolder(const QList<CloudFileInfo>& files, const QString& folderPath)
{
    report(0, 1);
    localImagePaths_.reset();
    QStringList paths;
    images_.clear();
    for (const CloudFileInfo& file : files) {
        checkCancelled();
        // paths and images_ grow together in this loop, so the loader below can use a page index
        // as a position in paths.
        paths.append(file.path);
        // A negative listed size is stored as 0.
        images_.append(streamComicListedEntry(streamComicRelativeImagePath(file.path, folderPath), std::max<qint64>(0, file.size)));
    }
    std::shared_ptr<CloudInterface> cloud = cloudService_;
    // The loader holds the cloud interface and its own copy of the paths, not the service, so
    // storing it in a member creates no cycle.
    imageLoader_ = [cloud, paths](int index) -> QCoro::Task<QByteArray> { return cloud->downloadFileToBytes(paths.value(index)); };
    rebuildFoldersFromImages();
    report(1, 1);
}

// ---- the saved page index -----------------------------------------------------------------

QCoro::Task<bool> StreamComicReaderService::restoreParsedIndex(QString kind)
{
    // False means that nothing was restored and the caller has to parse the file itself; the
    // members are left as they were.
    if (!hasCacheValues()) {
        co_return false;
    }
    const auto self = shared_from_this();
    std::optional<StreamPageIndex> index =
        co_await StreamPageIndex::restore(*options_.cacheService, options_.cacheUniqueId, options_.cacheRevision, kind);
    checkCancelled();
    if (!index) {
        co_return false;
    }
    images_ = index->images;
    folders_ = index->directories;
    chapters_ = index->chapters;
    mobiRanges_ = index->mobiRanges;
    // The entry list goes back into the ZIP reader, the place saveParsedIndex took it from.
    if (index->zipEntries) {
        zipReader_->cachedEntries = index->zipEntries;
    }
    report(1, 1);
    co_return true;
}

QCoro::Task<> StreamComicReaderService::saveParsedIndex(QString kind)
{
    // RAR is left out because its headers are cached through the HeaderCache given to its reader.
    // An empty page list is not saved either, so the next opening parses the file again.
    if (!hasCacheValues() || rarReader_ || images_.isEmpty() || cancelled_) {
        co_return;
    }
    const auto self = shared_from_this();
    StreamPageIndex index;
    index.images = images_;
    index.directories = folders_;
    index.zipEntries = zipReader_->cachedEntries;
    index.chapters = chapters_;
    index.mobiRanges = mobiRanges_;
    co_await StreamPageIndex::save(*options_.cacheService, options_.cacheUniqueId, options_.cacheRevision, kind,
                                   std::move(index));
    checkCancelled();
}

// ---- pages and folders --------------------------------------------------------------------

QStringList StreamComicReaderService::directories() const
{
    QStringList names;
    for (const StreamArchiveFolder& folder : folders_) {
        names.append(folder.path);
    }
    // Sorts the copied names only; folders_ keeps its own order.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return NaturalSort::compare(a, b) < 0; });
    return names;
}

QMap<QString, QList<ZipEntry>> StreamComicReaderService::directoryTree() const
{
    // QMap orders its keys by plain string comparison, so this order can differ from the one
    // directories() returns.
    QMap<QString, QList<ZipEntry>> tree;
    for (const StreamArchiveFolder& folder : folders_) {
        tree.insert(folder.path, folder.images);
    }
    return tree;
}

QString StreamComicReaderService::getDirectoryForIndex(int index) const
{
    if (index < 0 || index >= images_.size()) {
        return {};
    }
    // chapters_ holds one chapter name per page. A page past its end falls back to the folder in
    // its name.
    if (chapters_ && index < chapters_->size()) {
        return chapters_->at(index);
    }
    return streamComicFolderOf(images_[index].name);
}

int StreamComicReaderService::getFirstIndexOfDirectory(const QString& directory) const
{
    // The first page that carries the chapter name wins: with chapters "c1", "c1", "c2", asking
    // for "c2" gives 2. An unknown name gives 0, the same answer as for the first chapter.
    if (chapters_) {
        const qsizetype at = chapters_->indexOf(directory);
        return at < 0 ? 0 : static_cast<int>(at);
    }
    for (const StreamArchiveFolder& folder : folders_) {
        if (folder.path == directory && !folder.images.isEmpty()) {
            const ZipEntry& first = folder.images.front();
            for (qsizetype i = 0; i < images_.size(); ++i) {
                // The header offset is compared as well because an archive can hold two entries
                // with the same name.
                if (images_[i].name == first.name && images_[i].localHeaderOffset == first.localHeaderOffset) {
                    return static_cast<int>(i);
                }
            }
        }
    }
    return 0;
}

bool StreamComicReaderService::archiveListingDamaged() const
{
    const StreamArchiveReader* reader = archiveReader();
    return reader && reader->listingDamaged();
}

bool StreamComicReaderService::hasEncryptedEntries() const
{
    // This comes first because a RAR file that still needs its password may have no listed pages
    // for the scan below to find.
    if (rarReader_ && rarReader_->passwordRequired()) {
        return true;
    }
    if (imageLoader_ || localImagePaths_) {
        return false;
    }
    return std::any_of(images_.begin(), images_.end(), [](const ZipEntry& e) { return e.isEncrypted(); });
}

// ---- passwords ----------------------------------------------------------------------------

void StreamComicReaderService::setPassword(const QString& password)
{
    const bool differs = filePassword_ != password;
    // For RAR, a changed password empties the memory cache. images_ stays as it is until initRar
    // lists the entries again.
    if (rarReader_ && differs) {
        cache_.clear();
        cacheIndex_.clear();
        cachedBytes_ = 0;
    }
    filePassword_ = password;
    if (differs) {
        if (rarReader_) {
            rarReader_->setPassword(password);
        } else {
            zipReader_->setPassword(password);
        }
    }
}

// Tests a password by using it: RAR headers are parsed again, then one page is read. The password
// stays set whatever the result.
QCoro::Task<bool> StreamComicReaderService::validatePassword(QString password)
{
    const auto self = shared_from_this();
    setPassword(password);
    try {
        if (rarReader_) {
            co_await initRar();
            if (rarReader_->passwordRequired()) {
                co_return false;
            }
        }
        if (images_.isEmpty()) {
            co_return false;
        }
        // Looks for the first encrypted page, since reading a plain one would prove nothing about
        // the password. If none is encrypted, page 0 is tried.
        int at = 0;
        for (qsizetype i = 0; i < images_.size(); ++i) {
            if (images_[i].isEncrypted()) {
                at = static_cast<int>(i);
                break;
            }
        }
        const std::optional<QByteArray> bytes = co_await reader().readEntry(images_[at], !rarReader_);
        if (!bytes || bytes->isEmpty()) {
            co_return false;
        }
        // The page read for the test is kept, so showing it needs no second read.
        addToCache(at, *bytes);
        co_return true;
    } catch (const RarArchiveException& e) {
        // These two kinds mean that the password did not open the file; other RAR errors go on to
        // the caller.
        if (e.kind() == RarError::passwordRequired || e.kind() == RarError::passwordOrCorrupt) {
            co_return false;
        }
        throw;
    } catch (...) {
        // For ZIP, a failure other than a cancellation counts as a rejected password. For RAR, the
        // password errors were already sorted out above, so whatever arrives here is passed on.
        if (rarReader_ || cloudErrorKind(std::current_exception()) == CloudErrorKind::cancelled) {
            throw;
        }
        co_return false;
    }
}

// ---- the memory cache ---------------------------------------------------------------------

std::optional<QByteArray> StreamComicReaderService::getCachedImage(int index)
{
    const auto found = cacheIndex_.find(index);
    if (found == cacheIndex_.end()) {
        return std::nullopt;
    }
    // Splicing moves the entry to the back, the most recently used end, without invalidating the
    // iterators held in cacheIndex_.
    cache_.splice(cache_.end(), cache_, *found);
    return (*found)->bytes;
}

void StreamComicReaderService::addToCache(int index, QByteArray bytes)
{
    if (cancelled_) {
        return;
    }
    // An older copy is taken out first, so its bytes are not counted twice and the page keeps a
    // single list node.
    if (const auto found = cacheIndex_.find(index); found != cacheIndex_.end()) {
        cachedBytes_ -= (*found)->bytes.size();
        cache_.erase(*found);
        cacheIndex_.erase(found);
    }
    // The size has to be added before the next line moves the bytes away.
    cachedBytes_ += bytes.size();
    cache_.push_back(CacheEntry{index, std::move(bytes)});
    cacheIndex_.insert(index, std::prev(cache_.end()));
    // The newest entry stays even when it alone passes the byte bound.
    while (cache_.size() > 1 && (cache_.size() > kMaxCachedPages || cachedBytes_ > kMaxCachedBytes)) {
        // The oldest entries go until both bounds hold. If the byte bound were 100, entries of 40,
        // 40 and 50 would total 130; dropping the first leaves 90 and ends the loop.
        cachedBytes_ -= cache_.front().bytes.size();
        cacheIndex_.remove(cache_.front().index);
        cache_.pop_front();
    }
    // Whoever waits for the page takes it now, however it came: a direct read can bring it
    // while the page waits behind a full queue, and the queue skips a page already here.
    pending_.erase(index);
    settleWaiters(index);
}

// ---- reading one page ---------------------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> StreamComicReaderService::readImage(int index, CancelToken token)
{
    // Picks the source in a fixed order: loader, local file, MOBI range, archive. Only the archive
    // read is given the page's token. Callers reach this through readLimited, which holds a
    // request slot meanwhile.
    checkCancelled();
    if (index < 0 || index >= images_.size()) {
        co_return std::nullopt;
    }
    const auto self = shared_from_this();
    if (imageLoader_) {
        // The local copy keeps the function alive during the await even if an init method replaces
        // the member.
        ImageLoader loader = imageLoader_;
        QByteArray bytes = co_await loader(index);
        co_return bytes;
    }
    if (localImagePaths_) {
        const QString path = localImagePaths_->value(index);
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            co_return std::nullopt;
        }
        QByteArray bytes = file.readAll();
        co_return bytes;
    }
    if (mobiRanges_ && index < mobiRanges_->size()) {
        const StreamMobiRange range = mobiRanges_->at(index);
        // The stored end is exclusive while the call takes the last byte: a range from 100 to 300
        // is asked for as 100 to 299.
        QByteArray bytes = co_await readExactMobiRange(range.first, range.end - 1);
        co_return bytes;
    }
    std::optional<QByteArray> bytes = co_await reader().readEntryUnder(images_[index], token);
    co_return bytes;
}

QCoro::Task<> StreamComicReaderService::acquireRequestSlot(CancelToken token)
{
    // A loop is needed because waking up does not grant a slot: wakeSlotWaiters wakes everyone
    // without freeing one, and another read may have taken a freed slot first.
    while (activeRequests_ >= kMaxRequests) {
        Completer<void> waiter;
        slotWaiters_.append(waiter);
        co_await waiter.future();
        checkCancelled();
        if (token.isCancelled()) {
            // The slot this waiter was woken for goes to the next one.
            if (activeRequests_ < kMaxRequests && !slotWaiters_.isEmpty()) {
                // releaseRequestSlot wakes just one waiter. If that one left without passing the
                // wake-up on, the others could sleep on beside a free slot.
                Completer<void> next = slotWaiters_.takeFirst();
                next.complete();
            }
            throw CancelledError();
        }
    }
    ++activeRequests_;
    peakRequests_ = std::max(peakRequests_, activeRequests_);
}

// Every waiter looks again: the stopped ones leave, the others wait on.
void StreamComicReaderService::wakeSlotWaiters()
{
    // The list is detached first because a woken waiter that finds no slot appends itself to
    // slotWaiters_ again.
    const QList<Completer<void>> waiters = std::exchange(slotWaiters_, {});
    for (Completer<void> waiter : waiters) {
        waiter.complete();
    }
}

void StreamComicReaderService::releaseRequestSlot()
{
    // The count drops before the wake-up so that the woken waiter finds room.
    --activeRequests_;
    if (!slotWaiters_.isEmpty()) {
        Completer<void> next = slotWaiters_.takeFirst();
        next.complete();
    }
}

QCoro::Task<std::optional<QByteArray>> StreamComicReaderService::readLimited(int index, CancelToken token)
{
    const auto self = shared_from_this();
    // This stays outside the try block: a wait that throws never took a slot, so it must not
    // release one.
    co_await acquireRequestSlot(token);
    ++readsStarted_;
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await readImage(index, token);
    } catch (...) {
        releaseRequestSlot();
        throw;
    }
    releaseRequestSlot();
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> StreamComicReaderService::readShared(int index, bool direct)
{
    const auto self = shared_from_this();
    if (direct) {
        // The count marks pages that a direct caller is waiting for; cancelOutside spares their
        // reads.
        ++directReads_[index];
    }
    // Every caller sharing the read runs this when it ends. The isDone test protects a newer read:
    // the first to leave removes the finished one, someone may then start another for the same
    // page, and a later leaver must not remove that.
    const auto leave = [this, index, direct] {
        if (direct && --directReads_[index] <= 0) {
            directReads_.remove(index);
        }
        if (inFlight_.value(index).isDone()) {
            inFlight_.remove(index);
            readTokens_.remove(index);
        }
    };
    SharedFuture<std::optional<QByteArray>> future;
    if (const auto running = inFlight_.find(index); running != inFlight_.end()) {
        future = *running;
    } else {
        // This token belongs to one read, so a single page can be stopped alone. It is not tied to
        // cancelToken_, which is why cancel also goes through readTokens_.
        CancelToken token;
        readTokens_.insert(index, token);
        future = share(readLimited(index, token));
        inFlight_.insert(index, future);
    }
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await future;
    } catch (...) {
        leave();
        throw;
    }
    leave();
    co_return bytes;
}

// When a read fails, the file may have changed under us: its listed size and time tell.
QCoro::Task<> StreamComicReaderService::checkFileUnchanged()
{
    // One check at a time is enough when several pages fail together. Loader and local pages do
    // not come from the file at remotePath_, so its state says nothing about them.
    if (checkingFile_ || cancelled_ || imageLoader_ || localImagePaths_) {
        co_return;
    }
    const auto self = shared_from_this();
    checkingFile_ = true;
    std::optional<CloudFileInfo> info;
    try {
        info = co_await cloudService_->getFileInfo(remotePath_);
    } catch (...) {
        checkingFile_ = false;
        co_return; // unreachable: the retries decide
    }
    checkingFile_ = false;
    if (!info || cancelled_) {
        co_return;
    }
    // A listed size of 0 or less counts as unknown. Times are compared in whole seconds, and only
    // when both are valid, so a difference within the same second is not taken for a change.
    const bool sizeChanged = info->size > 0 && info->size != fileSize_;
    const bool timeChanged = options_.modifiedTime.isValid() && info->modifiedTime.isValid() &&
                             info->modifiedTime.toSecsSinceEpoch() != options_.modifiedTime.toSecsSinceEpoch();
    if (sizeChanged || timeChanged) {
        stopReason_ = changedOnServerMessage();
        debugLog(QStringLiteral("StreamComic"), changedOnServerMessage() + QStringLiteral(": ") + remotePath_);
        // Copied before cancel, since code woken by it may call dispose, which clears onStopped.
        const std::function<void(QString)> stopped = onStopped;
        cancel();
        if (stopped) {
            stopped(changedOnServerMessage());
        }
    }
}

// ---- the queue ----------------------------------------------------------------------------

void StreamComicReaderService::requestImage(int index)
{
    // A page already cached or loading needs no new request. For any other page, an earlier
    // failure is forgotten so that it gets a fresh set of tries.
    if (cancelled_ || index < 0 || index >= images_.size() || cacheIndex_.contains(index) || loading_.contains(index)) {
        return;
    }
    failed_.remove(index);
    pending_.insert(index);
    processQueue();
}

// Takes the queued page nearest to the focus: with focus 10 and pages 7, 12 and 14 queued, the
// distances are 3, 2 and 4, so 12 goes first. On a tie the page met first stays. pending_ must not
// be empty, which processQueue tests before calling.
int StreamComicReaderService::pickNext()
{
    auto best = pending_.begin();
    int bestDistance = std::abs(*best - focusIndex_);
    for (auto it = std::next(best); it != pending_.end() && bestDistance > 0; ++it) {
        const int distance = std::abs(*it - focusIndex_);
        if (distance < bestDistance) {
            best = it;
            bestDistance = distance;
        }
    }
    const int chosen = *best;
    pending_.erase(best);
    return chosen;
}

void StreamComicReaderService::processQueue()
{
    while (!cancelled_ && activeLoads_ < kMaxQueuedLoads && !pending_.empty()) {
        const int index = pickNext();
        // A direct read may have cached the page since it was queued; pickNext has already taken
        // it off the queue.
        if (cacheIndex_.contains(index) || loading_.contains(index)) {
            continue;
        }
        // Both records are made before the launch because loadImage undoes them when it ends.
        loading_.insert(index);
        ++activeLoads_;
        launchDetached(loadImage(shared_from_this(), index), QStringLiteral("stream comic page"));
    }
}

QCoro::Task<> StreamComicReaderService::loadImage(std::shared_ptr<StreamComicReaderService> self, int index)
{
    bool loaded = false;
    for (int attempt = 1; attempt <= kLoadTries && !self->cancelled_; ++attempt) {
        std::optional<QByteArray> bytes;
        bool failedTry = false;
        try {
            bytes = co_await self->readShared(index, false);
        } catch (...) {
            // A cancelled read was stopped on purpose, so it is not retried and leaves no failure
            // reason.
            if (self->cancelled_ || cloudErrorKind(std::current_exception()) == CloudErrorKind::cancelled) {
                break;
            }
            failedTry = true;
            self->failureReasons_.insert(index, failureReason(std::current_exception()));
        }
        if (self->cancelled_) {
            break;
        }
        if (!failedTry && bytes && !bytes->isEmpty()) {
            self->addToCache(index, std::move(*bytes));
            self->failureReasons_.remove(index);
            loaded = true;
            break;
        }
        if (!failedTry && self->archiveReader()) {
            // The archive reader answers none for a failed read: it kept why.
            if (const std::exception_ptr why = self->archiveReader()->takeReadFailure()) {
                self->failureReasons_.insert(index, failureReason(why));
            }
        }
        if (attempt == 1) {
            // The check costs a request of its own, so it follows the first failed try only. It
            // may cancel the whole service.
            co_await self->checkFileUnchanged();
            if (self->cancelled_) {
                break;
            }
        }
        if (attempt < kLoadTries) {
            // The pause grows with each try: 200 ms after the first, 400 ms after the second, and
            // none after the last.
            co_await delay(std::chrono::milliseconds(200 * attempt));
        }
    }
    // The page leaves loading_ and the load count falls before anyone is told, so a waiter or
    // callback can request the page again and processQueue sees the free place.
    self->loading_.remove(index);
    --self->activeLoads_;
    // A read that finished despite being dropped counts as loaded, and its waiters get the bytes.
    const bool dropped = self->dropped_.remove(index) && !loaded;
    self->settleWaiters(index, dropped);
    if (!self->cancelled_) {
        // A dropped page is not marked as failed, because it was merely no longer wanted.
        if (!loaded && !dropped) {
            self->failed_.insert(index);
        }
        if (self->onImageLoaded) {
            // The callback runs after failures and drops as well, so the listener has to look up
            // the result. It is copied because it may call dispose, which clears the member.
            const std::function<void(int)> told = self->onImageLoaded;
            told(index);
        }
        self->processQueue();
    }
}

QCoro::Task<std::optional<QByteArray>> StreamComicReaderService::loadImageSync(int index)
{
    if (cancelled_ || index < 0 || index >= images_.size()) {
        co_return std::nullopt;
    }
    if (std::optional<QByteArray> cached = getCachedImage(index)) {
        co_return cached;
    }
    const auto self = shared_from_this();
    std::optional<QByteArray> bytes;
    try {
        // This skips the queue and its nearest-first order but still waits for a request slot. If
        // the page is already being read, it joins that read.
        bytes = co_await readShared(index, true);
    } catch (...) {
        // After a cancellation the caller gets no value instead of an error; other failures are
        // thrown.
        if (cancelled_) {
            co_return std::nullopt;
        }
        throw;
    }
    if (cancelled_ || !bytes || bytes->isEmpty()) {
        co_return std::nullopt;
    }
    addToCache(index, *bytes);
    failed_.remove(index);
    co_return bytes;
}

QCoro::Task<QByteArray> StreamComicReaderService::pageBytes(int index)
{
    checkCancelled();
    if (std::optional<QByteArray> cached = getCachedImage(index)) {
        QByteArray bytes = *cached;
        co_return bytes;
    }
    if (index < 0 || index >= images_.size()) {
        throw FormatError(S::texts().streamPageLoadFailed(hostName()));
    }
    const auto self = shared_from_this();
    Completer<QByteArray> waiter;
    // The waiter is registered before the queue runs, so a load that ends early still finds it.
    pageWaiters_[index].append(waiter);
    failed_.remove(index);
    // For a page already loading, the waiter is answered when that load settles.
    if (!loading_.contains(index)) {
        pending_.insert(index);
        processQueue();
    }
    QByteArray bytes = co_await waiter.future();
    co_return bytes;
}

void StreamComicReaderService::settleWaiters(int index, bool dropped)
{
    // Taking the list out first means each waiter is completed once, even if a resumed caller asks
    // for the same page again.
    const QList<Completer<QByteArray>> waiters = pageWaiters_.take(index);
    if (waiters.isEmpty()) {
        return;
    }
    const auto found = cacheIndex_.constFind(index);
    for (Completer<QByteArray> waiter : waiters) {
        // The cases are tried in order: cancellation, or a drop that left no bytes, gives the
        // cancelled exception; cached bytes are delivered; anything else becomes an error with the
        // last recorded reason, if there is one.
        if (cancelled_ || (dropped && found == cacheIndex_.cend())) {
            waiter.completeError(StreamComicCancelledException());
        } else if (found != cacheIndex_.cend()) {
            waiter.complete((*found)->bytes);
        } else {
            const auto reason = failureReasons_.constFind(index);
            waiter.completeError(FormatError(reason == failureReasons_.cend()
                                                 ? S::texts().streamPageLoadFailed(hostName())
                                                 : S::texts().streamPageLoadFailedReason(hostName(), *reason)));
        }
    }
}

QString StreamComicReaderService::failureReason(std::exception_ptr error)
{
    try {
        // Rethrowing lets the catch clauses sort the error by type. They are tried in order, so
        // the HTTP clause has to stand before the general one.
        std::rethrow_exception(error);
    } catch (const CloudHttpError& http) {
        using Transport = CloudHttpError::Transport;
        const Transport transport = http.transport();
        if (transport == Transport::ConnectionTimeout || transport == Transport::SendTimeout ||
            transport == Transport::ReceiveTimeout) {
            return S::texts().reasonServerNotAnswering();
        }
        if (!http.transportError().isEmpty() && http.transportError() != QLatin1String("protocol")) {
            return withReasonsInUsersWords(http.transportError());
        }
        return userErrorText(http, QStringLiteral("stream comic page"));
    } catch (const std::exception& other) {
        return userErrorText(other, QStringLiteral("stream comic page"));
    } catch (...) {
        return S::texts().error();
    }
}

void StreamComicReaderService::updateFocus(int index)
{
    // The empty test also protects the clamp, which is undefined when its upper bound, here -1,
    // lies below its lower bound.
    if (cancelled_ || images_.isEmpty()) {
        return;
    }
    // With 12 pages, index 15 becomes 11. The new focus affects later picks by pickNext; loads
    // already running go on.
    focusIndex_ = std::clamp(index, 0, static_cast<int>(images_.size()) - 1);
}

void StreamComicReaderService::cancelPending()
{
    pending_.clear();
}

void StreamComicReaderService::cancelOutside(const QList<int>& shown, int count, bool forward)
{
    if (cancelled_) {
        return;
    }
    // The pages to keep are the shown ones plus the neighbours that preloading around the first
    // shown page would choose.
    QSet<int> kept(shown.begin(), shown.end());
    if (!shown.isEmpty()) {
        for (int i : preloadIndicesAround(shown.front(), forward, count)) {
            kept.insert(i);
        }
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (kept.contains(*it)) {
            ++it;
            continue;
        }
        const int index = *it;
        it = pending_.erase(it);
        // Waiters of a page that is still loading are left for loadImage to settle.
        if (!loading_.contains(index)) {
            settleWaiters(index, true);
        }
    }
    bool stopped = false;
    // Loops over a copy, since cancelling a token can let a load end and change loading_.
    for (const int index : QList<int>(loading_.begin(), loading_.end())) {
        if (kept.contains(index) || directReads_.contains(index) || dropped_.contains(index)) {
            continue;
        }
        // The mark is set before the token is cancelled, so loadImage finds it when the read ends
        // and treats the page as dropped, not failed.
        dropped_.insert(index);
        ++readsStopped_;
        stopped = true;
        if (const auto token = readTokens_.find(index); token != readTokens_.end()) {
            token->cancel();
        }
    }
    if (stopped) {
        // Reads still waiting for a slot sleep on a completer, not on their token, so they must be
        // woken to notice the cancellation.
        wakeSlotWaiters();
    }
}

// Fills the reading direction first, then uses what is left of count on the other side. With 8
// pages, index 5, forward and count 4, the result is 6, 7, 4, 3. The index itself is not included.
QList<int> StreamComicReaderService::preloadIndicesAround(int index, bool forward, int count) const
{
    QList<int> indices;
    const int total = static_cast<int>(images_.size());
    const int step = forward ? 1 : -1;
    for (int i = index + step; i >= 0 && i < total && indices.size() < count; i += step) {
        indices.append(i);
    }
    for (int i = index - step; i >= 0 && i < total && indices.size() < count; i -= step) {
        indices.append(i);
    }
    return indices;
}

void StreamComicReaderService::preloadAround(int index, int count, bool forward)
{
    for (int i : preloadIndicesAround(index, forward, count)) {
        requestImage(i);
    }
}

// ---- lifecycle ----------------------------------------------------------------------------

void StreamComicReaderService::cancel()
{
    // Set first, because the calls below can resume coroutines that test it, and settleWaiters
    // uses it to choose the cancelled exception.
    cancelled_ = true;
    if (rarReader_) {
        rarReader_->dispose();
    }
    pending_.clear();
    // cancel can run more than once, for instance from dispose and again from the destructor.
    if (!cancelToken_.isCancelled()) {
        cancelToken_.cancel();
    }
    for (CancelToken token : readTokens_.values()) {
        token.cancel();
    }
    // keys() returns a separate list, so settleWaiters can remove entries from pageWaiters_ during
    // the loop.
    for (const int index : pageWaiters_.keys()) {
        settleWaiters(index);
    }
    // Reads waiting for a slot end cancelled.
    const QList<Completer<void>> waiters = std::exchange(slotWaiters_, {});
    // Once resumed, each of them throws from checkCancelled in acquireRequestSlot without taking a
    // slot.
    for (Completer<void> waiter : waiters) {
        waiter.complete();
    }
}

void StreamComicReaderService::dispose()
{
    // Waiters are settled before the state goes away. images_ and folders_ stay, so the listing
    // methods still answer; with chapters_ gone they go by folder names.
    cancel();
    cache_.clear();
    cacheIndex_.clear();
    cachedBytes_ = 0;
    chapters_.reset();
    localImagePaths_.reset();
    mobiRanges_.reset();
    onImageLoaded = nullptr;
    onProgress = nullptr;
    onStopped = nullptr;
}
