#pragma once

#include <QList>
#include <QString>

// The version name and build number of this build, as the package states them.
class AppPackageInfo {
public:
    static QString versionName();
    static QString buildNumber();
    // The notice under the name in the about dialog and on the licences page.
    static QString legalNotice();
    // The libraries the package contains, each with its licence, for the licences page.
    struct Library {
        QString name;
        QString license;
    };
    static QList<Library> libraries();
};
