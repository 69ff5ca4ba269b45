// The stream grid over rclone's WebDAV server (scripts/services/webdav.sh) with 3,000 small
// EPUBs in 200 folders, every request counted by a proxy in front of the server: what
// loads when is checked on the wire, not only in the controller.
#include "app/generated/l10n.h"
#include "app/model/stream_book.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/stream_library/stream_load_scope.h"
#include "app/service/cloud/webdav_service.h"
#include "app/ui/library/stream_library_view.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/counting_http_proxy.h"
#include "tests/support/fake_stream_cloud.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLockFile>
#include <QProcess>
#include <QScrollBar>
#include <QSet>
#include <QTest>

namespace {

constexpr int kServerGridFolders = 200;
constexpr int kServerGridBigFolderBooks = 214;
constexpr int kServerGridSmallFolderBooks = 14; // 199 of them: 3,000 books in all
const QString kServerGridRoot = QStringLiteral("/grid-3000/");

bool serverGridWrite(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A small EPUB 3 made by Info-ZIP's zip: a package with title, author and a cover image,
// and one short chapter.
QString serverGridEpub(const QString& work)
{
    const QString folder = work + QStringLiteral("/epub.d");
    QImage cover(60, 90, QImage::Format_RGB32);
    cover.fill(QColor(40, 90, 160));
    QDir().mkpath(folder + "/OEBPS");
    const bool written =
        serverGridWrite(folder + "/mimetype", "application/epub+zip") &&
        serverGridWrite(folder + "/META-INF/container.xml",
                        "<?xml version=\"1.0\"?><container version=\"1.0\" "
                        "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                        "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                        "</rootfiles></container>") &&
        serverGridWrite(folder + "/OEBPS/content.opf",
                        "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Grid Book</dc:title>"
                        "<dc:creator>Ann Writer</dc:creator></metadata><manifest>"
                        "<item id=\"cv\" href=\"cover.png\" media-type=\"image/png\" properties=\"cover-image\"/>"
                        "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                        "</manifest><spine><itemref idref=\"c1\"/></spine></package>") &&
        serverGridWrite(folder + "/OEBPS/c1.xhtml",
                        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>One short chapter.</p></body></html>") &&
        cover.save(folder + "/OEBPS/cover.png", "PNG");
    const QString epub = work + QStringLiteral("/book.epub");
    const auto zip = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral("zip"), arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    if (!written || !zip({"-X", "-0", "-q", epub, "mimetype"}) || !zip({"-X", "-9", "-q", "-r", epub, "META-INF", "OEBPS"})) {
        return {};
    }
    return epub;
}

// The library in the served folder, made once per run of the test services: folder "000"
// holds 214 books, "001" to "199" fourteen each; every third small folder has a cover
// image. A marker beside the served folder says the tree is whole, and of which shape.
bool serverGridTree(const QString& state)
{
    const QString done = state + QStringLiteral("/webdav/grid-3000.done");
    const QByteArray shape = QByteArray::number(kServerGridBigFolderBooks) + ' ' + QByteArray::number(kServerGridSmallFolderBooks);
    // The cases run in parallel processes (ctest shards) over the one served folder: one
    // makes the tree while the others wait, then find the marker. A holder that died
    // leaves a stale lock, which QLockFile tells by its process.
    QLockFile lock(state + QStringLiteral("/webdav/grid-3000.lock"));
    lock.setStaleLockTime(0);
    if (!lock.lock()) {
        return false;
    }
    QFile marker(done);
    if (marker.open(QIODevice::ReadOnly) && marker.readAll() == shape) {
        return true;
    }
    const QString root = state + QStringLiteral("/webdav/root/library") + kServerGridRoot;
    QDir(root).removeRecursively();
    const QString work = state + QStringLiteral("/webdav/grid-work");
    QDir(work).removeRecursively();
    const QString epub = serverGridEpub(work);
    if (epub.isEmpty()) {
        return false;
    }
    QImage folderCover(60, 90, QImage::Format_RGB32);
    folderCover.fill(QColor(200, 120, 30));
    for (int f = 0; f < kServerGridFolders; ++f) {
        const QString folder = root + QStringLiteral("%1/").arg(f, 3, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        const int books = f == 0 ? kServerGridBigFolderBooks : kServerGridSmallFolderBooks;
        for (int b = 0; b < books; ++b) {
            if (!QFile::copy(epub, folder + QStringLiteral("b%1.epub").arg(b, 4, 10, QLatin1Char('0')))) {
                return false;
            }
        }
        if (f > 0 && f % 3 == 0 && !folderCover.save(folder + "cover.jpg", "JPEG")) {
            return false;
        }
    }
    QDir(work).removeRecursively();
    return serverGridWrite(done, shape);
}

class StreamLibraryViewServerTest : public LibraryTest {
protected:
    void SetUp() override
    {
        const QString address = qEnvironmentVariable("TARVO_TEST_WEBDAV");
        const QString state = qEnvironmentVariable("TARVO_SERVICE_STATE");
        if (address.isEmpty() || state.isEmpty()) {
            GTEST_SKIP() << "no WebDAV server (scripts/test-services.sh start)";
        }
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        setting("showTodayReadProgress", "false");
        library();
        ASSERT_TRUE(serverGridTree(state)) << "could not make the library (is zip installed?)";
        proxy = std::make_unique<CountingHttpProxy>(QUrl(address));
        ASSERT_TRUE(proxy->isListening());
        auto dav = std::make_shared<WebdavService>();
        ASSERT_TRUE(runTask(dav->connect(proxy->address().toString(), qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"),
                                         qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"))));
        stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        stream->setDocumentsPath(documents());
        mount.url = proxy->address().toString();
        mount.account = qEnvironmentVariable("TARVO_TEST_WEBDAV_USER");
        mount.scanMetadataEnabled = false;
        fakeStreamMounts().connectors.insert(mount.id, dav);
        stream->metadataLoads().setClock([this]() { return clock; });
    }
    void TearDown() override
    {
        if (!proxy) {
            return; // skipped
        }
        view.reset();
        LibraryTest::TearDown();
        proxy.reset();
    }

    // Connects the mount at `path` (under the library's root) and shows its grid.
    void show(const QString& path)
    {
        mount.libraryPath = kServerGridRoot + path;
        ASSERT_TRUE(runTask(stream->connectToMount(mount)));
        ASSERT_FALSE(stream->listing().error()) << stream->listing().error()->toStdString();
        view = std::make_unique<StreamLibraryView>(*stream, &main());
        view->resize(900, 500);
        view->show();
        QApplication::processEvents();
    }

    // The tiles whose cells meet the viewport: their remote paths. Only these tiles are
    // read (a grid reads all its tiles anew after every notice when asked for all).
    QStringList onScreen()
    {
        QStringList shown;
        const QRect viewport = view->viewport()->rect();
        const QList<StreamLibraryView::Tile>& tiles = view->tiles();
        for (int i = 0; i < tiles.size(); ++i) {
            if (view->cellRect(i).intersects(viewport)) {
                shown.append(tiles[i].entry.path);
                indexOf_.insert(shown.back(), i);
            }
        }
        return shown;
    }
    const StreamLibraryView::Tile& tileWithPath(const QString& path) const { return view->tileAt(indexOf_.value(path)); }
    bool bookReady(const QString& path) const
    {
        const StreamLibraryView::Tile& tile = tileWithPath(path);
        return tile.row && tile.row->metadataStatus == QLatin1String("ready") && tile.coverPath;
    }
    bool folderCovered(const QString& path) const { return tileWithPath(path).folderCoverPath.has_value(); }
    // Waits, the loads' clock running, until `done`; the hang deadline only.
    bool runUntil(const std::function<bool()>& done)
    {
        return processEventsUntil([&]() {
            clock += 20;
            return done();
        });
    }
    // A fling to the bottom: 1,000 px every 10 ms on the loads' clock. On its third step
    // the event loop runs longer than the queues' delays (the loads' clock stands still),
    // so a request let through while flying would reach the server.
    int fling()
    {
        QScrollBar* bar = view->verticalScrollBar();
        int steps = 0;
        while (bar->value() < bar->maximum()) {
            clock += 10;
            bar->setValue(std::min(bar->maximum(), bar->value() + 1000));
            QApplication::processEvents();
            if (++steps == 3) {
                QTest::qWait(StreamBookController::defaultMetadataQueueDelayMs + 450);
            }
        }
        return steps;
    }
    // The paths the app fetched (GET) on the server, in order, from request `from` on.
    QStringList fetched(qsizetype from = 0) const
    {
        QStringList paths;
        for (const CountingHttpProxy::Request& request : proxy->requests().mid(from)) {
            if (request.method == "GET") {
                paths.append(served(request));
            }
        }
        return paths;
    }
    // A request's path as the mount names it: below the server's library folder.
    static QString served(const CountingHttpProxy::Request& request)
    {
        return request.path.mid(QStringLiteral("/library").size());
    }

    qint64 clock = 1000;
    CloudMount mount = []() {
        CloudMount m{QStringLiteral("1"), QStringLiteral("Served"), QStringLiteral("webdav")};
        return m;
    }();
    std::unique_ptr<CountingHttpProxy> proxy;
    StreamBookController* stream = nullptr;
    std::unique_ptr<StreamLibraryView> view;
    QHash<QString, int> indexOf_;
};

} // namespace

// A folder of 214 books: the first screen's books are fetched, newest request first and
// each once; a fling asks the server for nothing; a fetch running on a screen scrolled
// away is cancelled on the wire, the queued ones never go out; after the stop only the
// last screen is fetched.
TEST_F(StreamLibraryViewServerTest, OnlyTheBooksOnScreenAreFetchedAndAFlingFetchesNothing)
{
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("000/")));
    ASSERT_EQ(view->tiles().size(), kServerGridBigFolderBooks);
    const QStringList first = onScreen();
    ASSERT_GT(first.size(), 4);
    ASSERT_LT(first.size(), 60);
    ASSERT_TRUE(runUntil([&]() { return std::all_of(first.begin(), first.end(), [&](const QString& p) { return bookReady(p); }); }));
    const QStringList firstFetched = fetched();
    QStringList firstOrder;
    for (const QString& path : firstFetched) {
        if (!firstOrder.contains(path)) {
            firstOrder.append(path);
        }
    }
    QStringList newestFirst = first;
    std::reverse(newestFirst.begin(), newestFirst.end());
    EXPECT_EQ(firstOrder, newestFirst) << "only the books on screen, the last to ask first";
    const int perBook = int(firstFetched.count(first.front()));
    ASSERT_GT(perBook, 0);
    for (const QString& path : first) {
        EXPECT_EQ(firstFetched.count(path), perBook) << path.toStdString() << " fetched more than once";
    }

    // A screen further down: its books ask once the scroll ends, and the first fetch is held
    // at the proxy while it runs.
    const QSet<QString> firstSet(first.begin(), first.end());
    proxy->setHold([&](const CountingHttpProxy::Request& request) { return request.method == "GET"; });
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    const QStringList middle = onScreen();
    ASSERT_FALSE(QSet<QString>(middle.begin(), middle.end()).intersects(firstSet));
    ASSERT_TRUE(runUntil([&]() { return proxy->heldWaiting() == 1; }));
    const qsizetype beforeFling = proxy->requests().size();
    const QString running = fetched(beforeFling - 1).value(0);
    EXPECT_EQ(running, middle.back()) << "the newest visible request runs first";

    // The fling: nothing goes out while it flies, and the held request is still waiting.
    const int startedBefore = stream->metadataFetchesStarted();
    ASSERT_GT(fling(), 3);
    EXPECT_EQ(proxy->requests().size(), beforeFling) << "no request while flinging";
    EXPECT_EQ(stream->metadataFetchesStarted(), startedBefore);

    // Still: the running fetch is cancelled (its connection closed while held), and the
    // last screen is fetched, and nothing else.
    proxy->setHold(nullptr);
    const QStringList last = onScreen();
    ASSERT_TRUE(runUntil([&]() {
        return proxy->requests()[beforeFling - 1].aborted &&
               std::all_of(last.begin(), last.end(), [&](const QString& p) { return bookReady(p); });
    }));
    EXPECT_FALSE(bookReady(running)) << "the cancelled fetch wrote nothing";
    const QStringList after = fetched(beforeFling);
    const QSet<QString> lastSet(last.begin(), last.end());
    for (const QString& path : after) {
        EXPECT_TRUE(lastSet.contains(path)) << path.toStdString() << " is not on the last screen";
    }
    EXPECT_EQ(after.size(), perBook * last.size()) << "each book of the last screen once";
    const QStringList everything = fetched();
    EXPECT_EQ(everything.size(), perBook * (first.size() + last.size()) + 1)
        << "the first screen, the held request and the last screen: " << everything.size();
    RecordProperty("requests", int(proxy->requests().size()));
    RecordProperty("books_fetched", int(first.size() + last.size()));
    RecordProperty("requests_per_book", perBook);
}

// The library's 200 folders: the folders on screen find their covers (a cover image in
// the folder, else the first book's cover), a fling past them asks for nothing, and after
// the stop only the last screen's folders are looked into.
TEST_F(StreamLibraryViewServerTest, OnlyTheFoldersOnScreenLookForTheirCovers)
{
    // The check for folders of images lists every folder of the listing in the background
    // by design; off here, so that the wire shows the covers' loads alone.
    setting("streamImageFolderComicEnabled", "false");
    ASSERT_NO_FATAL_FAILURE(show(QString()));
    ASSERT_EQ(view->tiles().size(), kServerGridFolders);
    const QStringList first = onScreen();
    ASSERT_GT(first.size(), 4);
    ASSERT_TRUE(runUntil([&]() { return std::all_of(first.begin(), first.end(), [&](const QString& p) { return folderCovered(p); }); }));
    // "/grid-3000/007/b0000.epub" is in folder "007".
    const auto folderOf = [](const QString& path) { return path.section(QLatin1Char('/'), 2, 2); };
    QHash<QString, QStringList> looked; // the folder's GETs
    for (const QString& path : fetched()) {
        looked[folderOf(path)].append(path.section(QLatin1Char('/'), 3));
    }
    QSet<QString> firstFolders;
    for (const QString& path : first) {
        firstFolders.insert(folderOf(path));
    }
    EXPECT_EQ(QSet<QString>(looked.keyBegin(), looked.keyEnd()), firstFolders);
    for (const QString& folder : firstFolders) {
        const QStringList files = looked.value(folder);
        const bool hasImage = folder.toInt() > 0 && folder.toInt() % 3 == 0;
        if (hasImage) {
            EXPECT_EQ(files, QStringList{"cover.jpg"}) << folder.toStdString();
        } else {
            ASSERT_FALSE(files.isEmpty()) << folder.toStdString();
            EXPECT_EQ(QSet<QString>(files.begin(), files.end()).size(), 1) << folder.toStdString() << ": one book's cover";
            EXPECT_TRUE(files.front().endsWith(".epub")) << folder.toStdString();
        }
    }

    const qsizetype beforeFling = proxy->requests().size();
    ASSERT_GT(fling(), 3);
    EXPECT_EQ(proxy->requests().size(), beforeFling) << "no request while flinging";
    const QStringList last = onScreen();
    ASSERT_TRUE(runUntil([&]() { return std::all_of(last.begin(), last.end(), [&](const QString& p) { return folderCovered(p); }); }));
    QSet<QString> lastFolders;
    for (const QString& path : last) {
        lastFolders.insert(folderOf(path));
    }
    QSet<QString> touched;
    for (const CountingHttpProxy::Request& request : proxy->requests().mid(beforeFling)) {
        touched.insert(folderOf(served(request)));
    }
    QStringList seen;
    for (const CountingHttpProxy::Request& request : proxy->requests().mid(beforeFling - 3)) {
        seen.append(QString::fromLatin1(request.method) + u' ' + request.path + u' ' + QString::fromLatin1(request.range));
    }
    EXPECT_EQ(touched, lastFolders) << "listings and fetches of the last screen's folders only: " << seen.join(u'\n').toStdString()
        << "\nlast: " << QStringList(lastFolders.begin(), lastFolders.end()).join(u' ').toStdString();
}
