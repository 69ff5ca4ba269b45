#pragma once

#include <QtGlobal>

#include <chrono>

class WorkerPort;

namespace detail {

// Progress of one extraction as {"progress", "total"} maps to the calling thread, at
// most every 80 ms unless forced or complete, never the same value twice unforced.
class SevenZipProgressReporter {
public:
    static constexpr std::chrono::milliseconds kInterval{80};

    SevenZipProgressReporter(WorkerPort* port, qint64 total) : port_(port), total_(total) {}

    void add(qint64 bytes) { progress_ += bytes; }
    void emitProgress(bool force = false);
    qint64 progress() const { return progress_; }

private:
    WorkerPort* port_;
    qint64 total_;
    qint64 progress_ = 0;
    qint64 lastSent_ = -1;
    std::chrono::steady_clock::time_point lastTime_{};
};

} // namespace detail
