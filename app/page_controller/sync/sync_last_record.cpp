/*
 * Turns the rows of a library file into the set of server paths they stand for, and moves the
 * snapshot a finished run used to the fixed place where that reading later finds it. The reading
 * opens the file, collects books and fonts, closes it, then gets the stream rows through a
 * separate call on the same file. A std::exception on the way gives an empty set rather than half
 * a list.
 */
#include "app/page_controller/sync/sync_last_record.h"

#include "app/database_controller/sqlite_database.h"
#include "app/model/stream_book.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_file_names.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/mounted_book_cover_service.h"
#include "platform/app_paths.h"
#include "platform/diagnostics.h"

#include <QFile>
#include <QFileInfo>

QString SyncLastRecord::path()
{
    return AppPaths::documentsDir() + QStringLiteral("/bookData_last_sync.db");
}

std::optional<SyncSnapshot::Copy> SyncLastRecord::keep(SyncSnapshot& snapshot)
{
    const QString target = path();
    std::optional<SyncSnapshot::Copy> kept = snapshot.moveTo(target);
    if (!kept) {
        debugLog(QStringLiteral("sync"), QStringLiteral("the record of this sync was not kept: ") + target);
    }
    return kept;
}

QCoro::Task<QSet<QString>> SyncLastRecord::serverPaths()
{
    co_return co_await serverPathsOf(path());
}

QCoro::Task<QSet<QString>> SyncLastRecord::serverPathsOf(QString file)
{
    QSet<QString> paths;
    // A missing file is an ordinary case: the empty set goes back without a log line.
    if (!QFileInfo(file).isFile()) {
        co_return paths;
    }
    try {
        std::shared_ptr<SqliteDatabase> db = co_await SqliteDatabase::open(file);
        // A catch block cannot contain co_await, so the exception is parked here, the database is
        // closed, and only then is it thrown on to the outer handler.
        std::exception_ptr failure;
        try {
            const SqlRows books = co_await db->rawQuery(QStringLiteral("SELECT md5, type FROM Books"));
            for (const SqlRow& row : books) {
                const QString md5 = row.value(QStringLiteral("md5")).toString();
                const QString type = row.value(QStringLiteral("type")).toString();
                // A comic is named as a zip whatever its own type: md5 "ab12" gives ab12.zip,
                // while type "epub" gives ab12.epub.
                const QString extension = SyncFileNames::isComic(type) ? QStringLiteral("zip") : type;
                paths.insert(SyncServiceController::bookFolderPath() + md5 + QLatin1Char('.') + extension);
                // Both cover names go in without a check of which one the server has, so the set
                // can name files that do not exist there.
                paths.insert(SyncServiceController::coverFolderPath() + md5 + QStringLiteral(".jpg"));
                paths.insert(SyncServiceController::coverFolderPath() + md5 + QStringLiteral(".bak"));
            }
            const SqlRows fonts = co_await db->rawQuery(QStringLiteral("SELECT fileId FROM Fonts"));
            for (const SqlRow& row : fonts) {
                paths.insert(SyncServiceController::fontFolderPath() + row.value(QStringLiteral("fileId")).toString());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        co_await db->close();
        if (failure) {
            std::rethrow_exception(failure);
        }
        const SqlRows streamRows = co_await SyncDatabaseFiles::streamBookRows(file);
        for (const SqlRow& row : streamRows) {
            try {
                const StreamBook book = StreamBook::fromMap(row);
                if (MountedBookCoverService::isCustom(book)) {
                    paths.insert(SyncServiceController::coverFolderPath() + MountedBookCoverService::remoteName(book));
                }
            } catch (const std::exception&) {
                // A row without a readable cover names none.
            }
        }
    } catch (const std::exception& error) {
        // Without a readable record nothing counts as removed here: nothing is deleted.
        debugLog(QStringLiteral("sync"), QStringLiteral("the record of the last sync cannot be read: ") + errorText(error));
        // Paths gathered before the error would pass for a complete list, so they go too.
        paths.clear();
    }
    co_return paths;
}
