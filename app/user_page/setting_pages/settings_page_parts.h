#pragma once

#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/settings/settings_page_scaffold.h"

// The frame and the groups of a settings sub-page, with every other option at its default.
inline GroupSettings* settingsGroup(const QString& title, const QList<QWidget*>& rows)
{
    GroupSettings::Options options;
    options.title = title;
    options.rows = rows;
    return new GroupSettings(options);
}

inline SettingsPageScaffold* settingsScaffold(const QString& title, QWidget* body, const QList<QWidget*>& actions = {},
                                              bool scrollable = true)
{
    SettingsPageScaffold::Options options;
    options.title = title;
    options.body = body;
    options.actions = actions;
    options.scrollable = scrollable;
    return new SettingsPageScaffold(options);
}
