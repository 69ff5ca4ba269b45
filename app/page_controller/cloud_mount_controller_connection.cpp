/*
 * Opens a connector for a saved mount and reports why it could not. connectMountReporting sends
 * local folders straight to tryConnect, account drives and Baidu to their own connects, and probes
 * the main host of a server first when a backup address exists. connectMount keeps the failure
 * text per mount in connectFailures_ until takeConnectFailure collects it, while the test methods
 * return it in their result. Account drives share one session per mount id through driveSessions_.
 * Callbacks handed to connectors hold a QPointer, because they may outlive the controller.
 */
#include "app/page_controller/cloud_mount_controller.h"

#include "app/errors/baidu_token_binding_required.h"
#include "app/errors/baidu_token_out_of_sync.h"
#include "app/errors/cloud_oauth_exception.h"
#include "app/generated/l10n.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/service/cloud/book_server_service.h"
#include "app/service/cloud/cloud_drive_session.h"
#include "app/service/cloud/mount_connector_factory.h"
#include "app/service/cloud/opds_service.h"
#include "app/service/cloud/cloudreve_service.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/local_folder_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/user_error_text.h"
#include "app/service/user_notice.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include "app/service/cloud/socket_signal.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {

// The limit covers the whole probe, name lookup included. The failure text in hostProbeFailure
// spells out 5 seconds, so the two change together.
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

// Why the connector's connect gave false, where it says.
QString connectorFailureOf(const CloudInterface* service)
{
    // A connector of a class not listed gives an empty text, and tryConnect then names the host
    // alone.
    if (const auto* dav = dynamic_cast<const WebdavService*>(service)) {
        return dav->lastConnectError();
    }
    if (const auto* smb = dynamic_cast<const SmbService*>(service)) {
        return smb->lastConnectError();
    }
    if (const auto* ftp = dynamic_cast<const FtpService*>(service)) {
        return ftp->lastConnectError();
    }
    if (const auto* folder = dynamic_cast<const LocalFolderService*>(service)) {
        return folder->lastConnectError();
    }
    if (const auto* cloudreve = dynamic_cast<const CloudreveService*>(service)) {
        return cloudreve->lastConnectError();
    }
    if (const auto* opds = dynamic_cast<const OpdsService*>(service)) {
        return opds->lastConnectError();
    }
    if (const auto* server = dynamic_cast<const BookServerService*>(service)) {
        return server->lastConnectError();
    }
    return {};
}

// What a failure names: the host (with an explicit port) of a server address, the path
// of a local folder; never the user info an address may carry.
QString connectionHostOf(const QString& type, const QString& address)
{
    // A path is returned before the '@' cut below can touch it: /home/a@b/books would otherwise
    // come out as b/books.
    if (type == QLatin1String("local_folder")) {
        return address;
    }
    const QUrl url(address.trimmed());
    // QUrl finds no host in an address without a scheme: user:pw@nas/books parses as scheme user
    // and path pw@nas/books. Cutting after the last '@' leaves nas/books. A text without '@' stays
    // whole, since lastIndexOf gives -1 and the cut starts at 0.
    if (!url.isValid() || url.host().isEmpty()) {
        const QString text = address.trimmed();
        return text.mid(text.lastIndexOf(QLatin1Char('@')) + 1);
    }
    QString host = url.host();
    // QUrl gives an IPv6 host without its brackets, so ::1 with port 8080 is put together as
    // [::1]:8080.
    if (host.contains(QLatin1Char(':'))) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    return url.port() > 0 ? host + QLatin1Char(':') + QString::number(url.port()) : host;
}

} // namespace

// A port in the address wins over the scheme: https with port 5006 is probed on 5006, without one
// on 443. A scheme not listed, http among them, falls to 80.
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
    const QString failure = co_await hostProbeFailure(std::move(address));
    co_return failure.isEmpty();
}

// Makes a bare TCP connection and gives an empty string on success, otherwise a reason to show. No
// sign-in takes place, so a host that passes can still refuse the account in tryConnect.
QCoro::Task<QString> CloudMountController::hostProbeFailure(QString address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        co_return QStringLiteral("Not a valid address");
    }
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(url.host(), static_cast<quint16>(probePort(url)));
    const QDeadlineTimer deadline(probeLimit);
    while (socket->state() != QAbstractSocket::ConnectedState) {
        if (socket->state() == QAbstractSocket::UnconnectedState || deadline.hasExpired()) {
            // The time-out text is for a socket still trying. One that is already back to
            // unconnected keeps its own error, such as a refused connection, even if the deadline
            // has passed too.
            const QString reason = deadline.hasExpired() && socket->state() != QAbstractSocket::UnconnectedState
                                       ? QStringLiteral("No answer within 5 seconds")
                                       : socket->errorString();
            socket->abort();
            // Callers take an empty string as success, so a failure without an error text still
            // needs some words.
            co_return reason.isEmpty() ? QStringLiteral("Cannot connect") : reason;
        }
        // The deadline can run out between the check above and this call. The floor of 1 ms keeps
        // the wait above zero, and the next round sees the expiry.
        co_await detail::SocketSignal(socket.get(), std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    }
    socket->abort();
    co_return QString();
}

// Creates the connector for the type and awaits its connect; the result is null when it does not
// connect. With a failures list, a false answer adds a line of host and reason, and so does an
// exception unless rethrow is set. Without a list, exceptions reach the caller. tokenMountId names
// the mount whose stored password a renewed Cloudreve token replaces.
QCoro::Task<std::shared_ptr<CloudInterface>> CloudMountController::tryConnect(QString type, QString address,
                                                                             QString account, QString password,
                                                                             QStringList* failures, bool rethrow,
                                                                             std::optional<qint64> tokenMountId)
{
    if (type == QLatin1String("local_folder")) {
        account.clear();
        password.clear();
    }
    // A copy, so the callback tied to this mount does not stay in the options that later connects
    // start from.
    MountConnectorOptions options = connectorOptions_;
    if (type == QLatin1String("cloudreve") && tokenMountId) {
        options.onCloudreveRefreshTokenRenewed = [self = QPointer<CloudMountController>(this),
                                                  id = *tokenMountId](QString token) {
            return storeRenewedCloudreveToken(self, id, std::move(token));
        };
    }
    std::shared_ptr<CloudInterface> service = createMountConnector(type, options);
    if (!service) {
        if (failures) {
            failures->append(connectionHostOf(type, address) + QStringLiteral(": ") +
                             QStringLiteral("This kind of mount cannot be tested"));
        }
        co_return std::shared_ptr<CloudInterface>();
    }
    bool connected = false;
    QString reason;
    try {
        connected = co_await service->connect(address, account, password);
        reason = connectorFailureOf(service.get());
    } catch (const std::exception& error) {
        if (!failures || rethrow) {
            throw;
        }
        reason = redactSecrets(errorText(error));
    }
    if (!connected && failures) {
        // The host leads the text already: "Connection to host/path failed: " says it twice.
        static const QRegularExpression restated(QStringLiteral("^Connection to \\S+ failed: "));
        // For host nas, "Connection to nas/books failed: timed out" ends up as "nas: timed out".
        // The pattern allows no spaces in the address, so a text naming a path with a space keeps
        // its opening.
        reason.remove(restated);
        const QString host = connectionHostOf(type, address);
        failures->append(reason.isEmpty() ? host : host + QStringLiteral(": ") + reason);
    }
    co_return connected ? service : std::shared_ptr<CloudInterface>();
}

// Writes a renewed token to the keychain, to the loaded mount and, where the row has one, to the
// envelope. A Cloudreve mount keeps this token in its password slot. The controller may go away at
// each co_await, so self is checked again after them.
QCoro::Task<> CloudMountController::storeRenewedCloudreveToken(QPointer<CloudMountController> self, qint64 mountId,
                                                               QString token)
{
    // saveOptionalSecure deletes the entry for an empty value, so an empty token would wipe the
    // stored one.
    if (!self || token.isEmpty()) {
        co_return;
    }
    co_await self->saveOptionalSecure(mountId, QStringLiteral("password"), token);
    if (!self) {
        co_return;
    }
    std::optional<CloudMount> stored;
    for (CloudMount& mount : self->mounts_) {
        if (mount.numericId() == mountId) {
            mount.password = token;
            stored = mount;
        }
    }
    // The sealed copy a sync publishes carries the renewed token too.
    if (stored && !stored->encCredentials.isEmpty()) {
        // This renews the envelope in the copy only. mounts_ may have been replaced during the
        // wait, so the mount is looked up by id again to receive it.
        co_await self->persistEncryptedCredentials(*stored);
        if (self) {
            for (CloudMount& mount : self->mounts_) {
                if (mount.numericId() == mountId) {
                    mount.encCredentials = stored->encCredentials;
                }
            }
        }
    }
}

QCoro::Task<std::shared_ptr<CloudInterface>> CloudMountController::connectMount(CloudMount mount)
{
    QPointer<CloudMountController> self(this);
    const QString key = mount.selectionKey();
    // A text left from an earlier try goes first, so after a success takeConnectFailure finds
    // nothing.
    connectFailures_.remove(key);
    // A connector that answers false says why; the library page shows it.
    QStringList failures;
    // rethrow is true here: an exception passes on to the caller and leaves no entry in
    // connectFailures_.
    std::shared_ptr<CloudInterface> service = co_await connectMountReporting(std::move(mount), &failures, true);
    if (self && !service && !failures.isEmpty()) {
        self->connectFailures_.insert(key, withReasonsInUsersWords(failures.join(QStringLiteral("; "))));
    }
    co_return service;
}

// Hands the text out once; a second call without a new failed connect gives nullopt.
std::optional<QString> CloudMountController::takeConnectFailure(const QString& selectionKey)
{
    if (!connectFailures_.contains(selectionKey)) {
        return std::nullopt;
    }
    return connectFailures_.take(selectionKey);
}

// Picks the connect for the mount's kind. A server without a backup address is tried at once. With
// one, the main host is probed first, and the backup is tried when the probe fails or the main
// connector answers false. The list may therefore hold a line for the main address even when the
// backup connects.
QCoro::Task<std::shared_ptr<CloudInterface>> CloudMountController::connectMountReporting(CloudMount mount,
                                                                                        QStringList* failures,
                                                                                        bool rethrow)
{
    // An unconfigured mount ends here with no reason noted. The code below dereferences mount.url
    // without a further check and relies on this one.
    if (!mount.isConfigured()) {
        co_return std::shared_ptr<CloudInterface>();
    }
    if (mount.type == QLatin1String("local_folder")) {
        std::shared_ptr<CloudInterface> local =
            co_await tryConnect(mount.type, *mount.url, QString(), QString(), failures, rethrow);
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
        const QString probe = co_await hostProbeFailure(*mount.url);
        tryMain = probe.isEmpty();
        if (!tryMain && failures) {
            failures->append(connectionHostOf(mount.type, *mount.url) + QStringLiteral(": ") + probe);
        }
    }
    if (tryMain) {
        std::shared_ptr<CloudInterface> service =
            co_await tryConnect(mount.type, *mount.url, account, password, failures, rethrow, mount.accountMountId());
        if (service) {
            configureConnected(service, mount);
            co_return service;
        }
    }
    if (!hasBackup || !self) {
        co_return std::shared_ptr<CloudInterface>();
    }
    showMountToast(S::current().connectingBackupUrl());
    // Account and password fall back separately: a backup with its own account but no password
    // uses that account with the main password.
    const QString backupAccount = presentAndNotEmpty(mount.backupAccount) ? *mount.backupAccount : account;
    const QString backupPassword = presentAndNotEmpty(mount.backupPassword) ? *mount.backupPassword : password;
    // The mount id goes along only when the main password is in use. A token renewed from a
    // separate backup password would otherwise be stored over the main one, since
    // storeRenewedCloudreveToken writes the password slot.
    std::shared_ptr<CloudInterface> backup =
        co_await tryConnect(mount.type, *mount.backupUrl, backupAccount, backupPassword, failures, rethrow,
                            presentAndNotEmpty(mount.backupPassword) ? std::nullopt : mount.accountMountId());
    if (backup) {
        configureConnected(backup, mount);
    }
    co_return backup;
}

// A connected result reads as success even if failures holds a line, as when the main address
// failed and the backup answered.
QString MountTestResult::toastText() const
{
    const S& texts = S::current();
    if (connected) {
        return texts.testSuccess();
    }
    return failures.isEmpty() ? texts.testFailed() : texts.testFailed() + QStringLiteral(": ") + failures.join(QStringLiteral("; "));
}

// Leaves connectFailures_ alone and turns exceptions into a line of the result, so a failed
// sign-in gives the caller a result as well.
QCoro::Task<MountTestResult> CloudMountController::testMountConnection(CloudMount mount)
{
    MountTestResult result;
    std::shared_ptr<CloudInterface> service;
    try {
        service = co_await connectMountReporting(std::move(mount), &result.failures);
    } catch (const std::exception& error) {
        // A drive's sign-in error has shown its own toast; the test still says why.
        result.failures.append(redactSecrets(errorText(error)));
    }
    // Casting a null service gives null, so a failed test skips the close.
    if (auto* smb = dynamic_cast<SmbService*>(service.get())) {
        co_await smb->close();
    }
    result.connected = service != nullptr;
    co_return result;
}

QCoro::Task<MountTestResult> CloudMountController::testConnection(QString folderReference)
{
    MountTestResult result;
    const std::shared_ptr<CloudInterface> service =
        co_await tryConnect(QStringLiteral("local_folder"), folderReference, QString(), QString(), &result.failures);
    result.connected = service != nullptr;
    co_return result;
}

// Builds the drive connector on the account's shared session. With root set it starts at / instead
// of the mount's path. Missing tokens give null without a toast; a sign-in error shows one and is
// thrown on.
QCoro::Task<std::shared_ptr<CloudInterface>> CloudMountController::connectOAuthMount(CloudMount mount, bool root)
{
    const std::optional<qint64> mountId = mount.accountMountId();
    if (!mountId || !mount.oauthCredentials) {
        co_return std::shared_ptr<CloudInterface>();
    }
    QPointer<CloudMountController> self(this);
    const CloudOAuthResult result = CloudOAuthResult::fromJson(*mount.oauthCredentials);
    const QString broker = brokerBase(mount);
    // A kept session serves only while both its binding and its broker match the stored
    // credentials; otherwise a new one takes its place.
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
        // Not a coroutine itself: it hands back the member's task, so its captures are not read
        // after the call returns. With the controller gone it throws, because nothing could store
        // the tokens.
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
        // The listing is made for its errors; what it lists is not used.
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

// Fills a request from the stored tokens for connectBaiduNetdisk. Unlike connectOAuthMount, it
// answers the two token errors with a toast and null, so testMountConnection gets no reason line
// for them. Other exceptions go on to the caller.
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
