/*
 * Decides, as an event filter on the application, whether key and mouse button events bound for a
 * window go on. Keys are judged by the set of held scan codes, pointer events by the time since
 * the last release away from (0, 0). Returning true swallows the event; other event types pass.
 */
#include "app/filtering_input_binding.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

std::chrono::milliseconds monotonicNow()
{
    // The timer starts on the first call, so its readings are useful as differences, not as a time
    // of day.
    static QElapsedTimer timer = []() {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return std::chrono::milliseconds(timer.elapsed());
}

} // namespace

FilteringInputBinding::FilteringInputBinding(Clock clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : Clock(monotonicNow))
{
}

void FilteringInputBinding::install()
{
    // Without an application object installed_ stays false, so a later call can still install. A
    // repeated call leaves the held keys alone.
    if (installed_ || !QCoreApplication::instance()) {
        return;
    }
    pressedKeys_.clear();
    QCoreApplication::instance()->installEventFilter(this);
    installed_ = true;
}

bool FilteringInputBinding::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched || !watched->isWindowType()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        return dropsKey(*static_cast<QKeyEvent*>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return dropsPointer(*static_cast<QMouseEvent*>(event));
    default:
        return false;
    }
}

bool FilteringInputBinding::dropsKey(const QKeyEvent& event)
{
    // Qt's native scan code stands for the physical key.
    const quint32 code = event.nativeScanCode();
    // Zero means the event carries no scan code; recording it would make all such keys share one
    // entry.
    if (code == 0) {
        return false;
    }
    // Auto-repeat comes as press/release pairs flagged as repeats; both are repeats here.
    if (event.isAutoRepeat()) {
        return !pressedKeys_.contains(code);
    }
    switch (event.type()) {
    case QEvent::KeyPress:
        pressedKeys_.insert(code);
        return false;
    case QEvent::KeyRelease:
        // remove tells whether the key was recorded: the first release after a press passes, a
        // second one is dropped.
        return !pressedKeys_.remove(code);
    default:
        // A shortcut check runs before its key-down and changes nothing.
        return false;
    }
}

bool FilteringInputBinding::dropsPointer(const QMouseEvent& event)
{
    const std::chrono::milliseconds now = clock_();
    const bool atOrigin = event.position() == QPointF(0, 0);
    if (!atOrigin) {
        // Releases at (0, 0) do not get here, so a run of them cannot stretch the window.
        if (event.type() == QEvent::MouseButtonRelease) {
            lastRealPointerUp_ = now;
        }
        return false;
    }
    // After a real release at 1000 ms, an event at (0, 0) is dropped at 1399 ms and passes at 1400
    // ms. Before the first real release none is dropped.
    return lastRealPointerUp_ && now - *lastRealPointerUp_ < ghostPointerWindow;
}
