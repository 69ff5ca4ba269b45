/*
 * Runs the whole settings destination with its controller, preferences and library database, while
 * secrets stay in an in-memory keychain. The tests go through the fixture's `open`, which stores
 * any preference first, loads the controller and then attaches it to a shown page. From there they
 * drag the divider or click entries, and read back widths, animation state, dialogs and stored
 * values. Animations follow the fixture's hand-driven clock, so a test can stop half way through a
 * cross-fade. The database repair is tested against a file that is damaged from outside.
 */
#include "app/database_controller/database_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/secure_storage_service.h"
#include "app/ui/desktop_resize_divider.h"
#include "app/user_page/setting_pages/setting_home_page.h"
#include "app/user_page/settings_page.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/read_widget/tts_settings.h"
#include "app/user_widget/settings/settings_items.h"
#include "tests/app/user_widget/user_widget_test_support.h"
#include "tests/support/memory_keychain.h"
#include "tests/support/removed_library_database.h"
#include "tests/support/sqlite_cli.h"

#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Replaces the update check at launch with nothing, so that loading the controller does not start
// one during a test.
class QuietSettings : public SettingsPageController {
protected:
    void checkUpdateAtLaunch(bool) override {}
};

// Gathers the title and the text of each label below the dialog, so a test can look for a message
// without knowing which label holds it.
QStringList dialogTexts(DesktopDialog* dialog)
{
    QStringList texts{dialog->title()};
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        texts.append(label->text());
    }
    return texts;
}

// Clicks near the left edge at half height, so the click lands on the row itself and not on a
// control at its right end.
void tap(QWidget* row)
{
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
}

} // namespace

// The settings destination over the real preferences file and library database.
class SettingsPageTest : public MainPageTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first; the library file is then removed so that each test starts
        // with a new database.
        MainPageTest::SetUp();
        removeLibraryDatabase();
    }
    void TearDown() override
    {
        // The page goes before the controller it is attached to, and the drain lets pending
        // deletions run while that controller is still registered. The database closes once
        // neither can use it.
        settingsPage.reset();
        drainEvents();
        ControllerRegistry::instance().remove<SettingsPageController>();
        runTask(DatabaseController::instance().closeDatabase());
        MainPageTest::TearDown();
    }
    // The page as the main page makes it once the settings are loaded.
    SettingsPage& open(std::optional<QString> reduceVisualEffects = std::nullopt)
    {
        // Stored before the page exists. Without a value the fixture's own setting stands, under
        // which pages change at once; a test that wants the cross-fade passes "false".
        if (reduceVisualEffects) {
            runTask(controller->putGlobalData(QStringLiteral("reduceVisualEffects"), *reduceVisualEffects));
        }
        runTask(secure.initialize());
        auto* settings = ControllerRegistry::instance().put<SettingsPageController>(std::make_unique<QuietSettings>());
        // Set before the initial data is awaited, so that loading can read secrets from the
        // in-memory keychain.
        settings->setSecureStorageForTesting(&secure);
        runAwait(settings->initialDataReady());
        settingsPage = std::make_unique<SettingsPage>(page.get());
        settingsPage->resize(1100, 700);
        settingsPage->show();
        // Attached once `initialDataReady` has finished, so the page builds itself from loaded
        // values.
        settingsPage->attachController();
        drainEvents();
        return *settingsPage;
    }
    // Reads the raw stored text, not the page's width, so a test can see whether and in what form
    // a width was saved.
    std::optional<QString> storedWidth() const
    {
        return MainController::cachedPrefs().getString(SettingsPage::navigationWidthKey);
    }
    // The moves are steps that add up: {40, -30, 200} puts the pointer at 40, 10 and 210 from
    // where it was pressed.
    void drag(DesktopResizeDivider* divider, const QList<int>& moves)
    {
        const QPoint start(4, 100);
        QTest::mousePress(divider, Qt::LeftButton, {}, start);
        // Fixed at the press. The divider itself moves as the column is resized, so a global
        // position worked out from its present place would count the earlier steps twice.
        const int origin = divider->mapToGlobal(start).x();
        int at = 0;
        for (int dx : moves) {
            at += dx;
            const QPointF global(origin + at, divider->mapToGlobal(start).y());
            // A move has no button of its own but the left one is held, which is how Qt reports a
            // drag. The local position is mapped anew each time because the divider may have
            // moved.
            QMouseEvent move(QEvent::MouseMove, divider->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(divider, &move);
        }
        QTest::mouseRelease(divider, Qt::LeftButton, {}, start);
        drainEvents();
    }

    SecureStorageService secure{std::make_shared<MemoryKeychain>()};
    std::unique_ptr<SettingsPage> settingsPage;
};

TEST_F(SettingsPageTest, TheStoredWidthIsReadWithinBoundsAndADragStoresItWithoutDecimals)
{
    struct Case {
        std::optional<QString> stored;
        double width;
    };
    // A number is held to 280 to 420, so 500 gives 420 and 100 gives 280. Nothing, text that is no
    // number and an infinite value all fall back to 320, and blanks around a number are ignored.
    const std::vector<Case> cases = {
        {std::nullopt, 320}, {QStringLiteral("500"), 420}, {QStringLiteral("abc"), 320},
        {QStringLiteral(" 301.5 "), 301.5}, {QStringLiteral("100"), 280}, {QStringLiteral("inf"), 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_DOUBLE_EQ(SettingsPage::parseNavigationWidth(c.stored), c.width);
    }

    // Has to be stored before `open`, since the page takes its first width from the preference;
    // 500 shows as 420.
    runTask(controller->putGlobalData(SettingsPage::navigationWidthKey, QStringLiteral("500")));
    SettingsPage& settings = open();
    EXPECT_EQ(settings.navigationColumn()->width(), 420);
    // Past the right bound and back: nothing is stored until the drag ends.
    drag(settings.divider(), {40, -30, 200});
    EXPECT_DOUBLE_EQ(settings.navigationWidth(), 420);
    EXPECT_EQ(storedWidth(), QStringLiteral("420"));
    // From 420 a step of -500 would end at -80, so the width stops at the lower bound of 280.
    drag(settings.divider(), {-500});
    EXPECT_EQ(settings.navigationColumn()->width(), 280);
    EXPECT_EQ(storedWidth(), QStringLiteral("280"));

    // 280 + 53.6 is 333.6, which is stored rounded as "334" and not cut to "333".
    settings.updateNavigationWidth(53.6);
    settings.saveNavigationWidth();
    drainEvents();
    EXPECT_EQ(storedWidth(), QStringLiteral("334"));
}

TEST_F(SettingsPageTest, ChoosingAnEntryMovesTheHighlightAndCrossFadesOnlyWhenThePageChanges)
{
    // Reduced effects are turned off here, otherwise no cross-fade would play.
    SettingsPage& settings = open(QStringLiteral("false"));
    SettingHomePage* home = settings.home();
    const S& s = S::current();
    ASSERT_EQ(home->entries().size(), 15);
    EXPECT_TRUE(home->isSelected(s.general()));
    EXPECT_EQ(settings.currentPageKey(), QStringLiteral("common"));
    // Kept to check below that this very widget is the one fading out.
    QWidget* general = settings.currentPage();

    tap(home->entry(s.appearance()));
    drainEvents();
    EXPECT_TRUE(home->isSelected(s.appearance()));
    EXPECT_FALSE(home->isSelected(s.general()));
    ASSERT_TRUE(settings.isSwitching());
    EXPECT_EQ(settings.outgoingPage(), general);
    QWidget* appearance = settings.currentPage();
    // The clock moves by hand: 120 here and 130 further down add up to 250, by which point the
    // switch has ended.
    clock.advance(120);
    // The new page starts 1.5 percent of its parent's width to the right. For a parent 800 wide
    // that is 12, so x must lie strictly between 0 and 12 in mid-switch.
    const int slide = int(std::lround(appearance->parentWidget()->width() * 0.015));
    EXPECT_GT(appearance->x(), 0);
    EXPECT_LT(appearance->x(), slide);
    auto* fadeIn = qobject_cast<QGraphicsOpacityEffect*>(appearance->graphicsEffect());
    ASSERT_NE(fadeIn, nullptr);
    EXPECT_GT(fadeIn->opacity(), 0.5) << "ease-out: more than half way at half the time";
    EXPECT_LT(fadeIn->opacity(), 1.0);
    clock.advance(130);
    drainEvents();
    EXPECT_FALSE(settings.isSwitching());
    EXPECT_EQ(settings.outgoingPage(), nullptr);
    EXPECT_EQ(appearance->x(), 0);
    // The effect must be gone after the fade, not merely left at full opacity.
    EXPECT_EQ(appearance->graphicsEffect(), nullptr);

    // The same entry again: the page stays, nothing plays.
    tap(home->entry(s.appearance()));
    drainEvents();
    EXPECT_FALSE(settings.isSwitching());
    EXPECT_EQ(settings.currentPage(), appearance);

    // The repair is an action, never the selected entry.
    EXPECT_FALSE(home->isSelected(s.databaseRepair()));
}

TEST_F(SettingsPageTest, WithReducedEffectsAPageReplacesTheRightHalfAtOnce)
{
    // No argument: the fixture's setting keeps effects reduced, so one drain is enough to finish
    // the change.
    SettingsPage& settings = open();
    SettingHomePage* home = settings.home();
    tap(home->entry(S::current().speechReading()));
    drainEvents();
    EXPECT_FALSE(settings.isSwitching());
    EXPECT_EQ(settings.outgoingPage(), nullptr);
    EXPECT_NE(qobject_cast<TtsSettings*>(settings.currentPage()), nullptr);
    EXPECT_EQ(settings.currentPage()->graphicsEffect(), nullptr);
}

TEST_F(SettingsPageTest, TheRepairReportsNothingFoundWhatItMendedOrWhyItFailed)
{
    SettingsPage& settings = open();
    SettingHomePage* home = settings.home();
    const QString path = DatabaseController::databasePath();
    // Closes the database before the SQL runs from outside, so the change meets no open
    // connection; the repair then opens the damaged file afresh.
    auto damage = [&](const QString& sql) {
        runTask(DatabaseController::instance().closeDatabase());
        sqliteCli(path, sql);
    };
    struct Case {
        const char* name;
        QString damage;
        QString title;
        QString message;
    };
    // The order matters, as each case works on the file the one before it left. The dropped index
    // is put back by its repair, while the lost column cannot be restored, so that case comes
    // last.
    const std::vector<Case> cases = {
        {"healthy", {}, QStringLiteral("Database Repair"), QStringLiteral("No issues detected")},
        {"index dropped", QStringLiteral("DROP INDEX idx_books_seriesId;"), QStringLiteral("Database Repair"),
         QStringLiteral("Repaired 1 issues")},
        {"column lost", QStringLiteral("ALTER TABLE Books DROP COLUMN name;"), QStringLiteral("Failure"),
         QStringLiteral("Error: Cannot safely restore Books.name")},
    };
    // Opens the database once, so the first case finds a complete file to check.
    runTask(DatabaseController::instance().database());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.damage.isEmpty()) {
            damage(c.damage);
        }
        tap(home->entry(S::current().databaseRepair()));
        // Checked before any event is processed: the loading state must be set within the click
        // itself.
        EXPECT_TRUE(controller->isLoading());
        EXPECT_EQ(controller->loadingMessage(), QStringLiteral("Checking and repairing the database structure"));
        // The repair runs asynchronously, so its result dialog appears only after events have been
        // processed; by then the loading state must have ended.
        ASSERT_TRUE(processEventsUntil([&] { return DesktopDialog::topmostOver(home) != nullptr; }));
        DesktopDialog* dialog = DesktopDialog::topmostOver(home);
        EXPECT_FALSE(controller->isLoading());
        const QString texts = dialogTexts(dialog).join(QLatin1Char('|'));
        EXPECT_EQ(dialog->title(), c.title);
        EXPECT_TRUE(texts.contains(c.message)) << texts.toStdString();
        // One button closes the result. It is clicked in each round so that the next one does not
        // find the old dialog on top.
        ASSERT_EQ(dialog->actions().size(), 1);
        dialog->actions().first()->click();
        drainEvents();
    }
    EXPECT_FALSE(settings.home()->isSelected(S::current().databaseRepair()));
}

TEST_F(SettingsPageTest, TheAboutButtonShowsTheBuildsVersionLine)
{
    SettingsPage& settings = open();
    settings.home()->aboutButton()->click();
    DesktopDialog* dialog = DesktopDialog::topmostOver(settings.home());
    ASSERT_NE(dialog, nullptr);
    // The line has the form "Current Version: name (build)" and must match a whole label, as the
    // list is searched for an equal element.
    EXPECT_TRUE(dialogTexts(dialog).contains(QStringLiteral("Current Version: ") + AppPackageInfo::versionName() +
                                             QStringLiteral(" (") + AppPackageInfo::buildNumber() + QLatin1Char(')')));
    ASSERT_EQ(dialog->actions().size(), 2);
    // The last of the two actions closes the dialog, which leaves none over the page.
    dialog->actions().last()->click();
    drainEvents();
    EXPECT_EQ(DesktopDialog::topmostOver(settings.home()), nullptr);
}
