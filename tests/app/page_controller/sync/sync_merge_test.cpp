/*
 * Runs a whole sync between two simulated devices against real WebDAV or SMB test servers and
 * checks what the merge leaves in the database, the document folders, the preferences and on the
 * server. The fixture plays both devices in turn in one process: the first library is built with
 * real database calls, snapshotted and uploaded through a separate client, then the live database
 * and folders are wiped and filled as the second device. The tests depend on that order, publish
 * first, become the second device next, and only then swap the backend, set hooks or change the
 * conflict rule. Some tests check the result of a completed merge, others compare a text dump of
 * the device before and after a run that fails. Without the WebDAV server named in the
 * environment, the tests are skipped.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/page_controller/mounted_cover_cache_refresh.h"
#include "app/page_controller/sync/sync_crash_guard.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/sync_credential_crypto.h"
#include "platform/app_paths.h"
#include "platform/tarvo_error.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/app/page_controller/sync/sync_test_server_test_support.h"
#include "tests/support/recording_user_notice.h"
#include "tests/support/removed_library_database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

using Ops = DatabaseControllerLocalLibraryOperations;
using MountOps = DatabaseControllerCloudMountOperations;
using StreamOps = DatabaseControllerStreamLibraryOperations;

namespace {

// A file that cannot be opened reads as empty bytes, the same as an empty file. Comparing with
// non-empty expected bytes therefore also proves that the file exists.
QByteArray mergeTestBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, because QFile does not create them when it opens a file for
// writing. An existing file is truncated. The assertion needs a void function and on failure
// leaves only this helper, so the calling test goes on with a recorded failure.
void mergeTestWrite(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Two devices on one WebDAV folder (rclone): device A's library is built in the live file
// and published, then the live file and documents become device B's.
class SyncMergeTest : public SettingsControllerFixture {
protected:
    void SetUp() override
    {
        SettingsControllerFixture::SetUp();
        webdav = qEnvironmentVariable("TARVO_TEST_WEBDAV");
        // Skipping here keeps the test body from running, but GoogleTest still calls TearDown,
        // which must therefore cope with members that were never set.
        if (webdav.isEmpty()) {
            GTEST_SKIP() << "the WebDAV test server is not running (scripts/test-services.sh)";
        }
        WebdavService root;
        ASSERT_TRUE(runTask(root.connect(webdav, user(), password())));
        // A random folder for each test keeps runs on the same server apart. The name is appended
        // directly to the base URL below, so that URL has to end in a slash; the folder's own
        // trailing slash then closes the new URL.
        const QString folder = QStringLiteral("merge-") + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('/');
        runTask(root.createFolder(QLatin1Char('/') + folder));
        webdav += folder;
        // From here the client is rooted in the test's own folder, so paths such as
        // "/tarvo_reader/book.db" in the tests are relative to it.
        ASSERT_TRUE(runTask(peer.connect(webdav, user(), password())));
        // The parent comes first in the list, since WebDAV does not create missing parent
        // collections.
        for (const char* path : {"/tarvo_reader/", "/tarvo_reader/book/", "/tarvo_reader/cover/", "/tarvo_reader/font/"}) {
            runTask(peer.createFolder(QString::fromLatin1(path)));
        }
        // The crypto helper and the controller both get the fixture's secure store as a raw
        // pointer, so TearDown has to detach or remove them before the fixture lets the store go.
        SyncCredentialCrypto::setSecureStorageForTesting(secure.get());
        notice = RecordingUserNotice::install();
        sync = ControllerRegistry::instance().put(std::make_unique<SyncServiceController>());
        sync->setSecureStorageForTesting(secure.get());
        // The controller reads the same address and account that the peer client uses, so what the
        // peer uploads is what the sync finds.
        runTask(secure->putSecureData(QStringLiteral("webdavUrl"), webdav));
        runTask(secure->putSecureData(QStringLiteral("webdavAccount"), user()));
        runTask(secure->putSecureData(QStringLiteral("webdavPassword"), password()));
        store(QStringLiteral("syncState"), QStringLiteral("true"));
        store(QStringLiteral("syncType"), QStringLiteral("webdav"));
        // The replacement handler only counts its calls. It captures the fixture, so it must be
        // cleared before the fixture is destroyed.
        MountedCoverCacheRefresh::setHandler([this]() -> QCoro::Task<> {
            ++coverCacheRefreshes;
            co_return;
        });
    }
    // Undoes SetUp before the base class tears down what these objects rely on. It also runs after
    // a skipped SetUp, when the notice was never installed, hence the null check.
    void TearDown() override
    {
        MountedCoverCacheRefresh::setHandler({});
        if (notice) {
            notice->uninstall();
        }
        ControllerRegistry::instance().remove<SyncServiceController>();
        SyncCredentialCrypto::setSecureStorageForTesting(nullptr);
        SettingsControllerFixture::TearDown();
    }
    static QString user() { return qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"); }
    static QString password() { return qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"); }
    static QString documents(const QString& relative) { return AppPaths::documentsDir() + QLatin1Char('/') + relative; }

    // Asks the controller for the database on each call instead of keeping a handle, because
    // becomeDeviceB replaces the library in the middle of a test.
    static void sql(const QString& statement, const QVariantList& arguments = {})
    {
        auto db = runTask(DatabaseController::instance().database());
        runTask(db->execute(statement, arguments));
    }
    // Each row is a map from column name to value, so the names in the SELECT must match the keys
    // of the expected rows exactly.
    static SqlRows rows(const QString& statement)
    {
        auto db = runTask(DatabaseController::instance().database());
        return runTask(db->rawQuery(statement));
    }
    // Inserts the book and then sets its sync status with a separate UPDATE. With withFile, the
    // name goes into the file contents: "Only on B" gives a book file holding "book Only on B" and
    // an image holding "cover Only on B". Local files are named by book id, while files on the
    // server are named by md5.
    static qint64 addBook(const QString& name, const QString& md5, const QString& status, bool withFile)
    {
        const qint64 id = runTask(Ops::insertData(name, QStringLiteral("A"), QStringLiteral("2024-01-01"), QString(),
                                                  QStringLiteral("0xFF888888"), QStringLiteral("epub"), md5, QString()));
        sql(QStringLiteral("UPDATE Books SET syncStatus = ? WHERE book_id = ?"), sqlArgs(status, id));
        if (withFile) {
            mergeTestWrite(documents(QStringLiteral("book/%1.epub").arg(id)), "book " + name.toUtf8());
            mergeTestWrite(documents(QStringLiteral("image/%1.jpg").arg(id)), "cover " + name.toUtf8());
        }
        return id;
    }
    // Despite its column name, mount_id of a stream book takes a library id here: callers pass
    // what addMountWithLibrary returns. The result is dereferenced unchecked, so the insert has to
    // succeed.
    static qint64 addStreamBook(qint64 streamMountId, const QString& path)
    {
        const QVariantMap row{{QStringLiteral("unique_id"), QUuid::createUuid().toString(QUuid::Id128)},
                              {QStringLiteral("mount_id"), streamMountId},
                              {QStringLiteral("name"), path},
                              {QStringLiteral("remote_path"), path},
                              {QStringLiteral("joinTime"), QStringLiteral("2026-1-1-0:0:0")}};
        return *runTask(StreamOps::insertStreamBook(row));
    }
    // Returns the id of the library, not of the mount. The stable id is what lets a test find the
    // mount again on another device, where the row ids may differ; it is left empty for the local
    // folder.
    static qint64 addMountWithLibrary(const QString& type, const QString& alias, const QString& stableId)
    {
        const QVariantMap mount{{QStringLiteral("type"), type}, {QStringLiteral("alias"), alias}, {QStringLiteral("stable_id"), stableId}};
        const qint64 id = *runTask(MountOps::insertCloudMountFull(mount));
        const QVariantMap library{{QStringLiteral("mount_id"), id}, {QStringLiteral("alias"), alias}, {QStringLiteral("path"), QStringLiteral("/")}};
        return *runTask(MountOps::insertCloudMountLibraryFull(library));
    }

    // Device A: a synced book with its cover and a bookmark, a WebDAV mount with a stream
    // book, a reading list of it, and a font, published as the backend's library.
    void publishDeviceA()
    {
        // The status says "both", yet no book file is written or uploaded for it; only its cover
        // goes to the server.
        const qint64 shared = addBook(QStringLiteral("Shared"), QStringLiteral("md5shared"), QStringLiteral("both"), false);
        sql(QStringLiteral("INSERT INTO Bookmarks (bookmark_cfi, book_id, percent, title) VALUES ('a', ?, 0.5, 'On A')"), sqlArgs(shared));
        const qint64 library = addMountWithLibrary(QStringLiteral("webdav"), QStringLiteral("Home"), QStringLiteral("S1"));
        const qint64 streamBook = addStreamBook(library, QStringLiteral("/a.epub"));
        sql(QStringLiteral("INSERT INTO StreamReadingLists (name, library_id, created_at) VALUES ('Dav list', ?, 'x')"), sqlArgs(library));
        // Links the stream book to every list in the table. Device A has just one at this point,
        // so one row is inserted.
        sql(QStringLiteral("INSERT INTO StreamReadingListBooks (list_id, stream_book_id, added_at) SELECT list_id, ?, 'x' "
                           "FROM StreamReadingLists"),
            sqlArgs(streamBook));
        sql(QStringLiteral("INSERT INTO Fonts (name, fileId) VALUES ('Serif A', 'serif-a.ttf')"));
        // The snapshot has to come after all the inserts above, since rows added later would not
        // be in the published library.
        const QString snapshot = scratch.filePath(QStringLiteral("a.db"));
        runTask(SyncDatabaseFiles::writeSnapshot(snapshot));
        mergeTestWrite(scratch.filePath(QStringLiteral("cover.jpg")), "cover from A");
        mergeTestWrite(scratch.filePath(QStringLiteral("serif-a.ttf")), "font from A");
        // The cover is published under the book's md5. A device that takes it over stores it under
        // the book id, as image/<id>.jpg.
        runTask(peer.uploadFile(QStringLiteral("/tarvo_reader/cover/md5shared.jpg"), scratch.filePath(QStringLiteral("cover.jpg")), CancelToken()));
        runTask(peer.uploadFile(QStringLiteral("/tarvo_reader/font/serif-a.ttf"), scratch.filePath(QStringLiteral("serif-a.ttf")), CancelToken()));
        runTask(peer.uploadFile(QStringLiteral("/tarvo_reader/book.db"), snapshot, CancelToken()));
        // Kept so that tests can alter the published library and upload it again without
        // rebuilding device A.
        backendCopy = snapshot;
        sharedId = shared;
    }
    // Device B: a book only here, a local-folder mount with two stream books and a list,
    // and a font of its own chosen for reading.
    void becomeDeviceB()
    {
        // Device B starts from an empty library, so its stream books are numbered from 1 again and
        // collide with A's ids, which the merge has to resolve.
        removeLibraryDatabase();
        // Removes files left by device A or by an earlier pass of a test's loop, which could
        // otherwise pass for files of B.
        for (const char* folder : {"book", "image", "font"}) {
            QDir(documents(QString::fromLatin1(folder))).removeRecursively();
        }
        onlyOnB = addBook(QStringLiteral("Only on B"), QStringLiteral("md5b"), QStringLiteral("local"), true);
        sql(QStringLiteral("INSERT INTO Bookmarks (bookmark_cfi, book_id, percent, title) VALUES ('b', ?, 0.25, 'On B')"), sqlArgs(onlyOnB));
        folderLibrary = addMountWithLibrary(QStringLiteral("local_folder"), QStringLiteral("Mine"), {});
        addStreamBook(folderLibrary, QStringLiteral("/one.epub"));
        addStreamBook(folderLibrary, QStringLiteral("/two.epub"));
        sql(QStringLiteral("INSERT INTO StreamReadingLists (name, library_id, created_at) VALUES ('Folder list', ?, 'x')"),
            sqlArgs(folderLibrary));
        sql(QStringLiteral("INSERT INTO Fonts (name, fileId) VALUES ('Serif B', 'serif-b.ttf')"));
        mergeTestWrite(documents(QStringLiteral("font/serif-b.ttf")), "font of B");
        // The reading font is a preference naming a file, not a row. A merge that drops the font's
        // row therefore has to deal with this value separately.
        store(QStringLiteral("font"), QStringLiteral("serif-b.ttf"));
        // The server wins by default. A test that wants the opposite rule stores it after this
        // helper and then repeats start() and initCloudService().
        store(QStringLiteral("syncConflictResolution"), QStringLiteral("fromCloud"));
        start();
        ASSERT_TRUE(runTask(sync->initCloudService(true)));
    }
    // What B holds, to compare after a failed run.
    QStringList deviceState()
    {
        // Flattens tables, files and the font preference into lines of text, so that two states
        // compare with one equality and a difference shows up readably. Rows are ordered by rowid
        // and QDir lists names sorted, which keeps the order stable between two calls.
        QStringList state;
        for (const char* table : {"Books", "Bookmarks", "CloudMounts", "CloudMountLibraries", "StreamBooks",
                                  "StreamReadingLists", "Fonts", "ReadingLists"}) {
            for (const SqlRow& row : rows(QStringLiteral("SELECT * FROM ") + QString::fromLatin1(table) + QStringLiteral(" ORDER BY rowid"))) {
                QStringList cells;
                for (auto it = row.cbegin(); it != row.cend(); ++it) {
                    cells.append(it.key() + QLatin1Char('=') + it.value().toString());
                }
                state.append(QString::fromLatin1(table) + QLatin1Char(':') + cells.join(u','));
            }
        }
        // File contents are part of the line, so a file that was overwritten is noticed as well as
        // one added or removed. B's font gives "font/serif-b.ttf=font of B".
        for (const char* path : {"book", "image", "font"}) {
            const QDir dir(documents(QString::fromLatin1(path)));
            for (const QString& name : dir.entryList(QDir::Files)) {
                state.append(QString::fromLatin1(path) + QLatin1Char('/') + name + QLatin1Char('=') +
                             QString::fromUtf8(mergeTestBytes(dir.filePath(name))));
            }
        }
        state.append(QStringLiteral("font=") + MainController::cachedPreference(QStringLiteral("font"), QString()));
        return state;
    }

    // The server's base URL until SetUp appends the test folder; empty when the test is skipped.
    QString webdav;
    // Acts on the server independently of the sync under test: it uploads what device A publishes
    // and checks what is there afterwards.
    WebdavService peer;
    QTemporaryDir scratch;
    QString backendCopy;
    qint64 sharedId = 0;
    qint64 onlyOnB = 0;
    qint64 folderLibrary = 0;
    // Never reset within a test, so a check for 0 inside a loop covers the earlier passes too.
    int coverCacheRefreshes = 0;
    std::shared_ptr<RecordingUserNotice> notice;
    // Owned by the controller registry and valid until TearDown removes the controller.
    SyncServiceController* sync = nullptr;
};

// Relies on the "fromCloud" rule that becomeDeviceB stores; nothing else is set before the run.
TEST_F(SyncMergeTest, CoverLocalMakesThisLibraryTheServersAndKeepsTheLocalFolder)
{
    publishDeviceA();
    becomeDeviceB();

    runTask(sync->startSync());

    EXPECT_TRUE(notice->toasts.contains(QStringLiteral("Sync Complete"))) << notice->toasts.join(u'|').toStdString();
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    // The books are the server's: its book as "remote" with its cover, B's own one gone
    // with its file, the bookmarks the server's.
    EXPECT_EQ(rows(QStringLiteral("SELECT book_id, name, syncStatus FROM Books")),
              (SqlRows{{{QStringLiteral("book_id"), sharedId}, {QStringLiteral("name"), QStringLiteral("Shared")},
                        {QStringLiteral("syncStatus"), QStringLiteral("remote")}}}));
    EXPECT_EQ(mergeTestBytes(documents(QStringLiteral("image/%1.jpg").arg(sharedId))), QByteArray("cover from A"));
    EXPECT_FALSE(QFile::exists(documents(QStringLiteral("book/%1.epub").arg(onlyOnB))));
    EXPECT_EQ(rows(QStringLiteral("SELECT title FROM Bookmarks")), (SqlRows{{{QStringLiteral("title"), QStringLiteral("On A")}}}));
    // The font arrived; B's font row went, its file stays, and the reading font is reset.
    EXPECT_EQ(rows(QStringLiteral("SELECT fileId FROM Fonts")), (SqlRows{{{QStringLiteral("fileId"), QStringLiteral("serif-a.ttf")}}}));
    EXPECT_EQ(mergeTestBytes(documents(QStringLiteral("font/serif-a.ttf"))), QByteArray("font from A"));
    EXPECT_TRUE(QFile::exists(documents(QStringLiteral("font/serif-b.ttf"))));
    // The default passed here is an empty string, so the text "null" shows that a reset value was
    // stored and not that the preference is missing.
    EXPECT_EQ(MainController::cachedPreference(QStringLiteral("font"), QString()), QStringLiteral("null"));
    // The server's mount arrived beside the local folder; its stream book and list moved
    // past B's own ids, which stay.
    const SqlRows home = rows(QStringLiteral("SELECT l.library_id FROM CloudMountLibraries l JOIN CloudMounts m "
                                             "ON m.mount_id = l.mount_id WHERE m.stable_id = 'S1'"));
    // Stops the test if the mount did not arrive exactly once, because front() on an empty list
    // would be undefined.
    ASSERT_EQ(home.size(), 1);
    const qint64 homeLibrary = home.front().value(QStringLiteral("library_id")).toLongLong();
    // B's two stream books hold 1 and 2, so "/a.epub" gets 3, and its mount_id must be the library
    // id found above and not the one it had on A.
    EXPECT_EQ(rows(QStringLiteral("SELECT stream_book_id, mount_id, remote_path FROM StreamBooks ORDER BY stream_book_id")),
              (SqlRows{{{QStringLiteral("stream_book_id"), 1}, {QStringLiteral("mount_id"), folderLibrary}, {QStringLiteral("remote_path"), QStringLiteral("/one.epub")}},
                       {{QStringLiteral("stream_book_id"), 2}, {QStringLiteral("mount_id"), folderLibrary}, {QStringLiteral("remote_path"), QStringLiteral("/two.epub")}},
                       {{QStringLiteral("stream_book_id"), 3}, {QStringLiteral("mount_id"), homeLibrary}, {QStringLiteral("remote_path"), QStringLiteral("/a.epub")}}}));
    // The list entry has to follow the renumbering: left at A's old id it could point at one of
    // B's books. The LEFT JOIN keeps "Folder list", which has no books and so yields a null id.
    EXPECT_EQ(rows(QStringLiteral("SELECT l.name, b.stream_book_id FROM StreamReadingLists l LEFT JOIN StreamReadingListBooks b "
                                  "ON b.list_id = l.list_id ORDER BY l.name")),
              (SqlRows{{{QStringLiteral("name"), QStringLiteral("Dav list")}, {QStringLiteral("stream_book_id"), 3}},
                       {{QStringLiteral("name"), QStringLiteral("Folder list")}, {QStringLiteral("stream_book_id"), QVariant()}}}));
    EXPECT_FALSE(QDir(documents(QStringLiteral("sync_merge_staging"))).exists());
    EXPECT_EQ(coverCacheRefreshes, 1);
}

// A second device takes the library from an SMB share (smbd of scripts/services/smb.sh)
// the way it does from WebDAV: the merge stages each book's covers, and a cover the server
// never had (here the ".bak") is skipped, not a failure of the run.
TEST_F(SyncMergeTest, ASecondDeviceTakesTheLibraryFromSmbWithoutTheCoversItNeverHad)
{
    // The fixture's SetUp runs first, so this test needs the WebDAV server as well as the SMB one.
    const QString url = qEnvironmentVariable("TARVO_TEST_SMB");
    if (url.isEmpty()) {
        GTEST_SKIP() << "the SMB test server is not running (scripts/services/smb.sh)";
    }
    const QString account = qEnvironmentVariable("TARVO_TEST_SMB_USER");
    const QString secret = qEnvironmentVariable("TARVO_TEST_SMB_PASSWORD");
    const QString folder = QStringLiteral("merge-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        SmbService root;
        ASSERT_TRUE(runTask(root.connect(url, account, secret)));
        runTask(root.createFolder(QLatin1Char('/') + folder));
        runTask(root.close());
    }
    // Shared, because the controller uses the same connection as its backend while the test
    // uploads through it and closes it at the end.
    auto share = std::make_shared<SmbService>();
    ASSERT_TRUE(runTask(share->connect(url + QLatin1Char('/') + folder, account, secret)));
    for (const char* path : {"/tarvo_reader/", "/tarvo_reader/book/", "/tarvo_reader/cover/", "/tarvo_reader/font/"}) {
        runTask(share->createFolder(QString::fromLatin1(path)));
    }
    // Device A: one synced book, its cover "md5shared.jpg" and no "md5shared.bak".
    const qint64 shared = addBook(QStringLiteral("Shared"), QStringLiteral("md5shared"), QStringLiteral("both"), false);
    const QString snapshot = scratch.filePath(QStringLiteral("a.db"));
    runTask(SyncDatabaseFiles::writeSnapshot(snapshot));
    mergeTestWrite(scratch.filePath(QStringLiteral("cover.jpg")), "cover from A");
    runTask(share->uploadFile(QStringLiteral("/tarvo_reader/cover/md5shared.jpg"), scratch.filePath(QStringLiteral("cover.jpg")),
                              CancelToken()));
    runTask(share->uploadFile(QStringLiteral("/tarvo_reader/book.db"), snapshot, CancelToken()));

    becomeDeviceB();
    // Has to come after becomeDeviceB, which initialises the WebDAV service from the stored
    // preferences. Nothing is published in the WebDAV folder here, so the book "Shared" can only
    // come from the share.
    sync->setBackendForTesting(share, QStringLiteral("smb"));
    runTask(sync->startSync());

    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    EXPECT_TRUE(notice->toasts.contains(QStringLiteral("Sync Complete"))) << notice->toasts.join(u'|').toStdString();
    EXPECT_EQ(rows(QStringLiteral("SELECT book_id, name, syncStatus FROM Books")),
              (SqlRows{{{QStringLiteral("book_id"), shared}, {QStringLiteral("name"), QStringLiteral("Shared")},
                        {QStringLiteral("syncStatus"), QStringLiteral("remote")}}}));
    EXPECT_EQ(mergeTestBytes(documents(QStringLiteral("image/%1.jpg").arg(shared))), QByteArray("cover from A"));
    EXPECT_FALSE(QFile::exists(documents(QStringLiteral("image/%1.bak").arg(shared))));
    runTask(share->close());
}

TEST_F(SyncMergeTest, AFailedMergeFromTheServerLeavesThisDeviceAsItWas)
{
    publishDeviceA();
    struct Case {
        const char* what;
        QString backendChange; // on the published copy
        bool removeFont;       // the font file is missing on the server
    };
    // The library id 999 belongs to no library in the snapshot. The second case leaves the
    // database unchanged and only deletes the font file, so the font row points at nothing. The
    // third inserts one series for A's single library.
    const Case cases[] = {
        {"a stream reading list of a library the server does not list",
         QStringLiteral("UPDATE StreamReadingLists SET library_id = 999"), false},
        {"a font the server lists without its file", {}, true},
        {"series tag ids that are not JSON",
         QStringLiteral("INSERT INTO StreamSeries (library_id, series_name, cover_id, series_tag_ids) "
                        "SELECT library_id, 'S', 0, 'not json' FROM CloudMountLibraries"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString copy = scratch.filePath(QStringLiteral("changed.db"));
        // QFile::copy refuses to overwrite, so the previous case's copy must go first. Each case
        // starts from the unaltered snapshot and the changes do not add up.
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(backendCopy, copy));
        if (!c.backendChange.isEmpty()) {
            auto db = runTask(SqliteDatabase::open(copy));
            runTask(db->execute(c.backendChange));
            // Closed before the upload because SQLite may hold recent writes outside the main file
            // while a connection is open.
            runTask(db->close());
        }
        runTask(peer.uploadFile(QStringLiteral("/tarvo_reader/book.db"), copy, CancelToken()));
        if (c.removeFont) {
            runTask(peer.deleteFile(QStringLiteral("/tarvo_reader/font/serif-a.ttf")));
        }
        becomeDeviceB();
        // Taken after the device is fully set up and right before the run, so any difference later
        // comes from the sync.
        const QStringList before = deviceState();
        notice->errors.clear();

        runTask(sync->startSync());

        EXPECT_FALSE(notice->errors.isEmpty());
        EXPECT_EQ(deviceState(), before);
        EXPECT_FALSE(QDir(documents(QStringLiteral("sync_merge_staging"))).exists());
        EXPECT_EQ(coverCacheRefreshes, 0);
        // Puts the font back so that the next case fails for its own reason and not for the
        // missing file.
        if (c.removeFont) {
            runTask(peer.uploadFile(QStringLiteral("/tarvo_reader/font/serif-a.ttf"), scratch.filePath(QStringLiteral("serif-a.ttf")),
                                    CancelToken()));
        }
    }
}

// The server's WebDAV process stopped by its PID while B downloads the covers the merge
// needs: nothing of B changes.
TEST_F(SyncMergeTest, AServerStoppedDuringTheCoverDownloadsLeavesThisDeviceAsItWas)
{
    // The test kills its server, so it starts one of its own and leaves the shared one running.
    SyncTestServer server;
    if (!server.start()) {
        GTEST_SKIP() << "rclone is not installed";
    }
    // Points the peer at the new server, so the folders below have to be created again and
    // publishDeviceA uploads there.
    ASSERT_TRUE(runTask(peer.connect(server.url(), QString(), QString())));
    for (const char* path : {"/tarvo_reader/", "/tarvo_reader/book/", "/tarvo_reader/cover/", "/tarvo_reader/font/"}) {
        runTask(peer.createFolder(QString::fromLatin1(path)));
    }
    publishDeviceA();
    becomeDeviceB();
    auto watching = std::make_shared<SyncTestWatchingWebdav>();
    ASSERT_TRUE(runTask(watching->connect(server.url(), QString(), QString())));
    // Limiting the watch to the cover folder lets book.db through first, so the server stops once
    // the merge is already fetching covers.
    watching->watchedFolder = SyncServiceController::coverFolderPath();
    watching->onFirstBytes = [&server] { server.kill(); };
    sync->setBackendForTesting(watching, QStringLiteral("webdav"));
    const QStringList before = deviceState();

    runTask(sync->startSync());

    EXPECT_FALSE(notice->errors.isEmpty());
    // The callback is expected to be empty once it has fired. If it is still set, the run failed
    // earlier for another reason and the checks below would prove little.
    EXPECT_FALSE(watching->onFirstBytes) << "the cover download was reached";
    EXPECT_EQ(deviceState(), before);
    EXPECT_FALSE(QDir(documents(QStringLiteral("sync_merge_staging"))).exists());
    EXPECT_FALSE(SyncCrashGuard::isHeld());
    EXPECT_EQ(coverCacheRefreshes, 0);
}

// Once a merge has committed, a failure (or a crash) never puts the old library back:
// the files after the commit follow the new rows.
TEST_F(SyncMergeTest, AFailureRightAfterTheCommitKeepsTheMergedRows)
{
    publishDeviceA();
    // Each rule is paired with the book that must remain: A's when the server wins, B's own when
    // the device wins.
    struct Case {
        const char* rule;
        SqlRows books; // afterwards
    };
    const Case cases[] = {
        {"fromCloud", {{{QStringLiteral("name"), QStringLiteral("Shared")}}}},
        {"fromLocal", {{{QStringLiteral("name"), QStringLiteral("Only on B")}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        becomeDeviceB();
        // Replaces the rule that becomeDeviceB has just stored; the service is then initialised
        // again under the new one.
        store(QStringLiteral("syncConflictResolution"), QString::fromLatin1(c.rule));
        start();
        ASSERT_TRUE(runTask(sync->initCloudService(true)));
        // Starts as true, so a run that never reaches the "merged" step fails the check below.
        bool lockedAtTheCommit = true;
        sync->setStepHookForTesting([&lockedAtTheCommit](QString step) -> QCoro::Task<> {
            if (step == QLatin1String("merged")) {
                // Both the guard and its backup file have to be gone by this step, since either
                // one left behind counts as locked.
                lockedAtTheCommit = SyncCrashGuard::isHeld() || QFile::exists(SyncCrashGuard::paths().backupFile);
                throw StateError(QStringLiteral("stopped after the commit"));
            }
            co_return;
        });
        notice->errors.clear();

        runTask(sync->startSync());
        // The hook refers to a local variable of this pass and must not outlive it.
        sync->setStepHookForTesting({});

        EXPECT_EQ(notice->errors, QStringList{QStringLiteral("stopped after the commit")}) << "the message, not its kind";
        EXPECT_FALSE(lockedAtTheCommit) << "a crash here would restore the library at the next start";
        EXPECT_EQ(rows(QStringLiteral("SELECT name FROM Books")), c.books);
        EXPECT_FALSE(SyncCrashGuard::isHeld());
    }
}

TEST_F(SyncMergeTest, ATableWithAColumnThisDeviceLacksKeepsItsRowsAndTheRestMerges)
{
    publishDeviceA();
    {
        // Alters the kept snapshot itself and uploads it over the first one, so the server's
        // Bookmarks table has a column unknown to B.
        auto db = runTask(SqliteDatabase::open(backendCopy));
        runTask(db->execute(QStringLiteral("ALTER TABLE Bookmarks ADD COLUMN newer TEXT")));
        runTask(db->close());
    }
    runTask(peer.uploadFile(QStringLiteral("/tarvo_reader/book.db"), backendCopy, CancelToken()));
    becomeDeviceB();
    runTask(sync->startSync());
    EXPECT_TRUE(notice->toasts.contains(QStringLiteral("Sync Complete")));
    // The whole Bookmarks table is left out of the merge, so B's row stays and A's does not
    // arrive, while Books still follows the server.
    EXPECT_EQ(rows(QStringLiteral("SELECT title FROM Bookmarks")), (SqlRows{{{QStringLiteral("title"), QStringLiteral("On B")}}}));
    EXPECT_EQ(rows(QStringLiteral("SELECT name FROM Books")), (SqlRows{{{QStringLiteral("name"), QStringLiteral("Shared")}}}));
}

TEST_F(SyncMergeTest, CoverCloudPreparesTheUploadsAndDeletesWhatTheServerNoLongerNeeds)
{
    // The server knows book 1 as another file, and book 2 only as "remote".
    publishDeviceA();
    mergeTestWrite(scratch.filePath(QStringLiteral("old.epub")), "old file");
    runTask(peer.uploadFile(QStringLiteral("/tarvo_reader/book/md5shared.epub"), scratch.filePath(QStringLiteral("old.epub")), CancelToken()));
    becomeDeviceB();
    store(QStringLiteral("syncConflictResolution"), QStringLiteral("fromLocal"));
    start();
    ASSERT_TRUE(runTask(sync->initCloudService(true)));
    // B's own book takes over the id of A's book with a different md5, so the same id stands for
    // another file on each side.
    sql(QStringLiteral("UPDATE Books SET book_id = ?, syncStatus = 'both', md5 = 'md5new' WHERE book_id = ?"), sqlArgs(sharedId, onlyOnB));
    // Local files are named by book id, so the file has to move with the changed id or the upload
    // would not find it.
    QFile::rename(documents(QStringLiteral("book/%1.epub").arg(onlyOnB)), documents(QStringLiteral("book/%1.epub").arg(sharedId)));
    // The ghost has no file on either side, which leads to the question below. The other book has
    // a file but the text "null" as its md5, so it has no usable name on the server yet.
    const qint64 ghost = addBook(QStringLiteral("Ghost"), QStringLiteral("md5ghost"), QStringLiteral("remote"), false);
    const qint64 unnamed = addBook(QStringLiteral("Unnamed"), QStringLiteral("null"), QStringLiteral("local"), true);
    // B took A's library at its last sync: what B no longer holds of it, B removed.
    QFile::remove(documents(QStringLiteral("bookData_last_sync.db")));
    ASSERT_TRUE(QFile::copy(backendCopy, documents(QStringLiteral("bookData_last_sync.db"))));

    // The ghost's file is neither here nor on the server: the user is asked, and removes it.
    QCoro::Task<> run = sync->startSync();
    // Waiting also ends when the run finishes, so a run that asks nothing fails at the next check
    // instead of waiting on.
    ASSERT_TRUE(processEventsUntil([&] { return !notice->open.isEmpty() || run.isReady(); }));
    ASSERT_EQ(notice->questions.size(), 1);
    EXPECT_EQ(notice->questions.front().title, QStringLiteral("Books Not on This Server"));
    notice->open.front()->close(QStringLiteral("remove"));
    runTask(std::move(run));

    EXPECT_TRUE(notice->toasts.contains(QStringLiteral("Sync Complete"))) << notice->errors.join(u'|').toStdString();
    const SqlRows books = rows(QStringLiteral("SELECT book_id, md5, syncStatus FROM Books ORDER BY book_id"));
    // Has to be an assertion, since the indexed reads below need both rows.
    ASSERT_EQ(books.size(), 2);
    EXPECT_EQ(books.at(0).value(QStringLiteral("book_id")).toLongLong(), sharedId);
    EXPECT_EQ(books.at(0).value(QStringLiteral("syncStatus")).toString(), QStringLiteral("both"));
    EXPECT_EQ(books.at(1).value(QStringLiteral("book_id")).toLongLong(), unnamed);
    // Only the length is checked, as the new value is not known in advance; the old text "null"
    // has 4 characters and would fail.
    EXPECT_EQ(books.at(1).value(QStringLiteral("md5")).toString().size(), 36);
    EXPECT_TRUE(rows(QStringLiteral("SELECT * FROM Books WHERE book_id = ") + QString::number(ghost)).isEmpty());
    // The server's file of the book replaced here, its cover and the font B dropped are gone;
    // the new file is there.
    EXPECT_FALSE(runTask(peer.checkFileExist(QStringLiteral("/tarvo_reader/book/md5shared.epub"))));
    EXPECT_FALSE(runTask(peer.checkFileExist(QStringLiteral("/tarvo_reader/cover/md5shared.jpg"))));
    EXPECT_FALSE(runTask(peer.checkFileExist(QStringLiteral("/tarvo_reader/font/serif-a.ttf"))));
    // The upload is found under the new md5, which shows that the server's copy is replaced by
    // adding one name and deleting the other.
    EXPECT_TRUE(runTask(peer.checkFileExist(QStringLiteral("/tarvo_reader/book/md5new.epub"))));
}

} // namespace
