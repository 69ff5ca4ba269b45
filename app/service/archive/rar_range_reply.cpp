/*
 * Hands one result from one thread to another: answer and fail store it under the mutex and wake
 * the waiter, which rethrows a stored error or returns the bytes.
 */
#include "app/service/archive/rar_range_reply.h"

#include "app/service/archive/rar_archive_exception.h"

#include <chrono>

namespace detail {

void RarRangeReply::answer(QByteArray bytes)
{
    std::lock_guard lock(mutex_);
    if (done_) {
        return;
    }
    bytes_ = std::move(bytes);
    done_ = true;
    answered_.notify_all();
}

void RarRangeReply::fail(std::exception_ptr error)
{
    std::lock_guard lock(mutex_);
    if (done_) {
        return;
    }
    error_ = std::move(error);
    done_ = true;
    answered_.notify_all();
}

QByteArray RarRangeReply::wait(const std::function<bool()>& stopRequested)
{
    std::unique_lock lock(mutex_);
    while (!done_) {
        answered_.wait_for(lock, std::chrono::milliseconds(50));
        // done_ is tested again so that an answer which has just arrived wins over a stop request.
        if (!done_ && stopRequested && stopRequested()) {
            throw RarArchiveException(RarError::cancelled);
        }
    }
    if (error_) {
        std::rethrow_exception(error_);
    }
    // The bytes are moved out, so they can be collected once.
    return std::move(bytes_);
}

} // namespace detail
