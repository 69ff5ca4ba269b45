/*
 * Stores and loads the token result of a mount as JSON text in secure storage. `write` and `read`
 * build the same storage key and run the same `validate`, so a map with another provider or a
 * broken token rule is refused in both directions.
 */
#include "app/service/cloud/cloud_oauth_credentials.h"

#include "app/errors/cloud_oauth_exception.h"
#include "app/service/cloud/cloud_oauth_records.h"
#include "platform/tarvo_error.h"

#include <QJsonDocument>

// Entries are found again only by this exact text, so changing its form would leave stored
// credentials out of reach.
QString CloudOAuthCredentials::key(qint64 mountId)
{
    return QStringLiteral("mount_") + QString::number(mountId) + QStringLiteral("_oauth_credentials");
}

void CloudOAuthCredentials::validate(const QString& provider, const QJsonObject& credentials)
{
    if (!isCloudOAuthProvider(provider) || credentials.value(QStringLiteral("provider")).toString() != provider ||
        !credentials.value(QStringLiteral("provider")).isString()) {
        throw CloudOAuthException(QStringLiteral("CREDENTIAL_PROVIDER_MISMATCH"));
    }
    // Called only for its checks; the record it builds is dropped.
    CloudOAuthResult::fromJson(credentials);
}

QCoro::Task<> CloudOAuthCredentials::write(qint64 mountId, QString provider, QJsonObject credentials,
                                           CloudSecretStorage storage)
{
    // Checking first means that a refused map leaves the stored entry as it was.
    validate(provider, credentials);
    co_await storage.write(key(mountId), QString::fromUtf8(QJsonDocument(credentials).toJson(QJsonDocument::Compact)));
}

QCoro::Task<std::optional<QJsonObject>> CloudOAuthCredentials::read(qint64 mountId, QString provider,
                                                                    CloudSecretStorage storage)
{
    const QString text = co_await storage.read(key(mountId));
    if (text.isEmpty()) {
        co_return std::nullopt;
    }
    const std::optional<QJsonValue> value = cloud_json::parse(text.toUtf8());
    if (!value) {
        throw FormatError(QStringLiteral("The stored drive credentials are not JSON"));
    }
    if (!value->isObject()) {
        throw FormatError(QStringLiteral("The stored drive credentials are not a JSON object"));
    }
    const QJsonObject credentials = value->toObject();
    validate(provider, credentials);
    // The whole object is returned, including members the check does not look at, such as
    // "backend_url".
    co_return credentials;
}
