#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

enum class ThemeMode { system, light, dark };

// Where the theme mode is kept: "themeMode" in the preferences file, as
// "ThemeMode.system", "ThemeMode.light" or "ThemeMode.dark". Opens the store itself for
// each read and write.
class MyManager {
public:
    static inline const QString themeModeKey = QStringLiteral("themeMode");

    static QString textOf(ThemeMode mode);
    // An absent or unknown text is system.
    static ThemeMode modeOf(const QString& text);

    static QCoro::Task<ThemeMode> load();
    static QCoro::Task<> save(ThemeMode mode);

    // The running application page redraws in a mode at once (and has it saved); it
    // registers here while `owner` lives, and the settings go through it.
    struct Host {
        std::function<ThemeMode()> themeMode;
        std::function<void(ThemeMode)> setThemeMode;
    };
    static void setHost(QObject* owner, Host host);
    // None once the owner is gone.
    static const Host* host();
};
