// MOBI text speed. BM_PalmDocDecompress and BM_HuffDecode: bytes/s of decompressed
// output for one record-sized input. BM_LegacyBookOpen: opening a 10 MB legacy book,
// which decompresses all of its text and finds its sections and anchors.
#include "platform/temp_directory.h"
#include "reader_core/src/mobi/mobi_book.h"
#include "reader_core/src/mobi/mobi_compression.h"
#include "reader_core/src/mobi/mobi_huff_decoder.h"
#include "tests/support/mobi_test_book.h"

#include <benchmark/benchmark.h>

#include <QFile>

namespace {

QByteArray sampleText(qint64 size)
{
    static const QByteArray paragraph =
        "<p>The river ran quietly past the mill, and the <a filepos=0000000123>miller</a> counted sacks.</p>\n";
    QByteArray text;
    // Whole paragraphs overshoot the size, then the cut makes it exact, so the text may end inside
    // a tag.
    while (text.size() < size)
        text.append(paragraph);
    text.truncate(size);
    return text;
}

// Literals of up to eight bytes with back references to the previous paragraph.
QByteArray palmDocInput()
{
    QByteArray input;
    for (int i = 0; i < 4096 / 8; ++i) {
        input.append(char(8)).append("abcdefgh");
        // A two-byte back reference: the bits above the low three give distance 8, and the low
        // three give length 7 + 3 = 10. The copy runs two bytes into its own output, and each
        // 11-byte round unpacks to 18 bytes.
        input.append(char(0x80 | 0)).append(char((8 << 3) | 7));
    }
    return input;
}

void BM_PalmDocDecompress(benchmark::State& state)
{
    const QByteArray input = palmDocInput();
    qint64 produced = 0;
    for (auto _ : state) {
        const QByteArray out = decompressPalmDoc(input);
        // Output is summed over all iterations, so the reported rate counts decompressed bytes,
        // not input.
        produced += out.size();
        benchmark::DoNotOptimize(out.constData());
    }
    state.SetBytesProcessed(produced);
}
BENCHMARK(BM_PalmDocDecompress);

void BM_HuffDecode(benchmark::State& state)
{
    // 8-bit terminal codes over a 256-phrase dictionary of 4-byte phrases.
    QByteArray huff("HUFF");
    huff.append(QByteArray(20, '\0'));
    // Offsets of the two code tables: the first follows the 24-byte header, the second its 256
    // four-byte entries.
    mobi_test::putUint32(huff, 8, 24);
    mobi_test::putUint32(huff, 12, 24 + 1024);
    for (int i = 0; i < 256; ++i) {
        QByteArray v(4, '\0');
        // Code length 8 in the low bits, 0x80 marking it terminal, and 255 as the highest code.
        // Every first byte thus resolves in this table, and the second can stay zero.
        mobi_test::putUint32(v, 0, (255u << 8) | 0x88);
        huff.append(v);
    }
    huff.append(QByteArray(256, '\0'));
    QByteArray cdic("CDIC");
    cdic.append(QByteArray(12, '\0'));
    mobi_test::putUint32(cdic, 4, 16);
    mobi_test::putUint32(cdic, 8, 256);
    mobi_test::putUint32(cdic, 12, 8);
    QByteArray offsets(512, '\0');
    QByteArray data;
    for (int i = 0; i < 256; ++i) {
        // Offsets count from the end of the 16-byte header, so phrase 0 is at 512 and phrase 1 at
        // 518. Each is taken before its phrase is appended.
        mobi_test::putUint16(offsets, 2 * i, quint32(512 + data.size()));
        QByteArray word(2, '\0');
        // The top bit marks a phrase as plain text that needs no further decoding; the rest is its
        // length.
        mobi_test::putUint16(word, 0, 0x8000 | 4);
        data.append(word).append(QByteArray(4, char('a' + i % 26)));
    }
    cdic.append(offsets).append(data);
    MobiHuffDecoder decoder({huff, cdic});
    QByteArray input(4096, '\0');
    // 7 is odd, so the bytes run through all 256 codes before repeating.
    for (int i = 0; i < input.size(); ++i)
        input[i] = char(i * 7);
    qint64 produced = 0;
    for (auto _ : state) {
        const QByteArray out = decoder.decode(input);
        produced += out.size();
        benchmark::DoNotOptimize(out.constData());
    }
    state.SetBytesProcessed(produced);
}
BENCHMARK(BM_HuffDecode);

void BM_LegacyBookOpen(benchmark::State& state)
{
    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_mobi_bench_"));
    const QString path = folder.filePath(QStringLiteral("large.mobi"));
    QByteArray text = sampleText(10 * 1024 * 1024);
    // The tag is 16 bytes long, so overwriting 16 keeps the text's size.
    for (qint64 at = 100000; at < text.size(); at += 200000)
        text.replace(at, 16, "<mbp:pagebreak/>");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(mobi_test::legacyBook(text));
    // Closing flushes buffered writes before the book is opened by path.
    file.close();
    for (auto _ : state) {
        auto book = MobiBook::open(path);
        benchmark::DoNotOptimize(book->sections().size());
        book->close();
    }
}
BENCHMARK(BM_LegacyBookOpen)->Unit(benchmark::kMillisecond);

}
