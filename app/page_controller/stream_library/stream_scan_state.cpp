/*
 * Holds a scan's progress and thins out its change notices. `notify` either requests a turn-end
 * notice or, inside the spacing, notes that one is owed and starts a single one-shot, whose end in
 * `endSpacing` pays the debt. The monitor timer forces a notice each second and so passes the
 * spacing by.
 */
#include "app/page_controller/stream_library/stream_scan_state.h"

#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>

namespace {

qint64 scanMonotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace

StreamScanState::StreamScanState(QObject* parent) : QObject(parent)
{
    monitor_.setInterval(1000);
    connect(&monitor_, &QTimer::timeout, this, [this]() { notify(true); });
}

qint64 StreamScanState::now() const
{
    return clock_ ? clock_() : scanMonotonicMs();
}

QStringList StreamScanState::activeFileNames() const
{
    QStringList names;
    for (const auto& [key, name] : progress_.active) {
        names.append(name);
    }
    return names;
}

void StreamScanState::setActive(const QString& key, const QString& name)
{
    // A known key keeps its place in the list and gets the new name.
    for (auto& entry : progress_.active) {
        if (entry.first == key) {
            entry.second = name;
            return;
        }
    }
    progress_.active.append({key, name});
}

void StreamScanState::clearActive(const QString& key)
{
    progress_.active.removeIf([&](const std::pair<QString, QString>& entry) { return entry.first == key; });
}

void StreamScanState::notify(bool force)
{
    const qint64 at = now();
    const qint64 since = at - lastNoticeMs_;
    // The first notice passes because `lastNoticeMs_` starts at -1. With the last one at 1000, a
    // call at 1050 is held back and the one-shot waits 70 ms.
    if (!force && lastNoticeMs_ >= 0 && since < noticeSpacingMs) {
        // Held back, not lost: the spacing's end tells it.
        owed_ = true;
        if (!spacing_) {
            spacing_ = true;
            // An injected timer may fire after this object is gone, so the callback holds a
            // guarded pointer.
            QPointer<StreamScanState> self(this);
            std::function<void()> fire = [self]() {
                if (self) {
                    self->endSpacing();
                }
            };
            const int wait = static_cast<int>(std::max<qint64>(1, noticeSpacingMs - since));
            if (timer_) {
                timer_(wait, std::move(fire));
            } else {
                QTimer::singleShot(wait, this, std::move(fire));
            }
        }
        return;
    }
    lastNoticeMs_ = at;
    // Told once at the end of this turn, with the counts as they are then.
    notice_.request();
}

void StreamScanState::endSpacing()
{
    spacing_ = false;
    // A notice told in the meantime has cleared `owed_`, and a pending one will carry the current
    // counts, so neither case needs another.
    if (owed_ && !notice_.isPending()) {
        lastNoticeMs_ = now();
        notice_.request();
    }
}

void StreamScanState::startMonitor()
{
    progress_.lastError.reset();
    progress_.finishedBooks.reset();
    // A stepped notice timer owns all of the notices' timing: the monitor's real second
    // would tell a notice the stepping never allowed.
    if (!timer_) {
        monitor_.start();
    }
}

void StreamScanState::stopMonitor()
{
    monitor_.stop();
}

void StreamScanState::reset()
{
    stopMonitor();
    // No notice goes out from here; a caller that wants the views to hear of it calls `notify`.
    progress_ = Progress{};
}
