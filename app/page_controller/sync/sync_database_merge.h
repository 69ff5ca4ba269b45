#pragma once

#include "app/database_controller/sql_executor.h"
#include "app/model/book.h"
#include "app/model/stream_book.h"
#include "app/page_controller/sync/sync_merge_work.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

#include <qcoro/qcorotask.h>

class SqliteDatabase;
class SqliteTransaction;
class SyncServiceController;

// The two merges of a run, each all or nothing: the downloads and the key prompt come
// first, then every row change in one transaction, then the files, the keychain and the
// views after its commit. From local, this library becomes the server's (the run
// publishes it afterwards); from the server ("cloud"), the server's library replaces
// this one.
class SyncDatabaseMerge {
public:
    explicit SyncDatabaseMerge(SyncServiceController& sync) : sync_(sync) {}

    // Gives the server files the publication leaves unused: to delete once it is done.
    QCoro::Task<QStringList> mergeDatabaseFromLocal(SqlRows onlyInLocal, SqlRows onlyInCloud, QString cloudPath, QString localPath);
    QCoro::Task<> mergeDatabaseFromCloud(SqlRows onlyInLocal, SqlRows onlyInCloud, QString cloudPath, QString localPath);

    // What a merge from the server left staged: moved into place when its rows were
    // committed, then the staging folder is cleared either way.
    static void finishStagedMerge(bool committed);
    // The server book's file and cover join `deletions` unless a local book uses them.
    static void _queueCloudBookDeletion(const Book& cloudBook, const QList<Book>& localBooks, QStringList& deletions);
    // A new version-4 UUID as the md5 of each row.
    static QCoro::Task<> fixNullData(SqlRows books);
    static QCoro::Task<qint64> _currentMaxTableId(SqlExecutor& on, QString table, QString column);
    static QCoro::Task<> _deleteSyncedStreamDataExcept(SqliteTransaction& txn, QSet<qint64> localOnlyIds);

private:
    // Right after a merge's transaction commits; the test hook "merged" pauses here.
    QCoro::Task<> mergeCommitted();

    struct FromLocalWork {
        QStringList deletions;
        QList<std::pair<qint64, QString>> removedBooks; // id, type
        QList<Book> coverUploads;
    };
    QCoro::Task<> mergeFromLocalRows(SqliteTransaction& txn, SqliteDatabase& cloud, SqlRows onlyInLocal, SqlRows onlyInCloud,
                                     QStringList fontNames, FromLocalWork& work);
    struct FromCloudWork {
        QSet<qint64> stagedCovers;
        QList<std::pair<QString, QString>> stagedFonts; // name, fileId
        QStringList droppedFontIds;
        QList<std::pair<qint64, QString>> removedBooks;
        QList<std::pair<qint64, QString>> deletedFiles;
        QList<StreamBook> previousCoverRows;
        qint64 streamBookOffset = 0;
        SyncMergeAfter after;
    };
    QCoro::Task<> stageCloudFiles(SqliteDatabase& cloud, SqlRows onlyInCloud, FromCloudWork& work);
    QCoro::Task<> stageCover(QString md5, qint64 bookId, QString label);
    QCoro::Task<> mergeFromCloudRows(SqliteTransaction& txn, SqliteDatabase& cloud, SqlRows onlyInLocal, SqlRows onlyInCloud,
                                     const SyncMergeBefore& before, FromCloudWork& work);

    SyncServiceController& sync_;
};
