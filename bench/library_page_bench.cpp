// The library page over 10,000 books with a JPEG cover each, in a 1280 x 800 window.
// BM_OpenLibraryPage: making the page and painting its first frame.
// BM_ScrollTopToBottom: scrolling the page of all books from the top to the bottom in steps of 120
// pixels, one synchronous paint per step; frame_ms_mean, frame_ms_p95 and frame_ms_max
// are the paint times of the steps, rss_mib the resident set after the scroll and
// rss_growth_mib its growth over the scroll (decoded covers held by the cover cache).
// BM_WheelSteps: the same page scrolled by wheel events as a person scrolls it (below).
// BM_SearchKeystroke: one keystroke in the search sheet (below).
// With TARVO_LIBRARY_SCREENSHOTS=<folder> the program also writes library.png (50
// covers), selection.png (selection mode), search.png (the search sheet with "1" typed)
// and edited_home.png (books first, one row of recently added) there after it measures.
#include "app/database_controller/database_controller.h"
#include "app/service/main_controller.h"
#include "app/model/home_library_layout.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/local_library_view.h"
#include "app/user_page/search_page.h"
#include "app/user_page/book_room_page.h"
#include "bench/peer_tools.h"
#include "bench/resident_memory.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

constexpr int kBooks = 10000;
const QSize kWindow(1280, 800);

QImage coverImage(int i)
{
    QImage image(150, 210, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 150, 200));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(22);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect().adjusted(10, 10, -10, -10), Qt::AlignCenter | Qt::TextWordWrap,
                     QStringLiteral("Book %1").arg(i + 1));
    return image;
}

// Books 1..count, every one with a cover file; a few read lately.
void writeLibrary(int count)
{
    auto db = runTask(DatabaseController::instance().database());
    QList<SqlStatement> statements;
    const QString images = QDir(AppPaths::documentsDir()).filePath(QStringLiteral("image"));
    QDir().mkpath(images);
    for (int i = 0; i < count; ++i) {
        const QString lastTime = i < 6 ? QStringLiteral("2024-5-%1-10:0:0").arg(20 - i) : QStringLiteral("000000");
        const QColor colour = QColor::fromHsv((i * 37) % 360, 150, 200);
        statements.append(SqlExecutor::insertStatement(
            QStringLiteral("Books"),
            {{QStringLiteral("name"), QStringLiteral("Book %1").arg(i + 1)},
             {QStringLiteral("author"), QStringLiteral("Author %1").arg(i % 97)},
             {QStringLiteral("joinTime"), QStringLiteral("2024-1-%1").arg(1 + i % 28)},
             {QStringLiteral("type"), QStringLiteral("epub")},
             {QStringLiteral("readPercent"), (i * 13) % 100},
             {QStringLiteral("themeColor"),
              QStringLiteral("0x") + QString::number(colour.rgba(), 16).toUpper().rightJustified(8, QLatin1Char('0'))},
             {QStringLiteral("lastTime"), lastTime},
             {QStringLiteral("seriesId"), QStringLiteral("null")}},
            ConflictAlgorithm::none));
        coverImage(i).save(QDir(images).filePath(QStringLiteral("%1.jpg").arg(i + 1)), "JPEG", 80);
    }
    runTask(db->run(statements));
}

struct Library {
    QTemporaryDir preferences;
    BookRoomPageController* controller = nullptr;
    MainController* main = nullptr;

    explicit Library(int count)
    {
        runTask(DatabaseController::instance().closeDatabase());
        QFile::remove(DatabaseController::databasePath());
        QDir(QDir(AppPaths::documentsDir()).filePath(QStringLiteral("image"))).removeRecursively();
        MainController::setCachedPrefs(runTask(PreferencesStore::open(preferences.filePath(QStringLiteral("p.ini")))));
        main = ControllerRegistry::instance().put(std::make_unique<MainController>());
        main->switchToLarge();
        writeLibrary(count);
        controller = ControllerRegistry::instance().put(std::make_unique<BookRoomPageController>());
        runAwait(controller->initialDataReady());
        QCoreApplication::processEvents();
    }
    ~Library()
    {
        ControllerRegistry::instance().clear();
        MainController::setCachedPrefs(nullptr);
    }
};

// Paints until every cover in view is decoded, then grabs the page.
void grab(BookRoomPage& page, const QString& path)
{
    for (int round = 0; round < 50; ++round) {
        page.repaint();
        page.localView()->covers().waitForDone();
        QCoreApplication::processEvents();
    }
    page.grab().save(path);
}

void writeScreenshots(const QString& folder)
{
    QDir().mkpath(folder);
    Library library(50);
    {
        BookRoomPage page;
        page.resize(kWindow);
        page.show();
        grab(page, QDir(folder).filePath(QStringLiteral("library.png")));
    }
    {
        // Selection is offered on the page of the books.
        BookRoomPage page(HomeLibrarySection::books);
        page.resize(kWindow);
        page.show();
        page.enterLocalBookSelectMode(library.controller->bookList().value(2));
        QCoreApplication::processEvents();
        library.controller->selectedBooks.append(library.controller->bookList().value(5));
        library.controller->bookSelection.insert(library.controller->bookList().value(5).bookId, true);
        emit library.controller->changed();
        grab(page, QDir(folder).filePath(QStringLiteral("selection.png")));
        library.controller->isSelectMode = false;
        emit library.controller->changed();
    }
    {
        // The search sheet's content with a key typed: books by title, then by author.
        SearchPage search(library.controller, {}, {}); // no mount in this library
        search.resize(600, 700);
        search.show();
        bool listed = false;
        const auto done = QObject::connect(library.controller, &BookRoomPageController::searchResultsChanged,
                                           [&listed] { listed = true; });
        search.field()->setText(QStringLiteral("1"));
        while (!listed) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QObject::disconnect(done);
        QCoreApplication::processEvents();
        search.grab().save(QDir(folder).filePath(QStringLiteral("search.png")));
    }
    {
        BookRoomPage page;
        page.resize(kWindow);
        page.show();
        page.setHomeLayout(HomeLibraryLayout::decode(QStringLiteral(
            R"([{"id":"books","rows":1},{"id":"recentlyAdded","rows":2},)"
            R"({"id":"randomRecommendations","visible":false},{"id":"series"}])")));
        grab(page, QDir(folder).filePath(QStringLiteral("edited_home.png")));
    }
}

void BM_OpenLibraryPage(benchmark::State& state)
{
    Library library(kBooks);
    // Cold, before any page filled the shared cover cache: how long after the page shows
    // until the covers of its first screen are all drawn.
    {
        QElapsedTimer shown;
        shown.start();
        BookRoomPage page;
        page.resize(kWindow);
        page.show();
        page.repaint();
        CoverImageCache& covers = page.localView()->covers();
        while (shown.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            page.localView()->viewport()->repaint();
            if (covers.pendingCount() == 0) {
                break;
            }
        }
        state.counters["first_screen_covers_ms"] = double(shown.nsecsElapsed()) / 1e6;
    }
    for (auto _ : state) {
        BookRoomPage page;
        page.resize(kWindow);
        page.show();
        page.repaint();
        benchmark::DoNotOptimize(page.localView()->pieces().size());
    }
    state.counters["rss_mib"] = residentMegabytes();
}
BENCHMARK(BM_OpenLibraryPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ScrollTopToBottom(benchmark::State& state)
{
    Library library(kBooks);
    std::vector<double> frames;
    double rss = 0;
    double growth = 0;
    for (auto _ : state) {
        BookRoomPage page(HomeLibrarySection::books);
        page.resize(kWindow);
        page.show();
        page.repaint();
        const double before = residentMegabytes();
        QScrollBar* bar = page.localView()->verticalScrollBar();
        QElapsedTimer frame;
        for (int at = 0; at <= bar->maximum(); at += 120) {
            frame.start();
            bar->setValue(at);
            page.localView()->viewport()->repaint();
            QCoreApplication::processEvents();
            frames.push_back(frame.nsecsElapsed() / 1e6);
        }
        rss = residentMegabytes();
        growth = rss - before;
    }
    std::sort(frames.begin(), frames.end());
    double sum = 0;
    for (double f : frames) {
        sum += f;
    }
    state.counters["frames"] = double(frames.size());
    state.counters["frame_ms_mean"] = frames.empty() ? 0 : sum / double(frames.size());
    state.counters["frame_ms_p95"] = frames.empty() ? 0 : frames[size_t(double(frames.size() - 1) * 0.95)];
    state.counters["frame_ms_max"] = frames.empty() ? 0 : frames.back();
    state.counters["rss_mib"] = rss;
    state.counters["rss_growth_mib"] = growth;
}
BENCHMARK(BM_ScrollTopToBottom)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Counts the paints of a widget.
class PaintCount : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

// A person's wheel: one notch (three lines of 40 px) per event, delivered to the page and
// painted by the event loop as the app paints it, from the top to the bottom and back up,
// then down once more. step_ms_* is the wall time from the event until the event loop is
// idle again (the paint and any covers that arrived meanwhile); ui_cpu_ms_* the UI thread's
// own CPU in that time. rss_*_mib: the resident set at the top, after the first pass down,
// after the way back up and after the second pass down; memory is flat when the later
// samples stay at the first pass's.
void BM_WheelSteps(benchmark::State& state)
{
    Library library(kBooks);
    std::vector<double> wall;
    std::vector<double> cpu;
    double rssTop = 0;
    double rssDown = 0;
    double rssUp = 0;
    double rssDownAgain = 0;
    for (auto _ : state) {
        BookRoomPage page(HomeLibrarySection::books);
        page.resize(kWindow);
        page.show();
        page.repaint();
        QCoreApplication::processEvents();
        LocalLibraryView* view = page.localView();
        PaintCount painted;
        view->viewport()->installEventFilter(&painted);
        QScrollBar* bar = view->verticalScrollBar();
        const QPointF at(kWindow.width() / 2.0, kWindow.height() / 2.0);
        const auto pass = [&](int notch) {
            for (;;) {
                const int before = bar->value();
                QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, notch), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QElapsedTimer frame;
                frame.start();
                const double cpuBefore = threadCpuMs();
                QCoreApplication::sendEvent(view->viewport(), &wheel);
                QCoreApplication::processEvents();
                wall.push_back(double(frame.nsecsElapsed()) / 1e6);
                cpu.push_back(threadCpuMs() - cpuBefore);
                if (bar->value() == before) {
                    break;
                }
            }
        };
        rssTop = residentMegabytes();
        pass(-120);
        rssDown = residentMegabytes();
        pass(120);
        rssUp = residentMegabytes();
        pass(-120);
        rssDownAgain = residentMegabytes();
        state.counters["paints"] = painted.paints;
        view->viewport()->removeEventFilter(&painted);
    }
    double sum = 0;
    for (double f : wall) {
        sum += f;
    }
    state.counters["steps"] = double(wall.size());
    state.counters["step_ms_mean"] = wall.empty() ? 0 : sum / double(wall.size());
    state.counters["step_ms_p95"] = percentileOf(wall, 0.95);
    state.counters["step_ms_max"] = percentileOf(wall, 1.0);
    state.counters["ui_cpu_ms_p95"] = percentileOf(cpu, 0.95);
    state.counters["rss_top_mib"] = rssTop;
    state.counters["rss_down_mib"] = rssDown;
    state.counters["rss_up_mib"] = rssUp;
    state.counters["rss_down_again_mib"] = rssDownAgain;
}
BENCHMARK(BM_WheelSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One keystroke in the search sheet over 10,000 books while the library page is shown: "o"
// matches every title and every author, then the field is cleared. cpu_ms_per_key is the process's
// CPU per key (every thread: the database's too), from the keystroke until the results are
// listed; ui_cpu_ms_per_key the UI thread's part of it, the time typing cannot go on;
// listed_ms_max the longest wait from a keystroke until its results were listed.
// Release, one pinned core, load 12-14, main and this change turn about (Dec 2026), on the
// result cover grids: main 23.7-28.2 ms UI and 209-216 ms process CPU a key; one pass over
// the books as a table and grids that share the result lists: 5.1-6.3 ms and 48-59 ms.
void BM_SearchKeystroke(benchmark::State& state)
{
    Library library(kBooks);
    BookRoomPage page;
    page.resize(kWindow);
    page.show();
    page.repaint();
    SearchPage search(library.controller, {}, {}); // no mount in this library
    search.show();
    // The covers of the page below are decoded before the keys, so their arrival is not timed.
    page.localView()->covers().waitForDone();
    QCoreApplication::processEvents();
    QLineEdit* field = search.findChild<QLineEdit*>(QStringLiteral("librarySearchField"));
    const auto cpuMs = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    std::vector<double> wall;
    double cpu = 0;
    double uiCpu = 0;
    int keys = 0;
    for (auto _ : state) {
        for (const QString& text : {QStringLiteral("o"), QString()}) {
            const double before = cpuMs();
            const double uiBefore = threadCpuMs();
            QElapsedTimer latency;
            latency.start();
            bool listed = false;
            QEventLoop waiting;
            const auto done = QObject::connect(library.controller, &BookRoomPageController::searchResultsChanged,
                                               [&listed, &waiting] {
                                                   listed = true;
                                                   waiting.quit();
                                               });
            field->setText(text);
            // Waits asleep, as the app does: a spinning wait would count as the UI's CPU.
            if (!listed) {
                waiting.exec();
            }
            QObject::disconnect(done);
            wall.push_back(double(latency.nsecsElapsed()) / 1e6);
            search.repaint();
            cpu += cpuMs() - before;
            uiCpu += threadCpuMs() - uiBefore;
            ++keys;
        }
    }
    state.counters["cpu_ms_per_key"] = keys ? cpu / keys : 0;
    state.counters["ui_cpu_ms_per_key"] = keys ? uiCpu / keys : 0;
    state.counters["listed_ms_max"] = percentileOf(wall, 1.0);
    field->setText(QStringLiteral("o"));
    while (library.controller->bookResults().isEmpty()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    state.counters["results"] = double(library.controller->bookResults().size());
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Screenshots first, when asked for, from a registration that runs before the others.
const bool screenshotsWritten = []() {
    const QString folder = qEnvironmentVariable("TARVO_LIBRARY_SCREENSHOTS");
    if (!folder.isEmpty()) {
        benchmark::RegisterBenchmark("Screenshots", [folder](benchmark::State& state) {
            for (auto _ : state) {
                writeScreenshots(folder);
            }
        })->Iterations(1);
    }
    return true;
}();

} // namespace
