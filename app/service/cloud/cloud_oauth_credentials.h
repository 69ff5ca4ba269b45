#pragma once

#include "app/service/cloud/cloud_secret_storage.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The token result of each OneDrive or Dropbox mount, under "mount_" + id +
// "_oauth_credentials" in secure storage: the stored form of CloudOAuthResult with the
// mount's provider and broker address. Checked before it is written and after it is read.
class CloudOAuthCredentials {
public:
    static QString key(qint64 mountId);
    // The provider must be one of the two and the map's "provider" the same
    // ("CREDENTIAL_PROVIDER_MISMATCH"); the map must read as a valid result.
    static void validate(const QString& provider, const QJsonObject& credentials);
    static QCoro::Task<> write(qint64 mountId, QString provider, QJsonObject credentials, CloudSecretStorage storage);
    // None when nothing is stored.
    static QCoro::Task<std::optional<QJsonObject>> read(qint64 mountId, QString provider, CloudSecretStorage storage);
};
