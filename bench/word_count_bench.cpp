// Word count throughput in MB/s for a large TXT book and a large EPUB book, both written at
// the start (size TARVO_WORD_COUNT_BENCH_MB, default 64), and for markup already in memory.
// The EPUB rate counts the uncompressed bytes of its content documents.
#include "platform/app_paths.h"
#include "reader_core/src/word_count/novel_word_count.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <zip.h>

#include <vector>

namespace {

// An unset, non-numeric, zero or negative variable all end at 64, as qEnvironmentVariableIntValue
// answers 0 for what it cannot read.
qint64 benchMegabytes()
{
    const int value = qEnvironmentVariableIntValue("TARVO_WORD_COUNT_BENCH_MB");
    return value > 0 ? value : 64;
}

// One sample for both the TXT and the EPUB content: Chinese without spaces, English, accented
// letters, an apostrophe and a decimal number, so the counter meets both kinds of script and their
// edge cases.
QString paragraph()
{
    return QString::fromUtf8("他走了很远的路，终于看见了远方的山。The road went on and on, "
                             "past caf\u00e9s and r\u00e9sum\u00e9s; don't stop at 3.14 miles.");
}

// The size is part of the file name, so each size has its own file. An existing one is reused by
// name alone: after a change to paragraph(), delete it or the old text is measured.
QString makeTxt(qint64 megabytes)
{
    const QString path = AppPaths::temporaryDir() + QStringLiteral("/word-count-bench-%1.txt").arg(megabytes);
    if (QFile::exists(path)) {
        return path;
    }
    QByteArray block;
    for (int i = 0; i < 200; ++i) {
        block += paragraph().toUtf8() + '\n';
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // Whole blocks are written until the target is reached, so the file may end up to one block
    // past it; the benchmark therefore takes the real file size for its rate.
    while (file.size() < megabytes * 1024 * 1024) {
        file.write(block);
    }
    return path;
}

// The style element, ruby reading, inline tags and entities give the markup path more than plain
// text to handle. The length is checked before each append, so the result passes `bytes` by up to
// one paragraph plus the closing tags.
QByteArray chapterDocument(int number, qint64 bytes)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                      "<head><title>Chapter</title><style>p { margin: 0 }</style></head><body><h1>Chapter "
                      + QByteArray::number(number) + "</h1>";
    const QByteArray p = "<p class=\"x\">" + paragraph().toHtmlEscaped().toUtf8()
                         + " <ruby>漢<rt>kan</rt></ruby> <b>bold</b>&amp;&nbsp;<a href=\"#n\">note</a></p>\n";
    while (text.size() < bytes) {
        text += p;
    }
    return text + "</body></html>";
}

// A stored-deflate EPUB of 1 MiB chapters; answers the content bytes.
qint64 makeEpub(const QString& path, qint64 megabytes)
{
    const int chapters = int(megabytes);
    std::vector<QByteArray> documents;
    qint64 contentBytes = 0;
    // Built even when the archive already exists, because the returned total comes from these
    // documents and not from the file.
    for (int i = 0; i < chapters; ++i) {
        documents.push_back(chapterDocument(i, 1024 * 1024));
        contentBytes += documents.back().size();
    }
    if (QFile::exists(path)) {
        return contentBytes;
    }
    QByteArray manifest;
    QByteArray spine;
    for (int i = 0; i < chapters; ++i) {
        manifest += "<item id=\"c" + QByteArray::number(i) + "\" href=\"c" + QByteArray::number(i)
                    + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"c" + QByteArray::number(i) + "\"/>";
    }
    const QByteArray container =
        "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<rootfiles><rootfile full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
        "</container>";
    const QByteArray opf = "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                           "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                           "<dc:title>Bench</dc:title><dc:identifier id=\"id\">bench</dc:identifier></metadata>"
                           "<manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>";
    const QByteArray mimetype = "application/epub+zip";
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The final 0 leaves the buffer with the caller, and libzip reads it only in zip_close. Every
    // array passed as `bytes` must therefore stay alive and unchanged until then, which is why
    // they are named locals and not temporaries.
    auto add = [archive](const QByteArray& name, const QByteArray& bytes) {
        zip_source_t* source = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        return zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
    };
    // EPUB wants the mimetype entry first and uncompressed, so it is added before the others and
    // set to store; the rest keep libzip's default compression.
    zip_set_file_compression(archive, zip_uint64_t(add("mimetype", mimetype)), ZIP_CM_STORE, 0);
    add("META-INF/container.xml", container);
    add("content.opf", opf);
    for (int i = 0; i < chapters; ++i) {
        add("c" + QByteArray::number(i) + ".xhtml", documents[size_t(i)]);
    }
    zip_close(archive);
    return contentBytes;
}

void BM_WordCountTxt(benchmark::State& state)
{
    const qint64 megabytes = benchMegabytes();
    const QString path = makeTxt(megabytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(NovelWordCount::countFile(path)));
    }
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}

void BM_WordCountEpub(benchmark::State& state)
{
    const qint64 megabytes = benchMegabytes();
    const QString path = AppPaths::temporaryDir() + QStringLiteral("/word-count-bench-%1.epub").arg(megabytes);
    const qint64 contentBytes = makeEpub(path, megabytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(NovelWordCount::countFile(path)));
    }
    // The repeated paragraphs deflate to a small fraction of their size, so the archive's own size
    // would make the rate far too low.
    state.SetBytesProcessed(state.iterations() * contentBytes);
}

void BM_WordCountMarkup(benchmark::State& state)
{
    const QString markup = QString::fromUtf8(chapterDocument(0, 4 * 1024 * 1024));
    for (auto _ : state) {
        // A fresh counter for each pass, so that no count carries over from the one before.
        NovelWordCounter counter;
        NovelWordCount::countMarkup(markup, counter);
        benchmark::DoNotOptimize(counter.count());
    }
    // The QString holds UTF-16; converting back to UTF-8 gives the same unit as the two file
    // benchmarks.
    state.SetBytesProcessed(state.iterations() * markup.toUtf8().size());
}

// The counts run in a worker thread: wall-clock time is what the rates must use.
BENCHMARK(BM_WordCountTxt)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_WordCountEpub)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_WordCountMarkup)->Unit(benchmark::kMillisecond);

} // namespace
