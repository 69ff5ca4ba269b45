/*
 * Tests saving, deleting and loading colour themes through the settings controller, down to the
 * real library database. startOnLibrary() registers a fresh main controller and settings
 * controller in the shared registry, next to the scripted sync that SetUp() put there. The tests
 * then act on the settings controller and compare the theme table, the stored themeColor
 * preference and the main controller's own list. Rows and preferences that should exist at start
 * are written before startOnLibrary() is called.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/settings_table_operations.h"
#include "app/database_controller/library_main_controller_database.h"
#include "app/model/app_color_theme.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/sqlite_cli.h"
#include "tests/support/removed_library_database.h"

#include <QFile>

namespace {

// Stands in for sync: busy while a test says so, and records the syncs asked for.
class ScriptedSync : public SyncServiceController {
public:
    bool isBusy() const override { return busy; }
    QCoro::Task<> tryAutoSync(QString reason, bool bypassCooldown) override
    {
        // The suffix records the cooldown flag in the same string, so one comparison checks both
        // the reason and whether the cooldown was bypassed.
        reasons.append(reason + (bypassCooldown ? QStringLiteral(" now") : QString()));
        co_return;
    }
    bool busy = false;
    QStringList reasons;
};

// The settings controller over the real library database, with a scripted sync.
class SettingsAppThemesTest : public SettingsControllerFixture {
protected:
    void SetUp() override
    {
        SettingsControllerFixture::SetUp();
        removeLibraryDatabase();
        // The registry owns the object; the raw pointer is kept so that a test can set busy and
        // read the reasons. It must not be used after TearDown() has removed the service.
        sync = new ScriptedSync;
        ControllerRegistry::instance().put(std::unique_ptr<SyncServiceController>(sync));
    }
    void TearDown() override
    {
        ControllerRegistry::instance().remove<SyncServiceController>();
        SettingsControllerFixture::TearDown();
        // The file is removed last because the base TearDown() is what closes the database.
        removeLibraryDatabase();
    }
    // Works like start() but puts the main controller over the library database and leaves the
    // biometric service unset. The reference belongs to the registry and dies when the settings
    // controller is removed or replaced.
    SettingsPageController& startOnLibrary()
    {
        // The settings controller goes before the main controller it works on.
        ControllerRegistry::instance().remove<SettingsPageController>();
        ControllerRegistry::instance().remove<MainController>();
        ControllerRegistry::instance().put(std::make_unique<MainController>(std::make_shared<LibraryMainControllerDatabase>()));
        auto* settings = ControllerRegistry::instance().put(std::unique_ptr<SettingsPageController>(new Quiet));
        settings->setSecureStorageForTesting(secure.get());
        runAwait(settings->initialDataReady());
        drainEvents();
        runTask(settings->refreshAppColorThemes());
        return *settings;
    }
    static AppColorTheme theme(const QString& id, const QString& name, QColor seed)
    {
        return AppColorTheme(id, name, AppThemePalette::generate(seed, Brightness::light),
                             AppThemePalette::generate(seed, Brightness::dark));
    }
    // Reads the ids from the table itself, past both controllers, so it also counts rows that
    // cannot be turned into a theme.
    static QStringList storedIds() { return runTask(SettingsTableOperations::queryAppColorThemeIds()); }

    ScriptedSync* sync = nullptr;
};

TEST_F(SettingsAppThemesTest, WritesWaitForSyncThenStoreSelectAndSyncTheTheme)
{
    SettingsPageController& settings = startOnLibrary();
    const AppColorTheme sea = theme(QStringLiteral("sea"), QStringLiteral("Sea"), QColor(0xFF0088AA));

    sync->busy = true;
    try {
        // The refusal has to come before any write: the table is still empty afterwards and no
        // sync was asked for. ADD_FAILURE() is reached only if nothing was thrown.
        runTask(settings.saveAppColorTheme(sea, true));
        ADD_FAILURE() << "saved while a sync ran";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Task Not Finished"));
    }
    EXPECT_TRUE(storedIds().isEmpty());
    EXPECT_TRUE(sync->reasons.isEmpty());

    sync->busy = false;
    // The second argument asks for the theme to be selected as well, which is why the preference
    // becomes custom:sea. The rename further down passes false and leaves teal in place.
    runTask(settings.saveAppColorTheme(sea, true));
    drainEvents();
    EXPECT_EQ(storedIds(), QStringList{QStringLiteral("sea")});
    EXPECT_EQ(main().appColorThemes().size(), 1);
    EXPECT_EQ(stored(QStringLiteral("themeColor")), QStringLiteral("custom:sea"));
    EXPECT_EQ(settings.themeColor(), QStringLiteral("custom:sea"));
    EXPECT_EQ(sync->reasons, QStringList{QStringLiteral("app_color_theme now")});
    // The interface now takes the theme's own palette.
    EXPECT_EQ(main().getThemeColorScheme(Brightness::dark), sea.dark().toColorScheme(Brightness::dark));

    // Editing keeps the selection as it is.
    runTask(settings.setThemeColorName(QStringLiteral("teal")));
    runTask(settings.saveAppColorTheme(sea.copyWith(QStringLiteral("Deep sea")), false));
    EXPECT_EQ(main().appColorThemes().front().name(), QStringLiteral("Deep sea"));
    EXPECT_EQ(stored(QStringLiteral("themeColor")), QStringLiteral("teal"));

    // Deleting is guarded the same way; deleting the selected theme falls back to blue.
    runTask(settings.setThemeColorName(QStringLiteral("custom:sea")));
    sync->busy = true;
    EXPECT_THROW(runTask(settings.deleteAppColorTheme(QStringLiteral("sea"))), StateError);
    EXPECT_EQ(storedIds().size(), 1);
    sync->busy = false;
    runTask(settings.deleteAppColorTheme(QStringLiteral("sea")));
    drainEvents();
    EXPECT_TRUE(storedIds().isEmpty());
    EXPECT_EQ(stored(QStringLiteral("themeColor")), QStringLiteral("blue"));
    EXPECT_EQ(settings.themeColor(), QStringLiteral("blue"));
    // Three matches the two successful saves and the one successful delete; the refused attempts
    // add nothing.
    EXPECT_EQ(sync->reasons.size(), 3);
}

TEST_F(SettingsAppThemesTest, AnUnreadableRowIsSkippedKeptAndStaysSelected)
{
    // The database is opened first, so that the table exists before rows are written to it and
    // before the command line tool touches the file.
    runTask(DatabaseController::instance().database());
    runTask(SettingsTableOperations::saveAppColorTheme(theme(QStringLiteral("a"), QStringLiteral("Amber"), QColor(0xFFFFC107))));
    runTask(SettingsTableOperations::saveAppColorTheme(theme(QStringLiteral("c"), QStringLiteral("Coral"), QColor(0xFFFF7F50))));
    // A row as a newer version might write it.
    sqliteCli(DatabaseController::databasePath(),
              QStringLiteral("INSERT INTO AppColorThemes (theme_id, name, palette_data) VALUES "
                             "('b', 'Blueish', '{\"formatVersion\":2,\"light\":{},\"dark\":{}}');"));
    store(QStringLiteral("themeColor"), QStringLiteral("custom:b"));

    SettingsPageController& settings = startOnLibrary();
    QStringList listed;
    for (const AppColorTheme& entry : main().appColorThemes()) {
        listed.append(entry.themeId());
    }
    EXPECT_EQ(listed, QStringList({QStringLiteral("a"), QStringLiteral("c")}));
    // The list shows two themes while the table still holds three rows: loading skips what it
    // cannot read and does not delete it.
    EXPECT_EQ(storedIds().size(), 3);
    // The choice of the unreadable theme survives; the interface shows the default colour.
    EXPECT_EQ(stored(QStringLiteral("themeColor")), QStringLiteral("custom:b"));
    EXPECT_EQ(settings.themeColor(), QStringLiteral("custom:b"));
    EXPECT_EQ(main().themeColor(), MainController::namedThemeColor(QStringLiteral("blue")));

    // Once its row is gone, the choice falls back.
    sqliteCli(DatabaseController::databasePath(), QStringLiteral("DELETE FROM AppColorThemes WHERE theme_id = 'b';"));
    // The selection is judged by whether the row exists, not by whether it could be loaded. With b
    // present but unreadable the choice stayed; with b deleted the same refresh stores blue.
    runTask(settings.refreshAppColorThemes());
    EXPECT_EQ(stored(QStringLiteral("themeColor")), QStringLiteral("blue"));
}

} // namespace
