#include "app/page_controller/sync_service_controller.h"

#include "platform/diagnostics.h"

QCoro::Task<> SyncServiceController::recoverUnfinishedAutoSync()
{
    // No sync runs yet, so no marker of an unfinished one can exist.
    co_return;
}

QCoro::Task<> SyncServiceController::resumeSync()
{
    co_await tryAutoSync(QStringLiteral("resume"));
}

QCoro::Task<> SyncServiceController::tryAutoSync(QString reason, bool bypassCooldown)
{
    Q_UNUSED(bypassCooldown);
    requestedReasons_.append(reason);
    co_return;
}

QCoro::Task<bool> SyncServiceController::downloadBook(Book book, CancelToken transferCancelToken, DownloadProgress onProgress)
{
    Q_UNUSED(transferCancelToken);
    Q_UNUSED(onProgress);
    debugLog(QStringLiteral("sync"), QStringLiteral("No sync backend to download book %1 from").arg(book.bookId));
    co_return false;
}

QCoro::Task<bool> SyncServiceController::redownloadBook(Book book)
{
    debugLog(QStringLiteral("sync"), QStringLiteral("No sync backend to download book %1 again from").arg(book.bookId));
    co_return false;
}

QCoro::Task<bool> SyncServiceController::redownloadCover(Book book)
{
    debugLog(QStringLiteral("sync"), QStringLiteral("No sync backend to download the cover of book %1 from").arg(book.bookId));
    co_return false;
}

QCoro::Task<> SyncServiceController::deleteLocalFile(Book)
{
    co_return;
}
