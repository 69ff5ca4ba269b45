#pragma once

#include "app/model/app_color_theme.h"

#include <qcoro/qcorotask.h>

class SettingsPageController;

// The custom colour theme operations of the settings controller: stored in the library
// database, selected through the main controller, carried to other devices by sync.
class SettingsAppColorThemes {
public:
    // The main controller reloads the themes; the settings' theme colour follows its
    // selection (a deleted selected theme falls back to "blue").
    static QCoro::Task<> refreshAppColorThemes(SettingsPageController& settings, bool persistFallback = true);
    // Stores the theme (replacing one of the same id), refreshes, selects it when asked,
    // then starts a theme sync without waiting. "Task Not Finished" while a sync runs,
    // before anything is written.
    static QCoro::Task<> saveAppColorTheme(SettingsPageController& settings, AppColorTheme theme, bool selectAfterSave);
    // The same guard and sync.
    static QCoro::Task<> deleteAppColorTheme(SettingsPageController& settings, QString themeId);
};
