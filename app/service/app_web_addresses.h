#pragma once

#include <QString>

// Where the application's services live. Both are settings (preference keys below) with
// the project's own addresses as defaults, so a build or a test can point elsewhere.
class AppWebAddresses {
public:
    static inline const QString updateServiceKey = QStringLiteral("updateServiceBaseUrl");
    static inline const QString websiteKey = QStringLiteral("websiteBaseUrl");
    static inline const QString defaultUpdateService = QStringLiteral("https://api.tarvo.top");
    static inline const QString defaultWebsite = QStringLiteral("https://tarvo.top/");

    // The base address of the update endpoint, without a trailing slash.
    static QString updateServiceBaseUrl();
    // The web site's base address, ending in a slash.
    static QString websiteBaseUrl();
};
