#include "app/page_controller/sync_service_controller.h"

#include "app/generated/l10n.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/user_notice.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include <QPointer>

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

void SyncServiceController::reportTransfer(qint64 bookId, qint64 progress, qint64 total)
{
    transferBookId_ = bookId;
    transferProgress_ = progress;
    transferTotal_ = total;
    emit changed();
}

void SyncServiceController::stopSync()
{
    // Nothing runs until sync lands; listeners still learn that it stopped.
    emit changed();
}

namespace {

// The SMB connector keeps a connection open; a backend that goes ends it (the service
// lives until its close is done).
QCoro::Task<> syncCloseSmb(std::shared_ptr<SmbService> smb)
{
    co_await smb->close();
}

void syncDropSmb(std::shared_ptr<SmbService> smb)
{
    if (smb) {
        launchDetached(syncCloseSmb(std::move(smb)), QStringLiteral("SMB connection cleanup"));
    }
}

} // namespace

void SyncServiceController::forgetBackend()
{
    ++generation_;
    syncDropSmb(std::move(smb_));
    smb_.reset();
    cloud_.reset();
    connected_ = false;
    connectedType_.clear();
}

QCoro::Task<bool> SyncServiceController::initCloudService(bool silent)
{
    QPointer<SyncServiceController> self(this);
    auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    forgetBackend();
    const int generation = generation_;
    if (!settings || !settings->syncState()) {
        emit changed();
        co_return false;
    }
    const QString type = settings->effectiveSyncType();
    const std::optional<QString> address = settings->syncAddress(type);
    if (!address || address->isEmpty()) {
        emit changed();
        co_return false;
    }
    const QString account = settings->syncAccount(type).value_or(QString());
    const QString password = settings->syncPassword(type).value_or(QString());
    bool connected = false;
    std::shared_ptr<SmbService> smb;
    std::shared_ptr<CloudInterface> cloud;
    try {
        if (type == QLatin1String("webdav")) {
            cloud = std::make_shared<WebdavService>();
            connected = co_await cloud->connect(*address, account, password);
        } else if (type == QLatin1String("smb")) {
            smb = std::make_shared<SmbService>();
            cloud = smb;
            connected = co_await smb->connect(*address, account, password);
        } else if (type == QLatin1String("ftp")) {
            cloud = std::make_shared<FtpService>();
            connected = co_await cloud->connect(*address, account, password);
        } else {
            debugLog(QStringLiteral("sync"), QStringLiteral("No backend for the sync type ") + type + QStringLiteral(" in this build"));
        }
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("sync"), QStringLiteral("initCloudService: ") + type + QStringLiteral(": ")
                                             + redactSecrets(errorText(error)));
    }
    if (!self || generation != generation_) {
        syncDropSmb(smb);
        co_return false; // a newer set-up took over
    }
    connected_ = connected;
    connectedType_ = connected ? type : QString();
    smb_ = connected ? smb : nullptr;
    cloud_ = connected ? cloud : nullptr;
    if (!connected) {
        syncDropSmb(smb);
    }
    if (!connected && !silent) {
        UserNotice::current().showToast(S::current().connnectFailed());
    }
    emit changed();
    co_return connected;
}
