#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The backup of "bookData.db" a sync run takes before it changes the library, and the
// lock file that marks it as taken. A run that fails before its changes committed puts
// the backup back; one that ends with the application finds the lock at the next start.
class SyncCrashGuard {
public:
    struct Paths {
        QString databasePath;
        QString lockFile;
        QString backupFile;
    };
    static Paths paths();

    // Backs the live database up (a consistent copy, then the lock file, flushed); false
    // when there is no database file yet.
    static QCoro::Task<bool> begin();
    // Restores the backup when asked and it exists; always removes both guard files.
    // True when it restored.
    static QCoro::Task<bool> finish(bool restore);
    // At start-up, before the database is used: an unfinished run's backup goes back.
    static QCoro::Task<> recoverUnfinished();
    static bool isHeld();

private:
    static QCoro::Task<> restoreBackup(QString backupPath, QString targetPath);
};
