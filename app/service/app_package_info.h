#pragma once

#include <QString>

// The version name and build number of this build, as the package states them.
class AppPackageInfo {
public:
    static QString versionName();
    static QString buildNumber();
};
