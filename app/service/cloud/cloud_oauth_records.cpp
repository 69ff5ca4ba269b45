/*
 * Converts the sign-in records between their structs and JSON, checking each rule on the way in. A
 * pending sign-in nests a session and, once finished, a result, and reads both through their own
 * `fromJson`. The same readers serve broker answers and stored text, so what `toJson` writes must
 * stay readable by them. Wrong types end as FormatError, while broken rules of a result or of a
 * pending entry's provider, purpose and mount end as CloudOAuthException.
 */
#include "app/service/cloud/cloud_oauth_records.h"

#include "app/errors/cloud_oauth_exception.h"
#include "platform/tarvo_error.h"

#include <QJsonValue>

#include <cmath>

namespace {

// These names go into the error text of the member readers, as in "Invalid sign-in result:
// access_token".
const QString sessionWhat = QStringLiteral("sign-in session");
const QString resultWhat = QStringLiteral("sign-in result");
const QString pendingWhat = QStringLiteral("pending sign-in");

// The offset in the text is applied, so 12:00:00+02:00 becomes 10:00:00 UTC. Qt reads a text
// without an offset as local time. Milliseconds may be absent.
QDateTime parseIsoMoment(const QString& text)
{
    QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid()) {
        throw FormatError(QStringLiteral("Invalid sign-in session expiry"));
    }
    return moment.toUTC();
}

} // namespace

bool isCloudOAuthProvider(const QString& provider)
{
    // The comparison is exact, so "OneDrive" with capitals is refused.
    return provider == QLatin1String("onedrive") || provider == QLatin1String("dropbox");
}

CloudOAuthSession CloudOAuthSession::fromJson(const QJsonObject& json)
{
    CloudOAuthSession session;
    session.sessionId = cloud_json::requiredString(json, QStringLiteral("session_id"), sessionWhat);
    session.authUrl = QUrl(cloud_json::requiredString(json, QStringLiteral("auth_url"), sessionWhat), QUrl::StrictMode);
    if (!session.authUrl.isValid()) {
        // Kept as it came, an invalid address would not read back the same once stored.
        throw FormatError(QStringLiteral("Invalid sign-in session: auth_url"));
    }
    session.expiresAt = parseIsoMoment(cloud_json::requiredString(json, QStringLiteral("expires_at"), sessionWhat));
    return session;
}

cloud_json::OrderedObject CloudOAuthSession::toJson() const
{
    cloud_json::OrderedObject json;
    json.add(QStringLiteral("session_id"), sessionId);
    // The fully encoded form is what strict parsing in `fromJson` accepts when the stored session
    // is read again.
    json.add(QStringLiteral("auth_url"), authUrl.toString(QUrl::FullyEncoded));
    json.add(QStringLiteral("expires_at"), expiresAt.toUTC().toString(Qt::ISODateWithMs));
    return json;
}

CloudOAuthResult CloudOAuthResult::fromJson(const QJsonObject& json)
{
    using namespace cloud_json;
    CloudOAuthResult result;
    result.accessToken = requiredString(json, QStringLiteral("access_token"), resultWhat);
    result.refreshToken = requiredString(json, QStringLiteral("refresh_token"), resultWhat);
    // Truncation and clamping come before the range check below: 0.5 becomes 0 and is refused as
    // an expiry, while 1e300 becomes the largest qint64 and passes.
    result.expiresAt = truncatedInteger(requiredNumber(json, QStringLiteral("expires_at"), resultWhat));
    result.refreshGeneration = truncatedInteger(requiredNumber(json, QStringLiteral("refresh_generation"), resultWhat));
    result.providerUid = requiredString(json, QStringLiteral("provider_uid"), resultWhat);
    result.bindingId = requiredString(json, QStringLiteral("binding_id"), resultWhat);
    result.displayName = optionalString(json, QStringLiteral("display_name"), resultWhat);
    result.avatarUrl = optionalString(json, QStringLiteral("avatar_url"), resultWhat);
    // The type checks above accept empty text, so emptiness is tested here. The display name and
    // avatar address may be empty, and a generation of 0 is valid.
    if (result.accessToken.isEmpty() || result.refreshToken.isEmpty() || result.expiresAt <= 0 ||
        result.refreshGeneration < 0 || result.providerUid.isEmpty() || result.bindingId.isEmpty()) {
        throw CloudOAuthException(QStringLiteral("INVALID_OAUTH_RESULT"));
    }
    return result;
}

// Provider and broker address are not fields of the result, so the caller supplies them.
// `fromJson` ignores both, but CloudOAuthCredentials compares the provider when it checks the map.
cloud_json::OrderedObject CloudOAuthResult::toJson(const QString& provider, const QString& backendUrl) const
{
    cloud_json::OrderedObject json;
    json.add(QStringLiteral("provider"), provider);
    json.add(QStringLiteral("backend_url"), backendUrl);
    json.add(QStringLiteral("access_token"), accessToken);
    json.add(QStringLiteral("refresh_token"), refreshToken);
    json.add(QStringLiteral("expires_at"), expiresAt);
    json.add(QStringLiteral("refresh_generation"), refreshGeneration);
    json.add(QStringLiteral("provider_uid"), providerUid);
    json.add(QStringLiteral("binding_id"), bindingId);
    json.add(QStringLiteral("display_name"), displayName);
    json.add(QStringLiteral("avatar_url"), avatarUrl);
    return json;
}

PendingCloudOAuth PendingCloudOAuth::fromJson(const QJsonObject& json)
{
    const QJsonValue provider = json.value(QStringLiteral("provider"));
    const QJsonValue purpose = json.value(QStringLiteral("purpose"));
    const QJsonValue mountId = json.value(QStringLiteral("mount_id"));
    const bool absentPurpose = purpose.isUndefined() || purpose.isNull();
    // An entry without a purpose is read as a mount sign-in. A purpose of another type, such as 5,
    // gives empty text here and is refused below.
    const QString purposeText = absentPurpose ? QStringLiteral("mount") : purpose.toString();
    const bool sync = purposeText == QLatin1String("sync");
    // A null mount_id is allowed for sync, because `toJson` writes null when there is no mount.
    if (!provider.isString() || !isCloudOAuthProvider(provider.toString()) ||
        (!absentPurpose && !purpose.isString()) || (purposeText != QLatin1String("mount") && !sync) ||
        (sync && !mountId.isUndefined() && !mountId.isNull())) {
        throw CloudOAuthException(QStringLiteral("INVALID_PENDING_AUTH"));
    }
    PendingCloudOAuth pending;
    pending.provider = provider.toString();
    pending.isSync = sync;
    pending.backendUrl = cloud_json::requiredString(json, QStringLiteral("backend_url"), pendingWhat);
    if (!mountId.isUndefined() && !mountId.isNull()) {
        const double number = mountId.toDouble();
        if (!mountId.isDouble() || number != std::trunc(number) || std::abs(number) > 9.0e15) {
            throw FormatError(QStringLiteral("Invalid pending sign-in: mount_id"));
        }
        pending.mountId = qint64(number);
    }
    const QJsonValue binding = json.value(QStringLiteral("binding_id"));
    // Absent and null both mean no binding, while an empty text counts as a binding that is set.
    if (binding.isString()) {
        pending.bindingId = binding.toString();
    } else if (!binding.isUndefined() && !binding.isNull()) {
        throw FormatError(QStringLiteral("Invalid pending sign-in: binding_id"));
    }
    pending.session =
        CloudOAuthSession::fromJson(cloud_json::requiredObject(json, QStringLiteral("session"), pendingWhat));
    const QJsonValue result = json.value(QStringLiteral("result"));
    // A result that is present must pass all the checks of a fresh one; a broken one fails the
    // whole entry instead of being read as unfinished.
    if (result.isObject()) {
        pending.result = CloudOAuthResult::fromJson(result.toObject());
    } else if (!result.isUndefined() && !result.isNull()) {
        throw FormatError(QStringLiteral("Invalid pending sign-in: result"));
    }
    return pending;
}

QByteArray PendingCloudOAuth::toJson() const
{
    cloud_json::OrderedObject json;
    json.add(QStringLiteral("provider"), provider);
    json.add(QStringLiteral("backend_url"), backendUrl);
    json.add(QStringLiteral("mount_id"), mountId ? QJsonValue(*mountId) : QJsonValue(QJsonValue::Null));
    json.add(QStringLiteral("purpose"), isSync ? QStringLiteral("sync") : QStringLiteral("mount"));
    json.add(QStringLiteral("binding_id"), bindingId ? QJsonValue(*bindingId) : QJsonValue(QJsonValue::Null));
    // The session goes in as text because a QJsonObject would sort its members by key and lose
    // their order.
    json.addRaw(QStringLiteral("session"), session.toJson().text());
    // Unlike mount_id and binding_id, a missing result is left out, not written as null;
    // `fromJson` accepts either form.
    if (result) {
        json.addRaw(QStringLiteral("result"), result->toJson(provider, backendUrl).text());
    }
    return json.text();
}
