// Fling-scrolling the vertical strip of a long-strip comic: 150 pages of 800 x 2400 JPEG
// (hard links to six different pictures, so every page is its own cache entry) on a
// 1200 x 900 reading page at device pixel ratio 1. Each frame advances the animation
// clock by 16 ms, lets finished decodes arrive and repaints the strip; the time of one
// frame is that work on the UI thread (decoding runs on the image workers meanwhile).
// Flings of 8000 px/s are repeated until the strip reaches the end.
//
// Reported: frame time percentiles (p50, p95, max, in ms), the frames over 16.7 ms, the
// pages passed, and the bytes the decoded-image cache holds at the end against its budget
// (the "resampleCacheSize" default, 128 MiB). See the numbers in the report beside the
// change that added this; compare like with like (build type, sanitizer, machine load).
#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/main_controller.h"
#include "app/page_controller/comic_read_page_controller.h"
#include "app/service/decoded_image_cache.h"
#include "app/user_page/comic_read_page.h"
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "app/user_widget/read_widget/reader_scroll_position.h"
#include "platform/animation_clock.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

#include <unistd.h>

namespace {

constexpr int kPages = 150;
constexpr int kDistinct = 6;

QImage makePage(int seed)
{
    QImage page(800, 2400, QImage::Format_RGB32);
    QPainter painter(&page);
    QLinearGradient gradient(0, 0, 0, 2400);
    gradient.setColorAt(0, QColor::fromHsv(seed * 50 % 360, 80, 240));
    gradient.setColorAt(1, QColor::fromHsv(seed * 50 % 360, 160, 120));
    painter.fillRect(page.rect(), gradient);
    painter.setPen(QPen(Qt::black, 6));
    for (int y = 100; y < 2400; y += 400) {
        painter.drawRect(60, y, 680, 300);
    }
    return page;
}

Book makeLibrary()
{
    const QString documents = AppPaths::documentsDir();
    static std::shared_ptr<PreferencesStore> prefs = runTask(PreferencesStore::open(documents + QStringLiteral("/bench.ini")));
    MainController::setCachedPrefs(prefs);
    ControllerRegistry::instance().put(std::make_unique<MainController>());
    auto* main = ControllerRegistry::instance().find<MainController>();
    runTask(main->putData(QStringLiteral("readPageMode"), QStringLiteral("verticalScroll")));
    auto db = runTask(DatabaseController::instance().database());
    const SqlValues values{{QStringLiteral("name"), QStringLiteral("Strip")},
                           {QStringLiteral("author"), QStringLiteral("Bench")},
                           {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")},
                           {QStringLiteral("type"), QStringLiteral("Comic")},
                           {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")}};
    const qint64 id = runTask(db->insert(QStringLiteral("Books"), values));
    const QString folder = documents + QStringLiteral("/book/") + QString::number(id);
    const QString sources = documents + QStringLiteral("/strip_sources");
    QDir().mkpath(sources);
    QDir().mkpath(folder);
    for (int i = 0; i < kDistinct; ++i) {
        makePage(i).save(sources + QStringLiteral("/%1.jpg").arg(i), "JPEG", 90);
    }
    for (int i = 0; i < kPages; ++i) {
        const QByteArray from = QFile::encodeName(sources + QStringLiteral("/%1.jpg").arg(i % kDistinct));
        const QByteArray to = QFile::encodeName(folder + QStringLiteral("/%1.jpg").arg(i + 1, 5, 10, QLatin1Char('0')));
        if (::link(from.constData(), to.constData()) != 0) {
            QFile::copy(QFile::decodeName(from), QFile::decodeName(to));
        }
    }
    return Book::fromMap(runTask(db->query(QStringLiteral("Books"), QStringLiteral("book_id = ?"), {id})).value(0));
}

void BM_FlingLongStrip(benchmark::State& state)
{
    static const Book book = makeLibrary();
    ManualAnimationClock clock;
    AnimationClock::setDefaultClock(&clock);
    for (auto _ : state) {
        DecodedImageCache::shared().clear();
        auto page = std::make_unique<ComicReadPage>(ComicReadPage::Arguments{book, AppPaths::documentsDir(), 0, {}, {}});
        page->resize(1200, 900);
        page->show();
        processEventsUntil([&] { return page->scrollView() != nullptr; });
        processEventsUntil([&] {
            return page->controller()->sourceImageDimensions.size() == page->controller()->sourceImagePaths.size()
                   && !page->controller()->isVerticalJumping;
        });
        ComicScrollView* strip = page->scrollView();
        QList<double> frames;
        QElapsedTimer timer;
        while (strip->position()->pixels() < strip->position()->maxScrollExtent() && frames.size() < 20000) {
            if (!strip->position()->isScrolling()) {
                strip->fling(8000);
            }
            timer.start();
            clock.advance(16);
            QCoreApplication::processEvents();
            strip->viewport()->repaint();
            frames.append(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(frames.begin(), frames.end());
        const auto at = [&](double q) { return frames.isEmpty() ? 0.0 : frames[std::min<qsizetype>(frames.size() - 1, qsizetype(q * frames.size()))]; };
        state.counters["frames"] = static_cast<double>(frames.size());
        state.counters["p50_ms"] = at(0.5);
        state.counters["p95_ms"] = at(0.95);
        state.counters["max_ms"] = frames.isEmpty() ? 0.0 : frames.back();
        state.counters["over_16ms"] = static_cast<double>(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16.7; }));
        state.counters["last_page"] = page->controller()->lastRead;
        state.counters["cache_MiB"] = static_cast<double>(DecodedImageCache::shared().bytes()) / (1024.0 * 1024.0);
        state.counters["budget_MiB"] = static_cast<double>(DecodedImageCache::shared().budget()) / (1024.0 * 1024.0);
        page.reset();
        drainEvents();
    }
    AnimationClock::setDefaultClock(nullptr);
}
BENCHMARK(BM_FlingLongStrip)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
