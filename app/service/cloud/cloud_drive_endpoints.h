#pragma once

#include <QString>

// The service roots of the two drives. The defaults are the real services; each is a
// setting, so a test (or a proxy) can point a connector elsewhere.
struct CloudDriveEndpoints {
    static inline const QString graphRootKey = QStringLiteral("oneDriveGraphRoot");
    static inline const QString dropboxApiKey = QStringLiteral("dropboxApiHost");
    static inline const QString dropboxContentKey = QStringLiteral("dropboxContentHost");

    QString graphRoot = QStringLiteral("https://graph.microsoft.com");
    QString dropboxApi = QStringLiteral("https://api.dropboxapi.com");
    QString dropboxContent = QStringLiteral("https://content.dropboxapi.com");

    // The real services unless a setting points elsewhere.
    static CloudDriveEndpoints configured();
};
