#pragma once

#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/settings/settings_page_scaffold.h"

#include <functional>

class QLayout;
class QVBoxLayout;
class SettingsPageController;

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

// The column of a page's body: groups 16 apart, without margins.
QVBoxLayout* settingsRowsColumn(QWidget* body);

// Takes every row out of a page's layout. The rows are hidden now and deleted once their
// events are through, as a row may be rebuilding the page from its own signal.
void clearSettingsRows(QLayout* rows);

// What a sub-page with one scaffold does first: it takes its name, the scaffold around
// `body` fills it, and `rebuild` runs now and on each change of `settings` (none: now only).
void frameSettingsPage(QWidget* page, const QString& objectName, SettingsPageController* settings, const QString& title,
                       QWidget* body, const std::function<void()>& rebuild);
