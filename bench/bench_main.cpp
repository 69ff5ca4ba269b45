#include "bench/bench_child.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

// Benchmarks get an event loop and their own TARVO_HOME, like the tests.
int main(int argc, char** argv)
{
    if (const char* child = std::getenv("TARVO_BENCH_CHILD")) {
        const auto found = benchChildren().find(child);
        if (found == benchChildren().end()) {
            std::fprintf(stderr, "no benchmark child named %s\n", child);
            return 2;
        }
        return found->second(argc, argv);
    }
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tarvo-bench-XXXXXX"));
    qputenv("TARVO_HOME", home.path().toUtf8());
    // A widget application (offscreen unless told otherwise), so text and pages can be painted.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
