#pragma once

#include "app/service/cloud/cloud_oauth_records.h"
#include "app/service/cloud/cloud_secret_storage.h"

#include <QDateTime>

#include <functional>
#include <optional>

// The one sign-in under way, kept in secure storage under "pendingCloudOAuthReturn" so a
// sign-in finished in the browser while the app was closed completes at the next start.
// A new one replaces the stored one.
class CloudOAuthPendingStore {
public:
    static inline const QString key = QStringLiteral("pendingCloudOAuthReturn");

    explicit CloudOAuthPendingStore(CloudSecretStorage storage, std::function<QDateTime()> now = {});

    // None when nothing is stored, or when the stored record has no result and its session
    // has expired (it is deleted then). A stored text that does not read fails, and stays.
    QCoro::Task<std::optional<PendingCloudOAuth>> read();
    QCoro::Task<> save(PendingCloudOAuth pending);
    // Deletes the record only when its session id is this one.
    QCoro::Task<> clear(QString sessionId);

    // The text form, checked: FormatError for no JSON object, the record's own errors.
    static PendingCloudOAuth decode(const QString& text);

private:
    CloudSecretStorage storage_;
    std::function<QDateTime()> now_;
};
