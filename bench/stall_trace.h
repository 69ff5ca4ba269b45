#pragma once

// With TARVO_STALL_TRACE=<ms>, a watchdog thread samples the stack of the thread that
// made the tracer whenever its event loop has not turned for that long, and prints each
// sampled stack (once per stall) to stderr on exit: where a stall comes from, for
// `addr2line -Cfie <program>` on the offsets. With TARVO_STALL_TRACE_CPU=1 a stall is that
// long in the thread's own CPU time instead: another process taking the core on a loaded
// machine then makes none.
//
// With TARVO_SLICE_TRACE_CPU=<ms>, the same watchdog samples the stack of a background
// slice that has run that long in the thread's own CPU past its 4 ms (the bench's clock
// marks each slice's start and end), every millisecond while it goes on, and prints the
// samples of each slice that did overrun by that much, with its overrun: the steps that
// take longer than a slice leaves room for.
//
// StallMeter samples the thread's stalls with a 1 ms timer; LoopMeter measures them from
// the event loop itself, with no timer of its own (the tracer can take its turns from it
// too). SliceMeteringClock is the session's clock with a record of its slices; UiCorePin
// keeps the thread that made it alone on one core.
#include "bench/peer_tools.h"
#include "reader_core/src/layout/reader_session/reader_session_clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QMutex>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <execinfo.h>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <time.h>
#include <unistd.h>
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

// Set while a LoopMeter drives the tracer and the loop waits: no stall then.
inline std::atomic<bool>& loopWaiting()
{
    static std::atomic<bool> waiting{false};
    return waiting;
}

// Whether a LoopMeter marks the tracer's turns (the tracer then runs no timer).
inline std::atomic<bool>& turnsFromLoop()
{
    static std::atomic<bool> fromLoop{false};
    return fromLoop;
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

// The open slice's start in the thread's CPU (us), or -1 between slices, and its number.
inline std::atomic<long long>& sliceStartCpuUs()
{
    static std::atomic<long long> at{-1};
    return at;
}

inline std::atomic<long long>& sliceNumber()
{
    static std::atomic<long long> number{0};
    return number;
}

// Each slice that overran by the traced amount or more: its number and its overrun in CPU.
inline QMutex& overrunMutex()
{
    static QMutex mutex;
    return mutex;
}

inline std::vector<std::pair<long long, double>>& overrunSlices()
{
    static std::vector<std::pair<long long, double>> slices;
    return slices;
}

inline std::atomic<double>& sliceTraceMs()
{
    static std::atomic<double> ms{0};
    return ms;
}

// Called on the traced thread by the clock as the event loop wakes and as a slice yields.
inline void sliceOpened()
{
    sliceNumber().fetch_add(1);
    sliceStartCpuUs().store(cpuUs());
}

inline void sliceClosed(double cpuOverrunMs)
{
    sliceStartCpuUs().store(-1);
    if (sliceTraceMs().load() > 0 && cpuOverrunMs >= sliceTraceMs().load()) {
        const QMutexLocker lock(&overrunMutex());
        overrunSlices().emplace_back(sliceNumber().load(), cpuOverrunMs);
    }
}

struct Sample {
    void* frames[64];
    int depth = 0;
    long long slice = -1;  // the slice sampled, for TARVO_SLICE_TRACE_CPU
    double sliceCpuMs = 0; // how long it had run in CPU when sampled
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
    // With `ownTimer` off a LoopMeter made beside it marks the turns.
    explicit Tracer(bool ownTimer = true)
    {
        thresholdMs_ = qEnvironmentVariableIntValue("TARVO_STALL_TRACE");
        bool sliceTraceGiven = false;
        sliceTraceMs_ = qEnvironmentVariable("TARVO_SLICE_TRACE_CPU").toDouble(&sliceTraceGiven);
        sliceTraceMs_ = sliceTraceGiven ? std::max(sliceTraceMs_, 0.0) : 0;
        sliceTraceMs().store(sliceTraceMs_);
        if (thresholdMs_ <= 0 && sliceTraceMs_ <= 0) {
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
        turnsFromLoop().store(!ownTimer);
        if (ownTimer) {
            timer_.setInterval(1);
            QObject::connect(&timer_, &QTimer::timeout, [] {
                lastTurn().store(tracedMs());
                lastTurnCpuUs().store(cpuUs());
            });
            timer_.start();
        }
        watchdog_ = std::thread([this] {
            long long reportedFor = -1;
            long long sliceSampled = -1;
            long long sliceSampledAtUs = 0;
            while (!stop_.load()) {
                if (sliceTraceMs_ > 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    const long long start = sliceStartCpuUs().load();
                    const long long slice = sliceNumber().load();
                    const long long ranUs = start < 0 ? 0 : cpuUs() - start;
                    if (start >= 0 && ranUs >= (long long)((4 + sliceTraceMs_) * 1000)
                        && (slice != sliceSampled || ranUs - sliceSampledAtUs >= 1000)) {
                        sliceSampled = slice;
                        sliceSampledAtUs = ranUs;
                        if (Sample* sample = sampleNow()) {
                            sample->slice = slice;
                            sample->sliceCpuMs = double(ranUs) / 1000;
                            sliceSamples_.push_back(*sample);
                        }
                    }
                    if (thresholdMs_ <= 0) {
                        continue;
                    }
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                if (loopWaiting().load()) {
                    continue;
                }
                const long long since = lastTurn().load();
                // Several samples per stall, a few ms apart, show what it spent its time on.
                if (tracedMs() - since >= thresholdMs_ && (reportedFor != since || nowMs() - lastSample_ >= 10)) {
                    reportedFor = since;
                    lastSample_ = nowMs();
                    Sample* taken = sampleNow();
                    if (!taken) {
                        continue;
                    }
                    Sample sample = *taken;
                    sample.stallMs = tracedMs() - since;
                    sample.cpuMs = double(cpuUs() - lastTurnCpuUs().load()) / 1000;
                    samples_.push_back(sample);
                }
            }
        });
    }
    ~Tracer()
    {
        if (thresholdMs_ <= 0 && sliceTraceMs_ <= 0) {
            return;
        }
        stop_.store(true);
        watchdog_.join();
        turnsFromLoop().store(false);
        loopWaiting().store(false);
        for (const Sample& sample : samples_) {
            std::fprintf(stderr, "---- stall at %lld ms, %.1f ms of the thread's CPU\n", sample.stallMs, sample.cpuMs);
            backtrace_symbols_fd(const_cast<void* const*>(sample.frames), sample.depth, 2);
        }
        const QMutexLocker lock(&overrunMutex());
        for (const auto& [slice, overrun] : overrunSlices()) {
            for (const Sample& sample : sliceSamples_) {
                if (sample.slice == slice) {
                    std::fprintf(stderr, "---- slice %lld overran by %.2f ms of CPU, sampled at %.2f ms\n", slice, overrun,
                                 sample.sliceCpuMs);
                    backtrace_symbols_fd(const_cast<void* const*>(sample.frames), sample.depth, 2);
                }
            }
        }
        overrunSlices().clear();
        sliceTraceMs().store(0);
    }

private:
    // The traced thread's stack now, or none when the tracer stops first.
    Sample* sampleNow()
    {
        taken().store(false);
        pthread_kill(target_, SIGUSR2);
        while (!taken().load() && !stop_.load()) {
            std::this_thread::yield();
        }
        return taken().load() ? &current() : nullptr;
    }

    int thresholdMs_ = 0;
    double sliceTraceMs_ = 0;
    std::vector<Sample> sliceSamples_;
    pthread_t target_{};
    QTimer timer_;
    std::thread watchdog_;
    std::atomic<bool> stop_{false};
    long long lastSample_ = 0;
    std::vector<Sample> samples_;
};

// The longest stretch the thread that made it went without getting back to its event
// loop, in wall time and in its own CPU time, read from the loop itself: the loop is back
// when its dispatcher is about to block or says it is awake (glib's says so after its
// dispatch, the Unix one before), and a stretch opens with the first event delivered after
// that. Both clocks are read once as a stretch opens and once as it closes; between them an
// event costs one test. The time asleep falls between two stretches.
class LoopMeter : public QObject {
public:
    LoopMeter()
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &LoopMeter::back);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &LoopMeter::back);
        QCoreApplication::instance()->installEventFilter(this);
        // Made from a step of the loop: that stretch counts from here.
        open();
    }
    ~LoopMeter() override { stop(); }
    // Closes the stretch still open; the figures then stay.
    void stop()
    {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        QCoreApplication::instance()->removeEventFilter(this);
        disconnect(QAbstractEventDispatcher::instance(), nullptr, this, nullptr);
        back();
        if (turnsFromLoop().load()) {
            loopWaiting().store(false);
            lastTurn().store(tracedMs());
        }
    }
    bool eventFilter(QObject*, QEvent*) override
    {
        if (!open_) {
            open();
        }
        return false;
    }
    double longestMs = 0;
    double longestCpuMs = 0;
    long long stretches = 0;
    // Called as each stretch opens, with the clocks read then: the bench's slice clock.
    std::function<void(double wallMs, double cpuMs)> opened;

private:
    static double wallMs()
    {
        timespec at{};
        clock_gettime(CLOCK_MONOTONIC, &at);
        return double(at.tv_sec) * 1e3 + double(at.tv_nsec) / 1e6;
    }
    void open()
    {
        open_ = true;
        openedMs_ = wallMs();
        openedCpuMs_ = threadCpuMs();
        if (turnsFromLoop().load()) {
            lastTurn().store(tracedMs());
            lastTurnCpuUs().store(cpuUs());
            loopWaiting().store(false);
        }
        if (opened) {
            opened(openedMs_, openedCpuMs_);
        }
    }
    void back()
    {
        if (!open_) {
            return;
        }
        open_ = false;
        longestMs = std::max(longestMs, wallMs() - openedMs_);
        longestCpuMs = std::max(longestCpuMs, threadCpuMs() - openedCpuMs_);
        ++stretches;
        if (turnsFromLoop().load()) {
            loopWaiting().store(true);
        }
    }
    bool open_ = false;
    bool stopped_ = false;
    double openedMs_ = 0;
    double openedCpuMs_ = 0;
};

// Spins the loop for `ms`, keeping the longest wait between two 1 ms samples.
// Also the longest stretch of this thread's own CPU time between two samples: on a loaded
// machine a wait can be another process on the core, which the CPU time leaves out.
struct StallMeter {
    QElapsedTimer since;
    double longest = 0;
    double lastCpu = threadCpuMs();
    double longestCpu = 0;
    int ticks = 0;
    QTimer sampler;
    StallMeter()
    {
        since.start();
        sampler.setInterval(1);
        QObject::connect(&sampler, &QTimer::timeout, [this] {
            longest = std::max(longest, double(since.nsecsElapsed()) / 1e6);
            since.restart();
            const double cpu = threadCpuMs();
            longestCpu = std::max(longestCpu, cpu - lastCpu);
            lastCpu = cpu;
            ++ticks;
        });
        sampler.start();
    }
    // The longest wait, the one still running included.
    double stop()
    {
        sampler.stop();
        longestCpu = std::max(longestCpu, threadCpuMs() - lastCpu);
        return std::max(longest, double(since.nsecsElapsed()) / 1e6);
    }
};

// What each meter made of a deliberate 20 ms busy step: the loop meter alone (wall and
// CPU), and beside the 1 ms sampler, with the sampler's own figure.
struct BusyStepSeen {
    double loopAloneMs = 0;
    double loopAloneCpuMs = 0;
    double loopBesideMs = 0;
    double timerMs = 0;
};

inline BusyStepSeen busyStepSeen()
{
    const auto busyStep = [] {
        bool done = false;
        QTimer::singleShot(5, [] {
            QElapsedTimer busy;
            busy.start();
            while (busy.nsecsElapsed() < 20'000'000) {
            }
        });
        QTimer::singleShot(40, [&done] { done = true; });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
    };
    BusyStepSeen seen;
    {
        LoopMeter alone;
        busyStep();
        alone.stop();
        seen.loopAloneMs = alone.longestMs;
        seen.loopAloneCpuMs = alone.longestCpuMs;
    }
    StallMeter timer;
    LoopMeter beside;
    busyStep();
    beside.stop();
    seen.timerMs = timer.stop();
    seen.loopBesideMs = beside.longestMs;
    return seen;
}

// The session's clock with a record of its slices: the UI thread's stretch from the event
// loop's last wake to each background yield (a pause or a turn of the loop asked of the
// clock), less the 4 ms slice it is allowed, in wall time and in the thread's own CPU time
// (which other processes taking the core leave out). A stretch that ends sooner, waiting
// for a parse on a worker for one, counts as no overrun.
class SliceMeteringClock : public ReaderSessionClock {
public:
    SliceMeteringClock()
    {
        awake_.start();
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &context_, [this] {
            awake_.restart();
            awakeCpu_ = threadCpuMs();
            sliceOpened();
        });
    }
    // Slices from the stretches `meter` sees open instead: glib's dispatcher says it is awake
    // after its dispatch, which with no 1 ms timer beside it is a pause before the slice.
    void wakeWith(LoopMeter& meter)
    {
        QObject::disconnect(QAbstractEventDispatcher::instance(), nullptr, &context_, nullptr);
        meter.opened = [this](double, double cpuMs) {
            awake_.restart();
            awakeCpu_ = cpuMs;
            sliceOpened();
        };
    }
    std::chrono::microseconds now() const override { return system_->now(); }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override
    {
        if (metering_) {
            overruns_.push_back(std::max(0.0, msSince(awake_) - 4.0));
            cpuOverruns_.push_back(std::max(0.0, threadCpuMs() - awakeCpu_ - 4.0));
            sliceClosed(cpuOverruns_.back());
        }
        return system_->sleep(duration);
    }
    std::function<void()> schedule(std::chrono::milliseconds duration, std::function<void()> fire) override
    {
        return system_->schedule(duration, std::move(fire));
    }
    void setMetering(bool on) { metering_ = on; }
    const std::vector<double>& overruns() const { return overruns_; }
    const std::vector<double>& cpuOverruns() const { return cpuOverruns_; }

private:
    std::shared_ptr<ReaderSessionClock> system_ = ReaderSessionClock::system();
    QObject context_;
    QElapsedTimer awake_;
    double awakeCpu_ = threadCpuMs();
    bool metering_ = false;
    std::vector<double> overruns_;
    std::vector<double> cpuOverruns_;
};

// The CPU a StallMeter costs per second of wall time with nothing else to do: its 1 ms
// timer wakes the loop a thousand times a second, which the app does not. Counting's CPU
// less this over its wall time is what the session itself spends. The slice meter's hook
// on every wake and the stall tracer's own timer run beside it while counting, so here too.
// `perTick` gets the same per tick of the sampler: while a slice holds the loop no tick
// comes, so ticks times this is the nearer figure for a stretch of paced work.
double samplerCpuPerSecond(double* perTick = nullptr)
{
    QElapsedTimer wall;
    const double cpu = processCpuSeconds();
    wall.start();
    {
        Tracer tracer;
        SliceMeteringClock clock;
        clock.setMetering(true);
        StallMeter meter;
        while (wall.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        meter.stop();
        if (perTick) {
            *perTick = meter.ticks > 0 ? (processCpuSeconds() - cpu) / meter.ticks : 0;
        }
    }
    return (processCpuSeconds() - cpu) / (double(wall.nsecsElapsed()) / 1e9);
}

// With TARVO_UI_CORE=<n>: this thread alone on core n, every other thread of the process on
// its other cores. A thread started from this one inherits core n, so a watcher moves the
// others every 20 ms while the pin lasts.
class UiCorePin {
public:
    UiCorePin()
    {
        bool given = false;
        const int core = qEnvironmentVariableIntValue("TARVO_UI_CORE", &given);
        cpu_set_t all;
        if (!given || sched_getaffinity(0, sizeof all, &all) != 0 || !CPU_ISSET(core, &all) || CPU_COUNT(&all) < 2) {
            return;
        }
        cpu_set_t others = all;
        CPU_CLR(core, &others);
        cpu_set_t ui;
        CPU_ZERO(&ui);
        CPU_SET(core, &ui);
        sched_setaffinity(0, sizeof ui, &ui);
        watcher_ = std::thread([this, others, ui = QString::number(gettid())] {
            while (!stop_.load()) {
                for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    if (task != ui) {
                        sched_setaffinity(pid_t(task.toInt()), sizeof others, &others);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~UiCorePin()
    {
        if (watcher_.joinable()) {
            stop_.store(true);
            watcher_.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

} // namespace stall_trace
