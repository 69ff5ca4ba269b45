/*
 * Checks the reading calendar, the rank period filter and its date picker. The lane layout is
 * tested without a widget: a reading plan per day goes into buildBookLanes, and dump turns the
 * result into one line of text to compare. The other tests pass in a fixed current date, so the
 * limits on future months, days and years do not depend on the day they run.
 */
#include "app/database_controller/database_controller.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/reading_calendar_widget.h"
#include "app/user_widget/reading_rank_filter.h"

#include "tests/app/user_widget/user_widget_test_support.h"
#include "tests/support/text_literal.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

using Calendar = ReadingCalendarWidget;

DailyReadingBook book(qint64 id)
{
    return {id, lit("Book %1").arg(id), std::nullopt};
}

// "day:lane0,lane1" per day with a book; a segment prints as id, "<" when it joins the
// day before, ">" when it joins the day after, and "^n" where a label of n columns starts.
QString dump(const QList<Calendar::DayLanes>& lanes)
{
    QStringList days;
    for (int d = 0; d < lanes.size(); ++d) {
        QStringList parts;
        // Set by the first filled lane. Days without a book are left out of the text, while an
        // empty lane beside a filled one prints as "-".
        bool any = false;
        for (const Calendar::LaneSegment& s : lanes[d]) {
            if (!s.book) {
                parts.append(lit("-"));
                continue;
            }
            any = true;
            parts.append((s.continuesFromPrevious ? lit("<") : QString()) + QString::number(s.book->bookId) +
                         (s.continuesToNext ? lit(">") : QString()) +
                         (s.labelSpan > 0 ? lit("^%1").arg(s.labelSpan) : QString()));
        }
        if (any) {
            days.append(QString::number(d + 1) + lit(":") + parts.join(lit(",")));
        }
    }
    return days.join(lit(" "));
}

TEST(ReadingCalendarLanes, BooksKeepTheirLaneAndLabelTheLongestPieceOfAWeek)
{
    struct Case {
        const char* name;
        int days;
        int firstWeekday;
        QMap<int, QList<qint64>> reading; // day -> books, most-read first
        const char* lanes;
    };
    // Ten days in a month that starts on a Monday: the week row cuts them into days 3 to 7 and
    // days 8 to 12. Both pieces are 5 long, and the expected text puts the label on the earlier
    // one.
    QMap<int, QList<qint64>> threeToTwelve;
    for (int d = 3; d <= 12; ++d) {
        threeToTwelve[d] = {7};
    }
    // A day has two lanes. In the second case book 2 is read more on day 2, yet book 1 stays in
    // lane 0 because it was there the day before. In the fourth, book 9 finds both lanes taken on
    // day 5, so on day 6 it takes the lane that book 4 left and starts afresh, without a "<".
    const Case cases[] = {
        {"a run cut by the week row", 30, 1, threeToTwelve,
         "3:7>^5,- 4:<7>,- 5:<7>,- 6:<7>,- 7:<7>,- 8:<7>,- 9:<7>,- 10:<7>,- 11:<7>,- 12:<7,-"},
        {"a book read the day before keeps lane 0", 30, 1, {{1, {1}}, {2, {2, 1}}}, "1:1>^2,- 2:<1,2^1"},
        {"two new books: the longer read takes lane 0", 30, 1, {{5, {4, 3}}}, "5:4^1,3^1"},
        {"a third book gets no lane", 30, 1, {{5, {4, 3, 9}}, {6, {9, 3}}}, "5:4^1,3>^2 6:9^1,<3"},
        {"the run ends at the month's edge", 31, 3, {{31, {1}}}, "31:1^1,-"},
        // First day a Sunday: day 1 is the last column, so a run from day 1 to day 4 has a
        // piece of 1 and a piece of 3.
        {"the longer piece wins", 30, 7, {{1, {5}}, {2, {5}}, {3, {5}}, {4, {5}}}, "1:5>,- 2:<5>^3,- 3:<5>,- 4:<5,-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called with a day number from 1; a day missing from the plan gives an empty list, so it
        // still gets its entry in the result.
        const auto lanes = Calendar::buildBookLanes(c.days, c.firstWeekday, [&c](int day) {
            QList<DailyReadingBook> books;
            for (qint64 id : c.reading.value(day)) {
                books.append(book(id));
            }
            return books;
        });
        EXPECT_EQ(lanes.size(), c.days);
        EXPECT_EQ(dump(lanes), lit(c.lanes));
    }
}

class ReadingCalendarTest : public MainPageTest {};

TEST_F(ReadingCalendarTest, TimeTextsAndShades)
{
    // Minutes are rounded to the nearest one: 89 seconds give 1min and 90 give 2min. Hours start
    // at exactly 3600 seconds, so 3599 still reads 60min instead of 1.0h.
    const std::pair<qint64, const char*> shortTimes[] = {{59, "59sec"},  {60, "1min"},    {89, "1min"},  {90, "2min"},
                                                         {3599, "60min"}, {3600, "1.0h"}, {5400, "1.5h"}};
    for (const auto& [seconds, text] : shortTimes) {
        EXPECT_EQ(Calendar::formatShortTime(seconds), lit(text)) << seconds;
    }
    // The long form drops the seconds once there is an hour: 3661 seconds read 1 h 1 min.
    const std::pair<qint64, const char*> times[] = {
        {59, "59 sec"}, {61, "1 min 1 sec"}, {3600, "1 h 0 min"}, {3661, "1 h 1 min"}};
    for (const auto& [seconds, text] : times) {
        EXPECT_EQ(Calendar::formatTime(seconds), lit(text)) << seconds;
    }
    // The shade is the first value divided by the second, kept between 0.2 and 1.0: 300 / 1800 is
    // about 0.17 and is raised to 0.2, and 3600 / 1800 is cut to 1.0. A second value of zero gives
    // 0.0.
    EXPECT_DOUBLE_EQ(Calendar::intensity(300, 1800), 0.2);
    EXPECT_DOUBLE_EQ(Calendar::intensity(900, 1800), 0.5);
    EXPECT_DOUBLE_EQ(Calendar::intensity(3600, 1800), 1.0);
    EXPECT_DOUBLE_EQ(Calendar::intensity(3600, 0), 0.0);
    // A band is dark where white reads better on it than black; mid grey takes black.
    const std::pair<QColor, bool> bands[] = {{QColor(0x20, 0x30, 0x80), true},  {QColor(0xFF, 0xE0, 0x60), false},
                                             {QColor(0x88, 0x88, 0x88), false}, {QColor(0x60, 0x60, 0x60), true},
                                             {QColor(0xE0, 0x40, 0x40), false}};
    for (const auto& [band, dark] : bands) {
        EXPECT_EQ(Calendar::isDark(band), dark) << band.name().toStdString();
    }
}

TEST_F(ReadingCalendarTest, MonthsStepBackFreelyButNeverPastNow)
{
    const QDateTime now(QDate(2026, 1, 20), QTime(9, 0));
    Calendar calendar([now]() { return now; }, page.get());
    EXPECT_EQ(calendar.displayedMonth(), QDate(2026, 1, 1));
    EXPECT_FALSE(calendar.nextButton()->isEnabled());
    // The method is called directly, past the disabled button, so the limit has to hold inside it
    // as well.
    calendar.nextMonth();
    EXPECT_EQ(calendar.displayedMonth(), QDate(2026, 1, 1));
    calendar.previousMonth();
    EXPECT_EQ(calendar.displayedMonth(), QDate(2025, 12, 1));
    EXPECT_TRUE(calendar.nextButton()->isEnabled());
    calendar.nextButton()->click();
    EXPECT_EQ(calendar.displayedMonth(), QDate(2026, 1, 1));
    calendar.setView(Calendar::ViewMode::heatmap);
    EXPECT_EQ(calendar.view(), Calendar::ViewMode::heatmap);
}

TEST_F(ReadingCalendarTest, OnlyPastDaysWithReadingOpenTheirSheet)
{
    // March 2026 begins on a Sunday: six blank cells, then day 1 in the last column.
    const QDateTime now(QDate(2026, 3, 10), QTime(9, 0));
    auto* calendar = new Calendar([now]() { return now; }, page.get());
    ReadingCalendarInputs inputs;
    inputs.showBooks = false;
    // Day 1 has reading, day 2 has an entry of zero seconds, and day 11 has reading but lies after
    // today, the 10th.
    inputs.dailySeconds = {{QDate(2026, 3, 1), 600}, {QDate(2026, 3, 2), 0}, {QDate(2026, 3, 11), 900}};
    calendar->setInputs(inputs);
    calendar->resize(700, 500);
    calendar->show();
    // The layout has to run before the grid's width is read, as the click positions are derived
    // from it.
    QApplication::processEvents();
    QWidget* grid = calendar->findChild<QWidget*>(lit("readingCalendarGrid"));
    ASSERT_NE(grid, nullptr);
    const double cw = grid->width() / 7.0;
    // Finds the middle of a cell from its index: seven equal columns, rows 42 high, starting 22
    // below the top. Index 16 is column 2 of row 2, so y is 22 + 84 + 21 = 127. These numbers must
    // match the grid's own layout, or the clicks land in other cells.
    const auto centre = [cw](int index) {
        return QPoint(int((index % 7) * cw + cw / 2), 22 + (index / 7) * 42 + 21);
    };
    QSignalSpy opened(calendar, &Calendar::dayDetailRequested);
    // With six blanks in front, day n sits at index n + 5: 6 is day 1, 5 is a blank, 7 is day 2
    // and 16 is day 11.
    for (const auto& [cell, expected] : {std::pair{6, true}, {5, false}, {7, false}, {6 + 10, false}}) {
        SCOPED_TRACE(cell);
        // Comparing with the count before the click judges each cell by itself, whatever earlier
        // clicks emitted.
        const qsizetype before = opened.size();
        QTest::mouseClick(grid, Qt::LeftButton, {}, centre(cell));
        EXPECT_EQ(opened.size() > before, expected);
    }
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(opened.first().at(0).toDate(), QDate(2026, 3, 1));
    EXPECT_EQ(opened.first().at(1).toLongLong(), 600);
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(calendar)) {
        sheet->close();
    }
    drainEvents();
    // Comes last, after the sheet has been closed and the pending events have run.
    runTask(DatabaseController::instance().closeDatabase());
}

TEST_F(ReadingCalendarTest, RankFilterShowsTheDateButtonBesideOrBelow)
{
    QList<ReadingRankPeriod> periods;
    ReadingRankFilter all(ReadingRankPeriod::all, QDate(2026, 5, 1), 2024, [&](ReadingRankPeriod p) { periods.append(p); },
                          {}, page.get());
    all.resize(600, 80);
    all.show();
    EXPECT_FALSE(all.dateButton()->isVisible());
    all.segment(ReadingRankPeriod::year)->click();
    EXPECT_EQ(periods, QList<ReadingRankPeriod>{ReadingRankPeriod::year});

    ReadingRankFilter month(ReadingRankPeriod::month, QDate(2026, 5, 1), 2024, {}, {}, page.get());
    month.show();
    // The button moves beside the segments from a width of 420. The step from 800 back to 300
    // checks that it also returns below them.
    for (const auto& [width, side] : {std::pair{419, false}, {420, true}, {800, true}, {300, false}}) {
        month.resize(width, 90);
        EXPECT_EQ(month.sideBySide(), side) << width;
        EXPECT_TRUE(month.dateButton()->isVisibleTo(&month)) << width;
    }
    EXPECT_TRUE(month.dateButton()->text().contains(lit("2026")));
}

TEST_F(ReadingCalendarTest, DatePickerLimitsMonthsAndYearsToNow)
{
    const QDate today(2026, 5, 16);
    using Picker = detail::ReadingRankDatePickerDialog;
    {
        Picker picker(ReadingRankPeriod::month, QDate(2026, 3, 1), 2023, today, page.get());
        for (int m = 1; m <= 12; ++m) {
            // Today is in May 2026, so June to December of that year cannot be picked.
            EXPECT_EQ(picker.monthButton(m)->isEnabled(), m <= 5) << m;
        }
        EXPECT_EQ(picker.monthButton(3)->accessibleDescription(), lit("selected"));
        // The year grid and back, without closing.
        picker.yearToggle()->click();
        EXPECT_TRUE(picker.pickingYear());
        // Years outside 2023 to the current one have no button at all, so the lookup gives null.
        EXPECT_FALSE(picker.yearButton(2022));
        picker.yearButton(2024)->click();
        EXPECT_FALSE(picker.pickingYear());
        EXPECT_EQ(picker.year(), 2024);
        // Picking a year here only returns to the months. The dialog has no result until a month
        // is picked.
        EXPECT_FALSE(picker.chosen());
        for (int m = 1; m <= 12; ++m) {
            EXPECT_TRUE(picker.monthButton(m)->isEnabled()) << m;
        }
        picker.monthButton(11)->click();
        EXPECT_EQ(picker.chosen(), QDate(2024, 11, 1));
        EXPECT_EQ(picker.result(), QDialog::Accepted);
    }
    {
        Picker picker(ReadingRankPeriod::year, QDate(2026, 5, 1), 2023, today, page.get());
        EXPECT_TRUE(picker.pickingYear() || picker.yearButton(2023)->isVisibleTo(&picker));
        EXPECT_FALSE(picker.yearButton(2027));
        // A direct call gets round the missing button, so the method must refuse a year before the
        // first one by itself.
        picker.chooseYear(2022);
        EXPECT_FALSE(picker.chosen());
        picker.yearButton(2023)->click();
        // A picked year comes back as a full date, the first of a month, and not as a bare number.
        EXPECT_EQ(picker.chosen(), QDate(2023, 5, 1));
    }
}

} // namespace
