// Costs of the library import.
// BM_ImportEpubs: 200 copies of a small calibre EPUB imported into a fresh library by the
// picker run (fingerprint, metadata, cover to JPEG, theme colour, row, copy); items/s =
// files imported. BM_PeerCalibredbAdd: calibre's `calibredb add` of the same 200 files
// into an empty calibre library, when calibre is installed (the peer; it starts Python
// once per run, which dominates small runs). BM_FingerprintSparse2GB: the import key's
// fingerprint of a 2 GB sparse file; the "bytes_read" counter shows it reads three
// 8 KiB blocks, not the file. BM_WholeFileMd5_64MB: hashing a 64 MB file whole, for scale.
// BM_ImportMixed500: 500 mixed books (100 each of EPUB, UTF-8 TXT, GBK TXT, PDF through the
// novel run, 100 CBZ through the comic run) into a fresh library; items/s = books, and
// "peak_rss_MiB" the process's peak resident set once the run is over (run it alone to
// read it as the import's). BM_PeerCopyMixed500: `cp` of the same 500 files into an empty
// folder, the floor any import that keeps a copy pays.
#include "app/database_controller/database_controller.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/import_fingerprint.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include "bench/peer_tools.h"
#include "bench/task_wait.h"
#include "platform/gbk_codec.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

QStringList epubCopies(const QTemporaryDir& dir, int count)
{
    const QString source = QStringLiteral(TARVO_TEST_FIXTURES "/import/book.epub");
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("book %1.epub").arg(i));
        QFile::copy(source, path);
        paths.append(path);
    }
    return paths;
}

// An empty library file with the controllers the import needs, as the app has them.
BookRoomPageController* freshLibrary()
{
    ControllerRegistry::instance().clear();
    waitVoid(DatabaseController::instance().closeDatabase());
    QFile::remove(DatabaseController::databasePath());
    ControllerRegistry::instance().put(std::make_unique<MainController>());
    auto* library = ControllerRegistry::instance().put(std::make_unique<BookRoomPageController>());
    waitVoid([](SharedFuture<void> ready) -> QCoro::Task<> { co_await ready; }(library->initialDataReady()));
    return library;
}

void BM_ImportEpubs(benchmark::State& state)
{
    QTemporaryDir dir;
    QTemporaryDir preferences;
    const QStringList paths = epubCopies(dir, 200);
    MainController::setCachedPrefs(wait(PreferencesStore::open(preferences.filePath(QStringLiteral("p.ini")))));
    for (auto _ : state) {
        state.PauseTiming();
        BookRoomPageController* library = freshLibrary();
        state.ResumeTiming();
        const QList<int> result = wait(library->importNovelFiles(paths, std::nullopt));
        if (result.value(2) != paths.size()) {
            state.SkipWithError("not every file was imported");
        }
    }
    state.SetItemsProcessed(state.iterations() * paths.size());
    ControllerRegistry::instance().clear();
    waitVoid(DatabaseController::instance().closeDatabase());
    MainController::setCachedPrefs(nullptr);
}
BENCHMARK(BM_ImportEpubs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

struct MixedBooks {
    QStringList novels;
    QStringList comics;
};

MixedBooks mixedCopies(const QTemporaryDir& dir)
{
    MixedBooks books;
    const QString fixtures = QStringLiteral(TARVO_TEST_FIXTURES);
    const QString chapter = QStringLiteral("第一章 风起\n这是一个很长的故事，讲述了一个少年在江湖中成长的经历。\n").repeated(400);
    const QByteArray gbk = GbkCodec::encodeStrict(chapter);
    const QByteArray utf8 = QStringLiteral("Chapter 1\nA line of the story that goes on for a while.\n").repeated(400).toUtf8();
    for (int i = 0; i < 100; ++i) {
        const auto write = [&dir, i](const QString& name, const QByteArray& bytes) {
            const QString path = dir.filePath(name.arg(i));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            return path;
        };
        const QString epub = dir.filePath(QStringLiteral("book %1.epub").arg(i));
        QFile::copy(fixtures + QStringLiteral("/import/book.epub"), epub);
        const QString pdf = dir.filePath(QStringLiteral("page %1.pdf").arg(i));
        QFile::copy(fixtures + QStringLiteral("/import/page.pdf"), pdf);
        const QString cbz = dir.filePath(QStringLiteral("comic %1.cbz").arg(i));
        QFile::copy(fixtures + QStringLiteral("/comic_import/info_sub.cbz"), cbz);
        books.novels << epub << write(QStringLiteral("utf8 %1.txt"), utf8) << write(QStringLiteral("gbk %1.txt"), gbk) << pdf;
        books.comics << cbz;
    }
    return books;
}

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_ImportMixed500(benchmark::State& state)
{
    QTemporaryDir dir;
    QTemporaryDir preferences;
    const MixedBooks books = mixedCopies(dir);
    MainController::setCachedPrefs(wait(PreferencesStore::open(preferences.filePath(QStringLiteral("p.ini")))));
    for (auto _ : state) {
        state.PauseTiming();
        BookRoomPageController* library = freshLibrary();
        state.ResumeTiming();
        const QList<int> novels = wait(library->importNovelFiles(books.novels, std::nullopt));
        const QList<int> comics = wait(library->importComicFiles(books.comics, std::nullopt));
        if (novels.value(2) != books.novels.size() || comics.value(2) != books.comics.size()) {
            state.SkipWithError("not every file was imported");
        }
    }
    state.SetItemsProcessed(state.iterations() * (books.novels.size() + books.comics.size()));
    state.counters["peak_rss_MiB"] = peakResidentMegabytes();
    ControllerRegistry::instance().clear();
    waitVoid(DatabaseController::instance().closeDatabase());
    MainController::setCachedPrefs(nullptr);
}
BENCHMARK(BM_ImportMixed500)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PeerCopyMixed500(benchmark::State& state)
{
    QTemporaryDir dir;
    const MixedBooks books = mixedCopies(dir);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir target;
        state.ResumeTiming();
        if (!timeTool(QStringLiteral("cp"), books.novels + books.comics + QStringList{target.path()})) {
            state.SkipWithError("cp failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * (books.novels.size() + books.comics.size()));
}
BENCHMARK(BM_PeerCopyMixed500)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PeerCalibredbAdd(benchmark::State& state)
{
    const QString calibredb = QStandardPaths::findExecutable(QStringLiteral("calibredb"));
    if (calibredb.isEmpty()) {
        state.SkipWithError("calibredb is not installed");
        return;
    }
    QTemporaryDir dir;
    const QStringList paths = epubCopies(dir, 200);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir library;
        state.ResumeTiming();
        QProcess process;
        process.start(calibredb, QStringList{QStringLiteral("add"), QStringLiteral("--duplicates"),
                                             QStringLiteral("--library-path"), library.path()} + paths);
        process.waitForFinished(-1);
    }
    state.SetItemsProcessed(state.iterations() * paths.size());
}
BENCHMARK(BM_PeerCalibredbAdd)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FingerprintSparse2GB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sparse.bin"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.resize(qint64(2) * 1024 * 1024 * 1024); // a hole: no blocks on disk
    file.close();
    for (auto _ : state) {
        benchmark::DoNotOptimize(computeFileFingerprint(path));
    }
    state.counters["bytes_read"] = 3 * 8192;
}
BENCHMARK(BM_FingerprintSparse2GB)->Unit(benchmark::kMicrosecond);

void BM_WholeFileMd5_64MB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("whole.bin"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(64 * 1024 * 1024, 'x'));
    file.close();
    for (auto _ : state) {
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        QCryptographicHash md5(QCryptographicHash::Md5);
        md5.addData(&in);
        benchmark::DoNotOptimize(md5.result());
    }
    state.SetBytesProcessed(state.iterations() * 64 * 1024 * 1024);
}
BENCHMARK(BM_WholeFileMd5_64MB)->Unit(benchmark::kMillisecond);

} // namespace
