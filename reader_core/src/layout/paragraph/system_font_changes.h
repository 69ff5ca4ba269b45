#pragma once

#include "platform/broadcast_stream.h"

#include <QObject>
#include <QTimer>

// The notice that the machine's fonts changed. Linux sends none, so this watches Qt's
// font database signal and asks fontconfig now and then whether its configuration or
// font folders changed. The check runs only while someone listens. UI thread only.
class SystemFontChanges : public QObject {
    Q_OBJECT

public:
    static SystemFontChanges& instance();

    // Listeners run on the event loop after a change.
    [[nodiscard]] BroadcastStream<int>::Subscription listen(std::function<void()> onChange);
    // Tells every listener that fonts changed; the watchers call it, and so may tests.
    void notifyChanged();
    // Asks fontconfig (through SystemFonts) at once; true when it found a change and told
    // the listeners.
    bool checkNow();

    static constexpr int kCheckIntervalMs = 10000;

private:
    SystemFontChanges();

    // Before the stream: its callbacks' counters stop the timer as they go.
    QTimer timer_;
    int listeners_ = 0;
    int generation_ = 0;
    BroadcastStream<int> changes_;
};
