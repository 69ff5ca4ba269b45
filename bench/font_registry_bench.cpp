// Registering a font collection, as a book or the user's fonts do: the CJK collection's
// ten faces (about 19 MB). ms per registration, and "MB added" = resident memory the
// first registration added beyond the file's own bytes, which the caller already holds.
#include "bench/resident_memory.h"
#include "reader_core/src/layout/paragraph/font_registry.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <unistd.h>

namespace {

const QString collectionPath = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");

void BM_RegisterCollection(benchmark::State& state)
{
    QFile f(collectionPath);
    if (!f.open(QIODevice::ReadOnly)) {
        state.SkipWithError(("missing " + collectionPath.toStdString()).c_str());
        return;
    }
    const QByteArray bytes = f.readAll();
    int serial = 0;
    double added = -1;
    for (auto _ : state) {
        const double before = added < 0 ? residentMegabytes() : 0;
        FontRegistry::instance().registerFamily(QStringLiteral("Bench Collection %1").arg(++serial), {bytes});
        if (added < 0) {
            added = residentMegabytes() - before;
        }
    }
    state.counters["MB added"] = added;
}
BENCHMARK(BM_RegisterCollection)->Unit(benchmark::kMillisecond);

}  // namespace
