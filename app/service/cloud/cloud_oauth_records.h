#pragma once

#include "app/service/cloud/cloud_json.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

// The records of a drive sign-in through the token broker. Every holder of a
// CloudOAuthResult holds a valid one: reading checks each rule and fails with
// CloudOAuthException "INVALID_OAUTH_RESULT" (a rule broken) or a FormatError (a member
// missing or of another type).

// "onedrive" or "dropbox": the providers that sign in through the broker's OAuth client.
bool isCloudOAuthProvider(const QString& provider);

// One sign-in session at the broker.
struct CloudOAuthSession {
    QString sessionId;
    QUrl authUrl;
    QDateTime expiresAt; // UTC

    static CloudOAuthSession fromJson(const QJsonObject& json);
    cloud_json::OrderedObject toJson() const;
    bool operator==(const CloudOAuthSession&) const = default;
};

// The tokens of one signed-in drive account.
struct CloudOAuthResult {
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0; // seconds since 1970 UTC
    qint64 refreshGeneration = 0;
    QString providerUid;
    QString bindingId;
    QString displayName;
    QString avatarUrl;

    static CloudOAuthResult fromJson(const QJsonObject& json);
    // The stored form: "provider", "backend_url", then the token members, in order.
    cloud_json::OrderedObject toJson(const QString& provider, const QString& backendUrl) const;
    bool operator==(const CloudOAuthResult&) const = default;
};

// A sign-in under way, kept across restarts under "pendingCloudOAuthReturn".
struct PendingCloudOAuth {
    QString provider;
    QString backendUrl;
    std::optional<qint64> mountId; // never set for sync
    bool isSync = false;
    std::optional<QString> bindingId;
    CloudOAuthSession session;
    std::optional<CloudOAuthResult> result;

    // Unknown provider or purpose, or a sync entry naming a mount: "INVALID_PENDING_AUTH".
    static PendingCloudOAuth fromJson(const QJsonObject& json);
    QByteArray toJson() const;
    bool operator==(const PendingCloudOAuth&) const = default;
};
