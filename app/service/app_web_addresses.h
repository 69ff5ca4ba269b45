#pragma once

#include <QString>

// Where the application's services live. Both are settings (preference keys below), so a
// build or a test can point elsewhere. The update service has no address unless the build
// names one (TARVO_UPDATE_SERVICE_URL): a default install never reaches out by itself.
class AppWebAddresses {
public:
    static inline const QString updateServiceKey = QStringLiteral("updateServiceBaseUrl");
    static inline const QString websiteKey = QStringLiteral("websiteBaseUrl");
    static inline const QString defaultWebsite = QStringLiteral("https://tarvo.top/");

    // The build's update service address; empty unless the package names one.
    static QString defaultUpdateService();
    // The base address of the update endpoint, without a trailing slash; empty when none
    // is set, and then the check fails without a request.
    static QString updateServiceBaseUrl();
    // The web site's base address, ending in a slash.
    static QString websiteBaseUrl();
};
