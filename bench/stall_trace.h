#pragma once

// With TARVO_STALL_TRACE=<ms>, a watchdog thread samples the stack of the thread that
// made the tracer whenever its event loop has not turned for that long, and prints each
// sampled stack (once per stall) to stderr on exit: where a stall comes from, for
// `addr2line -Cfie <program>` on the offsets. With TARVO_STALL_TRACE_CPU=1 a stall is that
// long in the thread's own CPU time instead: another process taking the core on a loaded
// machine then makes none.
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <execinfo.h>
#include <pthread.h>
#include <thread>
#include <time.h>
#include <vector>

namespace stall_trace {

inline std::atomic<long long>& lastTurn()
{
    static std::atomic<long long> at{0};
    return at;
}

inline long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The traced thread's clock: the wall, or its own CPU time.
inline std::atomic<clockid_t>& tracedClock()
{
    static std::atomic<clockid_t> clock{CLOCK_MONOTONIC};
    return clock;
}

inline long long tracedMs()
{
    timespec at{};
    clock_gettime(tracedClock().load(), &at);
    return (long long)at.tv_sec * 1000 + at.tv_nsec / 1000000;
}

// The traced thread's own CPU time, whichever clock stalls are measured on.
inline std::atomic<clockid_t>& cpuClock()
{
    static std::atomic<clockid_t> clock{CLOCK_THREAD_CPUTIME_ID};
    return clock;
}

inline std::atomic<long long>& lastTurnCpuUs()
{
    static std::atomic<long long> at{0};
    return at;
}

inline long long cpuUs()
{
    timespec at{};
    clock_gettime(cpuClock().load(), &at);
    return (long long)at.tv_sec * 1000000 + at.tv_nsec / 1000;
}

struct Sample {
    void* frames[64];
    int depth = 0;
    long long stallMs = 0;
    // The thread's CPU over the same stretch: far below the stall, another process had the core.
    double cpuMs = 0;
};

inline Sample& current()
{
    static Sample sample;
    return sample;
}

inline std::atomic<bool>& taken()
{
    static std::atomic<bool> flag{false};
    return flag;
}

inline void onSignal(int)
{
    Sample& sample = current();
    sample.depth = backtrace(sample.frames, 64);
    taken().store(true);
}

class Tracer {
public:
    Tracer()
    {
        thresholdMs_ = qEnvironmentVariableIntValue("TARVO_STALL_TRACE");
        if (thresholdMs_ <= 0) {
            return;
        }
        // The first backtrace loads the unwinder, allocating: done here, not in the signal
        // handler, where it could wait for the malloc lock the sampled thread holds.
        void* warm[4];
        backtrace(warm, 4);
        signal(SIGUSR2, onSignal);
        target_ = pthread_self();
        clockid_t cpu{};
        if (pthread_getcpuclockid(target_, &cpu) == 0) {
            cpuClock().store(cpu);
            if (qEnvironmentVariableIntValue("TARVO_STALL_TRACE_CPU") > 0) {
                tracedClock().store(cpu);
            }
        }
        lastTurn().store(tracedMs());
        lastTurnCpuUs().store(cpuUs());
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            lastTurn().store(tracedMs());
            lastTurnCpuUs().store(cpuUs());
        });
        timer_.start();
        watchdog_ = std::thread([this] {
            long long reportedFor = -1;
            while (!stop_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const long long since = lastTurn().load();
                // Several samples per stall, a few ms apart, show what it spent its time on.
                if (tracedMs() - since >= thresholdMs_ && (reportedFor != since || nowMs() - lastSample_ >= 10)) {
                    reportedFor = since;
                    lastSample_ = nowMs();
                    taken().store(false);
                    pthread_kill(target_, SIGUSR2);
                    while (!taken().load() && !stop_.load()) {
                        std::this_thread::yield();
                    }
                    Sample sample = current();
                    sample.stallMs = tracedMs() - since;
                    sample.cpuMs = double(cpuUs() - lastTurnCpuUs().load()) / 1000;
                    samples_.push_back(sample);
                }
            }
        });
    }
    ~Tracer()
    {
        if (thresholdMs_ <= 0) {
            return;
        }
        stop_.store(true);
        watchdog_.join();
        for (const Sample& sample : samples_) {
            std::fprintf(stderr, "---- stall at %lld ms, %.1f ms of the thread's CPU\n", sample.stallMs, sample.cpuMs);
            backtrace_symbols_fd(const_cast<void* const*>(sample.frames), sample.depth, 2);
        }
    }

private:
    int thresholdMs_ = 0;
    pthread_t target_{};
    QTimer timer_;
    std::thread watchdog_;
    std::atomic<bool> stop_{false};
    long long lastSample_ = 0;
    std::vector<Sample> samples_;
};

} // namespace stall_trace
