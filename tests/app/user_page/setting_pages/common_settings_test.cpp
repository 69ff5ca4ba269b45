#include "app/my_app.h"
#include "app/page_controller/settings_page_controller.h"
#include "platform/controller_registry.h"
#include "app/page_controller/timer_controller.h"
#include "app/user_page/setting_pages/common_settings.h"
#include "app/user_page/setting_pages/settings_page_catalog.h"
#include "app/user_widget/settings/settings_items.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/toast_recorder.h"

#include <QLabel>
#include <QToolButton>

namespace {

class CommonSettingsTest : public SettingsControllerFixture {
protected:
    void TearDown() override
    {
        ControllerRegistry::instance().remove<TimerController>();
        SettingsControllerFixture::TearDown();
    }
    std::unique_ptr<QWidget> openPage()
    {
        std::unique_ptr<QWidget> page(createSettingsSubPage(SettingsPages::common, ControllerRegistry::instance().tryFind<SettingsPageController>()));
        page->resize(900, 900);
        page->show();
        return page;
    }
    static NumberSettingsItem* target(const QWidget& page)
    {
        return page.findChild<NumberSettingsItem*>(QStringLiteral("targetTimeItem"));
    }
    static SettingsSwitch* toggle(const QWidget& page, const char* name)
    {
        return page.findChild<SwitchSettingsItem*>(QLatin1String(name))->toggle();
    }
};

} // namespace

TEST_F(CommonSettingsTest, TheDailyTargetStepsByTenMinutesAndNeverGoesUnderTen)
{
    ToastRecorder toasts;
    start();
    auto* timer = ControllerRegistry::instance().put(
        std::make_unique<TimerController>([]() { return QDateTime(QDate(2026, 1, 2), QTime(9, 0)); }));
    auto page = openPage();
    EXPECT_EQ(target(*page)->valueLabel()->text(), QStringLiteral("30"));
    for (int i = 0; i < 3; ++i) {
        target(*page)->increaseButton()->click();
        drainEvents();
    }
    EXPECT_EQ(stored(QStringLiteral("targetTime")), QStringLiteral("3600"));
    EXPECT_EQ(target(*page)->valueLabel()->text(), QStringLiteral("60"));
    EXPECT_EQ(timer->targetSeconds(), 3600);

    store(QStringLiteral("targetTime"), QStringLiteral("1200"));
    start();
    page = openPage();
    target(*page)->decreaseButton()->click();
    drainEvents();
    EXPECT_EQ(stored(QStringLiteral("targetTime")), QStringLiteral("600"));
    EXPECT_EQ(target(*page)->valueLabel()->text(), QStringLiteral("10"));
    EXPECT_FALSE(toasts.saw(QStringLiteral("Minimum time is 10 minutes")));
    target(*page)->decreaseButton()->click();
    drainEvents();
    EXPECT_TRUE(toasts.saw(QStringLiteral("Minimum time is 10 minutes")));
    EXPECT_EQ(stored(QStringLiteral("targetTime")), QStringLiteral("600"));
    EXPECT_EQ(timer->targetSeconds(), 600);
}

TEST_F(CommonSettingsTest, SeriesOrderFollowsSeriesReadingAndStaysOffWhenSeriesComesBack)
{
    store(QStringLiteral("readMetadataSeriesOnImport"), QStringLiteral("true"));
    store(QStringLiteral("readMetadataSeriesOrderOnImport"), QStringLiteral("true"));
    start();
    auto page = openPage();
    EXPECT_TRUE(toggle(*page, "readMetadataSeriesOrderOnImport")->isChecked());
    EXPECT_FALSE(toggle(*page, "readMetadataSeriesOrderOnImport")->isLocked());
    toggle(*page, "readMetadataSeriesOnImport")->click();
    drainEvents();
    EXPECT_EQ(stored(QStringLiteral("readMetadataSeriesOnImport")), QStringLiteral("false"));
    EXPECT_EQ(stored(QStringLiteral("readMetadataSeriesOrderOnImport")), QStringLiteral("false"));
    SettingsSwitch* order = toggle(*page, "readMetadataSeriesOrderOnImport");
    EXPECT_FALSE(order->isChecked());
    EXPECT_TRUE(order->isLocked() || !order->isEnabled());
    toggle(*page, "readMetadataSeriesOnImport")->click();
    drainEvents();
    EXPECT_EQ(stored(QStringLiteral("readMetadataSeriesOnImport")), QStringLiteral("true"));
    EXPECT_FALSE(toggle(*page, "readMetadataSeriesOrderOnImport")->isChecked());
}

TEST_F(CommonSettingsTest, LanguageAndDarkModeGoToTheirOwnStores)
{
    start();
    auto page = openPage();
    auto* language = page->findChild<SelectionSettingsItem*>(QStringLiteral("languageItem"));
    EXPECT_EQ(language->shownTitle(), QStringLiteral("Follow System"));
    emit language->menu()->picked(QStringLiteral("ja"));
    EXPECT_TRUE(processEventsUntil([&page]() {
        auto* item = page->findChild<SelectionSettingsItem*>(QStringLiteral("languageItem"));
        return item && item->shownTitle() == QStringLiteral("日本語");
    }));
    EXPECT_EQ(stored(QStringLiteral("language")), QStringLiteral("ja"));
    EXPECT_NE(S::current().general(), QStringLiteral("General")); // every text switched
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    emit ControllerRegistry::instance().find<SettingsPageController>()->changed(); // redrawn in English
    drainEvents();

    auto* dark = page->findChild<SelectionSettingsItem*>(QStringLiteral("darkModeItem"));
    EXPECT_EQ(dark->shownTitle(), QStringLiteral("Follow System"));
    emit dark->menu()->picked(QStringLiteral("dark"));
    EXPECT_TRUE(processEventsUntil([]() { return runTask(MyManager::load()) == ThemeMode::dark; }));
    runTask(MyManager::save(ThemeMode::system));
}

TEST_F(CommonSettingsTest, TheSettingsHomeOpensTheGeneralReadAndTranslatePages)
{
    start();
    const std::pair<QString, const char*> pages[] = {
        {SettingsPages::common, "CommonSettings"},
        {SettingsPages::read, "ReadSettings"},
        {SettingsPages::translate, "TranslateSettings"},
    };
    for (const auto& [key, name] : pages) {
        std::unique_ptr<QWidget> page(createSettingsSubPage(key, ControllerRegistry::instance().tryFind<SettingsPageController>()));
        EXPECT_EQ(page->objectName(), QLatin1String(name));
    }
}
