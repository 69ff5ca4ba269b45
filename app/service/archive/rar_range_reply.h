#pragma once

#include <QByteArray>
#include <QMetaType>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace detail {

// The reply port of one "range" request: the UI thread answers once, with the bytes or an
// error; the worker thread waits for that answer.
class RarRangeReply {
public:
    // The first answer wins; later ones are dropped.
    void answer(QByteArray bytes);
    void fail(std::exception_ptr error);

    // Blocks until answered. stopRequested is polled while waiting, so a worker whose owner
    // went away wakes up and fails with cancelled instead of waiting forever.
    QByteArray wait(const std::function<bool()>& stopRequested);

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    bool done_ = false;
    QByteArray bytes_;
    std::exception_ptr error_;
};

using RarRangeReplyPort = std::shared_ptr<RarRangeReply>;

} // namespace detail

Q_DECLARE_METATYPE(detail::RarRangeReplyPort)
