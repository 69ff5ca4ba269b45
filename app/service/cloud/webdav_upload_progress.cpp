/*
 * Reports an upload's progress through a callback, against a total fixed at construction. Sent
 * bytes move the figure up to the length; reaching it starts the timer, whose ticks add to the
 * allowance until `finish` stops it and reports the full total. A retry goes through `restart`,
 * which clears the allowance so that the finishing phase can run again.
 */
#include "app/service/cloud/webdav_upload_progress.h"

#include <algorithm>

namespace detail {

WebdavUploadProgress::WebdavUploadProgress(qint64 length, Callback callback)
    : length_(std::max<qint64>(length, 0)), callback_(std::move(callback)), finalizeSize_(finalizeSizeFor(length_)),
      displayTotal_(std::max<qint64>(length_ + finalizeSize_, 1))
{
    timer_.setInterval(500);
    QObject::connect(&timer_, &QTimer::timeout, [this]() {
        const qint64 step = std::max<qint64>(finalizeSize_ / 80, 1);
        allowance_ = std::min(finalizeSize_ - 1, allowance_ + step);
        report(length_ + allowance_);
        if (allowance_ >= finalizeSize_ - 1) {
            timer_.stop();
        }
    });
}

qint64 WebdavUploadProgress::finalizeSizeFor(qint64 length)
{
    if (length <= 0) {
        return 1;
    }
    const qint64 floor = length > 16'777'215 ? 1'048'576 : 65'536;
    // Two percent of the length, rounded up, between the floor and 64 MiB: 10,000,000 bytes give
    // 200,000, handed out 2,500 a tick, so about 40 seconds.
    return std::min<qint64>(std::max<qint64>(floor, (length + 49) / 50), 67'108'864);
}

void WebdavUploadProgress::restart()
{
    timer_.stop();
    allowance_ = 0;
    report(0);
}

void WebdavUploadProgress::reportSent(qint64 sent)
{
    const qint64 clamped = std::clamp<qint64>(sent, 0, length_);
    report(clamped);
    if (clamped == length_ && !timer_.isActive() && finalizeSize_ != 1) {
        startFinalizing();
    }
}

void WebdavUploadProgress::startFinalizing()
{
    // An allowance already begun is not started over when the full length is reported again.
    if (allowance_ == 0) {
        timer_.start();
    }
}

void WebdavUploadProgress::finish()
{
    timer_.stop();
    report(displayTotal_);
}

void WebdavUploadProgress::report(qint64 done)
{
    if (callback_) {
        callback_(done, displayTotal_);
    }
}

} // namespace detail
