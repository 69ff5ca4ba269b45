#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QDir>
#include <QTemporaryDir>

// Benchmarks get an event loop and their own TARVO_HOME, like the tests.
int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tarvo-bench-XXXXXX"));
    qputenv("TARVO_HOME", home.path().toUtf8());
    // A GUI application (offscreen unless told otherwise), so text can be painted.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
