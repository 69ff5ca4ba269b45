#pragma once

#include "app/service/cloud/cloud_drive_session.h"
#include "app/service/cloud/cloud_oauth_records.h"
#include "app/service/cloud/cloud_secret_storage.h"
#include "app/service/cloud/oauth_drive_service.h"
#include "platform/serial_chain.h"
#include "platform/shared_future.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

// The OneDrive or Dropbox account of cloud sync, as stored under
// "sync_" + provider + "_oauth_credentials".
struct CloudSyncAccount {
    QString provider;
    QString backendUrl;
    QString rootPath = QStringLiteral("/");
    CloudOAuthResult result;
    QString authorizationSessionId;

    // The stored "provider" must be `provider` ("CREDENTIAL_PROVIDER_MISMATCH").
    static CloudSyncAccount fromJson(const QString& provider, const QJsonObject& json);
    QByteArray toJson() const;
    bool operator==(const CloudSyncAccount&) const = default;
};

// The sync accounts, one per provider ("onedrive", "dropbox"), and the connectors made from
// them. Writes of one provider run one after another; tokens a connector renews are saved
// only into the account they came from ("SYNC_ACCOUNT_CHANGED" otherwise); while a new
// sign-in of a provider runs no connector is handed out ("SYNC_AUTHORIZATION_IN_PROGRESS").
// One token session per provider is shared by every connector handed out for it.
class CloudSyncAccounts {
public:
    using ClientFactory = std::function<std::shared_ptr<CloudOAuthClient>(const QString& provider, const QString& backendUrl)>;
    using ConnectorFactory = std::function<std::shared_ptr<OAuthDriveService>(
        const QString& provider, std::shared_ptr<CloudDriveSession> session, const QString& rootPath)>;

    struct Options {
        CloudSecretStorage storage;
        ClientFactory clientFactory;       // default: a plain CloudOAuthClient
        ConnectorFactory connectorFactory; // default: OneDriveService or DropboxService, real endpoints
        std::function<qint64()> nowSeconds; // the sessions' clock
    };

    explicit CloudSyncAccounts(Options options);
    ~CloudSyncAccounts();

    // "sync_" + provider + "_oauth_credentials"; any other provider is an ArgumentError.
    static QString key(const QString& provider);

    // Loads once; concurrent callers share one load, a failed one is tried again next time.
    QCoro::Task<> load();
    std::optional<CloudSyncAccount> account(const QString& provider) const;
    bool authorizationInProgress() const;
    bool isAuthorizing(const QString& provider) const;

    QCoro::Task<> beginAuthorization(QString provider);
    void endAuthorization(const QString& provider);
    // A finished sign-in. Without `expectedBindingId` a stored account of another binding
    // fails ("SYNC_ACCOUNT_CHANGED"); with it, the stored and the new binding and account
    // must match it ("TOKEN_BINDING_ACCOUNT_MISMATCH"). The same session id saves once.
    QCoro::Task<> saveAuthorization(QString provider, CloudOAuthResult result, QString backendUrl,
                                    std::optional<QString> expectedBindingId, QString sessionId);
    // A connector on the stored account, or none when nothing is stored. The caller connects it.
    QCoro::Task<std::shared_ptr<OAuthDriveService>> service(QString provider, QString clientInstanceId,
                                                           std::optional<QString> rootPath = std::nullopt);
    QCoro::Task<> saveRootPath(QString provider, QString path);
    QCoro::Task<> remove(QString provider);

private:
    struct Shared;
    static QCoro::Task<> loadAll(std::shared_ptr<Shared> shared);
    static QCoro::Task<> store(std::shared_ptr<Shared> shared, CloudSyncAccount account);
    static QCoro::Task<> saveInChain(std::shared_ptr<Shared> shared, QString provider, CloudOAuthResult result,
                                     QString backendUrl, std::optional<QString> expectedBindingId, QString sessionId);
    static QCoro::Task<> tokenUpdated(std::weak_ptr<Shared> weak, std::weak_ptr<CloudDriveSession> session,
                                      QString provider, CloudOAuthResult result);
    static QCoro::Task<> storeRenewed(std::shared_ptr<Shared> shared, std::weak_ptr<CloudDriveSession> session,
                                      QString provider, CloudOAuthResult result);
    static QCoro::Task<> saveRootInChain(std::shared_ptr<Shared> shared, QString provider, QString path);
    static QCoro::Task<> removeInChain(std::shared_ptr<Shared> shared, QString provider);

    // The state lives apart, so a write still running when this object goes stays sound.
    std::shared_ptr<Shared> shared_;
};
