/*
 * Converts a theme mode to its stored text and back, reads and writes it through a preferences
 * store opened on each call, and keeps one process-wide host record through which other code
 * reaches the running page.
 */
#include "app/service/my_manager.h"

#include "platform/app_paths.h"
#include "platform/preferences_store.h"

QString MyManager::textOf(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("ThemeMode.light");
    case ThemeMode::dark:
        return QStringLiteral("ThemeMode.dark");
    case ThemeMode::system:
        // Leaves the switch, so system shares the final return with a value outside the
        // enumerators.
        break;
    }
    return QStringLiteral("ThemeMode.system");
}

ThemeMode MyManager::modeOf(const QString& text)
{
    if (text == QLatin1String("ThemeMode.light")) {
        return ThemeMode::light;
    }
    if (text == QLatin1String("ThemeMode.dark")) {
        return ThemeMode::dark;
    }
    return ThemeMode::system;
}

QCoro::Task<ThemeMode> MyManager::load()
{
    auto store = co_await PreferencesStore::open(AppPaths::preferencesFile());
    // A missing key takes the same way as an unknown text and ends as system.
    co_return modeOf(store->getString(themeModeKey).value_or(QString()));
}

QCoro::Task<> MyManager::save(ThemeMode mode)
{
    auto store = co_await PreferencesStore::open(AppPaths::preferencesFile());
    co_await store->setString(themeModeKey, textOf(mode));
}

namespace {

struct RegisteredHost {
    QPointer<QObject> owner;
    MyManager::Host host;
};

RegisteredHost& registeredHost()
{
    static RegisteredHost registered;
    return registered;
}

} // namespace

void MyManager::setHost(QObject* owner, Host host)
{
    registeredHost() = {owner, std::move(host)};
}

const MyManager::Host* MyManager::host()
{
    const RegisteredHost& registered = registeredHost();
    // The QPointer turns null when the owner is destroyed, so callbacks that may refer to it are
    // no longer handed out.
    return registered.owner ? &registered.host : nullptr;
}
