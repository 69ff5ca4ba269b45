/*
 * Keeps one table of requests by key, plus the order they were asked in, and sends from it through
 * `flush` whenever `isPaused` is false. A key enters unsent, is marked sent as it goes out and
 * stays until `release`, so asking again after a release sends it anew. The scroll calls run
 * start, updates, end; the end merely starts a delay, and `checkResume` lifts the fast-scroll
 * pause once it is over.
 */
#include "app/page_controller/stream_library/stream_metadata_loads.h"

#include <QElapsedTimer>

#include <cmath>
#include <limits>

StreamMetadataLoads::StreamMetadataLoads(Send send, QObject* parent) : QObject(parent), send_(std::move(send))
{
    clock_ = []() {
        static QElapsedTimer started = []() {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return started.elapsed();
    };
    // The delay is read off the clock, so a stepped clock decides when it is over.
    resumeTimer_.setInterval(25);
    connect(&resumeTimer_, &QTimer::timeout, this, &StreamMetadataLoads::checkResume);
}

void StreamMetadataLoads::request(const QString& key, const CloudFileInfo& file, const CloudMount& mount)
{
    if (requests_.contains(key)) {
        return;
    }
    requests_.insert(key, Request{file, mount, false});
    order_.append(key);
    if (!isPaused()) {
        flush();
    }
}

void StreamMetadataLoads::release(const QString& key, const QString& reason)
{
    const auto found = requests_.constFind(key);
    if (found == requests_.constEnd()) {
        return;
    }
    const bool waiting = !found->sent;
    requests_.erase(found);
    order_.removeOne(key);
    if (waiting) {
        emit cancelled(key, reason);
    }
}

void StreamMetadataLoads::scrollStart()
{
    // `fastScroll_` is left as it is, so a scroll begun within the delay after a fast one stays
    // paused from its first step.
    scrolling_ = true;
    speedKnown_ = false;
    endedAt_.reset();
    resumeTimer_.stop();
    lastScroll_.reset();
}

void StreamMetadataLoads::scrollUpdate(double offset)
{
    if (!scrolling_) {
        scrollStart();
    }
    const qint64 at = now();
    if (lastScroll_) {
        const double distance = std::abs(offset - lastScroll_->first);
        const qint64 elapsed = at - lastScroll_->second;
        // 90 pixels in 50 ms is exactly 1800 and not yet fast, while 91 pixels is 1820 and is. Two
        // steps in the same millisecond count as infinitely fast if the offset moved.
        const double speed = elapsed > 0 ? distance * 1000.0 / double(elapsed)
                                         : (distance > 0 ? std::numeric_limits<double>::infinity() : 0.0);
        // Once fast, a scroll holds its requests until it has ended.
        fastScroll_ = fastScroll_ || speed > fastScrollSpeed;
        speedKnown_ = true;
    }
    lastScroll_ = std::pair{offset, at};
    if (!isPaused()) {
        flush();
    }
}

void StreamMetadataLoads::scrollEnd()
{
    scrolling_ = false;
    speedKnown_ = false;
    lastScroll_.reset();
    endedAt_ = now();
    resumeTimer_.start();
}

void StreamMetadataLoads::checkResume()
{
    if (!endedAt_ || now() - *endedAt_ < resumeDelayMs) {
        return;
    }
    resumeTimer_.stop();
    endedAt_.reset();
    fastScroll_ = false;
    // While a page still holds the requests nothing goes out and `resumed` stays silent; `resume`
    // does both later.
    if (!isPaused()) {
        flush();
        emit resumed();
    }
}

void StreamMetadataLoads::cancelTransient(bool keepVisible)
{
    held_ = true;
    resumeTimer_.stop();
    endedAt_.reset();
    scrolling_ = false;
    fastScroll_ = false;
    if (keepVisible) {
        return;
    }
    // Every waiting request is cancelled; the cells still in view ask again on `resume`.
    for (const QString& key : QStringList(order_)) {
        if (!requests_.value(key).sent) {
            emit cancelled(key, QStringLiteral("page_closed"));
        }
    }
}

void StreamMetadataLoads::resume()
{
    held_ = false;
    if (!isPaused()) {
        flush();
        emit resumed();
    }
}

QStringList StreamMetadataLoads::waitingKeys() const
{
    QStringList keys;
    for (const QString& key : order_) {
        if (!requests_.value(key).sent) {
            keys.append(key);
        }
    }
    return keys;
}

void StreamMetadataLoads::flush()
{
    // Loops over a copy and looks each key up again, because a slot or `send_` may call `release`
    // or `request` meanwhile.
    for (const QString& key : QStringList(order_)) {
        auto found = requests_.find(key);
        if (found == requests_.end() || found->sent) {
            continue;
        }
        // Marked before the signal, so a nested `flush` skips this key.
        found->sent = true;
        ++sent_;
        const Request request = *found;
        emit sent(key);
        if (send_) {
            send_(key, request.file, request.mount);
        }
    }
}
