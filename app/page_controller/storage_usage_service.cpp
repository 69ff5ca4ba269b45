/*
 * Measures the items of the documents folder and empties the stream cache, with the disk work on a
 * pool thread and the outcome handed back to the awaiting coroutine. The two tasks start
 * measureStorage and emptyStorageFolder through wrappers that turn an exception into part of a
 * StorageWalkResult. The task looks at that result after its await and throws the stored error
 * there.
 */
#include "app/page_controller/storage_usage_service.h"

#include "app/page_controller/reader_speech_session_controller.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/file_system_error.h"

#include <QDir>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The walks use the std::error_code overloads and end up here, so a failure leaves as a
// FileSystemError that names the path at fault.
[[noreturn]] void throwWalkError(const QString& what, const fs::path& path, const std::error_code& error)
{
    throw FileSystemError(what, QString::fromStdString(path.string()), QString::fromStdString(error.message()));
}

// Regular files only: a link to a file or a folder adds nothing and is never entered.
qint64 walkRegularFiles(const fs::path& folder)
{
    std::error_code error;
    // symlink_status describes the link itself, so a root that is a link to a folder counts as no
    // directory and gives 0, just like a missing one.
    const fs::file_status status = fs::symlink_status(folder, error);
    if (error || !fs::is_directory(status)) {
        return 0;
    }
    qint64 total = 0;
    // With no options set, links to folders are not descended into, so a link back to a parent
    // can't make the walk loop. An unreadable subfolder is reported as an error instead of being
    // skipped.
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
    if (error) {
        throwWalkError(QStringLiteral("Cannot read the folder"), folder, error);
    }
    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::file_status entry = it->symlink_status(error);
        if (error) {
            throwWalkError(QStringLiteral("Cannot read the file"), it->path(), error);
        }
        if (fs::is_regular_file(entry)) {
            const std::uintmax_t size = it->file_size(error);
            if (error) {
                throwWalkError(QStringLiteral("Cannot read the file"), it->path(), error);
            }
            total += static_cast<qint64>(size);
        }
        // Copied before the step: after a failed increment the iterator is at its end and has no
        // path left to report.
        const fs::path current = it->path();
        it.increment(error);
        if (error) {
            throwWalkError(QStringLiteral("Cannot read the folder"), current, error);
        }
    }
    return total;
}

qint64 regularFileSize(const fs::path& file)
{
    // Gives 0 for a missing file, which measureStorage relies on: the database's side files come
    // and go, and the sum must work without them.
    std::error_code error;
    const fs::file_status status = fs::symlink_status(file, error);
    if (error || !fs::is_regular_file(status)) {
        return 0;
    }
    const std::uintmax_t size = fs::file_size(file, error);
    if (error) {
        throwWalkError(QStringLiteral("Cannot read the file"), file, error);
    }
    return static_cast<qint64>(size);
}

fs::path nativePath(const QString& path)
{
    return fs::path(QDir::toNativeSeparators(path).toStdString());
}

StorageUsageSnapshot measureStorage(const QString& root)
{
    const QDir dir(root);
    StorageUsageSnapshot snapshot;
    snapshot.localBooks.bytes = StorageUsageService::directorySize(dir.filePath(QStringLiteral("book")));
    for (const char* name : {"bookData.db", "bookData.db-wal", "bookData.db-shm", "bookData.db-journal"}) {
        snapshot.database.bytes += regularFileSize(nativePath(dir.filePath(QLatin1String(name))));
    }
    snapshot.localBookCovers.bytes = StorageUsageService::directorySize(dir.filePath(QStringLiteral("image")));
    snapshot.streamCovers.bytes = StorageUsageService::directorySize(dir.filePath(QStringLiteral("stream_covers")));
    snapshot.streamBookCache.bytes = StorageUsageService::directorySize(dir.filePath(QStringLiteral("stream_cache")));
    snapshot.fonts.bytes = StorageUsageService::directorySize(dir.filePath(QStringLiteral("font")));
    return snapshot;
}

// Empties the folder entry by entry; a link is removed as a link, never followed.
void emptyStorageFolder(const QString& path)
{
    const fs::path folder = nativePath(path);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder, error);
    if (error || !fs::is_directory(status)) {
        return;
    }
    fs::directory_iterator it(folder, error);
    if (error) {
        throwWalkError(QStringLiteral("Cannot read the folder"), folder, error);
    }
    for (const fs::directory_iterator end; it != end;) {
        // The path is copied and its entry removed before the iterator moves on. The folder itself
        // is not handed to remove_all, which is why it survives.
        const fs::path entry = it->path();
        fs::remove_all(entry, error);
        if (error) {
            throwWalkError(QStringLiteral("Cannot delete"), entry, error);
        }
        it.increment(error);
        if (error) {
            throwWalkError(QStringLiteral("Cannot read the folder"), folder, error);
        }
    }
}

// What a walk on the pool gives back; its failure is raised again on the caller's thread.
struct StorageWalkResult {
    StorageUsageSnapshot snapshot;
    std::exception_ptr error;
};

// The snapshot is assigned after the whole walk has succeeded, so a result that carries an error
// still holds zeros, not a partial sum.
StorageWalkResult measureCaught(const QString& root)
{
    StorageWalkResult result;
    try {
        result.snapshot = measureStorage(root);
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

// Shares the result type of the measuring walk; here the snapshot stays at zeros and the error is
// the one field that matters.
StorageWalkResult emptyFolderCaught(const QString& path)
{
    StorageWalkResult result;
    try {
        emptyStorageFolder(path);
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

} // namespace

QString StorageUsageItem::formattedSize() const
{
    return StorageUsageService::formatBytes(bytes);
}

qint64 StorageUsageSnapshot::totalBytes() const
{
    // The sum runs over the two lists, so a new item counts once it is added to exactly one of
    // them.
    qint64 total = 0;
    for (const StorageUsageItem& item : protectedItems() + cleanableItems()) {
        total += item.bytes;
    }
    return total;
}

StorageUsageService::StorageUsageService(QString root)
    : root_(root.isEmpty() ? AppPaths::documentsDir() : std::move(root))
{
}

qint64 StorageUsageService::directorySize(const QString& path)
{
    return walkRegularFiles(nativePath(path));
}

QCoro::Task<StorageUsageSnapshot> StorageUsageService::loadSnapshot() const
{
    // Off the UI thread: a large library takes a while to walk.
    QFuture<StorageWalkResult> measuring = QtConcurrent::run(measureCaught, root_);
    // The pool function got its own copy of root_, and from here on the coroutine reads the result
    // and no member.
    const StorageWalkResult result = co_await measuring;
    if (result.error) {
        std::rethrow_exception(result.error);
    }
    const StorageUsageSnapshot snapshot = result.snapshot;
    co_return snapshot;
}

QCoro::Task<> StorageUsageService::clearStreamBookCache() const
{
    const QString folder = QDir(root_).filePath(QStringLiteral("stream_cache"));
    if (auto* session = ControllerRegistry::instance().tryFind<ReaderSpeechSessionController>()) {
        // A remote book read aloud may be reading from the cache about to go.
        if (session->isActive() && session->bookKey().startsWith(QLatin1String("stream:"))) {
            // Awaited, so that the deletion below starts after the session has stopped.
            co_await session->stop(false);
        }
    }
    QFuture<StorageWalkResult> clearing =
        QtConcurrent::run(emptyFolderCaught, folder);
    const StorageWalkResult result = co_await clearing;
    if (result.error) {
        std::rethrow_exception(result.error);
    }
}

QString StorageUsageService::formatBytes(qint64 bytes)
{
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at the last unit: 1536 becomes 1.5 with unit 1, while 2048 TB stays 2048 because unit
    // is already 4.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // Plain bytes are printed from the integer, so they show no decimals.
    if (unit == 0) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    // Keeps about three digits: 1536 gives "1.50 KB", 15360 gives "15.0 KB" and 153600 gives "150
    // KB".
    const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}
