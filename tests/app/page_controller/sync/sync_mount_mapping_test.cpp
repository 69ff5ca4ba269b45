/*
 * Runs the database side of a library sync between two devices against real SQLite files and
 * checks what it leaves behind. A test builds device A's library in the live file, turns it into
 * the backend copy, then fills a fresh live file as device B and runs part of the merge there. The
 * fixture opens both databases, runs the step in one transaction and can hand back its error, so a
 * test sees the rows written as well as the rollback. Library, cached preferences, secure storage
 * and controllers are shared by the whole process, so setup and teardown swap them in a fixed
 * order.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/generated/l10n.h"
#include "app/model/material_color_scheme.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/sync/sync_table_imports.h"
#include "app/service/import_log_service.h"
#include "app/service/keychain_store.h"
#include "app/service/main_controller.h"
#include "app/service/mount_credential_crypto.h"
#include "app/service/reading_list_sync.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "tests/support/memory_keychain.h"
#include "tests/support/recording_user_notice.h"
#include "tests/support/removed_library_database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

using MountOps = DatabaseControllerCloudMountOperations;
using StreamOps = DatabaseControllerStreamLibraryOperations;

namespace {

// Leaving out the stable id stores an empty one, which makes a mount that can be matched by alias
// and type alone.
SqlRow mappingTestMount(const QString& type, const QString& alias, const QString& stableId = {})
{
    return SqlRow{{u"type"_qs, type}, {u"alias"_qs, alias}, {u"stable_id"_qs, stableId}};
}

// The references point at locals of applyBackendMounts, which blocks in runTask until this
// coroutine has ended. `out` is assigned after the build has returned, so a build that throws
// leaves it as it was.
QCoro::Task<> mappingTestRun(SyncServiceController& sync, SqliteTransaction& txn, SqliteDatabase& cloud,
                             const SyncMergeBefore& before, SyncMergeAfter& after, SyncMountIdMapping& out)
{
    out = co_await sync.mountMapping()._buildMountIdMapping(txn, cloud, before, after);
}

// A theme whose palettes hold a colour for each role name, light and dark. Id and name are the
// parts a caller varies, so when a theme with a blank name is refused, the palette is not the
// reason.
QVariantMap mappingTestTheme(const QString& id, const QString& name)
{
    const auto palette = [](Brightness brightness) {
        QJsonObject colors;
        const ColorScheme scheme = MaterialColorScheme::fromSeed(QColor(0x33, 0x66, 0x99), brightness);
        for (const QString& role : ColorScheme::roleNames()) {
            // rgba() is an unsigned 32-bit number with alpha in the top byte, which an int cannot
            // hold: the opaque seed 0xFF336699 is 4281558681. The cast to qint64 keeps it positive
            // and whole in the JSON.
            colors.insert(role, static_cast<qint64>(scheme.role(role).rgba()));
        }
        return QJsonObject{{u"seed"_qs, static_cast<qint64>(QColor(0x33, 0x66, 0x99).rgba())}, {u"colors"_qs, colors}};
    };
    const QJsonObject data{{u"formatVersion"_qs, 1}, {u"light"_qs, palette(Brightness::light)}, {u"dark"_qs, palette(Brightness::dark)}};
    return {{u"theme_id"_qs, id}, {u"name"_qs, name},
            {u"palette_data"_qs, QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact))}};
}

// One step of a merge on its transaction, as the merge runs it.
using MappingTestStep = std::function<QCoro::Task<>(SqliteTransaction&, SqliteDatabase&)>;

// Takes the step by pointer because a lambda's captures live in the function object, not in the
// coroutine it starts. The caller has to keep `*step` alive until this task has finished;
// inTransaction does so with its own parameter.
QCoro::Task<> mappingTestStepRun(MappingTestStep* step, SqliteTransaction& txn, SqliteDatabase& cloud)
{
    co_await (*step)(txn, cloud);
}

// All three imports share one transaction, so a theme refused by the last one also undoes the sort
// rows and text rules written before it. The path is taken by value and thus lives in the
// coroutine frame.
QCoro::Task<> mappingTestImports(SyncServiceController& sync, SqliteTransaction& txn, QString cloudPath)
{
    co_await SyncTableImports::importStreamSortSettingsFromCloud(txn, cloudPath);
    co_await SyncTableImports::importNativeTextRulesFromCloud(txn, cloudPath);
    co_await SyncTableImports::importAppColorThemesFromCloud(txn, cloudPath);
}

// The key dialog as the user answers it: each typed key stored in turn, then closed.
QCoro::Task<bool> mappingTestPrompt(std::shared_ptr<QList<QString>> typed, int* prompts)
{
    // Counts the dialog as opened even when the user closes it without typing, so a closed dialog
    // still adds one to the expected prompts.
    ++*prompts;
    // An empty list stands for the user closing the dialog: false is returned and the stored key
    // stays what it was.
    if (typed->isEmpty()) {
        co_return false;
    }
    co_await SyncCredentialCrypto::saveSyncKey(typed->takeFirst());
    co_return true;
}

// Mapping and set come by value, so the coroutine owns its copies however long the lambda that
// started it lives. The two database references belong to inTransaction, which waits for the end.
QCoro::Task<> mappingTestReadingLists(SyncMountIdMapping mapping, QSet<qint64> localOnly, SqliteDatabase& cloud,
                                      qint64 offset, SqliteTransaction& txn)
{
    co_await ReadingListSync::importFromCloud(mapping, localOnly, cloud, offset, txn);
}

// Device B of a sync whose other device published a library: the backend copy is a
// snapshot of a library built first in the live file, which is then removed for B's own.
// The copy as it once was, one insert a row, read back and then undone.
QCoro::Task<> mappingTestOneInsertARow(SqliteTransaction* txn, SqliteDatabase* cloud, SyncTableImports::RowTransformer with,
                                       QString dump, SqlRows* into)
{
    const SqlRows rows = co_await cloud->rawQuery(QStringLiteral("SELECT * FROM Books"));
    for (const SqlRow& row : rows) {
        // Named first: g++ 12 mishandles a conditional inside the awaited call.
        const SqlValues values = sqlValuesFromMap(with ? with(row) : row);
        // Replace lets a copied row take the place of a local one with the same key, as book 7
        // does in the batch test.
        co_await txn->insert(QStringLiteral("Books"), values, ConflictAlgorithm::replace);
    }
    *into = co_await txn->rawQuery(dump);
    // The throw comes after the dump has been read through the same transaction. It rolls the
    // inserts back, so the batched copy that follows starts from the same local rows; the caller
    // recognises this planned end by its text.
    throw StateError(QStringLiteral("undo"));
}

// Fixture that plays both devices in one process. The live library is first A's and, after
// publishAsBackend, B's; the backend copy is a file at cloudPath that the helpers open for one
// piece of work and close again.
class SyncMountMappingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeLibraryDatabase();
        // The backend copy lies in this directory too, so clearing it keeps one test's copy from
        // being read by the next.
        QDir(AppPaths::documentsDir()).removeRecursively();
        QDir().mkpath(AppPaths::documentsDir());
        // The preferences file sits in a temporary directory of this test, so a stored stream
        // selection cannot reach another one.
        MainController::setCachedPrefs(runTask(PreferencesStore::open(prefs.filePath(u"p.ini"_qs))));
        ControllerRegistry::instance().put(std::make_unique<MainController>());
        notice = RecordingUserNotice::install();
        // With the variable set, the tests run against the system's secret store instead of
        // memory. The random part of the service name keeps a run apart from entries left by other
        // runs.
        if (!qEnvironmentVariableIsEmpty("TARVO_TEST_SECRET_SERVICE")) {
            secure = std::make_unique<SecureStorageService>(std::make_shared<KeychainStore>(
                u"tarvo-test-"_qs + QUuid::createUuid().toString(QUuid::WithoutBraces), u"secure_storage"_qs));
        } else {
            secure = std::make_unique<SecureStorageService>(std::make_shared<MemoryKeychain>());
        }
        runTask(secure->initialize());
        // This is a process-wide setting given a bare pointer to an object the fixture owns, so
        // TearDown has to reset it while the fixture still exists.
        SyncCredentialCrypto::setSecureStorageForTesting(secure.get());
        runAwait(S::load(LocaleCode(u"en"_qs)));
        // Opens the library up front, since the tests write to its tables straight away.
        runTask(DatabaseController::instance().database());
        sync = ControllerRegistry::instance().put(std::make_unique<SyncServiceController>());
        sync->setSecureStorageForTesting(secure.get());
        cloudPath = AppPaths::documentsDir() + u"/cloudDb.db"_qs;
    }
    // The controllers go first because they were given the bare `secure` pointer. From then on
    // `sync` and the reference returned by startMounts are dangling. The static pointer in
    // SyncCredentialCrypto is reset next, before the fixture's members are destroyed.
    void TearDown() override
    {
        ControllerRegistry::instance().clear();
        SyncCredentialCrypto::setSecureStorageForTesting(nullptr);
        notice->uninstall();
        removeLibraryDatabase();
        MainController::setCachedPrefs(nullptr);
    }

    // The live library as it stands becomes the backend copy again, and stays.
    void publishAsBackendKeepingLocal() { runTask(SyncDatabaseFiles::writeSnapshot(cloudPath)); }
    // The live library as it stands becomes the backend copy; B starts from nothing.
    void publishAsBackend()
    {
        // The snapshot has to be written before the live file is removed, as it is read from that
        // library. Reopening gives B an empty library; a database handle fetched before this point
        // still belongs to the removed one.
        runTask(SyncDatabaseFiles::writeSnapshot(cloudPath));
        removeLibraryDatabase();
        runTask(DatabaseController::instance().database());
    }
    // The mount controller loads its rows on its own, so this waits until they are there; mounts()
    // and libraries() can then be searched. The registry owns the controller and TearDown destroys
    // it.
    CloudMountController& startMounts()
    {
        auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
        mounts->setSecureStorageForTesting(secure.get());
        runAwait(mounts->initialDataReady());
        return *mounts;
    }
    static qint64 addMount(SqlRow row) { return *runTask(MountOps::insertCloudMountFull(std::move(row))); }
    // Backend libraries get ids of their own (from 101), so that no library id of the
    // backend equals one of its mount ids.
    static qint64 addLibrary(qint64 mountId, const QString& path, const QString& stableId = {}, qint64 id = 0)
    {
        // A chosen id needs plain SQL, as the other path lets the insert assign one. The ids
        // matter because mounts and libraries share one mapping keyed by backend id: a mount 1 and
        // a library 1 would compete for the same entry.
        if (id > 0) {
            sql(u"INSERT INTO CloudMountLibraries (library_id, mount_id, alias, path, stable_id) VALUES (?, ?, ?, ?, ?)"_qs,
                sqlArgs(id, mountId, path, path, stableId));
            return id;
        }
        const SqlRow row{{u"mount_id"_qs, mountId}, {u"alias"_qs, path}, {u"path"_qs, path}, {u"stable_id"_qs, stableId}};
        return *runTask(MountOps::insertCloudMountLibraryFull(row));
    }
    // The mount_id column of a stream book holds a library id, not the id of a row in CloudMounts;
    // callers pass the result of addLibrary.
    static void addStreamBook(qint64 streamMountId, const QString& path)
    {
        const QVariantMap row{{u"unique_id"_qs, QUuid::createUuid().toString(QUuid::Id128)},
                              {u"mount_id"_qs, streamMountId},
                              {u"name"_qs, path},
                              {u"remote_path"_qs, path},
                              {u"joinTime"_qs, u"2026-1-1-0:0:0"_qs}};
        // A failed ASSERT returns from this helper alone. The test goes on, with the failure
        // recorded.
        ASSERT_TRUE(runTask(StreamOps::insertStreamBook(row)));
    }
    // A key that is not stored reads as a null QString, which compares equal to an empty one.
    // Checks against QString() therefore accept both a missing entry and an empty value.
    QString get(const QString& key) { return runTask(secure->getSecureData(key, QString())); }
    void put(const QString& key, const QString& value) { runTask(secure->putSecureData(key, value)); }
    // Asks for the database on each call instead of keeping a handle, so it reads the library that
    // is live now, also after publishAsBackend has replaced it.
    static SqlRows localRows(const QString& sql)
    {
        auto db = runTask(DatabaseController::instance().database());
        return runTask(db->rawQuery(sql));
    }

    // The merge's share of the mounts: the key check and envelopes before, the rows in one
    // transaction, keychain and mount work after the commit. A failing transaction leaves
    // its error in `failure` and does nothing after.
    SyncMountIdMapping applyBackendMounts(std::optional<QString>* failure = nullptr)
    {
        auto cloud = runTask(SqliteDatabase::open(cloudPath));
        const SqlRows backendMounts = runTask(cloud->rawQuery(u"SELECT * FROM CloudMounts"_qs));
        // The key check may ask the user for a key, so it runs before the transaction opens and no
        // write transaction waits on a dialog. It works from backend rows read beforehand.
        const SyncMergeBefore before = runTask(sync->mountMapping().prepareCloudMounts(backendMounts));
        // Filled while the transaction runs and used after it: it carries the work that a rollback
        // could not take back, such as keychain writes.
        SyncMergeAfter after;
        SyncMountIdMapping mapping;
        auto db = runTask(DatabaseController::instance().database());
        try {
            // The lambda is no coroutine itself. It returns the task of mappingTestRun, whose
            // references lead to locals of this function rather than into the lambda's captures.
            runTask(db->transaction<void>([&](SqliteTransaction& txn) -> QCoro::Task<> {
                return mappingTestRun(*sync, txn, *cloud, before, after, mapping);
            }));
        } catch (const std::exception& error) {
            // The backend copy is closed on this path as well, before the error is rethrown or
            // handed over, so that later helpers can open or overwrite the file.
            runTask(cloud->close());
            // A caller that passes no `failure` does not expect an error, so the exception goes on
            // and fails the test.
            if (!failure) {
                throw;
            }
            *failure = QString::fromUtf8(error.what());
            return {};
        }
        runTask(cloud->close());
        // Runs after the commit has succeeded. Done earlier, a rollback would bring back the mount
        // rows while their secrets were already changed or gone.
        runTask(sync->mountMapping().finishMergeAfterCommit(after));
        return mapping;
    }

    // Runs the step in a transaction of its own; its error, if any.
    std::optional<QString> inTransaction(MappingTestStep step)
    {
        // `step` is a by-value parameter and so outlives the coroutine that is given its address.
        auto cloud = runTask(SqliteDatabase::open(cloudPath));
        auto db = runTask(DatabaseController::instance().database());
        std::optional<QString> failure;
        try {
            runTask(db->transaction<void>(
                [&step, &cloud](SqliteTransaction& txn) { return mappingTestStepRun(&step, txn, *cloud); }));
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        // Reached on success and failure alike, since the catch above turns the error into a
        // return value. nullopt means the transaction committed.
        runTask(cloud->close());
        return failure;
    }
    static void sql(const QString& statement, const QVariantList& arguments = {})
    {
        auto db = runTask(DatabaseController::instance().database());
        runTask(db->execute(statement, arguments));
    }
    // Opens and closes the copy for a single statement, so its change is on disk before an import
    // opens the same path by itself.
    void cloudSql(const QString& statement)
    {
        auto cloud = runTask(SqliteDatabase::open(cloudPath));
        runTask(cloud->execute(statement));
        runTask(cloud->close());
    }
    SqlRows cloudRows(const QString& statement)
    {
        auto cloud = runTask(SqliteDatabase::open(cloudPath));
        const SqlRows rows = runTask(cloud->rawQuery(statement));
        runTask(cloud->close());
        return rows;
    }
    // The import log's entries as "name: text" lines.
    static QString logText()
    {
        QStringList lines;
        for (const ImportErrorLog& entry : runTask(ImportLogService::instance().getLogs())) {
            lines.append(entry.fileName + u": "_qs + entry.reason);
        }
        return lines.join(u'\n');
    }

    // Declared first and therefore destroyed last, after the members that follow it.
    QTemporaryDir prefs;
    std::shared_ptr<RecordingUserNotice> notice;
    std::unique_ptr<SecureStorageService> secure;
    // Owned by the registry, so the pointer is valid from SetUp until TearDown clears the
    // controllers.
    SyncServiceController* sync = nullptr;
    QString cloudPath;
};

// Builds one mount or library for each way a match can come about or fail, merges once, and then
// checks the mapping, the rows, the secrets and the running controller.
TEST_F(SyncMountMappingTest, MountsAndLibrariesAreMatchedByStableIdThenAliasAndTypeThenPath)
{
    // Device A.
    const qint64 aHome = addMount(mappingTestMount(u"webdav"_qs, u"Home"_qs, u"S1"_qs));
    const qint64 aLegacy = addMount(mappingTestMount(u"smb"_qs, u"Legacy"_qs));
    // Same alias and type as the mount before it, and neither has a stable id. Both have to end on
    // B's single Legacy row instead of adding a second one.
    const qint64 aLegacyTwin = addMount(mappingTestMount(u"smb"_qs, u"Legacy"_qs));
    // Its stable id differs from the one B holds for the same alias and type, so the first rule
    // finds nothing and the second has to match. B's row then takes over S4-new.
    const qint64 aRenamedKey = addMount(mappingTestMount(u"ftp"_qs, u"Fresh"_qs, u"S4-new"_qs));
    const qint64 aNew = addMount(mappingTestMount(u"webdav"_qs, u"New on A"_qs, u"S5"_qs));
    const qint64 aBooks = addLibrary(aHome, u"/books"_qs, u"L1"_qs, 101);
    const qint64 aComics = addLibrary(aHome, u"/comics"_qs, {}, 102);
    // No mount has the id 987, so this library has no local mount to go to and must be left out of
    // the mapping.
    const qint64 aOrphan = addLibrary(987, u"/nowhere"_qs, {}, 103);
    publishAsBackend();

    // Device B: ids of its own, an old mount A deleted, and a folder of this device.
    addMount(mappingTestMount(u"dav-filler"_qs, u"Filler"_qs)); // moves B's ids off A's
    // Named Office here and Home on A, so nothing but the stable id can match the two. Home was
    // A's first mount and is B's second, so a mapping that merely repeated the backend's ids would
    // be noticed.
    const qint64 bHome = addMount(mappingTestMount(u"webdav"_qs, u"Office"_qs, u"S1"_qs));
    const qint64 bLegacy = addMount(mappingTestMount(u"smb"_qs, u"Legacy"_qs));
    const qint64 bFresh = addMount(mappingTestMount(u"ftp"_qs, u"Fresh"_qs, u"S4-old"_qs));
    const qint64 bGone = addMount(mappingTestMount(u"webdav"_qs, u"Gone"_qs, u"S9"_qs));
    // A folder mount belongs to this device. The backend has no such row, and that must not be
    // read as a deletion.
    const qint64 bFolder = addMount(mappingTestMount(u"local_folder"_qs, u"Mine"_qs));
    const qint64 bComics = addLibrary(bHome, u"/comics"_qs);
    // Its mount is matched but the backend lists no library with this path, which makes it a
    // deleted library inside a mount that survives.
    const qint64 bOld = addLibrary(bHome, u"/old"_qs);
    const qint64 bGoneLibrary = addLibrary(bGone, u"/"_qs);
    const qint64 bFolderLibrary = addLibrary(bFolder, u"/"_qs);
    addStreamBook(bGoneLibrary, u"/a.epub"_qs);
    addStreamBook(bOld, u"/b.epub"_qs);
    addStreamBook(bComics, u"/c.cbz"_qs);
    addStreamBook(bFolderLibrary, u"/d.epub"_qs);
    put(CloudMountController::secureKey(bGone, u"password"_qs), u"gone-pass"_qs);
    // Started before the merge with B's old rows loaded, so the checks at the end show that the
    // merge refreshes a controller already in use.
    CloudMountController& mounts = startMounts();
    const auto home = std::find_if(mounts.mounts().cbegin(), mounts.mounts().cend(),
                                   [bHome](const CloudMount& m) { return m.numericId() == bHome; });
    const auto old = std::find_if(mounts.libraries().cbegin(), mounts.libraries().cend(),
                                  [bOld](const CloudMountLibrary& l) { return l.id == bOld; });
    ASSERT_TRUE(home != mounts.mounts().cend() && old != mounts.libraries().cend());
    mounts.selectStreamMount(home->asLibraryMount(*old));
    const auto selectionStored = [] {
        return MainController::cachedPrefs().getString(CloudMountController::selectedStreamMountKey).has_value();
    };
    // The selection reaches the preferences through the event loop. Without this wait, the later
    // check that it is gone could pass because it had not been written yet.
    ASSERT_TRUE(processEventsUntil(selectionStored));

    const SyncMountIdMapping mapping = applyBackendMounts();

    // The new mount's id is known to the database alone, so it is looked up by the stable id that
    // came with it.
    const SqlRows inserted = localRows(u"SELECT mount_id FROM CloudMounts WHERE stable_id = 'S5'"_qs);
    ASSERT_EQ(inserted.size(), 1);
    const qint64 bNew = inserted.front().value(u"mount_id"_qs).toLongLong();
    const SqlRows books = localRows(u"SELECT library_id FROM CloudMountLibraries WHERE path = '/books'"_qs);
    ASSERT_EQ(books.size(), 1);
    struct Case {
        const char* what;
        qint64 backendId;
        // nullopt means the mapping must hold no entry at all for the backend id.
        std::optional<qint64> localId;
    };
    const Case cases[] = {
        {"stable id", aHome, bHome},
        {"alias and type without a stable id", aLegacy, bLegacy},
        {"a second backend mount onto the same local one", aLegacyTwin, bLegacy},
        {"alias and type when the stable id matches none", aRenamedKey, bFresh},
        {"a backend-only mount inserted under a new id", aNew, bNew},
        {"a library by its path", aComics, bComics},
        {"a backend-only library inserted", aBooks, books.front().value(u"library_id"_qs).toLongLong()},
        {"a library of an unmapped mount is skipped", aOrphan, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.localId) {
            // No row has the id -1, so an entry missing from the mapping fails the comparison.
            EXPECT_EQ(mapping.value(c.backendId, -1), *c.localId);
        } else {
            EXPECT_FALSE(mapping.contains(c.backendId));
        }
    }
    // New on A was the fifth mount added there, and Gone is the fifth here. With ids given out in
    // order, keeping the backend's id would have landed on a row of B's.
    EXPECT_NE(bNew, aNew);
    // Matched rows take the backend's columns.
    EXPECT_EQ(localRows(u"SELECT alias FROM CloudMounts WHERE mount_id = "_qs + QString::number(bHome))
                  .front().value(u"alias"_qs), u"Home"_qs);
    EXPECT_EQ(localRows(u"SELECT stable_id FROM CloudMounts WHERE mount_id = "_qs + QString::number(bFresh))
                  .front().value(u"stable_id"_qs), u"S4-new"_qs);

    // The synced mount A deleted goes with its libraries, stream data and secrets; the
    // library A lacks goes with its books and the selection; the folder mount stays.
    EXPECT_TRUE(localRows(u"SELECT * FROM CloudMounts WHERE mount_id = "_qs + QString::number(bGone)).isEmpty());
    EXPECT_TRUE(localRows(u"SELECT * FROM CloudMountLibraries WHERE mount_id = "_qs + QString::number(bGone)).isEmpty());
    EXPECT_TRUE(localRows(u"SELECT * FROM CloudMountLibraries WHERE path = '/old'"_qs).isEmpty());
    // Of the four books, /a.epub leaves with its mount and /b.epub with its library. The two in
    // the surviving libraries remain.
    EXPECT_EQ(localRows(u"SELECT remote_path FROM StreamBooks ORDER BY remote_path"_qs),
              (SqlRows{{{u"remote_path"_qs, u"/c.cbz"_qs}}, {{u"remote_path"_qs, u"/d.epub"_qs}}}));
    EXPECT_EQ(get(CloudMountController::secureKey(bGone, u"password"_qs)), QString());
    EXPECT_FALSE(localRows(u"SELECT * FROM CloudMounts WHERE mount_id = "_qs + QString::number(bFolder)).isEmpty());
    EXPECT_FALSE(localRows(u"SELECT * FROM CloudMountLibraries WHERE library_id = "_qs + QString::number(bFolderLibrary)).isEmpty());
    // The selection has to go from the controller's memory and from the stored preference; the
    // second is written later, hence the wait on the next check.
    EXPECT_FALSE(mounts.selectedStreamMount().has_value());
    EXPECT_TRUE(processEventsUntil([&] { return !selectionStored(); }));
    // Every mount has its default library again, and the controller shows the new state.
    EXPECT_FALSE(localRows(u"SELECT * FROM CloudMountLibraries WHERE mount_id = "_qs + QString::number(bNew)).isEmpty());
    EXPECT_TRUE(std::any_of(mounts.mounts().cbegin(), mounts.mounts().cend(),
                            [](const CloudMount& m) { return m.alias == u"New on A"_qs; }));
}

TEST_F(SyncMountMappingTest, ABackendWithoutLibrariesLeavesTheLocalOnesAndAFailureRollsBackWithItsLog)
{
    const qint64 aHome = addMount(mappingTestMount(u"webdav"_qs, u"Home"_qs, u"S1"_qs));
    publishAsBackend();
    {
        auto cloud = runTask(SqliteDatabase::open(cloudPath));
        // A backend without the table says nothing about libraries, which differs from a table
        // that lacks some of B's rows. B's /extra therefore has to survive.
        runTask(cloud->execute(u"DROP TABLE CloudMountLibraries"_qs));
        runTask(cloud->close());
    }
    const qint64 bHome = addMount(mappingTestMount(u"webdav"_qs, u"Home"_qs, u"S1"_qs));
    const qint64 bExtra = addLibrary(bHome, u"/extra"_qs);
    const SyncMountIdMapping mapping = applyBackendMounts();
    // Compares the whole mapping: one entry for the mount and none for libraries.
    EXPECT_EQ(mapping, (SyncMountIdMapping{{aHome, bHome}}));
    EXPECT_FALSE(localRows(u"SELECT * FROM CloudMountLibraries WHERE library_id = "_qs + QString::number(bExtra)).isEmpty());

    // A failing write: nothing of the mapping stays, and the log says how far it got.
    const qint64 bGone = addMount(mappingTestMount(u"webdav"_qs, u"Gone"_qs));
    {
        auto db = runTask(DatabaseController::instance().database());
        // RAISE(ABORT) makes the delete statement fail with an error, which then ends the whole
        // transaction. Home has been mapped by that time.
        runTask(db->execute(u"CREATE TRIGGER refuse BEFORE DELETE ON CloudMounts BEGIN SELECT RAISE(ABORT, 'refused'); END"_qs));
    }
    std::optional<QString> failure;
    applyBackendMounts(&failure);
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(localRows(u"SELECT * FROM CloudMounts WHERE mount_id = "_qs + QString::number(bGone)).isEmpty());
    const QString text = logText();
    // The log entry outlives the rollback and lists the pairs found before the failure. If both
    // ids are 1, it reads mappingSoFar={1: 1}.
    EXPECT_TRUE(text.contains(u"_buildMountIdMapping: mappingSoFar={"_qs + QString::number(aHome) + u": "_qs + QString::number(bHome) + u"}"_qs));
}

// Credentials travel in two forms. Scrambled columns can be read without the sync key, while the
// envelope opens with A's key alone; each case therefore expects the address to arrive and the
// password and token to depend on the key.
TEST_F(SyncMountMappingTest, CredentialsArriveUnderTheLocalIdsAsTheKeyAllows)
{
    // A's server mount: scrambled address and account, the password in the envelope, and
    // an old scrambled password; A's Baidu mount: its tokens in the envelope.
    const QString keyA = u"key-of-device-a"_qs;
    SqlRow server = mappingTestMount(u"webdav"_qs, u"Dav"_qs, u"S1"_qs);
    server.insert(u"enc_url"_qs, MountCredentialCrypto::encrypt(u"https://dav.example/a"_qs));
    server.insert(u"enc_account"_qs, MountCredentialCrypto::encrypt(u"alice"_qs));
    server.insert(u"enc_backupPassword"_qs, MountCredentialCrypto::encrypt(u"old-backup"_qs));
    server.insert(u"enc_credentials"_qs,
                  runTask(SyncCredentialCrypto::encryptJsonWithKey(
                      QJsonObject{{u"provider"_qs, u"webdav"_qs}, {u"password"_qs, u"env-pass"_qs}}, keyA)));
    SqlRow baidu = mappingTestMount(u"baidu_netdisk"_qs, u"Pan"_qs, u"S2"_qs);
    // The envelope has no expiry and an empty avatar address. Once it is opened, the expiry is
    // stored as 0 and the avatar reads back as empty.
    baidu.insert(u"enc_credentials"_qs,
                 runTask(SyncCredentialCrypto::encryptJsonWithKey(
                     QJsonObject{{u"access_token"_qs, u"bd-access"_qs}, {u"refresh_token"_qs, u"bd-refresh"_qs},
                                 {u"refresh_generation"_qs, 3}, {u"avatar_url"_qs, u""_qs}},
                     keyA)));
    addMount(server);
    addMount(baidu);
    publishAsBackend();
    // B's rows carry the same stable ids, so the secrets must be filed under these local ids.
    const qint64 bServer = addMount(mappingTestMount(u"webdav"_qs, u"Dav"_qs, u"S1"_qs));
    const qint64 bBaidu = addMount(mappingTestMount(u"baidu_netdisk"_qs, u"Pan"_qs, u"S2"_qs));
    const QString bUrl = CloudMountController::secureKey(bServer, u"url"_qs);
    const QString bAccount = CloudMountController::secureKey(bServer, u"account"_qs);
    const QString bPassword = CloudMountController::secureKey(bServer, u"password"_qs);
    const QString bBackupPassword = CloudMountController::secureKey(bServer, u"backupPassword"_qs);
    const QString bToken = CloudMountController::secureKey(bBaidu, u"baidu_accessToken"_qs);

    struct Case {
        const char* what;
        QString storedKey;          // before the merge; empty: none
        QList<QString> promptKeys;  // what the user types, in turn; none: the dialog is closed
        bool promptInstalled;
        bool damagedAccount;
        QString password;
        QString token;
        QStringList toasts;
        int prompts;
    };
    // SetUp loaded the English texts, and the toasts are compared with the same strings.
    const QString invalid = S::current().credentialSyncKeyInvalid();
    const QString required = S::current().credentialSyncKeyRequired();
    // A wrong stored key gives the invalid notice and then a prompt. In the third case "wrong"
    // gives the first notice, "wrong too" from prompt one the second, and prompt two brings A's
    // key: two toasts, two prompts. Closing the dialog adds the required notice, and with no key
    // stored the first prompt comes without any notice.
    const Case cases[] = {
        {"the right key stored", keyA, {}, true, false, u"env-pass"_qs, u"bd-access"_qs, {}, 0},
        {"a wrong key, then the dialog closed", u"wrong"_qs, {}, true, false, {}, {}, {invalid, required}, 1},
        {"a wrong key, then another wrong one, then the right one", u"wrong"_qs, {u"wrong too"_qs, keyA}, true, false,
         u"env-pass"_qs, u"bd-access"_qs, {invalid, invalid}, 2},
        {"no key and no page to ask on", {}, {}, false, false, {}, {}, {}, 0},
        {"no key, then the right one typed", {}, {keyA}, true, false, u"env-pass"_qs, u"bd-access"_qs, {}, 1},
        {"a damaged account keeps this device's", keyA, {}, true, true, u"env-pass"_qs, u"bd-access"_qs, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rounds share one backend copy and B's rows, so secrets from the round before are
        // removed; a password left over would pass as one that had just arrived.
        for (const QString& key : runTask(secure->secureKeys(u"mount_"_qs))) {
            runTask(secure->removeSecureData(key));
        }
        // The prompt of an earlier round may have saved the right key, which would spare this
        // round its dialog.
        runTask(secure->removeSecureData(SyncCredentialCrypto::syncKeyKey));
        if (!c.storedKey.isEmpty()) {
            runTask(SyncCredentialCrypto::saveSyncKey(c.storedKey));
        }
        // This device's own account. It is replaced by alice when the backend's value can be
        // unscrambled and stays when it cannot.
        put(bAccount, u"bob"_qs);
        {
            auto cloud = runTask(SqliteDatabase::open(cloudPath));
            const QString account = c.damagedAccount ? u"%%not scrambled%%"_qs : MountCredentialCrypto::encrypt(u"alice"_qs);
            runTask(cloud->execute(u"UPDATE CloudMounts SET enc_account = ? WHERE type = 'webdav'"_qs, sqlArgs(account)));
            runTask(cloud->close());
        }
        notice->toasts.clear();
        auto typed = std::make_shared<QList<QString>>(c.promptKeys);
        int prompts = 0;
        if (c.promptInstalled) {
            // The list is shared between the stored prompt and its coroutines, while `prompts`
            // belongs to this round alone. Each round sets the prompt anew before merging, so the
            // old reference is not used again.
            sync->setCredentialKeyPrompt([typed, &prompts]() { return mappingTestPrompt(typed, &prompts); });
        } else {
            // An empty function means there is no page to ask on. The merge then goes on without
            // password or token and shows no notice.
            sync->setCredentialKeyPrompt({});
        }

        applyBackendMounts();

        EXPECT_EQ(get(bUrl), u"https://dav.example/a"_qs);
        EXPECT_EQ(get(bAccount), c.damagedAccount ? u"bob"_qs : u"alice"_qs);
        EXPECT_EQ(get(bPassword), c.password);
        // The old scrambled copy still counts; it lands only in the keychain.
        EXPECT_EQ(get(bBackupPassword), u"old-backup"_qs);
        EXPECT_EQ(get(bToken), c.token);
        // The expiry follows the envelope: 0 if it was opened, nothing if it stayed closed.
        EXPECT_EQ(get(CloudMountController::secureKey(bBaidu, u"baidu_expiresAt"_qs)), c.token.isEmpty() ? u""_qs : u"0"_qs);
        EXPECT_EQ(get(CloudMountController::secureKey(bBaidu, u"baidu_avatarUrl"_qs)), QString());
        EXPECT_EQ(notice->toasts, c.toasts);
        EXPECT_EQ(prompts, c.prompts);
    }
    // Scrambled passwords never stay in this device's row.
    const SqlRows rows = localRows(u"SELECT enc_backupPassword FROM CloudMounts WHERE mount_id = "_qs + QString::number(bServer));
    EXPECT_EQ(rows.front().value(u"enc_backupPassword"_qs), QString());
}

// Three settings tables, each with its own rule for an empty backend: themes become empty too,
// while text rules and sort rows are written back to the backend from this device.
TEST_F(SyncMountMappingTest, SettingsTablesAreReplacedFromTheBackendOrFallBackIntoIt)
{
    sql(u"INSERT INTO StreamSortSettings (scope_id, sort_method, sort_ascending, local_only) VALUES "
        "('global', 'size', 0, 0), ('folder:a', 'name', 1, 0)"_qs);
    sql(u"INSERT INTO NativeTextRuleSettings (settings_id, rules, enabled) VALUES (1, '[{\"id\":\"a\"}]', '[\"a\"]')"_qs);
    auto db = runTask(DatabaseController::instance().database());
    runTask(db->insert(u"AppColorThemes"_qs, sqlValuesFromMap(mappingTestTheme(u"theme-a"_qs, u"From A"_qs))));
    publishAsBackend();
    // Fetched again because the handle above belongs to the library that publishAsBackend removed.
    db = runTask(DatabaseController::instance().database());
    // Returns the imports' task without being a coroutine itself. The open cloud connection goes
    // unused here, as the imports take the path.
    const auto importAll = [this](SqliteTransaction& txn, SqliteDatabase&) -> QCoro::Task<> {
        return mappingTestImports(*sync, txn, cloudPath);
    };

    // B: a theme and sort rows of its own, one of them local-only.
    runTask(db->insert(u"AppColorThemes"_qs, sqlValuesFromMap(mappingTestTheme(u"theme-b"_qs, u"From B"_qs))));
    // One row of each kind: global exists on both sides, folder:b is synced but unknown to the
    // backend, and folder:mine is marked local-only.
    sql(u"INSERT INTO StreamSortSettings (scope_id, sort_method, sort_ascending, local_only) VALUES "
        "('global', 'name', 1, 0), ('folder:b', 'time', 1, 0), ('folder:mine', 'name', 0, 1)"_qs);
    sql(u"INSERT INTO NativeTextRuleSettings (settings_id, rules, enabled) VALUES (1, '[]', '[]')"_qs);
    ASSERT_EQ(inTransaction(importAll), std::nullopt);
    EXPECT_EQ(localRows(u"SELECT theme_id FROM AppColorThemes"_qs), (SqlRows{{{u"theme_id"_qs, u"theme-a"_qs}}}));
    EXPECT_EQ(localRows(u"SELECT enabled FROM NativeTextRuleSettings"_qs), (SqlRows{{{u"enabled"_qs, u"[\"a\"]"_qs}}}));
    // global changes from name to size, folder:a arrives and folder:b is dropped. folder:mine
    // stays because local-only rows are not part of the replacement.
    EXPECT_EQ(localRows(u"SELECT scope_id, sort_method FROM StreamSortSettings ORDER BY scope_id"_qs),
              (SqlRows{{{u"scope_id"_qs, u"folder:a"_qs}, {u"sort_method"_qs, u"name"_qs}},
                       {{u"scope_id"_qs, u"folder:mine"_qs}, {u"sort_method"_qs, u"name"_qs}},
                       {{u"scope_id"_qs, u"global"_qs}, {u"sort_method"_qs, u"size"_qs}}}));

    // An empty backend table leaves no theme; a backend without text rules or sort rows
    // gets this device's synced ones, and this device keeps its own.
    cloudSql(u"DELETE FROM AppColorThemes"_qs);
    cloudSql(u"DELETE FROM NativeTextRuleSettings"_qs);
    cloudSql(u"DELETE FROM StreamSortSettings"_qs);
    ASSERT_EQ(inTransaction(importAll), std::nullopt);
    EXPECT_TRUE(localRows(u"SELECT * FROM AppColorThemes"_qs).isEmpty());
    EXPECT_EQ(cloudRows(u"SELECT enabled FROM NativeTextRuleSettings"_qs), (SqlRows{{{u"enabled"_qs, u"[\"a\"]"_qs}}}));
    // The backend receives the two synced rows but not folder:mine, which must not leave this
    // device.
    EXPECT_EQ(cloudRows(u"SELECT scope_id FROM StreamSortSettings ORDER BY scope_id"_qs),
              (SqlRows{{{u"scope_id"_qs, u"folder:a"_qs}}, {{u"scope_id"_qs, u"global"_qs}}}));
    // Still folder:a, folder:mine and global: writing to the backend takes nothing away here.
    EXPECT_EQ(localRows(u"SELECT COUNT(*) AS n FROM StreamSortSettings"_qs).front().value(u"n"_qs), 3);

    // Refused backend tables fail the import and change nothing here.
    struct Case {
        const char* what;
        QString backendChange;
        QString error;
    };
    const Case cases[] = {
        {"no global sort row", u"DELETE FROM StreamSortSettings WHERE scope_id = 'global'"_qs, u"Invalid synced stream sorting"_qs},
        {"a local-only sort row", u"UPDATE StreamSortSettings SET local_only = 1 WHERE scope_id = 'folder:a'"_qs,
         u"Invalid synced stream sorting"_qs},
        {"a theme without a name", {}, u"Invalid app color theme"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh snapshot, so the single change made below is the reason
        // for the refusal and not what an earlier case left behind.
        publishAsBackendKeepingLocal();
        if (c.backendChange.isEmpty()) {
            auto cloud = runTask(SqliteDatabase::open(cloudPath));
            // A name of two spaces counts as no name. Themes are imported last, so this case fails
            // after the sort and rule imports have already run in the same transaction.
            runTask(cloud->insert(u"AppColorThemes"_qs, sqlValuesFromMap(mappingTestTheme(u"t"_qs, u"  "_qs))));
            runTask(cloud->close());
        } else {
            cloudSql(c.backendChange);
        }
        const SqlRows before = localRows(u"SELECT * FROM StreamSortSettings ORDER BY scope_id"_qs);
        const std::optional<QString> failure = inTransaction(importAll);
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->contains(c.error)) << failure->toStdString();
        EXPECT_EQ(localRows(u"SELECT * FROM StreamSortSettings ORDER BY scope_id"_qs), before);
    }
}

// Lists of stream books depend on two translations: library ids go through the mapping, book ids
// are moved by an offset. Lists of ordinary books keep their backend ids.
TEST_F(SyncMountMappingTest, StreamReadingListsFollowTheMappingAndLocalFolderListsStay)
{
    sql(u"INSERT INTO Books (book_id, name, author, joinTime) VALUES (7, 'Seven', 'A', 'x')"_qs);
    sql(u"INSERT INTO ReadingLists (list_id, name, is_private, created_at) VALUES (3, 'To read', 0, 'x')"_qs);
    sql(u"INSERT INTO ReadingListBooks (list_id, book_id, added_at) VALUES (3, 7, 'x')"_qs);
    const qint64 aHome = addMount(mappingTestMount(u"webdav"_qs, u"Home"_qs, u"S1"_qs));
    const qint64 aLibrary = addLibrary(aHome, u"/books"_qs, u"L1"_qs, 101);
    addStreamBook(aLibrary, u"/x.epub"_qs);
    addStreamBook(aLibrary, u"/y.epub"_qs);
    sql(u"INSERT INTO StreamReadingLists (name, library_id, created_at) VALUES ('Dav one', "_qs + QString::number(aLibrary) +
        u", 'x'), ('Dav two', "_qs + QString::number(aLibrary) + u", 'x')"_qs);
    // The join has no condition, so each list gets each book: two lists times two books make four
    // rows.
    sql(u"INSERT INTO StreamReadingListBooks (list_id, stream_book_id, added_at) SELECT l.list_id, b.stream_book_id, 'x' "
        "FROM StreamReadingLists l, StreamBooks b"_qs);
    publishAsBackend();

    // B: a local-folder library with a list of its own, and 120 stream books of it.
    sql(u"INSERT INTO Books (book_id, name, author, joinTime) VALUES (7, 'Seven', 'A', 'x')"_qs);
    sql(u"INSERT INTO ReadingLists (list_id, name, is_private, created_at) VALUES (9, 'Only on B', 0, 'x')"_qs);
    const qint64 bFolder = addMount(mappingTestMount(u"local_folder"_qs, u"Mine"_qs));
    const qint64 bFolderLibrary = addLibrary(bFolder, u"/"_qs);
    const qint64 bHome = addMount(mappingTestMount(u"webdav"_qs, u"Home"_qs, u"S1"_qs));
    const qint64 bLibrary = addLibrary(bHome, u"/books"_qs, u"L1"_qs);
    addStreamBook(bFolderLibrary, u"/mine.epub"_qs);
    // Folder list is in a library of this device and must stay. Stale dav is in a synced library
    // and unknown to the backend, so the import has to remove it.
    sql(u"INSERT INTO StreamReadingLists (name, library_id, created_at) VALUES ('Folder list', "_qs +
        QString::number(bFolderLibrary) + u", 'x'), ('Stale dav', "_qs + QString::number(bLibrary) + u", 'x')"_qs);
    // /mine.epub is B's one stream book at this point, so the list holds a single book.
    sql(u"INSERT INTO StreamReadingListBooks (list_id, stream_book_id, added_at) SELECT l.list_id, b.stream_book_id, 'x' "
        "FROM StreamReadingLists l, StreamBooks b WHERE l.name = 'Folder list'"_qs);
    // The merge has copied the stream books past B's own by then.
    const qint64 offset = localRows(u"SELECT MAX(stream_book_id) AS m FROM StreamBooks"_qs).front().value(u"m"_qs).toLongLong();
    // Does by hand what the merge does before reading lists are imported. B has one book with id
    // 1, so the offset is 1 and the backend's books 1 and 2 become 2 and 3, clear of B's own.
    for (const SqlRow& row : cloudRows(u"SELECT * FROM StreamBooks"_qs)) {
        QVariantMap copy = row;
        copy.insert(u"stream_book_id"_qs, row.value(u"stream_book_id"_qs).toLongLong() + offset);
        // The copied books need the local library's id, as the column would otherwise still name
        // the backend's library.
        copy.insert(u"mount_id"_qs, bLibrary);
        ASSERT_TRUE(runTask(StreamOps::insertStreamBook(copy)));
    }
    const QSet<qint64> localOnly{bFolderLibrary};
    const SyncMountIdMapping mapping{{aHome, bHome}, {aLibrary, bLibrary}};
    // Captures by value and hands the mapping on by value, so each call can try a different one.
    const auto import = [&](SyncMountIdMapping with) {
        return inTransaction([with, localOnly, offset](SqliteTransaction& txn, SqliteDatabase& cloud) {
            return mappingTestReadingLists(with, localOnly, cloud, offset, txn);
        });
    };

    // Unmapped or local-only libraries fail the import and leave every list as it was.
    const SqlRows before = localRows(u"SELECT * FROM StreamReadingLists ORDER BY list_id"_qs);
    // The first mapping knows the mount but not the library. The second leads the library to one
    // that is local to this device, where synced lists must not be written.
    for (const SyncMountIdMapping& wrong : {SyncMountIdMapping{{aHome, bHome}}, SyncMountIdMapping{{aLibrary, bFolderLibrary}}}) {
        const std::optional<QString> failure = import(wrong);
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->contains(u"Missing or local-only reading list library mapping"_qs));
        EXPECT_EQ(localRows(u"SELECT * FROM StreamReadingLists ORDER BY list_id"_qs), before);
        // The ordinary lists are checked as well: the refusal must leave no half of the import
        // behind.
        EXPECT_EQ(localRows(u"SELECT name FROM ReadingLists"_qs), (SqlRows{{{u"name"_qs, u"Only on B"_qs}}}));
    }

    ASSERT_EQ(import(mapping), std::nullopt);
    // Ordinary lists are replaced as a whole, so Only on B is gone and the backend's list keeps
    // its id 3.
    EXPECT_EQ(localRows(u"SELECT list_id, name FROM ReadingLists"_qs),
              (SqlRows{{{u"list_id"_qs, 3}, {u"name"_qs, u"To read"_qs}}}));
    EXPECT_EQ(localRows(u"SELECT list_id, book_id FROM ReadingListBooks"_qs), (SqlRows{{{u"list_id"_qs, 3}, {u"book_id"_qs, 7}}}));
    // The LEFT JOIN keeps a list without books in the result with a count of 0, so lost members
    // show up as a wrong number instead of a missing row.
    const SqlRows lists = localRows(u"SELECT l.name, l.library_id, COUNT(b.stream_book_id) AS books, MIN(b.stream_book_id) AS first "
                                    "FROM StreamReadingLists l LEFT JOIN StreamReadingListBooks b ON b.list_id = l.list_id "
                                    "GROUP BY l.list_id ORDER BY l.name"_qs);
    const SqlRows backendFirst = cloudRows(u"SELECT MIN(stream_book_id) AS first FROM StreamBooks"_qs);
    // The lowest backend book id after the shift: 1 + 1 = 2. The folder list below keeps book 1,
    // which was not moved.
    const qint64 shifted = backendFirst.front().value(u"first"_qs).toLongLong() + offset;
    EXPECT_EQ(lists, (SqlRows{
                         {{u"name"_qs, u"Dav one"_qs}, {u"library_id"_qs, bLibrary}, {u"books"_qs, 2}, {u"first"_qs, shifted}},
                         {{u"name"_qs, u"Dav two"_qs}, {u"library_id"_qs, bLibrary}, {u"books"_qs, 2}, {u"first"_qs, shifted}},
                         {{u"name"_qs, u"Folder list"_qs}, {u"library_id"_qs, bFolderLibrary}, {u"books"_qs, 1},
                          {u"first"_qs, 1}},
                     }));
}

// A copy overwrites rows with the same key and leaves the rest. If a table cannot be copied, the
// failure is logged and the merge goes on, except for a series table, whose error is passed on.
TEST_F(SyncMountMappingTest, TableCopiesReplaceRowsAndOnlySeriesFailuresEndTheMerge)
{
    sql(u"INSERT INTO Books (book_id, name, author, joinTime) VALUES (1, 'One', 'A', 'x'), (2, 'Two', 'A', 'x')"_qs);
    sql(u"INSERT INTO Series (cover_id, series_name) VALUES (1, 'Saga')"_qs);
    publishAsBackend();
    // Book 2 exists on both sides and must take the backend's name; book 5 exists here alone and
    // must stay.
    sql(u"INSERT INTO Books (book_id, name, author, joinTime) VALUES (2, 'Old two', 'B', 'x'), (5, 'Five', 'B', 'x')"_qs);
    const auto copy = [this](const QString& table, SyncTableImports::RowTransformer transformer = {}) {
        return inTransaction([table, transformer](SqliteTransaction& txn, SqliteDatabase& cloud) {
            return SyncTableImports::migrateTableData(cloud, table, txn, transformer);
        });
    };
    // The changed author shows which rows went through the transformer: 1 and 2 were copied, while
    // 5 still has author B.
    ASSERT_EQ(copy(u"Books"_qs, [](SqlRow row) {
                  row.insert(u"author"_qs, u"copied"_qs);
                  return row;
              }),
              std::nullopt);
    EXPECT_EQ(localRows(u"SELECT book_id, name, author FROM Books ORDER BY book_id"_qs),
              (SqlRows{{{u"book_id"_qs, 1}, {u"name"_qs, u"One"_qs}, {u"author"_qs, u"copied"_qs}},
                       {{u"book_id"_qs, 2}, {u"name"_qs, u"Two"_qs}, {u"author"_qs, u"copied"_qs}},
                       {{u"book_id"_qs, 5}, {u"name"_qs, u"Five"_qs}, {u"author"_qs, u"B"_qs}}}));

    // An empty source writes nothing; a missing table is logged, and only a series table
    // ends the merge. A column B lacks fails the whole copy, keeping B's rows.
    cloudSql(u"DROP TABLE Series"_qs);
    // The new column exists in the backend alone, so the row inserted next cannot be written here
    // as it is.
    cloudSql(u"ALTER TABLE Bookmarks ADD COLUMN newer TEXT"_qs);
    cloudSql(u"INSERT INTO Bookmarks (bookmark_cfi, book_id, percent, title, newer) VALUES ('c', 1, 0.5, 't', 'x')"_qs);
    sql(u"INSERT INTO Bookmarks (bookmark_cfi, book_id, percent, title) VALUES ('c', 5, 0.25, 't')"_qs);
    EXPECT_EQ(copy(u"Annotations"_qs), std::nullopt);
    // No error reaches the caller although nothing was copied; the log is where this failure
    // shows.
    EXPECT_EQ(copy(u"Bookmarks"_qs), std::nullopt);
    // B's bookmark has the same position text as the backend's but belongs to book 5, so a copied
    // row would be noticed here.
    EXPECT_EQ(localRows(u"SELECT book_id FROM Bookmarks"_qs), (SqlRows{{{u"book_id"_qs, 5}}}));
    const std::optional<QString> failure = copy(u"Series"_qs);
    ASSERT_TRUE(failure.has_value());
    const QString log = logText();
    EXPECT_TRUE(log.contains(u"migrateTableData: table=Bookmarks, source="_qs + cloudPath + u", error="_qs)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"table=Series, source="_qs));
    // An empty source table is an ordinary case and must not appear in the log as a failure.
    EXPECT_FALSE(log.contains(u"table=Annotations"_qs));
}

// The copy sends the rows in one batch whose inserts share their statement: the rows it
// leaves are those that one insert a row left, value for value and type for type.
TEST_F(SyncMountMappingTest, BatchedTableCopiesLeaveTheRowsOfOneInsertARow)
{
    struct RowKind {
        const char* what;
        QString values; // book_id, name, author, joinTime, describe, readPercent, md5
    };
    // The book ids run from 1 to 9 in list order and the dump is sorted by id, so kinds[i]
    // describes dump row i. Keep that order when adding a kind.
    const QList<RowKind> kinds{
        {"plain", u"(1, 'One', 'A', '2024-01-01', 'd', 10, 'm1')"_qs},
        {"nulls in open columns", u"(2, 'Two', 'A', 'x', '', NULL, '')"_qs},
        {"text that reads as a number", u"(3, '00123', '1e5', 'x', '0x10', 0, '007')"_qs},
        {"a real and a large integer", u"(4, 'Four', 'A', 'x', 'd', 0.30000000000000004, '9223372036854775807')"_qs},
        {"unicode, quotes and an empty author", u"(5, '三体 ''quoted'' 📚', '', 'x', 'line\nbreak', 50, 'm5')"_qs},
        {"a blob in a text column", u"(6, 'Six', 'A', 'x', X'00FF10', 1, 'm6')"_qs},
        {"a row this device has too", u"(7, 'Seven from the server', 'S', 'x', 'd', 99, 'm7')"_qs},
        {"a row the transformer drops a column of", u"(8, 'drop', 'A', 'x', 'gone', 5, 'm8')"_qs},
        {"a row after it with every column", u"(9, 'Nine', 'A', 'x', 'kept', 5, 'm9')"_qs},
    };
    for (const RowKind& kind : kinds) {
        sql(u"INSERT INTO Books (book_id, name, author, joinTime, describe, readPercent, md5) VALUES "_qs + kind.values);
    }
    publishAsBackend();
    // Book 7 collides with a backend row and must be replaced. Book 20 exists here alone and has
    // to come through untouched.
    sql(u"INSERT INTO Books (book_id, name, author, joinTime, describe) VALUES (7, 'Seven here', 'L', 'x', 'local'), "
        "(20, 'Only here', 'L', 'x', 'local')"_qs);
    // Rows of two column sets, one after the other, and values changed on the way.
    const SyncTableImports::RowTransformer transformer = [](SqlRow row) {
        // Dropping a column for book 8 alone changes the column set between two inserts and back
        // again. A shared statement must not carry over a value from the row before, nor lose one
        // in the row after.
        if (row.value(u"name"_qs) == u"drop"_qs) {
            row.remove(u"describe"_qs);
        }
        // Adds 1 as a double, so 10 becomes 11, while a null stays null instead of turning into 1.
        row.insert(u"readPercent"_qs, row.value(u"readPercent"_qs).isNull() ? QVariant() : QVariant(row.value(u"readPercent"_qs).toDouble() + 1));
        return row;
    };
    // quote() writes each value as an SQL literal, so the type is compared as well: the text
    // '00123' keeps its quotes and zeros, a blob reads X'00FF10' and a null reads NULL.
    const QString dump = u"SELECT book_id, quote(name) AS n, quote(author) AS a, quote(describe) AS d, quote(readPercent) AS p, "
                         "quote(md5) AS m, quote(joinTime) AS j, quote(lastTime) AS t FROM Books ORDER BY book_id"_qs;
    for (const bool transformed : {false, true}) {
        SCOPED_TRACE(transformed ? "transformed" : "as they are");
        const SyncTableImports::RowTransformer with = transformed ? transformer : SyncTableImports::RowTransformer();
        // One insert a row, as the copy once did, then undone.
        SqlRows oneByOne;
        SqlRows* into = &oneByOne;
        const std::optional<QString> undone = inTransaction([with, dump, into](SqliteTransaction& txn, SqliteDatabase& cloud) {
            return mappingTestOneInsertARow(&txn, &cloud, with, dump, into);
        });
        // The text has to be that of the planned throw. Any other error means the insert loop
        // itself failed and the reference rows are worthless.
        ASSERT_TRUE(undone && undone->endsWith(u"undo"_qs));
        // The nine backend rows plus book 20 make ten; book 7 counts once because it was replaced.
        ASSERT_EQ(oneByOne.size(), kinds.size() + 1);

        ASSERT_EQ(inTransaction([with](SqliteTransaction& txn, SqliteDatabase& cloud) {
                      return SyncTableImports::migrateTableData(cloud, u"Books"_qs, txn, with);
                  }),
                  std::nullopt);
        const SqlRows batched = localRows(dump);
        ASSERT_EQ(batched.size(), oneByOne.size());
        for (qsizetype i = 0; i < batched.size(); ++i) {
            // Index 9 lies past the list of kinds: it is book 20, which has no entry there.
            EXPECT_EQ(batched[i], oneByOne[i]) << (i < kinds.size() ? kinds[i].what : "the row only here");
        }
        // These checks name expected values outright, since the comparison above would also pass
        // if both ways of copying went wrong alike. Index 2 is book 3, whose digits must still be
        // text.
        EXPECT_EQ(batched[2].value(u"n"_qs), u"'00123'"_qs);
        EXPECT_EQ(batched[5].value(u"d"_qs), u"X'00FF10'"_qs);
        EXPECT_EQ(batched[6].value(u"a"_qs), u"'S'"_qs);
        // With the column dropped, book 8 gets an empty description and not the backend's text;
        // book 9 right after it keeps its own.
        EXPECT_EQ(batched[7].value(u"d"_qs), transformed ? u"''"_qs : u"'gone'"_qs);
        EXPECT_EQ(batched[8].value(u"d"_qs), u"'kept'"_qs);
        EXPECT_EQ(batched[9].value(u"n"_qs), u"'Only here'"_qs);
        // Brings B back to book 20 and its own book 7, so the second round meets the same
        // collision as the first.
        sql(u"DELETE FROM Books WHERE book_id <> 20"_qs);
        sql(u"INSERT INTO Books (book_id, name, author, joinTime, describe) VALUES (7, 'Seven here', 'L', 'x', 'local')"_qs);
    }
}

} // namespace
