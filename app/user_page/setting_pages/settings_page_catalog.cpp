/*
 * Builds the settings home's list of entries and the page behind each one. `settingsHomeGroups`
 * pairs page keys with titles and icons, and `createSettingsSubPage` turns such a key into a new
 * widget. The two are tied only by the `SettingsPages` keys, and the factory reads the list back
 * only when no case matches, to find a title for a bare frame.
 */
#include "app/user_page/setting_pages/settings_page_catalog.h"

#include "app/generated/l10n.h"
#include "app/page_controller/tts_service_controller.h"
#include "app/user_page/setting_pages/appearance_settings.h"
#include "app/user_page/setting_pages/cloud_mount_settings.h"
#include "app/user_page/setting_pages/common_settings.h"
#include "app/user_page/setting_pages/import_log_page.h"
#include "app/user_page/setting_pages/password_library_settings.h"
#include "app/user_page/setting_pages/privacy_settings.h"
#include "app/user_page/setting_pages/read_settings.h"
#include "app/user_page/setting_pages/regex_settings.h"
#include "app/user_page/setting_pages/search_about_settings.h"
#include "app/user_page/setting_pages/storage_settings.h"
#include "app/user_page/setting_pages/sync_settings.h"
#include "app/user_page/setting_pages/translate_settings.h"
#include "app/user_widget/read_widget/tts_settings.h"
#include "app/user_widget/settings/settings_page_scaffold.h"

// Titles are read from `S::current()` on each call and stored as plain strings, so a list that was
// already returned keeps its old language; call again after a language switch. The order here is
// the order of the returned groups and entries.
QList<SettingsHomeGroup> settingsHomeGroups()
{
    const S& s = S::current();
    namespace P = SettingsPages;
    return {
        {QString(),
         {{P::common, s.general(), SettingsIcon::globe},
          {P::appearance, s.appearance(), SettingsIcon::paintBrush},
          {P::read, s.readSettings(), SettingsIcon::book},
          {P::speech, s.speechReading(), SettingsIcon::waveform},
          {P::privacy, s.privacyMode(), SettingsIcon::shieldLock}}},
        {s.network(),
         {{P::sync, s.sync(), SettingsIcon::syncArrows},
          {P::mount, s.cloudMount(), SettingsIcon::cloudDown},
          {P::search, s.search(), SettingsIcon::magnifier},
          {P::translate, s.translate(), SettingsIcon::globe}}},
        {s.advanced(),
         {{P::storage, s.storageSettings(), SettingsIcon::archiveBox},
          {P::regex, s.regexSettings(), SettingsIcon::textFormat},
          {P::importLog, s.importLog(), SettingsIcon::documentSearch},
          {P::passwordLibrary, s.passwordLibrary(), SettingsIcon::padlock},
          {QString(), s.databaseRepair(), SettingsIcon::wrench}}},
        {s.about(), {{P::about, s.about(), SettingsIcon::info}}},
    };
}

// Each call builds a new widget without a parent, so the caller has to give it one or delete it.
// `settings` reaches only the common, translate, privacy and sync pages, and `sync` only the sync
// page.
QWidget* createSettingsSubPage(const QString& page, SettingsPageController* settings, SyncServiceController* sync)
{
    namespace P = SettingsPages;
    if (page == P::common) {
        return new CommonSettings(settings);
    }
    if (page == P::read) {
        return new ReadSettings;
    }
    if (page == P::translate) {
        return new TranslateSettings(settings);
    }
    // Speech settings work on the shared `TtsServiceController` instance instead of on `settings`.
    if (page == P::speech) {
        return new TtsSettings(TtsServiceController::instance(), false);
    }
    if (page == P::importLog) {
        return new ImportLogPage;
    }
    if (page == P::passwordLibrary) {
        return new PasswordLibrarySettings;
    }
    if (page == P::privacy) {
        return new PrivacySettings(settings);
    }
    if (page == P::sync) {
        return new SyncSettings(settings, sync);
    }
    if (page == P::mount) {
        return new CloudMountSettings;
    }
    if (page == P::storage) {
        return new StorageSettings;
    }
    if (page == P::appearance) {
        return new AppearanceSettings;
    }
    if (page == P::regex) {
        return new RegexSettings;
    }
    if (page == P::search) {
        return new SearchSettings;
    }
    if (page == P::about) {
        return new AboutPage;
    }
    // No case matched: look for the key in the home's list to give the frame a title. An unlisted
    // key leaves the title empty, while an empty key matches the database repair entry and takes
    // its title.
    QString title;
    for (const SettingsHomeGroup& group : settingsHomeGroups()) {
        for (const SettingsHomeEntry& entry : group.entries) {
            if (entry.page == page) {
                title = entry.title;
            }
        }
    }
    SettingsPageScaffold::Options options;
    options.title = title;
    auto* frame = new SettingsPageScaffold(std::move(options));
    // The key becomes part of the object name, so a key "demo" gives "settings-page-demo".
    frame->setObjectName(QStringLiteral("settings-page-") + page);
    return frame;
}
