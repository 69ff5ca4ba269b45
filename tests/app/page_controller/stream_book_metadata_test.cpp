// The stream library's metadata queue and fetch: visible cells' requests taken newest
// first within the mount's concurrency, rows stored "ready" with their covers or
// "failed", withdrawn cells cancelling their fetch, the password order with the keychain
// (the test Secret Service), book-server books from their listing, and their progress.
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/cloud/cloud_transfer.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/catalogue_connector_factory.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/keychain_store.h"
#include "app/service/main_controller.h"
#include "app/service/secure_storage_service.h"
#include "app/service/stream_reading/stream_file_password.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "platform/shared_future.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

QByteArray fixtureBytes(const QString& relative)
{
    // The argument is relative to the fixture root that fixturePath knows. The whole file comes
    // back in one piece, since PathRangeCloud cuts its ranges out of memory.
    QFile file(fixturePath(relative));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Remote files by path, answering ranges; reads can be held until a test lets them go.
class PathRangeCloud : public CloudInterface {
public:
    // A path missing here reads as an empty file, not as an error. Errors come from `failing`
    // alone.
    QHash<QString, QByteArray> files;
    // A path is appended once, however many ranges are read from it, so the size tells how many
    // different books have reached the cloud and the order tells which one was started first.
    QStringList firstReads; // the path of each fetch's first read, in order
    QSet<QString> failing;  // paths whose reads fail as a dropped connection
    // While this holds a completer, each read that arrives stops at it. Tests call complete() to
    // wake the held reads and then reset() so that later reads pass straight through. Resetting
    // without completing would leave the held ones asleep.
    std::optional<Completer<void>> gate;
    int rangeRequests = 0;

    // The order of the steps matters to the tests. A read with a cancelled token throws before it
    // is counted, the path is recorded before the gate so that held reads are visible, and the
    // failure is looked up after the gate, so a path can be made to fail while its read is held.
    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token = {}) override
    {
        checkCloudTransferCancelled(token);
        ++rangeRequests;
        if (!firstReads.contains(path)) {
            firstReads.append(path);
        }
        if (gate) {
            // The future is a local of the coroutine, because the tests reset `gate` right after
            // completing it and the waiting read must not depend on the optional by then.
            const SharedFuture<void> wait = gate->future();
            co_await wait;
        }
        if (failing.contains(path)) {
            // The text includes the address so that a test can recognise it later in
            // metadataFailure.
            throw CloudHttpError(CloudHttpError::Transport::ConnectionError, QStringLiteral("Connection closed: 127.0.0.1") + path);
        }
        const QByteArray file = files.value(path);
        // `end` is inclusive and may lie past the file. For a 10-byte file, 4 to 99 gives last = 9
        // and mid(4, 6). A start beyond the end, or an empty file with last = -1, gives an empty
        // reply.
        const qint64 last = std::min<qint64>(end, file.size() - 1);
        QByteArray reply = last >= start ? file.mid(start, last - start + 1) : QByteArray();
        co_return reply;
    }
    QCoro::Task<bool> connect(QString, QString, QString, CancelToken token = {}) override { co_return true; }
    QList<CloudFileInfo> listing; // the root's entries
    // The path is ignored: whichever folder is asked for, the same entries come back.
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString, CancelToken token = {}) override { co_return listing; }
    QCoro::Task<CloudFileInfo> getFileInfo(QString, CancelToken token = {}) override
    {
        throw DownloadNotFound();
        // Never reached, but it makes the function a coroutine, so the exception is delivered when
        // the task is awaited and not thrown out of the call itself.
        co_return {};
    }
    QCoro::Task<bool> checkFileExist(QString, CancelToken token = {}) override { co_return true; }
    QCoro::Task<> createFolder(QString, CancelToken token = {}) override { co_return; }
    QCoro::Task<> uploadFile(QString, QString, CancelToken, Progress) override { co_return; }
    QCoro::Task<> downloadFile(QString, QString, CancelToken, Progress) override { co_return; }
    QCoro::Task<QByteArray> downloadFileToBytes(QString, CancelToken token = {}) override { co_return {}; }
    QCoro::Task<> deleteFile(QString, CancelToken token = {}) override { co_return; }
    QCoro::Task<> renameFile(QString, QString, CancelToken token = {}) override { co_return; }
};

// One connected file mount holding the given books.
struct MountedShelf {
    // Fills the fake cloud, connects the controller to it and then writes one pending row per
    // book. The connector has to be in fakeStreamMounts before connectToMount runs, and the rows
    // need the connected controller for their keys.
    explicit MountedShelf(const QList<std::pair<QString, QByteArray>>& books,
                          std::shared_ptr<CloudInterface> connector = nullptr)
    {
        stream.setDocumentsPath(documents.path());
        // The same number as the mountId that addPlaceholder writes, so that the rows belong to
        // this mount.
        mount.id = QStringLiteral("7");
        mount.type = QStringLiteral("webdav");
        // Keys differ per test: the rows of all tests of this process share one database.
        mount.url = QStringLiteral("http://shelf/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        mount.account = QStringLiteral("reader");
        for (const auto& [name, bytes] : books) {
            CloudFileInfo file;
            file.name = name;
            file.path = QLatin1Char('/') + name;
            file.size = bytes.size();
            listing.append(file);
            cloud->files.insert(file.path, bytes);
        }
        cloud->listing = listing;
        // With a connector given, `cloud` is still filled but the mount does not read from it. A
        // test that wants the same bytes in its own connector copies them over afterwards.
        fakeStreamMounts().anyMount = connector ? connector : cloud;
        EXPECT_TRUE(runTask(stream.connectToMount(mount)));
        // The listing's placeholder rows, which the fetched metadata fills in.
        for (const CloudFileInfo& file : listing) {
            addPlaceholder(file);
        }
    }
    // Tests also call this for books the shelf was not built with, such as those of a book server.
    // The row must exist under the same key that is later passed to requestMetadataLoad.
    void addPlaceholder(const CloudFileInfo& file)
    {
        StreamBook book = StreamBookController::createPlaceholderStreamBook(file, stream.bookKey(file.path));
        book.mountId = 7;
        book.metadataStatus = QStringLiteral("pending");
        runTask(StreamOps::upsertStreamBookPlaceholders({book.toMap()}));
    }
    // Works for files directly under the root, as the constructor lays them out. A book in a
    // deeper folder needs stream.bookKey with its full path.
    QString key(const QString& name) const { return stream.bookKey(QLatin1Char('/') + name); }
    // An unknown name gives a default CloudFileInfo with an empty path, so a mistyped name does
    // not stop the test here.
    CloudFileInfo file(const QString& name) const
    {
        for (const CloudFileInfo& entry : listing) {
            if (entry.name == name) {
                return entry;
            }
        }
        return {};
    }
    void request(const QString& name) { stream.requestMetadataLoad(key(name), file(name), mount); }
    // Reads the database and not the controller's cache, so it shows what was really stored. It is
    // empty when there is no row for the key.
    std::optional<StreamBook> row(const QString& name) const
    {
        const SqlRows rows = runTask(StreamOps::queryStreamBookByUniqueId(key(name)));
        return rows.isEmpty() ? std::nullopt : std::optional<StreamBook>(StreamBook::fromMap(rows.front()));
    }
    // Both halves are needed, as a queued book that has not started is not in flight yet. It also
    // holds before anything was asked for, so the waits pair it with a sign that work was done,
    // such as a started count or a cached row.
    bool settled() const { return stream.metadataInFlight() == 0 && stream.queuedMetadataKeys().isEmpty(); }

    // Declared before the controller so that it is destroyed after it: the folder with the covers
    // outlives the object that writes into it.
    QTemporaryDir documents;
    StreamBookController stream;
    std::shared_ptr<PathRangeCloud> cloud = std::make_shared<PathRangeCloud>();
    CloudMount mount;
    QList<CloudFileInfo> listing;
};

// The gate freezes the first batch in its first read, which makes both the number of parallel
// fetches and their order observable before anything finishes.
TEST(StreamBookMetadata, VisibleBooksAreFetchedNewestFirstWithinTheMountsConcurrency)
{
    QList<std::pair<QString, QByteArray>> books;
    for (int i = 1; i <= 8; ++i) {
        books.append({QStringLiteral("b%1.epub").arg(i), fixtureBytes("epub/handmade-epub2.epub")});
    }
    MountedShelf shelf(books);
    // The second value is the thread count, deliberately above the cap checked next.
    shelf.stream.setMountScanOptions({true, 8, QStringLiteral("mixed"), false});
    EXPECT_EQ(shelf.stream.metadataConcurrency(), 5) << "eight scan threads are capped at five";
    // Set before the requests, or the first fetches could finish and free their places for others
    // before the test counts them.
    shelf.cloud->gate.emplace();
    for (int i = 1; i <= 8; ++i) {
        shelf.request(QStringLiteral("b%1.epub").arg(i));
    }
    shelf.stream.releaseMetadataLoad(shelf.key("b3.epub"), QStringLiteral("not_visible"));
    shelf.request("b3.epub"); // back in view: one request, now the newest
    // No fetch has started yet, because the queue is only worked off once events are processed. It
    // now reads b1, b2, b4, b5, b6, b7, b8, b3.
    EXPECT_EQ(shelf.stream.queuedMetadataKeys().size(), 8);
    EXPECT_EQ(shelf.stream.queuedMetadataKeys().last(), shelf.key("b3.epub"));

    ASSERT_TRUE(processEventsUntil([&] { return shelf.cloud->firstReads.size() == 5; }));
    EXPECT_EQ(shelf.stream.metadataInFlight(), 5);
    // Taken from the end of the queue: b3 first, then b8 down to b5. That fills the five places,
    // and b4, b2 and b1 wait until the gate opens.
    EXPECT_EQ(shelf.cloud->firstReads, (QStringList{"/b3.epub", "/b8.epub", "/b7.epub", "/b6.epub", "/b5.epub"}));
    // Completing wakes the five held reads. The reset then lets the remaining three books read
    // without stopping.
    shelf.cloud->gate->complete();
    shelf.cloud->gate.reset();
    // The started count rules out a moment at which the shelf looks settled although some of the
    // eight were never fetched.
    ASSERT_TRUE(processEventsUntil([&] { return shelf.settled() && shelf.stream.metadataFetchesStarted() == 8; }));

    for (int i = 1; i <= 8; ++i) {
        const QString name = QStringLiteral("b%1.epub").arg(i);
        SCOPED_TRACE(name.toStdString());
        const std::optional<StreamBook> row = shelf.row(name);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->metadataStatus, QStringLiteral("ready"));
        // The title comes out of the EPUB itself, not from the file name, which would give b1 to
        // b8.
        EXPECT_EQ(row->name, QStringLiteral("Hand Made"));
        EXPECT_EQ(row->author, QStringLiteral("One"));
        EXPECT_EQ(row->describe, QStringLiteral("Blurb"));
        EXPECT_EQ(row->openMode, QStringLiteral("novel"));
        EXPECT_EQ(shelf.stream.getCoverPath(shelf.key(name)),
                  QDir(shelf.documents.path()).filePath("stream_covers/" + shelf.key(name) + ".png"));
    }
    // Ready books with their covers are not asked for again.
    shelf.stream.releaseMetadataLoad(shelf.key("b1.epub"), QStringLiteral("not_visible"));
    shelf.request("b1.epub");
    // A request that is accepted shows in the queue at once, as the eight above did, so an empty
    // queue here means that it was refused and not that it has already run.
    EXPECT_TRUE(shelf.stream.queuedMetadataKeys().isEmpty());
    EXPECT_EQ(shelf.stream.metadataFetchesStarted(), 8);
}

// Two books, two ways to end early. The first is withdrawn while its read is held and keeps its
// pending row, the second loses its connection and is stored as failed. The archive bytes of the
// second are readable, so once the failure is lifted the same book can succeed.
TEST(StreamBookMetadata, AWithdrawnCellStopsItsFetchAndADroppedReadFailsTheBookUntilARescan)
{
    MountedShelf shelf({{"gone.epub", fixtureBytes("epub/pandoc-epub3.epub")},
                        {"broken.cbr", fixtureBytes("rar/pages.rar")}});
    shelf.cloud->gate.emplace();
    shelf.request("gone.epub");
    // The release must meet a running fetch. Withdrawing a book that is still queued would not
    // exercise the cancelling.
    ASSERT_TRUE(processEventsUntil([&] { return shelf.stream.metadataInFlight() == 1; }));
    shelf.stream.releaseMetadataLoad(shelf.key("gone.epub"), QStringLiteral("not_visible"));
    shelf.cloud->gate->complete();
    shelf.cloud->gate.reset();
    ASSERT_TRUE(processEventsUntil([&] { return shelf.settled(); }));
    EXPECT_EQ(shelf.row("gone.epub")->metadataStatus, QStringLiteral("pending")) << "a cancelled fetch writes nothing";
    // The held read was counted before it reached the gate. A further one with the cancelled token
    // would throw before the counter, so more than one means that the fetch went on.
    EXPECT_LE(shelf.cloud->rangeRequests, 1);

    // The connection drops under a RAR book (a ZIP would get its plain result): the book
    // fails with the server's words, and is not asked for again until a rescan sends it
    // back to pending.
    shelf.cloud->failing.insert("/broken.cbr");
    shelf.request("broken.cbr");
    ASSERT_TRUE(processEventsUntil([&] { return shelf.stream.getCachedMetadata(shelf.key("broken.cbr")).has_value(); }));
    ASSERT_TRUE(processEventsUntil([&] { return shelf.settled(); }));
    EXPECT_EQ(shelf.row("broken.cbr")->metadataStatus, QStringLiteral("failed"));
    EXPECT_TRUE(shelf.stream.metadataFailure(shelf.key("broken.cbr")).contains("127.0.0.1"));
    // Remembered so that the retry at the end can be told from an answer given without reading the
    // server.
    const int before = shelf.cloud->rangeRequests;
    shelf.stream.releaseMetadataLoad(shelf.key("broken.cbr"), QStringLiteral("not_visible"));
    shelf.request("broken.cbr");
    // Releasing and asking again, as a cell does when it scrolls out and back, is not enough to
    // retry a failed book.
    EXPECT_TRUE(shelf.stream.queuedMetadataKeys().isEmpty());

    // The status is changed straight in the database, past the controller. The fresh row is then
    // handed to its library, so that both say pending before the book is asked for again.
    runTask(StreamOps::markStreamBookMetadataPending(shelf.key("broken.cbr")));
    shelf.stream.library().putRow(*shelf.row("broken.cbr"));
    shelf.cloud->failing.clear();
    shelf.stream.releaseMetadataLoad(shelf.key("broken.cbr"), QStringLiteral("not_visible"));
    shelf.request("broken.cbr");
    ASSERT_TRUE(processEventsUntil([&] { return shelf.row("broken.cbr")->metadataStatus == QLatin1String("ready"); }));
    EXPECT_GT(shelf.cloud->rangeRequests, before);
    // The name equals the file name without its extension.
    EXPECT_EQ(shelf.row("broken.cbr")->name, QStringLiteral("broken"));
}

// ---- covers --------------------------------------------------------------------------------

QByteArray imageBytes(int width, int height, const char* format)
{
    // One solid red, so the pictures differ only in size and format, and a cover yields a clear
    // colour. Writing WebP needs Qt's image plugin for it; without that the returned bytes are
    // empty.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The saves all go to one key and build on each other: each check on the folder depends on the
// file the step before it left behind.
TEST(StreamBookMetadata, CoversReplaceEachOtherAreCheckedAndNeverOverwriteACustomCover)
{
    MountedShelf shelf({{"a.cbz", fixtureBytes("stream_zip/comic.cbz")}});
    const QString key = shelf.key("a.cbz");
    const QDir covers(QDir(shelf.documents.path()).filePath("stream_covers"));

    // Without an extension given, the kind is taken from the bytes, and JPEG data becomes "jpg".
    const auto saved = runTask(shelf.stream.saveStreamCover(key, imageBytes(20, 30, "JPEG"), std::nullopt));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->extension, QStringLiteral("jpg"));
    // The dot and the capitals are dropped from the given extension. The new file has another name
    // than the jpg, so the old one has to be removed and is not simply overwritten.
    const auto png = runTask(shelf.stream.saveStreamCover(key, imageBytes(20, 30, "PNG"), QStringLiteral(".PNG")));
    ASSERT_TRUE(png);
    EXPECT_EQ(covers.entryList(QDir::Files), QStringList{key + ".png"}) << "one cover file per book";

    // WebP is stored as JPEG 600 pixels wide; a huge picture is scaled down once to 4096.
    const auto webp = runTask(shelf.stream.saveStreamCover(key, imageBytes(1200, 800, "WEBP"), std::nullopt));
    ASSERT_TRUE(webp);
    EXPECT_EQ(webp->extension, QStringLiteral("jpg"));
    EXPECT_EQ(QImage::fromData(webp->bytes).width(), 600);
    const auto large = runTask(shelf.stream.saveStreamCover(key, imageBytes(5000, 2500, "PNG"), std::nullopt));
    ASSERT_TRUE(large);
    // The longer side goes from 5000 to 4096, a factor of 0.8192, and 2500 times that is 2048, so
    // the proportions are kept.
    EXPECT_EQ(QImage::fromData(large->bytes).size(), QSize(4096, 2048));

    // Bytes that do not decode, or a picture past the pipeline's limits, store nothing.
    QByteArray truncated = imageBytes(64, 64, "PNG");
    // A PNG's signature and header chunk take the first 33 bytes, so the size can still be read,
    // but the image data is cut off. Checking the header alone would accept this picture.
    truncated.truncate(60);
    EXPECT_FALSE(runTask(shelf.stream.saveStreamCover(key, truncated, QStringLiteral("png"))));
    QByteArray claimsHuge = imageBytes(16, 16, "PNG"); // the header says 20000 x 20000
    // In a PNG the width is in bytes 16 to 19 and the height in 20 to 23, highest byte first.
    // 0x4E20 is 20000, so a few bytes claim 400 million pixels.
    claimsHuge[16] = 0, claimsHuge[17] = 0, claimsHuge[18] = char(0x4E), claimsHuge[19] = char(0x20);
    claimsHuge[20] = 0, claimsHuge[21] = 0, claimsHuge[22] = char(0x4E), claimsHuge[23] = char(0x20);
    EXPECT_FALSE(runTask(shelf.stream.saveStreamCover(key, claimsHuge, QStringLiteral("png"))));
    // The large picture went in as PNG and was kept as jpg. The two refused saves neither replaced
    // nor removed it.
    EXPECT_EQ(covers.entryList(QDir::Files), QStringList{key + ".jpg"}) << "the scaled one stays";

    // A custom cover wins: the fetched one is not stored and the custom one is answered.
    runTask(shelf.stream.library().changeMountedBookCover(*shelf.row("a.cbz"), shelf.documents.path(),
                                                          imageBytes(30, 40, "JPEG")));
    const auto custom = runTask(shelf.stream.saveStreamCover(key, imageBytes(20, 30, "PNG"), std::nullopt));
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->path, covers.filePath(key + ".jpg"));
    // The sizes tell the two apart: the custom cover is 30 x 40, the fetched one 20 x 30.
    EXPECT_EQ(QImage::fromData(custom->bytes).size(), QSize(30, 40));
}

// With the setting on, a stored cover gives its book a theme colour.
TEST(StreamBookMetadata, ACoverGivesItsBookAThemeColourWhenTheSettingAsks)
{
    // The preferences live in a temporary folder, so the test does not touch the user's own
    // settings.
    QTemporaryDir prefs;
    MainController::setCachedPrefs(runTask(PreferencesStore::open(prefs.filePath(QStringLiteral("p.ini")))));
    runTask(MainController::cachedPrefs().setString(QStringLiteral("preprocessStreamCoverThemeColor"), QStringLiteral("true")));
    MountedShelf shelf({{"red.cbz", fixtureBytes("stream_zip/comic.cbz")}});
    ASSERT_TRUE(runTask(shelf.stream.saveStreamCover(shelf.key("red.cbz"), imageBytes(40, 60, "PNG"), std::nullopt)));
    // The column is text, and the comparison is with the word "null", not with an empty value.
    EXPECT_NE(shelf.row("red.cbz")->themeColor, QStringLiteral("null"));
    // The cached preferences are shared by the process, so the setting is switched off again for
    // the tests that follow.
    runTask(MainController::cachedPrefs().setString(QStringLiteral("preprocessStreamCoverThemeColor"), QStringLiteral("false")));
}

TEST(StreamBookMetadata, GuessedImageKindsFollowTheirFirstBytes)
{
    // The last two rows carry zero bytes, so their length is given explicitly. Their literals are
    // split after \x1C because the f of "ftyp" is a hex digit and would join the escape. The AVIF
    // row names avis only among its compatible brands, not as its main one, while the MP4 brands
    // and the plain digits fall back to jpg.
    const QList<std::pair<QByteArray, QString>> rows{
        {QByteArray::fromHex("FFD8FF00"), "jpg"},
        {QByteArray::fromHex("89504E470D0A1A0A"), "png"},
        {"GIF89a", "gif"},
        {"RIFF0000XXXX", "webp"},
        {"0123456789a", "jpg"},
        {QByteArray("\0\0\0\x1C" "ftypmif1\0\0\0\0mif1avis", 24), "avif"},
        {QByteArray("\0\0\0\x1C" "ftypmp42\0\0\0\0isom", 20), "jpg"},
    };
    for (const auto& [bytes, expected] : rows) {
        EXPECT_EQ(StreamBookController::guessImageExtension(bytes), expected) << bytes.toHex().toStdString();
    }
}

// ---- passwords -----------------------------------------------------------------------------

// The password order of an encrypted remote book, with the keychain of the test Secret
// Service and the password library.
TEST(StreamBookMetadata, EncryptedBooksTryTheKeptPasswordThenTheLibraryAndKeepOnlyTheKeychain)
{
    if (qEnvironmentVariableIsEmpty("TARVO_TEST_SECRET_SERVICE")) {
        GTEST_SKIP() << "No test Secret Service: scripts/services/secret-service.sh";
    }
    QTemporaryDir prefs;
    MainController::setCachedPrefs(runTask(PreferencesStore::open(prefs.filePath(QStringLiteral("p.ini")))));
    // The random name keeps this run's entries apart from those of other runs in the same Secret
    // Service.
    SecureStorageService keychain(std::make_shared<KeychainStore>(
        QStringLiteral("tarvo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("secure_storage")));
    StreamFilePassword::setStoreForTesting(&keychain);
    // A failed assertion returns early: the store on this stack must not outlive the test.
    const auto forgetStore = qScopeGuard([] { StreamFilePassword::setStoreForTesting(nullptr); });
    // Another test may have registered the MainController already. It is created, and later
    // removed, only when this test is the one that needs it.
    const bool ownMain = !ControllerRegistry::instance().tryFind<MainController>();
    if (ownMain) {
        ControllerRegistry::instance().put(std::make_unique<MainController>());
    }
    auto* settings = ControllerRegistry::instance().put(std::make_unique<SettingsPageController>());
    // The library holds one entry that does not fit before the one that does, so a scan has to go
    // on after a failed try.
    runTask(DatabaseControllerLocalLibraryOperations::insertPasswordLibraryItem(QStringLiteral("not-this-one")));
    runTask(DatabaseControllerLocalLibraryOperations::insertPasswordLibraryItem(QStringLiteral("Tarvo-pass")));

    struct Row {
        const char* name;
        QString kept;   // in the keychain before
        QString legacy; // an older version's value in the row
        bool library;
        QString status;
        QString keptAfter;
    };
    // A wrong kept password with the library on is replaced by the one that fits; with the library
    // off the book fails and the kept one stays as it was. With no password at all the book is
    // still "ready", and nothing is added to the keychain. The last row starts with the password
    // in the database and ends with it in the keychain.
    const QList<Row> rows{
        {"kept right", "Tarvo-pass", "", false, "ready", "Tarvo-pass"},
        {"kept wrong, library on", "wrong", "", true, "ready", "Tarvo-pass"},
        {"kept wrong, library off", "wrong", "", false, "failed", "wrong"},
        {"none, library on", "", "", true, "ready", "Tarvo-pass"},
        {"none, library off", "", "", false, "ready", ""},
        {"in the row from before", "", "Tarvo-pass", false, "ready", "Tarvo-pass"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runTask(settings->setUsePasswordLibraryForScan(row.library));
        // A new shelf for each row has a new address and so a new key, which keeps one case's row
        // and password out of the next.
        MountedShelf shelf({{"locked.cbz", fixtureBytes("stream_zip/zipcrypto.zip")}});
        const QString key = shelf.key("locked.cbz");
        if (!row.legacy.isEmpty()) {
            const QVariantMap legacy{{QStringLiteral("filePassword"), row.legacy}};
            // Written directly into the row, before the fetch, which is expected to move it to the
            // keychain and empty the field.
            runTask(StreamOps::updateStreamBook(*shelf.row("locked.cbz")->streamBookId, legacy));
        }
        if (!row.kept.isEmpty()) {
            ASSERT_TRUE(runTask(StreamFilePassword::store(key, row.kept)));
        }
        shelf.request("locked.cbz");
        ASSERT_TRUE(processEventsUntil([&] { return shelf.stream.getCachedMetadata(key).has_value() && shelf.settled(); }));
        const std::optional<StreamBook> stored = shelf.row("locked.cbz");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->metadataStatus, row.status);
        // An absent value and an empty one both count as no password.
        EXPECT_EQ(stored->filePassword.value_or(QString()), QString()) << "a password never stays in the synced row";
        // Read through the keychain object itself, so the check does not rely on the lookup in
        // StreamFilePassword that the fetch uses. An entry that does not exist gives the empty
        // default.
        EXPECT_EQ(runTask(keychain.getSecureData(StreamFilePassword::key(key), QString())), row.keptAfter);
        // The case without a password is ready too but could not open the pages, so no cover is
        // demanded of it.
        if (row.status == QLatin1String("ready") && !row.keptAfter.isEmpty()) {
            EXPECT_TRUE(shelf.stream.getCoverPath(key)) << "the password opened the pages";
        }
        runTask(StreamFilePassword::clear(key));
    }
    // Removed in the reverse order of their registration.
    ControllerRegistry::instance().remove<SettingsPageController>();
    if (ownMain) {
        ControllerRegistry::instance().remove<MainController>();
    }
}

// ---- book servers --------------------------------------------------------------------------

QByteArray pngBody()
{
    return imageBytes(8, 12, "PNG");
}

// Komga books take their row from the listing and their cover from the server's
// thumbnail; reading positions reach the server once per pause.
TEST(StreamBookMetadata, KomgaBooksComeFromTheirListingAndTheirProgressIsCoalesced)
{
    ScriptedHttpServer server([](const ScriptedHttpServer::Request& request) -> ScriptedHttpServer::Reply {
        // The query is cut off, so a request matches whatever parameters the connector adds.
        const QString path = QUrl(QString::fromUtf8(request.target)).path();
        if (path == QLatin1String("/api/v1/libraries")) {
            return {200, {{"Content-Type", "application/json"}}, QJsonDocument(QJsonArray{QJsonObject{{"id", "L1"}}}).toJson(), -1};
        }
        if (path == QLatin1String("/api/v1/books/b1/thumbnail")) {
            return {200, {{"Content-Type", "image/png"}}, pngBody(), -1};
        }
        if (path.endsWith(QLatin1String("/read-progress"))) {
            return {204, {}, {}, -1};
        }
        // BookController: GET api/v1/books/{bookId}, read for the page count before a page goes.
        if (path == QLatin1String("/api/v1/books/b1") || path == QLatin1String("/api/v1/books/b2")) {
            const QJsonObject media{{"mediaType", "application/zip"}, {"pagesCount", 100}};
            return {200, {{"Content-Type", "application/json"}}, QJsonDocument(QJsonObject{{"id", "b1"}, {"media", media}}).toJson(), -1};
        }
        return {404, {}, {}, -1};
    });
    const std::shared_ptr<CloudInterface> komga = createCatalogueConnector(QStringLiteral("komga"));
    ASSERT_TRUE(runTask(komga->connect(server.baseAddress(), QString(), QStringLiteral("api-key"))));
    MountedShelf shelf({}, komga);
    // The shelf connected as "webdav". From here on the mount handed to requestMetadataLoad says
    // that the book comes from a book server.
    shelf.mount.type = QStringLiteral("komga");
    CloudFileInfo book;
    book.name = QStringLiteral("one.cbz");
    book.path = QStringLiteral("/books/b1/file.cbz");
    book.serverId = QStringLiteral("b1");
    book.serverTitle = QStringLiteral("One");
    book.serverAuthor = QStringLiteral("Ann");
    book.thumbnailUrl = server.baseAddress() + QStringLiteral("/api/v1/books/b1/thumbnail");
    book.pageCount = 100;
    // Pages count from 0 here, so 97 means that 98 of the 100 pages were reached, the 98 %
    // expected below.
    book.readPage = 97;
    const QString key = shelf.stream.bookKey(book.path);
    shelf.addPlaceholder(book);
    shelf.stream.requestMetadataLoad(key, book, shelf.mount);
    ASSERT_TRUE(processEventsUntil([&] { return shelf.stream.getCachedMetadata(key).has_value() && shelf.settled(); }));
    const StreamBook row = *shelf.stream.getCachedMetadata(key);
    EXPECT_EQ(row.metadataStatus, QStringLiteral("ready"));
    EXPECT_EQ(row.name, QStringLiteral("One"));
    EXPECT_EQ(row.author, QStringLiteral("Ann"));
    EXPECT_EQ(row.readPercent, 98);
    EXPECT_EQ(row.readStatus, QStringLiteral("read")) << "98 % counts as read";
    // For these books the column holds the server's id and the page count as JSON, not a checksum.
    EXPECT_EQ(row.md5, QStringLiteral("{\"id\":\"b1\",\"pageCount\":100}"));
    EXPECT_TRUE(shelf.stream.getCoverPath(key));

    // Three page turns of one book, then another book: the first book's last position goes
    // at once, the second after the pause.
    server.clearRequests();
    runTask(shelf.stream.bookServer().syncReadProgress(row, 10, false));
    runTask(shelf.stream.bookServer().syncReadProgress(row, 11, false));
    runTask(shelf.stream.bookServer().syncReadProgress(row, 12, false));
    StreamBook other = row;
    // Only the path changes, and the copied md5 still names b1. That the update arrives at b2
    // shows that the book is identified by its path.
    other.remotePath = QStringLiteral("/books/b2/file.cbz");
    runTask(shelf.stream.bookServer().syncReadProgress(other, 3, true));
    // The page count is fetched with GET requests on the same server, so only the PATCH requests
    // are kept. The bodies are written anew in compact form so that spacing does not matter.
    const auto patches = [&] {
        QStringList sent;
        for (const ScriptedHttpServer::Request& request : server.requests()) {
            if (request.method == "PATCH") {
                sent.append(QString::fromUtf8(request.target) + QLatin1Char(' ') +
                            QString::fromUtf8(QJsonDocument::fromJson(request.body).toJson(QJsonDocument::Compact)));
            }
        }
        return sent;
    };
    // The sync calls may return before anything is sent, so the wait is for the server's side.
    // Page 12 becomes 13, while 10 and 11 are never sent.
    ASSERT_TRUE(processEventsUntil([&] { return patches().size() == 2; }));
    // Komga counts pages from 1; a book read to its end is only "completed".
    EXPECT_EQ(patches(), (QStringList{"/api/v1/books/b1/read-progress {\"page\":13}",
                                      "/api/v1/books/b2/read-progress {\"completed\":true}"}));
}

TEST(StreamBookMetadata, BookServerPathsAndReadingStatesFollowTheirRules)
{
    using C = StreamBookController;
    // Backslashes become slashes, a leading slash is added and the trailing ones go.
    EXPECT_EQ(C::normalizeKomgaVirtualPath(QStringLiteral("libraries\\L9//")), QStringLiteral("/libraries/L9"));
    EXPECT_EQ(C::komgaLibraryIdFromPath(QStringLiteral("libraries\\L9//")), QStringLiteral("L9"));
    // The bare folder has no id after it and so does not name a library.
    EXPECT_FALSE(C::isKomgaLibraryPath(QStringLiteral("/libraries/")));
    struct Row {
        std::optional<int> pages;
        std::optional<int> page;
        std::optional<bool> completed;
        int percent;
        const char* status;
    };
    // The percentage is (page + 1) / pages: 97 of 100 gives 98, and page 500 is held at 100. A
    // one-page book is the exception, as its first page would already be 100 %: it stays unread
    // until the server says that it is completed. Without a page count there is nothing to divide
    // by, and the result is 0.
    const QList<Row> rows{{1, 0, std::nullopt, 0, "unread"},
                          {1, 0, true, 100, "read"},
                          {100, 97, std::nullopt, 98, "read"},
                          {100, 50, std::nullopt, 51, "reading"},
                          {100, 500, std::nullopt, 100, "read"},
                          {std::nullopt, 5, std::nullopt, 0, "unread"}};
    for (const Row& row : rows) {
        CloudFileInfo file;
        file.pageCount = row.pages;
        file.readPage = row.page;
        file.readCompleted = row.completed;
        EXPECT_EQ(C::komgaReadPercent(file), row.percent);
        EXPECT_EQ(C::komgaReadStatus(file), QString::fromLatin1(row.status));
    }
    CloudFileInfo file;
    EXPECT_EQ(C::getDefaultOpenMode("a.MOBI"), QStringLiteral("novel"));
    StreamMountScanOptions comic{false, 1, QStringLiteral("comic"), false};
    // The same kind of file as before, but the mount's own setting wins over the default for the
    // extension.
    EXPECT_EQ(C::getDefaultOpenMode("a.mobi", &comic), QStringLiteral("comic"));
    EXPECT_EQ(C::getDefaultOpenMode("a.cbr"), QStringLiteral("comic"));
    EXPECT_EQ(C::getDefaultOpenMode("a.pdf"), QStringLiteral("pdf"));
    file.serverMetadata = QStringLiteral("{\"bookType\":\"comic\"}");
    CloudMount server;
    server.type = QStringLiteral("komga");
    StreamMountScanOptions serverLibrary{false, 1, QStringLiteral("server"), false};
    // With the setting "server" the bookType in the server's metadata decides, here against the
    // extension.
    EXPECT_EQ(C::getDefaultOpenMode("a.epub", &serverLibrary, &file, &server), QStringLiteral("comic"));
}

} // namespace

// Some servers describe a file by its size and time alone. The cover asked for a recent
// book then comes from the row's own name: the scan used to store the book with an empty
// name and type, and the type-less row could no longer be opened ("Unsupported book type").
TEST(StreamBookMetadata, ARecentBookKeepsItsNameAndTypeWhenTheServerDescribesItWithoutAName)
{
    // Reads work as in the base class. Only the description differs: path and size are filled in,
    // and the name is left empty.
    class NamelessInfoCloud : public PathRangeCloud {
    public:
        QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override
        {
            CloudFileInfo info;
            info.path = path;
            info.size = files.value(path).size();
            co_return info;
        }
    };
    auto nameless = std::make_shared<NamelessInfoCloud>();
    MountedShelf shelf({{"Harbour Lights.cbz", fixtureBytes("stream_zip/comic.cbz")}}, nameless);
    // Copied after the shelf is built, since its constructor fills its own cloud and not the
    // connector it was given.
    nameless->files = shelf.cloud->files;
    const std::optional<StreamBook> before = shelf.row("Harbour Lights.cbz");
    ASSERT_TRUE(before && before->streamBookId);
    // A last reading time makes the book a recent one, so that the home list picks it up.
    runTask(StreamOps::updateStreamBook(*before->streamBookId, {{QStringLiteral("lastTime"), QStringLiteral("2026-12-20-01:03:33")}}));

    runTask(shelf.stream.home().loadRecentBooks(false));
    // loadRecentBooks does not wait for the fetch it sets off, so the stored row is polled until
    // it is ready.
    ASSERT_TRUE(processEventsUntil([&]() {
        const std::optional<StreamBook> row = shelf.row("Harbour Lights.cbz");
        return row && row->metadataStatus == QLatin1String("ready") && shelf.settled();
    }));
    const std::optional<StreamBook> after = shelf.row("Harbour Lights.cbz");
    EXPECT_EQ(after->type, QStringLiteral("cbz"));
    EXPECT_FALSE(after->name.isEmpty());
}
