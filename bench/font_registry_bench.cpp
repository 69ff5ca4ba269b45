// Registering a font collection, as a book or the user's fonts do: the CJK collection's
// ten faces (about 19 MB). "first_ms" is the first registration of the process, the one a
// reader pays (FreeType's start included); the time per iteration is the average of the
// later ones. A registration reads each face's style and opens a face only when a style
// first matches it, so "first_match_ms" is the first match that opens one. "MB added" =
// resident memory the first registration added beyond the file's own bytes, which the
// caller already holds.
// BM_OpenSystemFace: one face of the same collection opened from a mapping of the file, as
// the system fonts open it, against reading the whole file first ("read_ms", same run).
#include "bench/resident_memory.h"
#include "reader_core/src/layout/paragraph/font_face.h"
#include "reader_core/src/layout/paragraph/font_registry.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>

#include <unistd.h>

namespace {

const QString collectionPath = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");

double msSince(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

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
    double firstMs = -1;
    double firstMatchMs = -1;
    for (auto _ : state) {
        const double before = added < 0 ? residentMegabytes() : 0;
        const QString family = QStringLiteral("Bench Collection %1").arg(++serial);
        QElapsedTimer timer;
        timer.start();
        FontRegistry::instance().registerFamily(family, {bytes});
        if (firstMs < 0) {
            firstMs = msSince(timer);
            timer.restart();
            benchmark::DoNotOptimize(FontRegistry::instance().match(family, 400, false));
            firstMatchMs = msSince(timer);
            added = residentMegabytes() - before;
        }
    }
    state.counters["first_ms"] = firstMs;
    state.counters["first_match_ms"] = firstMatchMs;
    state.counters["MB added"] = added;
}
BENCHMARK(BM_RegisterCollection)->Unit(benchmark::kMillisecond);

void BM_OpenSystemFace(benchmark::State& state)
{
    if (!QFile::exists(collectionPath)) {
        state.SkipWithError(("missing " + collectionPath.toStdString()).c_str());
        return;
    }
    std::vector<double> readMs;
    for (auto _ : state) {
        {
            QFile mapped(collectionPath);
            mapped.open(QIODevice::ReadOnly);
            const uchar* view = mapped.map(0, mapped.size());
            benchmark::DoNotOptimize(
                FontFace::fromData(QByteArray::fromRawData(reinterpret_cast<const char*>(view), mapped.size()), 2));
        }
        state.PauseTiming();
        QElapsedTimer timer;
        timer.start();
        QFile in(collectionPath);
        in.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(FontFace::fromData(in.readAll(), 2));
        readMs.push_back(msSince(timer));
        state.ResumeTiming();
    }
    std::sort(readMs.begin(), readMs.end());
    state.counters["read_ms"] = readMs[readMs.size() / 2];
}
BENCHMARK(BM_OpenSystemFace)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
