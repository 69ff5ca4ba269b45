/*
 * Fills a temporary library database with known rows, drives CountPageController through its
 * loads, and checks the resulting figures against hand-worked numbers, SQL aggregates or a slower
 * row-by-row reckoning. Rows go in through the SQLite command line or the test's own connection, a
 * load or a change of rank period or date is run to its end, and then the getters are read. The
 * clock is passed in as a function, so "today" and the default ranking month stay fixed. Order
 * matters throughout: schema first, then rows, then the controller, then a load, since the getters
 * show what the last committed load left.
 */
#include "app/page_controller/count_page_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/sqlite_cli.h"
#include "tests/support/text_literal.h"

#include <QSignalSpy>

#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace {

// The fixture's controller sees this as the current moment, so a monthly ranking starts out on
// March 2026, the month that most of the hand-written rows fall in.
const QDateTime kNow(QDate(2026, 3, 20), QTime(15, 0));

// Shared fixture for the tests below. The rank and day helpers turn the controller's book lists
// into short values that a single comparison can check, order included.
class CountPageControllerTest : public LibraryTest {
protected:
    void SetUp() override
    {
        // The base class prepares the library environment first. Opening the database afterwards
        // creates the tables, which cli() needs because it runs plain INSERT statements and
        // creates nothing itself.
        LibraryTest::SetUp();
        runTask(DatabaseController::instance().database()); // the schema
    }
    // Writes straight to the database file, past the application's own connection, so a later load
    // has to notice rows that it did not write itself.
    void cli(const QString& sql) { sqliteCli(DatabaseController::databasePath(), sql); }
    // For queries that yield one row with one column. An aggregate without GROUP BY yields a row
    // even on an empty table, where a NULL sum reads as 0; a query without any row would leave
    // first() nothing to return.
    qint64 scalar(const char* sql) { return rows(lit(sql)).value(0).first().toLongLong(); }
    // Books 1 to 6 with their reading and the log rows of March 2026.
    void fillLibrary()
    {
        // ReadTime and ReadingLog are filled independently: 1 March has 2500 seconds in the first
        // but 400 + 200 + 600 + 900 = 2100 in the second, so a figure taken from the wrong table
        // shows up. The ReadTime rows add up to 2500 + 600 + 45 + 100 = 3245. Book 4 carries the
        // never-opened mark '000000' with a large read time, book 5 is deleted and book 6 is
        // private; the tests tell these three cases apart.
        cli(lit("INSERT INTO Books (book_id, name, author, joinTime, describe, themeColor, type, lastTime, readTime, "
                "readStatus, state, isPrivate) VALUES "
                "(1, 'One', 'A', 'j', '', '0xFF112233', 'epub', '2026-03-19-10:00:00', 900, 'read', 'default', 0),"
                "(2, 'Two', 'A', 'j', '', '4287137928', 'epub', '2026-03-18-10:00:00', 1200, 'reading', 'default', 0),"
                "(3, 'Three', 'A', 'j', '', '4278190335', 'epub', '2026-03-17-10:00:00', 0, '', 'default', 0),"
                "(4, 'Never', 'A', 'j', '', 'null', 'epub', '000000', 5000, 'read', 'default', 0),"
                "(5, 'Gone', 'A', 'j', '', '4287137928', 'epub', '2026-03-16-10:00:00', 7000, 'read', 'delete', 0),"
                "(6, 'Secret', 'A', 'j', '', '4287137928', 'epub', '2026-03-15-10:00:00', 300, 'read', 'default', 1);"
                "INSERT INTO ReadTime (date, time) VALUES ('2026-3-1', 2500), ('2026-3-2', 600), ('2025-12-31', 45),"
                "('2026-3-19', 100);"
                "INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) VALUES "
                // day 1: three books, 600, 600 and 900 seconds over duplicate rows
                "(2, 'Two', 'local', '', '', 400, '2026-3-1'), (2, 'Two', 'local', '', '', 200, '2026-3-1'),"
                "(3, 'Three', 'local', '', '', 600, '2026-3-1'), (1, 'One', 'local', '', '', 900, '2026-3-1'),"
                // rows of books the ranking never shows
                "(4, 'Never', 'local', '', '', 800, '2026-3-2'), (5, 'Gone', 'local', '', '', 800, '2026-3-2'),"
                "(6, 'Secret', 'local', '', '', 700, '2026-3-2'), (1, 'One', 'stream', '', '', 999, '2026-3-2'),"
                // a day total below one second, and the first minute of April
                "(3, 'Three', 'local', '', '', 0, '2026-3-19'), (2, 'Two', 'local', '', '', 50, '2026-4-1'),"
                "(1, 'One', 'local', '', '', 30, '2025-12-31');"));
    }
    CountPageController& controller()
    {
        // Created on first use, so a test can prepare rows beforehand. The registry takes
        // ownership and count_ keeps a plain pointer; later calls return the same instance with
        // its period, date and figures intact.
        if (!count_) {
            count_ = ControllerRegistry::instance().put(std::make_unique<CountPageController>([]() { return kNow; }));
        }
        return *count_;
    }
    // Reads count_ directly, so controller() must have been called before. The order of the ids is
    // the ranking order.
    QList<qint64> rankIds() const
    {
        QList<qint64> out;
        for (const Book& book : count_->rankBooks()) {
            out.append(book.bookId);
        }
        return out;
    }
    // Gives for example "1:One 2:Two", leader first. A day without an entry gives an empty string,
    // and as in rankIds(), controller() must have run before.
    QString dayBooks(const QDate& day) const
    {
        QStringList out;
        for (const DailyReadingBook& book : count_->dailyBooks().value(day)) {
            out.append(QString::number(book.bookId) + lit(":") + book.bookName);
        }
        return out.join(lit(" "));
    }

private:
    // Not owned; null until controller() registers the instance.
    CountPageController* count_ = nullptr;
};

TEST_F(CountPageControllerTest, FiguresAgreeWithTheTables)
{
    fillLibrary();
    CountPageController& count = controller();
    // Attached before the load, so the count below covers the whole reload: one signal for the
    // complete set of figures, not one per figure.
    QSignalSpy changed(&count, &CountPageController::changed);
    runTask(count.loadData());
    EXPECT_EQ(changed.size(), 1);

    EXPECT_EQ(count.totalSeconds(), scalar("SELECT SUM(time) FROM ReadTime"));
    EXPECT_EQ(count.readDayCount(), scalar("SELECT COUNT(*) FROM ReadTime"));
    // SQLite divides integers without a remainder, so 3245 / 4 gives 811, and the controller has
    // to truncate the same way.
    EXPECT_EQ(count.averageSeconds(), scalar("SELECT SUM(time) / COUNT(*) FROM ReadTime"));
    EXPECT_EQ(count.bookCount(), scalar("SELECT COUNT(*) FROM Books WHERE state = 'default'"));
    EXPECT_EQ(count.readBookCount(), scalar("SELECT COUNT(*) FROM Books WHERE state = 'default' AND readStatus = 'read'"));
    // No target is stored in this test, so the default of half an hour applies. The goal figure is
    // the day's reading capped at that target: 2500 becomes 1800, while 600 stays 600.
    EXPECT_EQ(count.targetSeconds(), 1800);
    EXPECT_EQ(count.dailySeconds().value(QDate(2026, 3, 1)), 2500);
    EXPECT_EQ(count.dailyGoalSeconds().value(QDate(2026, 3, 1)), 1800);
    EXPECT_EQ(count.dailyGoalSeconds().value(QDate(2026, 3, 2)), 600);
    EXPECT_EQ(count.firstRankYear(), 2025);
    EXPECT_EQ(count.documentsPath(), documents());

    // The 900-second book, then the lower id of the two at 600; the colour of its row.
    EXPECT_EQ(dayBooks(QDate(2026, 3, 1)), lit("1:One 2:Two"));
    EXPECT_EQ(count.dailyBooks().value(QDate(2026, 3, 1)).first().colorValue, std::optional<QRgb>(0xFF112233));
    // Book 4 leads this day with 800 seconds and its stored colour is the text 'null', which must
    // come out as no colour at all.
    EXPECT_EQ(count.dailyBooks().value(QDate(2026, 3, 2)).first().colorValue, std::nullopt);
    // Books the library does not list (never opened counts as listed), stream rows, a zero total.
    EXPECT_EQ(dayBooks(QDate(2026, 3, 2)), lit("4:Never 6:Secret"));
    EXPECT_FALSE(count.dailyBooks().contains(QDate(2026, 3, 19)));

    // All time: the opened books by their stored time, 0 seconds included.
    EXPECT_EQ(rankIds(), (QList<qint64>{2, 1, 6, 3}));
    // The all-time ranking uses the readTime column, 1200 for book 2, and not its log rows, which
    // add up to 650.
    EXPECT_EQ(count.rankSeconds().value(2), 1200);

    // A month: only reading in it, only opened books, the end left out.
    runTask(count.setRankPeriod(ReadingRankPeriod::month));
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(count.rankRangeStart(), QDate(2026, 3, 1));
    EXPECT_EQ(count.rankRangeEnd(), QDate(2026, 4, 1));
    // March adds up to 900 for book 1, 700 for book 6 and 600 each for books 2 and 3, where the
    // lower id goes first. Book 1's 999 stream seconds and book 2's 50 seconds on 1 April are left
    // out, and book 4 drops out despite its 800 because it was never opened.
    EXPECT_EQ(rankIds(), (QList<qint64>{1, 6, 2, 3}));
    EXPECT_EQ(count.rankSeconds().value(2), 600);
    // The same period or month again reloads nothing.
    runTask(count.setRankPeriod(ReadingRankPeriod::month));
    runTask(count.setRankDate(QDate(2026, 3, 27)));
    EXPECT_EQ(changed.size(), 2);

    runTask(count.setRankDate(QDate(2025, 12, 9)));
    // A rank date is kept as the first of its month, which is why 27 March above counted as no
    // change. The exclusive end for December rolls over into the next year.
    EXPECT_EQ(count.rankDate(), QDate(2025, 12, 1));
    EXPECT_EQ(count.rankRangeEnd(), QDate(2026, 1, 1));
    EXPECT_EQ(rankIds(), (QList<qint64>{1}));
    runTask(count.setRankPeriod(ReadingRankPeriod::year));
    // The year comes from the rank date set before, so the range is 2025 and not the clock's 2026.
    // Book 1 ranks with its 30 seconds of 31 December.
    EXPECT_EQ(count.rankRangeStart(), QDate(2025, 1, 1));
    EXPECT_EQ(rankIds(), (QList<qint64>{1}));
    EXPECT_EQ(readingRankPeriodText(count.rankPeriod()), lit("ReadingRankPeriod.year"));
}

TEST_F(CountPageControllerTest, EachDaysLeadersFollowEveryChangeAcrossPeriods)
{
    fillLibrary();
    CountPageController& count = controller();
    runTask(count.loadData());
    ASSERT_EQ(dayBooks(QDate(2026, 3, 1)), lit("1:One 2:Two"));
    // Switching the period is what triggers the reload here. The test alternates between month and
    // year because asking for the period already set would load nothing, and the change would go
    // unseen.
    runTask(count.setRankPeriod(ReadingRankPeriod::month));
    EXPECT_EQ(dayBooks(QDate(2026, 3, 1)), lit("1:One 2:Two")) << "nothing changed";
    runTask(count.setRankPeriod(ReadingRankPeriod::year));
    EXPECT_EQ(dayBooks(QDate(2026, 3, 1)), lit("1:One 2:Two")) << "nothing changed, asked again";

    // Reading logged on this connection.
    sql(lit("INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) "
            "VALUES (3, 'Three', 'local', '', '', 1000, '2026-3-1')"));
    runTask(count.setRankPeriod(ReadingRankPeriod::month));
    // Book 3 now has 600 + 1000 = 1600 seconds on that day and passes book 1 with 900, which
    // pushes book 2 out of the two places.
    EXPECT_EQ(dayBooks(QDate(2026, 3, 1)), lit("3:Three 1:One"));
    // Another process deletes the book and recolours one.
    cli(lit("UPDATE Books SET state = 'delete' WHERE book_id = 3; UPDATE Books SET themeColor = '4278190335' WHERE book_id = 1;"));
    runTask(count.setRankPeriod(ReadingRankPeriod::year));
    EXPECT_EQ(dayBooks(QDate(2026, 3, 1)), lit("1:One 2:Two"));
    // No log row changed between these two loads, only rows of Books, so leaders kept from an
    // earlier load must also be renewed when a book's state or colour changes. Decimal 4278190335
    // is 0xFF0000FF.
    EXPECT_EQ(count.dailyBooks().value(QDate(2026, 3, 1)).first().colorValue, std::optional<QRgb>(0xFF0000FF));
}

TEST_F(CountPageControllerTest, PrivacyDecidesWhichBooksCount)
{
    fillLibrary();
    struct Case {
        bool enabled;
        bool mode;
        qint64 books;
        qint64 read;
        QList<qint64> ranked;
        const char* secondDay;
    };
    // Book 6 is the one private book. With privacy off, books 1, 2, 3, 4 and 6 count and 1, 4 and
    // 6 are read; with it on, the normal view loses book 6 and the private view shows nothing
    // else. Book 4 counts as a book but is missing from the rankings because it was never opened.
    const Case cases[] = {
        {false, false, 5, 3, {2, 1, 6, 3}, "4:Never 6:Secret"},
        {true, false, 4, 2, {2, 1, 3}, "4:Never"},
        {true, true, 1, 1, {6}, "6:Secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.mode);
        main().setPrivacyEnabled(c.enabled);
        c.mode ? main().enterPrivacyMode() : main().exitPrivacyMode();
        // The same controller serves all three cases, so the load has to read the current privacy
        // state again each time.
        runTask(controller().loadData());
        EXPECT_EQ(controller().bookCount(), c.books);
        EXPECT_EQ(controller().readBookCount(), c.read);
        EXPECT_EQ(rankIds(), c.ranked);
        EXPECT_EQ(dayBooks(QDate(2026, 3, 2)), lit(c.secondDay));
        // The day totals belong to both kinds of library alike.
        EXPECT_EQ(controller().totalSeconds(), 3245);
    }
}

TEST_F(CountPageControllerTest, AStreamMountCountsItsOwnBooksAndStreamRows)
{
    fillLibrary();
    // Mount 3 gets one opened and one never-opened book, mount 4 an opened one. Both mounts have
    // 80 seconds logged on 3 March, so a missing mount filter would show book 9 there.
    cli(lit("INSERT INTO StreamBooks (stream_book_id, unique_id, mount_id, name, remote_path, lastTime, readTime, "
            "readStatus, joinTime) VALUES (1, 'u1', 3, 'S1', '/a', '2026-03-19-10:00:00', 50, 'read', 'j'),"
            "(2, 'u2', 3, 'S2', '/b', '000000', 500, '', 'j'), (9, 'u9', 4, 'Other', '/c', '2026-03-19-10:00:00', 9, 'read', 'j');"
            "INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) VALUES "
            "(2, 'S2', 'stream', '', '', 80, '2026-3-3'), (9, 'Other', 'stream', '', '', 80, '2026-3-3');"));
    auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
    runAwait(mounts->initialDataReady()); // its first load keeps only stored mounts selected
    CloudMount mount;
    // The mount carries its id as text, while the mount_id column above is filled with the number
    // 3; the selection has to match across the two.
    mount.id = lit("3");
    mounts->selectStreamMount(mount);
    runTask(controller().loadData());
    EXPECT_EQ(controller().bookCount(), 2);
    EXPECT_EQ(controller().readBookCount(), 1);
    EXPECT_TRUE(controller().rankBooks().isEmpty());
    ASSERT_EQ(controller().rankStreamBooks().size(), 1);
    EXPECT_EQ(controller().rankStreamBooks().first().uniqueId, lit("u1"));
    // The stream row of fillLibrary() names book id 1, which under this mount means stream book 1.
    // The title shown is the one in the log row, 'One', not the 'S1' of StreamBooks.
    EXPECT_EQ(dayBooks(QDate(2026, 3, 2)), lit("1:One"));
    EXPECT_EQ(dayBooks(QDate(2026, 3, 3)), lit("2:S2"));

    // Stream rows of the month, of this mount's opened books only.
    runTask(controller().setRankPeriod(ReadingRankPeriod::month));
    // Stream book 2 has 80 seconds in March but was never opened, so stream book 1 with its 999
    // seconds stands alone.
    ASSERT_EQ(controller().rankStreamBooks().size(), 1);
    EXPECT_EQ(controller().rankSeconds().value(1), 999);
}

TEST_F(CountPageControllerTest, OverlappingReloadsCommitOnlyTheNewest)
{
    fillLibrary();
    CountPageController& count = controller();
    QSignalSpy changed(&count, &CountPageController::changed);
    // Both loads are requested before either is run to its end. The first must still finish
    // without an error, but it may neither publish its figures nor emit the signal, hence one
    // change in total and no doubled sums or lists.
    auto first = count.loadData();
    auto second = count.loadData();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(count.totalSeconds(), 3245);
    EXPECT_EQ(count.dailyBooks().value(QDate(2026, 3, 1)).size(), 2);
    EXPECT_EQ(count.rankBooks().size(), 4);

    // A reload that fails on an unreadable day keeps the figures it would have replaced.
    cli(lit("INSERT INTO ReadTime (date, time) VALUES ('2026-3', 5);"));
    // The key '2026-3' has no day part. The error reaches the caller, and since nothing is
    // committed before the load has succeeded, the total stays 3245 and does not become 3250.
    EXPECT_THROW(runTask(count.loadData()), FormatError);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(count.totalSeconds(), 3245);
}

TEST_F(CountPageControllerTest, AStoredTargetThatIsNoPositiveNumberCountsAsHalfAnHour)
{
    cli(lit("INSERT INTO ReadTime (date, time) VALUES ('2026-3-1', 2500);"));
    // Zero, a negative number and a word all fall back to 1800. The valid 3600 lies above the
    // day's 2500 seconds, so there the goal figure is the full 2500, which shows that the cap
    // follows the stored target.
    for (const char* stored : {"0", "-60", "soon", "3600"}) {
        SCOPED_TRACE(stored);
        setting(lit("targetTime"), lit(stored));
        runTask(controller().loadData());
        const qint64 target = lit(stored) == lit("3600") ? 3600 : 1800;
        EXPECT_EQ(controller().targetSeconds(), target);
        EXPECT_EQ(controller().dailyGoalSeconds().value(QDate(2026, 3, 1)), std::min<qint64>(2500, target));
    }
}

// Sets TZ for the test's life; Qt reads the zone through the C library.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        // Copied into a string before setenv() runs, because the pointer from getenv() may no
        // longer be valid once the variable changes.
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        // An unset variable is removed again and not set to an empty text, since the two can mean
        // different zones. tzset() then makes the C library take up the restored value.
        old_ ? setenv("TZ", old_->c_str(), 1) : unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from being set to an empty text.
    std::optional<std::string> old_;
};

TEST_F(CountPageControllerTest, DaysAreCalendarDaysAcrossAClockChange)
{
    // In Santiago 6 September 2026 starts at 01:00: its midnight never happens.
    const ZoneScope zone("America/Santiago");
    const QDateTime justAfter(QDate(2026, 9, 7), QTime(0, 30));
    // Built directly and not through controller(), because this test needs its own clock. The
    // instance is not in the registry and ends with the test.
    CountPageController count([justAfter]() { return justAfter; });
    QList<QDate> week;
    // The days 31 to 37 counted from 1 August are 31 August to 6 September, the Monday to Sunday
    // before Monday 7 September. Adding whole days to a date avoids the missing midnight; stepping
    // back in blocks of 24 hours from 00:30 could land on the wrong day.
    for (int day = 31; day <= 37; ++day) {
        week.append(QDate(2026, 8, 1).addDays(day - 1));
    }
    EXPECT_EQ(count.getLastWeekDates(), week);

    cli(lit("INSERT INTO Books (book_id, name, author, joinTime, describe, themeColor, type, lastTime) VALUES "
            "(1, 'One', 'A', 'j', '', '4287137928', 'epub', '2026-09-06-10:00:00');"
            "INSERT INTO ReadTime (date, time) VALUES ('2026-9-6', 120);"
            "INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) VALUES "
            "(1, 'One', 'local', '', '', 120, '2026-9-6'), (1, 'One', 'local', '', '', 60, '2026-8-31');"));
    runTask(count.setRankPeriod(ReadingRankPeriod::month));
    runTask(count.setRankDate(QDate(2026, 9, 1)));
    EXPECT_EQ(count.dailySeconds().value(QDate(2026, 9, 6)), 120);
    // The 60 seconds of 31 August lie just before the month and stay out. The 120 seconds of the
    // 6th must count although that day has no 00:00.
    EXPECT_EQ(count.rankSeconds().value(1), 120);
    EXPECT_EQ(count.dailyBooks().value(QDate(2026, 9, 6)).size(), 1);
}

TEST_F(CountPageControllerTest, TwoHundredThousandRowsAgreeWithSql)
{
    // 10,000 books and 200,000 log rows over the 400 days before today.
    cli(lit("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
            "INSERT INTO Books (book_id, name, author, joinTime, describe, themeColor, type, lastTime, readTime) "
            "SELECT i, 'Book ' || i, 'A', 'j', '', '4287137928', 'epub', '2026-01-01-00:00:00', i FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199999) "
            "INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) "
            "SELECT 1 + (i * 7919) % 10000, 'Book', 'local', '', '', i % 97, "
            "CAST(strftime('%Y', '2026-03-20', '-' || (i % 400) || ' days') AS INTEGER) || '-' || "
            "CAST(strftime('%m', '2026-03-20', '-' || (i % 400) || ' days') AS INTEGER) || '-' || "
            "CAST(strftime('%d', '2026-03-20', '-' || (i % 400) || ' days') AS INTEGER) FROM n;"
            "INSERT INTO ReadTime (date, time) SELECT date, SUM(duration) FROM ReadingLog GROUP BY date;"));
    CountPageController& count = controller();
    runTask(count.setRankPeriod(ReadingRankPeriod::year));
    runTask(count.setRankDate(QDate(2025, 6, 1)));
    EXPECT_EQ(count.totalSeconds(), scalar("SELECT SUM(duration) FROM ReadingLog"));
    EXPECT_EQ(count.readDayCount(), 400);
    EXPECT_EQ(count.bookCount(), 10000);
    EXPECT_EQ(count.dailySeconds().size(), 400);
    // Works out the expected leaders in SQL with the controller's own rules: most seconds first,
    // the lower id on a tie, books without any seconds left out. The LIKE pattern picks the year
    // 2025, the one set as rank date.
    const SqlRows top = rows(lit("SELECT book_id, SUM(duration) AS total FROM ReadingLog "
                                 "WHERE date LIKE '2025-%' GROUP BY book_id HAVING total > 0 "
                                 "ORDER BY total DESC, book_id ASC LIMIT 3"));
    ASSERT_EQ(top.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(count.rankBooks().at(i).bookId, top.at(i).value(lit("book_id")).toLongLong());
        EXPECT_EQ(count.rankSeconds().value(count.rankBooks().at(i).bookId), top.at(i).value(lit("total")).toLongLong());
    }
    EXPECT_EQ(count.rankBooks().size(), scalar("SELECT COUNT(*) FROM (SELECT book_id FROM ReadingLog WHERE date LIKE "
                                               "'2025-%' GROUP BY book_id HAVING SUM(duration) > 0)"));
}

// The figures as the page worked them out before SQLite did: every book row and every
// day's summary read and filtered one by one. Kept as the reference the reload must match.
struct ReferenceFigures {
    qint64 bookCount = 0;
    qint64 readBookCount = 0;
    // Holds ids of Books or of StreamBooks, depending on whether the reckoning was made for a
    // mount.
    QList<qint64> rankIds;
    // For a month or year this can hold more books than rankIds, because logged time is recorded
    // even for books that are not ranked.
    QHash<qint64, qint64> rankSeconds;
    QMap<QDate, QList<DailyReadingBook>> dailyBooks;
    QMap<QDate, qint64> dailySeconds;
    QMap<QDate, qint64> dailyGoalSeconds;
    qint64 totalSeconds = 0;
};

class CountPageReferenceTest : public CountPageControllerTest {
protected:
    // 60 books (deleted, private, never opened, equal read times), 6,000 log rows over
    // 120 days with repeated rows, empty ones, zero-padded keys of the same days, stream
    // rows and rows of books the library does not have; stream books on two mounts.
    void fillGeneratedLibrary()
    {
        // Book read times are (i * 37) % 6 * 600, six values over 60 books, so ties are plentiful.
        // Every seventh book is both never opened and without a colour. Log ids run from 1 to 64,
        // so 61 to 64 match no book. Titles in the log are 'Log n' but 'Book n' in Books, so a
        // title from the wrong table is noticed. ReadTime is grouped by the stored text, so one
        // day can have two rows, '2026-03-05' and '2026-3-5'. Stream paths fall as ids rise, which
        // exposes an order by path.
        cli(lit("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                "INSERT INTO Books (book_id, name, author, joinTime, describe, themeColor, type, lastTime, readTime, "
                "readStatus, state, isPrivate) SELECT i, 'Book ' || i, 'A', 'j', '', "
                "CASE WHEN i % 7 = 0 THEN 'null' WHEN i % 2 = 1 THEN '0xFF112233' ELSE '4287137928' END, 'epub', "
                "CASE WHEN i % 7 = 0 THEN '000000' ELSE '2026-01-0' || (1 + i % 9) || '-10:00:00' END, "
                "((i * 37) % 6) * 600, CASE i % 3 WHEN 0 THEN 'read' WHEN 1 THEN 'reading' ELSE 'unread' END, "
                "CASE WHEN i % 17 = 0 THEN 'delete' ELSE 'default' END, CASE WHEN i % 5 = 0 THEN 1 ELSE 0 END FROM n;"
                "WITH RECURSIVE n(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM n WHERE j < 5999) "
                "INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) "
                "SELECT 1 + (j * 131) % 64, 'Log ' || (1 + (j * 131) % 64), "
                "CASE WHEN j % 11 = 0 THEN 'stream' ELSE 'local' END, '', '', "
                "CASE WHEN j % 13 = 0 THEN 0 ELSE ((j * 53) % 5) * 100 END, "
                "CASE WHEN j % 9 = 0 THEN strftime('%Y-%m-%d', '2026-03-20', '-' || ((j * 7) % 120) || ' days') ELSE "
                "CAST(strftime('%Y', '2026-03-20', '-' || ((j * 7) % 120) || ' days') AS INTEGER) || '-' || "
                "CAST(strftime('%m', '2026-03-20', '-' || ((j * 7) % 120) || ' days') AS INTEGER) || '-' || "
                "CAST(strftime('%d', '2026-03-20', '-' || ((j * 7) % 120) || ' days') AS INTEGER) END FROM n;"
                "INSERT INTO ReadTime (date, time) SELECT date, SUM(duration) FROM ReadingLog GROUP BY date;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                "INSERT INTO StreamBooks (stream_book_id, unique_id, mount_id, name, remote_path, lastTime, readTime, "
                "readStatus, joinTime) SELECT i, 'u' || i, CASE WHEN i <= 20 THEN 3 ELSE 4 END, 'S' || i, "
                "'/p' || (40 - i), CASE WHEN i % 3 = 0 THEN '000000' ELSE '2026-03-19-10:00:00' END, "
                "((i * 7) % 5) * 100, CASE WHEN i % 2 = 0 THEN 'read' ELSE '' END, 'j' FROM n;"));
    }

    ReferenceFigures reference(const PrivacyState& privacy, std::optional<qint64> mountId, ReadingRankPeriod period,
                               const QDate& start, const QDate& end)
    {
        ReferenceFigures out;
        const auto visible = [&privacy](const SqlRow& row) {
            // With privacy off, every book passes. With it on, the private flag has to equal the
            // current mode, so each view shows exactly the other's hidden books.
            return !privacy.enabled || (row.value(lit("isPrivate")).toLongLong() == 1) == privacy.inPrivacyMode;
        };
        const QString idKey = mountId ? lit("stream_book_id") : lit("book_id");
        QHash<qint64, SqlRow> bookRows;
        SqlRows opened;
        if (mountId) {
            const SqlRows all = rows(lit("SELECT * FROM StreamBooks WHERE mount_id = ?"), sqlArgs(*mountId));
            for (const SqlRow& row : all) {
                bookRows.insert(row.value(idKey).toLongLong(), row);
                out.readBookCount += row.value(lit("readStatus")).toString() == lit("read") ? 1 : 0;
                if (row.value(lit("lastTime")).toString() != lit("000000")) {
                    opened.append(row);
                }
            }
        } else {
            for (const SqlRow& row : rows(lit("SELECT * FROM Books WHERE state = 'default'"))) {
                if (visible(row)) {
                    bookRows.insert(row.value(idKey).toLongLong(), row);
                }
            }
            for (const SqlRow& row : rows(lit("SELECT * FROM Books WHERE readStatus = 'read'"))) {
                // Read books are looked up among those already accepted, so deleted and hidden
                // ones do not count.
                out.readBookCount += bookRows.contains(row.value(idKey).toLongLong()) ? 1 : 0;
            }
            for (const SqlRow& row : rows(lit("SELECT * FROM Books WHERE state = 'default' AND lastTime != '000000'"))) {
                if (visible(row)) {
                    opened.append(row);
                }
            }
        }
        out.bookCount = bookRows.size();
        const QString bookType = mountId ? lit("stream") : lit("local");
        if (period == ReadingRankPeriod::all) {
            // The stable sort leaves books with equal time in the order the query returned them,
            // so ties are not reshuffled.
            std::stable_sort(opened.begin(), opened.end(), [](const SqlRow& a, const SqlRow& b) {
                return a.value(lit("readTime")).toLongLong() > b.value(lit("readTime")).toLongLong();
            });
            for (const SqlRow& row : opened) {
                out.rankIds.append(row.value(idKey).toLongLong());
                out.rankSeconds.insert(row.value(idKey).toLongLong(), row.value(lit("readTime")).toLongLong());
            }
        } else {
            QSet<qint64> openedIds;
            for (const SqlRow& row : opened) {
                openedIds.insert(row.value(idKey).toLongLong());
            }
            const SqlRows log =
                rows(lit("SELECT book_id, duration, date FROM ReadingLog WHERE book_type = ?"), sqlArgs(bookType));
            // The bounds are the start of each day in local time, with the end day itself
            // excluded. The order of the result is taken over as the ranking order.
            for (const auto& r : DatabaseControllerReadingLogOperations::buildReadingLogRankings(
                     log, start.startOfDay(), end.startOfDay())) {
                out.rankSeconds.insert(r.bookId, r.totalDuration);
                // The seconds above are stored before this check, so expectSame() also requires
                // the controller to report time for books that it does not rank.
                if (openedIds.contains(r.bookId)) {
                    out.rankIds.append(r.bookId);
                }
            }
        }
        const SqlRows summaries =
            rows(lit("SELECT date, book_id, book_name, SUM(duration) as total_duration FROM ReadingLog WHERE book_type = ? "
                     "GROUP BY date, book_id ORDER BY date ASC, total_duration DESC, book_id ASC"),
                 sqlArgs(bookType));
        for (const SqlRow& row : summaries) {
            const qint64 bookId = row.value(lit("book_id")).toLongLong();
            const auto book = bookRows.constFind(bookId);
            if (book == bookRows.cend() || row.value(lit("total_duration")).toLongLong() < 1) {
                continue;
            }
            // This lookup creates the day's entry, so it has to come after the skip above;
            // otherwise days without a book to show would appear as empty lists and the maps would
            // differ.
            QList<DailyReadingBook>& day = out.dailyBooks[CountPageController::parseDate(row.value(lit("date")).toString())];
            // Two places per day. Entries from a padded and a plain key are not merged, so one
            // book can hold both places.
            if (day.size() < 2) {
                day.append(DailyReadingBook{bookId, row.value(lit("book_name")).toString(),
                                            Book::parseThemeColor(book->value(lit("themeColor")).toString())});
            }
        }
        for (const SqlRow& row : rows(lit("SELECT * FROM ReadTime"))) {
            const QDate day = CountPageController::parseDate(row.value(lit("date")).toString());
            const qint64 time = row.value(lit("time")).toLongLong();
            out.totalSeconds += time;
            // Adds up first and caps the running sum, so a day with two rows ends right: 1000 and
            // then 1500 give 1000, then min(2500, 1800) = 1800.
            out.dailyGoalSeconds[day] = std::min(out.dailySeconds[day] += time, qint64(1800));
        }
        return out;
    }

    void expectSame(const ReferenceFigures& want)
    {
        const CountPageController& count = controller();
        EXPECT_EQ(count.bookCount(), want.bookCount);
        EXPECT_EQ(count.readBookCount(), want.readBookCount);
        // Local and stream rankings go into one list, since the reference holds a single list of
        // ids. If the controller filled both at once, the extra ids would break the comparison.
        QList<qint64> ranked;
        for (const Book& book : count.rankBooks()) {
            ranked.append(book.bookId);
        }
        for (const StreamBook& book : count.rankStreamBooks()) {
            // A stream book without an id becomes -1, which no generated row has, so it fails the
            // comparison and is not skipped.
            ranked.append(book.streamBookId.value_or(-1));
        }
        EXPECT_EQ(ranked, want.rankIds);
        EXPECT_EQ(count.rankSeconds(), want.rankSeconds);
        EXPECT_EQ(count.dailyBooks(), want.dailyBooks);
        EXPECT_EQ(count.dailySeconds(), want.dailySeconds);
        EXPECT_EQ(count.dailyGoalSeconds(), want.dailyGoalSeconds);
        EXPECT_EQ(count.totalSeconds(), want.totalSeconds);
    }
};

TEST_F(CountPageReferenceTest, EveryFigureMatchesTheRowByRowReckoningOnAGeneratedLibrary)
{
    fillGeneratedLibrary();
    // The generated rows hit what they are meant to: ties, padded keys, empty totals.
    ASSERT_GT(scalar("SELECT COUNT(*) FROM (SELECT readTime FROM Books GROUP BY readTime HAVING COUNT(*) > 1)"), 0);
    ASSERT_GT(scalar("SELECT COUNT(*) FROM ReadingLog WHERE date LIKE '%-0%'"), 0);
    ASSERT_GT(scalar("SELECT COUNT(*) FROM (SELECT 1 FROM ReadingLog GROUP BY date, book_id, book_type "
                     "HAVING COUNT(*) > 1)"),
              0);
    struct Period {
        ReadingRankPeriod period;
        QDate month;
    };
    // The generated log reaches from 20 March 2026 back to 21 November 2025, so both months and
    // the year 2025 contain reading.
    const Period periods[] = {{ReadingRankPeriod::all, QDate(2026, 3, 1)},
                              {ReadingRankPeriod::month, QDate(2026, 3, 1)},
                              {ReadingRankPeriod::month, QDate(2026, 1, 1)},
                              {ReadingRankPeriod::year, QDate(2025, 12, 1)}};
    CountPageController& count = controller();
    for (const PrivacyState& privacy : privacyStates) {
        setPrivacy(privacy);
        for (const Period& p : periods) {
            SCOPED_TRACE(testing::Message() << "privacy " << privacy.enabled << privacy.inPrivacyMode << " period "
                                            << int(p.period) << " " << p.month.toString().toStdString());
            runTask(count.setRankDate(p.month));
            runTask(count.setRankPeriod(p.period));
            // Loaded explicitly, because the two setters do nothing when date and period are
            // already the ones asked for, and the figures could then still belong to the previous
            // privacy state.
            runTask(count.loadData());
            // An empty ranking on both sides would match without testing anything.
            ASSERT_FALSE(count.rankBooks().isEmpty());
            expectSame(reference(privacy, std::nullopt, p.period, count.rankRangeStart(), count.rankRangeEnd()));
        }
    }

    // Registered only now, when the controller already exists and has loaded, so later loads have
    // to pick up the selected mount by themselves.
    auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
    runAwait(mounts->initialDataReady()); // its first load keeps only stored mounts selected
    CloudMount mount;
    mount.id = lit("3");
    mounts->selectStreamMount(mount);
    for (const Period& p : periods) {
        SCOPED_TRACE(testing::Message() << "mount period " << int(p.period));
        runTask(count.setRankDate(p.month));
        runTask(count.setRankPeriod(p.period));
        runTask(count.loadData());
        // The privacy state left by the last loop does not matter here: the reference does not
        // look at it for a mount, and the controller is expected to ignore it as well.
        expectSame(reference({false, false}, 3, p.period, count.rankRangeStart(), count.rankRangeEnd()));
    }
    EXPECT_FALSE(count.rankStreamBooks().isEmpty());
}

} // namespace
