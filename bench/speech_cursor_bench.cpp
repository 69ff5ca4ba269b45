// The reading-aloud cursor on big sections: first_utterance_epub is the time from a fresh
// cursor to its first sentence of a 2 MB XHTML chapter (parse, style, split),
// first_utterance_txt the same for a 1 MB TXT book (its first block), three_sections_mib
// the resident memory the cursor's three cached sections of such chapters add, and
// seek_10000 a seek to the last sentence of a 10,000-sentence chapter, once cached.
// Needs `zip` to pack the generated EPUB.
#include "bench/resident_memory.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/speech/reader_speech_cursor.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <malloc.h>

namespace {

// Builds one XHTML chapter as a string, with twenty sentences to a paragraph: sentence 0 opens the
// first, 19 closes it and 20 opens the next, so 12,000 sentences make 600 paragraphs.
QString chapterXhtml(int sentences, int wordsPerSentence)
{
    QString body;
    for (int i = 0; i < sentences; ++i) {
        if (i % 20 == 0) {
            body += QStringLiteral("<p>");
        }
        for (int w = 0; w < wordsPerSentence; ++w) {
            body += QStringLiteral("word%1 ").arg(w);
        }
        // The index makes each sentence's text differ from the others, and the full stop marks its
        // end: sentence 7 of three words reads "word0 word1 word2 end 7."
        body += QStringLiteral("end %1. ").arg(i);
        if (i % 20 == 19) {
            body += QStringLiteral("</p>\n");
        }
    }
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                          "<head><title>c</title></head><body>") +
           body + QStringLiteral("</p></body></html>");
}

// An EPUB of `chapters` generated chapters, packed by zip.
QString makeEpub(const QTemporaryDir& dir, const QString& name, int chapters, int sentences, int words)
{
    const QString root = dir.filePath(name);
    // QFile creates no directories, so both must exist before the first write into them.
    QDir().mkpath(root + QStringLiteral("/META-INF"));
    QDir().mkpath(root + QStringLiteral("/OEBPS"));
    // The QFile closes as the lambda returns, so each part is complete on disk before zip reads
    // it.
    auto write = [&root](const QString& path, const QString& text) {
        QFile file(root + QLatin1Char('/') + path);
        file.open(QIODevice::WriteOnly);
        file.write(text.toUtf8());
    };
    write(QStringLiteral("mimetype"), QStringLiteral("application/epub+zip"));
    write(QStringLiteral("META-INF/container.xml"),
          QStringLiteral("<?xml version=\"1.0\"?><container version=\"1.0\" "
                         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                         "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>"));
    QString manifest;
    QString spine;
    for (int i = 0; i < chapters; ++i) {
        write(QStringLiteral("OEBPS/c%1.xhtml").arg(i), chapterXhtml(sentences, words));
        // One `arg` call replaces both %1 in the item. The id must match the idref in the spine,
        // which sets the reading order.
        manifest += QStringLiteral("<item id=\"c%1\" href=\"c%1.xhtml\" media-type=\"application/xhtml+xml\"/>").arg(i);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
    }
    write(QStringLiteral("OEBPS/content.opf"),
          QStringLiteral("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                         "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier "
                         "id=\"id\">b</dc:identifier><dc:title>B</dc:title></metadata><manifest>") +
              manifest + QStringLiteral("</manifest><spine>") + spine + QStringLiteral("</spine></package>"));
    const QString epub = dir.filePath(name + QStringLiteral(".epub"));
    QProcess zip;
    // Entry names in the archive are relative to the book's root, as the EPUB container needs.
    zip.setWorkingDirectory(root);
    // EPUB wants `mimetype` as the first entry, stored without compression or extra fields: hence
    // a zip call of its own with -0 and -X. The second call adds the rest, compressed, to the same
    // archive.
    zip.start(QStringLiteral("zip"), {QStringLiteral("-qX0"), epub, QStringLiteral("mimetype")});
    // One QProcess serves both calls, so the first must have ended before the second starts.
    zip.waitForFinished(60000);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-qXr"), epub, QStringLiteral("META-INF"), QStringLiteral("OEBPS")});
    zip.waitForFinished(60000);
    return epub;
}

// The generated input files, in a temporary folder that is deleted with this object.
struct Books {
    QTemporaryDir dir;
    QString bigEpub;
    QString manyEpub;
    QString txt;
    Books()
    {
        // About 2 MB per chapter: 12,000 sentences of 20 words.
        bigEpub = makeEpub(dir, QStringLiteral("big"), 4, 12000, 20);
        // One chapter of many short sentences, so that their number rather than their length
        // weighs on the seek.
        manyEpub = makeEpub(dir, QStringLiteral("many"), 1, 10000, 3);
        txt = dir.filePath(QStringLiteral("big.txt"));
        QFile file(txt);
        file.open(QIODevice::WriteOnly);
        QByteArray line;
        for (int w = 0; w < 20; ++w) {
            line += "word ";
        }
        line += "end.\n";
        // `size` counts the bytes still buffered too. A line is 105 bytes, so the loop stops after
        // 9,987 lines, at 1,048,635 bytes.
        while (file.size() < 1024 * 1024) {
            file.write(line);
        }
    }
};

// The books are made on the first call and shared by the benchmarks that follow, until the program
// exits.
Books& books()
{
    static Books made;
    return made;
}

void firstUtterance(benchmark::State& state, bool epub)
{
    // Fetched ahead of the loop, so that generating the books is not timed.
    const QString path = epub ? books().bigEpub : books().txt;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration opens the publication anew, untimed, so the cursor finds nothing kept
        // from the one before.
        std::shared_ptr<ReaderPublication> publication = runTask(PublicationLoader::open(path));
        state.ResumeTiming();
        ReaderSpeechCursor cursor(publication);
        benchmark::DoNotOptimize(runTask(cursor.next()));
        state.PauseTiming();
        runTask(publication->close());
        state.ResumeTiming();
    }
}

void first_utterance_epub(benchmark::State& state)
{
    firstUtterance(state, true);
}
void first_utterance_txt(benchmark::State& state)
{
    firstUtterance(state, false);
}

void three_sections_mib(benchmark::State& state)
{
    for (auto _ : state) {
        std::shared_ptr<ReaderPublication> publication = runTask(PublicationLoader::open(books().bigEpub));
        // Hands free heap pages back to the system first. Otherwise the sections could fill pages
        // already counted as resident, and the growth would look too small.
        malloc_trim(0);
        const double before = residentMegabytes();
        {
            ReaderSpeechCursor cursor(publication);
            for (int section = 0; section < 3; ++section) {
                // The middle of each of the first three of four equal chapters: 0.125, 0.375 and
                // 0.625 of the book.
                runTask(cursor.seekFraction((section + 0.5) / 4.0));
            }
            // Read while the cursor still lives, since its cached sections go with it.
            state.counters["three_sections_mib"] = residentMegabytes() - before;
        }
        runTask(publication->close());
    }
}

void seek_10000(benchmark::State& state)
{
    std::shared_ptr<ReaderPublication> publication = runTask(PublicationLoader::open(books().manyEpub));
    ReaderSpeechCursor cursor(publication);
    // Loads and splits the chapter before the loop, so the timed seeks find it cached. The
    // fraction lands near the chapter's end.
    runTask(cursor.seekFraction(0.999));
    const QString last = cursor.current()->location;
    // Shows how many utterances the cursor made of the chapter, to hold against the 10,000
    // sentences generated.
    state.counters["sentences"] = double(cursor.currentUtterances().size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(runTask(cursor.seek(last)));
    }
    runTask(publication->close());
}

} // namespace

BENCHMARK(first_utterance_epub)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(first_utterance_txt)->Unit(benchmark::kMillisecond)->Iterations(3);
// One iteration, because a second would start from a heap the first had already grown; the figure
// to read is the counter, not the time.
BENCHMARK(three_sections_mib)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(seek_10000)->Unit(benchmark::kMillisecond)->Iterations(3);
