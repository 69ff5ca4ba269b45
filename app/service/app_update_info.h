#pragma once

#include "app/service/app_update_availability.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// The newest build as the update service describes it.
class AppUpdateInfo {
public:
    // Strict: every key of the response is checked for presence and type, in the order
    // the service documents, and an integer must be written as one (no fraction, no
    // exponent, no string). Fails with FormatError "Invalid <key> in update check response".
    static AppUpdateInfo fromResponseJson(const QJsonObject& json);
    // The raw body: anything but a JSON object is "Invalid update check response".
    static AppUpdateInfo fromResponseBody(const QByteArray& body);

    const QString& latestVersion() const { return latestVersion_; }
    qint64 buildNumber() const { return buildNumber_; }
    const QString& releaseNotes() const { return releaseNotes_; }
    bool forceUpdate() const { return forceUpdate_; }
    const QMap<QString, QString>& downloadUrls() const { return downloadUrls_; }
    std::optional<qint64> forceUpdateBuildNumber() const { return forceUpdateBuildNumber_; }

    // The download address of this platform: the "linux" entry when the service names
    // one, else the fallback (the web site). Only https addresses are taken; anything else
    // is an invalid answer (FormatError).
    QString downloadUrlFor(const QString& fallback) const;

    AppUpdateAvailability availabilityFor(qint64 installedBuild) const;

private:
    // `nonIntegerPaths`: paths of numbers written with a fraction or an exponent.
    static AppUpdateInfo fromResponse(const QJsonObject& json, QSet<QString> nonIntegerPaths);

    QString latestVersion_;
    qint64 buildNumber_ = 0;
    QString releaseNotes_;
    bool forceUpdate_ = false;
    QMap<QString, QString> downloadUrls_;
    std::optional<qint64> forceUpdateBuildNumber_;
};
