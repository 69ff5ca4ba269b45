/*
 * Sends progress to the worker port, dropping unforced updates that are unchanged or too early;
 * without a port it does nothing.
 */
#include "app/service/archive/seven_zip_progress_reporter.h"

#include "platform/worker_thread.h"

#include <QVariantMap>

namespace detail {

void SevenZipProgressReporter::emitProgress(bool force)
{
    if (!port_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force) {
        if (progress_ == lastSent_) {
            return;
        }
        // Reaching the total bypasses the interval, so the final value isn't held back.
        if (now - lastTime_ < kInterval && progress_ < total_) {
            return;
        }
    }
    // An empty total is reported as 1 of 1, that is, as complete.
    const bool empty = total_ <= 0;
    port_->send(QVariantMap{{QStringLiteral("progress"), empty ? qint64(1) : progress_},
                            {QStringLiteral("total"), empty ? qint64(1) : total_}});
    lastSent_ = progress_;
    lastTime_ = now;
}

} // namespace detail
