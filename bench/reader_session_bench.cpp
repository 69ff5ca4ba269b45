// The reader session: time from `open` to the first published location for a 1 MB EPUB
// (eight chapters written here with libzip) and a 100 MB TXT (TARVO_SESSION_TXT_MB), and
// the whole-book background pagination of the EPUB: its wall time and the longest stall
// of the event loop while it runs ("stall_ms", sampled by a 1 ms timer; the aim is that
// it stays near the 4 ms work slice plus one layout step, far below a frame budget of
// 16 ms). Wall-clock time of the whole operation, opening the file included.
#include "platform/app_paths.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <zip.h>

#include <algorithm>

namespace {

QString paragraphText(int seed)
{
    static const char* words[] = {"lantern", "harbour", "quiet", "morning", "letter", "river", "window", "stone",
                                  "garden", "road", "evening", "bread", "market", "candle", "winter", "bridge"};
    QString text;
    for (int i = 0; i < 60; ++i) {
        text += QString::fromLatin1(words[(seed * 7 + i * 3) % 16]) + QLatin1Char(' ');
    }
    return text;
}

void addEntry(zip_t* archive, const char* name, const QByteArray& bytes, bool store)
{
    auto* copy = static_cast<char*>(malloc(size_t(bytes.size())));
    memcpy(copy, bytes.constData(), size_t(bytes.size()));
    zip_source_t* source = zip_source_buffer(archive, copy, zip_uint64_t(bytes.size()), 1);
    zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
    if (store) {
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
}

QString makeEpub()
{
    const QString path = AppPaths::temporaryDir() + QStringLiteral("/bench-session-1mb.epub");
    if (QFile::exists(path)) {
        return path;
    }
    int error = 0;
    zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    addEntry(archive, "mimetype", "application/epub+zip", true);
    addEntry(archive, "META-INF/container.xml",
             "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
             "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
             "</rootfiles></container>",
             false);
    QByteArray manifest;
    QByteArray spine;
    QByteArray nav = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
                     "xmlns:epub=\"http://www.idpf.org/2007/ops\"><body><nav epub:type=\"toc\"><ol>";
    const int chapters = 8;
    for (int c = 0; c < chapters; ++c) {
        QByteArray body = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</title>"
                          "</head><body><h1>Chapter "
            + QByteArray::number(c + 1) + "</h1>";
        int p = 0;
        while (body.size() < 128 * 1024) {
            body += "<p>" + paragraphText(c * 1000 + p++).toUtf8() + "</p>";
        }
        body += "</body></html>";
        QByteArray name = "c" + QByteArray::number(c) + ".xhtml";
        addEntry(archive, ("OEBPS/" + name).constData(), body, false);
        manifest += "<item id=\"c" + QByteArray::number(c) + "\" href=\"" + name
            + "\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"c" + QByteArray::number(c) + "\"/>";
        nav += "<li><a href=\"" + name + "\">Chapter " + QByteArray::number(c + 1) + "</a></li>";
    }
    nav += "</ol></nav></body></html>";
    addEntry(archive, "OEBPS/nav.xhtml", nav, false);
    addEntry(archive, "OEBPS/content.opf",
             "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
             "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
             "<dc:identifier id=\"id\">bench</dc:identifier><dc:title>Bench</dc:title><dc:language>en</dc:language>"
             "</metadata><manifest><item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
             "properties=\"nav\"/>"
                 + manifest + "</manifest><spine>" + spine + "</spine></package>",
             false);
    zip_close(archive);
    return path;
}

QString makeTxt(qint64 megabytes)
{
    const QString path = AppPaths::temporaryDir() + QStringLiteral("/bench-session-%1mb.txt").arg(megabytes);
    if (QFile::exists(path)) {
        return path;
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray chapter;
    for (int p = 0; p < 200; ++p) {
        chapter += paragraphText(p).toUtf8() + "\n";
    }
    int n = 0;
    while (file.size() < megabytes * 1024 * 1024) {
        file.write("Chapter " + QByteArray::number(++n) + "\n");
        file.write(chapter);
    }
    return path;
}

ReaderLayoutSettings benchSettings()
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(450, 650);
    settings.padding = QMarginsF(20, 20, 20, 20);
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    return settings;
}

// Every wait of the event loop longer than the last, while the loop spins until `done`.
template <typename Done>
double spinMeasuringStall(Done done)
{
    QElapsedTimer since;
    since.start();
    double longest = 0;
    QTimer sampler;
    sampler.setInterval(1);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        longest = std::max(longest, double(since.nsecsElapsed()) / 1e6);
        since.restart();
    });
    sampler.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return longest;
}

void openToFirstLocation(benchmark::State& state, const QString& path, bool paginate)
{
    double pagination = 0;
    double stall = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto publication = QCoro::waitFor(PublicationLoader::open(path));
        NativeReaderSession session(publication, benchSettings(), ReaderSessionCallbacks{});
        QCoro::waitFor(session.open());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (paginate) {
            QElapsedTimer counting;
            counting.start();
            stall = spinMeasuringStall([&] {
                return session.pagination().phase() == ReaderPaginationPhase::ready
                    || session.pagination().phase() == ReaderPaginationPhase::failed;
            });
            pagination = double(counting.nsecsElapsed()) / 1e6;
            state.counters["pages"] = session.pagination().totalPages().value_or(-1);
        }
        QCoro::waitFor(session.close());
    }
    if (paginate) {
        state.counters["pagination_ms"] = pagination;
        state.counters["stall_ms"] = stall;
    }
}

void BM_SessionOpenEpub1MB(benchmark::State& state)
{
    openToFirstLocation(state, makeEpub(), true);
}

void BM_SessionOpenTxt(benchmark::State& state)
{
    qint64 megabytes = qEnvironmentVariableIntValue("TARVO_SESSION_TXT_MB") > 0
        ? qEnvironmentVariableIntValue("TARVO_SESSION_TXT_MB")
        : 100;
    openToFirstLocation(state, makeTxt(megabytes), false);
}

} // namespace

BENCHMARK(BM_SessionOpenEpub1MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionOpenTxt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
