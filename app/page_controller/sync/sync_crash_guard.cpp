/*
 * Keeps a copy of the library next to it while a sync run is under way and puts it back when
 * needed. The order of steps carries the meaning: the lock is written after the copy is complete,
 * and removed before the copy is. A lock on disk therefore means that a backup was finished, and a
 * restore that throws leaves the lock in place for another attempt.
 */
#include "app/page_controller/sync/sync_crash_guard.h"

#include "app/database_controller/database_controller.h"
#include "platform/file_system_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

void guardRemove(const QString& path)
{
    if (QFile::exists(path)) {
        QFile::remove(path);
    }
}

} // namespace

SyncCrashGuard::Paths SyncCrashGuard::paths()
{
    const QString database = DatabaseController::databasePath();
    const QDir folder = QFileInfo(database).dir();
    return {database, folder.filePath(QStringLiteral("auto_sync_in_progress.lock")),
            folder.filePath(QStringLiteral("bookData_auto_sync_backup.db"))};
}

bool SyncCrashGuard::isHeld()
{
    return QFile::exists(paths().lockFile);
}

QCoro::Task<bool> SyncCrashGuard::begin()
{
    const Paths where = paths();
    // Without a library there is nothing to protect, so no lock is written either.
    if (!QFile::exists(where.databasePath)) {
        co_return false;
    }
    // VACUUM INTO fails when its target already holds data, so a leftover copy has to go first.
    guardRemove(where.backupFile);
    // VACUUM INTO writes a whole, consistent copy while the connection stays in use.
    const std::shared_ptr<SqliteDatabase> live = co_await DatabaseController::instance().database();
    co_await live->execute(QStringLiteral("VACUUM INTO ?"), sqlArgs(where.backupFile));
    // QSaveFile puts the file in place at commit(), so the lock appears whole or not at all.
    // Ending before that leaves a backup without a lock, which start-up ignores and the next
    // begin() deletes.
    QSaveFile lock(where.lockFile);
    if (!lock.open(QIODevice::WriteOnly)) {
        throw FileSystemError(QStringLiteral("Cannot write the sync lock file"), where.lockFile);
    }
    lock.write(QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8());
    if (!lock.commit()) {
        throw FileSystemError(QStringLiteral("Cannot write the sync lock file"), where.lockFile);
    }
    co_return true;
}

QCoro::Task<> SyncCrashGuard::restoreBackup(QString backupPath, QString targetPath)
{
    const QString staging = targetPath + QStringLiteral(".restore");
    guardRemove(staging);
    // The copy is made beside the target first, so a failed copy leaves the library untouched. The
    // backup itself is not moved and can be used again.
    if (!QFile::copy(backupPath, staging)) {
        throw FileSystemError(QStringLiteral("Cannot restore the library backup"), backupPath);
    }
    // No request may reopen the library between the close and the move: it would write to
    // the file being replaced, and its change would be lost.
    // Named, not a temporary: g++ 12 mishandles temporaries that live across a suspension.
    const std::function<void()> replace = [staging, targetPath]() {
        // These side files belong to the database being replaced; SQLite could apply their
        // contents to the restored one.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            guardRemove(targetPath + QLatin1String(suffix));
        }
        // QFile::rename does not overwrite an existing file.
        guardRemove(targetPath);
        if (!QFile::rename(staging, targetPath)) {
            throw FileSystemError(QStringLiteral("Cannot restore the library backup"), targetPath);
        }
    };
    co_await DatabaseController::instance().replaceDatabaseFile(replace);
}

QCoro::Task<bool> SyncCrashGuard::finish(bool restore)
{
    const Paths where = paths();
    bool restored = false;
    std::exception_ptr failure;
    // When a restore is asked for but no backup exists, the guard files are still cleared and the
    // result is false.
    if (restore && QFile::exists(where.backupFile)) {
        try {
            co_await restoreBackup(where.backupFile, where.databasePath);
            restored = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // The lock stays, so the next start tries the restore again.
        std::rethrow_exception(failure);
    }
    // The lock goes first: an end between the two lines leaves a stray backup, not a lock with
    // nothing to restore.
    guardRemove(where.lockFile);
    guardRemove(where.backupFile);
    co_return restored;
}

QCoro::Task<> SyncCrashGuard::recoverUnfinished()
{
    const Paths where = paths();
    if (!QFile::exists(where.lockFile)) {
        co_return;
    }
    if (QFile::exists(where.backupFile)) {
        co_await restoreBackup(where.backupFile, where.databasePath);
    } else {
        co_await DatabaseController::instance().closeDatabase();
    }
    // A restore that throws skips this, so the lock is found again at the next start.
    guardRemove(where.lockFile);
    guardRemove(where.backupFile);
}
