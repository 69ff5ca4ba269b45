/*
 * Runs the statistics page on a controller with a fixed clock and compares its figures, weekly
 * chart, ranking and calendar inputs with rows written into a test library. The fixture registers
 * that controller before a page is made. Showing the page starts the reload that reads the data,
 * so rows and settings have to be written before showPage() is called. English is loaded for each
 * test, because the expected strings are English.
 */
#include "app/user_page/count_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/count_page_controller.h"
#include "app/user_widget/reading_calendar_widget.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/text_literal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>

namespace {

// A Friday. The chart covers the seven days before it, Friday 13 to Thursday 19 March, and the
// reading times inserted below are dated around that window.
const QDateTime kNow(QDate(2026, 3, 20), QTime(15, 0));

class CountPageTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        // The registry owns the controller; count is a plain pointer that must not be used once
        // the registry lets go of it.
        count = ControllerRegistry::instance().put(std::make_unique<CountPageController>([]() { return kNow; }));
    }
    // Shows the page and waits for the reload its showing starts.
    std::unique_ptr<CountPage> showPage()
    {
        // wait() counts signals that arrive after it is called, so this relies on the reload
        // ending in the event loop and not inside show().
        QSignalSpy changed(count, &CountPageController::changed);
        auto page = std::make_unique<CountPage>();
        page->resize(1300, 900);
        page->show();
        EXPECT_TRUE(changed.wait(60000));
        QApplication::processEvents();
        return page;
    }
    // Finds the value label by object name, the given name plus "Value", and reads its accessible
    // name. A missing label gives a null string, so the comparison fails instead of crashing.
    QString figure(CountPage& page, const char* name)
    {
        auto* label = page.findChild<QLabel*>(lit(name) + lit("Value"));
        return label ? label->accessibleName() : QString();
    }
    CountPageController* count = nullptr;
};

// The main page makes this page before the saved language is put in force.
TEST_F(CountPageTest, TheFixedTextsFollowALanguagePutInForceAfterThePageWasMade)
{
    auto page = std::make_unique<CountPage>();
    runAwait(S::load(LocaleCode(QStringLiteral("zh"))));
    QSignalSpy changed(count, &CountPageController::changed);
    page->resize(1300, 900);
    page->show();
    EXPECT_TRUE(changed.wait(60000));
    QStringList texts;
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        texts.append(label->text());
    }
    for (const QAbstractButton* button : page->calendar()->findChildren<QAbstractButton*>()) {
        texts.append(button->text());
    }
    for (const QString& expected : {S::texts().count(), S::texts().readHistory(), S::texts().lastWeek()}) {
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    }
    EXPECT_TRUE(texts.contains(QString::fromUtf8("📅  ") + S::texts().readingCalendar()));
    // The lookups above use the texts now in force; this one makes sure the English title did not
    // stay beside the new one.
    EXPECT_FALSE(texts.contains(lit("Count")));
    // The page goes before the language changes back, and English is restored because the loaded
    // texts outlive this test.
    page.reset();
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
}

// The weekly chart's card is made once with the page: a theme switched later must reach
// it as it reaches the cards a reload builds.
TEST_F(CountPageTest, TheChartsCardFollowsAThemeSwitchedAfterThePageWasMade)
{
    auto page = showPage();
    auto* surface = page->findChild<QWidget*>(lit("statisticsWeeklyChartSurface"));
    ASSERT_NE(surface, nullptr);
    // Each call renders the card again and samples one pixel near its top edge, so it shows the
    // palette in force at that moment.
    const auto ground = [surface]() { return surface->grab().toImage().pixelColor(surface->width() / 2, 4); };
    // Without a light start the final check would also pass on a card that had been dark all
    // along.
    ASSERT_GT(ground().lightnessF(), 0.5);
    QPalette dark = page->palette();
    dark.setColor(QPalette::Window, QColor(0x11, 0x14, 0x18));
    dark.setColor(QPalette::WindowText, Qt::white);
    page->setPalette(dark);
    QApplication::processEvents();
    EXPECT_LT(ground().lightnessF(), 0.5) << ground().name().toStdString();
}

TEST_F(CountPageTest, AnEmptyLibraryShowsZerosSevenEmptyBarsAndNoRanking)
{
    auto page = showPage();
    EXPECT_EQ(figure(*page, "statisticsBookTotal"), lit("0 Books"));
    EXPECT_EQ(figure(*page, "statisticsBookRead"), lit("0 Books"));
    EXPECT_EQ(figure(*page, "statisticsTimeTotal"), lit("0 sec"));
    EXPECT_EQ(figure(*page, "statisticsTimeAverage"), lit("0 sec"));
    EXPECT_EQ(page->chart()->values(), QList<qint64>(7, 0));
    // A week of zeros still gets an axis of height 1.0, not 0.
    EXPECT_EQ(detail::WeeklyBarChart::getMaxY(page->chart()->values()), 1.0);
    EXPECT_EQ(page->chart()->labels().size(), 7);
    EXPECT_TRUE(page->rankItems().isEmpty());
    EXPECT_NE(page->findChild<QWidget*>(lit("statisticsEmptyRank")), nullptr);
    EXPECT_NE(page->findChild<QWidget*>(lit("desktop-statistics-command-bar")), nullptr);
}

TEST_F(CountPageTest, FiguresTheWeekAndTheFirstHundredRankedBooks)
{
    // Every third book is read, which gives 50 of 150. Reading time grows with the number, so Book
    // 150 leads with 1500 seconds, and its day is 1 + 150 % 19 = 18.
    for (int i = 1; i <= 150; ++i) {
        addBook({{"name", lit("Book %1").arg(i)},
                 {"lastTime", lit("2026-03-%1-10:00:00").arg(1 + i % 19, 2, 10, QLatin1Char('0'))},
                 {"readTime", i * 10},
                 {"readStatus", i % 3 == 0 ? lit("read") : QString()}});
    }
    sql(lit("INSERT INTO ReadTime (date, time) VALUES ('2026-3-19', 4000), ('2026-3-14', 125), ('2026-3-20', 9000), "
            "('2026-3-12', 60)"));
    setting(lit("readingCalendarDisplayStyle"), lit("time"));
    auto page = showPage();
    EXPECT_EQ(figure(*page, "statisticsBookTotal"), lit("150 Books"));
    EXPECT_EQ(figure(*page, "statisticsBookRead"), lit("50 Books"));
    // The total comes from the ReadTime rows and not from the books: 4000 + 125 + 9000 + 60 =
    // 13185 seconds. Over four days that is 3296, or 54 min 56 sec.
    EXPECT_EQ(figure(*page, "statisticsTimeTotal"), lit("3 h 39 min"));
    EXPECT_EQ(figure(*page, "statisticsTimeAverage"), lit("54 min 56 sec"));

    // 13 to 19 March: today's 9000 seconds are not in it, and the 12th is a day too early.
    EXPECT_EQ(page->chart()->values(), (QList<qint64>{0, 125, 0, 0, 0, 0, 4000}));
    // The axis ends a fifth above the highest bar: 4000 * 1.2 = 4800.
    EXPECT_EQ(detail::WeeklyBarChart::getMaxY(page->chart()->values()), 4800.0);
    EXPECT_EQ(page->chart()->labels().first(), QLocale().dayName(5, QLocale::NarrowFormat));

    const QList<detail::ReadingRankItem*> items = page->rankItems();
    ASSERT_EQ(items.size(), 100);
    const auto& first = items.first()->fields();
    EXPECT_EQ(first.rank, 1);
    EXPECT_EQ(first.name, lit("Book 150"));
    EXPECT_EQ(first.duration, lit("25 min 0 sec"));
    EXPECT_EQ(first.lastReadDate, lit("2026-03-18"));
    EXPECT_EQ(first.statusLabel, lit("Read"));
    EXPECT_EQ(items.at(1)->fields().statusLabel, lit("Unread"));
    EXPECT_EQ(items.last()->fields().rank, 100);

    ReadingCalendarWidget* calendar = page->calendar();
    EXPECT_FALSE(calendar->inputs().showBooks);
    EXPECT_EQ(calendar->inputs().dailySeconds.value(QDate(2026, 3, 20)), 9000);
    EXPECT_EQ(calendar->inputs().dailyGoalSeconds.value(QDate(2026, 3, 20)), 1800);
    // The calendar opens on the real current month; the fixed clock does not reach it.
    EXPECT_EQ(calendar->displayedMonth().month(), QDate::currentDate().month());
}

TEST_F(CountPageTest, DurationTexts)
{
    // The full form gives two units from a minute upwards and drops seconds once there are hours,
    // so 3725 loses its 5 seconds. The compact form keeps the largest unit.
    const std::tuple<qint64, const char*, const char*> cases[] = {
        {3725, "1 h 2 min", "1 h"}, {125, "2 min 5 sec", "2 min"}, {59, "59 sec", "59 sec"}, {0, "0 sec", "0 sec"},
        {3600, "1 h 0 min", "1 h"}};
    for (const auto& [seconds, full, compact] : cases) {
        EXPECT_EQ(CountPage::formatDuration(seconds), lit(full)) << seconds;
        EXPECT_EQ(CountPage::formatCompactDuration(seconds), lit(compact)) << seconds;
    }
    EXPECT_EQ(CountPage::readStatus(lit("read")), lit("Read"));
    EXPECT_EQ(CountPage::readStatus(lit("reading")), lit("Reading"));
    EXPECT_EQ(CountPage::readStatus(QString()), lit("Unread"));
    EXPECT_EQ(CountPage::lastReadDate(lit("2026-03-19-10:00:00")), lit("2026-03-19"));
}

} // namespace
