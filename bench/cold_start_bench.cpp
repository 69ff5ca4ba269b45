// Cold start to the first shell frame: the start-up guard, the nine preparation steps,
// the main page's steps with the first database open and the first book list of a
// library of 10,000 books, until the guard completes after the frame that follows the
// splash. The database file is generated once; each run opens it anew with fresh
// controllers. Its rows carry a theme colour as imports write one: the listing skips a row
// without, and "books" (the listing's size) would read 0. This reopens a file already in
// the page cache within one process: a warm re-initialisation, not a process start.
#include "app/database_controller/database_controller.h"
#include "app/main_controller.h"
#include "app/my_app.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/update_info_service.h"
#include "app/startup_guard.h"
#include "app/startup_host.h"
#include "app/startup_preparation.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QWidget>

#include <sqlite3.h>

namespace {

void settle(QCoro::Task<> task)
{
    bool finished = false;
    QEventLoop loop;
    auto runner = [](QCoro::Task<> running, bool& flag, QEventLoop& done) -> QCoro::Task<> {
        try {
            co_await running;
        } catch (...) {
        }
        flag = true;
        done.quit();
    };
    auto started = runner(std::move(task), finished, loop);
    if (!finished) {
        loop.exec();
    }
}

QCoro::Task<> openOnce()
{
    co_await DatabaseController::instance().database();
}

QCoro::Task<> markNotesSeen()
{
    auto prefs = co_await PreferencesStore::open(AppPaths::preferencesFile());
    co_await prefs->setString(UpdateInfoService::lastVersionKey, AppPackageInfo::versionName());
}

void generateLibrary(int books)
{
    settle(DatabaseController::instance().closeDatabase());
    QFile::remove(DatabaseController::databasePath());
    settle(openOnce());
    settle(DatabaseController::instance().closeDatabase());
    sqlite3* db = nullptr;
    sqlite3_open(DatabaseController::databasePath().toUtf8().constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Books (name, author, joinTime, seriesId, themeColor) VALUES (?, ?, '2024', 'null', '0xFF336699')", -1,
                       &insert, nullptr);
    for (int b = 1; b <= books; ++b) {
        const QByteArray name = QByteArray("book ") + QByteArray::number(b);
        const QByteArray author = QByteArray("author ") + QByteArray::number(b % 97);
        sqlite3_bind_text(insert, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, author.constData(), static_cast<int>(author.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    settle(markNotesSeen());
}

void BM_ColdStartToFirstShellFrame(benchmark::State& state)
{
    generateLibrary(10000);
    qint64 books = 0;
    for (auto _ : state) {
        StartupGuard guard;
        auto window = std::make_unique<QWidget>();
        window->resize(1200, 800);
        QWidget* target = window.get();
        auto* host = new StartupHost(
            guard, [&guard, target]() { return prepareApp(&guard, target); },
            [&guard](QWidget* parent) -> QWidget* { return new MyApp(guard, parent); }, window.get());
        host->resize(window->size());
        while (!guard.isCompleted() && !guard.isFailed()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        state.PauseTiming();
        if (guard.isFailed()) {
            state.SkipWithError(guard.failure()->diagnostics().toUtf8().constData());
        }
        if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
            books = library->bookList().size();
        }
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle(DatabaseController::instance().closeDatabase());
        ControllerRegistry::instance().clear();
        MainController::setCachedPrefs(nullptr);
        state.ResumeTiming();
    }
    state.counters["books"] = static_cast<double>(books);
}

} // namespace

BENCHMARK(BM_ColdStartToFirstShellFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
