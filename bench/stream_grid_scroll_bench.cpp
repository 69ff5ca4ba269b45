// A mount's stream grid of 10,000 books (each with a stored JPEG cover) scrolled from the
// top to the bottom in steps of 120 pixels, one synchronous paint per step, beside the
// local library page of 10,000 books with a cover each, scrolled the same way: both
// grids have the same window, cover width and covers, and both scroll the same distance
// (the shorter of their two ranges) in the same steps; the peer asks no server for
// anything. Then, with the stream grid still, 200 controller notices (a cover or a row
// arriving each) are sent one event-loop turn apart and 200 more within one turn.
// BM_StreamGridScrollTopToBottom: frame_ms_mean, frame_ms_p95 and frame_ms_max of the
// stream grid; local_frame_ms_mean, local_frame_ms_p95 and local_frame_ms_max of the
// local page; frames (steps of each side) and scrolled_px; requests_while_scrolling
// (metadata requests that went out during the scroll), requests_after_stop (those sent
// once the scroll ended: the last screen's tiles), tiles_on_last_screen;
// notice_ms_mean (one notice and the update it causes), grid_rebuilds_per_200_notices
// (layouts of all tiles the spaced notices caused; the listing did not change) and
// updates_per_200_burst_notices (updates the notices of one turn were folded into).
// Release build, offscreen, taskset -c 0-12 on a shared machine (Dec 2026): with a tile
// whose cover was still decoding drawn into a picture of its own every frame (filled,
// drawn, thrown away: Qt splits each fill over its thread pool), the stream grid 19.2 ms
// mean / 24.5 ms p95 beside the local grid's 13.4 / 17.9 (load 7); drawn in place until
// its cover comes, 14.7 / 19.2 beside 16.3 / 22.0 (load 9) and 18.0 / 24.2 beside
// 16.1 / 22.7 (load 17-20). Pinned with taskset -c 13,14 (load 19-25 on the other cores),
// those tiles were most of the frame: about seven frames each in place while their covers
// queued for decoding, 17.7-19.6 / 27.4-29.2 beside 18.3-19.9 / 26.3-29.7. Drawn once into
// a picture that is copied until the cell's cover is in: 7.0-7.6 / 9.1-10.1 beside
// 12.2-12.6 / 15.8-16.3 (load 11-41).
#include "app/database_controller/database_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/stream_library/stream_load_scope.h"
#include "app/service/main_controller.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/local_library_view.h"
#include "app/ui/library/stream_library_view.h"
#include "app/user_page/book_room_page.h"
#include "bench/local_book_row.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <QFile>

#include "tests/support/fake_stream_cloud.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace {

constexpr int kGridBooks = 10000;
const QSize kGridWindow(1280, 800);

QImage gridCover(int i)
{
    QImage image(150, 210, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 150, 200));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Book %1").arg(i + 1));
    return image;
}

struct GridFrames {
    double mean = 0;
    double p95 = 0;
    double max = 0;
};

GridFrames gridSummary(std::vector<double> frames)
{
    std::sort(frames.begin(), frames.end());
    GridFrames summary;
    if (frames.empty()) {
        return summary;
    }
    double sum = 0;
    for (double f : frames) {
        sum += f;
    }
    summary.mean = sum / double(frames.size());
    summary.p95 = frames[size_t(double(frames.size() - 1) * 0.95)];
    summary.max = frames.back();
    return summary;
}

// Steps the scroll bar from the top down `distance` pixels, painting once a step.
std::vector<double> gridScroll(QAbstractScrollArea& view, int distance)
{
    std::vector<double> frames;
    QScrollBar* bar = view.verticalScrollBar();
    QElapsedTimer frame;
    for (int at = 0; at <= distance; at += 120) {
        frame.start();
        bar->setValue(at);
        view.viewport()->repaint();
        QCoreApplication::processEvents();
        frames.push_back(double(frame.nsecsElapsed()) / 1e6);
    }
    return frames;
}

void BM_StreamGridScrollTopToBottom(benchmark::State& state)
{
    QTemporaryDir preferences;
    runTask(DatabaseController::instance().closeDatabase());
    QFile::remove(DatabaseController::databasePath());
    MainController::setCachedPrefs(runTask(PreferencesStore::open(preferences.filePath(QStringLiteral("p.ini")))));
    auto* main = ControllerRegistry::instance().put(std::make_unique<MainController>());
    main->switchToLarge();

    // The local peer: the same count of books, each with its cover.
    auto db = runTask(DatabaseController::instance().database());
    QList<SqlStatement> statements;
    const QString images = QDir(AppPaths::documentsDir()).filePath(QStringLiteral("image"));
    QDir().mkpath(images);
    const QString streamCovers = QDir(AppPaths::documentsDir()).filePath(QStringLiteral("stream_covers"));
    QDir().mkpath(streamCovers);
    CloudMount mount{QStringLiteral("1"), QStringLiteral("Shelf"), QStringLiteral("webdav")};
    mount.url = QStringLiteral("https://dav.example/");
    mount.account = QStringLiteral("ann");
    QList<CloudFileInfo> entries;
    for (int i = 0; i < kGridBooks; ++i) {
        statements.append(localBookRow(QStringLiteral("Book %1").arg(i + 1), QStringLiteral("Author %1").arg(i % 97)));
        const QImage cover = gridCover(i);
        cover.save(QDir(images).filePath(QStringLiteral("%1.jpg").arg(i + 1)), "JPEG", 80);
        const QString path = QStringLiteral("/Book %1.epub").arg(i + 1, 5, 10, QLatin1Char('0'));
        entries.append(CloudFileInfo{path.mid(1), path, false, 100000, QDateTime(QDate(2025, 1, 1), QTime(9, 0))});
        cover.save(QDir(streamCovers).filePath(StreamBook::generateUniqueId(mount.identityUrl(), path, mount.identityAccount()) +
                                               QStringLiteral(".jpg")),
                   "JPEG", 80);
    }
    runTask(db->run(statements));
    auto* library = ControllerRegistry::instance().put(std::make_unique<BookRoomPageController>());
    runAwait(library->initialDataReady());

    auto cloud = std::make_shared<FakeStreamCloud>();
    cloud->putFolder(QStringLiteral("/"), entries);
    fakeStreamMounts().anyMount = cloud;
    auto* stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
    runTask(stream->connectToMount(mount));

    GridFrames streamFrames;
    GridFrames localFrames;
    int whileScrolling = 0;
    int afterStop = 0;
    int lastScreen = 0;
    double noticeMs = 0;
    int spacedRebuilds = 0;
    int burstUpdates = 0;
    for (auto _ : state) {
        BookRoomPage page(HomeLibrarySection::books);
        page.resize(kGridWindow);
        page.show();
        page.repaint();
        // The page fills its grid once the library's list is in.
        QElapsedTimer filling;
        filling.start();
        while (page.localView()->verticalScrollBar()->maximum() == 0 && filling.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        StreamLibraryView view(*stream, main);
        view.resize(kGridWindow);
        view.show();
        view.repaint();
        QCoreApplication::processEvents();
        const int localRange = page.localView()->verticalScrollBar()->maximum();
        const int streamRange = view.verticalScrollBar()->maximum();
        const int distance = std::min(localRange, streamRange);
        state.counters["local_scroll_range_px"] = localRange;
        state.counters["stream_scroll_range_px"] = streamRange;
        state.counters["scrolled_px"] = distance;
        state.counters["frames"] = distance / 120 + 1;
        localFrames = gridSummary(gridScroll(*page.localView(), distance));
        page.hide();
        const int before = stream->metadataLoads().sentCount();
        streamFrames = gridSummary(gridScroll(view, distance));
        whileScrolling = stream->metadataLoads().sentCount() - before;
        // Still: once the scroll's end is reported and its delay is over, the last screen asks.
        QElapsedTimer still;
        still.start();
        while (still.elapsed() < 1500) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        afterStop = stream->metadataLoads().sentCount() - before - whileScrolling;
        lastScreen = int(view.loads().heldKeys().size());

        // Notices while the grid is still: each one a turn of its own, then 200 in one turn.
        const int rebuildsBefore = view.rebuildCount();
        QElapsedTimer notices;
        notices.start();
        for (int i = 0; i < 200; ++i) {
            emit stream->listing().entriesReset();
            view.viewport()->repaint();
            QCoreApplication::processEvents();
        }
        noticeMs = double(notices.nsecsElapsed()) / 1e6 / 200;
        spacedRebuilds = view.rebuildCount() - rebuildsBefore;
        const int updatesBefore = view.rebuildCount() + view.lightUpdateCount();
        for (int i = 0; i < 200; ++i) {
            emit stream->listing().entriesReset();
        }
        QCoreApplication::processEvents();
        burstUpdates = view.rebuildCount() + view.lightUpdateCount() - updatesBefore;
    }
    state.counters["frame_ms_mean"] = streamFrames.mean;
    state.counters["frame_ms_p95"] = streamFrames.p95;
    state.counters["frame_ms_max"] = streamFrames.max;
    state.counters["local_frame_ms_mean"] = localFrames.mean;
    state.counters["local_frame_ms_p95"] = localFrames.p95;
    state.counters["local_frame_ms_max"] = localFrames.max;
    state.counters["requests_while_scrolling"] = whileScrolling;
    state.counters["requests_after_stop"] = afterStop;
    state.counters["tiles_on_last_screen"] = lastScreen;
    state.counters["notice_ms_mean"] = noticeMs;
    state.counters["grid_rebuilds_per_200_notices"] = spacedRebuilds;
    state.counters["updates_per_200_burst_notices"] = burstUpdates;
    ControllerRegistry::instance().clear();
    MainController::setCachedPrefs(nullptr);
}
BENCHMARK(BM_StreamGridScrollTopToBottom)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
