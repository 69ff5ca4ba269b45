#include "app/service/app_package_info.h"

#ifndef TARVO_VERSION_NAME
#define TARVO_VERSION_NAME "0.0.0"
#endif
#ifndef TARVO_BUILD_NUMBER
#define TARVO_BUILD_NUMBER "0"
#endif

QString AppPackageInfo::versionName()
{
    return QStringLiteral(TARVO_VERSION_NAME);
}

QString AppPackageInfo::buildNumber()
{
    return QStringLiteral(TARVO_BUILD_NUMBER);
}
