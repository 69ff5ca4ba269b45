// An OPDS catalogue on loopback (bench/opds_catalogue_server.py: 2,000 books, 50 a page,
// and a 6 MB EPUB with a 300 KiB cover): the requests and time to list the root feed with
// all its pages, and the bytes read by ranges to reach the EPUB's cover and first chapter
// (the zip's tail, its central directory, then the two entries) next to curl fetching the
// whole EPUB. calibre-server is not a dependency here; the stand-in follows OPDS 1.2.
//
//   build/release/bench/opds_catalogue_bench
#include "app/service/cloud/opds_service.h"
#include "bench/python_standin_server.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtEndian>

namespace {

PythonStandinServer& server()
{
    static PythonStandinServer instance(QStringLiteral("opds_catalogue_server.py"));
    return instance;
}

void BM_OpdsListRootFeed(benchmark::State& state)
{
    if (server().base().isEmpty()) {
        state.SkipWithError("the catalogue stand-in did not start (python3?)");
        return;
    }
    OpdsService opds;
    runTask(opds.connect(server().base() + QStringLiteral("/opds"), QString(), QString()));
    int listed = 0;
    int requests = 0;
    for (auto _ : state) {
        const int before = server().requests();
        listed = int(runTask(opds.listFiles(QStringLiteral("/"))).size());
        requests = server().requests() - before; // the count requests are not counted
    }
    state.counters["books"] = listed;
    state.counters["requests"] = requests;
}
BENCHMARK(BM_OpdsListRootFeed)->Unit(benchmark::kMillisecond)->Iterations(5);

struct ZipEntry {
    QString name;
    qint64 localOffset = 0;
    qint64 compressedSize = 0;
};

// The central directory's entries, from the zip's tail read by ranges.
QList<ZipEntry> centralDirectory(OpdsService& opds, const QString& url, qint64 size, qint64& bytes)
{
    const qint64 tailStart = std::max<qint64>(0, size - 65557);
    const QByteArray tail = runTask(opds.readFileRange(url, tailStart, size - 1));
    bytes += tail.size();
    const qsizetype end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0) {
        return {};
    }
    const auto u16 = [](const QByteArray& b, qsizetype at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    const auto u32 = [](const QByteArray& b, qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); };
    const qint64 length = u32(tail, end + 12);
    const qint64 offset = u32(tail, end + 16);
    QByteArray directory = offset >= tailStart ? tail.mid(offset - tailStart, length) : QByteArray();
    if (directory.isEmpty()) {
        directory = runTask(opds.readFileRange(url, offset, offset + length - 1));
        bytes += directory.size();
    }
    QList<ZipEntry> entries;
    for (qsizetype at = 0; at + 46 <= directory.size() && u32(directory, at) == 0x02014b50;) {
        const int nameLength = u16(directory, at + 28);
        const int extra = u16(directory, at + 30);
        const int comment = u16(directory, at + 32);
        entries.append({QString::fromUtf8(directory.mid(at + 46, nameLength)), u32(directory, at + 42), u32(directory, at + 20)});
        at += 46 + nameLength + extra + comment;
    }
    return entries;
}

void BM_OpdsEpubCoverAndFirstChapterByRanges(benchmark::State& state)
{
    if (server().base().isEmpty()) {
        state.SkipWithError("the catalogue stand-in did not start (python3?)");
        return;
    }
    OpdsService opds;
    runTask(opds.connect(server().base() + QStringLiteral("/opds"), QString(), QString()));
    const QString url = server().base() + QStringLiteral("/book.epub");
    const qint64 size = runTask(opds.getFileInfo(url)).size;
    qint64 bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const ZipEntry& entry : centralDirectory(opds, url, size, bytes)) {
            if (entry.name.endsWith(QLatin1String("cover.jpg")) || entry.name.endsWith(QLatin1String("chapter00.xhtml"))) {
                // The local header (30 bytes, the name, up to 64 bytes of extra) and the data.
                const qint64 last = entry.localOffset + 30 + entry.name.toUtf8().size() + 64 + entry.compressedSize;
                bytes += runTask(opds.readFileRange(url, entry.localOffset, std::min(last, size - 1))).size();
            }
        }
    }
    state.counters["bytes_read"] = double(bytes);
    state.counters["epub_bytes"] = double(size);
}
BENCHMARK(BM_OpdsEpubCoverAndFirstChapterByRanges)->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: curl downloading the EPUB whole.
void BM_CurlWholeEpub(benchmark::State& state)
{
    if (server().base().isEmpty()) {
        state.SkipWithError("the catalogue stand-in did not start (python3?)");
        return;
    }
    double bytes = 0;
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {"-s", "--noproxy", "*", "-o", "/dev/null", "-w", "%{size_download}",
                                            server().base() + QStringLiteral("/book.epub")});
        processEventsUntil([&curl]() { return curl.state() == QProcess::NotRunning; }, std::chrono::minutes(2));
        bytes = curl.readAllStandardOutput().toDouble();
    }
    state.counters["bytes_read"] = bytes;
}
BENCHMARK(BM_CurlWholeEpub)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
