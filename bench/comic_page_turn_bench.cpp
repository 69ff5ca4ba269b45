// Page turns of the comic reader in the unanimated style, from the key press to the painted
// frame of the new page, on a 1200 x 900 reading page at device pixel ratio 1.
//
// BM_TurnToCachedPage: both pages already decoded at the page width (the usual case once
// the neighbours are decoded); the target is one 60 Hz frame (16.7 ms).
// BM_TurnToUncachedPage: the decoded-image cache is emptied before each turn, so the new
// page, a 3000 x 2000 (6 megapixel) JPEG, is read and decoded on the image workers first.
// BM_ReadFiveHundredPages: 500 turns through 500 page files (hard links to 8 different 6 MP
// JPEGs, so every page is its own cache entry); reports the resident memory after the last
// turn and the bytes the cache holds (its budget is the "resampleCacheSize" default, 128 MiB).
// Debug build with AddressSanitizer on a loaded 8-core machine (load 15): cached turn 1.65 ms,
// uncached 6 MP JPEG turn 165 ms, after 500 pages the cache holds 124.5 MiB (its budget is
// 128) and the process 524 MiB resident (the sanitizer's shadow memory included). A
// Release build is faster still; compare like with like.
#include "bench/comic_bench_library.h"
#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/service/main_controller.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/service/decoded_image_cache.h"
#include "app/user_page/comic_read_page.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QApplication>
#include <QKeyEvent>

#include <random>

#include <unistd.h>

namespace {

constexpr int kPages = 500;
constexpr int kDistinct = 8;

QImage makePage(int seed)
{
    QImage page(3000, 2000, QImage::Format_RGB32);
    page.fill(QColor(245, 240, 230));
    QPainter painter(&page);
    std::mt19937 random(seed);
    for (int i = 0; i < 400; ++i) {
        painter.setPen(QPen(QColor::fromHsv(int(random() % 360), 160, 120), 3 + int(random() % 8)));
        const QPoint a(int(random() % 3000), int(random() % 2000));
        painter.drawLine(a, a + QPoint(int(random() % 400) - 200, int(random() % 300) - 150));
    }
    return page;
}

struct Library {
    Book book;
    std::shared_ptr<PreferencesStore> prefs;
};

Library& library()
{
    static Library* shared = [] {
        auto* lib = new Library;
        lib->prefs = openComicBenchLibrary({{QStringLiteral("readPageMode"), QStringLiteral("singlePage")},
                                            {QStringLiteral("pageTurnStyle"), QStringLiteral("none")}});
        QList<QImage> pictures;
        for (int i = 0; i < kDistinct; ++i) {
            pictures.append(makePage(i));
        }
        lib->book = addLinkedComic(QStringLiteral("Bench"), pictures, kPages, 0);
        return lib;
    }();
    return *shared;
}

std::unique_ptr<ComicReadPage> openPage()
{
    Library& lib = library();
    auto page = std::make_unique<ComicReadPage>(ComicReadPage::Arguments{lib.book, AppPaths::documentsDir(), 0, {}, {}});
    page->resize(1200, 900);
    page->show();
    processEventsUntil([&] { return page->stateName() == QLatin1String("pages"); });
    processEventsUntil([&] {
        return page->controller()->sourceImageDimensions.size() == page->controller()->sourceImagePaths.size();
    });
    return page;
}

// One turn: the key, the decode when needed, and the painted frame.
bool turn(ComicReadPage& page, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&page, &press);
    const bool shown = processEventsUntil([&] {
        const QList<ComicPageImage*> shown = page.shownImages();
        return !shown.isEmpty() && std::all_of(shown.begin(), shown.end(), [](ComicPageImage* i) { return i->isReady(); })
               && shown.front()->source().path.endsWith(
                   QStringLiteral("%1.jpg").arg(page.controller()->lastRead, 5, 10, QLatin1Char('0')));
    });
    page.repaint();
    return shown;
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

void BM_TurnToCachedPage(benchmark::State& state)
{
    auto page = openPage();
    turn(*page, Qt::Key_Right);
    turn(*page, Qt::Key_Left);
    bool forward = true;
    for (auto _ : state) {
        if (!turn(*page, forward ? Qt::Key_Right : Qt::Key_Left)) {
            state.SkipWithError("the page did not show");
            break;
        }
        forward = !forward;
    }
}
BENCHMARK(BM_TurnToCachedPage)->Unit(benchmark::kMillisecond);

void BM_TurnToUncachedPage(benchmark::State& state)
{
    auto page = openPage();
    bool forward = true;
    for (auto _ : state) {
        state.PauseTiming();
        DecodedImageCache::shared().clear();
        state.ResumeTiming();
        if (!turn(*page, forward ? Qt::Key_Right : Qt::Key_Left)) {
            state.SkipWithError("the page did not show");
            break;
        }
        forward = !forward;
    }
}
BENCHMARK(BM_TurnToUncachedPage)->Unit(benchmark::kMillisecond);

void BM_ReadFiveHundredPages(benchmark::State& state)
{
    for (auto _ : state) {
        DecodedImageCache::shared().clear();
        auto page = openPage();
        for (int i = 1; i < kPages; ++i) {
            if (!turn(*page, Qt::Key_Right)) {
                state.SkipWithError("a page did not show");
                break;
            }
        }
        state.counters["rss_MiB"] = static_cast<double>(residentKiB()) / 1024.0;
        state.counters["cache_MiB"] = static_cast<double>(DecodedImageCache::shared().bytes()) / (1024.0 * 1024.0);
        state.counters["last_page"] = page->controller()->lastRead;
    }
}
BENCHMARK(BM_ReadFiveHundredPages)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
