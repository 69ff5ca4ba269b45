/*
 * Checks how the main controller turns stored settings into language, theme colours, background
 * images and splash delay, and how it handles the loading overlay, page changes and its folders.
 * Settings go in through the fixture's store() or storeOnly(), make() builds a controller over
 * them, and the checks compare its getters with what stored() reads back. Asynchronous setters are
 * run to their end with runTask() before a result is looked at. Custom themes reach the controller
 * as rows in the fixture's recording database, which it takes in through reloadAppColorThemes().
 */
#include "tests/app/main_controller/main_controller_test_support.h"

#include "app/model/material_color_scheme.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

LocaleCode locale(const char* language, std::optional<QString> script = std::nullopt,
                  std::optional<QString> country = std::nullopt)
{
    return LocaleCode(QString::fromLatin1(language), std::move(script), std::move(country));
}

// Gives a row in the shape AppColorTheme::fromMap() takes, with both palettes packed as JSON text
// into one column. Light and dark are generated from the same seed.
QVariantMap themeRow(const QString& id, QColor lightSeed)
{
    const auto palette = [](QColor seed, Brightness brightness) {
        QJsonObject colors;
        const ColorScheme scheme = MaterialColorScheme::fromSeed(seed, brightness);
        for (const QString& role : ColorScheme::roleNames()) {
            // Colours are written as 64-bit integers because an opaque ARGB value does not fit a
            // signed 32-bit int: 0xFF6750A4 is 4284960932.
            colors.insert(role, static_cast<qint64>(scheme.role(role).rgba()));
        }
        return QJsonObject{{QStringLiteral("seed"), static_cast<qint64>(seed.rgba())}, {QStringLiteral("colors"), colors}};
    };
    const QJsonObject data{{QStringLiteral("formatVersion"), 1},
                           {QStringLiteral("light"), palette(lightSeed, Brightness::light)},
                           {QStringLiteral("dark"), palette(lightSeed, Brightness::dark)}};
    return {{QStringLiteral("theme_id"), id},
            {QStringLiteral("name"), QStringLiteral("Mine")},
            {QStringLiteral("palette_data"), QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact))}};
}

} // namespace

TEST_F(MainControllerTest, SystemLocalesResolveToTheFourLanguages)
{
    struct Case {
        std::optional<LocaleCode> system;
        QString expected;
    };
    // An explicit script outranks the country: zh-Hant-CN gives zh_TW and zh-Hans-TW gives zh_CN.
    // Without a script, HK and MO lead to zh_TW, while a bare zh gives zh_CN. An unsupported
    // language and a missing system locale both end at en_US.
    const std::vector<Case> cases = {
        {locale("zh", QStringLiteral("Hant"), QStringLiteral("CN")), QStringLiteral("zh_TW")},
        {locale("zh", QStringLiteral("Hans"), QStringLiteral("TW")), QStringLiteral("zh_CN")},
        {locale("zh", std::nullopt, QStringLiteral("HK")), QStringLiteral("zh_TW")},
        {locale("zh", std::nullopt, QStringLiteral("MO")), QStringLiteral("zh_TW")},
        {locale("zh"), QStringLiteral("zh_CN")},
        {locale("ja"), QStringLiteral("ja_JP")},
        {locale("pt", std::nullopt, QStringLiteral("BR")), QStringLiteral("en_US")},
        {std::nullopt, QStringLiteral("en_US")},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.system ? entry.system->toString().toStdString() : "none");
        EXPECT_EQ(MainController::resolveSystemLocale(entry.system).toString(), entry.expected);
    }
    EXPECT_EQ(MainController::localeFromLanguage(QStringLiteral("zh_TW"))->toString(), QStringLiteral("zh_TW"));
    // Unlike resolveSystemLocale(), this lookup has no English fallback: an unsupported language
    // gives an empty optional, so a caller must check it before dereferencing.
    EXPECT_FALSE(MainController::localeFromLanguage(QStringLiteral("fr")));
}

TEST_F(MainControllerTest, LanguageIsStoredAppliedAndFollowsTheSystemOnlyWhenAsked)
{
    MainController& main = make();
    runTask(main.setLanguage(QStringLiteral("ja")));
    EXPECT_EQ(main.locale()->toString(), QStringLiteral("ja_JP"));
    EXPECT_EQ(stored(QStringLiteral("language")), QStringLiteral("ja"));

    // An unknown value changes nothing at all.
    runTask(main.setLanguage(QStringLiteral("klingon")));
    EXPECT_EQ(main.locale()->toString(), QStringLiteral("ja_JP"));
    EXPECT_EQ(stored(QStringLiteral("language")), QStringLiteral("ja"));

    // With ja stored, a change of the system locale must leave the chosen language alone.
    main.didChangeLocales(locale("zh", std::nullopt, QStringLiteral("TW")));
    EXPECT_EQ(main.locale()->toString(), QStringLiteral("ja_JP"));

    // The value goes straight to the store, past setLanguage(), so the next call has to consult
    // the stored setting to know that it may follow the system. The setting must still read system
    // afterwards; storing the resolved zh_TW in its place would end the following.
    store(QStringLiteral("language"), QStringLiteral("system"));
    main.didChangeLocales(locale("zh", std::nullopt, QStringLiteral("TW")));
    EXPECT_EQ(main.locale()->toString(), QStringLiteral("zh_TW"));
    EXPECT_EQ(stored(QStringLiteral("language")), QStringLiteral("system"));
}

TEST_F(MainControllerTest, StoredSettingsAreReadAtConstruction)
{
    struct Case {
        const char* name;
        Settings stored;
        int transparency;
        int splashDelay;
        BackgroundImageFit appFit;
        QString themeName;
    };
    // A splash delay of 25 is held to 10, and one that is no number becomes 0. Fit names are
    // matched with case, so Stretch is unknown and gives crop.
    const std::vector<Case> cases = {
        {"nothing stored", {}, 72, 0, BackgroundImageFit::crop, QStringLiteral("blue")},
        {"stored values",
         {{QStringLiteral("appBackgroundImageTransparency"), QStringLiteral("40")},
          {QStringLiteral("splashDelaySeconds"), QStringLiteral("25")},
          {QStringLiteral("appBackgroundImageFit"), QStringLiteral("stretch")},
          {QStringLiteral("themeColor"), QStringLiteral("teal")}},
         40, 10, BackgroundImageFit::stretch, QStringLiteral("teal")},
        {"a transparency that is no whole number falls back; a bad name becomes blue",
         {{QStringLiteral("appBackgroundImageTransparency"), QStringLiteral("40.5")},
          {QStringLiteral("splashDelaySeconds"), QStringLiteral("soon")},
          {QStringLiteral("appBackgroundImageFit"), QStringLiteral("Stretch")},
          {QStringLiteral("themeColor"), QStringLiteral("mauve")}},
         72, 0, BackgroundImageFit::crop, QStringLiteral("blue")},
        {"a transparency out of range is held to it",
         {{QStringLiteral("appBackgroundImageTransparency"), QStringLiteral("250")}}, 100, 0,
         BackgroundImageFit::crop, QStringLiteral("blue")},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The settings must be in place before make(), since the test is about what construction
        // alone reads. storeOnly() clears the store first, so nothing leaks in from the previous
        // case.
        storeOnly(entry.stored);
        MainController& main = make();
        EXPECT_EQ(main.appBackgroundImageTransparency(), entry.transparency);
        EXPECT_EQ(main.splashDelaySeconds(), entry.splashDelay);
        EXPECT_EQ(main.appBackgroundImageFit(), entry.appFit);
        EXPECT_EQ(main.themeColorName(), entry.themeName);
    }
}

TEST_F(MainControllerTest, CustomThemeNameWaitsForTheStoredThemes)
{
    store(QStringLiteral("themeColor"), QStringLiteral("custom:t1"));
    {
        SCOPED_TRACE("the theme exists");
        database->themeRows = {themeRow(QStringLiteral("t1"), QColor(0xFF6750A4))};
        MainController& main = make();
        EXPECT_EQ(main.themeColorName(), QStringLiteral("custom:t1"));
        // The name is known at construction but the theme's colours are not, so a fallback colour
        // shows until the rows have been loaded.
        EXPECT_EQ(main.themeColor(), QColor(0xFF2196F3));
        runTask(main.reloadAppColorThemes());
        EXPECT_EQ(main.themeColor(), QColor(0xFF6750A4));
        ASSERT_TRUE(main.selectedAppColorTheme());
        EXPECT_EQ(main.getThemeColorScheme(Brightness::dark),
                  main.selectedAppColorTheme()->dark().toColorScheme(Brightness::dark));
    }
    {
        SCOPED_TRACE("the theme is gone, fallback not stored");
        database->themeRows.clear();
        MainController& main = make();
        // Passing false changes the selection in memory only. The stored custom:t1 survives, and
        // the next block relies on it as its starting point.
        runTask(main.reloadAppColorThemes(false));
        EXPECT_EQ(main.themeColorName(), QStringLiteral("blue"));
        EXPECT_EQ(stored(QStringLiteral("themeColor")), QStringLiteral("custom:t1"));
    }
    {
        SCOPED_TRACE("the theme is gone, fallback stored");
        MainController& main = make();
        // Without the argument the fallback is written back too, so a later controller would start
        // from blue.
        runTask(main.reloadAppColorThemes());
        EXPECT_EQ(main.themeColorName(), QStringLiteral("blue"));
        EXPECT_EQ(stored(QStringLiteral("themeColor")), QStringLiteral("blue"));
    }
}

TEST_F(MainControllerTest, ThemeColourSelectionAndTheGreyScheme)
{
    MainController& main = make();
    // A custom name that matches no theme is replaced by blue before it is stored, not merely when
    // it is shown.
    runTask(main.setThemeColor(QStringLiteral("custom:missing")));
    EXPECT_EQ(main.themeColorName(), QStringLiteral("blue"));
    EXPECT_EQ(stored(QStringLiteral("themeColor")), QStringLiteral("blue"));

    runTask(main.setThemeColor(QStringLiteral("grey")));
    EXPECT_EQ(main.themeColor(), QColor(0xFF9E9E9E));
    const ColorScheme light = main.getThemeColorScheme(Brightness::light);
    const ColorScheme dark = main.getThemeColorScheme(Brightness::dark);
    // QColor built from a QRgb ignores the alpha byte and is opaque, so QColor(0x616161) equals
    // QColor(0xFF616161). The tones swap roles between the schemes: 0x616161 is primary in light
    // and inversePrimary in dark.
    EXPECT_EQ(light.primary(), QColor(0x616161));
    EXPECT_EQ(light.role(QStringLiteral("onPrimary")), QColor(Qt::white));
    EXPECT_EQ(dark.primary(), QColor(0xE0E0E0));
    EXPECT_EQ(dark.role(QStringLiteral("tertiaryContainer")), QColor(0x424242));
    EXPECT_EQ(dark.role(QStringLiteral("inversePrimary")), QColor(0x616161));
    // Roles outside the table stay those of the generated scheme.
    EXPECT_EQ(light.surface(), MaterialColorScheme::fromSeed(QColor(0xFF9E9E9E), Brightness::light).surface());
}

TEST_F(MainControllerTest, LoadingOverlayPagesAndTheLaunchClaim)
{
    store(QStringLiteral("autoOpenLastReadOnLaunch"), QStringLiteral("true"));
    MainController& main = make();
    QSignalSpy spy(&main, &MainController::changed);
    // Notifications still queued from construction are delivered and dropped here, so the counts
    // below cover only the calls made by this test.
    drainEvents();
    spy.clear();

    bool cancelled = false;
    main.loadingUpdate(QStringLiteral("Import"), QStringLiteral("1 of 3"),
                       {0.3, QStringLiteral("a.epub"), QStringLiteral("Cancel"), [&cancelled]() { cancelled = true; }});
    ASSERT_TRUE(main.loadingOnCancel());
    main.loadingOnCancel()();
    EXPECT_TRUE(cancelled);
    // An update without options replaces the earlier ones instead of merging with them: the
    // progress of 0.3 and the cancel callback are gone, so a later step cannot be cancelled
    // through a stale callback.
    main.loadingUpdate(QStringLiteral("Import"), QStringLiteral("2 of 3"));
    EXPECT_TRUE(main.isLoading());
    EXPECT_FALSE(main.loadingOnCancel());
    EXPECT_FALSE(main.loadingProgress());
    main.loadingEnd();
    EXPECT_FALSE(main.isLoading());
    EXPECT_EQ(main.loadingMessage(), QStringLiteral("2 of 3"));
    // Two updates and one end make three notifications, and they have arrived without the event
    // loop being turned.
    EXPECT_EQ(spy.count(), 3);

    spy.clear();
    main.changePage(2);
    main.changePage(3);
    EXPECT_EQ(main.pageIndex(), 3);
    // A page change shows in pageIndex() at once but is announced later from the event loop. The
    // two announcements are not merged into one.
    EXPECT_EQ(spy.count(), 0);
    ASSERT_TRUE(processEventsUntil([&]() { return spy.count() == 2; }));

    EXPECT_EQ(MainController::visiblePageIndexes(false, true), (QList<int>{0, 2, 3}));
    // The first call uses the claim up, so asking again does not open the last read book a second
    // time.
    EXPECT_TRUE(main.claimAutoOpenLastReadOnLaunch());
    EXPECT_FALSE(main.claimAutoOpenLastReadOnLaunch());
}

TEST_F(MainControllerTest, FoldersAndBackgroundPathsAreRestored)
{
    const QDir documents(AppPaths::documentsDir());
    // An image folder left by an earlier run would let the check below pass without the controller
    // having created it.
    QDir(documents.filePath(QStringLiteral("image"))).removeRecursively();
    MainController& main = make();
    runAwait(main.directoriesReady());
    for (const char* name : {"font", "book", "image"}) {
        EXPECT_TRUE(QDir(documents.filePath(QLatin1String(name))).exists()) << name;
    }

    const QString picture = documents.filePath(QStringLiteral("image/app_background_1.png"));
    QFile(picture).open(QIODevice::WriteOnly);
    // An absolute path from an earlier documents folder, written with backslashes.
    store(QStringLiteral("appBackgroundImagePath"), QStringLiteral("C:\\old\\image\\app_background_1.png"));
    store(QStringLiteral("splashBackgroundImagePath"), QStringLiteral("/nowhere/splash_background_2.png"));
    // The old path is matched to the picture in the current documents folder and rewritten as
    // image/app_background_1.png. The relative form stays valid when the documents folder moves.
    // The splash picture has no file to match, so its path is cleared in memory and in the store.
    runTask(main.restoreBackgroundImages());
    EXPECT_EQ(main.appBackgroundImagePath(), picture);
    EXPECT_EQ(stored(QStringLiteral("appBackgroundImagePath")), QStringLiteral("image/app_background_1.png"));
    EXPECT_EQ(main.splashBackgroundImagePath(), QString());
    // An empty optional would not equal a QString, so the key must still be stored, with an empty
    // value.
    EXPECT_EQ(stored(QStringLiteral("splashBackgroundImagePath")), QString());
}
