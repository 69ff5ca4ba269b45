// Costs of the library database.
// BM_OpenUpToDate: close and reopen an up-to-date "bookData.db" (must only turn foreign
// keys on, no repair work). BM_QueryAllBook / BM_QueryAllSeries: the library lists with
// 10,000 books in 500 series (items/s = rows delivered). BM_UpgradeFromVersionOne: a
// version-1 library of 10,000 books brought to the current schema, repair pass included.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"

#include "bench/task_wait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <sqlite3.h>

namespace {

// Runs the SQL over a connection of its own, beside the controller's, so callers close the
// controller first. sqlite3_open creates a file that does not exist, which the upgrade row relies
// on after removing the old one, and sqlite3_exec runs every statement of the string in turn until
// one fails.
void execRaw(const QString& path, const QString& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Builds one script inside a single transaction, so thousands of inserts pay for one commit
// instead of one each. Series ids are given explicitly from 1, so books can name them without a
// lookup. With books above 0, series must be above 0 too, as it is the divisor below.
QString libraryRows(int books, int series)
{
    QString sql = QStringLiteral("BEGIN;");
    for (int s = 1; s <= series; ++s) {
        sql += QStringLiteral("INSERT INTO Series (series_id, cover_id, series_name) VALUES (%1, 0, 'series %1');").arg(s);
    }
    for (int b = 1; b <= books; ++b) {
        // Odd books get a series and even ones the text 'null', the column's default in the
        // version-1 schema. The + 1 keeps the id within 1 to series: of 500, book 499 goes to
        // series 500 and book 501 to series 2.
        sql += QStringLiteral("INSERT INTO Books (name, author, joinTime, seriesId) VALUES ('book %1', 'author %2', '2024', '%3');")
                   .arg(b)
                   .arg(b % 97)
                   .arg(b % 2 ? QString::number(b % series + 1) : QStringLiteral("null"));
    }
    return sql + QStringLiteral("COMMIT;");
}

// The old connection must be closed before its file is removed. The controller then opens once to
// create the current schema and closes again before the rows go in. It is left closed, so the next
// database() call opens the filled file.
void freshLibrary(int books)
{
    DatabaseController& controller = DatabaseController::instance();
    waitVoid(controller.closeDatabase());
    QFile::remove(DatabaseController::databasePath());
    wait(controller.database());
    waitVoid(controller.closeDatabase());
    execRaw(DatabaseController::databasePath(), libraryRows(books, 500));
}

void BM_OpenUpToDate(benchmark::State& state)
{
    // No books, but the 500 series rows are still written.
    freshLibrary(0);
    DatabaseController& controller = DatabaseController::instance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(wait(controller.database()));
        // Closing is kept out of the time, yet must happen each round, or the next database() call
        // would find the library already open.
        state.PauseTiming();
        waitVoid(controller.closeDatabase());
        state.ResumeTiming();
    }
}

void BM_QueryAllBook(benchmark::State& state)
{
    freshLibrary(10000);
    // Summed over all iterations, because SetItemsProcessed takes the run's total.
    qint64 rows = 0;
    for (auto _ : state) {
        rows += wait(DatabaseControllerLocalLibraryOperations::queryAllBook()).size();
    }
    state.SetItemsProcessed(rows);
}

void BM_QueryAllSeries(benchmark::State& state)
{
    freshLibrary(10000);
    qint64 rows = 0;
    for (auto _ : state) {
        rows += wait(DatabaseControllerLocalLibraryOperations::queryAllSeries()).size();
    }
    state.SetItemsProcessed(rows);
}

void BM_UpgradeFromVersionOne(benchmark::State& state)
{
    DatabaseController& controller = DatabaseController::instance();
    const QString path = DatabaseController::databasePath();
    for (auto _ : state) {
        // Opening upgrades the file in place, so each iteration needs a new version-1 file, built
        // untimed.
        state.PauseTiming();
        waitVoid(controller.closeDatabase());
        QFile::remove(path);
        // The tables come before the rows, which fill only name, author, joinTime and seriesId of
        // Books and leave the rest to the defaults declared here.
        execRaw(path, QStringLiteral(
                          "CREATE TABLE Books (book_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, author TEXT NOT "
                          "NULL, describe TEXT NOT NULL DEFAULT '', lastRead TEXT NOT NULL DEFAULT 'null', readPercent INTEGER "
                          "DEFAULT 0, joinTime TEXT NOT NULL, type TEXT NOT NULL DEFAULT 'null', lastTime TEXT NOT NULL "
                          "DEFAULT '000000', seriesId TEXT NOT NULL DEFAULT 'null', state TEXT NOT NULL DEFAULT 'default', "
                          "themeColor TEXT NOT NULL DEFAULT 'null');"
                          "CREATE TABLE Bookmarks (bookmark_cfi TEXT, book_id INTEGER, percent REAL NOT NULL, title TEXT NOT "
                          "NULL, describe TEXT NOT NULL DEFAULT '', PRIMARY KEY(bookmark_cfi, book_id));"
                          "CREATE TABLE Tags (tag_id INTEGER PRIMARY KEY AUTOINCREMENT, tag_name TEXT UNIQUE);"
                          "CREATE TABLE Series (series_id INTEGER PRIMARY KEY AUTOINCREMENT, cover_id INTEGER NOT NULL, "
                          "series_name TEXT UNIQUE);"
                          "CREATE TABLE ReadTime (date TEXT UNIQUE, time INTEGER NOT NULL);"
                          "CREATE TABLE Book_Tags (book_id INTEGER, tag_id INTEGER, PRIMARY KEY(book_id, tag_id));"
                          "PRAGMA user_version = 1;")
                          + libraryRows(10000, 500));
        state.ResumeTiming();
        benchmark::DoNotOptimize(wait(controller.database()));
    }
}

BENCHMARK(BM_OpenUpToDate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueryAllBook)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueryAllSeries)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed count limits how often the untimed 10,000-book rebuild is repeated.
BENCHMARK(BM_UpgradeFromVersionOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
