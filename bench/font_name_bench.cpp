// Reading the family name of a 20 MB CJK font, as adding a user font does: the first face
// of the installed CJK collection laid out as a single OpenType file (its table directory
// moved to the start; the tables stay where they are, their offsets being absolute).
// "MB added" = resident memory the name search added beyond the file's own bytes.
#include "app/service/font_name_extractor.h"
#include "bench/resident_memory.h"

#include <benchmark/benchmark.h>

#include <QFile>

namespace {

QByteArray singleFaceFont()
{
    QFile f(QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray bytes = f.readAll();
    const auto u32 = [&bytes](int at) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    };
    if (bytes.size() < 16 || !bytes.startsWith("ttcf")) {
        return {};
    }
    const int face = static_cast<int>(u32(12));
    const int tables = static_cast<int>(u32(face + 4) >> 16);
    const QByteArray directory = bytes.mid(face, 12 + 16 * tables);
    bytes.replace(0, directory.size(), directory);
    return bytes;
}

void BM_ExtractCjkFontName(benchmark::State& state)
{
    const QByteArray bytes = singleFaceFont();
    if (bytes.isEmpty()) {
        state.SkipWithError("the CJK collection is not installed");
        return;
    }
    const double before = residentMegabytes();
    QString name;
    for (auto _ : state) {
        name = FontNameExtractor::extractFontName(bytes);
        benchmark::DoNotOptimize(name);
    }
    state.counters["MB added"] = residentMegabytes() - before;
    state.counters["file MB"] = static_cast<double>(bytes.size()) / (1024 * 1024);
    state.SetLabel(name.toStdString());
}

} // namespace

BENCHMARK(BM_ExtractCjkFontName)->Unit(benchmark::kMicrosecond);
