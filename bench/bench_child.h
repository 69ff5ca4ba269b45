#pragma once

// A benchmark that times its own work as a whole process, as its peer tools are timed,
// registers a child here: `timeChild` runs this benchmark program again with
// TARVO_BENCH_CHILD naming it, and bench_main runs the child's function instead of the
// benchmarks, before any Qt application is made, so the process pays only what that
// work needs.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <map>
#include <optional>
#include <string>

using BenchChildMain = int (*)(int argc, char** argv);

inline std::map<std::string, BenchChildMain>& benchChildren()
{
    static std::map<std::string, BenchChildMain> children;
    return children;
}

struct BenchChild {
    BenchChild(const char* name, BenchChildMain main) { benchChildren()[name] = main; }
};

struct ChildRun {
    double seconds = 0;
    QByteArray output; // what the child wrote to its standard output
};

// The wall-clock time the child `name` took from start to exit; none when it failed.
inline std::optional<ChildRun> runChild(const char* name, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARVO_BENCH_CHILD"), QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    return ChildRun{seconds, process.readAllStandardOutput()};
}

inline std::optional<double> timeChild(const char* name, const QStringList& arguments)
{
    const std::optional<ChildRun> run = runChild(name, arguments);
    return run ? std::optional<double>(run->seconds) : std::nullopt;
}
