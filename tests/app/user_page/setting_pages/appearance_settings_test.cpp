/*
 * Tests the appearance page by pressing its controls and comparing what gets stored with what the
 * page shows afterwards. A test first stores values, then starts the controllers and then opens
 * the page, since the controllers take their state from the store. A change rebuilds parts of the
 * page, so widgets are looked up again by name after a click instead of being kept. Custom themes
 * come from the fixture's database rows and reach the page through a refresh of the settings
 * controller.
 */
#include "app/model/app_color_theme.h"
#include "platform/controller_registry.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/user_page/setting_pages/appearance_settings.h"
#include "app/user_page/setting_pages/settings_page_catalog.h"
#include "app/user_widget/color_picker_cell.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_color_picker.h"
#include "app/user_widget/desktop_icon_button.h"
#include "app/user_widget/settings/app_color_theme_editor.h"
#include "app/user_widget/settings/custom_app_theme_settings.h"
#include "app/user_widget/settings/settings_items.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/toast_recorder.h"

#include <QLabel>
#include <QToolButton>

namespace {

// Builds a theme in the map form the database rows have, with a light and a dark palette generated
// from the same seed colour.
QVariantMap storedTheme(const QString& id, const QString& name, QColor seed)
{
    return AppColorTheme(id, name, AppThemePalette::generate(seed, Brightness::light),
                         AppThemePalette::generate(seed, Brightness::dark))
        .toMap();
}

class AppearanceSettingsTest : public SettingsControllerFixture {
protected:
    // The page in a window of the interface's colours.
    AppearanceSettings& open(Brightness brightness = Brightness::light)
    {
        // Assigning a new host deletes the previous one together with its page, so a test may call
        // open() repeatedly.
        host = std::make_unique<QWidget>();
        // The palette is set before the page is created, so the page is built with the requested
        // brightness from the start.
        host->setPalette(main().getThemeColorScheme(brightness).toPalette());
        host->resize(900, 800);
        auto* page = new AppearanceSettings(host.get());
        page->resize(900, 800);
        host->show();
        drainEvents();
        return *page;
    }
    NumberSettingsItem* number(const char* name) const
    {
        // Gives null when no item has that name. The pointer should not be kept over a click,
        // since the rebuilt page has new items.
        return host->findChild<NumberSettingsItem*>(QLatin1String(name));
    }
    DesktopColorPicker* picker(const char* name) const { return host->findChild<DesktopColorPicker*>(QLatin1String(name)); }
    // The section as the page shows it now: every change rebuilds the page.
    CustomAppThemeSettings* custom() const { return host->findChild<CustomAppThemeSettings*>(); }
    void TearDown() override
    {
        // The page goes before the fixture takes down the controllers it works with; the drain
        // lets deferred deletions run while those still exist.
        host.reset();
        drainEvents();
        SettingsControllerFixture::TearDown();
    }

    std::unique_ptr<QWidget> host;
};

TEST_F(AppearanceSettingsTest, NumberButtonsStepWithinTheirBoundsAndStopThere)
{
    struct Case {
        const char* item;
        const char* key;
        const char* start;
        bool plus;
        const char* expected;
    };
    // The starting values lie next to a bound, 97 and 3 for the transparency and 9 and 1 for the
    // delay, so a single press ends exactly at it. 97 and 3 show that the result stays within 0 to
    // 100.
    const Case cases[] = {
        {"appBackgroundTransparency", "appBackgroundImageTransparency", "97", true, "100"},
        {"appBackgroundTransparency", "appBackgroundImageTransparency", "3", false, "0"},
        {"splashDelay", "splashDelaySeconds", "9", true, "10"},
        {"splashDelay", "splashDelaySeconds", "1", false, "0"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(std::string(entry.key) + " from " + entry.start);
        // Written before start(), so the controllers load this value and the page opens with it.
        store(QLatin1String(entry.key), QLatin1String(entry.start));
        start();
        open();
        NumberSettingsItem* item = number(entry.item);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->increaseButton()->isEnabled());
        EXPECT_TRUE(item->decreaseButton()->isEnabled());
        (entry.plus ? item->increaseButton() : item->decreaseButton())->click();
        drainEvents();
        EXPECT_EQ(stored(QLatin1String(entry.key)), QLatin1String(entry.expected));
        // The press rebuilt the page, so the item is looked up again before its label and buttons
        // are read.
        item = number(entry.item);
        EXPECT_EQ(item->valueLabel()->text(), QLatin1String(entry.expected));
        // At the bound the button that would pass it is off; the other stays on.
        EXPECT_EQ(item->increaseButton()->isEnabled(), !entry.plus);
        EXPECT_EQ(item->decreaseButton()->isEnabled(), entry.plus);
    }
}

TEST_F(AppearanceSettingsTest, CoverWidthStepsByTenAndToastsAtItsLimits)
{
    // Declared before the page opens so that it hears the toasts of both limits.
    ToastRecorder toasts;
    store(QStringLiteral("coverWidth"), QStringLiteral("200"));
    start();
    open();
    // At the limit the cover width button can still be pressed, unlike the buttons of the number
    // items above: the press is answered with a toast and the stored value stays at 200.
    number("coverWidth")->increaseButton()->click();
    drainEvents();
    EXPECT_TRUE(toasts.saw(QStringLiteral("Cover width range is 80~200")));
    EXPECT_EQ(stored(QStringLiteral("coverWidth")), QStringLiteral("200"));

    // Both limits use the same message, so the first toast has to be cleared or it would satisfy
    // the check for the lower one.
    toasts.lines.clear();
    store(QStringLiteral("coverWidth"), QStringLiteral("80"));
    start();
    open();
    number("coverWidth")->decreaseButton()->click();
    drainEvents();
    EXPECT_TRUE(toasts.saw(QStringLiteral("Cover width range is 80~200")));
    EXPECT_EQ(stored(QStringLiteral("coverWidth")), QStringLiteral("80"));

    // With nothing stored the width begins at its default. Three steps of ten that end at 160 put
    // that default at 130.
    MainControllerTest::storeOnly({});
    start();
    open();
    for (int press = 0; press < 3; ++press) {
        // The button is looked up on each press, because the press before may have replaced it.
        number("coverWidth")->increaseButton()->click();
        drainEvents();
    }
    EXPECT_EQ(stored(QStringLiteral("coverWidth")), QStringLiteral("160"));
}

TEST_F(AppearanceSettingsTest, ThemeColourGridsFollowTheSelectionAndTheBrightness)
{
    start();
    open();
    // No custom themes: the section is its header and add button only.
    ASSERT_NE(custom(), nullptr);
    EXPECT_EQ(custom()->picker(), nullptr);
    EXPECT_EQ(custom()->addButton()->toolTip(), QStringLiteral("Add theme"));
    DesktopColorPicker* builtIn = picker("themeColorPicker");
    // Asserted, not just expected, because the lines below index into the cells.
    ASSERT_EQ(builtIn->cells().size(), 11);
    EXPECT_EQ(builtIn->cells().at(3)->caption(), QStringLiteral("Gray"));
    EXPECT_TRUE(builtIn->cells().at(0)->isSelected());
    // A key that is not a built-in colour comes back unchanged instead of as an empty caption.
    EXPECT_EQ(AppearanceSettings::colorLabel(QStringLiteral("custom:x")), QStringLiteral("custom:x"));

    database->themeRows = {storedTheme(QStringLiteral("t1"), QStringLiteral("Forest"), QColor(0xFF2E7D32))};
    const AppColorTheme forest = AppColorTheme::fromMap(database->themeRows.front());
    // Setting the rows above tells nobody, so the controller is made to read them again, which
    // then updates the page.
    runTask(ControllerRegistry::instance().find<SettingsPageController>()->refreshAppColorThemes());
    drainEvents();
    ASSERT_NE(custom()->picker(), nullptr);
    // Good up to the click below. After that the page is rebuilt, and the cell is fetched anew
    // from custom().
    detail::ColorPickerCell* cell = custom()->picker()->cells().front();
    EXPECT_EQ(cell->caption(), QStringLiteral("Forest"));
    EXPECT_EQ(cell->option().color, forest.light().color(QStringLiteral("primary")));
    EXPECT_NE(cell->editButton(), nullptr);
    EXPECT_NE(cell->deleteButton(), nullptr);

    // A plain click selects it: no built-in swatch is marked then, and the interface takes
    // the theme's palette.
    cell->click();
    drainEvents();
    // A custom theme is stored as "custom:" followed by its id, so t1 becomes custom:t1 and shares
    // one setting with the built-in colours.
    EXPECT_EQ(stored(QStringLiteral("themeColor")), QStringLiteral("custom:t1"));
    EXPECT_EQ(main().getThemeColorScheme(Brightness::light), forest.light().toColorScheme(Brightness::light));
    for (const detail::ColorPickerCell* swatch : picker("themeColorPicker")->cells()) {
        EXPECT_FALSE(swatch->isSelected()) << swatch->caption().toStdString();
    }
    EXPECT_TRUE(custom()->picker()->cells().front()->isSelected());

    // The pencil opens the editor for the theme.
    custom()->picker()->cells().front()->editButton()->click();
    drainEvents();
    DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(host.get());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), QStringLiteral("Edit theme"));
    // The editor works on a theme equal to the stored one, so opening it has changed nothing yet.
    EXPECT_TRUE(sheet->findChild<AppColorThemeEditor*>()->workingTheme() == forest);
    sheet->close();
    drainEvents();

    // At night the swatch shows the dark palette's accent.
    host->setPalette(main().getThemeColorScheme(Brightness::dark).toPalette());
    // Only the host's palette changed, not a setting, so the swatch has to follow the palette
    // change itself. The drain delivers it.
    drainEvents();
    EXPECT_EQ(custom()->picker()->cells().front()->option().color, forest.dark().color(QStringLiteral("primary")));
}

TEST_F(AppearanceSettingsTest, TheSettingsHomeOpensTheNewPages)
{
    start();
    const std::pair<QString, const char*> pages[] = {
        {SettingsPages::appearance, "AppearanceSettings"},
        {SettingsPages::regex, "RegexSettings"},
        {SettingsPages::search, "SearchSettings"},
        {SettingsPages::about, "AboutPage"},
    };
    for (const auto& [key, name] : pages) {
        // The pages are created without a parent, so the unique_ptr owns each and deletes it at
        // the end of its round. The object name shows which page the key led to.
        std::unique_ptr<QWidget> page(createSettingsSubPage(key, ControllerRegistry::instance().tryFind<SettingsPageController>()));
        EXPECT_EQ(page->objectName(), QLatin1String(name));
    }
    drainEvents();
}

} // namespace
