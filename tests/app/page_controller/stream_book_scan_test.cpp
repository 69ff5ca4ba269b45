// Scans of a stream library over a connector in memory, connected through the real
// connectToMount: the walk and its batches, image folders, the full scan's rows and
// removals (with the guard against a listing that lost the books), moved files, flat
// scans with their placeholders and flags, the metadata fill and its progress file, and
// the image list a remote image-folder comic opens with.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/stream_book_controller.h"
#include "app/service/flat_metadata_progress_store.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/main_controller.h"
#include "platform/background_task.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/qstring_print.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

CloudMount scanMount(const QString& id, bool flat = false)
{
    CloudMount mount{id, QStringLiteral("Shelf ") + id, QStringLiteral("webdav")};
    mount.url = QStringLiteral("https://dav.example/") + id + QLatin1Char('/');
    mount.account = QStringLiteral("ann");
    mount.flatMode = flat;
    mount.scanMetadataEnabled = false;
    return mount;
}

CloudFileInfo scanFile(const QString& path, qint64 size = 10)
{
    return CloudFileInfo{path.section(QLatin1Char('/'), -1), path, false, size, QDateTime::fromSecsSinceEpoch(1700000000)};
}

CloudFileInfo scanFolder(const QString& path)
{
    return CloudFileInfo{path.section(QLatin1Char('/'), -2, -2), path, true, 0, {}};
}

QList<CloudFileInfo> scanImages(const QString& folder, int count)
{
    QList<CloudFileInfo> images;
    for (int i = count; i >= 1; --i) {
        images.append(scanFile(folder + QStringLiteral("p%1.jpg").arg(i), 100));
    }
    return images;
}

QStringList scanPaths(const QList<CloudFileInfo>& files)
{
    QStringList paths;
    for (const CloudFileInfo& file : files) {
        paths.append(file.path);
    }
    paths.sort();
    return paths;
}

class StreamBookScanTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        runTask(DatabaseController::instance().database());
        stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        stream->setDocumentsPath(documents());
        fakeStreamMounts().anyMount = cloud;
        // Its first load of the mounts ends inside the test, not after the registry went.
        runAwait(fakeStreamMounts().initialDataReady());
        stream->setRemovalQuestion([this](int count) -> QCoro::Task<bool> {
            asked.append(count);
            co_return removalAnswer;
        });
    }

    QString key(const QString& path, const CloudMount& mount = scanMount("1")) const
    {
        return StreamBook::generateUniqueId(mount.identityUrl(), path, mount.identityAccount());
    }
    std::optional<StreamBook> stored(const QString& path, const CloudMount& mount = scanMount("1"))
    {
        const SqlRows found = runTask(StreamOps::queryStreamBookByUniqueId(key(path, mount)));
        return found.isEmpty() ? std::nullopt : std::optional(StreamBook::fromMap(found.front()));
    }
    void storeRow(const QString& path, const CloudMount& mount = scanMount("1"), qint64 readPercent = 0, qint64 size = 10)
    {
        StreamBook book;
        book.uniqueId = key(path, mount);
        book.mountId = *mount.numericId();
        book.name = QFileInfo(path).completeBaseName();
        book.remotePath = path;
        book.type = QFileInfo(path).suffix();
        book.openMode = "novel";
        book.readPercent = readPercent;
        book.fileSize = size;
        book.modifiedAt = QDateTime::fromSecsSinceEpoch(1700000000).toMSecsSinceEpoch();
        book.metadataStatus = "ready";
        runTask(StreamOps::insertStreamBook(book.toMap()));
    }
    int storedCount(const CloudMount& mount = scanMount("1"))
    {
        return static_cast<int>(runTask(StreamOps::queryAllStreamBooks(*mount.numericId())).size());
    }
    void writeFile(const QString& path, const QByteArray& bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QStringList phasesOf(const std::function<void()>& run)
    {
        QStringList phases;
        const QMetaObject::Connection watch = QObject::connect(stream, &StreamBookController::scanStateChanged, [&]() {
            if (phases.isEmpty() || phases.back() != stream->fullScanPhase()) {
                phases.append(stream->fullScanPhase());
            }
        });
        run();
        QObject::disconnect(watch);
        return phases;
    }

    StreamBookController* stream = nullptr;
    std::shared_ptr<FakeStreamCloud> cloud = std::make_shared<FakeStreamCloud>();
    QList<int> asked;
    bool removalAnswer = false;
};

} // namespace

TEST_F(StreamBookScanTest, TheListingFindsBooksOnceSkipsHiddenAndUnknownNamesAndHandsThemOnInBatches)
{
    QList<CloudFileInfo> many;
    for (int i = 0; i < 600; ++i) {
        many.append(scanFile(QStringLiteral("/Many/b%1.epub").arg(i)));
    }
    cloud->putFolder("/", {scanFolder("/Many/"), scanFolder("/Sub/"), scanFolder("/.git/"), scanFile("/A.EPUB"),
                           scanFile("/.secret.epub"), scanFile("/notes.docx"), scanFile("/part.epub.crdownload"),
                           scanFile("/README"), scanFolder("/")});
    cloud->putFolder("/Many/", many);
    // Reported twice, and a link back to its parent.
    cloud->putFolder("/Sub/", {scanFile("/Sub/x.cbz"), scanFolder("/Sub/"), scanFolder("/Many/"), scanFile("/A.EPUB")});
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));
    cloud->listed.clear();

    QList<int> batches;
    StreamBookController::ScanListing listing;
    listing.onDiscovered = [&batches](QList<CloudFileInfo> batch) -> QCoro::Task<> {
        batches.append(static_cast<int>(batch.size()));
        co_return;
    };
    const QList<CloudFileInfo> found = runTask(stream->listScanFiles("/", false, scanMount("1"), listing));
    EXPECT_EQ(found.size(), 602);
    EXPECT_TRUE(scanPaths(found).contains("/A.EPUB")) << "an extension in capitals is a book";
    EXPECT_FALSE(scanPaths(found).contains("/part.epub.crdownload"));
    QStringList listed = cloud->listed;
    listed.sort();
    EXPECT_EQ(listed, QStringList({"/", "/Many/", "/Sub/"})) << "each folder once, hidden ones never";
    std::sort(batches.begin(), batches.end());
    EXPECT_EQ(batches, QList<int>({1, 1, 100, 250, 250}));
}

TEST_F(StreamBookScanTest, AFolderWithEnoughImagesIsOneComicAndOneFewerIsAFolder)
{
    QList<CloudFileInfo> nine = scanImages("/Nine/", 9);
    nine.append(scanFile("/Nine/inside.cbz"));
    QList<CloudFileInfo> ten = scanImages("/Ten/", 10);
    ten.append(scanFile("/Ten/cover.png", 50));
    ten.append(scanFolder("/Ten/Deeper/"));
    QList<CloudFileInfo> root = scanImages("/", 12);
    root.append({scanFolder("/Nine/"), scanFolder("/Ten/")});
    cloud->putFolder("/", root);
    cloud->putFolder("/Nine/", nine);
    cloud->putFolder("/Ten/", ten);
    cloud->putFolder("/Ten/Deeper/", {scanFile("/Ten/Deeper/never.epub")});
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));

    // Looked for on a forced scan (and always in a flat library).
    const QList<CloudFileInfo> found = runTask(stream->listScanFiles("/", true, scanMount("1"), {}));
    EXPECT_EQ(scanPaths(found), QStringList({"/Nine/inside.cbz", "/Ten/"})) << "the root is never a comic";
    const auto comic = std::find_if(found.cbegin(), found.cend(), [](const CloudFileInfo& f) { return f.isFolder; });
    ASSERT_NE(comic, found.cend());
    EXPECT_EQ(comic->size, 1050) << "the comic's size is that of its images";
    EXPECT_FALSE(cloud->listed.contains("/Ten/Deeper/")) << "a comic is not descended into";
}

TEST_F(StreamBookScanTest, AFullScanWritesEveryBookAndForgetsWhatWentWithItsFiles)
{
    storeRow("/gone.epub");
    writeFile(documents() + "/stream_covers/" + key("/gone.epub") + ".jpg");
    writeFile(documents() + "/stream_cache/" + key("/gone.epub") + ".epub");
    cloud->putFolder("/", {scanFolder("/Comics/"), scanFile("/a.epub"), scanFile("/b.pdf")});
    cloud->putFolder("/Comics/", {scanFolder("/Comics/Deep/"), scanFile("/Comics/x.cbz")});
    cloud->putFolder("/Comics/Deep/", {scanFile("/Comics/Deep/y.cbz")});
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));
    ASSERT_EQ(stream->lastFullScanTime(), "none");

    const QStringList phases = phasesOf([&]() { runTask(stream->startFullScan()); });
    EXPECT_EQ(phases, QStringList({"listing", "indexing", "cleanup", "idle"}));
    for (const QString& path : {"/a.epub", "/b.pdf", "/Comics/x.cbz", "/Comics/Deep/y.cbz"}) {
        const std::optional<StreamBook> row = stored(path);
        ASSERT_TRUE(row) << path.toStdString();
        EXPECT_EQ(row->metadataStatus, "pending") << "without metadata while scanning: placeholders";
    }
    EXPECT_FALSE(stored("/gone.epub"));
    EXPECT_FALSE(QFile::exists(documents() + "/stream_covers/" + key("/gone.epub") + ".jpg"));
    EXPECT_FALSE(QFile::exists(documents() + "/stream_cache/" + key("/gone.epub") + ".epub"));
    EXPECT_FALSE(stream->isFullScanning());
    EXPECT_EQ(stream->fullScanPhase(), "idle");
    EXPECT_FALSE(stream->lastScanError());
    EXPECT_NE(stream->lastFullScanTime(), "none");
    EXPECT_EQ(MainController::cachedPrefs().getString("lastFullScanTime_1"), stream->lastFullScanTime());

    // A failing folder fails the scan: nothing removed, no new time.
    const QString before = stream->lastFullScanTime();
    cloud->failFolder("/Comics/", 500, "Internal Server Error");
    runTask(stream->startFullScan());
    EXPECT_EQ(stream->lastScanError(), std::optional<QString>("Internal Server Error"));
    EXPECT_TRUE(stored("/Comics/x.cbz"));
    EXPECT_TRUE(stored("/Comics/Deep/y.cbz"));
    EXPECT_EQ(stream->lastFullScanTime(), before);
    EXPECT_FALSE(stream->isFullScanning());
}

TEST_F(StreamBookScanTest, AScanRemovesNothingAfterAnEmptyListingAndAsksBeforeLargeRemovals)
{
    struct Case {
        const char* name;
        int stored;   // books "/s/bN.epub" before the scan
        int present;  // of which the server still lists these
        bool emptySub; // "/s/" lists nothing
        bool answer;  // to the question, when asked
        int removed;
        bool asks;
    };
    const std::vector<Case> cases = {
        {"empty root", 5, 0, false, true, 0, false},
        {"empty folder that had books", 5, 0, true, true, 0, false},
        {"more than half gone, declined", 30, 5, false, false, 0, true},
        {"more than half gone, confirmed", 30, 5, false, true, 25, true},
        {"normal shrink", 30, 25, false, true, 5, false},
        {"half of a small library", 10, 2, false, true, 8, false},
    };
    int id = 10;
    for (const Case& c : cases) {
        const CloudMount mount = scanMount(QString::number(++id));
        for (int i = 0; i < c.stored; ++i) {
            storeRow(QStringLiteral("/s/b%1.epub").arg(i), mount);
        }
        QList<CloudFileInfo> books;
        for (int i = 0; i < c.present; ++i) {
            books.append(scanFile(QStringLiteral("/s/b%1.epub").arg(i)));
        }
        cloud->folders.clear();
        if (c.present > 0 || c.emptySub) {
            cloud->putFolder("/", {scanFolder("/s/"), scanFile("/top.epub")});
            cloud->putFolder("/s/", books);
        } else {
            cloud->putFolder("/", {});
        }
        asked.clear();
        removalAnswer = c.answer;
        ASSERT_TRUE(runTask(stream->connectToMount(mount))) << c.name;
        const int before = storedCount(mount); // with "/top.epub", which the connect's listing stored
        runTask(stream->startFullScan());
        EXPECT_EQ(before - storedCount(mount), c.removed) << c.name;
        EXPECT_EQ(!asked.isEmpty(), c.asks) << c.name;
        if (c.asks) {
            EXPECT_EQ(asked, QList<int>({c.stored - c.present})) << c.name;
        }
        if (c.stored - c.present > 0 && c.removed == 0 && !c.asks) {
            EXPECT_EQ(stream->lastScanError(), std::optional<QString>("The server listed no books; nothing was removed"))
                << c.name;
            EXPECT_EQ(stream->lastFullScanTime(), "none") << c.name << ": not a scan that succeeded";
        }
    }
}

TEST_F(StreamBookScanTest, ABookRenamedBetweenTwoScansKeepsItsReadingState)
{
    storeRow("/old/Dune.epub", scanMount("1"), 42, 777);
    CloudFileInfo moved = scanFile("/new/Dune (2nd).epub", 777);
    cloud->putFolder("/", {scanFolder("/new/")});
    cloud->putFolder("/new/", {moved});
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));
    runTask(stream->startFullScan());
    EXPECT_FALSE(stored("/old/Dune.epub"));
    const std::optional<StreamBook> now = stored("/new/Dune (2nd).epub");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->readPercent, 42);
}

TEST_F(StreamBookScanTest, CancelDuringTheListingKeepsTheRowsAndStoresNoTime)
{
    storeRow("/Slow/kept.epub"); // gone from the server, but the scan that would see it stops
    cloud->putFolder("/", {scanFolder("/Slow/"), scanFile("/a.epub")});
    cloud->putFolder("/Slow/", {scanFile("/Slow/b.epub")});
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));
    Completer<void> release;
    cloud->holdListing = release.future();
    bool done = false;
    launchDetached([](StreamBookController* s, bool* finished) -> QCoro::Task<> {
        co_await s->startFullScan();
        *finished = true;
    }(stream, &done), QStringLiteral("scan"));
    ASSERT_TRUE(processEventsUntil([&]() { return stream->isFullScanning() && !stream->fullScanActiveFileNames().isEmpty(); }));
    EXPECT_EQ(stream->fullScanPhase(), "listing");
    stream->cancelFullScan();
    cloud->holdListing.reset();
    release.complete();
    ASSERT_TRUE(processEventsUntil([&]() { return done; }));
    EXPECT_TRUE(stored("/Slow/kept.epub"));
    EXPECT_FALSE(stored("/Slow/b.epub")) << "nothing is written after the cancel";
    EXPECT_EQ(stream->lastFullScanTime(), "none");
    EXPECT_EQ(stream->fullScanPhase(), "idle");
    EXPECT_FALSE(MainController::cachedPrefs().getString("lastFullScanTime_1"));
}

TEST_F(StreamBookScanTest, AFlatScanWritesPlaceholdersComicsAndItsFlagsAndRescansAtMostEveryFiveMinutes)
{
    const CloudMount flat = scanMount("1", true);
    cloud->putFolder("/", {scanFolder("/Art/"), scanFile("/a.epub", 300), scanFile("/b.cbz", 200)});
    QList<CloudFileInfo> art = scanImages("/Art/", 10);
    art.append(scanFile("/Art/Front.jpg", 7));
    cloud->putFolder("/Art/", art);
    ASSERT_TRUE(runTask(stream->connectToMount(flat)));
    // The first connect of a library runs its first flat scan.
    ASSERT_TRUE(processEventsUntil([&]() { return stored("/b.cbz").has_value() && !stream->isFullScanning(); }));
    const QString identity = StreamBookController::flatScanIdentity(flat);
    EXPECT_EQ(MainController::cachedPrefs().getString("flatScanInitialized_" + identity), std::optional<QString>("true"));
    EXPECT_EQ(stored("/a.epub")->metadataStatus, "pending");
    const std::optional<StreamBook> comic = stored("/Art/");
    ASSERT_TRUE(comic);
    EXPECT_TRUE(StreamBookController::isImageFolderComicBook(*comic));
    EXPECT_EQ(comic->metadataStatus, "ready");
    EXPECT_EQ(comic->fileSize, 1007);
    EXPECT_EQ(stream->files().size(), 3) << "the library shows its rows";

    // The saved image order: cover names first, then natural order.
    QFile list(stream->imageFolderComicIndexFile(key("/Art/")));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QJsonArray images = QJsonDocument::fromJson(list.readAll()).array();
    ASSERT_EQ(images.size(), 11);
    EXPECT_EQ(images[0].toObject().value("name").toString(), "Front.jpg");
    EXPECT_EQ(images[1].toObject().value("name").toString(), "p1.jpg");
    EXPECT_EQ(images[10].toObject().value("name").toString(), "p10.jpg");
    EXPECT_EQ(images[1].toObject().keys().size(), 6);

    // A second connect within five minutes does not scan again; a forced request does.
    cloud->putFolder("/", {scanFolder("/Art/"), scanFile("/a.epub", 300), scanFile("/b.cbz", 200), scanFile("/c.pdf")});
    ASSERT_TRUE(runTask(stream->connectToMount(flat)));
    drainEvents();
    runTask(stream->requestFlatAutoScan(false));
    EXPECT_FALSE(stored("/c.pdf"));
    runTask(stream->requestFlatAutoScan(true));
    EXPECT_TRUE(stored("/c.pdf"));
}

TEST_F(StreamBookScanTest, TheFillRecordsDoneBooksAndAfterARestartGoesOnWithTheRest)
{
    CloudMount flat = scanMount("1", true);
    flat.importOptions = MountImportOptions(true, false, false, false);
    cloud->putFolder("/", {scanFile("/a.txt", 5), scanFile("/b.txt", 5), scanFile("/c.txt", 5)});
    cloud->contents.insert("/a.txt", "Alpha");
    cloud->contents.insert("/b.txt", "Bravo");
    cloud->contents.insert("/c.txt", "Charl");
    const QString identity = StreamBookController::flatScanIdentity(flat);
    const QString progress = FlatMetadataProgressStore::filePath(documents(), identity);
    // Marked done by an earlier run.
    runTask(MainController::cachedPrefs().setString("flatScanInitialized_" + identity, "true"));
    runTask(MainController::cachedPrefs().setString("flatLastAutoScan_" + identity,
                                                    QString::number(QDateTime::currentMSecsSinceEpoch())));
    for (const QString& path : {"/a.txt", "/b.txt", "/c.txt"}) {
        StreamBook book = StreamBookController::createPlaceholderStreamBook(scanFile(path, 5), key(path, flat));
        book.mountId = 1;
        book.metadataStatus = "pending";
        runTask(StreamOps::upsertStreamBookPlaceholders({book.toMap()}));
    }
    {
        FlatMetadataProgressStore store = runTask(FlatMetadataProgressStore::open(documents(), identity));
        store.markMetadataFetched(key("/a.txt", flat));
        runTask(store.flush());
    }
    cloud->failures.clear();
    ASSERT_TRUE(runTask(stream->connectToMount(flat)));
    ASSERT_TRUE(processEventsUntil([&]() { return stream->hasFlatMetadataSession(); }));
    runTask(stream->waitForFlatMetadataBackfill());
    EXPECT_EQ(stream->flatMetadataTotal(), 2) << "the book done before is not fetched again";
    EXPECT_EQ(stream->flatMetadataProcessed(), 2);
    EXPECT_FALSE(stream->flatMetadataIncomplete());
    EXPECT_EQ(stored("/b.txt")->metadataStatus, "ready");
    EXPECT_EQ(stored("/a.txt")->metadataStatus, "pending");
    const FlatMetadataProgressStore after = runTask(FlatMetadataProgressStore::open(documents(), identity));
    EXPECT_TRUE(after.hasFetchedMetadata(key("/b.txt", flat)));
    EXPECT_TRUE(after.hasFetchedMetadata(key("/c.txt", flat)));
    EXPECT_FALSE(QFile::exists(progress + ".tmp"));

    // Clearing the library's data drops the fill.
    stream->discardFlatMetadataBackfill(flat.id);
    EXPECT_FALSE(stream->hasFlatMetadataSession());
}

TEST_F(StreamBookScanTest, TheImageListIsSavedOnceAndADamagedOneIsMadeAgainFromTheFolder)
{
    cloud->putFolder("/", {scanFolder("/Album/")});
    QList<CloudFileInfo> art = scanImages("/Album/", 3);
    art.append({scanFile("/Album/.thumb.jpg"), scanFile("/Album/info.txt"), scanFolder("/Album/Sub/")});
    cloud->putFolder("/Album/", art);
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));
    const QString comicKey = key("/Album/");
    const QList<CloudFileInfo> first = runTask(stream->listImageFolderComicImages("/Album/", comicKey));
    QStringList names;
    for (const CloudFileInfo& image : first) {
        names.append(image.name);
    }
    EXPECT_EQ(names, QStringList({"p1.jpg", "p2.jpg", "p3.jpg"}));
    ASSERT_TRUE(QFile::exists(stream->imageFolderComicIndexFile(comicKey)));

    // The saved list answers, not the folder.
    cloud->putFolder("/Album/", scanImages("/Album/", 1));
    EXPECT_EQ(runTask(stream->listImageFolderComicImages("/Album/", comicKey)).size(), 3);

    for (const QByteArray& damaged : {QByteArray("[{\"name\": 5, \"path\": \"/Album/p1.jpg\"}]"), QByteArray("{\"a\": 1}"),
                                      QByteArray("[{\"name\": \"p1.jpg\", \"path\": \"/Album/p1.jpg\", \"size\": \"big\"}]"),
                                      QByteArray("[[[[[[[[[[[[[[[[[["), QByteArray()}) {
        writeFile(stream->imageFolderComicIndexFile(comicKey), damaged);
        EXPECT_EQ(runTask(stream->listImageFolderComicImages("/Album/", comicKey)).size(), 1) << damaged.toStdString();
    }
}

TEST_F(StreamBookScanTest, AWebDavTreeIsScannedAndARenameOnTheServerKeepsTheBooksState)
{
    const QString base = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    if (base.isEmpty()) {
        GTEST_SKIP() << "no WebDAV server (scripts/test-services.sh start)";
    }
    auto dav = std::make_shared<WebdavService>();
    ASSERT_TRUE(runTask(dav->connect(base, qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"),
                                     qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"))));
    const QString root = QStringLiteral("/scan-%1/").arg(QDateTime::currentMSecsSinceEpoch());
    const auto upload = [&](const QString& path, const QByteArray& bytes) {
        const QString local = documents() + "/upload.bin";
        writeFile(local, bytes);
        runTask(dav->uploadFile(path, local, CancelToken()));
    };
    for (const QString& folder : {QString(), QStringLiteral("Novels/"), QStringLiteral("Novels/Old/"), QStringLiteral("Pages/")}) {
        runTask(dav->createFolder(root + folder));
    }
    upload(root + "one.txt", "The first book");
    upload(root + "Novels/two.txt", "The second book");
    upload(root + "Novels/Old/three.md", "# Third");
    upload(root + "Novels/.partial.txt", "hidden");
    for (int i = 1; i <= 10; ++i) {
        upload(root + QStringLiteral("Pages/%1.png").arg(i, 2, 10, QLatin1Char('0')), QByteArray(100 + i, 'p'));
    }
    CloudMount mount = scanMount("1");
    mount.libraryPath = root;
    mount.scanMetadataEnabled = true;
    fakeStreamMounts().connectors.insert(mount.id, dav);
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));

    runTask(stream->startFullScan(true));
    ASSERT_FALSE(stream->lastScanError()) << stream->lastScanError()->toStdString();
    QStringList paths;
    ASSERT_FALSE(stream->errorMessage()) << stream->errorMessage()->toStdString();
    for (const QVariantMap& row : runTask(StreamOps::queryAllStreamBooks(1))) {
        paths.append(row.value("remote_path").toString());
    }
    paths.sort();
    EXPECT_EQ(paths, QStringList({root + "Novels/Old/three.md", root + "Novels/two.txt", root + "Pages/", root + "one.txt"}))
        << paths.join(' ').toStdString();
    EXPECT_EQ(stored(root + "one.txt", mount)->metadataStatus, "ready") << "read while scanning";
    const std::optional<StreamBook> comic = stored(root + "Pages/", mount);
    ASSERT_TRUE(comic);
    EXPECT_TRUE(StreamBookController::isImageFolderComicBook(*comic));
    EXPECT_EQ(comic->fileSize, 1055);
    EXPECT_EQ(runTask(stream->listImageFolderComicImages(root + "Pages/", comic->uniqueId)).size(), 10);

    // Renamed on the server between two scans: the row under the new name keeps the state.
    runTask(StreamOps::updateStreamBook(*stored(root + "Novels/two.txt", mount)->streamBookId, {{"readPercent", 64}}));
    runTask(dav->renameFile(root + "Novels/two.txt", root + "Novels/two (renamed).txt"));
    runTask(stream->startFullScan());
    EXPECT_FALSE(stored(root + "Novels/two.txt", mount));
    ASSERT_TRUE(stored(root + "Novels/two (renamed).txt", mount));
    EXPECT_EQ(stored(root + "Novels/two (renamed).txt", mount)->readPercent, 64);
    EXPECT_TRUE(stored(root + "Pages/", mount)) << "a known comic survives a scan that does not list it again";
}
