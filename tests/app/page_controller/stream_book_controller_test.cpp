// The stream library controller over a connector in memory, connected through the real
// connectToMount: generations, start paths, listings and their rows, folders that fail or
// vanish, the delete check, the sort table's migration and the open modes.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "app/generated/l10n.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/main_controller.h"
#include "app/service/stream_folder_sort_settings.h"
#include "app/service/stream_sort_store.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/app/service/cloud/calibre_replay_test_support.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/memory_keychain.h"
#include "tests/support/qstring_print.h"
#include "app/service/secure_storage_service.h"
#include "platform/background_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// The id is part of the address, so two mounts have different identities and the same path on each
// gives a different unique id. Tests that use the stored rows need the id to be a number, since
// storeRow() reads it as one.
CloudMount sbcMount(const QString& id, const QString& type = QStringLiteral("webdav"))
{
    CloudMount mount{id, QStringLiteral("Shelf ") + id, type};
    mount.url = QStringLiteral("https://dav.example/") + id + QLatin1Char('/');
    mount.account = QStringLiteral("ann");
    return mount;
}

// The name is whatever follows the last slash, "x.cbz" for "/Comics/x.cbz". The time is fixed, so
// a listing does not depend on when the test runs.
CloudFileInfo sbcFile(const QString& path, qint64 size = 10)
{
    return CloudFileInfo{path.section(QLatin1Char('/'), -1), path, false, size, QDateTime::fromSecsSinceEpoch(1700000000)};
}

// Folder paths end in a slash, which leaves the last section empty; the name is the one before it,
// "A" for "/Comics/A/". A path without the closing slash would yield the parent's name.
CloudFileInfo sbcFolder(const QString& path)
{
    return CloudFileInfo{path.section(QLatin1Char('/'), -2, -2), path, true, 0, {}};
}

QStringList sbcNames(const QList<CloudFileInfo>& files)
{
    QStringList names;
    for (const CloudFileInfo& file : files) {
        names.append(file.name);
    }
    return names;
}

// Puts a StreamBookController over a cloud in memory and gives access to what it leaves behind:
// rows through stored(), cover and cache files through their paths. Both are found by the book's
// unique id, so key() has to build it from the same mount the controller is connected to.
class StreamBookControllerTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        runTask(DatabaseController::instance().database());
        // The registry owns the controller; the member is a plain pointer for the tests to use
        // while it is registered.
        stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        stream->setDocumentsPath(documents());
        // This connector serves the mounts that have none of their own; a test can give a single
        // mount another one through the connectors map.
        fakeStreamMounts().anyMount = cloud;
        // The hidden file and the .docx are there to be left out: a root listing shows three of
        // these five entries.
        cloud->putFolder("/", {sbcFolder("/Comics/"), sbcFile("/b.epub"), sbcFile("/a.pdf"), sbcFile("/.hidden.epub"),
                               sbcFile("/notes.docx")});
        cloud->putFolder("/Comics/", {sbcFolder("/Comics/A/"), sbcFile("/Comics/x.cbz")});
        cloud->putFolder("/Comics/A/", {sbcFile("/Comics/A/y.cbz")});
    }

    // The unique id depends on the mount's identity address and account as well as on the path, so
    // a book of another mount needs that mount passed in.
    QString key(const QString& path, const CloudMount& mount = sbcMount("1")) const
    {
        return StreamBook::generateUniqueId(mount.identityUrl(), path, mount.identityAccount());
    }
    // Reads the table afresh on each call, so it shows what was really written and not what the
    // controller remembers. No value means there is no row.
    std::optional<StreamBook> stored(const QString& path, const CloudMount& mount = sbcMount("1"))
    {
        const SqlRows found = runTask(StreamOps::queryStreamBookByUniqueId(key(path, mount)));
        return found.isEmpty() ? std::nullopt : std::optional(StreamBook::fromMap(found.front()));
    }
    // Writes a row as an earlier session would have left it, without asking the controller. The
    // mount's id must be numeric.
    void storeRow(const QString& path, const CloudMount& mount = sbcMount("1"), const QString& type = "cbz")
    {
        StreamBook book;
        book.uniqueId = key(path, mount);
        book.mountId = *mount.numericId();
        book.name = QFileInfo(path).completeBaseName(); // rows keep the title, the type the extension
        book.remotePath = path;
        book.type = type;
        // Only the type "folder" is stored as a comic; other types are stored as novels, even a
        // .cbz. What counts in these rows is the path and the id, not the mode.
        book.openMode = type == "folder" ? "comic" : "novel";
        runTask(StreamOps::insertStreamBook(book.toMap()));
    }
    QString coverFile(const QString& path) { return documents() + "/stream_covers/" + key(path) + ".jpg"; }
    // Returns nothing because ASSERT_TRUE can only be used in a function without a result. Missing
    // parent folders are made first; the file is closed, and so written out, when the function
    // ends.
    void writeFile(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    StreamBookController* stream = nullptr;
    std::shared_ptr<FakeStreamCloud> cloud = std::make_shared<FakeStreamCloud>();
};

TEST_F(StreamBookControllerTest, AListingShowsBooksAndFoldersAndKeepsTheFoldersRowsInStep)
{
    // This file is not in the cloud's root, so the listing has to treat it as vanished. Its row,
    // cover and cached copy are laid down before connecting, because connecting already lists the
    // root.
    storeRow("/gone.epub");
    storeRow("/Comics/A/deep.cbz"); // a sub-folder's book, not this listing's business
    writeFile(coverFile("/gone.epub"));
    writeFile(documents() + "/stream_cache/" + key("/gone.epub") + ".epub");
    ASSERT_TRUE(runTask(stream->connectToMount(sbcMount("1"))));
    // Folders come first, then the books by name, although the cloud names b.epub before a.pdf.
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"Comics", "a.pdf", "b.epub"})) << "no hidden or unknown files";
    EXPECT_FALSE(stream->listing().isLoading());
    EXPECT_FALSE(stream->listing().error());

    // Nobody stored b.epub before: the listing itself adds a row for a new book, with its metadata
    // still to be fetched.
    const std::optional<StreamBook> placeholder = stored("/b.epub");
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->metadataStatus, "pending");
    EXPECT_EQ(placeholder->openMode, "novel");
    EXPECT_FALSE(placeholder->lastSeenAt.isEmpty());
    EXPECT_EQ(stored("/a.pdf")->openMode, "pdf");
    EXPECT_FALSE(stored("/Comics/")) << "folders get no row from a listing";

    EXPECT_FALSE(stored("/gone.epub")) << "a vanished file loses its row";
    EXPECT_FALSE(QFile::exists(coverFile("/gone.epub")));
    EXPECT_FALSE(QFile::exists(documents() + "/stream_cache/" + key("/gone.epub") + ".epub"));
    // The row lies deeper than the folder listed. A clean-up that compared the whole table with
    // the root's files would have removed it.
    EXPECT_TRUE(stored("/Comics/A/deep.cbz"));
}

TEST_F(StreamBookControllerTest, FoldersAreEnteredLeftAndForgottenWhenTheServerLostThem)
{
    ASSERT_TRUE(runTask(stream->connectToMount(sbcMount("1"))));
    // The second argument is the scroll offset of the folder being left: 120 belongs to the root
    // and 30 on the next line to /Comics/.
    ASSERT_TRUE(runTask(stream->enterFolder("/Comics/", 120.0)));
    ASSERT_TRUE(runTask(stream->enterFolder("/Comics/A/", 30.0)));
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"y.cbz"}));
    EXPECT_FALSE(stream->takePendingScrollOffset()) << "an entered folder starts at the top";
    // Going back from /Comics/A/ returns to /Comics/ with the 30 stored when it was left; the 5
    // passed here is the offset of the folder now being left.
    runTask(stream->goBack(5.0));
    EXPECT_EQ(stream->browsing().currentPath(), "/Comics/");
    EXPECT_EQ(stream->takePendingScrollOffset(), 30.0);

    // A failure that is not "gone" keeps the folder and its entries, and says why.
    cloud->failFolder("/Comics/A/", 500, "Server said no");
    // The move is given up as a whole: the path, the entries and the stored rows are those of
    // before, and only the error is new.
    EXPECT_FALSE(runTask(stream->enterFolder("/Comics/A/", 0.0)));
    EXPECT_EQ(stream->browsing().currentPath(), "/Comics/");
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"A", "x.cbz"}));
    EXPECT_EQ(stream->listing().error(), "Could not list /Comics/A/: Server said no");
    EXPECT_TRUE(stored("/Comics/A/y.cbz"));

    // Gone (404): what was stored under it goes, the parent is listed again.
    cloud->failFolder("/Comics/A/", 404, "Not Found");
    // The parent must no longer name the folder either, since it is listed again after the 404 and
    // its entries are compared below.
    cloud->remove("/Comics/A/");
    EXPECT_FALSE(runTask(stream->enterFolder("/Comics/A/", 0.0)));
    EXPECT_EQ(stream->browsing().currentPath(), "/Comics/");
    EXPECT_FALSE(stream->listing().error());
    EXPECT_FALSE(stored("/Comics/A/y.cbz"));
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"x.cbz"}));

    // A root listing that fails is no empty folder.
    cloud->failFolder("/", 0, "Connection refused");
    // This goes back from /Comics/ to the root, whose listing now fails. Without an error the page
    // could not be told from an empty library.
    runTask(stream->goBack(0));
    EXPECT_EQ(stream->listing().error(), "Could not list /: Connection refused");
}

TEST_F(StreamBookControllerTest, ANewerConnectWinsAndAFailedOneShowsItsReason)
{
    // Mount 1 is held connecting while mount 2 is chosen: 1 writes nothing afterwards.
    Completer<void> release;
    // A connection waits on this future, which keeps the first mount half connected until
    // release.complete().
    fakeStreamMounts().hold = release.future();
    QCoro::Task<bool> first = stream->connectToMount(sbcMount("1"));
    auto firstResult = std::make_shared<std::optional<bool>>();
    // The task and the place for its result are passed as parameters, which a coroutine keeps in
    // its own frame. Captures would live in the lambda object, which is gone once this statement
    // ends.
    launchDetached([](QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
        *out = co_await task;
    }(std::move(first), firstResult), QStringLiteral("first connect"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(stream->isConnecting());
    // Cleared before the second mount is chosen, so that one does not wait. The first connection
    // goes on waiting for the future it already has.
    fakeStreamMounts().hold.reset();
    auto other = std::make_shared<FakeStreamCloud>();
    other->putFolder("/", {sbcFile("/other.epub")});
    fakeStreamMounts().connectors.insert("2", other);
    ASSERT_TRUE(runTask(stream->connectToMount(sbcMount("2"))));
    // The first connection is let go only after the second has finished, the order in which a late
    // result could overwrite the newer mount. It has to report false and leave mount 2, its
    // connector and its entries alone.
    release.complete();
    ASSERT_TRUE(processEventsUntil([&] { return firstResult->has_value(); }));
    EXPECT_FALSE(**firstResult);
    EXPECT_EQ(stream->mount()->id, "2");
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"other.epub"}));
    EXPECT_EQ(stream->connector(), other);
    // Asking for a mount other than the selected one answers false and does not switch to it; for
    // the selected one it answers true.
    EXPECT_FALSE(runTask(stream->ensureMountConnected(sbcMount("1")))) << "not the selected mount";
    EXPECT_TRUE(runTask(stream->ensureMountConnected(sbcMount("2"))));

    // A failure with nothing stored to show is the page's error.
    fakeStreamMounts().failure = "Host unreachable";
    EXPECT_FALSE(runTask(stream->connectToMount(sbcMount("3"))));
    EXPECT_EQ(stream->listing().error(), "Could not list /: Host unreachable");
    // The cache service is there even though this mount could not be reached.
    EXPECT_EQ(stream->getStreamCacheService()->cacheDirPath(), documents() + "/stream_cache");
    fakeStreamMounts().failure.reset();

    // A flat library that stored its books shows them while its server is away.
    CloudMount flat = sbcMount("4");
    // Flat mode shows the stored books instead of a folder's listing, so the one row stored for
    // this mount is enough to open it without its server. The call then counts as a success and
    // sets no error.
    flat.flatMode = true;
    storeRow("/flat/one.epub", flat, "epub");
    fakeStreamMounts().failure = "Host unreachable";
    EXPECT_TRUE(runTask(stream->connectToMount(flat)));
    EXPECT_FALSE(stream->listing().error());
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"one.epub"}));
    fakeStreamMounts().failure.reset();

    stream->disconnect();
    EXPECT_FALSE(stream->mount());
    EXPECT_TRUE(stream->listing().entries().isEmpty());
    // Disconnecting also drops what was held in memory about the books, not only the listing and
    // the mount.
    EXPECT_FALSE(stream->getCachedMetadata(key("/flat/one.epub", flat)));
    EXPECT_EQ(stream->getStreamCacheService(), nullptr);
}

// A mount whose server is away stays the one shown: the page says which folder could not
// be listed and why, and Retry, once the server is back, lists that folder again rather
// than the library's root. The loading state can be left before any answer.
TEST_F(StreamBookControllerTest, AFailedFolderOrConnectionIsRetriedWhereItFailed)
{
    fakeStreamMounts().failure = "down.example: Connection refused";
    EXPECT_FALSE(runTask(stream->connectToMount(sbcMount("1"))));
    // The failed connection leaves its mount selected; retry() has no argument and needs it to
    // know what to connect to.
    ASSERT_TRUE(stream->mount());
    EXPECT_EQ(stream->listing().error(), "Could not list /: down.example: Connection refused");
    fakeStreamMounts().failure.reset();
    runTask(stream->retry());
    EXPECT_FALSE(stream->listing().error());
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"Comics", "a.pdf", "b.epub"}));

    cloud->failFolder("/Comics/", 500, "Server said no");
    EXPECT_FALSE(runTask(stream->enterFolder("/Comics/", 0.0)));
    // The folder that failed is kept apart from the current path, which still names the folder on
    // show. This is what lets retry() list /Comics/ and not the root.
    EXPECT_EQ(stream->failedFolder(), "/Comics/");
    // Giving the folder a listing again replaces its failure, so the retry succeeds.
    cloud->putFolder("/Comics/", {sbcFolder("/Comics/A/"), sbcFile("/Comics/x.cbz")});
    runTask(stream->retry());
    EXPECT_EQ(stream->browsing().currentPath(), "/Comics/");
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"A", "x.cbz"}));
    EXPECT_FALSE(stream->listing().error());

    // Leaving a listing that does not answer, and a connection that does not.
    for (const bool connecting : {false, true}) {
        SCOPED_TRACE(connecting ? "connecting" : "listing");
        fakeStreamMounts().failure.reset();
        ASSERT_TRUE(runTask(stream->connectToMount(sbcMount("1"))));
        Completer<void> release;
        // Shared with the detached coroutine, so the flag is still there if the call ends after
        // this round was left early.
        auto done = std::make_shared<bool>(false);
        if (connecting) {
            fakeStreamMounts().hold = release.future();
            launchDetached([](StreamBookController* c, std::shared_ptr<bool> out) -> QCoro::Task<> {
                co_await c->connectToMount(sbcMount("1"));
                *out = true;
            }(stream, done), QStringLiteral("held connect"));
        } else {
            cloud->holdListing = release.future();
            launchDetached([](StreamBookController* c, std::shared_ptr<bool> out) -> QCoro::Task<> {
                co_await c->enterFolder(QStringLiteral("/Comics/"));
                *out = true;
            }(stream, done), QStringLiteral("held listing"));
        }
        // Cancelling makes sense only once the call is under way, so the loading state is waited
        // for first.
        ASSERT_TRUE(processEventsUntil([&] { return stream->listing().isLoading(); }));
        stream->cancelLoading();
        EXPECT_FALSE(stream->listing().isLoading());
        EXPECT_FALSE(stream->isConnecting());
        EXPECT_EQ(stream->listing().error(), connecting ? "Could not list /: Cancelled" : "Could not list /Comics/: Cancelled");
        // The folder being entered was not reached, so the path remains the root in both rounds.
        EXPECT_EQ(stream->browsing().currentPath(), "/");
        // Both holds are lifted before the release so that the retry below does not wait on
        // anything.
        fakeStreamMounts().hold.reset();
        cloud->holdListing.reset();
        release.complete();
        // The cancelled call has now come back with its answer. Only after that does the next
        // check prove that the answer was dropped.
        ASSERT_TRUE(processEventsUntil([&] { return *done; }));
        EXPECT_TRUE(stream->listing().error()) << "a late answer changes nothing";
        runTask(stream->retry());
        EXPECT_FALSE(stream->listing().error());
        EXPECT_EQ(stream->browsing().currentPath(), connecting ? "/" : "/Comics/");
    }
}

// Real connectors against a port nobody listens on and a server that takes the connection
// and never answers: the page's error state names the folder and the connector's reason.
TEST_F(StreamBookControllerTest, DeadAndSilentServersReachTheErrorStateWithTheirReason)
{
    // Without a connector set for the mounts, each of them gets a real one for its type.
    fakeStreamMounts().anyMount.reset();
    // Listening once makes the system pick a free port and closing gives it up again, which leaves
    // a port that refuses connections.
    QTcpServer dead;
    ASSERT_TRUE(dead.listen(QHostAddress::LocalHost));
    const quint16 deadPort = dead.serverPort();
    dead.close();
    // Accepts and never says a word.
    QTcpServer silent;
    // Collecting the sockets keeps the connections open and counts them, so the number of attempts
    // can be checked at the end.
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&]() {
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            held.append(socket);
        }
    });
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    MountConnectorOptions options;
    // One second in place of the usual wait, so the silent server is given up soon.
    options.http.connectTimeout = std::chrono::seconds(1);
    fakeStreamMounts().setConnectorOptions(options);

    struct Case {
        const char* type;
        QString url;
        const char* reason;
    };
    const QString deadHost = QStringLiteral("127.0.0.1:%1").arg(deadPort);
    const Case cases[] = {
        {"webdav", QStringLiteral("http://%1/dav/").arg(deadHost), "Connection refused"},
        {"ftp", QStringLiteral("ftp://%1/").arg(deadHost), "Connection refused"},
        {"opds", QStringLiteral("http://%1/opds").arg(deadHost), "Connection refused"},
        {"komga", QStringLiteral("http://%1/").arg(deadHost), "Connection refused"},
        {"webdav", QStringLiteral("http://127.0.0.1:%1/dav/").arg(silent.serverPort()), "Connection timed out"},
    };
    // Counted up before use, so the mounts are 31 to 35 and no case sees the state of another.
    int id = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.url.toStdString());
        CloudMount mount = sbcMount(QString::number(++id), c.type);
        mount.url = c.url;
        mount.account.reset();
        // Far past the connector's own one-second time-out: only a hang fails here.
        bool connected = true;
        auto finished = std::make_shared<bool>(false);
        launchDetached([](StreamBookController* target, CloudMount chosen, bool* out, std::shared_ptr<bool> end) -> QCoro::Task<> {
            *out = co_await target->connectToMount(chosen);
            *end = true;
        }(stream, mount, &connected, finished), QStringLiteral("dead connect"));
        // The coroutine writes through a pointer to the local variable above, so it has to be
        // finished before this round ends.
        ASSERT_TRUE(processEventsUntil([&] { return *finished; }, std::chrono::seconds(90)));
        EXPECT_FALSE(connected);
        ASSERT_TRUE(stream->listing().error());
        const QString error = *stream->listing().error();
        // The message has two parts, the folder that was asked for and the connector's own reason.
        // The path is taken from the controller, since the cases do not all have to start at the
        // same folder.
        EXPECT_TRUE(error.startsWith(QStringLiteral("Could not list ") + stream->browsing().currentPath() + ": ")) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        EXPECT_FALSE(stream->listing().isLoading());
    }
    // At least one connection shows that the silent server was really reached; up to three leave
    // room for a repeated attempt but not for endless ones.
    EXPECT_GE(held.size(), 1);
    EXPECT_LE(held.size(), 3) << "the silent server is not asked again and again";
    // The sockets are children of the server. Deleting them here, while the server still exists,
    // takes them off its list, so they are not deleted twice.
    qDeleteAll(held);
}

// A 7z comic may be named .cb7 as well as .7z: both are listed, folder by folder and in
// a flat library, and both open as comics.
TEST_F(StreamBookControllerTest, SevenZipComicsAreListedUnderEitherName)
{
    cloud->putFolder("/", {sbcFile("/a.cb7"), sbcFile("/b.7z")});
    for (const bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flat" : "folders");
        // Two mounts, so the rows stored in the first round do not supply the books of the flat
        // round.
        CloudMount mount = sbcMount(flat ? "41" : "40");
        mount.flatMode = flat;
        ASSERT_TRUE(runTask(stream->connectToMount(mount)));
        // A flat library fills its listing by a scan that may still be running when
        // connectToMount() returns, so the entries are waited for.
        ASSERT_TRUE(processEventsUntil([&] { return stream->listing().entries().size() == 2; }, std::chrono::seconds(60)));
        QStringList names = sbcNames(stream->listing().entries());
        // Sorted here so that the check is about which files are listed and not about their order.
        names.sort();
        EXPECT_EQ(names, QStringList({"a.cb7", "b.7z"}));
        ASSERT_TRUE(stored("/a.cb7", mount));
        EXPECT_EQ(stored("/a.cb7", mount)->openMode, "comic");
    }
}

// A flat library's first scan is its listing: while it has never ended, no folder listing
// shows beside it or hides its failure, and Retry runs that scan again.
TEST_F(StreamBookControllerTest, AFlatLibrarysFailedFirstScanIsItsPageAndRetryScansAgain)
{
    CloudMount flat = sbcMount("42");
    flat.flatMode = true;
    cloud->failFolder("/", 0, "Connection reset by peer");
    // The count before connecting; a higher one afterwards shows that connecting asked for a scan
    // by itself.
    const int scans = stream->flat().scanRequests();
    // The result is not looked at, because the scan can still be on its way; the listing's state
    // is what is waited for and checked.
    runTask(stream->connectToMount(flat));
    EXPECT_GT(stream->flat().scanRequests(), scans);
    ASSERT_TRUE(processEventsUntil([&] { return !stream->listing().isLoading(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(stream->listing().error());
    EXPECT_TRUE(stream->listing().error()->contains("Connection reset by peer")) << stream->listing().error()->toStdString();
    EXPECT_TRUE(stream->listing().entries().isEmpty()) << "no root folder beside the failed scan";
    EXPECT_FALSE(stream->listing().isLoading());

    // Replaces the failure at the root and adds a folder, so the scan has to go down one level to
    // find the second book.
    cloud->putFolder("/", {sbcFolder("/Comics/"), sbcFile("/b.epub")});
    cloud->putFolder("/Comics/", {sbcFile("/Comics/x.cbz")});
    runTask(stream->retry());
    ASSERT_TRUE(processEventsUntil([&] { return stream->listing().entries().size() == 2; }, std::chrono::seconds(60)));
    EXPECT_FALSE(stream->listing().error());
    QStringList names = sbcNames(stream->listing().entries());
    names.sort();
    // Two entries could also be the root's "Comics" and "b.epub"; the names prove that the scan
    // supplied them, since x.cbz lies inside the folder and the folder itself is not shown.
    EXPECT_EQ(names, QStringList({"b.epub", "x.cbz"})) << "the scan's books, not the root's folders";
}

TEST_F(StreamBookControllerTest, EachKindOfMountStartsWhereItsLibraryIs)
{
    struct Case {
        const char* type;
        const char* libraryPath;
        const char* expected;
    };
    const Case cases[] = {
        {"webdav", "/books/", "/books/"},
        {"webdav", "", "/"},
        {"opds", "/catalog/", "/"},
        {"komga", "\\libraries\\7\\", "/libraries/7"},
    };
    int id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.libraryPath);
        CloudMount mount = sbcMount(QString::number(++id), c.type);
        mount.libraryPath = c.libraryPath;
        // The folder is offered under the expected path, so the listing finds it if the controller
        // starts there.
        cloud->putFolder(c.expected, {});
        runTask(stream->connectToMount(mount));
        EXPECT_EQ(stream->browsing().currentPath(), c.expected);
    }
}

// A delete request that fails does not settle the matter: the server is asked whether the file is
// still there, and the row goes only when it is known to be gone. If that question fails too, the
// book is kept.
TEST_F(StreamBookControllerTest, ADeleteCountsOnlyWhenTheServerNoLongerHasTheFile)
{
    struct Case {
        const char* name;
        bool refuse;        // the delete request fails
        bool keepListed;    // the server still lists the file afterwards
        bool checkFails;    // the look-up after a failed delete fails too
        bool deleted;
    };
    const Case cases[] = {
        {"deleted", false, false, false, true},
        {"refused, still there", true, true, false, false},
        {"refused, yet gone", true, false, false, true},
        {"refused, and the check fails", true, false, true, false},
    };
    ASSERT_TRUE(runTask(stream->connectToMount(sbcMount("1"))));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/del%1.epub").arg(++n);
        // Works on a copy of the root with one more file and puts it back as a whole; files left
        // from earlier cases stay in it.
        QList<CloudFileInfo> root = cloud->folders.value("/");
        root.append(sbcFile(path));
        cloud->putFolder("/", root);
        // The new file gets its row from this listing, and the delete below needs the row.
        runTask(stream->refreshFileList());
        ASSERT_TRUE(stored(path));
        if (c.refuse) {
            cloud->refuseDelete.insert(path);
            if (!c.keepListed) {
                cloud->remove(path); // the server dropped it though it answered an error
            }
        }
        if (c.checkFails) {
            cloud->infoFails.insert(path);
        }
        EXPECT_EQ(runTask(stream->deleteMountedBookFile(stored(path), sbcFile(path))), c.deleted);
        EXPECT_EQ(stored(path).has_value(), !c.deleted);
        // In the last case the cloud has dropped the file, yet the entry stays on screen: neither
        // the request nor the check gave an answer to act on.
        EXPECT_EQ(stream->listing().entry(path).has_value(), !c.deleted || c.keepListed);
    }
    stream->disconnect();
    const std::optional<StreamBook> none;
    // Without a connected mount there is no server to delete from, and that is an error, not a
    // plain false.
    EXPECT_THROW(runTask(stream->deleteMountedBookFile(none, sbcFile("/a.pdf"))), StateError);
}

// A session reading one remote book aloud; at its stop it notes whether the book's cached
// copy was still there.
class SbcReadingAloud : public ReaderSpeechSessionController {
public:
    QString key;
    QString cachedCopy;
    bool active = true;
    QList<bool> copyThereAtStop;
    QList<bool> autoSyncs;
    QString bookKey() const override { return key; }
    bool isActive() const override { return active; }
    // Looks at the file at the moment of the call, so the list shows whether stopping came before
    // the files were removed. Marking the session inactive keeps it from counting as still
    // reading.
    QCoro::Task<> stop(bool autoSync) override
    {
        autoSyncs << autoSync;
        copyThereAtStop << QFile::exists(cachedCopy);
        active = false;
        co_return;
    }
};

TEST_F(StreamBookControllerTest, ABookReadAloudStopsBeingReadBeforeItsFilesGo)
{
    const CloudMount mount = sbcMount("1");
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    // Registered under the base type, because that is the type the session is looked up by; the
    // cast gives the test back its own fields.
    auto* session = static_cast<SbcReadingAloud*>(
        ControllerRegistry::instance().put<ReaderSpeechSessionController>(std::make_unique<SbcReadingAloud>()));
    // Lays down a row and a cached copy for a path and returns the row as read from the table,
    // ready to be deleted.
    const auto storedBook = [&](const QString& path) {
        storeRow(path, mount);
        writeFile(documents() + "/stream_cache/" + key(path) + ".cbz");
        return *stored(path);
    };
    // Each case names the book read aloud and what is removed. Only the first removes a different
    // book, so there the session must go on; in the last two the book goes because the folder
    // above it does.
    const struct {
        const char* what;
        const char* read;
        std::function<void()> remove;
        bool stops;
    } cases[] = {
        {"another book goes", "/Comics/x.cbz",
         [&]() { runTask(stream->deleteStreamBookAndCache(storedBook("/b.epub"))); }, false},
        {"the book goes", "/Comics/x.cbz",
         [&]() { runTask(stream->deleteStreamBookAndCache(storedBook("/Comics/x.cbz"))); }, true},
        {"its folder goes", "/Comics/A/y.cbz",
         [&]() {
             storedBook("/Comics/A/y.cbz");
             runTask(stream->deleteStreamFolderAndContents("/Comics/A/", mount));
         },
         true},
        {"its folder is removed only here", "/Comics/A/y.cbz",
         [&]() {
             storedBook("/Comics/A/y.cbz");
             runTask(stream->removeStreamFolderOnlyHere("/Comics/A/"));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The session names its book by "stream:" and the unique id, which is what a removed book
        // is compared with.
        session->key = "stream:" + key(c.read);
        session->cachedCopy = documents() + "/stream_cache/" + key(c.read) + ".cbz";
        session->active = true;
        session->copyThereAtStop.clear();
        session->autoSyncs.clear();
        // An earlier case may have deleted this file, and without it the check at the stop would
        // fail for the wrong reason.
        writeFile(session->cachedCopy);
        c.remove();
        // One entry means stop() was called exactly once, and true means the copy still existed
        // then. For an unrelated book the list stays empty.
        EXPECT_EQ(session->copyThereAtStop, c.stops ? QList<bool>({true}) : QList<bool>());
        EXPECT_EQ(session->autoSyncs, c.stops ? QList<bool>({false}) : QList<bool>()) << "no sync starts for it";
        EXPECT_EQ(QFile::exists(session->cachedCopy), !c.stops);
    }
    // Takes the session out of the registry again, so later code does not find one that reads
    // nothing.
    ControllerRegistry::instance().remove<ReaderSpeechSessionController>();
}

TEST_F(StreamBookControllerTest, DeletingAFolderTakesWhatLiesUnderItAndNothingBeside)
{
    const CloudMount mount = sbcMount("1");
    // Three neighbours of the folder to delete: a book inside it, a comic stored under the
    // folder's own path without the closing slash, and a book in a folder whose name merely begins
    // the same way. A plain comparison with "/Comics/A" would take the third one along.
    for (const QString& path : {QStringLiteral("/Comics/A/x.cbz"), QStringLiteral("/Comics/A"), QStringLiteral("/Comics/AB/y.cbz")}) {
        storeRow(path, mount, path == "/Comics/A" ? "folder" : "cbz"); // "/Comics/A" is an image-folder comic
        writeFile(coverFile(path));
        // An extracted comic keeps its pages in a folder named after the unique id, which has to
        // go together with the row and the cover.
        writeFile(documents() + "/stream_cache/" + key(path) + "_pages/1.png");
    }
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    ASSERT_TRUE(runTask(stream->enterFolder("/Comics/")));
    EXPECT_EQ(runTask(stream->countStoredBooksUnder("/Comics/A/")), 2) << "x.cbz and the folder comic, not AB's";
    EXPECT_TRUE(runTask(stream->deleteMountedBookFile(std::nullopt, sbcFolder("/Comics/A/"))));
    // The server gets a single request for the folder, not one for each book below it.
    EXPECT_EQ(cloud->deleted, QStringList({"/Comics/A/"}));
    for (const QString& path : {QStringLiteral("/Comics/A/x.cbz"), QStringLiteral("/Comics/A"), QStringLiteral("/Comics/A/y.cbz")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(stored(path));
        EXPECT_FALSE(QFile::exists(coverFile(path)));
        EXPECT_FALSE(QDir(documents() + "/stream_cache/" + key(path) + "_pages").exists());
    }
    EXPECT_TRUE(stored("/Comics/AB/y.cbz"));
    EXPECT_TRUE(QFile::exists(coverFile("/Comics/AB/y.cbz")));
    // The listing on show loses the deleted folder as well, without a refresh from the test.
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"x.cbz"}));
}

TEST_F(StreamBookControllerTest, OldSortKeysMoveIntoTheTableOnce)
{
    PreferencesStore& prefs = MainController::cachedPrefs();
    runTask(prefs.setString("streamSortMethod", "size"));
    runTask(prefs.setString("streamSortAscending", "false"));
    runTask(prefs.setString("streamFolderSortMode_f1", "individual"));
    runTask(prefs.setString("streamFolderSortMethod_f1", "modifiedTime"));
    runTask(prefs.setString("streamFolderSortMode_f2", "global"));

    // The first read moves the old preferences into the table. The global pair becomes the global
    // setting returned here, and each folder's keys become a row marked "legacy:" with the
    // folder's old id.
    const StreamSortSetting global = runTask(StreamSortStore::readGlobal(prefs));
    EXPECT_EQ(global.method(), "size");
    EXPECT_FALSE(global.ascending());
    for (const char* gone : {"streamSortMethod", "streamSortAscending", "streamFolderSortMode_f1", "streamFolderSortMethod_f1",
                             "streamFolderSortMode_f2"}) {
        EXPECT_FALSE(prefs.containsKey(gone)) << gone;
    }
    // One row each for f1 and f2. They wait under the old ids until their folders are read,
    // because the new id is not known before that.
    EXPECT_EQ(rows("SELECT * FROM StreamSortSettings WHERE scope_id LIKE 'legacy:%'").size(), 2u);

    // The folder's first read takes its legacy row over as its own.
    const StreamFolderSortSettings folder("new-f1", "f1", false);
    const StreamFolderSortSettings::State state = runTask(folder.read());
    EXPECT_FALSE(state.useGlobal);
    EXPECT_EQ(state.method, "modifiedTime");
    // No direction was stored for f1, so it is ascending.
    EXPECT_TRUE(state.ascending);
    EXPECT_TRUE(rows("SELECT * FROM StreamSortSettings WHERE scope_id = 'legacy:f1'").isEmpty());
    EXPECT_EQ(rows("SELECT sort_method FROM StreamSortSettings WHERE scope_id = 'folder:new-f1'").value(0).value("sort_method").toString(),
              "modifiedTime");

    // The settings lookup answers the two keys from the table; writes go there too.
    runTask(main().putData("streamSortMethod", "readTime"));
    EXPECT_EQ(runTask(main().getData("streamSortMethod", "name")), "readTime");
    EXPECT_FALSE(prefs.containsKey("streamSortMethod"));
    // The direction accepts only a truth value, so another text is refused before it can reach the
    // table.
    EXPECT_THROW(runTask(main().putData("streamSortAscending", "maybe")), FormatError);
}

TEST_F(StreamBookControllerTest, OpenModesFollowTheFileAndTheLibraryType)
{
    struct Case {
        const char* name;
        bool folder;
        const char* libraryType;
        bool option;
        bool direct;
        const char* mode;
    };
    // The library type decides only where a file can be read in two ways: a .mobi is a comic in a
    // comic library and a novel in a mixed one. A .pdf stays a pdf and an .azw3 a novel in
    // whatever library the table gives. With the option off, none of these entries is read
    // directly.
    const Case cases[] = {
        {"a.mobi", false, "comic", true, true, "comic"},
        {"a.mobi", false, "mixed", true, false, "novel"},
        {"a.epub", false, "novel", false, false, "novel"},
        {"a.cbz", false, "mixed", true, true, "comic"},
        {"a.pdf", false, "novel", true, true, "pdf"},
        {"a.azw3", false, "comic", true, true, "novel"},
        {"Pages", true, "mixed", true, true, "comic"},
        {"Pages", true, "mixed", false, false, "comic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.libraryType);
        CloudMount mount = sbcMount("1");
        mount.libraryType = c.libraryType;
        // The library type is taken from the connected mount, so each case connects anew.
        runTask(stream->connectToMount(mount));
        CloudFileInfo entry = c.folder ? sbcFolder(QStringLiteral("/%1/").arg(c.name)) : sbcFile(QStringLiteral("/") + c.name);
        EXPECT_EQ(stream->shouldDirectReadStreamFile(entry, c.option), c.direct);
        EXPECT_EQ(stream->defaultOpenModeForStreamFile(entry, std::nullopt), c.mode);
    }
    // A stored mode the file offers wins; one it does not offer is ignored.
    StreamBook read;
    read.openMode = "comic";
    // An .epub can be opened as a comic, so the stored mode is kept; a .pdf cannot, so the same
    // mode gives way to "pdf".
    EXPECT_EQ(stream->defaultOpenModeForStreamFile(sbcFile("/a.epub"), read), "comic");
    EXPECT_EQ(stream->defaultOpenModeForStreamFile(sbcFile("/a.pdf"), read), "pdf");
    // Each part is padded to two digits: 5 March, 9:07:02 is written as 2024-03-05-09:07:02.
    EXPECT_EQ(StreamBookController::lastTimeStamp(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 2))), "2024-03-05-09:07:02");
}

} // namespace

namespace {

// rclone serving a folder of the test on a free port of 127.0.0.1.
class StreamDavServer {
public:
    // True only when the server accepts connections. It is false without an rclone program,
    // without a usable folder, or when the process does not start or open its port in time.
    bool start()
    {
        const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        if (rclone.isEmpty() || !root.isValid()) {
            return false;
        }
        // Lets the system choose a free port and gives it up again, so rclone can be told a number
        // that is known beforehand.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
        probe.close();
        // The empty configuration keeps the settings of the user who runs the tests out of it.
        server.start(rclone, {"serve", "webdav", root.path(), "--addr", QStringLiteral("127.0.0.1:%1").arg(port), "--user",
                              "reader", "--pass", "dav-pass", "--config", "/dev/null"});
        if (!server.waitForStarted(60000)) {
            return false;
        }
        // A started process does not listen yet, so the port is tried until a connection succeeds.
        return processEventsUntil([this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(200);
        });
    }
    // Waits until the process has ended, so it no longer serves the folder when the members are
    // destroyed and the temporary folder is removed with them.
    ~StreamDavServer()
    {
        server.kill();
        server.waitForFinished(60000);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port); }
    // Writes the file straight to the disk that the server serves. The length is what matters,
    // since the test sorts by size.
    void put(const QString& path, qint64 size)
    {
        const QString file = root.path() + path;
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray(size, 'x'));
    }
    // Looks at the disk and not at the server or the controller, so a delete is confirmed by
    // something neither of them reports.
    bool exists(const QString& path) const { return QFileInfo::exists(root.path() + path); }

    QTemporaryDir root;
    QProcess server;
    quint16 port = 0;
};

// Finds an entry by the name shown and returns a copy, which stays valid when the listing changes
// afterwards. The first match wins, and no match gives no value.
std::optional<CloudFileInfo> sbcListed(const QList<CloudFileInfo>& files, const QString& name)
{
    for (const CloudFileInfo& file : files) {
        if (file.name == name) {
            return file;
        }
    }
    return std::nullopt;
}

} // namespace

TEST_F(StreamBookControllerTest, AWebDavLibraryIsBrowsedSortedAndDeletedOnItsServer)
{
    StreamDavServer dav;
    if (!dav.start()) {
        GTEST_SKIP() << "rclone is not installed";
    }
    dav.put("/Books/a.epub", 300);
    dav.put("/Books/zz.cbz", 100);
    dav.put("/Books/Fantasy/two.pdf", 50);
    dav.put("/Books/Fantasy/Deep/one.epub", 20);
    // The real mount controller and its WebDAV connector.
    SecureStorageService secure(std::make_shared<MemoryKeychain>());
    // The registered mount controller is taken out first, so that the new, real one is the one
    // found under this type.
    ControllerRegistry::instance().remove<CloudMountController>();
    auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
    mounts->setSecureStorageForTesting(&secure);
    // The stored mounts have to be loaded before one is added.
    runAwait(mounts->initialDataReady());
    ASSERT_TRUE(runTask(mounts->addMount(QStringLiteral("Dav"), QStringLiteral("webdav"), dav.url(), QStringLiteral("reader"),
                                         QStringLiteral("dav-pass"), QString(), QString(), QString(), false)));
    // A copy: the three changes below apply to the mount handed to connectToMount() and not to the
    // one the mount controller keeps.
    CloudMount mount = mounts->mounts().value(0);
    mount.libraryPath = "/Books/";
    mount.flatMode = false;
    mount.libraryMode = true;

    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    ASSERT_FALSE(stream->listing().error()) << stream->listing().error()->toStdString();
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"Fantasy", "a.epub", "zz.cbz"}));
    const std::optional<CloudFileInfo> fantasy = sbcListed(stream->listing().entries(), "Fantasy");
    ASSERT_TRUE(fantasy);
    ASSERT_TRUE(runTask(stream->enterFolder(fantasy->path, 0.0)));
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"Deep", "two.pdf"}));
    ASSERT_TRUE(runTask(stream->enterFolder(sbcListed(stream->listing().entries(), "Deep")->path, 0.0)));
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"one.epub"}));
    EXPECT_TRUE(stored(sbcListed(stream->listing().entries(), "one.epub")->path, mount));
    // Two steps up, from Deep to Fantasy and from there to the library's start, where the sorting
    // is checked.
    runTask(stream->goBack(0));
    runTask(stream->goBack(0));

    // Sorted by size, largest first, folders still ahead.
    runTask(StreamFolderSortSettings(std::nullopt, std::nullopt, false).write("size", false));
    runTask(stream->listing().applySortSettings());
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"Fantasy", "a.epub", "zz.cbz"}));
    runTask(StreamFolderSortSettings(std::nullopt, std::nullopt, false).write("size", true));
    runTask(stream->listing().applySortSettings());
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"Fantasy", "zz.cbz", "a.epub"}));

    // A file and a folder deleted on the server, and here with their rows.
    const CloudFileInfo book = *sbcListed(stream->listing().entries(), "a.epub");
    ASSERT_TRUE(runTask(stream->deleteMountedBookFile(stored(book.path, mount), book)));
    EXPECT_FALSE(dav.exists("/Books/a.epub"));
    EXPECT_FALSE(stored(book.path, mount));
    // No row is given for a folder. The files inside it go on the server, and so do the rows that
    // browsing it had stored.
    ASSERT_TRUE(runTask(stream->deleteMountedBookFile(std::nullopt, *fantasy)));
    EXPECT_FALSE(dav.exists("/Books/Fantasy"));
    EXPECT_TRUE(rows("SELECT * FROM StreamBooks WHERE remote_path LIKE '%Fantasy%'").isEmpty());
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"zz.cbz"}));

    // Disconnected in the middle of a listing: the late answer writes nothing.
    bool refreshed = false;
    // The refresh runs until it first has to wait for the server and then returns here, so
    // disconnect() falls in the middle of it.
    launchDetached([](StreamBookController* s, bool* done) -> QCoro::Task<> {
        co_await s->refreshFileList();
        *done = true;
    }(stream, &refreshed), QStringLiteral("refresh"));
    stream->disconnect();
    // The checks are worth something only after the overtaken refresh has ended; before that an
    // empty listing would prove nothing.
    ASSERT_TRUE(processEventsUntil([&] { return refreshed; }));
    EXPECT_TRUE(stream->listing().entries().isEmpty());
    EXPECT_FALSE(stream->listing().error());
    EXPECT_FALSE(stream->listing().isLoading());
}

namespace {

// The frame of an Atom feed with the OPDS name space; the entries, and links such as the one to a
// next page, are passed in as finished XML.
QByteArray sbcFeed(const QByteArray& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:opds=\"http://opds-spec.org/2010/catalog\">"
           "<title>Catalogue</title>" +
           entries + "</feed>";
}

// One entry with a single acquisition link. The link's type is EPUB, and the listing shows the
// book as its title with that extension, "Dune.epub" for "Dune".
QByteArray sbcFeedBook(const QByteArray& title, const QByteArray& href)
{
    return "<entry><title>" + title + "</title><author><name>Ann</name></author><updated>2024-05-01T10:00:00Z</updated>"
           "<link rel=\"http://opds-spec.org/acquisition\" href=\"" + href +
           "\" type=\"application/epub+zip\" length=\"1234\"/></entry>";
}

ScriptedHttpServer::Reply sbcReply(const QByteArray& type, const QByteArray& body)
{
    return {200, {{"Content-Type", type}}, body, -1};
}

} // namespace

// A catalogue lists in the order it means (calibre's root: newest first, then by title,
// authors, languages; its "By Title" by title sort, "The Saga, Vol. 3" under S) until the
// user picks a sort for the folder, and gets it back when the folder follows none again.
TEST_F(StreamBookControllerTest, OpdsFoldersKeepTheCataloguesOrderUntilTheUserPicksASort)
{
    CalibreReplay calibre(CalibreReplay::Login::digest);
    // The replay works from recorded answers, so without them there is nothing to test.
    ASSERT_TRUE(calibre.loaded());
    SecureStorageService secure(std::make_shared<MemoryKeychain>());
    ControllerRegistry::instance().remove<CloudMountController>();
    auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
    mounts->setSecureStorageForTesting(&secure);
    runAwait(mounts->initialDataReady());
    const std::optional<CloudMount> opds =
        runTask(mounts->addMount(QStringLiteral("calibre"), QStringLiteral("opds"), calibre.address() + QStringLiteral("/opds"),
                                 QString::fromLatin1(CalibreReplay::user), QString::fromLatin1(CalibreReplay::password),
                                 QString(), QString(), QString(), false));
    ASSERT_TRUE(opds);
    ASSERT_TRUE(runTask(stream->connectToMount(*opds)));
    ASSERT_FALSE(stream->listing().error()) << stream->listing().error()->toStdString();
    // The order of the feed itself. By name "By Authors" would be first, so a sorted listing
    // cannot be mistaken for it.
    const QStringList feeds{"By Newest", "By Title", "By Authors", "By Languages", "Library: lib"};
    EXPECT_EQ(sbcNames(stream->listing().entries()), feeds);
    // The global sort (by name, the default) is not the catalogue's.
    runTask(StreamFolderSortSettings(std::nullopt, std::nullopt, false).write("name", true));
    runTask(stream->listing().applySortSettings());
    EXPECT_EQ(sbcNames(stream->listing().entries()), feeds);

    // A folder without an id has nowhere to keep a sort, and the settings used below would then be
    // the global ones.
    ASSERT_TRUE(stream->listing().folderSortId()) << "the catalogue's root has a sort of its own";
    const StreamFolderSortSettings root = stream->listing().folderSortSettings();
    // The folder has to leave the global sort first and then gets its own, by name downwards,
    // which gives L, T, N, Languages, Authors.
    runTask(root.setUseGlobal(false));
    runTask(root.write("name", false));
    runTask(stream->listing().applySortSettings());
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"Library: lib", "By Title", "By Newest", "By Languages", "By Authors"}));
    // Following the global sort again means the catalogue's order for an OPDS folder, although the
    // global sort is still set to the name.
    runTask(root.setUseGlobal(true));
    runTask(stream->listing().applySortSettings());
    EXPECT_EQ(sbcNames(stream->listing().entries()), feeds);

    // The second entry is "By Title", because the feed's order is back; under the sort tried
    // before it would be another feed.
    ASSERT_TRUE(runTask(stream->enterFolder(stream->listing().entries()[1].path, 0.0)));
    // The order cannot be had from the names: "The Saga, Vol. 3" stands between "Pictures" and
    // "Scripts", where a sort by the name shown would move it behind "St. Ives".
    EXPECT_EQ(sbcNames(stream->listing().entries()),
              QStringList({"1.5.pdf", "a-manual.text-outline.txt", "Dr. No.epub", "Dune.epub", "Emma.epub", "Inline Text.epub",
                           "Mixed Formats.cbz", "Pages.cbz", "Pictures.mobi", "The Saga, Vol. 3.epub", "Scripts.epub",
                           "St. Ives.epub", "Vertical Ruby.epub"}));
}

// Catalogue mounts connect through the real mount controller and browse as virtual
// folders: an OPDS feed with a sub-catalogue, and a Komga library's series and books.
TEST_F(StreamBookControllerTest, OpdsAndKomgaMountsConnectThroughTheMountsAndBrowseTheirCatalogues)
{
    const QByteArray atom = "application/atom+xml;profile=opds-catalog";
    const QByteArray json = "application/json";
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request& request) -> ScriptedHttpServer::Reply {
        // Only the path is compared, so a request with query parameters, such as a library id,
        // finds its answer too.
        const QString path = QUrl(QString::fromUtf8(request.target)).path();
        if (path == QLatin1String("/opds")) {
            // A book and a sub-catalogue in one feed: the link of the kind "navigation" has to
            // turn into a folder, the acquisition link into a file.
            return sbcReply(atom, sbcFeed(sbcFeedBook("Dune", "/get/1.epub") +
                                          "<entry><title>New</title><link rel=\"subsection\" "
                                          "type=\"application/atom+xml;profile=opds-catalog;kind=navigation\" "
                                          "href=\"/opds/new\"/></entry>"));
        }
        if (path == QLatin1String("/opds/new")) {
            return sbcReply(atom, sbcFeed(sbcFeedBook("Emma", "/get/2.epub")));
        }
        if (path == QLatin1String("/api/v1/libraries")) {
            return sbcReply(json, R"([{"id":"L1","name":"Comics"}])");
        }
        // The series belongs to library L1 and its book is served under the series' own address,
        // so browsing takes two steps: library to series, series to books.
        if (path == QLatin1String("/api/v1/series")) {
            return sbcReply(json, R"({"content":[{"id":"S1","name":"Patrol","libraryId":"L1","booksCount":1}]})");
        }
        if (path == QLatin1String("/api/v1/series/S1/books")) {
            return sbcReply(json, R"({"content":[{"id":"B1","name":"vol1.cbz","seriesId":"S1","libraryId":"L1",)"
                                  R"("sizeBytes":50,"media":{"mediaType":"application/zip","pagesCount":5}}]})");
        }
        return {404, {}, {}, -1};
    });
    SecureStorageService secure(std::make_shared<MemoryKeychain>());
    ControllerRegistry::instance().remove<CloudMountController>();
    auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
    mounts->setSecureStorageForTesting(&secure);
    runAwait(mounts->initialDataReady());

    const std::optional<CloudMount> opds = runTask(mounts->addMount(QStringLiteral("Cat"), QStringLiteral("opds"),
                                                                    server.baseAddress() + QStringLiteral("/opds"), QString(),
                                                                    QString(), QString(), QString(), QString(), false));
    ASSERT_TRUE(opds);
    ASSERT_TRUE(runTask(stream->connectToMount(*opds)));
    ASSERT_FALSE(stream->listing().error()) << stream->listing().error()->toStdString();
    EXPECT_EQ(stream->browsing().currentPath(), "/");
    // The book stands before the folder, unlike in a WebDAV listing, where folders are put first.
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"Dune.epub", "New"})) << "the feed's order";
    const std::optional<CloudFileInfo> fresh = sbcListed(stream->listing().entries(), "New");
    ASSERT_TRUE(fresh && fresh->isFolder);
    ASSERT_TRUE(runTask(stream->enterFolder(fresh->path, 0.0)));
    ASSERT_EQ(stream->listing().entries().size(), 1);
    EXPECT_TRUE(stream->listing().entries().front().name.startsWith("Emma"));
    // An author cannot come from a file name, so it must have been carried over from the feed's
    // entry.
    EXPECT_EQ(stream->listing().entries().front().author, "Ann") << "the feed's own fields reach the listing";
    EXPECT_FALSE(stored(stream->listing().entries().front().path, *opds)) << "a catalogue's listing stores no rows";
    EXPECT_FALSE(stream->canDeleteMountedFiles()) << "a catalogue's books are not deleted from it";

    const std::optional<CloudMount> added = runTask(mounts->addMount(QStringLiteral("Komga"), QStringLiteral("komga"),
                                                                     server.baseAddress(), QString(), QStringLiteral("api-key"),
                                                                     QString(), QString(), QString(), false));
    ASSERT_TRUE(added);
    // A copy with a library path, since the mount was added without one; the stored mount is left
    // as it is.
    CloudMount komga = *added;
    komga.libraryPath = QStringLiteral("/libraries/L1/");
    ASSERT_TRUE(runTask(stream->connectToMount(komga)));
    ASSERT_FALSE(stream->listing().error()) << stream->listing().error()->toStdString();
    EXPECT_TRUE(stream->isKomgaMount());
    EXPECT_EQ(stream->browsing().currentPath(), "/libraries/L1");
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"Patrol"}));
    // The library id goes to the server as part of the request, so the choice of series is made
    // there and not by filtering afterwards.
    EXPECT_TRUE(server.requests().last().target.contains("library_id=L1"));
    ASSERT_TRUE(runTask(stream->enterFolder(stream->listing().entries().front().path, 0.0)));
    EXPECT_EQ(sbcNames(stream->listing().entries()), QStringList({"vol1.cbz"}));
    EXPECT_TRUE(stream->browsing().canGoBack());
    runTask(stream->goBack(0));
    // Going back ends at the library's own path, where this mount started, and not at "/".
    EXPECT_EQ(stream->browsing().currentPath(), "/libraries/L1");
}

// A catalogue of several pages shows its first pages while the rest is on its way: when
// the server is asked for the last page, the books of the earlier ones are on screen and
// the loading state is over. A silent reload of the same folder keeps the whole listing
// on screen until its last page is in.
TEST_F(StreamBookControllerTest, ALongCatalogueShowsItsFirstPagesWhileTheRestArrives)
{
    const QByteArray atom = "application/atom+xml;profile=opds-catalog;kind=acquisition";
    // Builds the link by which a feed points to its following page; the last page has none, and
    // that ends the listing.
    const auto next = [](const QByteArray& href) {
        return "<link rel=\"next\" type=\"application/atom+xml;profile=opds-catalog;kind=acquisition\" href=\"" + href +
               "\"/>";
    };
    QList<QStringList> shownAtLastPage;
    QList<bool> loadingAtLastPage;
    // The handler looks at the controller while it answers, which shows what a user would see at
    // the moment the last page is still missing.
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request& request) -> ScriptedHttpServer::Reply {
        const QUrl url(QString::fromUtf8(request.target));
        const QString page = QUrlQuery(url).queryItemValue(QStringLiteral("page"));
        if (url.path() != QLatin1String("/opds")) {
            return {404, {}, {}, -1};
        }
        // A request without a page number is the first page. It brings two books, page 2 one more,
        // and the page after that the last one.
        if (page.isEmpty()) {
            return sbcReply(atom, sbcFeed(sbcFeedBook("Dune", "/get/1.epub") + sbcFeedBook("Emma", "/get/2.epub") +
                                          next("/opds?page=2")));
        }
        if (page == QLatin1String("2")) {
            return sbcReply(atom, sbcFeed(sbcFeedBook("Kindred", "/get/3.epub") + next("/opds?page=3")));
        }
        // Noted before the reply is made, so Solaris cannot be on screen yet in the first listing.
        shownAtLastPage.append(sbcNames(stream->listing().entries()));
        loadingAtLastPage.append(stream->listing().isLoading());
        return sbcReply(atom, sbcFeed(sbcFeedBook("Solaris", "/get/4.epub")));
    });
    SecureStorageService secure(std::make_shared<MemoryKeychain>());
    ControllerRegistry::instance().remove<CloudMountController>();
    auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
    mounts->setSecureStorageForTesting(&secure);
    runAwait(mounts->initialDataReady());
    const std::optional<CloudMount> opds = runTask(mounts->addMount(QStringLiteral("Long"), QStringLiteral("opds"),
                                                                    server.baseAddress() + QStringLiteral("/opds"), QString(),
                                                                    QString(), QString(), QString(), QString(), false));
    ASSERT_TRUE(opds);
    // Drops anything noted while the mount was being added, so that the counts below are those of
    // the listing alone.
    shownAtLastPage.clear();
    loadingAtLastPage.clear();

    ASSERT_TRUE(runTask(stream->connectToMount(*opds)));
    ASSERT_FALSE(stream->listing().error()) << stream->listing().error()->toStdString();
    const QStringList all{"Dune.epub", "Emma.epub", "Kindred.epub", "Solaris.epub"};
    EXPECT_EQ(sbcNames(stream->listing().entries()), all);
    // The last page was asked for once; a listing that was fetched twice would show here.
    ASSERT_EQ(shownAtLastPage.size(), 1);
    EXPECT_EQ(shownAtLastPage.front(), QStringList({"Dune.epub", "Emma.epub", "Kindred.epub"}));
    EXPECT_FALSE(loadingAtLastPage.front());

    // The same pages are fetched again, but now the four books are on show throughout. Replacing
    // them page by page would shorten the list under the reader, and the second note would hold
    // only three names.
    ASSERT_TRUE(runTask(stream->reloadFileList()));
    ASSERT_EQ(shownAtLastPage.size(), 2);
    EXPECT_EQ(shownAtLastPage.back(), all) << "a silent reload shows no partial listing";
    EXPECT_EQ(sbcNames(stream->listing().entries()), all);
}
