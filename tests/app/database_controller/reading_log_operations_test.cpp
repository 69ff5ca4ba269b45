/*
 * Checks how reading time is logged per book and day, and how the logs are totalled into rankings
 * and summaries. Rows are planted with raw SQL, the log operations run on them, and the tables are
 * read back as text or single values. Day keys such as 2026-3-7 tie the parts together: they
 * select the row to continue, decide whether it falls within a period and group the summaries. The
 * last test runs an image reader tick alongside a text reader transaction on the same totals.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/page_controller/image_reader_reading_time.h"
#include "platform/tarvo_error.h"
#include "tests/app/database_controller/database_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/sqlite_cli.h"

using LogOps = DatabaseControllerReadingLogOperations;

namespace {

// Accepts pointers known only at run time, such as the column names looped over in logs(), which
// QStringLiteral cannot take.
QString lit(const char* text)
{
    return QString::fromUtf8(text);
}

class ReadingLogTest : public dbtest::DatabaseTest {
protected:
    void SetUp() override
    {
        dbtest::DatabaseTest::SetUp();
        db = runTask(DatabaseController::instance().database());
    }
    // Works on the database file by path, not through db, so rows can be planted that the log
    // operations would not write themselves.
    void cli(const char* sql) { sqliteCli(path(), lit(sql)); }
    // Gives one line per row with the fields joined by "|", ordered by log_id so that two
    // snapshots can be compared as strings. The condition is pasted into the SQL as it stands; the
    // default "1" matches each row. No match gives an empty string.
    QString logs(const QString& where = lit("1"))
    {
        QStringList out;
        for (const QVariantMap& row :
             dbtest::rows(path(), lit("SELECT log_id, book_id, book_name, book_type, start_time, end_time, duration, date "
                                      "FROM ReadingLog WHERE ") +
                                      where + lit(" ORDER BY log_id"))) {
            QStringList fields;
            for (const char* column :
                 {"log_id", "book_id", "book_name", "book_type", "start_time", "end_time", "duration", "date"}) {
                fields.append(row.value(lit(column)).toString());
            }
            out.append(fields.join(QLatin1Char('|')));
        }
        return out.join(QLatin1Char('\n'));
    }
    std::shared_ptr<SqliteDatabase> db;
};

// Several rows for one book, type and day are merged into one when reading starts. Rows of another
// type or day must stay out of it, even with the same book id.
TEST_F(ReadingLogTest, StartingFoldsTheDaysRowsIntoTheEarliestInOneTransaction)
{
    // Three rows of one book and day (the text reader and an older tick race left them),
    // the same id as a stream book, and the day before.
    cli("INSERT INTO ReadingLog (log_id, book_id, book_name, book_type, start_time, end_time, duration, date) VALUES "
        "(1, 7, 'Old', 'local', '2026-03-07T10:00:00.000', 'e', 40, '2026-3-7'),"
        "(2, 7, 'Old', 'local', '2026-03-07T09:00:00.000', 'e', 0, '2026-3-7'),"
        "(3, 7, 'Old', 'local', '2026-03-07T09:00:00.000', 'e', 20, '2026-3-7'),"
        "(4, 7, 'Stream', 'stream', '2026-03-07T08:00:00.000', 'e', 500, '2026-3-7'),"
        "(5, 7, 'Old', 'local', '2026-03-06T08:00:00.000', 'e', 900, '2026-3-6');");
    // Snapshot of the stream row and the previous day's row, compared again after the fold.
    const QString untouched = logs(lit("log_id >= 4"));

    // A failing delete rolls the whole fold back.
    cli("CREATE TRIGGER refuse BEFORE DELETE ON ReadingLog BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // Taken with the trigger in place. Merging has to delete the surplus rows, so the abort hits
    // the fold midway, and an equal snapshot afterwards shows that no partial change remained.
    const QString before = logs();
    EXPECT_ANY_THROW(runTask(LogOps::startReadingLog(7, lit("New"), lit("s"), lit("2026-03-07T12:00:00.000"),
                                                  lit("2026-3-7"), lit("local"))));
    EXPECT_EQ(logs(), before);
    cli("DROP TRIGGER refuse;");

    // The earliest start wins, the lower id on a tie; it keeps its start.
    const auto kept = runTask(LogOps::startReadingLog(7, lit("New"), lit("s"), lit("2026-03-07T12:00:00.000"),
                                                   lit("2026-3-7"), lit("local")));
    // Rows 2 and 3 both start at 09:00, ahead of row 1 at 10:00, and 2 is the lower id. It wins
    // although its own duration is 0.
    ASSERT_EQ(kept, 2);
    // The durations add up to 40 + 0 + 20 = 60. The name and end time come from the call, while
    // the start stays at 09:00 and the "s" passed in is dropped.
    EXPECT_EQ(logs(lit("log_id < 4")), lit("2|7|New|local|2026-03-07T09:00:00.000|2026-03-07T12:00:00.000|60|2026-3-7"));
    EXPECT_EQ(logs(lit("log_id >= 4")), untouched);

    // Opening again keeps the one row and what it counted.
    EXPECT_EQ(runTask(LogOps::startReadingLog(7, lit("Again"), lit("s2"), lit("e2"), lit("2026-3-7"), lit("local"))), 2);
    EXPECT_EQ(logs(lit("log_id = 2")), lit("2|7|Again|local|2026-03-07T09:00:00.000|e2|60|2026-3-7"));

    // A day without a row gets a new one at 0 seconds.
    const auto fresh = runTask(LogOps::startReadingLog(7, lit("New"), lit("s3"), lit("e3"), lit("2026-3-8"), lit("local")));
    // Must hold before *fresh is read below.
    ASSERT_TRUE(fresh);
    // The new log_id is whatever the database assigned, so the first field is cut off before
    // comparing.
    EXPECT_EQ(logs(QStringLiteral("log_id = %1").arg(*fresh)).section(QLatin1Char('|'), 1),
              lit("7|New|local|s3|e3|0|2026-3-8"));

    // Deletes the local rows of book 7 on all three days. The first line of the snapshot, stream
    // row 4, is what remains, so the shared id does not take the stream book's log with it.
    runTask(LogOps::deleteReadingLogByBookId(7));
    EXPECT_EQ(logs(), untouched.section(QLatin1Char('\n'), 0, 0));
}

// Parsing is strict about form but accepts zero padding, so "2025-03-07" and "2025-3-7" name the
// same day.
TEST_F(ReadingLogTest, DayKeysAreThreeDecimalNumbersOfARealDate)
{
    struct Case {
        const char* key;
        QDate day; // invalid: refused
    };
    // The refused keys cover too few and too many parts, dates that do not exist (2025 is no leap
    // year, 2024 is), an empty part, a sign, a trailing space, and a year too large for a 32-bit
    // integer.
    const Case cases[] = {
        {"2025-3-7", QDate(2025, 3, 7)},  {"2025-03-07", QDate(2025, 3, 7)}, {"2024-2-29", QDate(2024, 2, 29)},
        {"2025-3", {}},    {"2025-3-7-1", {}}, {"2025-2-29", {}},   {"2025-13-1", {}}, {"2025-x-1", {}},
        {"2025--7", {}},   {"+2025-3-7", {}},  {"2025-3-7 ", {}},   {"", {}},          {"99999999999-1-1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        if (c.day.isValid()) {
            EXPECT_EQ(LogOps::parseDayKey(lit(c.key)), c.day);
            EXPECT_EQ(LogOps::parseReadingLogDate(lit(c.key)), QDateTime(c.day, QTime(0, 0)));
        } else {
            try {
                LogOps::parseDayKey(lit(c.key));
                // Reached only when parseDayKey did not throw.
                ADD_FAILURE() << "accepted";
            } catch (const FormatError& error) {
                EXPECT_EQ(error.message(), lit("Invalid reading log date"));
                // The error carries the rejected key unchanged, so the bad row can be identified.
                EXPECT_EQ(error.source(), lit(c.key));
            }
        }
    }
    // Keys are written without padding. A padded key that is parsed and written again therefore
    // comes back as different text.
    EXPECT_EQ(LogOps::dayKey(QDate(2025, 3, 7)), lit("2025-3-7"));
}

// Rankings cover a period and skip books with no time read; summaries cover single days and keep
// them.
TEST_F(ReadingLogTest, RankingsCountThePeriodWithAnExclusiveEnd)
{
    cli("INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) VALUES "
        "(1, 'a', 'local', '', '', 100, '2026-3-1'),"   // on the start: counted
        "(1, 'a', 'local', '', '', 50, '2026-3-31'),"
        "(2, 'b', 'local', '', '', 150, '2026-3-15'),"  // ties with book 1: after it by id
        "(3, 'c', 'local', '', '', 999, '2026-4-1'),"   // on the end: left out
        "(4, 'd', 'local', '', '', 0, '2026-3-9'),"     // nothing read: left out
        "(5, 'e', 'stream', '', '', 400, '2026-3-9'),"  // another library kind
        "(6, 'f', 'local', '', '', 10, '2026-2-28'),"
        "(7, 'g', 'local', '', '', 300, '2026-03-09');"); // a padded key still names its day
    // Both bounds are midnight: 1 March is included, 1 April is not.
    const QDateTime start(QDate(2026, 3, 1), QTime(0, 0));
    const QDateTime end(QDate(2026, 4, 1), QTime(0, 0));
    using R = LogOps::Ranking;
    // Book 1 totals 100 + 50 = 150 and ties with book 2, so the lower id goes first. Book 7 leads
    // with 300 only if its padded key is read as a date.
    EXPECT_EQ(runTask(LogOps::queryReadingLogRankings(lit("local"), start, end)), (QList<R>{{7, 300}, {1, 150}, {2, 150}}));
    EXPECT_EQ(runTask(LogOps::queryReadingLogRankings(lit("stream"), start, end)), (QList<R>{{5, 400}}));
    // The in-memory form agrees on the same rows.
    const SqlRows local = dbtest::rows(path(), lit("SELECT book_id, duration, date FROM ReadingLog WHERE book_type = 'local'"));
    // This form takes no book type, so the rows were narrowed to local ones beforehand. They still
    // span dates outside the period, which it has to filter itself.
    EXPECT_EQ(LogOps::buildReadingLogRankings(local, start, end), (QList<R>{{7, 300}, {1, 150}, {2, 150}}));

    // One unreadable key fails the whole query.
    cli("INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) VALUES "
        "(8, 'h', 'local', '', '', 5, '2026-3');");
    // "2026-3" has no day part. It raises an error instead of being skipped, so a ranking cannot
    // silently miss time.
    EXPECT_THROW(runTask(LogOps::queryReadingLogRankings(lit("local"), start, end)), FormatError);

    // Summaries: per day and book, the most-read first and equal totals by id.
    cli("DELETE FROM ReadingLog WHERE book_id IN (7, 8);"
        "INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) VALUES "
        "(2, 'b', 'local', '', '', 0, '2026-3-1'), (9, 'i', 'local', '', '', 100, '2026-3-1'),"
        "(9, 'i', 'local', '', '', 30, '2026-3-1');");
    QStringList summary;
    for (const SqlRow& row : runTask(LogOps::queryAllReadingLogSummaries(lit("local")))) {
        summary.append(QStringLiteral("%1:%2=%3").arg(row.value(lit("date")).toString(),
                                                     row.value(lit("book_id")).toString(),
                                                     row.value(lit("total_duration")).toString()));
    }
    // Days sort as text, not by calendar: 2026-3-15 and 2026-3-31 come before 2026-3-9. On
    // 2026-3-1 book 9 leads with 100 + 30 = 130, and book 2 stays listed with 0.
    EXPECT_EQ(summary.join(lit(" ")),
              lit("2026-2-28:6=10 2026-3-1:9=130 2026-3-1:1=100 2026-3-1:2=0 2026-3-15:2=150 2026-3-31:1=50 "
                  "2026-3-9:4=0 2026-4-1:3=999"));
    QStringList day;
    for (const SqlRow& row : runTask(LogOps::queryReadingLogSummaryByDate(lit("2026-3-9")))) {
        day.append(row.value(lit("book_id")).toString() + lit("=") + row.value(lit("total_duration")).toString());
    }
    // Stream book 5 has 400 on this day but is absent, so the summary by date counts local books
    // although the call names no type.
    EXPECT_EQ(day, QStringList{lit("4=0")});
    EXPECT_TRUE(runTask(LogOps::queryReadingLogSummaryByDate(lit("2026-3-10"))).isEmpty());
}

// A plain function has no captures that could be destroyed while the coroutine is suspended. The
// transaction is held by reference, so it has to outlive both awaits.
QCoro::Task<> textReaderWrite(SqliteTransaction& transaction)
{
    // Adds to the stored value inside the statement instead of writing back a total read earlier,
    // so an addition made in between is kept.
    co_await transaction.rawUpdate(lit("UPDATE Books SET readTime = readTime + 300 WHERE book_id = 1"));
    co_await transaction.rawUpdate(lit("UPDATE ReadTime SET time = time + 300 WHERE date = '2026-3-7'"));
}

// Two writers add to the same day and book totals, and neither may overwrite the other's share.
TEST_F(ReadingLogTest, ATickRacingTheTextReaderKeepsBothTimes)
{
    cli("INSERT INTO Books (book_id, name, author, joinTime, describe, themeColor, type, readTime) "
        "VALUES (1, 'Book', 'A', '2024-1-1', '', 'null', 'epub', 1000);"
        "INSERT INTO ReadTime (date, time) VALUES ('2026-3-7', 1000);");
    const QDateTime noon(QDate(2026, 3, 7), QTime(12, 0));
    ImageReaderReadingTime::Log held = runTask(ImageReaderReadingTime::startLog(1, lit("Book"), noon));
    // The tick is under way when the text reader's transaction is issued.
    auto tick = ImageReaderReadingTime::tick(1, lit("Book"), noon, held);
    std::function<QCoro::Task<>(SqliteTransaction&)> body = textReaderWrite;
    // Issued before the tick has been waited for, which is what lets the two overlap.
    auto text = db->transaction<void>(std::move(body));
    runTask(std::move(tick));
    runTask(std::move(text));
    // 1000 at the start, 300 from the text reader and 20 from the tick make 1320. A lost update
    // would show as 1300 or 1020.
    EXPECT_EQ(dbtest::scalar(path(), lit("SELECT time FROM ReadTime WHERE date = '2026-3-7'")).toLongLong(), 1320);
    EXPECT_EQ(dbtest::scalar(path(), lit("SELECT readTime FROM Books WHERE book_id = 1")).toLongLong(), 1320);
    // Just the tick's 20, because textReaderWrite touches Books and ReadTime but not ReadingLog.
    EXPECT_EQ(dbtest::scalar(path(), lit("SELECT duration FROM ReadingLog WHERE book_id = 1")).toLongLong(), 20);

    // The first tick of a day makes its row.
    runTask(ImageReaderReadingTime::tick(1, lit("Book"), noon.addDays(1), held));
    EXPECT_EQ(dbtest::scalar(path(), lit("SELECT time FROM ReadTime WHERE date = '2026-3-8'")).toLongLong(), 20);
    // The log passed in was started on 7 March, yet the time lands in a row for 8 March: the time
    // of the tick decides the day.
    EXPECT_EQ(dbtest::scalar(path(), lit("SELECT duration FROM ReadingLog WHERE date = '2026-3-8'")).toLongLong(), 20);
}

} // namespace
