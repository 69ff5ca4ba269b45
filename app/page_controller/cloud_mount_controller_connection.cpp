#include "app/page_controller/cloud_mount_controller.h"

#include "app/errors/baidu_token_binding_required.h"
#include "app/errors/baidu_token_out_of_sync.h"
#include "app/errors/cloud_oauth_exception.h"
#include "app/generated/l10n.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/service/cloud/cloud_drive_session.h"
#include "app/service/cloud/mount_connector_factory.h"
#include "app/service/cloud/opds_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/user_notice.h"

#include "app/service/cloud/socket_signal.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {

constexpr std::chrono::seconds probeLimit(5);

bool presentAndNotEmpty(const std::optional<QString>& value)
{
    return value && !value->isEmpty();
}

void showMountToast(const QString& text)
{
    UserNotice::current().showToast(text);
}

// The OPDS connector follows the mount's stream setting; the others come as connected.
void configureConnected(const std::shared_ptr<CloudInterface>& service, const CloudMount& mount)
{
    if (auto* opds = dynamic_cast<OpdsService*>(service.get())) {
        opds->streamEnabled = mount.streamEnabled;
    }
}

} // namespace

int CloudMountController::probePort(const QUrl& address)
{
    if (address.port() > 0) {
        return address.port();
    }
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("smb")) {
        return 445;
    }
    if (scheme == QLatin1String("ftp")) {
        return 21;
    }
    if (scheme == QLatin1String("https")) {
        return 443;
    }
    return 80;
}

QCoro::Task<bool> CloudMountController::isHostReachable(QString address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        co_return false;
    }
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(url.host(), static_cast<quint16>(probePort(url)));
    const QDeadlineTimer deadline(probeLimit);
    while (socket->state() != QAbstractSocket::ConnectedState) {
        if (socket->state() == QAbstractSocket::UnconnectedState || deadline.hasExpired()) {
            socket->abort();
            co_return false;
        }
        co_await detail::SocketSignal(socket.get(), std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    }
    socket->abort();
    co_return true;
}

QCoro::Task<std::shared_ptr<CloudInterface>> CloudMountController::tryConnect(QString type, QString address,
                                                                             QString account, QString password)
{
    if (type == QLatin1String("local_folder")) {
        account.clear();
        password.clear();
    }
    std::shared_ptr<CloudInterface> service = createMountConnector(type, connectorOptions_);
    if (!service) {
        co_return std::shared_ptr<CloudInterface>();
    }
    const bool connected = co_await service->connect(address, account, password);
    co_return connected ? service : std::shared_ptr<CloudInterface>();
}

QCoro::Task<std::shared_ptr<CloudInterface>> CloudMountController::connectMount(CloudMount mount)
{
    if (!mount.isConfigured()) {
        co_return std::shared_ptr<CloudInterface>();
    }
    if (mount.type == QLatin1String("local_folder")) {
        std::shared_ptr<CloudInterface> local = co_await tryConnect(mount.type, *mount.url, QString(), QString());
        co_return local;
    }
    if (mount.isInternationalDrive()) {
        std::shared_ptr<CloudInterface> drive = co_await connectOAuthMount(mount, false);
        co_return drive;
    }
    if (mount.type == QLatin1String("baidu_netdisk")) {
        std::shared_ptr<CloudInterface> baidu = co_await connectBaiduMount(mount);
        co_return baidu;
    }
    QPointer<CloudMountController> self(this);
    const QString account = mount.account.value_or(QString());
    const QString password = mount.password.value_or(QString());
    const bool hasBackup = mount.hasBackupUrl();
    bool tryMain = !hasBackup;
    if (hasBackup) {
        tryMain = co_await isHostReachable(*mount.url);
    }
    if (tryMain) {
        std::shared_ptr<CloudInterface> service = co_await tryConnect(mount.type, *mount.url, account, password);
        if (service) {
            configureConnected(service, mount);
            co_return service;
        }
    }
    if (!hasBackup || !self) {
        co_return std::shared_ptr<CloudInterface>();
    }
    showMountToast(S::current().connectingBackupUrl());
    const QString backupAccount = presentAndNotEmpty(mount.backupAccount) ? *mount.backupAccount : account;
    const QString backupPassword = presentAndNotEmpty(mount.backupPassword) ? *mount.backupPassword : password;
    std::shared_ptr<CloudInterface> backup = co_await tryConnect(mount.type, *mount.backupUrl, backupAccount, backupPassword);
    if (backup) {
        configureConnected(backup, mount);
    }
    co_return backup;
}

QCoro::Task<bool> CloudMountController::testMountConnection(CloudMount mount)
{
    const std::shared_ptr<CloudInterface> service = co_await connectMount(mount);
    if (auto* smb = dynamic_cast<SmbService*>(service.get())) {
        co_await smb->close();
    }
    co_return service != nullptr;
}

QCoro::Task<bool> CloudMountController::testConnection(QString folderReference)
{
    const std::shared_ptr<CloudInterface> service =
        co_await tryConnect(QStringLiteral("local_folder"), folderReference, QString(), QString());
    co_return service != nullptr;
}

QCoro::Task<std::shared_ptr<CloudInterface>> CloudMountController::connectOAuthMount(CloudMount mount, bool root)
{
    const std::optional<qint64> mountId = mount.accountMountId();
    if (!mountId || !mount.oauthCredentials) {
        co_return std::shared_ptr<CloudInterface>();
    }
    QPointer<CloudMountController> self(this);
    const CloudOAuthResult result = CloudOAuthResult::fromJson(*mount.oauthCredentials);
    const QString broker = brokerBase(mount);
    const auto fits = [&result, &broker](const std::shared_ptr<CloudDriveSession>& session) {
        return session && session->result().bindingId == result.bindingId && session->client().backendUrl() == broker;
    };
    std::shared_ptr<CloudDriveSession> session = driveSessions_.value(*mountId);
    if (!fits(session)) {
        const QString clientId = co_await getClientInstanceId();
        if (!self) {
            co_return std::shared_ptr<CloudInterface>();
        }
        CloudDriveSession::Options options;
        options.result = result;
        options.client = std::make_shared<CloudOAuthClient>(mount.type, broker, connectorOptions_.http);
        options.clientInstanceId = clientId;
        const qint64 id = *mountId;
        options.onTokenUpdated = [self, id](CloudOAuthResult renewed) -> QCoro::Task<> {
            if (!self) {
                throw CloudOAuthException(QStringLiteral("MOUNT_CLOSED"));
            }
            return self->persistOAuthTokenUpdate(id, std::move(renewed));
        };
        std::shared_ptr<CloudDriveSession> made = CloudDriveSession::create(std::move(options));
        // Another connect of the same account may have finished meanwhile: one session each.
        const std::shared_ptr<CloudDriveSession> current = driveSessions_.value(*mountId);
        session = fits(current) ? current : made;
        driveSessions_.insert(*mountId, session);
    }
    const std::shared_ptr<CloudInterface> service =
        createDriveConnector(mount.type, root ? QStringLiteral("/") : mount.mountPath, session, connectorOptions_.http);
    try {
        co_await service->listFiles(QStringLiteral("/"));
    } catch (const CloudOAuthException& error) {
        const S& texts = S::current();
        const bool elsewhere =
            error.code() == QLatin1String("TOKEN_OUT_OF_SYNC") || error.code() == QLatin1String("TOKEN_BINDING_REQUIRED");
        showMountToast(elsewhere ? texts.cloudDriveTokenOutOfSync() : texts.cloudDriveAuthFailed());
        throw;
    }
    co_return service;
}

QCoro::Task<std::shared_ptr<CloudInterface>> CloudMountController::connectBaiduMount(CloudMount mount)
{
    const std::optional<qint64> mountId = mount.accountMountId();
    if (!mountId || !mount.accessToken || !mount.refreshToken) {
        co_return std::shared_ptr<CloudInterface>();
    }
    QPointer<CloudMountController> self(this);
    BaiduConnectRequest request;
    request.accessToken = *mount.accessToken;
    request.backendUrl = brokerBase(mount);
    request.bindingId = mount.bindingId;
    request.clientInstanceId = co_await getClientInstanceId();
    request.expiresAt = mount.expiresAt;
    request.providerUid = mount.providerUid;
    request.refreshGeneration = mount.refreshGeneration;
    request.refreshToken = *mount.refreshToken;
    request.rootPath = mount.mountPath;
    const qint64 id = *mountId;
    request.onTokenUpdated = [self, id](BaiduOAuthResult renewed) -> QCoro::Task<> {
        if (!self) {
            throw StateError(QStringLiteral("The mounts are gone"));
        }
        return self->persistBaiduTokenUpdate(id, std::move(renewed));
    };
    try {
        std::shared_ptr<CloudInterface> service = co_await connectBaiduNetdisk(std::move(request), connectorOptions_);
        co_return service;
    } catch (const BaiduTokenOutOfSync&) {
        showMountToast(S::current().baiduNetdiskTokenOutOfSync());
    } catch (const BaiduTokenBindingRequired&) {
        showMountToast(S::current().baiduNetdiskTokenOutOfSync());
    }
    co_return std::shared_ptr<CloudInterface>();
}
