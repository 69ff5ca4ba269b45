#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

// What a merge from the server replaces on this device stays restorable for a while: the
// library as it was (the last five copies, each named by its time), and the book files
// the merge removes, moved aside for 30 days rather than deleted. All of it lives in the
// documents folder's "sync_kept" folder, which nothing syncs.
class SyncKeptCopies {
public:
    static constexpr int keptLibraries = 5;
    static constexpr int keptFileDays = 30;

    static QString folder();
    // A consistent copy of the live library ("library-yyyyMMdd-HHmmss.db"); the oldest
    // beyond the last five go.
    static QCoro::Task<QString> keepLibrary(QDateTime now);
    // Moves a book's file or comic folder into the day's folder ("books-yyyyMMdd"); false
    // when there was nothing to move or it could not be moved (it is then left in place).
    static bool moveBookFileAside(const QString& path, QDateTime now);
    // The day folders of moved files older than 30 days go.
    static void pruneBookFiles(QDateTime now);

    struct KeptLibrary {
        QString path;
        QDateTime time; // UTC, from the name
    };
    struct KeptBookFiles {
        QString folder;
        QDate day;
        int files = 0;
    };
    // What there is to restore, the newest first.
    static QList<KeptLibrary> libraries();
    static QList<KeptBookFiles> bookFiles();
    // Puts a kept library in place of the live one. The live library is kept first (a
    // restore is undone by restoring that copy), and the copy must read whole, else
    // nothing changes. What this device last synced is forgotten: the books the restored
    // library lacks were not removed here, and the next publication must not delete
    // their files on the server.
    static QCoro::Task<> restoreLibrary(QString keptPath, QDateTime now);
};
