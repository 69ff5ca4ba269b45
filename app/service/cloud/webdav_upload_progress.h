#pragma once

#include <QTimer>

#include <functional>

namespace detail {

// Upload progress that keeps moving after the last byte is sent: servers take a while to
// store a large file, so the total is the length plus a finishing allowance that a 500 ms
// timer hands out in 80 steps; only `finish` reports the total itself.
class WebdavUploadProgress {
public:
    using Callback = std::function<void(qint64 done, qint64 total)>;
    WebdavUploadProgress(qint64 length, Callback callback);

    static qint64 finalizeSizeFor(qint64 length);
    qint64 displayTotal() const { return displayTotal_; }

    void restart(); // a new attempt: 0 of the total
    void reportSent(qint64 sent);
    void finish();
    void stopFinalizing() { timer_.stop(); }

private:
    void report(qint64 done);
    void startFinalizing();

    qint64 length_;
    Callback callback_;
    qint64 finalizeSize_;
    qint64 displayTotal_;
    qint64 allowance_ = 0;
    QTimer timer_;
};

} // namespace detail
