#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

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
};
