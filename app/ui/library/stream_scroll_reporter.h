#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QScrollBar;
class QTimer;
class StreamBookController;

// Tells the stream controller how a page's view scrolls, so its loads wait while the user
// scrolls: the first move starts a scroll, every move gives the offset, and once the offset
// has held still `quietMs` on the loads' clock the last offset and the end follow. A page
// that goes away mid-scroll ends it. A view that scrolls without a bar of its own reports
// its offsets itself.
class StreamScrollReporter : public QObject {
public:
    static constexpr qint64 quietMs = 120;

    StreamScrollReporter(StreamBookController& stream, QObject* parent);
    ~StreamScrollReporter() override;

    // Follows this bar from now on (a page that builds its view again hands the new one).
    void watch(QScrollBar* bar);
    // A move to `offset`.
    void report(double offset);
    // Where the view stands when the scroll ends; without one, the last offset reported.
    void setOffsetReader(std::function<double()> read) { readOffset_ = std::move(read); }
    bool isScrolling() const { return scrolling_; }

private:
    void checkEnd();

    QPointer<StreamBookController> stream_;
    QPointer<QScrollBar> bar_;
    std::function<double()> readOffset_;
    QTimer* timer_;
    bool scrolling_ = false;
    double offset_ = 0;
    qint64 lastAt_ = 0;
};
