#pragma once

#include "app/ui/settings_icons.h"

#include <QList>
#include <QString>

class QWidget;
class SettingsPageController;
class SyncServiceController;

// What the settings home lists and what each entry opens on the right. A new settings
// page gets its key here, a row in `settingsHomeGroups` and a case in
// `createSettingsSubPage`; nothing else needs to know it.
namespace SettingsPages {
inline const QString common = QStringLiteral("common");
inline const QString appearance = QStringLiteral("appearance");
inline const QString read = QStringLiteral("read");
inline const QString speech = QStringLiteral("tts");
inline const QString privacy = QStringLiteral("privacy");
inline const QString sync = QStringLiteral("sync");
inline const QString mount = QStringLiteral("mount");
inline const QString search = QStringLiteral("search");
inline const QString translate = QStringLiteral("translate");
inline const QString storage = QStringLiteral("storage");
inline const QString regex = QStringLiteral("regex");
inline const QString importLog = QStringLiteral("importLog");
inline const QString passwordLibrary = QStringLiteral("passwordLibrary");
inline const QString about = QStringLiteral("about");
} // namespace SettingsPages

struct SettingsHomeEntry {
    // The sub-page it shows; empty for the database repair, which is an action.
    QString page;
    QString title;
    SettingsIcon icon;
};

struct SettingsHomeGroup {
    QString title; // empty for the first group
    QList<SettingsHomeEntry> entries;
};

// The home's groups in the display language in force.
QList<SettingsHomeGroup> settingsHomeGroups();

// A new instance of the sub-page with this key, showing and changing `settings`; the sync
// page runs `sync` (none: it starts no run). A page not in this build yet shows its frame
// with its title and nothing under it.
QWidget* createSettingsSubPage(const QString& page, SettingsPageController* settings, SyncServiceController* sync = nullptr);
