/*
 * Keeps a single pending sign-in as JSON text under one fixed key. `read` and `clear` both go
 * through `decode`, so text that does not parse throws before anything is removed.
 */
#include "app/service/cloud/cloud_oauth_pending_store.h"

#include "platform/tarvo_error.h"

// Without a clock from the caller the system's UTC time is used; a given one lets expiry be tested
// at a chosen moment.
CloudOAuthPendingStore::CloudOAuthPendingStore(CloudSecretStorage storage, std::function<QDateTime()> now)
    : storage_(std::move(storage)), now_(now ? std::move(now) : []() { return QDateTime::currentDateTimeUtc(); })
{
}

PendingCloudOAuth CloudOAuthPendingStore::decode(const QString& text)
{
    const std::optional<QJsonValue> value = cloud_json::parse(text.toUtf8());
    if (!value || !value->isObject()) {
        throw FormatError(QStringLiteral("The stored pending sign-in is not a JSON object"));
    }
    return PendingCloudOAuth::fromJson(value->toObject());
}

QCoro::Task<std::optional<PendingCloudOAuth>> CloudOAuthPendingStore::read()
{
    const QString text = co_await storage_.read(key);
    if (text.isEmpty()) {
        co_return std::nullopt;
    }
    PendingCloudOAuth pending = decode(text);
    // A session counts as expired at the very moment of `expiresAt`. Once a result is there the
    // tokens have been obtained, so the session's expiry no longer matters.
    if (!pending.result && now_() >= pending.session.expiresAt) {
        co_await storage_.remove(key);
        co_return std::nullopt;
    }
    co_return pending;
}

QCoro::Task<> CloudOAuthPendingStore::save(PendingCloudOAuth pending)
{
    co_await storage_.write(key, QString::fromUtf8(pending.toJson()));
}

QCoro::Task<> CloudOAuthPendingStore::clear(QString sessionId)
{
    const QString text = co_await storage_.read(key);
    if (text.isEmpty()) {
        co_return;
    }
    // Comparing ids keeps a late clear for an earlier sign-in from deleting the newer one that
    // replaced it.
    if (decode(text).session.sessionId == sessionId) {
        co_await storage_.remove(key);
    }
}
