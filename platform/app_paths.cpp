/*
 * Works out each storage path on every call and creates its folder before returning it. A
 * non-empty TARVO_HOME wins over the platform's standard locations; an empty one counts as unset.
 */
#include "platform/app_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace {

QString homeOverride()
{
    return qEnvironmentVariable("TARVO_HOME");
}

QString ensured(const QString& path)
{
    // mkpath also creates missing parents and accepts a folder that already exists.
    QDir().mkpath(path);
    return path;
}

QString standardOrFallback(QStandardPaths::StandardLocation location, const QString& fallbackName)
{
    QString path = QStandardPaths::writableLocation(location);
    // Qt returns an empty path when it cannot determine a location; a folder under the home
    // directory's .tarvo then takes its place.
    if (path.isEmpty()) {
        path = QDir::homePath() + QStringLiteral("/.tarvo/") + fallbackName;
    }
    return path;
}

} // namespace

QString AppPaths::documentsDir()
{
    const QString home = homeOverride();
    if (!home.isEmpty()) {
        return ensured(home + QStringLiteral("/documents"));
    }
    return ensured(standardOrFallback(QStandardPaths::AppDataLocation, QStringLiteral("documents")));
}

QString AppPaths::temporaryDir()
{
    const QString home = homeOverride();
    if (!home.isEmpty()) {
        return ensured(home + QStringLiteral("/tmp"));
    }
    return ensured(QDir::tempPath());
}

QString AppPaths::privateTemporaryDir()
{
    const QString home = homeOverride();
    if (!home.isEmpty()) {
        // Under the override this is the same folder as temporaryDir(), so file names from both
        // share one space.
        return ensured(home + QStringLiteral("/tmp"));
    }
    return ensured(standardOrFallback(QStandardPaths::CacheLocation, QStringLiteral("cache")) + QStringLiteral("/tmp"));
}

QString AppPaths::preferencesFile()
{
    const QString home = homeOverride();
    if (!home.isEmpty()) {
        // Only the folder is created, not the file: with TARVO_HOME=/t the result is
        // /t/preferences.ini.
        return ensured(home) + QStringLiteral("/preferences.ini");
    }
    return ensured(standardOrFallback(QStandardPaths::AppConfigLocation, QStringLiteral("config")))
        + QStringLiteral("/preferences.ini");
}

QString AppPaths::supportDir()
{
    const QString home = homeOverride();
    if (!home.isEmpty()) {
        return ensured(home + QStringLiteral("/support"));
    }
    return ensured(standardOrFallback(QStandardPaths::AppLocalDataLocation, QStringLiteral("support"))
                   + QStringLiteral("/support"));
}
