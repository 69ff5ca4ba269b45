// What the stream grids load and what the user edits on remote books: the folder and
// series cover queues (choice, memory, limits, gating by scroll speed, cancellation), the
// load scope's owner counts, custom covers (row first, rolled back on a failed install),
// metadata edits and refetches, manual folder covers, flat selection, home lists and a
// series' read mark.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/stream_library/stream_load_scope.h"
#include "app/service/cloud/komga_service.h"
#include "app/service/mounted_book_cover_service.h"
#include "app/service/secure_storage_service.h"
#include "platform/background_task.h"
#include "platform/locale_code.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/memory_keychain.h"
#include "tests/support/qstring_print.h"
#include "tests/support/test_paths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using SllOps = DatabaseControllerStreamLibraryOperations;

// The id goes into the url as well, so sllMount("2") is another address and not just another id.
// Url and account matter beyond connecting: key() builds unique ids from the mount's identityUrl()
// and identityAccount(), and those ids name both the database rows and the files under
// stream_covers.
CloudMount sllMount(const QString& id = QStringLiteral("1"))
{
    CloudMount mount{id, QStringLiteral("Shelf ") + id, QStringLiteral("webdav")};
    mount.url = QStringLiteral("https://dav.example/") + id + QLatin1Char('/');
    mount.account = QStringLiteral("ann");
    return mount;
}

// The name is the last section of the path, so "/Art/a.cbz" is listed as "a.cbz". The modification
// time is fixed, which keeps two listings of one path equal. The size is only what the listing
// claims; the bytes a test wants served go into cloud->contents separately.
CloudFileInfo sllFile(const QString& path, qint64 size = 10)
{
    return CloudFileInfo{path.section(QLatin1Char('/'), -1), path, false, size, QDateTime::fromSecsSinceEpoch(1700000000)};
}

// A folder path ends in a slash, so its last section is empty and the name is the one before it:
// "/Art/" splits into "", "Art" and "", and section -2 gives "Art".
CloudFileInfo sllFolder(const QString& path)
{
    return CloudFileInfo{path.section(QLatin1Char('/'), -2, -2), path, true, 0, {}};
}

// One flat colour, encoded in memory. Tests tell pictures apart by their size, or by colour where
// the format is PNG: that is lossless, so a pixel can be compared exactly, which JPEG does not
// promise.
QByteArray sllImage(int width, int height, const char* format, QRgb colour = 0xFF3366AA)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

class StreamLibraryLoadsTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        runTask(DatabaseController::instance().database());
        // The registry takes the unique_ptr, so it owns the controller and stream is only a
        // borrowed pointer into it.
        stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        stream->setDocumentsPath(documents());
        // The fixture's cloud answers for the mounts by default. A test that needs another server
        // has to replace anyMount before it connects.
        fakeStreamMounts().anyMount = cloud;
        // The loads read their time from the clock member, so for them time passes only when a
        // test adds to it. Scroll speed and grace periods can then be checked to the millisecond
        // without sleeping.
        stream->metadataLoads().setClock([this]() { return clock; });
    }

    // Lets a test name a row or a cover file before the controller has written it. A test on a
    // mount other than the default must pass that mount, since its address and account are part of
    // the id.
    QString key(const QString& path, const CloudMount& mount = sllMount()) const
    {
        return StreamBook::generateUniqueId(mount.identityUrl(), path, mount.identityAccount());
    }
    // Reads the database and not the controller's cache, so it shows what was really persisted.
    // Empty when there is no row for the path.
    std::optional<StreamBook> stored(const QString& path)
    {
        const SqlRows found = runTask(SllOps::queryStreamBookByUniqueId(key(path)));
        return found.isEmpty() ? std::nullopt : std::optional(StreamBook::fromMap(found.front()));
    }
    // Inserts the row and reads it back, because streamBookId is given by the database and callers
    // need it. The result is a snapshot: later edits do not reach it, so tests call stored() again
    // to see them. mountId 1 matches the default id of sllMount().
    StreamBook storeRow(const QString& path, const QString& type = QStringLiteral("cbz"))
    {
        StreamBook book;
        book.uniqueId = key(path);
        book.mountId = 1;
        book.name = QFileInfo(path).completeBaseName();
        book.remotePath = path;
        book.type = type;
        book.openMode = QStringLiteral("comic");
        runTask(SllOps::insertStreamBook(book.toMap()));
        return *stored(path);
    }
    QString covers() const { return documents() + QStringLiteral("/stream_covers/"); }
    // A file named by a book's key makes that book look as if its cover had been fetched already,
    // so a search can use it without reading the book. A failing ASSERT here ends only this
    // helper, not the test that called it.
    void writeCover(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(covers());
        QFile file(covers() + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // An empty map means that nothing was decided for the folder. A folder known to have no cover
    // does have a row, with its book and extension left null, so the two cases can be told apart.
    QVariantMap folderRow(const QString& folderKey)
    {
        const SqlRows all = runTask(SllOps::queryStreamFolderCoversByMount(1));
        for (const QVariantMap& row : all) {
            if (row.value(QStringLiteral("folder_unique_id")).toString() == folderKey) {
                return row;
            }
        }
        return {};
    }
    // Asks for a folder's cover and waits until the search has settled it.
    void resolveFolder(const QString& path)
    {
        stream->folderCovers().requestFolderCover(key(path), sllFolder(path), sllMount());
        ASSERT_TRUE(processEventsUntil([&]() { return stream->folderCovers().isResolved(key(path)); }));
        // A folder can count as resolved before its row is in the database, so what is still
        // queued runs before the caller reads the row.
        drainEvents();
    }

    StreamBookController* stream = nullptr;
    // Shared with fakeStreamMounts(), so folders and contents changed here after connecting are
    // what the controller sees on its next listing.
    std::shared_ptr<FakeStreamCloud> cloud = std::make_shared<FakeStreamCloud>();
    qint64 clock = 1000;
};

// The folder search: a cover image first, else the first book (natural order) that has a
// cover, else a known miss; each choice is stored and comes back without the network.
TEST_F(StreamLibraryLoadsTest, AFolderTakesItsCoverImageElseItsFirstBooksCoverAndRemembersTheChoice)
{
    const QByteArray png = sllImage(40, 60, "PNG");
    cloud->putFolder("/", {sllFolder("/Art/"), sllFolder("/Vols/"), sllFolder("/Bare/")});
    // The picture stands after a book in the listing and has capitals in its name. It must win all
    // the same, and its extension is stored as "jpg".
    cloud->putFolder("/Art/", {sllFile("/Art/a.cbz"), sllFile("/Art/Cover.JPG")});
    cloud->contents.insert("/Art/Cover.JPG", sllImage(30, 40, "JPEG"));
    // Both volumes get a cover below, so only the order decides. Natural order compares 2 with 10
    // and takes Vol 2; plain text order would compare "2" with "1" and take Vol 10.
    cloud->putFolder("/Vols/", {sllFile("/Vols/Vol 10.cbz"), sllFile("/Vols/Vol 2.cbz"), sllFile("/Vols/back.png")});
    // Nothing in here may serve as a cover: a subfolder, a picture with another name, and a name
    // that starts with a dot.
    cloud->putFolder("/Bare/", {sllFolder("/Bare/Sub/"), sllFile("/Bare/page.png"), sllFile("/Bare/.cover.jpg")});
    writeCover(key("/Vols/Vol 2.cbz") + ".png", png);
    writeCover(key("/Vols/Vol 10.cbz") + ".png", png);
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));

    // The stored row as it should look. standalone is 1 when the cover is the folder's own file,
    // folder_<key>.<ext>, and 0 when it is a book's. A miss has 0 too, so it is the null bookKey
    // that sets it apart from a book's cover.
    struct Case {
        QString folder;
        std::optional<QString> cover; // the file name under stream_covers
        QVariant bookKey;
        QVariant extension;
        int standalone;
    };
    const QList<Case> cases{
        {"/Art/", "folder_" + key("/Art/") + ".jpg", QVariant(), "jpg", 1},
        {"/Vols/", key("/Vols/Vol 2.cbz") + ".png", key("/Vols/Vol 2.cbz"), "png", 0},
        {"/Bare/", std::nullopt, QVariant(), QVariant(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        resolveFolder(c.folder);
        const std::optional<QString> path = stream->folderCovers().path(key(c.folder));
        EXPECT_EQ(path.has_value(), c.cover.has_value());
        if (path && c.cover) {
            EXPECT_EQ(QFileInfo(*path).fileName(), *c.cover);
            EXPECT_FALSE(QImage(*path).isNull());
        }
        const QVariantMap row = folderRow(key(c.folder));
        ASSERT_FALSE(row.isEmpty()) << "the choice is stored";
        // A NULL column may come back as a null variant that still carries a type, which need not
        // equal the plain QVariant() in the table. Nulls are brought to that form before the
        // comparison.
        EXPECT_EQ(row.value("book_unique_id").isNull() ? QVariant() : row.value("book_unique_id"), c.bookKey);
        EXPECT_EQ(row.value("cover_ext").isNull() ? QVariant() : row.value("cover_ext"), c.extension);
        EXPECT_EQ(row.value("is_standalone").toInt(), c.standalone);
    }

    // The next visit shows the stored choices without listing the folders again.
    cloud->listed.clear();
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    // No tile has asked for anything yet: connecting alone brings the stored choices back. Once
    // one is there, the requests below are expected to have their answer at once, without waiting.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->folderCovers().isResolved(key("/Art/")); }));
    for (const Case& c : cases) {
        stream->folderCovers().requestFolderCover(key(c.folder), sllFolder(c.folder), sllMount());
        EXPECT_EQ(stream->folderCovers().path(key(c.folder)).has_value(), c.cover.has_value()) << c.folder.toStdString();
    }
    drainEvents();
    // The root is listed by the connect itself. A search would have added the path of its folder.
    EXPECT_EQ(cloud->listed, QStringList{"/"});
}

// The listing tells its views what changed: new entries lay a grid out again, a row or a
// cover that changed names its key, so only that tile draws again.
TEST_F(StreamLibraryLoadsTest, TheListingNamesTheKeysWhoseRowsAndCoversChanged)
{
    cloud->putFolder("/", {sllFolder("/Art/"), sllFile("/b.cbz"), sllFile("/c.cbz")});
    cloud->putFolder("/Art/", {sllFile("/Art/Cover.JPG")});
    cloud->contents.insert("/Art/Cover.JPG", sllImage(30, 40, "JPEG"));
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    // Notices that still belong to the connect are let out before the spies are attached, so the
    // counts below start at nothing.
    drainEvents();
    QSignalSpy resets(&stream->listing(), &StreamListing::entriesReset);
    QSignalSpy rows(&stream->listing(), &StreamListing::rowsChanged);
    QSignalSpy covers(&stream->listing(), &StreamListing::coversChanged);
    // Flattens all notices of a signal into one list in the order they came. Comparing that list
    // with a single key therefore checks two things: no other key was named, and this one was
    // named only once.
    const auto keysOf = [](const QSignalSpy& spy) {
        QStringList keys;
        for (const QList<QVariant>& notice : spy) {
            keys.append(notice.at(0).toStringList());
        }
        return keys;
    };
    const auto clear = [&]() {
        resets.clear();
        rows.clear();
        covers.clear();
    };

    resolveFolder("/Art/");
    // Told once its choice is stored.
    ASSERT_TRUE(processEventsUntil([&]() { return keysOf(covers).contains(key("/Art/")); }));
    EXPECT_EQ(resets.count(), 0) << "a cover found lays nothing out";
    EXPECT_FALSE(keysOf(covers).contains(QString())) << "only the folder's key";
    EXPECT_EQ(rows.count(), 0);

    clear();
    // The row has to be in the library before one of its fields can be refreshed. Both calls
    // together must lead to a single mention of the key, and to no new layout.
    stream->library().putRow(StreamBookController::createPlaceholderStreamBook(sllFile("/b.cbz"), key("/b.cbz")));
    stream->library().refreshCachedBookField(key("/b.cbz"), {{QStringLiteral("readPercent"), 40}});
    EXPECT_EQ(keysOf(rows), QStringList{key("/b.cbz")});
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(covers.count(), 0);

    clear();
    EXPECT_TRUE(stream->forgetListedEntry("/c.cbz"));
    EXPECT_EQ(resets.count(), 1) << "an entry gone lays the grid out";

    clear();
    ASSERT_TRUE(runTask(stream->enterFolder("/Art/", 0.0)));
    // At least one, since the test does not fix how many times entering a folder lays the grid
    // out.
    EXPECT_GE(resets.count(), 1);
    EXPECT_EQ(stream->browsing().currentPath(), "/Art/");
}

TEST(StreamFolderCoverNames, OnlyPicturesNamedCoverAreCoverImages)
{
    // Both halves of the name count. Capitals do not matter, as Cover.JPG shows; mycover.jpg fails
    // on its name, cover.txt and cover.jpg.zip on their suffix, and a bare cover for having none.
    const QList<std::pair<QString, bool>> rows{{"Cover.JPG", true},   {"cover.webp", true},   {"封面.png", true},
                                               {"cover.tiff", true},  {"cover.txt", false},   {"mycover.jpg", false},
                                               {"cover.jpg.zip", false}, {"cover", false}};
    for (const auto& [name, expected] : rows) {
        EXPECT_EQ(StreamFolderCovers::isCoverImage(name), expected) << name.toStdString();
    }
}

// A picture named as the cover that does not decode is passed over for the books.
TEST_F(StreamLibraryLoadsTest, AFolderCoverImageThatDoesNotDecodeFallsBackToTheBooks)
{
    cloud->putFolder("/", {sllFolder("/Art/")});
    cloud->putFolder("/Art/", {sllFile("/Art/cover.png"), sllFile("/Art/a.cbz")});
    // The signature of a PNG with no picture behind it. Name and first bytes both look right, so
    // it takes an attempt to decode it to find out.
    cloud->contents.insert("/Art/cover.png", QByteArray("\x89PNG\r\n\x1a\n broken", 16));
    writeCover(key("/Art/a.cbz") + ".png", sllImage(20, 20, "PNG"));
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    resolveFolder("/Art/");
    ASSERT_TRUE(stream->folderCovers().path(key("/Art/")));
    EXPECT_EQ(QFileInfo(*stream->folderCovers().path(key("/Art/"))).fileName(), key("/Art/a.cbz") + ".png");
    // The rejected picture must not stay behind as the folder's own cover file.
    EXPECT_FALSE(QFileInfo::exists(covers() + "folder_" + key("/Art/") + ".png"));
}

// Ten tiles at once start three searches, the last to ask first; a fling holds them until
// the scroll has ended; a tile that leaves cancels its request.
TEST_F(StreamLibraryLoadsTest, CoverSearchesRunThreeAtATimeNewestFirstAndWaitWhileTheGridFlies)
{
    QList<CloudFileInfo> root;
    for (int i = 0; i < 10; ++i) {
        const QString path = QStringLiteral("/F%1/").arg(i);
        root.append(sllFolder(path));
        // Empty folders: each search is one listing that ends in a miss, so cloud->listed shows
        // exactly which searches ran and in which order.
        cloud->putFolder(path, {});
    }
    cloud->putFolder("/", root);
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    // Whatever the connect may have queued has to be through first, or it would mix with the
    // requests counted below.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->folderCovers().queuedFolderKeys().isEmpty(); }));
    cloud->listed.clear();

    // A fling: two updates 300 px apart within 100 ms.
    stream->onScrollStart();
    stream->onScrollUpdate(0);
    // 300 px in 100 ms is 3000 px a second. The speed comes from the test's clock, so the time has
    // to move between the two updates.
    clock += 100;
    stream->onScrollUpdate(300);
    Completer<void> release;
    // Listings wait on this future, so a search that starts stays unfinished. Without it the first
    // three would end at once and make room for others, and the limit could not be seen.
    cloud->holdListing = release.future();
    for (int i = 0; i < 10; ++i) {
        const QString path = QStringLiteral("/F%1/").arg(i);
        stream->folderCovers().requestFolderCover(key(path), sllFolder(path), sllMount());
    }
    stream->folderCovers().cancelFolderCover(key("/F4/"));
    EXPECT_EQ(stream->lastCancelReason(key("/F4/")), u"item_disposed"_qs);
    EXPECT_EQ(stream->folderCovers().queuedFolderKeys().size(), 9) << "queued while flying, F4 gone";
    // Asks for a run without delay and then lets events through. That nothing starts is therefore
    // due to the scrolling and not to a timer that has not fired yet.
    stream->folderCovers().schedule(0);
    drainEvents();
    EXPECT_EQ(stream->folderCovers().folderSearchesStarted(), 0) << "nothing starts while the grid flies";

    stream->onScrollEnd();
    clock += 200; // past the scroll's end delay on the loads' clock
    ASSERT_TRUE(processEventsUntil([&]() { return stream->folderCovers().folderSearchesStarted() == 3; }));
    // Three have started; another round of events gives a fourth the chance to show itself before
    // the count is checked again.
    drainEvents();
    EXPECT_EQ(stream->folderCovers().folderSearchesStarted(), 3) << "three at a time";
    EXPECT_EQ(cloud->listed, QStringList({"/F9/", "/F8/", "/F7/"})) << "the newest first";

    // The hold is removed before the waiting listings are released. The other way round, searches
    // started by the release could run into the old hold.
    cloud->holdListing.reset();
    release.complete();
    // Ten were asked for and F4 was cancelled, which leaves nine.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->folderCovers().folderSearchesStarted() == 9; }));
    // F0 asked first and is therefore served last. Nine started does not mean nine finished, so
    // its result is awaited separately.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->folderCovers().isResolved(key("/F0/")); }));
    EXPECT_FALSE(stream->folderCovers().isResolved(key("/F4/")));
}

// A tile that leaves while its search runs keeps it for the grace time: back within it,
// it finds the same search; gone longer, the search is cancelled. A request that has not
// started yet is let go at once.
TEST_F(StreamLibraryLoadsTest, ATileBackWithinTheGraceTimeKeepsItsRunningSearch)
{
    cloud->putFolder("/", {sllFolder("/A/"), sllFolder("/B/")});
    cloud->putFolder("/A/", {});
    cloud->putFolder("/B/", {});
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    drainEvents();
    Completer<void> release;
    // Keeps the search for /A/ running for as long as the test needs it.
    cloud->holdListing = release.future();
    StreamLoadScope scope(*stream);
    const StreamLoadScope::Item a{StreamLoadScope::Kind::folder, key("/A/"), sllFolder("/A/")};
    const StreamLoadScope::Item b{StreamLoadScope::Kind::folder, key("/B/"), sllFolder("/B/")};
    scope.setVisible({a}, sllMount());
    // The search must really be running before the tile leaves. Otherwise this would be the other
    // case, a waiting request that is dropped at once.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->folderCovers().isFolderSearchRunning(key("/A/")); }));

    scope.setVisible({b}, sllMount());
    EXPECT_EQ(scope.leavingKeys(), QStringList{key("/A/")}) << "running: kept for the grace time";
    EXPECT_EQ(scope.heldKeys(), QStringList{key("/B/")});
    // No events were processed since /B/ came into view, so its request is still waiting in the
    // queue.
    scope.setVisible({}, sllMount());
    EXPECT_EQ(stream->lastCancelReason(key("/B/")), u"item_disposed"_qs) << "not started: let go at once";
    EXPECT_TRUE(stream->folderCovers().queuedFolderKeys().isEmpty());

    // One millisecond short of the limit. Events run after it so that a release that came too
    // early would show.
    clock += StreamLoadScope::releaseGraceMs - 1;
    drainEvents();
    scope.setVisible({a}, sllMount());
    EXPECT_TRUE(scope.leavingKeys().isEmpty());
    EXPECT_TRUE(stream->lastCancelReason(key("/A/")).isEmpty()) << "back in time: the search goes on";
    // Still one: the returning tile took up the search it had left and did not start a second.
    EXPECT_EQ(stream->folderCovers().folderSearchesStarted(), 1);

    // The grace time counts anew from this second leaving, so the full span has to pass again.
    scope.setVisible({}, sllMount());
    clock += StreamLoadScope::releaseGraceMs;
    ASSERT_TRUE(processEventsUntil([&]() { return !stream->lastCancelReason(key("/A/")).isEmpty(); }));
    EXPECT_EQ(stream->lastCancelReason(key("/A/")), u"item_disposed"_qs);
    EXPECT_TRUE(scope.leavingKeys().isEmpty());
    // The cancelled search is now allowed to get its listing, to show that a late answer is
    // dropped.
    cloud->holdListing.reset();
    release.complete();
    drainEvents();
    EXPECT_FALSE(stream->folderCovers().isResolved(key("/A/"))) << "a cancelled search stores nothing";
    EXPECT_EQ(stream->folderCovers().folderSearchesStarted(), 1);
}

// While a full scan runs, folder tiles only register (and a refetch does nothing); once
// it has ended, a tile in view is searched.
TEST_F(StreamLibraryLoadsTest, FolderTilesWaitWhileAFullScanRunsAndAreSearchedOnceItEnds)
{
    cloud->putFolder("/", {sllFolder("/A/")});
    cloud->putFolder("/A/", {sllFile("/A/a.cbz")});
    writeCover(key("/A/a.cbz") + ".png", sllImage(20, 30, "PNG"));
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    drainEvents();
    Completer<void> release;
    cloud->holdListing = release.future();
    bool done = false;
    // Runs the scan without waiting for it, and done turns true at its end. The held listing keeps
    // it in progress while the tile asks.
    startScanDetached(stream, &done);
    ASSERT_TRUE(processEventsUntil([&]() { return stream->scan().isFullScanning(); }));
    stream->folderCovers().requestFolderCover(key("/A/"), sllFolder("/A/"), sllMount());
    // runTask() returns although the scan's listing is still held, so a refetch during a scan
    // gives up and does not block until the scan is over.
    runTask(stream->folderCovers().refetchFolderCover(key("/A/"), sllFolder("/A/"), sllMount()));
    stream->folderCovers().schedule(0);
    drainEvents();
    EXPECT_TRUE(stream->folderCovers().queuedFolderKeys().isEmpty());
    EXPECT_EQ(stream->folderCovers().folderSearchesStarted(), 0);
    EXPECT_TRUE(folderRow(key("/A/")).isEmpty()) << "the refetch waits for the scan too";

    cloud->holdListing.reset();
    release.complete();
    ASSERT_TRUE(processEventsUntil([&]() { return done; }));
    // The scan's end lists the folder anew, and the grid asks again for what it shows.
    stream->folderCovers().requestFolderCover(key("/A/"), sllFolder("/A/"), sllMount());
    ASSERT_TRUE(processEventsUntil([&]() { return stream->folderCovers().isResolved(key("/A/")); }));
    // Counts from the start of the test, so this also says that neither the request nor the
    // refetch made during the scan led to a search.
    EXPECT_EQ(stream->folderCovers().folderSearchesStarted(), 1);
    ASSERT_TRUE(stream->folderCovers().path(key("/A/")));
    EXPECT_EQ(QFileInfo(*stream->folderCovers().path(key("/A/"))).fileName(), key("/A/a.cbz") + ".png");
}

// Refetching a folder reads it again as an image folder: with enough pictures it stays a
// comic whose cover is the folder's; once they are gone its row and image list go, and
// the folder's own cover is searched.
TEST_F(StreamLibraryLoadsTest, RefetchingAFolderReadsItAgainAsAnImageFolder)
{
    QList<CloudFileInfo> pages;
    for (int i = 1; i <= 10; ++i) {
        // Padded to two digits, 01.jpg to 10.jpg, so that text order and page order agree.
        const QString path = QStringLiteral("/Pics/%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        pages.append(sllFile(path, 400));
        // Each page gets its own grey, from 0xFF101010 for the first to 0xFFA0A0A0 for the tenth.
        cloud->contents.insert(path, sllImage(20, 30, "JPEG", 0xFF000000 + i * 0x101010));
    }
    cloud->putFolder("/", {sllFolder("/Pics/")});
    cloud->putFolder("/Pics/", pages);
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    drainEvents();
    const QString folderKey = key("/Pics/");
    runTask(stream->folderCovers().refetchFolderCover(folderKey, sllFolder("/Pics/"), sllMount()));
    const std::optional<StreamBook> comic = stored("/Pics/");
    // The && keeps an empty result from being dereferenced; a missing row fails the assertion
    // instead.
    ASSERT_TRUE(comic && StreamBookController::isImageFolderComicBook(*comic));
    ASSERT_TRUE(stream->folderCovers().path(folderKey));
    // The folder and the comic made of it share one path and thus one key. That is why the
    // folder's cover is the comic's, and why its row names the folder's own key as the book.
    EXPECT_EQ(stream->folderCovers().path(folderKey), stream->getCoverPath(folderKey));
    EXPECT_EQ(folderRow(folderKey).value("book_unique_id").toString(), folderKey);
    EXPECT_EQ(folderRow(folderKey).value("is_standalone").toInt(), 0);
    EXPECT_TRUE(QFileInfo::exists(stream->imageFolders().indexFile(folderKey)));

    // The same folder with one archive in place of its ten pictures, which is no longer an image
    // folder.
    cloud->putFolder("/Pics/", {sllFile("/Pics/a.cbz")});
    writeCover(key("/Pics/a.cbz") + ".png", sllImage(20, 30, "PNG"));
    runTask(stream->folderCovers().refetchFolderCover(folderKey, sllFolder("/Pics/"), sllMount()));
    EXPECT_FALSE(stored("/Pics/")) << "no comic any more";
    EXPECT_FALSE(QFileInfo::exists(stream->imageFolders().indexFile(folderKey)));
    // The refetch drops the comic; the ordinary search that follows may settle only after that
    // task has returned.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->folderCovers().isResolved(folderKey); }));
    ASSERT_TRUE(stream->folderCovers().path(folderKey));
    EXPECT_EQ(QFileInfo(*stream->folderCovers().path(folderKey)).fileName(), key("/Pics/a.cbz") + ".png");
}

// The folder's first book has no cover yet: its metadata is read for the cover, which
// becomes the folder's, and the book gets its scraped row from the same read.
TEST_F(StreamLibraryLoadsTest, AFolderCoverReadFromItsFirstBookLeavesTheBooksScrapedRow)
{
    QFile fixture(fixturePath(QStringLiteral("epub/comic-pages.epub")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray epub = fixture.readAll();
    cloud->putFolder("/", {sllFolder("/Books/")});
    // b.epub is listed first on purpose: the first book is the first by name, not by position in
    // the listing. Both have readable contents, so either could have supplied a cover.
    cloud->putFolder("/Books/", {sllFile("/Books/b.epub", epub.size()), sllFile("/Books/a.epub", epub.size())});
    cloud->contents.insert("/Books/a.epub", epub);
    cloud->contents.insert("/Books/b.epub", epub);
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    drainEvents();
    resolveFolder("/Books/");
    const QString bookKey = key("/Books/a.epub");
    // The folder's cover is known before the book's row is written.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->getCachedMetadata(bookKey).has_value(); }));
    ASSERT_TRUE(stream->folderCovers().path(key("/Books/")));
    // Only the start of the name is compared, because the extension depends on the picture found
    // inside the book.
    EXPECT_TRUE(QFileInfo(*stream->folderCovers().path(key("/Books/"))).fileName().startsWith(bookKey));
    EXPECT_EQ(folderRow(key("/Books/")).value("book_unique_id").toString(), bookKey);
    const std::optional<StreamBook> row = stored("/Books/a.epub");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->metadataStatus, "ready");
    EXPECT_EQ(row->remotePath, "/Books/a.epub");
    EXPECT_EQ(row->type, "epub");
    ASSERT_TRUE(stream->getCachedMetadata(bookKey));
    EXPECT_EQ(stream->getCachedMetadata(bookKey)->metadataStatus, "ready");
    EXPECT_FALSE(stream->isCoverMissing(bookKey));
    EXPECT_FALSE(stored("/Books/b.epub")) << "only the first book is read";
}

// A book server's series shows its thumbnail, stored as the series' own cover; an empty
// thumbnail is a known miss.
TEST_F(StreamLibraryLoadsTest, ASeriesTileTakesTheServersThumbnail)
{
    struct ThumbCloud : FakeStreamCloud {
        QHash<QString, QByteArray> thumbs;
        // An address without an entry gives an empty byte array inside a filled optional, since
        // QHash::value() returns a default. The server has thus answered, only without a picture,
        // and that must count as a miss and not be waited for.
        QCoro::Task<std::optional<QByteArray>> fetchThumbnailBytes(QString address, CancelToken) override
        {
            co_return thumbs.value(address);
        }
    };
    auto server = std::make_shared<ThumbCloud>();
    server->thumbs.insert("/thumb/1", sllImage(50, 70, "PNG"));
    server->putFolder("/", {});
    fakeStreamMounts().anyMount = server;
    CloudMount komga = sllMount();
    komga.type = QStringLiteral("komga");
    ASSERT_TRUE(runTask(stream->connectToMount(komga)));
    ASSERT_TRUE(stream->isKomgaMount());
    CloudFileInfo one = sllFolder("/series/1");
    one.thumbnailUrl = "/thumb/1";
    CloudFileInfo two = sllFolder("/series/2");
    two.thumbnailUrl = "/thumb/2";
    // The keys are made with the komga mount, the same one the requests are sent with.
    const QString k1 = key("/series/1", komga), k2 = key("/series/2", komga);
    stream->folderCovers().requestSeriesCover(k1, one, komga);
    stream->folderCovers().requestSeriesCover(k2, two, komga);
    ASSERT_TRUE(processEventsUntil([&]() { return stream->folderCovers().isResolved(k1) && stream->folderCovers().isResolved(k2); }));
    ASSERT_TRUE(stream->folderCovers().path(k1));
    EXPECT_EQ(QFileInfo(*stream->folderCovers().path(k1)).fileName(), "folder_" + k1 + ".png");
    EXPECT_FALSE(stream->folderCovers().path(k2));
    // The cover path can be known before the row is written, so events run once more before the
    // row is read.
    drainEvents();
    EXPECT_EQ(folderRow(k1).value("is_standalone").toInt(), 1);
}

// Two tiles of one book hold one request: only the last to leave lets it go.
TEST_F(StreamLibraryLoadsTest, TheLastTileOfABookToLeaveTheScreenCancelsItsRequest)
{
    cloud->putFolder("/", {sllFile("/a.cbz"), sllFile("/b.cbz")});
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    const StreamLoadScope::Item a{StreamLoadScope::Kind::book, key("/a.cbz"), sllFile("/a.cbz")};
    const StreamLoadScope::Item b{StreamLoadScope::Kind::book, key("/b.cbz"), sllFile("/b.cbz")};
    QStringList cancelled;
    QObject::connect(&stream->metadataLoads(), &StreamMetadataLoads::cancelled,
                     [&](const QString& k, const QString& reason) { cancelled.append(k + "|" + reason); });
    stream->onScrollStart(); // held: the requests wait, so a release cancels them visibly
    {
        // Two scopes stand for two grids that show the same book. They live in a block of their
        // own so that their destructors have run when the owners are counted after it.
        StreamLoadScope grid(*stream);
        StreamLoadScope recent(*stream);
        grid.setVisible({a, b}, sllMount());
        recent.setVisible({a}, sllMount());
        EXPECT_EQ(StreamLoadScope::owners(stream, a.key), 2);
        grid.setVisible({b}, sllMount());
        EXPECT_EQ(StreamLoadScope::owners(stream, a.key), 1);
        // The first grid has let go of the book, but the second still holds it, so nothing may be
        // reported as cancelled yet.
        EXPECT_TRUE(cancelled.isEmpty());
        recent.setVisible({}, sllMount());
        // Compared as a whole list: one cancellation, for this book, with b still held by the
        // grid.
        EXPECT_EQ(cancelled, QStringList{a.key + "|item_disposed"});
        // A tile recycled for another book lets the old one go and asks for the new one.
        grid.setVisible({a}, sllMount());
        EXPECT_EQ(grid.heldKeys(), QStringList{a.key});
        EXPECT_TRUE(cancelled.contains(b.key + "|item_disposed"));
    }
    EXPECT_EQ(StreamLoadScope::owners(stream, a.key), 0) << "a closed grid holds nothing";
    stream->onScrollEnd();
}

// A custom cover: the row names the new hash before the file is installed, and a failed
// install puts the row back; a picture that does not decode changes nothing; clearing it
// removes the hash too.
TEST_F(StreamLibraryLoadsTest, ACustomCoverIsWrittenRowFirstAndRolledBackWhenItsInstallFails)
{
    cloud->putFolder("/", {sllFile("/a.cbz")});
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    const StreamBook book = storeRow("/a.cbz");
    const QString target = covers() + book.uniqueId + ".jpg";

    // Setting a cover leaves detached work behind that goes on after the task has returned.
    // Waiting until none is running keeps it from changing the row between two checks.
    const auto settle = []() { return processEventsUntil([]() { return detachedTasksRunning() == 0; }); };
    runTask(stream->setMountedBookCover(book, sllImage(800, 1000, "JPEG")));
    ASSERT_TRUE(settle()) << "the theme colour follows the new cover";
    ASSERT_TRUE(QFileInfo::exists(target));
    QFile installed(target);
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    const QByteArray bytes = installed.readAll();
    // The picture handed in was 800 wide, so the installed one has been scaled down to 600.
    EXPECT_EQ(QImage::fromData(bytes).width(), 600);
    // The hash is that of the installed file and not of the bytes handed in, which were another
    // size.
    EXPECT_EQ(stored("/a.cbz")->customCoverHash, MountedBookCoverService::hash(bytes));
    EXPECT_EQ(stream->lastCancelReason(book.uniqueId), u"cover_edited"_qs);

    // Caught by hand because the message is checked too. ADD_FAILURE covers the case where nothing
    // is thrown.
    try {
        runTask(stream->setMountedBookCover(book, QByteArray("not a picture")));
        ADD_FAILURE() << "accepted";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), u"This image cannot be used as a cover"_qs);
    }
    EXPECT_EQ(stored("/a.cbz")->customCoverHash, MountedBookCoverService::hash(bytes)) << "nothing replaced";

    // The install cannot write its temporary file: the row keeps the old hash.
    ASSERT_TRUE(QDir().mkpath(target + ".tmp"));
    EXPECT_THROW(runTask(stream->setMountedBookCover(book, sllImage(50, 50, "PNG"))), std::exception);
    EXPECT_EQ(stored("/a.cbz")->customCoverHash, MountedBookCoverService::hash(bytes));
    // Out of the way again, so that the steps below do not meet the same obstacle.
    ASSERT_TRUE(QDir(target + ".tmp").removeRecursively());

    // The row is read again for this call: book was taken before any cover was set and carries no
    // hash.
    runTask(stream->clearMountedBookCover(*stored("/a.cbz"), sllFile("/a.cbz")));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(stored("/a.cbz")->customCoverHash.isEmpty()) << "the next sync deletes the remote copy";
    // The colour is the text "null", not an empty string.
    EXPECT_EQ(stored("/a.cbz")->themeColor, u"null"_qs);
    EXPECT_FALSE(QFileInfo::exists(target));

    // A book with an id but no row. With the row written first there is nothing to write to, so
    // the call must throw before it installs a file.
    StreamBook rowless;
    rowless.uniqueId = key("/never.cbz");
    try {
        runTask(stream->setMountedBookCover(rowless, sllImage(10, 10, "PNG")));
        ADD_FAILURE() << "accepted";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), u"Mounted book has no database record"_qs);
    }
}

// An edit locks the row; reading the metadata again unlocks it, sets it pending and
// keeps a custom cover while the fetched ones go.
TEST_F(StreamLibraryLoadsTest, EditsLockTheRowAndARefetchUnlocksItKeepingACustomCover)
{
    cloud->putFolder("/", {sllFile("/a.cbz"), sllFile("/b.cbz")});
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    const StreamBook a = storeRow("/a.cbz");
    const StreamBook b = storeRow("/b.cbz");
    const std::optional<StreamBook> edited = runTask(stream->updateBookMetadata(a, "Name", "Author", "About"));
    ASSERT_TRUE(edited);
    EXPECT_TRUE(edited->metadataLocked);
    EXPECT_EQ(stored("/a.cbz")->name, u"Name"_qs);
    EXPECT_EQ(stored("/a.cbz")->metadataStatus, u"ready"_qs);
    EXPECT_EQ(stream->getCachedMetadata(a.uniqueId)->author, u"Author"_qs);

    // The two books now differ in the kind of cover they have: a gets a custom one, a .jpg with
    // its hash in the row, while b gets a plain .png file with no hash, as a fetched cover would
    // leave it.
    runTask(stream->setMountedBookCover(a, sllImage(40, 40, "PNG")));
    ASSERT_TRUE(processEventsUntil([]() { return detachedTasksRunning() == 0; }));
    writeCover(b.uniqueId + ".png", sllImage(40, 40, "PNG"));
    // Requests of another mount: the queue fetches nothing, so the rows stay as written.
    runTask(stream->refetchBookMetadata(a.uniqueId, sllFile("/a.cbz"), sllMount("2")));
    runTask(stream->refetchBookMetadata(b.uniqueId, sllFile("/b.cbz"), sllMount("2")));
    EXPECT_FALSE(stored("/a.cbz")->metadataLocked);
    EXPECT_EQ(stored("/a.cbz")->metadataStatus, u"pending"_qs);
    EXPECT_TRUE(QFileInfo::exists(covers() + a.uniqueId + ".jpg")) << "the custom cover stays";
    EXPECT_FALSE(stored("/a.cbz")->customCoverHash.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(covers() + b.uniqueId + ".png")) << "a fetched cover goes";

    StreamBook rowless;
    rowless.uniqueId = key("/never.cbz");
    // Without a row an edit comes back empty. It does not throw, unlike setting a cover.
    EXPECT_FALSE(runTask(stream->updateBookMetadata(rowless, "x", "y", "z")));
}

// A book's cover made the folder's by hand: only inside a folder, kept over the search.
TEST_F(StreamLibraryLoadsTest, AManualFolderCoverIsKeptOverTheAutomaticSearch)
{
    cloud->putFolder("/", {sllFolder("/Vols/"), sllFile("/top.cbz")});
    // The folder has a cover.jpg, which an automatic search would prefer. Choosing 2.cbz by hand
    // gives a result the search would never reach, so the two cannot be confused.
    cloud->putFolder("/Vols/", {sllFile("/Vols/1.cbz"), sllFile("/Vols/2.cbz"), sllFile("/Vols/cover.jpg")});
    cloud->contents.insert("/Vols/cover.jpg", sllImage(30, 30, "JPEG"));
    writeCover(key("/Vols/2.cbz") + ".png", sllImage(20, 20, "PNG"));
    writeCover(key("/top.cbz") + ".png", sllImage(20, 20, "PNG"));
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    runTask(stream->folderCovers().setFolderCoverFromBook(key("/top.cbz"), sllMount()));
    EXPECT_TRUE(folderRow(key("/")).isEmpty()) << "the library root has no cover";

    // The call below names a book and a mount but no folder. The test opens /Vols/ first and
    // expects the choice to be stored for it.
    ASSERT_TRUE(runTask(stream->enterFolder("/Vols/")));
    runTask(stream->folderCovers().setFolderCoverFromBook(key("/Vols/2.cbz"), sllMount()));
    EXPECT_EQ(folderRow(key("/Vols/")).value("is_manual").toInt(), 1);
    EXPECT_EQ(folderRow(key("/Vols/")).value("book_unique_id").toString(), key("/Vols/2.cbz"));

    // Next time (the cache forgotten) the stored manual row answers; no search replaces it.
    runTask(stream->goBack(0));
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    // Cleared after the connect, so that any listing of /Vols/ found below comes from the cover
    // request.
    cloud->listed.clear();
    resolveFolder("/Vols/");
    EXPECT_EQ(QFileInfo(*stream->folderCovers().path(key("/Vols/"))).fileName(), key("/Vols/2.cbz") + ".png");
    EXPECT_FALSE(cloud->listed.contains("/Vols/"));
}

TEST_F(StreamLibraryLoadsTest, FlatSelectionKeepsKeysInOrderAndOnlyInAFlatLibrary)
{
    cloud->putFolder("/", {sllFile("/a.cbz"), sllFile("/b.cbz")});
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    stream->flat().startSelection(key("/a.cbz"));
    EXPECT_FALSE(stream->flat().isSelecting()) << "not a flat library";

    CloudMount flat = sllMount();
    flat.flatMode = true;
    // Rows are needed only for the database ids asked for below; the selection itself works with
    // keys alone.
    const StreamBook a = storeRow("/a.cbz");
    const StreamBook b = storeRow("/b.cbz");
    ASSERT_TRUE(runTask(stream->connectToMount(flat)));
    stream->flat().toggleSelection(a.uniqueId);
    EXPECT_TRUE(stream->flat().selection().isEmpty()) << "not selecting yet";
    stream->flat().startSelection(b.uniqueId);
    stream->flat().toggleSelection(a.uniqueId);
    // A key without a row may be selected. It stays in the selection and drops out only when
    // database ids are asked for.
    stream->flat().toggleSelection(key("/gone.cbz"));
    EXPECT_EQ(stream->flat().selection(), QStringList({b.uniqueId, a.uniqueId, key("/gone.cbz")}));
    // The ids follow the order of selection: b comes first although a was stored first.
    EXPECT_EQ(stream->flat().selectedStreamBookDatabaseIds(), QList<qint64>({*b.streamBookId, *a.streamBookId}))
        << "keys without a stored book are skipped";
    stream->flat().toggleSelection(b.uniqueId);
    EXPECT_FALSE(stream->flat().isSelected(b.uniqueId));
    // A repeated key keeps its first place, so a, b, a becomes a, b.
    stream->flat().replaceSelection({a.uniqueId, b.uniqueId, a.uniqueId});
    EXPECT_EQ(stream->flat().selection(), QStringList({a.uniqueId, b.uniqueId}));
    stream->flat().cancelSelection();
    EXPECT_FALSE(stream->flat().isSelecting());
    EXPECT_TRUE(stream->flat().selection().isEmpty());
}

TEST_F(StreamLibraryLoadsTest, HomeSectionsAnswerForTheirMountAndTheReshuffleNeverRepeatsTheFirst)
{
    cloud->putFolder("/", {sllFile("/a.cbz"), sllFile("/b.cbz")});
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    EXPECT_EQ(stream->home().filesFor(HomeLibrarySection::books).size(), 2);
    EXPECT_TRUE(stream->home().filesFor(HomeLibrarySection::recentlyAdded).isEmpty()) << "not built yet";
    // The series section is refused with an error here, where a list that has not been built yet
    // is merely empty.
    EXPECT_THROW(stream->home().filesFor(HomeLibrarySection::series), ArgumentError);

    // The first argument says which mount the lists belong to, the second is the recently added
    // list and the third the recommendations.
    stream->home().setLists(1, {sllFile("/b.cbz")}, {sllFile("/a.cbz"), sllFile("/b.cbz")});
    EXPECT_EQ(stream->home().filesFor(HomeLibrarySection::recentlyAdded).size(), 1);
    // With two entries a new first one means that they swap each time. Six rounds make luck
    // unlikely: a fair shuffle that could repeat the first would pass all of them once in 64 runs.
    for (int i = 0; i < 6; ++i) {
        const QString first = stream->home().filesFor(HomeLibrarySection::randomRecommendations).first().path;
        stream->home().shuffleRecommendations();
        EXPECT_NE(stream->home().filesFor(HomeLibrarySection::randomRecommendations).first().path, first);
    }
    stream->home().setLists(1, {}, {sllFile("/a.cbz")});
    stream->home().shuffleRecommendations(); // one entry: nothing to do
    EXPECT_EQ(stream->home().filesFor(HomeLibrarySection::randomRecommendations).size(), 1);

    // The lists are now marked as those of mount 2 while mount 1 is connected, so the section must
    // come back empty and not show another library's books.
    stream->home().setLists(2, {sllFile("/b.cbz")}, {sllFile("/a.cbz")});
    EXPECT_TRUE(stream->home().filesFor(HomeLibrarySection::randomRecommendations).isEmpty()) << "another mount's";
}

TEST_F(StreamLibraryLoadsTest, MarkingASeriesReadKeepsFinishedDatesAndUnreadEmptiesThem)
{
    cloud->putFolder("/", {sllFile("/a.cbz"), sllFile("/b.cbz")});
    ASSERT_TRUE(runTask(stream->connectToMount(sllMount())));
    const StreamBook a = storeRow("/a.cbz");
    const StreamBook b = storeRow("/b.cbz");
    // One book has been finished before and the other has not, so that keeping a date and filling
    // in a missing one are both seen.
    runTask(SllOps::updateStreamBook(*a.streamBookId, {{QStringLiteral("finishedDate"), QStringLiteral("2020-01-01")}}));
    const std::optional<qint64> series = runTask(SllOps::insertStreamSeries(1, "S", {*a.streamBookId, *b.streamBookId}));
    ASSERT_TRUE(series);
    runTask(stream->setSeriesReadStatus(*series, true));
    EXPECT_EQ(stored("/a.cbz")->readStatus, u"read"_qs);
    EXPECT_EQ(stored("/a.cbz")->finishedDate, u"2020-01-01"_qs);
    EXPECT_EQ(stored("/b.cbz")->readStatus, u"read"_qs);
    // Only that a date was filled in is checked, as its value depends on the day the test runs.
    EXPECT_FALSE(stored("/b.cbz")->finishedDate.isEmpty());
    // Going back to unread empties both dates, the older one of a included; it is not kept for a
    // later change to read.
    runTask(stream->setSeriesReadStatus(*series, false));
    EXPECT_EQ(stored("/a.cbz")->readStatus, u"unread"_qs);
    EXPECT_TRUE(stored("/a.cbz")->finishedDate.isEmpty());
    EXPECT_TRUE(stored("/b.cbz")->finishedDate.isEmpty());
}

} // namespace

namespace {

// rclone serving a folder of the test on a free port of 127.0.0.1.
class SllDavServer {
public:
    // Returns true only once the server accepts connections. Files can be put before or after,
    // since rclone serves the directory as it stands.
    bool start()
    {
        const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        if (rclone.isEmpty() || !root.isValid()) {
            return false;
        }
        QTcpServer probe;
        // Listening without naming a port lets the system pick a free one. The probe is closed
        // again because rclone has to bind that port itself.
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
        probe.close();
        // The null device as config keeps rclone away from any configuration of the user who runs
        // the tests.
        server.start(rclone, {"serve", "webdav", root.path(), "--addr", QStringLiteral("127.0.0.1:%1").arg(port), "--user",
                              "reader", "--pass", "dav-pass", "--config", "/dev/null"});
        if (!server.waitForStarted(60000)) {
            return false;
        }
        // A started process is not yet a listening one, so connections are tried, each for up to
        // 200 ms, until one is accepted.
        return processEventsUntil([this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(200);
        });
    }
    // The process is ended and waited for here, before the members go. server is destroyed before
    // root in any case, being declared after it, so the directory is removed only when nothing
    // serves it any more.
    ~SllDavServer()
    {
        server.kill();
        server.waitForFinished(60000);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port); }
    // path starts with a slash and is appended to the root. Missing parent folders are made first,
    // and the file is closed when the function returns, so the bytes are on disk by then.
    void put(const QString& path, const QByteArray& bytes)
    {
        const QString file = root.path() + path;
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
    }

    QTemporaryDir root;
    QProcess server;
    quint16 port = 0;
};

} // namespace

// Over a real WebDAV server: a folder's picture named as its cover is downloaded and
// stored; a folder without one takes nothing; the next connect shows both from the rows.
TEST_F(StreamLibraryLoadsTest, FolderCoversComeFromARealWebDavServer)
{
    SllDavServer dav;
    if (!dav.start()) {
        GTEST_SKIP() << "rclone is not installed";
    }
    dav.put("/Books/Art/Cover.png", sllImage(60, 90, "PNG", 0xFF884422));
    // A hundred equal bytes are not a readable archive, so a cover for Art can only come from its
    // picture.
    dav.put("/Books/Art/one.cbz", QByteArray(100, 'x'));
    dav.put("/Books/Plain/notes.png", sllImage(20, 20, "PNG"));
    SecureStorageService secure(std::make_shared<MemoryKeychain>());
    // The mount controller made here takes the place of any registered one, so that whoever asks
    // the registry gets the one with the keychain held in memory.
    ControllerRegistry::instance().remove<CloudMountController>();
    auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
    // Has to come before addMount(), which is given the password to keep.
    mounts->setSecureStorageForTesting(&secure);
    runAwait(mounts->initialDataReady());
    ASSERT_TRUE(runTask(mounts->addMount(QStringLiteral("Dav"), QStringLiteral("webdav"), dav.url(), QStringLiteral("reader"),
                                         QStringLiteral("dav-pass"), QString(), QString(), QString(), false)));
    // A copy: the library path and the flat mode set on it below are not written back to the
    // stored mount.
    CloudMount mount = mounts->mounts().value(0);
    mount.libraryPath = "/Books/";
    mount.flatMode = false;
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    // Checked ahead of the entries, so that a connection problem is reported with its own text and
    // not as a wrong count.
    ASSERT_FALSE(stream->listing().error()) << stream->listing().error()->toStdString();
    ASSERT_EQ(stream->listing().entries().size(), 2);
    for (const CloudFileInfo& folder : stream->listing().entries()) {
        // The keys come from the controller this time, because key() would use the default mount,
        // whose address is not that of this server.
        stream->folderCovers().requestFolderCover(stream->bookKey(folder.path), folder, mount);
    }
    // Relies on the listing being in order of name, with Art ahead of Plain.
    const QString art = stream->bookKey(stream->listing().entries().value(0).path);
    const QString plain = stream->bookKey(stream->listing().entries().value(1).path);
    ASSERT_TRUE(processEventsUntil([&]() { return stream->folderCovers().isResolved(art) && stream->folderCovers().isResolved(plain); }));
    ASSERT_TRUE(stream->folderCovers().path(art));
    // The size names the source: the cover picture is 60 by 90, the one in Plain 20 by 20.
    EXPECT_EQ(QImage(*stream->folderCovers().path(art)).size(), QSize(60, 90));
    EXPECT_FALSE(stream->folderCovers().path(plain)) << "no picture named as a cover, no book";

    // Nothing is requested after this connect, so both answers have to come from what was stored.
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    ASSERT_TRUE(processEventsUntil([&]() { return stream->folderCovers().isResolved(art); }));
    EXPECT_TRUE(stream->folderCovers().isResolved(plain)) << "the miss is remembered too";
}

// Over the Komga stand-in: a listed series takes the server's thumbnail as its cover; a
// series the server has no thumbnail for is a known miss; the next connect asks for neither.
TEST_F(StreamLibraryLoadsTest, SeriesCoversComeFromARealKomgaServer)
{
    REQUIRE_CLOUD_STANDINS();
    const QByteArray picture = sllImage(40, 64, "PNG", 0xFF224488);
    // The thumbnail travels as base64 because JSON cannot hold raw bytes. S2 is given none, which
    // makes it the miss.
    CloudStandins::control(QStringLiteral("/__komga"),
                           QJsonObject{{"user", "reader"},
                                       {"password", "komga-pass"},
                                       {"libraries", QJsonArray{QJsonObject{{"id", "L1"}, {"name", "Comics"}}}},
                                       {"series", QJsonArray{QJsonObject{{"id", "S1"}, {"library", "L1"}, {"name", "Drawn"},
                                                                         {"thumbnail", QString::fromLatin1(picture.toBase64())}},
                                                             QJsonObject{{"id", "S2"}, {"library", "L1"}, {"name", "Bare"}}}}});
    const QString site = CloudStandins::base() + QStringLiteral("/komga");
    auto komga = std::make_shared<KomgaService>(CloudStandins::trusting().tlsConfiguration);
    // The service is signed in before it is handed out as the answer for the mounts.
    ASSERT_TRUE(runTask(komga->connect(site, QStringLiteral("reader"), QStringLiteral("komga-pass"))));
    fakeStreamMounts().anyMount = komga;
    CloudMount mount{QStringLiteral("1"), QStringLiteral("Komga"), QStringLiteral("komga")};
    mount.url = site;
    mount.account = QStringLiteral("reader");
    mount.libraryPath = QStringLiteral("/libraries/L1");

    // One whole visit: connect, ask for each series' cover, and wait until all are settled. It
    // runs twice, first against the server and then against the stored rows. The checks in it are
    // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda returns the
    // keys.
    const auto askForCovers = [&]() {
        EXPECT_TRUE(runTask(stream->connectToMount(mount)));
        EXPECT_TRUE(stream->isKomgaMount());
        EXPECT_FALSE(stream->listing().error()) << stream->listing().error().value_or(QString()).toStdString();
        const QList<CloudFileInfo> series = stream->listing().series();
        EXPECT_EQ(series.size(), 2);
        QHash<QString, QString> keys;
        for (const CloudFileInfo& entry : series) {
            keys.insert(entry.path, stream->bookKey(entry.path));
            stream->folderCovers().requestSeriesCover(keys.value(entry.path), entry, mount);
        }
        EXPECT_TRUE(processEventsUntil([&]() {
            return std::all_of(keys.cbegin(), keys.cend(), [&](const QString& key) { return stream->folderCovers().isResolved(key); });
        }));
        // Lets the rows be written before the caller reads them or connects again.
        drainEvents();
        return keys;
    };
    const QHash<QString, QString> keys = askForCovers();
    // Stops here if a series is missing, as the lookups below would otherwise go on with empty
    // keys.
    ASSERT_EQ(keys.size(), 2);
    const QString drawn = keys.value(QStringLiteral("/series/S1")), bare = keys.value(QStringLiteral("/series/S2"));
    ASSERT_TRUE(stream->folderCovers().path(drawn));
    const QImage cover(*stream->folderCovers().path(drawn));
    EXPECT_EQ(cover.size(), QSize(40, 64));
    // A pixel from the middle. PNG is lossless, so the exact colour shows that the server's
    // picture arrived unchanged.
    EXPECT_EQ(cover.pixel(20, 32), 0xFF224488u);
    EXPECT_EQ(folderRow(drawn).value("is_standalone").toInt(), 1);
    EXPECT_FALSE(stream->folderCovers().path(bare)) << "the server has no thumbnail for it";
    EXPECT_FALSE(folderRow(bare).isEmpty()) << "the miss is stored";
    // Asked exactly once: the miss was accepted without a second try.
    EXPECT_EQ(CloudStandins::requests(QStringLiteral("/komga/api/v1/series/S2/thumbnail"), "GET").size(), 1);

    // Empties the request log, so that what is found in it afterwards belongs to the second visit
    // alone.
    CloudStandins::control(QStringLiteral("/__reset_log"));
    askForCovers();
    EXPECT_TRUE(stream->folderCovers().path(drawn));
    EXPECT_FALSE(stream->folderCovers().path(bare));
    // The address is the common beginning of all thumbnail requests, so an empty result covers
    // both series.
    EXPECT_TRUE(CloudStandins::requests(QStringLiteral("/komga/api/v1/series/")).isEmpty()) << "both come from the rows";
}
