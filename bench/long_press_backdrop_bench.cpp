// Frames of the long-press menu's overlay while it opens over a full window: the window
// at 1920 x 1080 or 3840 x 2160 (a painted stand-in for a library page), the menu of ten
// rows beside a cover. Each iteration is one frame of the 250 ms opening: the clock moves
// 16 ms and the overlay (blurred and dimmed backdrop, the cover copy, the growing box) is
// painted into an image of the window's size. The blur is worked on a quarter-size copy
// and redone only when its sigma moves by half a step; ms/frame is wall clock, so 60
// frames/s needs under 16.7. BM_BackdropOpen measures the one-off cost at opening (the
// window grab and its quarter copy). First figures (RelWithDebInfo, shared machine): 27
// ms/frame at 1080p and 169 at 4K, opening 20 and 68 ms: the full-size smooth upscale of
// the blurred copy dominates, so 60 frames/s is not reached yet.
#include "app/user_widget/long_press_menu_holder.h"
#include "platform/animation_clock.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>

namespace {

// A window that paints like a page of covers: gradients and text.
class BusyWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (int y = 0; y < height(); y += 180) {
            for (int x = 0; x < width(); x += 130) {
                QLinearGradient g(x, y, x + 120, y + 170);
                g.setColorAt(0, QColor::fromHsv((x + y) % 360, 160, 220));
                g.setColorAt(1, QColor::fromHsv((x * 3 + y) % 360, 200, 90));
                p.fillRect(QRect(x, y, 120, 170), g);
                p.drawText(QRect(x, y + 150, 120, 20), Qt::AlignCenter, QStringLiteral("Book %1").arg(x + y));
            }
        }
    }
};

QList<LongPressMenuItem> menuItems()
{
    QList<LongPressMenuItem> items;
    for (int i = 0; i < 10; ++i) {
        LongPressMenuItem item;
        item.key = QStringLiteral("row%1").arg(i);
        item.label = QStringLiteral("Action %1").arg(i);
        item.icon = QStringLiteral("•");
        items.append(item);
    }
    return items;
}

void BM_BackdropFrame(benchmark::State& state)
{
    ManualAnimationClock clock;
    AnimationClock::setDefaultClock(&clock);
    BusyWindow window;
    window.resize(int(state.range(0)), int(state.range(1)));
    window.show();
    auto* cover = new QWidget(&window);
    cover->setGeometry(400, 300, 120, 170);
    cover->show();
    double totalMs = 0;
    qint64 frames = 0;
    QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
    auto* overlay = new detail::LongPressMenuOverlay(&window, cover->geometry(), cover->grab().toImage(), menuItems());
    double opened = clock.nowMs();
    for (auto _ : state) {
        if (clock.nowMs() - opened >= 250) {
            // A new opening once the last one has run its 250 ms.
            state.PauseTiming();
            delete overlay;
            clock.advance(1000);
            opened = clock.nowMs();
            overlay = new detail::LongPressMenuOverlay(&window, cover->geometry(), cover->grab().toImage(), menuItems());
            state.ResumeTiming();
        }
        QElapsedTimer timer;
        timer.start();
        clock.advance(16);
        overlay->render(&target);
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        ++frames;
    }
    delete overlay;
    AnimationClock::setDefaultClock(nullptr);
    state.counters["ms/frame"] = frames ? totalMs / double(frames) : 0;
}

void BM_BackdropOpen(benchmark::State& state)
{
    BusyWindow window;
    window.resize(int(state.range(0)), int(state.range(1)));
    window.show();
    auto* cover = new QWidget(&window);
    cover->setGeometry(400, 300, 120, 170);
    for (auto _ : state) {
        auto* overlay = new detail::LongPressMenuOverlay(&window, cover->geometry(), cover->grab().toImage(), menuItems());
        benchmark::DoNotOptimize(overlay);
        delete overlay;
    }
}

} // namespace

BENCHMARK(BM_BackdropFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackdropOpen)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
