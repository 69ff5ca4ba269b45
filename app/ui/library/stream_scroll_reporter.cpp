/*
 * Turns a run of offset changes into one start, many updates and one end on the controller. Each
 * report stamps the loads' clock and restarts a short poll, and the poll closes the scroll. If the
 * reporter is destroyed first, its destructor sends the end, provided the controller still lives.
 */
#include "app/ui/library/stream_scroll_reporter.h"

#include "app/page_controller/stream_library/stream_book_controller.h"

#include <QScrollBar>
#include <QTimer>

StreamScrollReporter::StreamScrollReporter(StreamBookController& stream, QObject* parent)
    : QObject(parent), stream_(&stream), timer_(new QTimer(this))
{
    // Polled: stillness is read off the loads' clock, so a stepped clock decides it.
    timer_->setInterval(30);
    connect(timer_, &QTimer::timeout, this, &StreamScrollReporter::checkEnd);
}

StreamScrollReporter::~StreamScrollReporter()
{
    if (scrolling_ && stream_) {
        stream_->onScrollEnd();
    }
}

void StreamScrollReporter::watch(QScrollBar* bar)
{
    if (bar_ == bar) {
        return;
    }
    if (bar_) {
        disconnect(bar_, nullptr, this, nullptr);
    }
    bar_ = bar;
    // A reader given through setOffsetReader is dropped here, so it has to be set after a change
    // of bar.
    readOffset_ = {};
    if (bar) {
        connect(bar, &QScrollBar::valueChanged, this, [this](int value) { report(value); });
        readOffset_ = [this]() { return bar_ ? double(bar_->value()) : offset_; };
    }
}

void StreamScrollReporter::report(double offset)
{
    if (!stream_) {
        return;
    }
    if (!scrolling_) {
        scrolling_ = true;
        stream_->onScrollStart();
    }
    offset_ = offset;
    stream_->onScrollUpdate(offset_);
    lastAt_ = stream_->metadataLoads().now();
    timer_->start();
}

void StreamScrollReporter::checkEnd()
{
    if (!scrolling_ || !stream_) {
        timer_->stop();
        return;
    }
    // With the last move at 1000, a tick at 1110 keeps waiting and one at 1140 ends the scroll.
    if (stream_->metadataLoads().now() - lastAt_ < quietMs) {
        return;
    }
    timer_->stop();
    scrolling_ = false;
    stream_->onScrollUpdate(readOffset_ ? readOffset_() : offset_);
    stream_->onScrollEnd();
}
