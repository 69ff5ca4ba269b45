/*
 * Serves a RAR archive in the cloud to the local RAR reader by answering its byte requests over
 * the network. A request is looked up in the remembered header ranges, then in windows kept from
 * the listing, then in a spooled copy on disk, and goes to the server if none has it. While open()
 * lists the entries, requests are recorded, so the headers can be cached for the next opening, and
 * read-ahead windows cut the number of round trips. Requests, windows and the cancel handler meet
 * in one shared source object, whose disposed flag ends them all. Entries are handed out as
 * ZipEntry values that carry the RAR index, which later page reads depend on.
 */
#include "app/service/stream_reading/stream_rar_reader.h"

#include "app/service/archive/pool_task.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_archive_reader.h"
#include "app/service/cloud/cloud_transfer.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "platform/shared_future.h"
#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <QPointer>

#include <limits>
#include <list>
#include <map>

namespace detail {

// What answers the RAR worker's byte requests. The reader's range callback holds it, so
// it outlives a request the reader no longer waits for.
struct StreamRarRangeSource {
    std::shared_ptr<CloudInterface> cloud;
    QString remotePath;
    // Bounds the windows and also recognises a server that ignored the range: a reply of exactly
    // this length is taken as the whole archive.
    qint64 fileSize = 0;
    CancelToken cancel;
    // A reply already received before this reader existed. fetchExact uses it up for the first
    // range it is asked for, so it must hold that range or the whole file.
    std::optional<QByteArray> initialResponse;
    // Start position to the bytes from there, ascending.
    std::map<qint64, QByteArray> headers;
    // The sum of the sizes in headers. Whatever adds or removes a range has to adjust it, as the
    // limit on remembered bytes is tested against it.
    qint64 headerBytes = 0;
    // True only while open() walks the headers. Page reads happen with it off, so page data does
    // not enter the header cache.
    bool recording = false;
    bool cacheConfigured = false;
    bool dirty = false;
    // Owns the directory on disk, so resetting it deletes the spooled archive. activeReads delays
    // that until no request is using the file.
    std::unique_ptr<QTemporaryDir> spoolFolder;
    QString spoolFile;
    int activeReads = 0;
    bool disposed = false;

    // Read-ahead while the headers are walked: the worker asks for one small header at a
    // time, each past the entry before it, so a miss fetches a window that holds several
    // entries and the window after it is already on its way.
    struct Window {
        qint64 start = 0;
        qint64 length = 0;
        SharedFuture<QByteArray> bytes;
        // The range must fit completely: a window at 100 of length 50 covers 10 bytes from 140 but
        // not 11.
        bool covers(qint64 first, qint64 count) const { return first >= start && first + count <= start + length; }
    };
    // A window starts at 64 KiB and doubles up to 4 MiB, which takes six steps, so a short walk
    // fetches little extra and a long one soon needs few requests.
    static constexpr qint64 firstWindow = 64LL << 10;
    static constexpr qint64 maxWindow = 4LL << 20;
    static constexpr int windowsAhead = 3;
    static constexpr int maxWindows = 5;
    static constexpr int exactHeaderReads = 4; // before the first window
    int headerReads = 0;
    qint64 lastMiss = -1; // where the last header read no window held began
    std::list<Window> windows;
    qint64 windowSize = firstWindow;
    bool rangesHonoured = false; // no window goes ahead before a server proved it sends ranges
    int windowFetches = 0;

    void checkCancelled(const std::optional<CancelToken>& read = std::nullopt) const
    {
        if (disposed) {
            throw CancelledError(QStringLiteral("Cloud transfer cancelled"));
        }
        checkCloudTransferCancelled(cancel);
        if (read) {
            checkCloudTransferCancelled(*read);
        }
    }

    // Looks at one range, the last that begins at or before start, and does not join neighbours.
    // With 100 bytes from 0 and 50 from 200, a request for 20 at 210 is cut from the second, while
    // 20 at 90 gets none because the first ends at 100.
    std::optional<QByteArray> fromHeaders(qint64 start, qint64 count) const
    {
        auto it = headers.upper_bound(start);
        if (it == headers.begin()) {
            return std::nullopt;
        }
        --it;
        const qint64 at = start - it->first;
        if (it->first + it->second.size() < start + count) {
            return std::nullopt;
        }
        return it->second.mid(at, count);
    }

    void remember(qint64 start, const QByteArray& bytes)
    {
        if (!recording || !cacheConfigured || bytes.isEmpty()) {
            return;
        }
        const qint64 end = start + bytes.size();
        if (fromHeaders(start, bytes.size())) {
            return;
        }
        const auto same = headers.find(start);
        // A range with the same start is about to be replaced, so its size is taken off first.
        // When the total would pass the limit, the bytes are just not remembered; the read that
        // brought them still succeeds.
        const qint64 total = headerBytes + bytes.size() - (same != headers.end() ? same->second.size() : 0);
        if (total > StreamRarReader::maxHeaderBytes) {
            return;
        }
        // This constructor makes a deep copy, so the map does not share a buffer with the caller's
        // array.
        headers[start] = QByteArray(bytes.constData(), bytes.size());
        headerBytes = total;
        // Later ranges inside the new one are dropped.
        for (auto it = headers.upper_bound(start); it != headers.end() && it->first + it->second.size() <= end;) {
            headerBytes -= it->second.size();
            it = headers.erase(it);
        }
        dirty = true;
    }

    // After the listing: the settled windows, newest first, within a budget, so the pages
    // they hold are not fetched a second time.
    static constexpr qint64 keptWindowBytes = 4LL << 20;
    void keepSettledWindows()
    {
        std::list<Window> kept;
        qint64 total = 0;
        // Windows are appended as they are made, so walking backwards meets the newest first. One
        // that does not fit is skipped and older ones are still tried: for 3, 2 and 1 MiB, newest
        // first, the 3 and the 1 are kept. Windows still in flight are let go.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (it->bytes.isDone() && !it->bytes.hasError() && total + it->length <= keptWindowBytes) {
                total += it->length;
                kept.push_front(*it);
            }
        }
        windows = std::move(kept);
    }

    std::optional<QByteArray> fromSettledWindows(qint64 start, qint64 count) const
    {
        for (const Window& window : windows) {
            // await_resume is called directly, without waiting, which is why isDone and hasError
            // come first. A window whose reply was of another length is passed over, because
            // positions inside it could not be relied on.
            if (window.covers(start, count) && window.bytes.isDone() && !window.bytes.hasError()) {
                const QByteArray bytes = window.bytes.await_resume();
                if (bytes.size() == window.length) {
                    return bytes.mid(start - window.start, count);
                }
            }
        }
        return std::nullopt;
    }

    // Called both when a request ends and when the reader is disposed. Whichever comes last
    // deletes the folder, so a pool thread does not lose the file while reading it.
    void dropSpoolWhenIdle()
    {
        if (activeReads == 0 && (disposed || spoolFile.isEmpty())) {
            spoolFolder.reset();
            spoolFile.clear();
        }
    }
};

} // namespace detail

namespace {

using RangeSource = std::shared_ptr<detail::StreamRarRangeSource>;

QByteArray readSpool(const QString& path, qint64 start, qint64 count)
{
    const RandomAccessFile file = RandomAccessFile::open(path);
    return file.read(start, count);
}

// QSaveFile writes to a temporary name and renames on commit, so the spool path holds the complete
// archive or nothing.
void writeSpool(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw RarArchiveException(RarError::readFailed, QStringLiteral("Cannot spool the archive"));
    }
}

QCoro::Task<QByteArray> fetchExact(RangeSource source, qint64 start, qint64 count,
                                   std::optional<CancelToken> read = std::nullopt);
QCoro::Task<QByteArray> fromWindows(RangeSource source, qint64 start, qint64 count);

// `read` is the token of the page read that asked, if any: between the worker's ranges, and
// during the one in flight, it stops that read alone.
QCoro::Task<QByteArray> answerRange(RangeSource source, qint64 start, qint64 count, std::optional<CancelToken> read)
{
    source->checkCancelled(read);
    ++source->activeReads;
    // Lowers the count in a destructor, so it also happens when a cancellation or a failed read
    // throws. A count that stayed up would keep the spool folder from being removed on disposal.
    struct Done {
        detail::StreamRarRangeSource& source;
        ~Done()
        {
            --source.activeReads;
            source.dropSpoolWhenIdle();
        }
    } done{*source};

    if (const std::optional<QByteArray> cached = source->fromHeaders(start, count)) {
        const QByteArray bytes = *cached;
        co_return bytes;
    }
    // During the listing this is skipped and fromWindows deals with the windows itself, because it
    // also has to track the read pattern and start the next ones.
    if (!source->recording) {
        if (const std::optional<QByteArray> kept = source->fromSettledWindows(start, count)) {
            const QByteArray bytes = *kept;
            co_return bytes;
        }
    }
    if (!source->spoolFile.isEmpty()) {
        const QByteArray bytes = co_await runOnPool(readSpool, source->spoolFile, start, count);
        source->checkCancelled(read);
        if (bytes.size() != count) {
            throw RarArchiveException(RarError::readFailed, QStringLiteral("Incomplete cached range"));
        }
        source->remember(start, bytes);
        co_return bytes;
    }
    // A short archive is walked by exact reads as it always was; a long walk takes windows.
    if (source->recording && !source->initialResponse && count <= detail::StreamRarRangeSource::maxWindow &&
        ++source->headerReads > detail::StreamRarRangeSource::exactHeaderReads) {
        const QByteArray bytes = co_await fromWindows(source, start, count);
        source->remember(start, bytes);
        co_return bytes;
    }
    QByteArray bytes = co_await fetchExact(source, start, count, read);
    source->remember(start, bytes);
    co_return bytes;
}

// Exactly the range from the server, or from the whole file a server sent instead (kept
// on disk once and read by position from then on).
QCoro::Task<QByteArray> fetchExact(RangeSource source, qint64 start, qint64 count, std::optional<CancelToken> read)
{
    QByteArray reply;
    if (source->initialResponse) {
        reply = *std::exchange(source->initialResponse, std::nullopt);
    } else {
        // The read's own token replaces the job's for this request. readEntryUnder links the two,
        // so cancelling the job still reaches it.
        const CancelToken token = read.value_or(source->cancel);
        reply = co_await source->cloud->readFileRange(source->remotePath, start, start + count - 1, token);
    }
    source->checkCancelled(read);
    if (reply.size() == count) {
        // Proof that the server answers ranges. Until then no window is fetched ahead, since a
        // server that ignores ranges would send the whole archive for each of them.
        source->rangesHonoured = true;
        co_return reply;
    }
    if (reply.size() != source->fileSize || start < 0 || start + count > reply.size()) {
        throw RarArchiveException(RarError::readFailed, QStringLiteral("Incomplete range response"));
    }
    // The server sent the whole file: kept on disk once, read by position from then on.
    auto folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("tarvo_rar_response_XXXXXX")));
    if (!folder->isValid()) {
        throw RarArchiveException(RarError::readFailed, QStringLiteral("Cannot spool the archive"));
    }
    const QString file = folder->filePath(QStringLiteral("archive.rar"));
    // Copied out before the next line moves the reply into the pool task, after which reply can no
    // longer be read.
    const QByteArray bytes = reply.mid(start, count);
    co_await runOnPool(writeSpool, file, std::move(reply));
    // Checks the job and not the single read: the copy on disk serves later requests even when the
    // read that caused it has been cancelled.
    source->checkCancelled();
    // Two requests in flight may both have received the whole file. The first to finish sets the
    // spool; the other's folder is deleted when its local pointer goes out of scope.
    if (source->spoolFile.isEmpty()) {
        source->spoolFolder = std::move(folder);
        source->spoolFile = file;
    }
    co_return bytes;
}

QCoro::Task<QByteArray> fetchWindow(RangeSource source, qint64 start, qint64 length)
{
    ++source->windowFetches;
    QByteArray bytes = co_await fetchExact(source, start, length);
    co_return bytes;
}

// The window holding `position`, else a new one of `length` bytes from there, cut short
// where a later window begins (windows never overlap, so no byte is fetched twice); the
// oldest settled windows make room.
detail::StreamRarRangeSource::Window windowAt(const RangeSource& source, qint64 position, qint64 length, bool* made)
{
    // Narrowed to the nearest window that begins after position: with one at 1000, a request for
    // 500 bytes at 800 makes a window of 200.
    qint64 limit = source->fileSize;
    for (const auto& window : source->windows) {
        if (window.covers(position, 1)) {
            *made = false;
            return window;
        }
        if (window.start > position) {
            limit = std::min(limit, window.start);
        }
    }
    while (static_cast<int>(source->windows.size()) >= detail::StreamRarRangeSource::maxWindows) {
        // The list is in order of creation, so the first finished window is the oldest. Those in
        // flight are not removed; if all are, the loop stops and the list grows past its usual
        // length for a while.
        auto oldest = std::find_if(source->windows.begin(), source->windows.end(),
                                   [](const auto& window) { return window.bytes.isDone(); });
        if (oldest == source->windows.end()) {
            break;
        }
        source->windows.erase(oldest);
    }
    detail::StreamRarRangeSource::Window window;
    window.start = position;
    window.length = std::min(length, limit - position);
    window.bytes = share(fetchWindow(source, window.start, window.length));
    // Listed while its fetch is still running, so a later lookup for the same bytes joins that
    // fetch and does not start a second one.
    source->windows.push_back(window);
    *made = true;
    return window;
}

// Puts a header read together from shared windows and chooses how far ahead to fetch. It takes no
// token of a single read, as others may be waiting for the same window; fetchWindow runs under the
// job's token.
QCoro::Task<QByteArray> fromWindows(RangeSource source, qint64 start, qint64 count)
{
    using Source = detail::StreamRarRangeSource;
    // A failed window is forgotten: the read that needs it asks again.
    source->windows.remove_if([](const Source::Window& window) { return window.bytes.hasError(); });
    // Headers close together (each within a window of the last one's end) are walked with
    // growing windows fetched ahead; far apart (large entries) each costs one small window.
    const bool near = std::any_of(source->windows.begin(), source->windows.end(), [&](const Source::Window& window) {
        // With a window over the first 64 KiB and a window size of 64 KiB, a read at 100 KiB is 36
        // KiB past the end and counts as near. A start inside a window gives a negative distance
        // and counts too.
        return start >= window.start && start - (window.start + window.length) <= source->windowSize;
    });
    const bool covered = std::any_of(source->windows.begin(), source->windows.end(),
                                     [&](const Source::Window& window) { return window.covers(start, count); });
    // Headers a steady stride apart fit four to a window while the stride is small enough.
    const qint64 stride = source->lastMiss >= 0 && start > source->lastMiss ? start - source->lastMiss : 0;
    // Reads answered by a window leave lastMiss alone, so the stride is the distance between
    // misses and not between single headers.
    if (!covered) {
        source->lastMiss = start;
    }
    const bool strided = stride > 0 && 4 * stride <= Source::maxWindow;
    const bool dense = near || strided;
    // Misses at 2 MiB and 2.5 MiB give a stride of 512 KiB, so the window grows to at least 2 MiB
    // and spans four such steps. Strides above 1 MiB don't qualify, because four would not fit in
    // the largest window.
    if (strided) {
        source->windowSize = std::max(source->windowSize, 4 * stride);
    }
    if (!dense) {
        source->windowSize = Source::firstWindow;
    }
    QByteArray out;
    qint64 position = start;
    while (position < start + count) {
        bool made = false;
        // Held as a copy, so the future stays usable even if the lookups below drop this window
        // from the list to make room.
        const Source::Window window = windowAt(source, position, std::max(start + count - position, source->windowSize), &made);
        if (made && dense) {
            source->windowSize = std::min(source->windowSize * 2, Source::maxWindow);
        }
        // The windows after it go out now, a few at a time.
        qint64 next = window.start + window.length;
        for (int ahead = 0; dense && source->rangesHonoured && ahead < Source::windowsAhead && next < source->fileSize;
             ++ahead) {
            bool started = false;
            // A position already covered returns the existing window and starts nothing, so the
            // loop steps over what is on its way; such steps count towards the limit too.
            const Source::Window following = windowAt(source, next, source->windowSize, &started);
            next = following.start + following.length;
            if (started) {
                source->windowSize = std::min(source->windowSize * 2, Source::maxWindow);
            }
        }
        const SharedFuture<QByteArray> pending = window.bytes;
        const QByteArray bytes = co_await awaitShared(pending);
        source->checkCancelled();
        // A window of no length, as at the end of the file, would leave position where it is and
        // the loop without an end, so it is treated as an incomplete reply.
        if (bytes.size() != window.length || window.length <= 0) {
            throw RarArchiveException(RarError::readFailed, QStringLiteral("Incomplete range response"));
        }
        const qint64 end = std::min(window.start + window.length, start + count);
        // A request may span windows: 10 KiB from 60 KiB, over windows that meet at 64 KiB, takes
        // 4 KiB from the first and 6 KiB from the second.
        out += bytes.mid(position - window.start, end - position);
        position = end;
    }
    co_return out;
}

bool isNestedBook(const QString& name)
{
    static const QRegularExpression books(QStringLiteral("\\.(?:pdf|mobi|azw3|azw4)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return StreamArchiveReader::isNestedArchive(name) || books.match(name).hasMatch();
}

} // namespace

StreamRarReader::StreamRarReader(std::shared_ptr<CloudInterface> cloud, QString remotePath, qint64 fileSize,
                                 CancelToken cancel, std::optional<QString> password,
                                 std::optional<QByteArray> initialResponse, HeaderCache cache,
                                 std::function<void(int percent)> onIndexProgress)
    : source_(std::make_shared<detail::StreamRarRangeSource>()), remotePath_(std::move(remotePath)),
      cancel_(std::move(cancel)), password_(std::move(password)), cache_(std::move(cache))
{
    source_->cloud = std::move(cloud);
    source_->remotePath = remotePath_;
    source_->fileSize = fileSize;
    source_->cancel = cancel_;
    source_->initialResponse = std::move(initialResponse);
    source_->cacheConfigured = cache_.isConfigured();
    RangeSource source = source_;
    // The callback captures the shared source and not this object, so a request that is answered
    // late still finds valid state after the reader is destroyed.
    reader_ = RarArchiveReader::remote(fileSize, [source](qint64 start, qint64 count, std::optional<CancelToken> read) {
        return answerRange(source, start, count, std::move(read));
    });
    if (onIndexProgress) {
        reader_->onIndexProgress = [onIndexProgress](int done, int) { onIndexProgress(done); };
    }
    // Cancelling the job ends the reader; the handle only looks at the shared state.
    std::weak_ptr<detail::StreamRarRangeSource> weak = source_;
    RarArchiveReader* reader = reader_.get();
    QPointer<RarArchiveReader> guarded(reader);
    // The handler may stay registered on the token longer than this object lives. It therefore
    // holds a weak pointer and a QPointer, and does nothing for whichever has gone. disposed is
    // set before close(), so requests that resume meanwhile see the cancellation.
    cancel_.onCancel([weak, guarded] {
        if (const RangeSource alive = weak.lock()) {
            alive->disposed = true;
            alive->dropSpoolWhenIdle();
        }
        if (guarded) {
            guarded->close();
        }
    });
}

StreamRarReader::~StreamRarReader()
{
    dispose();
}

void StreamRarReader::checkCancelled() const
{
    source_->checkCancelled();
}

bool StreamRarReader::isDisposed() const
{
    return source_->disposed;
}

qint64 StreamRarReader::rememberedHeaderBytes() const
{
    return source_->headerBytes;
}

bool StreamRarReader::isSpooled() const
{
    return !source_->spoolFile.isEmpty();
}

// May be called repeatedly: once disposed with the reader closed, it returns at once. Requests
// still running find disposed set when they resume, and the last of them removes the spool folder.
void StreamRarReader::dispose()
{
    if (!source_ || (source_->disposed && (!reader_ || reader_->isClosed()))) {
        return;
    }
    source_->disposed = true;
    source_->initialResponse.reset();
    source_->headers.clear();
    source_->headerBytes = 0;
    source_->windows.clear();
    cache_.initialIndex.reset();
    entries_.reset();
    if (reader_) {
        reader_->close();
    }
    source_->dropSpoolWhenIdle();
}

// A different password forgets the listing and its opening, so the next getEntries() opens the
// archive again. The remembered header ranges stay, which lets that second opening be answered
// largely without the server.
void StreamRarReader::setPassword(std::optional<QString> password)
{
    if (password == password_) {
        return;
    }
    password_ = std::move(password);
    entries_.reset();
    opening_.reset();
    passwordRequired_ = false;
}

QCoro::Task<QList<ZipEntry>> StreamRarReader::getEntries()
{
    checkCancelled();
    if (entries_) {
        QList<ZipEntry> listed = *entries_;
        co_return listed;
    }
    if (!opening_) {
        // The shared future lets callers that arrive during the opening wait for the same one. The
        // copy taken below matters because opening_ can be reset while they wait.
        opening_ = share(open());
    }
    const SharedFuture<QList<ZipEntry>> opening = *opening_;
    co_return co_await awaitShared(opening);
}

QCoro::Task<QList<ZipEntry>> StreamRarReader::open()
{
    co_await loadHeaderCache();
    checkCancelled();
    // The exception is kept and handled after the block, so that recording ends and the windows
    // are trimmed on success and failure alike.
    std::exception_ptr failure;
    QList<RarEntry> listed;
    source_->recording = true;
    try {
        listed = co_await reader_->open(password_.value_or(QString()));
    } catch (...) {
        failure = std::current_exception();
    }
    source_->recording = false;
    source_->keepSettledWindows(); // other page reads ask for exact ranges
    if (failure) {
        bool needsPassword = false;
        try {
            std::rethrow_exception(failure);
        } catch (const RarArchiveException& error) {
            needsPassword = error.kind() == RarError::passwordRequired;
        } catch (...) {
        }
        // A closed reader fails with errors of its own; checking here first reports a cancelled
        // job as cancelled.
        checkCancelled();
        if (needsPassword) {
            // A missing password is not thrown: the listing becomes empty and passwordRequired_
            // tells why. It stays so until setPassword() gets a different one.
            passwordRequired_ = true;
            entries_ = QList<ZipEntry>();
            co_return QList<ZipEntry>();
        }
        // Clears the stored future, so the next getEntries() tries again and does not repeat this
        // failure.
        opening_.reset();
        std::rethrow_exception(failure);
    }
    checkCancelled();
    passwordRequired_ = false;
    QList<ZipEntry> entries;
    entries.reserve(listed.size());
    for (const RarEntry& rar : std::as_const(listed)) {
        // One entry that is neither file nor directory, or whose path escapes the root, refuses
        // the whole archive.
        if ((!rar.isFile && !rar.isDirectory) || rar.escapesRoot) {
            opening_.reset();
            throw RarArchiveException(RarError::unsupported);
        }
        ZipEntry entry;
        // Directories are marked by a trailing slash, as in ZIP names, so "maps" becomes "maps/".
        entry.name = rar.isDirectory && !rar.name.endsWith(QLatin1Char('/')) ? rar.name + QLatin1Char('/') : rar.name;
        entry.flags = rar.isEncrypted ? 1 : 0;
        entry.compressedSize = rar.packedSize;
        entry.uncompressedSize = rar.size;
        // This is the entry's index in the RAR listing, not a byte position. readUnder() passes it
        // back to the reader, so entries must come from this class.
        entry.localHeaderOffset = rar.index;
        if (!entry.isDirectory() && isNestedBook(entry.name)) {
            opening_.reset();
            throw RarArchiveException(RarError::nestedArchive);
        }
        entries.append(std::move(entry));
    }
    // Reached after all entries were accepted, so headers of a refused archive are not stored.
    // entries_ is set last, once the save has finished and the job is still wanted.
    co_await saveHeaderCache();
    checkCancelled();
    entries_ = entries;
    co_return entries;
}

QCoro::Task<> StreamRarReader::loadHeaderCache()
{
    if (headerCacheLoaded_ || !cache_.isConfigured()) {
        co_return;
    }
    // Set before the first suspension and not cleared, so opening again with another password does
    // not load the cache over ranges remembered since.
    headerCacheLoaded_ = true;
    std::optional<QJsonObject> index = std::exchange(cache_.initialIndex, std::nullopt);
    if (!index) {
        const QString slot = QLatin1String("rar-headers");
        index = co_await cache_.service->readBookIndex(cache_.uniqueId, headerRevision(cache_.revision), slot);
    }
    checkCancelled();
    if (!index) {
        co_return;
    }
    bool valid = index->value(QLatin1String("ranges")).isArray();
    std::map<qint64, QByteArray> ranges;
    qint64 total = 0;
    for (const QJsonValue& pair : index->value(QLatin1String("ranges")).toArray()) {
        const QJsonArray items = pair.toArray();
        // The default of -1 makes a start that is no number fail the test for a non-negative one
        // below.
        const double start = items.at(0).toDouble(-1);
        const QByteArray bytes = QByteArray::fromBase64(items.at(1).toString().toLatin1());
        // A range must be a pair of a whole, non-negative start and non-empty bytes, and lie
        // inside the file: with a size of 1000, 100 bytes may start at 900 at the latest. The
        // running total has the same limit as remember().
        const bool fits = pair.isArray() && items.size() == 2 && items.at(0).isDouble() && items.at(1).isString() &&
                          start >= 0 && start == static_cast<double>(static_cast<qint64>(start)) && !bytes.isEmpty() &&
                          static_cast<qint64>(start) <= source_->fileSize - bytes.size() &&
                          total + bytes.size() <= maxHeaderBytes;
        if (!fits) {
            valid = false;
            break;
        }
        ranges[static_cast<qint64>(start)] = bytes;
        total += bytes.size();
    }
    if (!valid) {
        // A damaged or stale set: indexed again from the server.
        co_await cache_.service->deleteBookDerivedCache(cache_.uniqueId);
        co_return;
    }
    // Replaced in one go after all pairs have passed, so a damaged set leaves nothing behind in
    // the source.
    source_->headers = std::move(ranges);
    source_->headerBytes = total;
}

QCoro::Task<> StreamRarReader::saveHeaderCache()
{
    // dirty is set when a range is newly remembered, so a listing answered wholly from the cache
    // writes nothing back.
    if (!cache_.isConfigured() || !source_->dirty) {
        co_return;
    }
    QJsonArray ranges;
    for (const auto& [start, bytes] : source_->headers) {
        ranges.append(QJsonArray{static_cast<double>(start), QString::fromLatin1(bytes.toBase64())});
    }
    QJsonObject data;
    data.insert(QLatin1String("ranges"), ranges);
    const QString slot = QLatin1String("rar-headers");
    co_await cache_.service->writeBookIndex(cache_.uniqueId, headerRevision(cache_.revision), data, slot);
    checkCancelled();
    // Cleared after the write, so if writing throws, the ranges still count as unsaved.
    source_->dirty = false;
}

QCoro::Task<std::optional<QByteArray>> StreamRarReader::readEntry(ZipEntry entry, bool)
{
    return readUnder(std::move(entry), std::nullopt);
}

QCoro::Task<std::optional<QByteArray>> StreamRarReader::readEntryUnder(ZipEntry entry, CancelToken token)
{
    // The reader's own cancel stops this read too.
    CancelToken read;
    // A fresh token that either side can cancel. The caller's token then stops this read alone and
    // leaves the reader usable for others.
    token.onCancel([read]() mutable { read.cancel(); });
    cancel_.onCancel([read]() mutable { read.cancel(); });
    return readUnder(std::move(entry), read);
}

QCoro::Task<std::optional<QByteArray>> StreamRarReader::readUnder(ZipEntry entry, std::optional<CancelToken> read)
{
    source_->checkCancelled(read);
    // The index was stored in a 64-bit field, so it is checked before the cast to int, which could
    // turn a large value into some other entry's index.
    if (entry.localHeaderOffset < 0 || entry.localHeaderOffset > std::numeric_limits<int>::max()) {
        throw RarArchiveException(RarError::invalidArchive);
    }
    std::exception_ptr failure;
    QByteArray bytes;
    try {
        bytes = co_await reader_->readEntry(static_cast<int>(entry.localHeaderOffset), read);
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs before the failure is rethrown, so a read stopped by cancellation ends as cancelled and
    // not with the error the interruption caused.
    source_->checkCancelled(read);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return bytes;
}

// Reads one after the other and keeps the order of the request. An entry that throws ends the
// whole batch, and the results gathered so far are lost.
QCoro::Task<QList<std::optional<QByteArray>>> StreamRarReader::readEntries(QList<ZipEntry> entries)
{
    QList<std::optional<QByteArray>> out;
    out.reserve(entries.size());
    for (const ZipEntry& entry : std::as_const(entries)) {
        out.append(co_await readEntry(entry));
    }
    co_return out;
}
