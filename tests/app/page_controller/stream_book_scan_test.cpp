// Scans of a stream library over a connector in memory, connected through the real
// connectToMount: the walk and its batches, image folders, the full scan's rows and
// removals (with the guard against a listing that lost the books), moved files, flat
// scans with their placeholders and flags, the metadata fill and its progress file, and
// the image list a remote image-folder comic opens with.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/flat_metadata_progress_store.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/main_controller.h"
#include "platform/background_task.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/child_test_environment.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/qstring_print.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// The id has to be a number in text form: the rows are stored under mount.numericId(), which the
// fixture dereferences. The id also goes into the url, so mounts with different ids have different
// addresses even though they read the same tree in memory.
CloudMount scanMount(const QString& id, bool flat = false)
{
    CloudMount mount{id, QStringLiteral("Shelf ") + id, QStringLiteral("webdav")};
    mount.url = QStringLiteral("https://dav.example/") + id + QLatin1Char('/');
    mount.account = QStringLiteral("ann");
    mount.flatMode = flat;
    // Off by default, so a scan writes placeholder rows with the status "pending" and reads no
    // book. Tests that want books read or folder covers made during the scan turn it on before
    // they connect.
    mount.scanMetadataEnabled = false;
    return mount;
}

// The name is what follows the last slash, so "/Sub/x.cbz" is listed as "x.cbz". The time is fixed
// and is the one storeRow writes, so a stored row and a listed file of equal size also agree in
// time. The rename test needs that agreement.
CloudFileInfo scanFile(const QString& path, qint64 size = 10)
{
    return CloudFileInfo{path.section(QLatin1Char('/'), -1), path, false, size, QDateTime::fromSecsSinceEpoch(1700000000)};
}

// The path must end in a slash. The sections are counted from the end, where the last one is the
// empty text after that slash, so the one before it is the name: "/Comics/Deep/" gives "Deep".
// Without the slash the parent's name would come out.
CloudFileInfo scanFolder(const QString& path)
{
    return CloudFileInfo{path.section(QLatin1Char('/'), -2, -2), path, true, 0, {}};
}

// Counts down on purpose, so p10.jpg is listed first and p1.jpg last. A test that expects p1
// before p10 thereby shows that the order was made by the code and not taken over from the server.
// An image counts 100 bytes, so ten of them make a comic of 1000.
QList<CloudFileInfo> scanImages(const QString& folder, int count)
{
    QList<CloudFileInfo> images;
    for (int i = count; i >= 1; --i) {
        images.append(scanFile(folder + QStringLiteral("p%1.jpg").arg(i), 100));
    }
    return images;
}

// Sorted, because the order in which a walk hands on its folders is no part of what the tests
// check. The sort goes by character code, so capitals come before small letters in the expected
// lists.
QStringList scanPaths(const QList<CloudFileInfo>& files)
{
    QStringList paths;
    for (const CloudFileInfo& file : files) {
        paths.append(file.path);
    }
    paths.sort();
    return paths;
}

// Gives a test an English locale, an open database and a fresh controller over one tree in memory.
// Tests fill the tree, connect, run a scan and then look at the stored rows through the helpers
// below, which read the database rather than the controller's own state.
class StreamBookScanTest : public LibraryTest {
protected:
    // The order matters: the base fixture first, then the locale, because tests compare the scan's
    // error texts word for word, then the database, which the helpers write to before a mount is
    // connected, and last the controller with its documents folder, where covers, cached books and
    // progress files go.
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        runTask(DatabaseController::instance().database());
        stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        stream->setDocumentsPath(documents());
        // Mounts read this tree whatever their id, unless a test puts another cloud in its place
        // or registers a connector under the mount's own id. Either has to happen before
        // connectToMount.
        fakeStreamMounts().anyMount = cloud;
        // Its first load of the mounts ends inside the test, not after the registry went.
        runAwait(fakeStreamMounts().initialDataReady());
        // Stands in for the dialog that asks before a large removal. The answer is read when the
        // question comes, so a test may change removalAnswer between two scans. The count is kept
        // in asked, which lets a test tell a declined question from one that was never put.
        stream->scan().setRemovalQuestion([this](int count) -> QCoro::Task<bool> {
            asked.append(count);
            co_return removalAnswer;
        });
    }

    // Builds a book's key from the mount's identity and the path, so a file that moves gets a new
    // key. Tests look up rows of the flat form of mount "1" with the plain default as well, which
    // works because both forms give the same key. Folders use the same keys, with their closing
    // slash.
    QString key(const QString& path, const CloudMount& mount = scanMount("1")) const
    {
        return StreamBook::generateUniqueId(mount.identityUrl(), path, mount.identityAccount());
    }
    // Reads the row afresh from the database at each call, so a result taken before a scan doesn't
    // change with it. No row gives nullopt; tests use that as the proof that a book was forgotten
    // or never written.
    std::optional<StreamBook> stored(const QString& path, const CloudMount& mount = scanMount("1"))
    {
        const SqlRows found = runTask(StreamOps::queryStreamBookByUniqueId(key(path, mount)));
        return found.isEmpty() ? std::nullopt : std::optional(StreamBook::fromMap(found.front()));
    }
    // Puts a row straight into the database, as if an earlier scan had left it and the book had
    // been read since. Size and time equal scanFile's defaults, so a file listed under the same
    // path looks unchanged. Give a size of its own when a test has to recognise the book under
    // another path.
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
    // Makes the parent folders too, so callers can name deep paths. The ASSERT leaves just this
    // helper when it fails: the test is marked as failed but its next lines still run.
    void writeFile(const QString& path, const QByteArray& bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Collects the phases that the change notices show while run is working, with repeats in a row
    // folded into one. The run has to finish inside the call, because the connection is cut right
    // after it; the slot refers to the local list and must not outlive it. A phase that came and
    // went between two notices would not appear.
    QStringList phasesOf(const std::function<void()>& run)
    {
        QStringList phases;
        const QMetaObject::Connection watch = QObject::connect(&stream->scan().state(), &StreamScanState::changed, [&]() {
            if (phases.isEmpty() || phases.back() != stream->scan().state().progress().phase) {
                phases.append(stream->scan().state().progress().phase);
            }
        });
        run();
        QObject::disconnect(watch);
        return phases;
    }

    // A flat library of text books "/b00.txt"... already scanned (placeholders, flags), so
    // a connect only prepares its fill; it imports tags, so every book is filled.
    CloudMount fillLibrary(FakeStreamCloud& books, int count)
    {
        CloudMount flat = scanMount("1", true);
        flat.importOptions = MountImportOptions(true, false, false, false);
        QList<CloudFileInfo> listing;
        for (int i = 0; i < count; ++i) {
            // Padded to two digits, so that the order of the names is the order of the numbers
            // also from ten books on: "/b02.txt" comes before "/b10.txt".
            const QString path = QStringLiteral("/b%1.txt").arg(i, 2, 10, QLatin1Char('0'));
            listing.append(scanFile(path, 5));
            // Cut to five bytes to agree with the size in the listing: book 3 would hold "Book03"
            // and holds "Book0". Books 0 to 9 therefore have the same content, and tests have to
            // tell them apart by path, not by what was read.
            books.contents.insert(path, QStringLiteral("Book%1").arg(i, 2, 10, QLatin1Char('0')).toUtf8().left(5));
            StreamBook book = StreamBookController::createPlaceholderStreamBook(scanFile(path, 5), key(path, flat));
            book.mountId = 1;
            book.metadataStatus = "pending";
            // An upsert rather than an insert, because the test of the killed app calls this
            // helper again over rows that exist. It counts on a row that is already "ready"
            // staying so, though the placeholder handed in here says "pending".
            runTask(StreamOps::upsertStreamBookPlaceholders({book.toMap()}));
        }
        books.putFolder("/", listing);
        const QString identity = StreamFlatLibrary::scanIdentity(flat);
        // Both settings are needed to keep a connect from scanning: this one says that the
        // library's first scan is over, the next one that the last automatic scan was just now, so
        // the five minutes until another are not up.
        runTask(MainController::cachedPrefs().setString("flatScanInitialized_" + identity, "true"));
        runTask(MainController::cachedPrefs().setString("flatLastAutoScan_" + identity,
                                                        QString::number(QDateTime::currentMSecsSinceEpoch())));
        return flat;
    }

    // Borrowed: the controller belongs to the registry that SetUp puts it into, and this pointer
    // is valid as long as it stays there.
    StreamBookController* stream = nullptr;
    std::shared_ptr<FakeStreamCloud> cloud = std::make_shared<FakeStreamCloud>();
    // The counts of the removal questions, in the order they came. A test that runs several cases
    // has to clear it between them.
    QList<int> asked;
    // False by default, so a question that a test did not expect is answered with no and removes
    // nothing.
    bool removalAnswer = false;
};

} // namespace

// Runs the walk alone, through listFiles, so nothing here depends on how rows are written. The
// tree mixes names that must be skipped with folders that point at themselves, at each other and
// back to the root.
TEST_F(StreamBookScanTest, TheListingFindsBooksOnceSkipsHiddenAndUnknownNamesAndHandsThemOnInBatches)
{
    QList<CloudFileInfo> many;
    for (int i = 0; i < 600; ++i) {
        many.append(scanFile(QStringLiteral("/Many/b%1.epub").arg(i)));
    }
    // Beside the wanted entries the root lists a hidden folder, a hidden book, a type that is no
    // book, an unfinished download whose last suffix is not a book's, a name without a suffix, and
    // itself. The last would send a walk without a memory of its folders round for ever.
    cloud->putFolder("/", {scanFolder("/Many/"), scanFolder("/Sub/"), scanFolder("/.git/"), scanFile("/A.EPUB"),
                           scanFile("/.secret.epub"), scanFile("/notes.docx"), scanFile("/part.epub.crdownload"),
                           scanFile("/README"), scanFolder("/")});
    cloud->putFolder("/Many/", many);
    // Reported twice, and a link back to its parent.
    cloud->putFolder("/Sub/", {scanFile("/Sub/x.cbz"), scanFolder("/Sub/"), scanFolder("/Many/"), scanFile("/A.EPUB")});
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));
    // The connect has already listed the root; without the clear "/" would be counted twice below.
    cloud->listed.clear();

    QList<int> batches;
    StreamLibraryScan::Listing listing;
    // Takes the batches as the walk finds them. Only the sizes are kept, because the complete list
    // comes back from listFiles as well and is checked on its own.
    listing.onDiscovered = [&batches](QList<CloudFileInfo> batch) -> QCoro::Task<> {
        batches.append(static_cast<int>(batch.size()));
        co_return;
    };
    const QList<CloudFileInfo> found = runTask(stream->scan().listFiles("/", false, scanMount("1"), listing));
    // 600 books in "/Many/", "/A.EPUB" in the root and "/Sub/x.cbz". "/A.EPUB" is listed a second
    // time in "/Sub/" and still counts once.
    EXPECT_EQ(found.size(), 602);
    EXPECT_TRUE(scanPaths(found).contains("/A.EPUB")) << "an extension in capitals is a book";
    EXPECT_FALSE(scanPaths(found).contains("/part.epub.crdownload"));
    QStringList listed = cloud->listed;
    listed.sort();
    EXPECT_EQ(listed, QStringList({"/", "/Many/", "/Sub/"})) << "each folder once, hidden ones never";
    // The batches are sorted because the folders may be finished in any order. "/Many/" is split
    // at 250: 600 gives 250, 250 and 100. The root and "/Sub/" add one book each in batches of
    // their own, so a batch is not filled up across folders, and the five add up to 602.
    std::sort(batches.begin(), batches.end());
    EXPECT_EQ(batches, QList<int>({1, 1, 100, 250, 250}));
}

// Ten images make a folder a comic. The two folders stand on either side of that number, and the
// root holds twelve images to show that the number alone does not decide.
TEST_F(StreamBookScanTest, AFolderWithEnoughImagesIsOneComicAndOneFewerIsAFolder)
{
    // Nine images and a book: the folder is walked as a plain one, its book is found and its loose
    // images are not reported.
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
    const QList<CloudFileInfo> found = runTask(stream->scan().listFiles("/", true, scanMount("1"), {}));
    // The root's twelve images, the nine and the ten are all missing from the result as files.
    // What stands for the ten is the folder's own path with its slash, which is also the remote
    // path of the comic's row.
    EXPECT_EQ(scanPaths(found), QStringList({"/Nine/inside.cbz", "/Ten/"})) << "the root is never a comic";
    const auto comic = std::find_if(found.cbegin(), found.cend(), [](const CloudFileInfo& f) { return f.isFolder; });
    ASSERT_NE(comic, found.cend());
    // Ten images of 100 bytes and the cover of 50. The sub-folder listed among them adds nothing.
    EXPECT_EQ(comic->size, 1050) << "the comic's size is that of its images";
    EXPECT_FALSE(cloud->listed.contains("/Ten/Deeper/")) << "a comic is not descended into";
}

TEST_F(StreamBookScanTest, AFullScanWritesEveryBookAndForgetsWhatWentWithItsFiles)
{
    // A book from an earlier scan that the server no longer has, with a cover and a cached copy
    // named after its key. It is one row among five, too small a share to raise the removal
    // question.
    storeRow("/gone.epub");
    writeFile(documents() + "/stream_covers/" + key("/gone.epub") + ".jpg");
    writeFile(documents() + "/stream_cache/" + key("/gone.epub") + ".epub");
    cloud->putFolder("/", {scanFolder("/Comics/"), scanFile("/a.epub"), scanFile("/b.pdf")});
    cloud->putFolder("/Comics/", {scanFolder("/Comics/Deep/"), scanFile("/Comics/x.cbz")});
    cloud->putFolder("/Comics/Deep/", {scanFile("/Comics/Deep/y.cbz")});
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));
    // "none" is what a mount without a finished scan shows. It is checked before the scan so that
    // the later comparison with "none" proves the scan set the time.
    ASSERT_EQ(stream->scan().state().progress().lastTime, "none");

    const QStringList phases = phasesOf([&]() { runTask(stream->scan().start()); });
    // There is no "metadata" phase because the mount has reading during the scan turned off. The
    // forced scan with folder covers, further down, shows the longer list of phases.
    EXPECT_EQ(phases, QStringList({"listing", "indexing", "cleanup", "idle"}));
    for (const QString& path : {"/a.epub", "/b.pdf", "/Comics/x.cbz", "/Comics/Deep/y.cbz"}) {
        const std::optional<StreamBook> row = stored(path);
        ASSERT_TRUE(row) << path.toStdString();
        EXPECT_EQ(row->metadataStatus, "pending") << "without metadata while scanning: placeholders";
    }
    EXPECT_FALSE(stored("/gone.epub"));
    EXPECT_FALSE(QFile::exists(documents() + "/stream_covers/" + key("/gone.epub") + ".jpg"));
    EXPECT_FALSE(QFile::exists(documents() + "/stream_cache/" + key("/gone.epub") + ".epub"));
    EXPECT_FALSE(stream->scan().isFullScanning());
    EXPECT_EQ(stream->scan().state().progress().phase, "idle");
    EXPECT_FALSE(stream->scan().state().progress().lastError);
    EXPECT_NE(stream->scan().state().progress().lastTime, "none");
    // The time shown in the monitor and the one kept in the settings under the mount's id must be
    // the same text, since a later start has just the stored one to go by.
    EXPECT_EQ(MainController::cachedPrefs().getString("lastFullScanTime_1"), stream->scan().state().progress().lastTime);

    // A failing folder fails the scan: nothing removed, no new time.
    const QString before = stream->scan().state().progress().lastTime;
    // Everything below "/Comics/" is now unseen: x.cbz because its folder failed, and y.cbz
    // because "Deep" is never reached. A cleanup that compared the rows with this partial result
    // would take both for deleted.
    cloud->failFolder("/Comics/", 500, "Internal Server Error");
    runTask(stream->scan().start());
    EXPECT_EQ(stream->scan().state().progress().lastError, std::optional<QString>("Internal Server Error"));
    EXPECT_TRUE(stored("/Comics/x.cbz"));
    EXPECT_TRUE(stored("/Comics/Deep/y.cbz"));
    EXPECT_EQ(stream->scan().state().progress().lastTime, before);
    EXPECT_FALSE(stream->scan().isFullScanning());
}

// Pins down when a scan may delete rows. Two things hold it back: a listing that found nothing
// where books were, which is treated as an error, and a removal of a large share, which is put to
// the user first.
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
    // With "/top.epub" a case of thirty has 31 rows. Losing 25 is over half and asks; losing 5 is
    // not and goes through. The last case loses 8 of 11, over half as well, but the library is too
    // small for the question. An empty listing is refused even though the answer would be yes,
    // because it is not asked at all.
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
        // A mount of its own for each case, "11" and up, so that neither rows nor the time of the
        // last scan carry over from the case before.
        const CloudMount mount = scanMount(QString::number(++id));
        for (int i = 0; i < c.stored; ++i) {
            storeRow(QStringLiteral("/s/b%1.epub").arg(i), mount);
        }
        QList<CloudFileInfo> books;
        for (int i = 0; i < c.present; ++i) {
            books.append(scanFile(QStringLiteral("/s/b%1.epub").arg(i)));
        }
        // The tree is shared by the cases, so the folders of the last one have to go before the
        // new ones are put in.
        cloud->folders.clear();
        // With emptySub the root still lists "/s/" and "/top.epub", so the scan as a whole does
        // find a book. The guard has to notice that the one folder which held books has come back
        // empty.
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
        runTask(stream->scan().start());
        // Counted as a difference, so "/top.epub" cancels out: it is in both counts wherever the
        // root lists it.
        EXPECT_EQ(before - storedCount(mount), c.removed) << c.name;
        EXPECT_EQ(!asked.isEmpty(), c.asks) << c.name;
        if (c.asks) {
            EXPECT_EQ(asked, QList<int>({c.stored - c.present})) << c.name;
        }
        // True just for the first two cases: books are missing, none was removed and nobody was
        // asked. A declined removal is left out of this check by c.asks.
        if (c.stored - c.present > 0 && c.removed == 0 && !c.asks) {
            EXPECT_EQ(stream->scan().state().progress().lastError, std::optional<QString>("The server listed no books; nothing was removed"))
                << c.name;
            EXPECT_EQ(stream->scan().state().progress().lastTime, "none") << c.name << ": not a scan that succeeded";
        }
    }
}

// The path is part of a book's key, so a renamed file is a new book beside a vanished one. The
// scan has to pair the two before the cleanup, or the reading position would be deleted with the
// old row.
TEST_F(StreamBookScanTest, ABookRenamedBetweenTwoScansKeepsItsReadingState)
{
    storeRow("/old/Dune.epub", scanMount("1"), 42, 777);
    // Folder and name are both different; size and time are what the two still share. 777 is a
    // size that no other file here has, so the match has one candidate.
    CloudFileInfo moved = scanFile("/new/Dune (2nd).epub", 777);
    cloud->putFolder("/", {scanFolder("/new/")});
    cloud->putFolder("/new/", {moved});
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));
    runTask(stream->scan().start());
    EXPECT_FALSE(stored("/old/Dune.epub"));
    const std::optional<StreamBook> now = stored("/new/Dune (2nd).epub");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->readPercent, 42);
}

// Stops a scan at a moment when it has seen part of the tree at most. The stored book would be
// missing from that part, so a cancelled scan must not reach its cleanup.
TEST_F(StreamBookScanTest, CancelDuringTheListingKeepsTheRowsAndStoresNoTime)
{
    storeRow("/Slow/kept.epub"); // gone from the server, but the scan that would see it stops
    cloud->putFolder("/", {scanFolder("/Slow/"), scanFile("/a.epub")});
    cloud->putFolder("/Slow/", {scanFile("/Slow/b.epub")});
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));
    // The hold is set after the connect, because the connect lists the root too and would wait on
    // it. The scan then stands still in its first listing until release is completed.
    Completer<void> release;
    cloud->holdListing = release.future();
    bool done = false;
    startScanDetached(stream, &done);
    // Both conditions are needed: the scan counts as running before it has asked for a folder, and
    // a name among the active ones shows that a listing has really begun.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->scan().isFullScanning() && !stream->scan().state().activeFileNames().isEmpty(); }));
    EXPECT_EQ(stream->scan().state().progress().phase, "listing");
    // Cancel comes first, while the listing still waits. Then the hold is taken away so that a
    // later listing would not wait, and release lets the held one return. Released first, the walk
    // could go on before it heard of the cancel.
    stream->scan().cancel();
    cloud->holdListing.reset();
    release.complete();
    ASSERT_TRUE(processEventsUntil([&]() { return done; }));
    EXPECT_TRUE(stored("/Slow/kept.epub"));
    EXPECT_FALSE(stored("/Slow/b.epub")) << "nothing is written after the cancel";
    EXPECT_EQ(stream->scan().state().progress().lastTime, "none");
    EXPECT_EQ(stream->scan().state().progress().phase, "idle");
    // No value at all: the setting was never written, which is more than the monitor still showing
    // "none".
    EXPECT_FALSE(MainController::cachedPrefs().getString("lastFullScanTime_1"));
}

// The controller is shared, so a scan that still waits for a server can find another mount
// connected, or none, when it wakes up. It must then neither write rows nor touch the counts,
// which now belong to someone else.
TEST_F(StreamBookScanTest, AScanOvertakenByAnotherConnectionWritesNothingAndLeavesTheMonitorAlone)
{
    struct Case {
        const char* name;
        std::function<void()> overtake;
    };
    const std::vector<Case> cases = {
        {"a connect to another mount", [this]() { ASSERT_TRUE(runTask(stream->connectToMount(scanMount("2")))); }},
        {"a disconnect", [this]() { stream->disconnect(); }},
    };
    storeRow("/Slow/kept.epub"); // gone from the server, but the scan that would see it is overtaken
    cloud->putFolder("/", {scanFolder("/Slow/"), scanFile("/a.epub")});
    cloud->putFolder("/Slow/", {scanFile("/Slow/b.epub")});
    for (const Case& c : cases) {
        // Mount "1" is connected anew in each round, since the first way of overtaking leaves
        // mount "2" connected. The rows of mount "1" stay in the database between the rounds.
        ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1")))) << c.name;
        Completer<void> release;
        cloud->holdListing = release.future();
        bool done = false;
        startScanDetached(stream, &done);
        ASSERT_TRUE(processEventsUntil([&]() { return !stream->scan().state().activeFileNames().isEmpty(); })) << c.name;
        // Taken away before the overtaking, not after: the connect to mount "2" reads the same
        // tree and would wait on the hold for ever. The old walk already waits on its future and
        // stays held until release is completed below.
        cloud->holdListing.reset();
        c.overtake();
        release.complete();
        ASSERT_TRUE(processEventsUntil([&]() { return done; })) << c.name;
        // Gives work that the old scan may have queued the chance to run. The checks that follow
        // are about things that must not happen, and would pass too early without this.
        drainEvents();
        EXPECT_TRUE(stored("/Slow/kept.epub")) << c.name;
        EXPECT_FALSE(stored("/Slow/b.epub")) << c.name << ": the overtaken walk goes no further";
        EXPECT_FALSE(MainController::cachedPrefs().getString("lastFullScanTime_1")) << c.name;
        const StreamScanState::Progress& shown = stream->scan().state().progress();
        EXPECT_FALSE(stream->scan().isFullScanning()) << c.name;
        EXPECT_EQ(shown.phase, "idle") << c.name;
        EXPECT_EQ(shown.processed, 0) << c.name << ": the old walk's folder is not counted in the monitor";
        EXPECT_TRUE(stream->scan().state().activeFileNames().isEmpty()) << c.name;
        stream->disconnect();
    }
}

// A flat library shows all its books in one list taken from the rows, so it needs a scan before it
// can show anything. The test follows one from the first connect through the saved image list to
// the spacing between automatic scans.
TEST_F(StreamBookScanTest, AFlatScanWritesPlaceholdersComicsAndItsFlagsAndRescansAtMostEveryFiveMinutes)
{
    const CloudMount flat = scanMount("1", true);
    cloud->putFolder("/", {scanFolder("/Art/"), scanFile("/a.epub", 300), scanFile("/b.cbz", 200)});
    QList<CloudFileInfo> art = scanImages("/Art/", 10);
    art.append(scanFile("/Art/Front.jpg", 7));
    cloud->putFolder("/Art/", art);
    ASSERT_TRUE(runTask(stream->connectToMount(flat)));
    // The first connect of a library runs its first flat scan.
    ASSERT_TRUE(processEventsUntil([&]() { return stored("/b.cbz").has_value() && !stream->scan().isFullScanning(); }));
    const QString identity = StreamFlatLibrary::scanIdentity(flat);
    EXPECT_EQ(MainController::cachedPrefs().getString("flatScanInitialized_" + identity), std::optional<QString>("true"));
    EXPECT_EQ(stored("/a.epub")->metadataStatus, "pending");
    const std::optional<StreamBook> comic = stored("/Art/");
    ASSERT_TRUE(comic);
    EXPECT_TRUE(StreamBookController::isImageFolderComicBook(*comic));
    // The comic is "ready" straight from the scan, while the book files beside it are "pending"
    // until a fill has read them.
    EXPECT_EQ(comic->metadataStatus, "ready");
    // Ten images of 100 bytes and Front.jpg with 7.
    EXPECT_EQ(comic->fileSize, 1007);
    // Its rows, the image-folder comic among them (not the root folder's listing).
    EXPECT_TRUE(processEventsUntil([&]() { return stream->listing().entries().size() == 3; })) << "the library shows its rows";
    EXPECT_TRUE(std::none_of(stream->listing().entries().cbegin(), stream->listing().entries().cend(),
                             [](const CloudFileInfo& entry) { return entry.isFolder && entry.path != "/Art/"; }));

    // The saved image order: cover names first, then natural order.
    QFile list(stream->imageFolders().indexFile(key("/Art/")));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QJsonArray images = QJsonDocument::fromJson(list.readAll()).array();
    ASSERT_EQ(images.size(), 11);
    // The listing began with p10.jpg and ended with Front.jpg, so this order comes from the
    // sorting. By plain text p10 would follow p1 directly; in natural order it is the last of the
    // eleven.
    EXPECT_EQ(images[0].toObject().value("name").toString(), "Front.jpg");
    EXPECT_EQ(images[1].toObject().value("name").toString(), "p1.jpg");
    EXPECT_EQ(images[10].toObject().value("name").toString(), "p10.jpg");
    EXPECT_EQ(images[1].toObject().keys().size(), 6);

    // A second connect within five minutes does not scan again; a forced request does.
    cloud->putFolder("/", {scanFolder("/Art/"), scanFile("/a.epub", 300), scanFile("/b.cbz", 200), scanFile("/c.pdf")});
    ASSERT_TRUE(runTask(stream->connectToMount(flat)));
    drainEvents();
    // c.pdf is the sign of a new scan. Neither the connect nor a request without force may find
    // it, as the last scan was moments ago. The request with force passes over the spacing and
    // stores it.
    runTask(stream->flat().requestAutoScan(false));
    EXPECT_FALSE(stored("/c.pdf"));
    runTask(stream->flat().requestAutoScan(true));
    EXPECT_TRUE(stored("/c.pdf"));
}

// A first connect shows the root's books while the sub-folders are still being listed,
// and the walk does not wait for each folder's write: what it found meanwhile goes into
// one transaction.
TEST_F(StreamBookScanTest, AFlatFirstConnectShowsTheFirstBooksWhileItsWalkGoesOnAndWritesTheRestTogether)
{
    // Lets the root through and holds the listings below it for as long as subFolderHold is set,
    // so the test can look at the library in the middle of its first walk.
    struct SubFoldersHeld : FakeStreamCloud {
        QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override
        {
            if (folderPath != QLatin1String("/") && subFolderHold) {
                // Copied before the wait: the test resets subFolderHold while this coroutine is
                // suspended, and a reference into it would then be dangling.
                const SharedFuture<void> hold = *subFolderHold;
                co_await hold;
            }
            co_return co_await FakeStreamCloud::listFiles(folderPath);
        }
        std::optional<SharedFuture<void>> subFolderHold;
    };
    auto held = std::make_shared<SubFoldersHeld>();
    fakeStreamMounts().anyMount = held;
    QList<CloudFileInfo> root{scanFile("/r0.epub"), scanFile("/r1.pdf"), scanFile("/r2.txt")};
    // 40 folders with five books each and the three in the root make 203 rows. The number of
    // folders matters for the last check, where a write per folder would show as 40.
    for (int folder = 0; folder < 40; ++folder) {
        const QString path = QStringLiteral("/F%1/").arg(folder);
        root.append(scanFolder(path));
        QList<CloudFileInfo> books;
        for (int book = 0; book < 5; ++book) {
            books.append(scanFile(path + QStringLiteral("b%1.epub").arg(book)));
        }
        held->putFolder(path, books);
    }
    held->putFolder("/", root);
    Completer<void> release;
    held->subFolderHold = release.future();
    CloudMount flat = scanMount("1", true);
    flat.multiThreadScan = true;
    flat.scanThreadCount = 5;
    ASSERT_TRUE(runTask(stream->connectToMount(flat)));
    // The three books of the root arrive in the list although none of the 40 sub-folders has
    // answered yet.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->listing().entries().size() == 3; }));
    EXPECT_TRUE(stream->scan().isFullScanning()) << "shown while the walk waits for the sub-folders";
    EXPECT_EQ(stored("/r1.pdf", flat)->metadataStatus, "pending");
    // Taken while the walk is held, so the writes for the root's books are already in it and the
    // difference at the end is what the sub-folders cost.
    const int before = stream->flat().scannedBatchWrites();

    held->subFolderHold.reset();
    release.complete();
    const QString initialized = "flatScanInitialized_" + StreamFlatLibrary::scanIdentity(flat);
    // The end of the walk and the stored flag are separate steps, so the wait covers both before
    // anything is counted.
    ASSERT_TRUE(processEventsUntil([&]() {
        return !stream->scan().isFullScanning() && MainController::cachedPrefs().getString(initialized) == QStringLiteral("true");
    }));
    EXPECT_EQ(storedCount(flat), 203);
    EXPECT_TRUE(processEventsUntil([&]() { return stream->listing().entries().size() == 203; })) << stream->listing().entries().size();
    EXPECT_FALSE(stream->scan().state().progress().lastError);
    EXPECT_LE(stream->flat().scannedBatchWrites() - before, 4) << "40 folders' books in a few writes, not one each";
}

// A first scan that a newer connect overtook ends nothing of the newer one: its listing
// shows loading until its own folder is in.
TEST_F(StreamBookScanTest, AnOvertakenFirstFlatScanLeavesTheNewerListingLoading)
{
    // Holds chosen folders one by one. entered counts the calls as they come in and listed those
    // that got past the hold, so a test can tell a walk that waits in a folder from one that has
    // left it. This listed hides the base class's list of paths, which the base goes on filling.
    struct Held : FakeStreamCloud {
        QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override
        {
            ++entered[folderPath];
            const auto at = holds.find(folderPath);
            if (at != holds.end()) {
                // A copy, so that the wait depends on nothing in the map.
                const SharedFuture<void> hold = at->second;
                co_await hold;
            }
            ++listed[folderPath];
            co_return co_await FakeStreamCloud::listFiles(folderPath);
        }
        std::map<QString, SharedFuture<void>> holds;
        QHash<QString, int> entered;
        QHash<QString, int> listed;
    };
    auto held = std::make_shared<Held>();
    fakeStreamMounts().anyMount = held;
    held->putFolder("/", {scanFile("/a.epub")});
    // The second mount starts in a folder of its own, because both mounts share one connector:
    // with different paths each has its own hold and they can be released in the order the test
    // needs.
    CloudMount other = scanMount("2");
    other.libraryPath = "/other/";
    held->putFolder("/other/", {scanFile("/other/b.epub")});
    Completer<void> firstScan;
    Completer<void> otherListing;
    held->holds.emplace("/", firstScan.future());
    held->holds.emplace("/other/", otherListing.future());

    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1", true))));
    ASSERT_TRUE(stream->listing().isLoading()) << "the first scan is the listing";
    ASSERT_TRUE(processEventsUntil([&]() { return held->entered.value("/") == 1; })) << "the first scan walks";
    // Kept as a task and not run to its end here, since its listing is held and waiting for it
    // would never finish. A QCoro task starts working at the call, so the connect is under way
    // while the test goes on to release the older scan.
    QCoro::Task<bool> newer = stream->connectToMount(other);
    ASSERT_TRUE(processEventsUntil([&]() { return stream->mount() && stream->mount()->id == "2"; }));
    // The older scan ends now, with mount "2" already current. Once its listing is past the hold
    // and the queued events have run, whatever it does at its end has been done, and the loading
    // flag must have survived it.
    firstScan.complete();
    ASSERT_TRUE(processEventsUntil([&]() { return held->listed.value("/") == 1; }));
    drainEvents();
    EXPECT_TRUE(stream->listing().isLoading()) << "the older scan's end is not the newer listing's";

    otherListing.complete();
    // Now the connect can finish. Loading ends with it, and the list holds the folder of mount "2"
    // and nothing of the older scan's "/a.epub".
    EXPECT_TRUE(runTask(std::move(newer)));
    EXPECT_FALSE(stream->listing().isLoading());
    EXPECT_EQ(scanPaths(stream->listing().entries()), QStringList{"/other/b.epub"});
}

// The fill reads the books of a flat library after its scan and notes the finished ones in a
// progress file. Three books are prepared here, one of them already in that file, and the fill
// must read the other two.
TEST_F(StreamBookScanTest, TheFillRecordsDoneBooksAndAfterARestartGoesOnWithTheRest)
{
    CloudMount flat = scanMount("1", true);
    flat.importOptions = MountImportOptions(true, false, false, false);
    cloud->putFolder("/", {scanFile("/a.txt", 5), scanFile("/b.txt", 5), scanFile("/c.txt", 5)});
    cloud->contents.insert("/a.txt", "Alpha");
    cloud->contents.insert("/b.txt", "Bravo");
    cloud->contents.insert("/c.txt", "Charl");
    const QString identity = StreamFlatLibrary::scanIdentity(flat);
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
        // Writes the progress file through the store itself, so the test does not depend on its
        // format. The flush puts the mark on disk, and the store is gone again at the end of the
        // block, before the connect opens the same file.
        FlatMetadataProgressStore store = runTask(FlatMetadataProgressStore::open(documents(), identity));
        store.markMetadataFetched(key("/a.txt", flat));
        runTask(store.flush());
    }
    cloud->failures.clear();
    ASSERT_TRUE(runTask(stream->connectToMount(flat)));
    // The session is waited for first, because there has to be a fill before its end can be waited
    // for.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->flat().fill().hasSession(); }));
    runTask(stream->flat().fill().waitUntilIdle());
    EXPECT_EQ(stream->flat().fill().total(), 2) << "the book done before is not fetched again";
    EXPECT_EQ(stream->flat().fill().processed(), 2);
    EXPECT_FALSE(stream->flat().fill().isIncomplete());
    EXPECT_EQ(stored("/b.txt")->metadataStatus, "ready");
    // Still "pending", as its row was prepared: the fill left the book alone because of the
    // progress file, whatever its row says.
    EXPECT_EQ(stored("/a.txt")->metadataStatus, "pending");
    const FlatMetadataProgressStore after = runTask(FlatMetadataProgressStore::open(documents(), identity));
    EXPECT_TRUE(after.hasFetchedMetadata(key("/b.txt", flat)));
    EXPECT_TRUE(after.hasFetchedMetadata(key("/c.txt", flat)));
    // The progress goes through a file with this suffix; a finished fill must not leave one
    // behind.
    EXPECT_FALSE(QFile::exists(progress + ".tmp"));

    // Clearing the library's data drops the fill.
    stream->flat().fill().discard(flat.id);
    EXPECT_FALSE(stream->flat().fill().hasSession());
}

// An image folder's list of pages is kept in a file named by the comic's key, so that opening it
// does not list the folder again. The file may be damaged, and then the folder is the source once
// more.
TEST_F(StreamBookScanTest, TheImageListIsSavedOnceAndADamagedOneIsMadeAgainFromTheFolder)
{
    cloud->putFolder("/", {scanFolder("/Album/")});
    QList<CloudFileInfo> art = scanImages("/Album/", 3);
    // None of these three belongs to the pages: a hidden picture, a text and a sub-folder. Three
    // images are below the number that makes a comic, but listImages does not ask for that; it
    // lists whatever folder it is given.
    art.append({scanFile("/Album/.thumb.jpg"), scanFile("/Album/info.txt"), scanFolder("/Album/Sub/")});
    cloud->putFolder("/Album/", art);
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));
    const QString comicKey = key("/Album/");
    const QList<CloudFileInfo> first = runTask(stream->imageFolders().listImages("/Album/", comicKey));
    QStringList names;
    for (const CloudFileInfo& image : first) {
        names.append(image.name);
    }
    EXPECT_EQ(names, QStringList({"p1.jpg", "p2.jpg", "p3.jpg"}));
    ASSERT_TRUE(QFile::exists(stream->imageFolders().indexFile(comicKey)));

    // The saved list answers, not the folder.
    cloud->putFolder("/Album/", scanImages("/Album/", 1));
    EXPECT_EQ(runTask(stream->imageFolders().listImages("/Album/", comicKey)).size(), 3);

    // The ways to be damaged: a name that is a number, an object where a list belongs, a size that
    // is text, brackets that never close, and an empty file. Each must lead to the folder with its
    // single image and not to a partly read list.
    for (const QByteArray& damaged : {QByteArray("[{\"name\": 5, \"path\": \"/Album/p1.jpg\"}]"), QByteArray("{\"a\": 1}"),
                                      QByteArray("[{\"name\": \"p1.jpg\", \"path\": \"/Album/p1.jpg\", \"size\": \"big\"}]"),
                                      QByteArray("[[[[[[[[[[[[[[[[[["), QByteArray()}) {
        // Written anew in each round, because the call of the round before may have put a good
        // list in its place.
        writeFile(stream->imageFolders().indexFile(comicKey), damaged);
        EXPECT_EQ(runTask(stream->imageFolders().listImages("/Album/", comicKey)).size(), 1) << damaged.toStdString();
    }
}

// The same rules as above against a real server, with the real connector. It is skipped when the
// environment names no server, so the other tests run anywhere.
TEST_F(StreamBookScanTest, AWebDavTreeIsScannedAndARenameOnTheServerKeepsTheBooksState)
{
    const QString base = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    if (base.isEmpty()) {
        GTEST_SKIP() << "no WebDAV server (scripts/test-services.sh start)";
    }
    auto dav = std::make_shared<WebdavService>();
    ASSERT_TRUE(runTask(dav->connect(base, qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"),
                                     qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"))));
    // The time in the folder's name keeps a run apart from what earlier runs left on the server.
    const QString root = QStringLiteral("/scan-%1/").arg(QDateTime::currentMSecsSinceEpoch());
    const auto upload = [&](const QString& path, const QByteArray& bytes) {
        // One local file serves for all uploads. That works because each upload is run to its end
        // before the next one overwrites the file.
        const QString local = documents() + "/upload.bin";
        writeFile(local, bytes);
        runTask(dav->uploadFile(path, local, CancelToken()));
    };
    // Parents come before their children, as WebDAV refuses to create a collection whose parent is
    // missing. The empty first name makes the root itself.
    for (const QString& folder : {QString(), QStringLiteral("Novels/"), QStringLiteral("Novels/Old/"), QStringLiteral("Pages/")}) {
        runTask(dav->createFolder(root + folder));
    }
    upload(root + "one.txt", "The first book");
    upload(root + "Novels/two.txt", "The second book");
    upload(root + "Novels/Old/three.md", "# Third");
    upload(root + "Novels/.partial.txt", "hidden");
    for (int i = 1; i <= 10; ++i) {
        // The sizes are 101 to 110 bytes, 1055 together, which is the comic's size expected below.
        // The bytes are no real picture: a folder is taken for a comic by what it lists.
        upload(root + QStringLiteral("Pages/%1.png").arg(i, 2, 10, QLatin1Char('0')), QByteArray(100 + i, 'p'));
    }
    CloudMount mount = scanMount("1");
    mount.libraryPath = root;
    mount.scanMetadataEnabled = true;
    // Registered under the mount's own id, so this mount talks to the server and not to the tree
    // in memory.
    fakeStreamMounts().connectors.insert(mount.id, dav);
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));

    // Forced, because a scan without force does not look for new image folders in a library that
    // is not flat.
    runTask(stream->scan().start(true));
    ASSERT_FALSE(stream->scan().state().progress().lastError) << stream->scan().state().progress().lastError->toStdString();
    QStringList paths;
    ASSERT_FALSE(stream->listing().error()) << stream->listing().error()->toStdString();
    for (const QVariantMap& row : runTask(StreamOps::queryAllStreamBooks(1))) {
        paths.append(row.value("remote_path").toString());
    }
    paths.sort();
    // Four rows for fourteen uploads: the hidden text is left out and the ten pages are one comic.
    // "one.txt" comes last because small letters sort after capitals.
    EXPECT_EQ(paths, QStringList({root + "Novels/Old/three.md", root + "Novels/two.txt", root + "Pages/", root + "one.txt"}))
        << paths.join(' ').toStdString();
    EXPECT_EQ(stored(root + "one.txt", mount)->metadataStatus, "ready") << "read while scanning";
    const std::optional<StreamBook> comic = stored(root + "Pages/", mount);
    ASSERT_TRUE(comic);
    EXPECT_TRUE(StreamBookController::isImageFolderComicBook(*comic));
    EXPECT_EQ(comic->fileSize, 1055);
    EXPECT_EQ(runTask(stream->imageFolders().listImages(root + "Pages/", comic->uniqueId)).size(), 10);

    // Renamed on the server between two scans: the row under the new name keeps the state.
    runTask(StreamOps::updateStreamBook(*stored(root + "Novels/two.txt", mount)->streamBookId, {{"readPercent", 64}}));
    runTask(dav->renameFile(root + "Novels/two.txt", root + "Novels/two (renamed).txt"));
    runTask(stream->scan().start());
    EXPECT_FALSE(stored(root + "Novels/two.txt", mount));
    ASSERT_TRUE(stored(root + "Novels/two (renamed).txt", mount));
    EXPECT_EQ(stored(root + "Novels/two (renamed).txt", mount)->readPercent, 64);
    EXPECT_TRUE(stored(root + "Pages/", mount)) << "a known comic survives a scan that does not list it again";
}

namespace {

// A real, small PNG for the tests in which a cover is made out of the bytes. Where only listings
// are checked, a size without any content is enough.
QByteArray scanPicture()
{
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

// The folder cover rows of a mount by their folder's key, so a test can ask for one folder without
// depending on the order of the query.
QHash<QString, SqlRow> scanFolderCoverRows(qint64 mountId)
{
    QHash<QString, SqlRow> rows;
    for (const SqlRow& row : runTask(StreamOps::queryStreamFolderCoversByMount(mountId))) {
        rows.insert(row.value("folder_unique_id").toString(), row);
    }
    return rows;
}

// Remembers which files were read, in order, and holds the reads while asked to.
class ReadCountingCloud : public FakeStreamCloud {
public:
    QStringList reads;
    // While set, a read is noted and then waits. Resetting it lets later reads through; those
    // already waiting go on when their future is completed.
    std::optional<SharedFuture<void>> holdReads;
    // The end is the last byte wanted and not the one after it, hence the + 1: a range from 0 to 4
    // gives five bytes. The range is cut short at the end of the content, as mid() does.
    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token = {}) override
    {
        co_await noteRead(path);
        co_return contents.value(path).mid(start, end - start + 1);
    }
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override
    {
        co_await noteRead(path);
        co_return contents.value(path);
    }

private:
    // Several reads of one file in a row are noted once, because a book may be read in more than
    // one range. A file read again after another one is noted again. Two separate fetches of the
    // same book directly after each other therefore look like one.
    QCoro::Task<> noteRead(QString path)
    {
        if (reads.isEmpty() || reads.back() != path) {
            reads.append(path);
        }
        if (holdReads) {
            const SharedFuture<void> held = *holdReads;
            co_await held;
        }
    }
};

// Set in the environment of the child process alone. The same test runs in both processes and
// takes its part from whether this is set.
const char* const kKilledFillChild = "TARVO_FLAT_FILL_KILLED_CHILD";

} // namespace

// Four folders for four outcomes: "/Art/" has a picture of its own to use, "/Mine/" a cover chosen
// by the user, "/Pics/" is a comic and gets no folder cover, and "/Gone/" exists in the database
// alone.
TEST_F(StreamBookScanTest, AForcedScanLooksForFolderCoversAgainButKeepsHandPickedOnes)
{
    CloudMount mount = scanMount("1");
    mount.scanMetadataEnabled = true;
    const QByteArray png = scanPicture();
    cloud->putFolder("/", {scanFolder("/Art/"), scanFolder("/Mine/"), scanFolder("/Pics/")});
    cloud->putFolder("/Art/", {scanFile("/Art/cover.png", png.size()), scanFile("/Art/a.txt", 5)});
    cloud->putFolder("/Mine/", {scanFile("/Mine/m.txt", 5)});
    cloud->putFolder("/Pics/", scanImages("/Pics/", 10));
    cloud->contents.insert("/Art/cover.png", png);
    cloud->contents.insert("/Art/a.txt", "Alpha");
    cloud->contents.insert("/Mine/m.txt", "Mmmmm");
    for (const CloudFileInfo& image : scanImages("/Pics/", 10)) {
        cloud->contents.insert(image.path, png);
    }
    // A cover picked by hand, and the own cover of a folder the server no longer has.
    runTask(StreamOps::upsertStreamFolderCover(key("/Mine/"), 1, key("/Mine/m.txt"), QString("jpg"), true, false));
    runTask(StreamOps::upsertStreamFolderCover(key("/Gone/"), 1, std::nullopt, QString("png"), false, true));
    // A folder's own cover lies among the book covers, with "folder_" before the key and the
    // suffix stored in the row.
    const QString goneCover = documents() + "/stream_covers/folder_" + key("/Gone/") + ".png";
    writeFile(goneCover, png);
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));

    // Without force no folder cover is looked for.
    EXPECT_FALSE(phasesOf([&]() { runTask(stream->scan().start(false)); }).contains("folderCover"));
    EXPECT_FALSE(scanFolderCoverRows(1).contains(key("/Art/")));

    const QStringList phases = phasesOf([&]() { runTask(stream->scan().start(true)); });
    // The full list of phases: "metadata" because this mount reads books while scanning, and
    // "folderCover" because of the force. The covers come after the cleanup.
    EXPECT_EQ(phases, QStringList({"listing", "indexing", "metadata", "cleanup", "folderCover", "idle"}));
    EXPECT_FALSE(stream->scan().state().progress().lastError);

    const QHash<QString, SqlRow> rows = scanFolderCoverRows(1);
    ASSERT_TRUE(rows.contains(key("/Art/")));
    EXPECT_EQ(rows.value(key("/Art/")).value("is_standalone").toInt(), 1);
    EXPECT_TRUE(QFile::exists(documents() + "/stream_covers/folder_" + key("/Art/") + ".png"));
    ASSERT_TRUE(rows.contains(key("/Mine/")));
    EXPECT_EQ(rows.value(key("/Mine/")).value("is_manual").toInt(), 1);
    // Still tied to the book that was chosen. A forced scan that looked for a cover here as well
    // would have replaced the row.
    EXPECT_EQ(rows.value(key("/Mine/")).value("book_unique_id").toString(), key("/Mine/m.txt"));
    EXPECT_FALSE(rows.contains(key("/Gone/")));
    EXPECT_FALSE(QFile::exists(goneCover)) << "a vanished folder's own cover goes with its row";
    EXPECT_FALSE(rows.contains(key("/Pics/"))) << "a comic's cover is its own first page";
}

// The light way is meant for folders that are just being shown: it looks at as few images as it
// needs to decide. The full way lists all of them and so knows the true size. The test tells the
// two apart by the size in the row.
TEST_F(StreamBookScanTest, ResolvingAFolderLightlyListsLittleAndAFullResolveSizesTheComic)
{
    QList<CloudFileInfo> pics = scanImages("/Pics/", 12);
    cloud->putFolder("/", {scanFolder("/Pics/"), scanFolder("/Plain/")});
    cloud->putFolder("/Pics/", pics);
    cloud->putFolder("/Plain/", {scanFile("/Plain/a.txt"), scanFile("/Plain/one.jpg")});
    for (const CloudFileInfo& image : pics) {
        cloud->contents.insert(image.path, scanPicture());
    }
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));
    // The folder's listed size stands in while only the threshold's images were seen.
    CloudFileInfo folder = scanFolder("/Pics/");
    // 5000 is no sum of the images, so a row with this size shows that the listed value was taken
    // over.
    folder.size = 5000;

    struct Case {
        const char* name;
        bool lightweight;
        bool force;
        int images;       // on the server now
        qint64 size;      // of the row after the resolve
        bool listsFolder; // the resolve lists "/Pics/"
    };
    // The cases build on each other, as row and cover stay. First the comic is new and gets the
    // listed 5000. Then it is known, so the folder is not listed and the row keeps 5000 although
    // 14 images are there now. Last the full resolve lists them all: 14 images of 100 bytes are
    // 1400.
    const std::vector<Case> cases = {
        {"new comic, lightly", true, false, 12, 5000, true},
        {"known comic with its cover, lightly", true, false, 14, 5000, false},
        {"known comic, fully, after it grew", false, true, 14, 1400, true},
    };
    for (const Case& c : cases) {
        cloud->putFolder("/Pics/", scanImages("/Pics/", c.images));
        // Cleared in each round, so the check below speaks of this resolve alone.
        cloud->listed.clear();
        const std::optional<StreamBook> book =
            runTask(stream->imageFolders().resolveBook(folder, scanMount("1"), c.force, c.lightweight));
        ASSERT_TRUE(book) << c.name;
        EXPECT_TRUE(StreamBookController::isImageFolderComicBook(*book)) << c.name;
        EXPECT_EQ(stored("/Pics/")->fileSize, c.size) << c.name;
        EXPECT_EQ(cloud->listed.contains("/Pics/"), c.listsFolder) << c.name;
        EXPECT_TRUE(stream->getCoverPath(key("/Pics/"))) << c.name;
    }
    // A single image is too few. The resolve gives no book and, just as important, leaves no row
    // that would show the folder as a comic later.
    EXPECT_FALSE(runTask(stream->imageFolders().resolveBook(scanFolder("/Plain/"), scanMount("1"), false, true)));
    EXPECT_FALSE(stored("/Plain/"));
}

// A listing in a library that is not flat shows its folders first and finds out afterwards which
// of them are comics. Those still to be checked are the candidates; the test waits until none is
// left.
TEST_F(StreamBookScanTest, TheShownFoldersAreCheckedForComicsInTheBackgroundAndKnownComicsAreNotListedAgain)
{
    QList<CloudFileInfo> root = {scanFolder("/Plain/"), scanFile("/a.txt")};
    for (int i = 0; i < 6; ++i) {
        root.append(scanFolder(QStringLiteral("/Pics%1/").arg(i)));
        cloud->putFolder(QStringLiteral("/Pics%1/").arg(i), scanImages(QStringLiteral("/Pics%1/").arg(i), 10));
        for (const CloudFileInfo& image : scanImages(QStringLiteral("/Pics%1/").arg(i), 10)) {
            // Real pictures, because a comic is passed over later only when it has its cover, and
            // the cover is made from these bytes.
            cloud->contents.insert(image.path, scanPicture());
        }
    }
    cloud->putFolder("/", root);
    cloud->putFolder("/Plain/", {scanFile("/Plain/b.txt")});
    ASSERT_TRUE(runTask(stream->connectToMount(scanMount("1"))));
    ASSERT_TRUE(processEventsUntil([&]() { return stream->imageFolders().candidates().isEmpty(); }));
    for (int i = 0; i < 6; ++i) {
        const QString path = QStringLiteral("/Pics%1/").arg(i);
        ASSERT_TRUE(stored(path)) << path.toStdString();
        EXPECT_TRUE(StreamBookController::isImageFolderComicBook(*stored(path)));
        EXPECT_TRUE(stream->imageFolders().isComicPath(path));
    }
    EXPECT_FALSE(stored("/Plain/"));

    // Listed again, a comic that has its cover is not checked again.
    cloud->listed.clear();
    runTask(stream->refreshFileList());
    ASSERT_TRUE(processEventsUntil([&]() { return stream->imageFolders().candidates().isEmpty(); }));
    // Two listings: the refresh itself and the check of "/Plain/", which is not known as a comic
    // and so is looked at again. The six comics are answered from what is stored.
    EXPECT_EQ(cloud->listed, QStringList({"/", "/Plain/"}));
}

// Follows the order in which books are read when a fill and the tiles on screen want the same
// queue. The recorded reads are the evidence, and the first of them is held so that the queue can
// be looked at while it is full.
TEST_F(StreamBookScanTest, TheFillWaitsBehindTheTilesOnScreenPausesOnCancelAndGoesOnAfterARetry)
{
    auto books = std::make_shared<ReadCountingCloud>();
    fakeStreamMounts().anyMount = books;
    const CloudMount flat = fillLibrary(*books, 4);
    // Listed but without a placeholder row, unlike the four from fillLibrary, so the fill does not
    // count it. It is read just because its tile asks.
    books->putFolder("/", books->folders.value("/") + QList<CloudFileInfo>{scanFile("/seen.txt", 5)});
    books->contents.insert("/seen.txt", "Shown");
    Completer<void> release;
    books->holdReads = release.future();
    ASSERT_TRUE(runTask(stream->connectToMount(flat)));
    // One book at a time: the first of the fill is read, the rest wait on the queue.
    ASSERT_TRUE(processEventsUntil([&]() { return !books->reads.isEmpty(); }));
    EXPECT_EQ(books->reads, QStringList({"/b00.txt"}));
    // The queue is taken from its end: b01 stands last and is the next of the fill. A request from
    // a tile is put behind it and so overtakes all three.
    EXPECT_EQ(stream->flat().fill().queuedKeys(), QStringList({key("/b03.txt", flat), key("/b02.txt", flat), key("/b01.txt", flat)}));
    EXPECT_TRUE(stream->scan().isAutoScanning());
    // A tile on screen asks meanwhile: it goes before the rest of the fill.
    stream->requestMetadataLoad(key("/seen.txt", flat), scanFile("/seen.txt", 5), flat);
    // Called as the fill finishes a book, with the number done so far. The tile's book does not
    // count, so 2 is reached with b01, the third file that was read.
    stream->flat().fill().setStepHook([this](int done) {
        if (done == 2) {
            stream->scan().cancel(); // the monitor's Cancel pauses the fill
        }
    });
    books->holdReads.reset();
    release.complete();
    ASSERT_TRUE(processEventsUntil([&]() { return !stream->scan().isAutoScanning(); }));
    EXPECT_EQ(books->reads, QStringList({"/b00.txt", "/seen.txt", "/b01.txt"}));
    EXPECT_EQ(stream->flat().fill().processed(), 2);
    EXPECT_TRUE(stream->flat().fill().isPaused());
    EXPECT_TRUE(stream->flat().fill().isIncomplete());
    EXPECT_EQ(stored("/b02.txt", flat)->metadataStatus, "pending");

    // Cleared before the retry, or its second book would cancel the fill again.
    stream->flat().fill().setStepHook({});
    runTask(stream->flat().fill().retry());
    ASSERT_TRUE(processEventsUntil([&]() { return !stream->scan().isAutoScanning(); }));
    EXPECT_EQ(books->reads, QStringList({"/b00.txt", "/seen.txt", "/b01.txt", "/b02.txt", "/b03.txt"}))
        << "the books done before the pause are not read again";
    // The retry counts afresh and from the books that are left: four less the two done before the
    // pause.
    EXPECT_EQ(stream->flat().fill().total(), 2);
    EXPECT_FALSE(stream->flat().fill().isIncomplete());
    EXPECT_FALSE(stream->flat().fill().isPaused());
    for (const QString path : {"/b00.txt", "/b01.txt", "/b02.txt", "/b03.txt"}) {
        EXPECT_EQ(stored(path, flat)->metadataStatus, "ready") << path.toStdString();
    }
}

// Runs itself a second time as a child process that dies in the middle of the fill, takes over the
// files the child left, and lets the fill go on from there. What it proves is that a row and the
// progress file together are enough to resume, even if the end came without warning.
TEST_F(StreamBookScanTest, AnAppKilledDuringTheFillGoesOnAfterTheRestartWithoutReadingABookTwice)
{
    constexpr int count = 12;
    if (!qEnvironmentVariableIsEmpty(kKilledFillChild)) {
        // The child: every book writes the progress file, and the fifth book ends the process.
        const CloudMount flat = fillLibrary(*cloud, count);
        // The clock moves on by a second at each look, so the spacing between two writes of the
        // progress file is always over. With the real clock all five books could fall between two
        // writes, and nothing would be recorded.
        stream->flat().fill().setProgressClock([tick = qint64(0)]() mutable { return tick += 1000; });
        stream->flat().fill().setStepHook([](int done) {
            if (done == 5) {
                ::raise(SIGKILL);
            }
        });
        ASSERT_TRUE(runTask(stream->connectToMount(flat)));
        // The condition never comes true: the child handles events until the hook kills it. The
        // line after it is reached only when the wait ran out first, and turns that into a
        // failure.
        processEventsUntil([]() { return false; });
        FAIL() << "the fill ended without reaching its fifth book";
    }
    QTemporaryDir home;
    QProcess child;
    QProcessEnvironment environment = childTestEnvironment();
    environment.insert(QString::fromLatin1(kKilledFillChild), "1");
    environment.insert("TARVO_KEEP_HOME", "1");
    environment.insert("TARVO_HOME", home.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter has to repeat this test's name exactly. After a rename in one place the child
    // would run no test and end normally, which the check for a crash below reports.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=StreamBookScanTest.AnAppKilledDuringTheFillGoesOnAfterTheRestartWithoutReadingABookTwice"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray childOutput = child.readAll();
    // Here the crash is the result that is wanted: the process was ended by a signal. A normal
    // exit means the child failed or finished before its fifth book, and its output tells why.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << childOutput.toStdString();

    // The restart: the child's database and progress file become this run's.
    const QString parentHome = qEnvironmentVariable("TARVO_HOME");
    // Finds the child's version of a file by its place below the home folder: the part after this
    // run's home, put behind the child's.
    const auto childFile = [&](const QString& path) { return home.path() + '/' + QDir(parentHome).relativeFilePath(path); };
    const CloudMount flat = scanMount("1", true);
    const QString identity = StreamFlatLibrary::scanIdentity(flat);
    const QString progress = FlatMetadataProgressStore::filePath(documents(), identity);
    // Closed before the files are exchanged. A database that stays open would go on working with
    // the old ones.
    runTask(DatabaseController::instance().closeDatabase());
    // After a kill SQLite has not tidied up, and finished transactions may still be in the "-wal"
    // file alone, so it has to come along. The old files are removed even when the child has no
    // counterpart, as a leftover "-wal" would belong to another database.
    for (const QString suffix : {"", "-wal", "-shm"}) {
        const QString database = DatabaseController::databasePath() + suffix;
        QFile::remove(database);
        if (QFile::exists(childFile(database))) {
            ASSERT_TRUE(QFile::copy(childFile(database), database)) << suffix.toStdString();
        }
    }
    QDir().mkpath(QFileInfo(progress).path());
    QFile::remove(progress); // an earlier case's
    ASSERT_TRUE(QFile::copy(childFile(progress), progress))
        << childFile(progress).toStdString() << ": the fill wrote its progress before it was killed\n"
        << childOutput.toStdString();
    runTask(DatabaseController::instance().database());

    QSet<QString> doneBefore;
    for (const QVariantMap& row : runTask(StreamOps::queryAllStreamBooks(1))) {
        if (row.value("metadata_status").toString() == "ready") {
            doneBefore.insert(row.value("remote_path").toString());
        }
    }
    // The fifth book's step ran after its row was written, so at least five are "ready". Fewer
    // than twelve shows that the kill came in the middle and there is something left to do.
    EXPECT_GE(doneBefore.size(), 5);
    EXPECT_LT(doneBefore.size(), count);
    {
        QFile file(progress);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonDocument written = QJsonDocument::fromJson(file.readAll(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "a killed fill leaves a whole file";
        const FlatMetadataProgressStore store = runTask(FlatMetadataProgressStore::open(documents(), identity));
        int recorded = 0;
        // Compares the two records the child left: the rows that are "ready" and the marks in the
        // progress file. The file may be one book behind, since the kill can come before the fifth
        // book's mark is written.
        for (const QString& path : doneBefore) {
            recorded += store.hasFetchedMetadata(key(path, flat)) ? 1 : 0;
        }
        EXPECT_GE(recorded, 4) << "written after every book but the last";
    }

    auto books = std::make_shared<ReadCountingCloud>();
    fakeStreamMounts().anyMount = books;
    const CloudMount library = fillLibrary(*books, count); // the same books; the stored rows keep their state
    ASSERT_TRUE(runTask(stream->connectToMount(library)));
    ASSERT_TRUE(processEventsUntil([&]() { return stream->flat().fill().hasSession(); }));
    runTask(stream->flat().fill().waitUntilIdle());
    // Counted from the rows, not from the progress file. A book whose row was "ready" but whose
    // mark was lost with the kill must not be read again either.
    EXPECT_EQ(books->reads.size(), count - doneBefore.size()) << books->reads.join(' ').toStdString();
    for (const QString& path : books->reads) {
        EXPECT_FALSE(doneBefore.contains(path)) << path.toStdString() << " was read again";
    }
    // All twelve must be marked at the end, also the one the killed run may have finished without
    // a mark.
    const FlatMetadataProgressStore after = runTask(FlatMetadataProgressStore::open(documents(), identity));
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("/b%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(stored(path, flat)->metadataStatus, "ready") << path.toStdString();
        EXPECT_TRUE(after.hasFetchedMetadata(key(path, flat))) << path.toStdString();
    }
    EXPECT_FALSE(QFile::exists(progress + ".tmp"));
}

// The scan over SMB. Unlike the WebDAV test it needs the server's folder on this machine too,
// because it prepares the books there and deletes one behind the connector's back.
TEST_F(StreamBookScanTest, AnSmbTreeIsScannedWithItsComicAndABookDeletedOnTheServerGoes)
{
    const QString url = qEnvironmentVariable("TARVO_TEST_SMB");
    const QString state = qEnvironmentVariable("TARVO_SERVICE_STATE");
    if (url.isEmpty() || state.isEmpty()) {
        GTEST_SKIP() << "no SMB server (scripts/test-services.sh start)";
    }
    // The share's folder on this machine: what smbd serves.
    const QString name = QStringLiteral("scan-%1").arg(QDateTime::currentMSecsSinceEpoch());
    const QString disk = state + "/smb/share/library/" + name;
    writeFile(disk + "/one.txt", "The first book");
    writeFile(disk + "/Novels/two.txt", "The second book");
    writeFile(disk + "/Novels/Old/three.md", "# Third");
    writeFile(disk + "/Novels/.partial.txt", "hidden");
    writeFile(disk + "/Novels/notes.docx", "not a book");
    const QByteArray png = scanPicture();
    for (int i = 1; i <= 10; ++i) {
        // Real pictures of equal size, so the comic's size below is ten times one of them.
        writeFile(disk + QStringLiteral("/Pages/%1.png").arg(i, 2, 10, QLatin1Char('0')), png);
    }
    writeFile(disk + "/Pages/Extra/inside.txt", "never reached: a comic is not descended into");
    auto smb = std::make_shared<SmbService>();
    ASSERT_TRUE(runTask(smb->connect(url, qEnvironmentVariable("TARVO_TEST_SMB_USER"),
                                     qEnvironmentVariable("TARVO_TEST_SMB_PASSWORD"))));
    CloudMount mount = scanMount("1");
    mount.type = "smb";
    mount.libraryPath = "/" + name + "/";
    mount.scanMetadataEnabled = true;
    fakeStreamMounts().connectors.insert(mount.id, smb);
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));

    runTask(stream->scan().start(true));
    ASSERT_FALSE(stream->scan().state().progress().lastError) << stream->scan().state().progress().lastError->toStdString();
    QStringList paths;
    for (const QVariantMap& row : runTask(StreamOps::queryAllStreamBooks(1))) {
        paths.append(row.value("remote_path").toString());
    }
    paths.sort();
    const QString root = mount.libraryPath;
    // The same four rows as in the WebDAV test: the hidden file, the .docx and the text below the
    // comic's folder are not among them.
    EXPECT_EQ(paths, QStringList({root + "Novels/Old/three.md", root + "Novels/two.txt", root + "Pages/", root + "one.txt"}))
        << paths.join(' ').toStdString();
    EXPECT_EQ(stored(root + "one.txt", mount)->metadataStatus, "ready");
    const std::optional<StreamBook> comic = stored(root + "Pages/", mount);
    ASSERT_TRUE(comic);
    EXPECT_TRUE(StreamBookController::isImageFolderComicBook(*comic));
    EXPECT_EQ(comic->fileSize, 10 * png.size());
    EXPECT_EQ(runTask(stream->imageFolders().listImages(root + "Pages/", comic->uniqueId)).size(), 10);

    // Deleted on the server: the next scan forgets it, and only it.
    ASSERT_TRUE(QFile::remove(disk + "/Novels/two.txt"));
    runTask(stream->scan().start());
    EXPECT_FALSE(stream->scan().state().progress().lastError);
    EXPECT_FALSE(stored(root + "Novels/two.txt", mount));
    EXPECT_TRUE(stored(root + "Novels/Old/three.md", mount));
    EXPECT_TRUE(stored(root + "Pages/", mount));
    QDir(disk).removeRecursively();
}

namespace {

// Watches the scan notices: what each one showed, and whether two came without the event
// loop turning between them (a marker posted by one notice has not run at the next).
struct ScanNoticeWatch {
    // What the monitor would show at one notice. The comparison lets a test hold the last notice
    // against the present state in one go.
    struct Shown {
        QString phase;
        int processed = 0;
        int total = 0;
        QStringList active;
        bool operator==(const Shown&) const = default;
    };
    // Copies the values, so a recorded entry stays as it was when the scan moves on.
    static Shown of(const StreamBookController& stream)
    {
        return {stream.scan().state().progress().phase, stream.scan().state().progress().processed, stream.scan().state().progress().total, stream.scan().state().activeFileNames()};
    }
    explicit ScanNoticeWatch(StreamBookController* stream) : stream(stream)
    {
        // marker is the receiver, so the connection also ends with it and the slot never runs on a
        // watch that is gone.
        watch = QObject::connect(&stream->scan().state(), &StreamScanState::changed, &marker, [this]() {
            shown.append(of(*this->stream));
            // Still set means that the queued reset of the notice before has not run, so both came
            // in the same turn of the event loop. The reset is queued rather than called, because
            // it has to wait for the next turn.
            if (turnPending) {
                ++sameTurn;
            }
            turnPending = true;
            QMetaObject::invokeMethod(&marker, [this]() { turnPending = false; }, Qt::QueuedConnection);
        });
    }
    ~ScanNoticeWatch() { QObject::disconnect(watch); }

    StreamBookController* stream;
    // Receives the queued resets as well. Qt drops the events still posted to an object that is
    // destroyed, so a reset cannot reach a watch that has ended.
    QObject marker;
    QMetaObject::Connection watch;
    QList<Shown> shown;
    bool turnPending = false;
    int sameTurn = 0;
};

} // namespace

// A scan changes its state far more often than a monitor can draw. Two things fold the changes: a
// turn of the event loop and a spacing in time. The test drives them one after the other, by
// replacing the clock and then the timer as well.
TEST_F(StreamBookScanTest, ScanNoticesComeOnceATurnAtMostAndAlwaysCarryTheLatestCounts)
{
    // 2,000 books in 40 folders: the walk lists many folders and writes many rows in one turn.
    QList<CloudFileInfo> root;
    for (int f = 0; f < 40; ++f) {
        const QString folder = QStringLiteral("/F%1/").arg(f, 2, 10, QLatin1Char('0'));
        root.append(scanFolder(folder));
        QList<CloudFileInfo> books;
        for (int b = 0; b < 50; ++b) {
            books.append(scanFile(folder + QStringLiteral("b%1.epub").arg(b, 2, 10, QLatin1Char('0'))));
        }
        cloud->putFolder(folder, books);
    }
    cloud->putFolder("/", root);
    CloudMount mount = scanMount("1");
    mount.multiThreadScan = true;
    mount.scanThreadCount = 5;
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));

    // The spacing always over: only the turn folds the notices.
    qint64 now = 0;
    stream->scan().state().setNoticeClock([&now]() { return now += 1000; });
    {
        ScanNoticeWatch watch(stream);
        runTask(stream->scan().start());
        // The last change may have its notice still waiting for the next turn, so one more turn is
        // given before the watch is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(watch.sameTurn, 0) << "two notices in one turn";
        ASSERT_FALSE(watch.shown.isEmpty());
        EXPECT_EQ(watch.shown.back(), ScanNoticeWatch::of(*stream)) << "the last notice shows the state as it is";
        EXPECT_EQ(stream->scan().state().progress().phase, "idle");
        EXPECT_EQ(storedCount(), 2000);
        QStringList phases;
        for (const ScanNoticeWatch::Shown& shown : watch.shown) {
            if (phases.isEmpty() || phases.back() != shown.phase) {
                phases.append(shown.phase);
            }
        }
        EXPECT_EQ(phases, QStringList({"listing", "indexing", "cleanup", "idle"}));
    }

    // The spacing never over: a change held back by it is told when it ends, not dropped.
    std::function<void()> spacingEnd;
    int spacings = 0;
    // The clock stands still, so the spacing never ends by itself. The timer that would end it is
    // caught here instead of started, and the test decides when it fires by calling spacingEnd.
    stream->scan().state().setNoticeClock([]() { return qint64(5000); });
    stream->scan().state().setNoticeTimer([&](int delayMs, std::function<void()> fire) {
        EXPECT_GT(delayMs, 0);
        ++spacings;
        spacingEnd = std::move(fire);
    });
    Completer<void> release;
    cloud->holdListing = release.future();
    ScanNoticeWatch watch(stream);
    bool done = false;
    startScanDetached(stream, &done);
    // Waits for the change that the spacing will hold back: the root has become active after the
    // notice for the new phase went out.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->scan().state().activeFileNames() == QStringList({"/"}); }));
    QCoreApplication::processEvents();
    ASSERT_FALSE(watch.shown.isEmpty());
    EXPECT_EQ(watch.shown.back().phase, "listing") << "a new phase is told at once";
    EXPECT_EQ(watch.shown.back().active, QStringList()) << "the root's listing began after it";
    const int notices = stream->scan().state().noticeCount();
    QCoreApplication::processEvents();
    EXPECT_EQ(stream->scan().state().noticeCount(), notices) << "held by the spacing";
    ASSERT_TRUE(spacingEnd);
    // One timer is asked for, and it covers the changes that come while it is running.
    EXPECT_EQ(spacings, 1);
    // Emptied before the call and not after it: firing may ask for the next timer at once, and
    // clearing afterwards would throw that one away.
    std::exchange(spacingEnd, {})();
    QCoreApplication::processEvents();
    ASSERT_EQ(stream->scan().state().noticeCount(), notices + 1);
    EXPECT_EQ(watch.shown.back(), ScanNoticeWatch::of(*stream));
    EXPECT_EQ(watch.shown.back().active, QStringList({"/"}));
    // Nothing owed: the spacing's end tells nothing.
    cloud->holdListing.reset();
    release.complete();
    ASSERT_TRUE(processEventsUntil([&]() { return done; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.shown.back(), ScanNoticeWatch::of(*stream));
    EXPECT_EQ(stream->scan().state().progress().phase, "idle");
    // A timer may still be running from the last notice. With nothing new to tell, its end must
    // not send a notice.
    if (spacingEnd) {
        const int before = stream->scan().state().noticeCount();
        std::exchange(spacingEnd, {})();
        QCoreApplication::processEvents();
        EXPECT_EQ(stream->scan().state().noticeCount(), before);
    }
    EXPECT_EQ(watch.sameTurn, 0);
}

// A full scan and the tiles read from the same server, so the tiles stand back. The test checks
// both halves: no fetch goes out during the scan, and no request is lost over it.
TEST_F(StreamBookScanTest, TilesOnScreenWaitWhileAFullScanRunsAndAreReadOnceItEnds)
{
    auto books = std::make_shared<ReadCountingCloud>();
    fakeStreamMounts().anyMount = books;
    books->putFolder("/", {scanFolder("/More/"), scanFile("/a.txt", 5), scanFile("/b.txt", 5)});
    books->putFolder("/More/", {scanFile("/More/c.txt", 5)});
    books->contents.insert("/a.txt", "Alpha");
    books->contents.insert("/b.txt", "Bravo");
    books->contents.insert("/More/c.txt", "Charl");
    const CloudMount mount = scanMount("1"); // the scan itself reads no metadata
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    // A book without a row gives an empty status, so the waits below can ask before the row
    // exists.
    const auto status = [this](const QString& path) { return stored(path).value_or(StreamBook{}).metadataStatus; };

    // A tile's fetch runs when the scan starts.
    Completer<void> reads;
    books->holdReads = reads.future();
    stream->requestMetadataLoad(key("/a.txt"), scanFile("/a.txt", 5), mount);
    // The tile's fetch is now in the middle of its read. The scan starts on top of it.
    ASSERT_TRUE(processEventsUntil([&]() { return books->reads == QStringList({"/a.txt"}); }));
    Completer<void> listing;
    books->holdListing = listing.future();
    bool done = false;
    startScanDetached(stream, &done);
    ASSERT_TRUE(processEventsUntil([&]() { return stream->scan().isFullScanning(); }));

    // Another tile asks meanwhile; the running fetch ends without writing.
    stream->requestMetadataLoad(key("/b.txt"), scanFile("/b.txt", 5), mount);
    books->holdReads.reset();
    reads.complete();
    ASSERT_TRUE(processEventsUntil([&]() { return stream->metadataInFlight() == 0; }));
    // Taken after the cut-short fetch has ended, so it already includes that one.
    const int started = stream->metadataFetchesStarted();
    // Pushes the queue without delay, so that a fetch which was merely waiting for its turn would
    // go out here and be seen.
    stream->scheduleMetadataQueue(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(stream->metadataFetchesStarted(), started) << "nothing goes out while the scan runs";
    // The queue is empty, although b.txt has been asked for and not read. That the request is
    // still known shows after the scan, when the book is fetched without being asked for again.
    EXPECT_EQ(stream->queuedMetadataKeys(), QStringList());
    EXPECT_EQ(books->reads, QStringList({"/a.txt"}));
    EXPECT_NE(status("/a.txt"), "ready") << "the fetch cut short by the scan wrote nothing";

    books->holdListing.reset();
    listing.complete();
    ASSERT_TRUE(processEventsUntil([&]() { return done; }));
    ASSERT_TRUE(processEventsUntil([&]() { return status("/a.txt") == "ready" && status("/b.txt") == "ready"; }));
    EXPECT_TRUE(books->reads.contains("/b.txt"));
    // One fetch for a.txt and one for b.txt. The number of fetches is used and not the recorded
    // reads, because two reads of a.txt in a row would be noted as one.
    EXPECT_EQ(stream->metadataFetchesStarted(), started + 2) << "both read once the scan ended, the cut-short one again";
    EXPECT_FALSE(books->reads.contains("/More/c.txt")) << "not on screen";
    EXPECT_EQ(status("/More/c.txt"), "pending");
}

// A tile asks for as long as its book lacks something. For a book that can't be read that could go
// on without end and keep the fill from finishing, so a failed read has to count as an answer.
TEST_F(StreamBookScanTest, UnreadableBooksOnScreenLetTheFillEndAndAreNotAskedForAgainAndAgain)
{
    auto books = std::make_shared<FakeStreamCloud>();
    fakeStreamMounts().anyMount = books;
    const CloudMount flat = fillLibrary(*books, 2);
    // Two ways to fail: this one can be read, but its nine bytes are not the zip an EPUB has to
    // be. The other one has a size and content, but reading it fails.
    const CloudFileInfo notZip = scanFile("/not-zip.epub", 9);
    const CloudFileInfo dropped = scanFile("/dropped.epub", 4096);
    books->putFolder("/", books->folders.value("/") + QList<CloudFileInfo>{notZip, dropped});
    books->contents.insert(notZip.path, "not a zip");
    books->contents.insert(dropped.path, QByteArray(4096, 'P'));
    books->failReads.insert(dropped.path);
    for (const CloudFileInfo& epub : {notZip, dropped}) {
        StreamBook placeholder = StreamBookController::createPlaceholderStreamBook(epub, key(epub.path, flat));
        placeholder.mountId = 1;
        placeholder.metadataStatus = "pending";
        // With their rows in place both join the fill beside the two text books, which makes the
        // four that processed() is compared with.
        runTask(StreamOps::upsertStreamBookPlaceholders({placeholder.toMap()}));
    }

    ASSERT_TRUE(runTask(stream->connectToMount(flat)));
    ASSERT_TRUE(processEventsUntil([&]() { return stream->flat().fill().hasSession(); }));
    // Their tiles are on screen.
    stream->requestMetadataLoad(key(notZip.path, flat), notZip, flat);
    stream->requestMetadataLoad(key(dropped.path, flat), dropped, flat);
    ASSERT_TRUE(processEventsUntil([&]() { return !stream->scan().isAutoScanning() && stream->metadataInFlight() == 0; }))
        << "in flight: " << stream->metadataInFlight() << ", started " << stream->metadataFetchesStarted();
    // Each book is read by the fill and at most once more for the tile's cover ask.
    EXPECT_LE(stream->metadataFetchesStarted(), 8);
    EXPECT_EQ(stream->flat().fill().processed(), 4);
    EXPECT_FALSE(stream->flat().fill().isIncomplete());
    // An unreadable book keeps its name as its title; its tile asks for nothing more.
    for (const QString path : {"/b00.txt", "/b01.txt", "/not-zip.epub", "/dropped.epub"}) {
        EXPECT_EQ(stored(path, flat)->metadataStatus, "ready") << path.toStdString();
    }
    const int started = stream->metadataFetchesStarted();
    // Fifty turns give a request that keeps coming back the time to show itself; the number of
    // fetches would then grow beyond the one taken before.
    for (int turn = 0; turn < 50; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(stream->metadataFetchesStarted(), started);
}
