#pragma once

// Running the tools ours is measured against, on the same input in the same run. A
// missing tool or input file is reported, never fatal: the benchmark says what it could
// not measure.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <sys/resource.h>

#include <ctime>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// "missing: <paths>" for the files that are not there; empty when all are.
inline std::string missingFiles(const QStringList& paths)
{
    QStringList missing;
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path)) {
            missing << path;
        }
    }
    return missing.isEmpty() ? std::string() : "missing: " + missing.join(QStringLiteral(", ")).toStdString();
}

inline bool hasTool(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Seconds of wall-clock time a successful run took; none when it failed or is missing.
inline std::optional<double> timeTool(const QString& program, const QStringList& arguments,
                                      const QString& directory = {})
{
    if (!hasTool(program)) {
        return std::nullopt;
    }
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setWorkingDirectory(directory);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// CPU seconds (user and system) of every child process waited for so far: the difference
// around one run is that run's CPU, which a loaded machine does not stretch as it does wall time.
inline double cpuSecondsOf(const rusage& usage)
{
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return cpuSecondsOf(usage);
}

// CPU seconds of every thread of this process so far.
inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSecondsOf(usage);
}

// CPU seconds of the calling thread so far: on a loaded machine a pinned process waits for
// its core, and the wall clock then measures the other processes.
inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

inline double threadCpuMs()
{
    return threadCpuSeconds() * 1e3;
}

inline double msSince(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The value at `share` of the sorted values (0.5 the median, 1 the largest); 0 for none.
inline double percentileOf(std::vector<double> values, double share)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

inline double medianOf(std::vector<double> values)
{
    return percentileOf(std::move(values), 0.5);
}

// A folder in memory where there is one, so disks do not decide the numbers.
inline QString ramFolder()
{
    const QString shm = QStringLiteral("/dev/shm");
    return QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
}

struct TimedProcess {
    double seconds = 0;
    double peakMib = 0; // the process's peak resident set
};

// A program run under GNU time (/usr/bin/time), so ours and a peer are measured by the
// same tool: wall time and peak resident set. None when it failed or time is missing.
inline std::optional<TimedProcess> timeWithPeak(const QString& program, const QStringList& arguments,
                                                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    const QString time = QStringLiteral("/usr/bin/time");
    if (!QFileInfo::exists(time) || !hasTool(program)) {
        return std::nullopt;
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(time, QStringList{QStringLiteral("-f"), QStringLiteral("tarvo-time %e %M"), program} + arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    for (const QByteArray& line : process.readAllStandardError().split('\n')) {
        if (line.startsWith("tarvo-time ")) {
            const QList<QByteArray> fields = line.split(' ');
            return TimedProcess{fields.value(1).toDouble(), fields.value(2).toDouble() / 1024.0};
        }
    }
    return std::nullopt;
}

// Times of ours and of each peer, iteration by iteration; reported as medians in ms, with
// "vs_<peer>" as ours over the peer (below 1 means ours is faster) and a label naming the
// peers that could not run.
class PeerTimes {
public:
    void addOurs(double seconds) { ours_.push_back(seconds); }
    void addPeer(const std::string& name, std::optional<double> seconds)
    {
        if (seconds) {
            peers_[name].push_back(*seconds);
        } else {
            missing_[name] = true;
        }
    }

    void report(benchmark::State& state, const std::string& note = {}) const
    {
        const double ours = medianOf(ours_);
        state.counters["ours_ms"] = ours * 1e3;
        std::string label = note;
        for (const auto& [name, times] : peers_) {
            state.counters[name + "_ms"] = medianOf(times) * 1e3;
            state.counters["vs_" + name] = ours / medianOf(times);
        }
        for (const auto& [name, failed] : missing_) {
            if (!peers_.contains(name)) {
                label += (label.empty() ? "" : "; ") + name + " missing or failed: no ratio";
            }
        }
        if (!label.empty()) {
            state.SetLabel(label);
        }
    }

private:
    std::vector<double> ours_;
    std::map<std::string, std::vector<double>> peers_;
    std::map<std::string, bool> missing_;
};
