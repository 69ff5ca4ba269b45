/*
 * Stores whole remote books and their reading data in one folder and trims that folder by age. The
 * service's methods check the id, build a path from it and pass the file work to the helper
 * functions at the top, mostly on pool threads. Blob reads, blob and index writes and the eviction
 * after a download queue on one chain in the shared state; index reads, revision checks and
 * deletes do not. That state also counts open books and running downloads, and eviction skips
 * their ids. For a book that may have changed remotely, prepareBookRevision has to run before its
 * cached files are used.
 */
#include "app/service/stream_reading/stream_cache_service.h"

#include "app/service/archive/pool_task.h"
#include "app/service/convert_txt_to_epub.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A checked id holds no slash or dot, so a path built from it stays inside the cache folder. In
// the coroutines below the throw reaches the caller at its co_await.
void requireCacheId(const QString& id)
{
    if (!StreamCacheService::isValidCacheId(id)) {
        throw ArgumentError(QStringLiteral("Invalid stream cache id"));
    }
}

// Extensions and slots become parts of file names: letters, digits and "-" only.
QString checkedNamePart(const QString& part, const char* what)
{
    // Matched after lower-casing: "EPUB" passes as "epub", while "tar.gz", an empty part or one of
    // 17 letters is refused.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9-]{1,16}$"));
    const QString lower = part.toLower();
    if (!pattern.match(lower).hasMatch()) {
        throw ArgumentError(QStringLiteral("Invalid stream cache %1").arg(QLatin1String(what)));
    }
    return lower;
}

fs::path toPath(const QString& path)
{
    return fs::path(path.toStdString());
}

// Written beside its name, flushed to disk and renamed over it.
void writeWhole(const QString& path, const QByteArray& bytes)
{
    // The first write for a book finds no "id_reading/data" yet, so the missing folders are made
    // here.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The order matters: commit is reached only after a complete write. When the disk is full the
    // old file stays as it was, and the uncommitted temporary goes with the QSaveFile object.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw FileSystemError(QStringLiteral("Cannot write the stream cache file"), path, file.errorString());
    }
}

// None means there is no such file. An empty array means a file over the limit or one that is
// really empty, so callers must handle both answers.
std::optional<QByteArray> readWholeAndTouch(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read the stream cache file"), path, file.errorString());
    }
    if (file.size() > limit) {
        return QByteArray(); // not ours: callers treat it as broken
    }
    QByteArray bytes = file.readAll();
    file.close();
    // Reading renews the entry, so eviction takes the least recently used data first.
    QFile touched(path);
    // setFileTime needs a handle open for writing. ExistingOnly keeps a file deleted in the
    // meantime from coming back empty. If the touch fails the bytes are still returned, and the
    // entry merely looks older to eviction.
    if (touched.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        touched.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    }
    return bytes;
}

// Used on a finished download before its rename, so that the final name does not reach the disk
// ahead of the contents. Best effort: a failed open or sync is not reported.
void flushToDisk(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Takes a file or a whole folder tree. A path that is already gone is no error, so callers need
// not look first.
void removeEntry(const QString& path)
{
    std::error_code error;
    fs::remove_all(toPath(path), error);
    if (error) {
        throw FileSystemError(QStringLiteral("Cannot delete the stream cache entry"), path,
                              QString::fromStdString(error.message()));
    }
}

// Entries whose name is the id or begins with the id and "." or "_".
bool belongsTo(const QString& name, const QString& id)
{
    return name == id || name.startsWith(id + QLatin1Char('.')) || name.startsWith(id + QLatin1Char('_'));
}

// The id at the front of an entry's name, or an empty string for a name that has none.
// "id_images.json" and "id_reading" both give the id; "notes.txt" gives nothing, so no book
// protects it and it ages out like the rest.
QString ownerId(const QString& name)
{
    const QString id = name.left(32);
    return StreamCacheService::isValidCacheId(id) && belongsTo(name, id) ? id : QString();
}

// The names are listed before the first removal, so deleting does not disturb the loop. The first
// failure throws and leaves the later entries in place.
void deleteBookEntries(const QString& folder, const QString& id)
{
    const QDir dir(folder);
    if (!dir.exists()) {
        return;
    }
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (belongsTo(name, id)) {
            removeEntry(dir.filePath(name));
        }
    }
}

// One direct child of the cache folder. A folder counts as a single entry: its size is the sum of
// the files below it, and eviction keeps or removes it whole.
struct ScanRecord {
    QString path;
    QString name; // without extension for a file
    QString baseName;
    bool isFolder = false;
    qint64 modified = 0;
    qint64 size = 0;
};

// The file clock's epoch need not be the Unix one, so these numbers serve only for comparison with
// each other.
qint64 cacheTimeOf(fs::file_time_type time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

QList<ScanRecord> scanCache(const QString& folder)
{
    QList<ScanRecord> records;
    std::error_code error;
    // A cache folder that does not exist yet gives an empty list, and eviction then has nothing to
    // do.
    if (!fs::is_directory(toPath(folder), error)) {
        return records;
    }
    for (const fs::directory_entry& child : fs::directory_iterator(toPath(folder), error)) {
        ScanRecord record;
        record.path = QString::fromStdString(child.path().string());
        record.baseName = QString::fromStdString(child.path().filename().string());
        // The status of the entry itself, not of a link's target: a link counts as neither file
        // nor folder and is listed with size 0.
        const fs::file_status status = child.symlink_status(error);
        record.modified = cacheTimeOf(fs::last_write_time(child.path(), error));
        if (fs::is_regular_file(status)) {
            record.size = static_cast<qint64>(child.file_size(error));
            // Cut at the first dot, so "id_temp.epub" becomes "id_temp" and the suffix tests in
            // evictCache work for every extension.
            const qsizetype dot = record.baseName.indexOf(QLatin1Char('.'));
            record.name = dot < 0 ? record.baseName : record.baseName.left(dot);
        } else if (fs::is_directory(status)) {
            record.isFolder = true;
            record.name = record.baseName;
            for (fs::recursive_directory_iterator it(child.path(), error), end; !error && it != end; it.increment(error)) {
                // A separate error for each file: the loop condition tests the outer one, so a
                // single unreadable file must not set it and end the walk.
                std::error_code own;
                if (it->is_regular_file(own)) {
                    record.size += static_cast<qint64>(it->file_size(own));
                    // Touching a file does not change its folder's time, so the newest file stands
                    // for the folder. Reading one blob thus renews all of "id_reading".
                    record.modified = std::max(record.modified, cacheTimeOf(fs::last_write_time(it->path(), own)));
                }
            }
            error.clear();
        } else {
            record.name = record.baseName;
        }
        records.append(record);
    }
    return records;
}

void logCleanUpFailure(const QString& path, const FileSystemError& error)
{
    debugLog(QStringLiteral("Stream cache clean-up failed, kept for next time: %1: %2")
                 .arg(path, error.osError().isEmpty() ? error.message() : error.osError()));
}

// Pool thread: the oldest entries go until the total fits, except the protected ones.
void evictCache(const QString& folder, qint64 limit, const QString& keepId, const QStringList& protectedIds,
                const QStringList& downloading, const QString& readAloudId)
{
    QList<ScanRecord> records = scanCache(folder);
    // Oldest first; entries with equal times keep their scan order.
    std::stable_sort(records.begin(), records.end(),
                     [](const ScanRecord& a, const ScanRecord& b) { return a.modified < b.modified; });
    // Half downloads of earlier runs go first, whatever the total.
    for (qsizetype i = records.size() - 1; i >= 0; --i) {
        // The loop runs backwards so that removeAt does not shift entries still to be visited. The
        // reference is dead after removeAt and must not be used from there on.
        const ScanRecord& record = records[i];
        const QString owner = ownerId(record.baseName);
        // The owner check spares the temporary files of downloads running now; the other "_temp"
        // files have nobody left writing to them.
        if (!record.isFolder && record.name.endsWith(QLatin1String("_temp")) && !downloading.contains(owner)) {
            try {
                removeEntry(record.path);
                records.removeAt(i);
            } catch (const FileSystemError& error) {
                logCleanUpFailure(record.path, error);
            }
        }
    }
    // Summed after the half downloads are gone. Protected entries count too, so the total can stay
    // above the limit when they alone exceed it. With a limit of 1048576 and sizes 600000, 300000
    // and 400000 from oldest to newest, the first goes and the remaining 700000 fit.
    qint64 total = 0;
    for (const ScanRecord& record : std::as_const(records)) {
        total += record.size;
    }
    // True while the book's file "id.ext" or its folder "id" is on disk. The disk is asked again
    // because the records still list entries removed earlier in this pass.
    auto bookStillThere = [&records](const QString& id) {
        return std::any_of(records.cbegin(), records.cend(), [&id](const ScanRecord& r) {
            return (r.baseName == id || r.baseName.startsWith(id + QLatin1Char('.'))) && QFileInfo::exists(r.path);
        });
    };
    for (const ScanRecord& record : std::as_const(records)) {
        if (total <= limit) {
            break;
        }
        const QString owner = ownerId(record.baseName);
        // Protection goes by owner, so it covers each entry of an open or downloading book, its
        // reading folder included.
        if (!owner.isEmpty() && (protectedIds.contains(owner) || downloading.contains(owner))) {
            continue;
        }
        // "_revision" has 9 characters, so chopping them leaves the id. The revision must outlast
        // its book: without it prepareBookRevision has nothing to compare and would keep an
        // outdated book. One passed over here before its book goes waits for a later eviction.
        if (record.name.endsWith(QLatin1String("_revision")) && bookStillThere(record.name.chopped(9))) {
            continue;
        }
        // Compares the full name, so this spares "id.epub" and the folder "id", whereas
        // "id_reading" can still be evicted.
        if (record.name == keepId || (!readAloudId.isEmpty() && record.name == readAloudId)) {
            continue;
        }
        try {
            removeEntry(record.path);
            // Reached only when the removal worked. After a failure the total stays as it was and
            // the next oldest entry is tried instead.
            total -= record.size;
        } catch (const FileSystemError& error) {
            logCleanUpFailure(record.path, error);
        }
    }
}

// Shared by indexes and revision texts. A file over the limit comes back empty, which
// readBookIndex deletes as broken and prepareBookRevision sees as a different revision.
std::optional<QByteArray> readIndexFile(const QString& path)
{
    return readWholeAndTouch(path, StreamCacheService::maxIndexBytes);
}

} // namespace

StreamCacheService::StreamCacheService(std::shared_ptr<CloudInterface> cloud, QString cacheDirPath, int maxSizeMb,
                                       ReadAloud readAloud)
    : cloud_(std::move(cloud)), cacheDirPath_(std::move(cacheDirPath)), maxSizeMb_(maxSizeMb),
      readAloud_(std::move(readAloud))
{
}

bool StreamCacheService::isValidCacheId(const QString& id)
{
    if (id.size() != 32) {
        return false;
    }
    return std::all_of(id.cbegin(), id.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

QString StreamCacheService::bookFile(const QString& cacheId, const QString& ext) const
{
    return QDir(cacheDirPath_).filePath(cacheId + QLatin1Char('.') + ext);
}

QString StreamCacheService::readingFolder(const QString& cacheId) const
{
    return QDir(cacheDirPath_).filePath(cacheId + QStringLiteral("_reading"));
}

// Holds are counted: with two handles on one book, dropping the first leaves 1 and the book stays
// protected. The handle points to nothing and works through its deleter alone, so testing it as a
// bool gives false. It owns the state, so it may outlive the service. The counts have no lock, so
// drop handles on the service's own thread.
std::shared_ptr<void> StreamCacheService::holdOpenBook(const QString& cacheId)
{
    requireCacheId(cacheId);
    std::shared_ptr<State> state = state_;
    ++state->open[cacheId];
    return std::shared_ptr<void>(nullptr, [state, cacheId](void*) {
        if (--state->open[cacheId] <= 0) {
            // Eviction protects whatever keys are in the hash, so a count of 0 left behind would
            // protect the book for good.
            state->open.remove(cacheId);
        }
    });
}

// A bad id or extension answers none here, whereas downloadAndCache throws for the same input.
std::optional<QString> StreamCacheService::getCachedFilePath(const QString& cacheId, const QString& ext,
                                                             std::optional<bool> legacyTxt) const
{
    if (!isValidCacheId(cacheId)) {
        return std::nullopt;
    }
    QString type;
    try {
        type = checkedNamePart(ext, "extension");
    } catch (const ArgumentError&) {
        return std::nullopt;
    }
    QDir().mkpath(cacheDirPath_);
    if (type == QLatin1String("txt")) {
        // An unset legacyTxt differs from both true and false, so it passes both tests: the TXT
        // file is looked for first, then the EPUB.
        if (legacyTxt != true && QFileInfo(bookFile(cacheId, type)).isFile()) {
            return bookFile(cacheId, type);
        }
        if (legacyTxt != false && QFileInfo(bookFile(cacheId, QStringLiteral("epub"))).isFile()) {
            return bookFile(cacheId, QStringLiteral("epub"));
        }
        return std::nullopt;
    }
    if (QFileInfo(bookFile(cacheId, type)).isFile()) {
        return bookFile(cacheId, type);
    }
    return std::nullopt;
}

QCoro::Task<QString> StreamCacheService::downloadAndCache(QString remotePath, QString cacheId, QString ext,
                                                          CancelToken cancel, Progress onProgress, bool legacyTxt)
{
    requireCacheId(cacheId);
    const QString type = checkedNamePart(ext, "extension");
    QDir().mkpath(cacheDirPath_);
    // Looked up before the cloud is needed, so a cached book opens without a connection.
    if (const std::optional<QString> hit = getCachedFilePath(cacheId, type, legacyTxt)) {
        const QString found = *hit;
        co_return found;
    }
    if (!cloud_) {
        throw StateError(QStringLiteral("The mount is not connected"));
    }
    std::shared_ptr<State> state = state_;
    // Counted before the first co_await, because an eviction started by other work could otherwise
    // remove the temporary file. The guard below lowers the count on return and on throw alike,
    // and it still holds during the eviction at the end.
    ++state->downloading[cacheId];
    struct Running {
        std::shared_ptr<State> state;
        QString id;
        ~Running()
        {
            if (--state->downloading[id] <= 0) {
                state->downloading.remove(id);
            }
        }
    } running{state, cacheId};

    // In the same folder as the final name, so the rename below stays within one file system.
    const QString temporary = QDir(cacheDirPath_).filePath(cacheId + QStringLiteral("_temp.") + type);
    QFile::remove(temporary); // a half download of an earlier run
    std::exception_ptr failure;
    QString result;
    try {
        co_await cloud_->downloadFile(remotePath, temporary, cancel, onProgress);
        // Has to come before the rename: a crash could otherwise leave the final name on a file
        // whose contents never reached the disk.
        co_await runOnPool(flushToDisk, temporary);
        if (type == QLatin1String("txt") && legacyTxt) {
            const QString converted = co_await convertTxtToEpub(temporary, cacheDirPath_);
            result = bookFile(cacheId, QStringLiteral("epub"));
            if (QFileInfo::exists(converted) && converted != result) {
                // QFile::rename refuses to replace an existing file, so the old one goes first.
                // fs::rename in the other branch replaces it in one step.
                QFile::remove(result);
                if (!QFile::rename(converted, result)) {
                    throw FileSystemError(QStringLiteral("Cannot store the converted book"), result);
                }
            }
            QFile::remove(temporary);
        } else {
            result = bookFile(cacheId, type);
            std::error_code error;
            fs::rename(toPath(temporary), toPath(result), error);
            if (error) {
                throw FileSystemError(QStringLiteral("Cannot store the downloaded book"), result,
                                      QString::fromStdString(error.message()));
            }
        }
    } catch (...) {
        // Catches a failure of any step from the transfer to the rename, so the temporary is
        // removed in one place and the caller still gets the original exception.
        failure = std::current_exception();
    }
    if (failure) {
        QFile::remove(temporary);
        std::rethrow_exception(failure);
    }
    // Named: a temporary inside a co_await expression is destroyed twice by this compiler.
    const std::function<QCoro::Task<>()> evict = [this, cacheId] { return enforceMaxCacheSize(cacheId); };
    // This book is the one to keep, so a 150 MB book under a 100 MB limit survives its own
    // download while unprotected older entries go.
    co_await state->chain.run<void>(evict);
    co_return result;
}

QCoro::Task<> StreamCacheService::prepareBookRevision(QString cacheId, QString revision)
{
    requireCacheId(cacheId);
    QDir().mkpath(cacheDirPath_);
    const QString path = QDir(cacheDirPath_).filePath(cacheId + QStringLiteral("_revision.json"));
    const std::optional<QByteArray> stored = co_await runOnPool(readIndexFile, path);
    if (stored && QString::fromUtf8(*stored) != revision) {
        co_await deleteCachedFile(cacheId);
    }
    // Must follow the delete, which takes the revision file along with the book's other entries.
    co_await runOnPool(writeWhole, path, revision.toUtf8());
}

QCoro::Task<std::optional<QJsonObject>> StreamCacheService::readBookIndex(QString cacheId, QString expectedRevision,
                                                                          QString slot)
{
    requireCacheId(cacheId);
    const QString path = QDir(readingFolder(cacheId)).filePath(checkedNamePart(slot, "slot") + QStringLiteral(".json"));
    const std::optional<QByteArray> bytes = co_await runOnPool(readIndexFile, path);
    if (!bytes) {
        co_return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    const QJsonObject top = document.object();
    // Broken means unreadable JSON, no object at the top, or a matching version and revision
    // without a data object. A mere mismatch is not broken: that file stays until the next write
    // replaces it.
    const bool broken = error.error != QJsonParseError::NoError || !document.isObject() ||
                        (top.value(QLatin1String("version")) == indexVersion &&
                         top.value(QLatin1String("revision")) == expectedRevision &&
                         !top.value(QLatin1String("data")).isObject());
    if (broken) {
        co_await runOnPool(removeEntry, path);
        co_return std::nullopt;
    }
    if (top.value(QLatin1String("version")) != indexVersion || top.value(QLatin1String("revision")) != expectedRevision) {
        co_return std::nullopt;
    }
    co_return top.value(QLatin1String("data")).toObject();
}

QCoro::Task<> StreamCacheService::writeBookIndex(QString cacheId, QString revision, QJsonObject data, QString slot)
{
    requireCacheId(cacheId);
    const QString path = QDir(readingFolder(cacheId)).filePath(checkedNamePart(slot, "slot") + QStringLiteral(".json"));
    // By hand, so the members keep their order (a JSON object would sort them).
    const QByteArray quoted = QJsonDocument(QJsonArray{revision}).toJson(QJsonDocument::Compact);
    // The array is there to have the revision escaped as JSON: 10:5 becomes ["10:5"], 8
    // characters, and mid(1, 6) strips the brackets to leave "10:5" with its quotes.
    const QByteArray bytes = "{\"version\":" + QByteArray::number(indexVersion) + ",\"revision\":" +
                             quoted.mid(1, quoted.size() - 2) + ",\"data\":" +
                             QJsonDocument(data).toJson(QJsonDocument::Compact) + "}";
    QMap<QString, QByteArray> files{{path, bytes}};
    std::shared_ptr<State> state = state_;
    // The job holds a bare pointer to the service, which must therefore outlive its queued writes.
    const std::function<QCoro::Task<>()> write = [this, cacheId, files] { return writeFilesJob(this, cacheId, files); };
    co_await state->chain.run<void>(write);
}

QCoro::Task<std::optional<QByteArray>> StreamCacheService::readBookData(QString uniqueId, QString key)
{
    requireCacheId(uniqueId);
    const QString path = blobFile(uniqueId, key);
    std::shared_ptr<State> state = state_;
    const std::function<QCoro::Task<std::optional<QByteArray>>()> read = [path] {
        return runOnPool(readWholeAndTouch, path, std::numeric_limits<qint64>::max());
    };
    // Queued behind earlier writes, so a read asked for after a write finds the new data. None
    // means the key was not stored or has been evicted.
    std::optional<QByteArray> bytes = co_await state->chain.run<std::optional<QByteArray>>(read);
    co_return bytes;
}

QCoro::Task<> StreamCacheService::writeBookDataBatch(QString uniqueId, QMap<QString, QByteArray> entries)
{
    // The whole batch is one queued job with a single eviction at its end, cheaper than a job for
    // each entry.
    requireCacheId(uniqueId);
    QMap<QString, QByteArray> files;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        files.insert(blobFile(uniqueId, it.key()), it.value());
    }
    std::shared_ptr<State> state = state_;
    const std::function<QCoro::Task<>()> write = [this, uniqueId, files] { return writeFilesJob(this, uniqueId, files); };
    co_await state->chain.run<void>(write);
}

// Keys can have any length and characters; hashing turns each into 64 hex digits that fit a file
// name. The key cannot be read back from it.
QString StreamCacheService::blobFile(const QString& cacheId, const QString& key) const
{
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return readingFolder(cacheId) + QStringLiteral("/data/") + QString::fromLatin1(hash) + QStringLiteral(".bin");
}

QCoro::Task<> StreamCacheService::writeFilesJob(StreamCacheService* self, QString keepId, QMap<QString, QByteArray> files)
{
    // A limit of zero or less turns these writes off and leaves existing files alone.
    if (self->maxSizeMb_ <= 0 || files.isEmpty()) {
        co_return;
    }
    co_await runOnPool(
        [](QMap<QString, QByteArray> all) {
            // A failed write throws out of the loop: files already written stay, later ones are
            // not written, and the eviction is skipped.
            for (auto it = all.cbegin(); it != all.cend(); ++it) {
                writeWhole(it.key(), it.value());
            }
        },
        std::move(files));
    // Called directly, not through the chain: this job already has its turn there, and queueing
    // from inside it would wait for itself.
    co_await self->enforceMaxCacheSize(std::move(keepId));
}

QCoro::Task<> StreamCacheService::enforceMaxCacheSize(QString keepId)
{
    // Widened before multiplying: 4096 MB is 4294967296 bytes, too large for a 32-bit int. A
    // negative limit counts as zero.
    const qint64 limit = static_cast<qint64>(std::max(0, maxSizeMb_)) * 1048576;
    QString readAloudId;
    if (readAloud_.bookId) {
        readAloudId = readAloud_.bookId().value_or(QString());
    }
    // The ids are copied here, on the calling thread, because the pool thread must not read the
    // live hashes.
    co_await runOnPool(evictCache, cacheDirPath_, limit, std::move(keepId), state_->open.keys(),
                       state_->downloading.keys(), readAloudId);
}

QCoro::Task<> StreamCacheService::deleteCachedFile(QString cacheId)
{
    requireCacheId(cacheId);
    // An unset book id compares unequal to every cache id, so the reading stops only when it is of
    // this book.
    if (readAloud_.bookId && readAloud_.stop && readAloud_.bookId() == cacheId) {
        co_await readAloud_.stop();
    }
    // Holds guard against eviction only; this also deletes a book that is held open.
    co_await runOnPool(deleteBookEntries, cacheDirPath_, cacheId);
}

QCoro::Task<> StreamCacheService::deleteBookDerivedCache(QString cacheId)
{
    requireCacheId(cacheId);
    // The downloaded book and its revision stay, so the reading data can be built again without a
    // new transfer.
    co_await runOnPool(removeEntry, readingFolder(cacheId));
}
