/*
 * Reads and writes the mount and library rows. Methods without an executor parameter take the
 * shared connection from DatabaseController; the others run on what the caller passes and so can
 * take part in its transaction. Where a write has both forms, the first fetches the connection and
 * calls the second. Updates of a single mount on the shared connection gather their columns and go
 * through updateMountColumns. No update or delete reports whether a row matched, so an unknown id
 * passes silently.
 */
#include "app/database_controller/database_controller_cloud_mount_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_migrations.h"
#include "app/database_controller/sqlite_database.h"

using MountOps = DatabaseControllerCloudMountOperations;

namespace {

QString mountSql(const char* text)
{
    return QString::fromLatin1(text);
}

// Turns the row id from an insert into an optional: 7 stays 7, while 0 or a negative number
// becomes empty and tells the caller that no row was added.
std::optional<qint64> insertedId(qint64 id)
{
    return id > 0 ? std::optional<qint64>(id) : std::nullopt;
}

// Builds the value list for the updates that change a single column.
SqlValues oneColumn(const char* column, const QVariant& value)
{
    SqlValues values;
    values.append({mountSql(column), value});
    return values;
}

// Takes the values by value, so the coroutine owns them while it waits for the connection. Columns
// not in the list keep what is stored.
QCoro::Task<> updateMountColumns(qint64 mountId, SqlValues values)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->update(mountSql("CloudMounts"), values, mountSql("mount_id = ?"), sqlArgs(mountId));
}

} // namespace

QCoro::Task<SqlRows> MountOps::queryAllCloudMounts()
{
    auto db = co_await DatabaseController::instance().database();
    // No order is asked for, so callers must not rely on the sequence of the rows.
    const SqlRows rows = co_await db->query(mountSql("CloudMounts"));
    co_return rows;
}

QCoro::Task<SqlRows> MountOps::queryCloudMount(qint64 mountId)
{
    auto db = co_await DatabaseController::instance().database();
    // An unknown id gives an empty list, not an error.
    const SqlRows rows = co_await db->query(mountSql("CloudMounts"), mountSql("mount_id = ?"), sqlArgs(mountId));
    co_return rows;
}

QCoro::Task<SqlRows> MountOps::queryAllCloudMountLibraries()
{
    auto db = co_await DatabaseController::instance().database();
    const SqlRows rows = co_await db->rawQuery(
        mountSql("SELECT * FROM CloudMountLibraries ORDER BY mount_id ASC, sort_order ASC, library_id ASC"));
    co_return rows;
}

QCoro::Task<SqlRows> MountOps::queryCloudMountLibraries(qint64 mountId)
{
    auto db = co_await DatabaseController::instance().database();
    // The id breaks ties, so libraries with equal sort_order keep a fixed sequence, the same as in
    // queryAllCloudMountLibraries.
    const SqlRows rows = co_await db->query(mountSql("CloudMountLibraries"), mountSql("mount_id = ?"), sqlArgs(mountId),
                                            mountSql("sort_order ASC, library_id ASC"));
    co_return rows;
}

QCoro::Task<std::optional<qint64>> MountOps::insertCloudMount(QString alias, QString type)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{mountSql("alias"), alias}, {mountSql("type"), type}};
    // SQLite resolves a replace by deleting the conflicting row and inserting a new one, so
    // nothing of the old row's other columns is carried over.
    const qint64 id = co_await db->insert(mountSql("CloudMounts"), values, ConflictAlgorithm::replace);
    co_return insertedId(id);
}

QCoro::Task<std::optional<qint64>> MountOps::insertCloudMountFull(QVariantMap row)
{
    // The id belongs to the database the row came from and could collide with a mount here.
    // Without it SQLite assigns a new one. The map is the coroutine's own copy, so the caller's
    // stays whole.
    row.remove(mountSql("mount_id"));
    auto db = co_await DatabaseController::instance().database();
    const qint64 id = co_await db->insert(mountSql("CloudMounts"), sqlValuesFromMap(row), ConflictAlgorithm::ignore);
    co_return insertedId(id);
}

QCoro::Task<std::optional<qint64>> MountOps::insertCloudMountRow(SqlExecutor& on, QVariantMap row)
{
    row.remove(mountSql("mount_id"));
    // Unlike insertCloudMountFull, this names no conflict algorithm, so a conflict is not quietly
    // skipped but left to the executor's default.
    const qint64 id = co_await on.insert(mountSql("CloudMounts"), sqlValuesFromMap(row));
    co_return insertedId(id);
}

QCoro::Task<std::optional<qint64>> MountOps::insertCloudMountLibrary(CloudMountLibrary library,
                                                                   std::optional<qint64> libraryId)
{
    auto db = co_await DatabaseController::instance().database();
    // Passing the connection as the executor selects the overload below, which does the work.
    const std::optional<qint64> id = co_await insertCloudMountLibrary(*db, std::move(library), libraryId);
    co_return id;
}

QCoro::Task<std::optional<qint64>> MountOps::insertCloudMountLibrary(SqlExecutor& on, CloudMountLibrary library,
                                                                   std::optional<qint64> libraryId)
{
    QVariantMap row = library.toMap();
    // A given id overrides the one toMap may have put in the row, since inserting into the map
    // replaces an existing key. Without it the row goes in as toMap made it.
    if (libraryId) {
        row.insert(mountSql("library_id"), *libraryId);
    }
    const qint64 id = co_await on.insert(mountSql("CloudMountLibraries"), sqlValuesFromMap(row), ConflictAlgorithm::ignore);
    co_return insertedId(id);
}

QCoro::Task<std::optional<qint64>> MountOps::insertCloudMountLibraryFull(QVariantMap row)
{
    // Only the library's own id is dropped. mount_id is stored as given, so the caller must
    // already have set it to the mount's id in this database.
    row.remove(mountSql("library_id"));
    auto db = co_await DatabaseController::instance().database();
    const qint64 id = co_await db->insert(mountSql("CloudMountLibraries"), sqlValuesFromMap(row), ConflictAlgorithm::ignore);
    co_return insertedId(id);
}

QCoro::Task<> MountOps::updateCloudMountAlias(qint64 mountId, QString alias)
{
    co_await updateMountColumns(mountId, oneColumn("alias", alias));
}

QCoro::Task<> MountOps::updateCloudMountPath(qint64 mountId, QString path)
{
    co_await updateMountColumns(mountId, oneColumn("mount_path", path));
}

QCoro::Task<> MountOps::updateCloudMountAccountDisplay(qint64 mountId, QString display)
{
    co_await updateMountColumns(mountId, oneColumn("account_display", display));
}

QCoro::Task<> MountOps::updateCloudMountUseBackupUrl(qint64 mountId, bool useBackupUrl)
{
    // Flags are stored as the integers 1 and 0, here and in the other switches below.
    co_await updateMountColumns(mountId, oneColumn("useBackupUrl", useBackupUrl ? 1 : 0));
}

QCoro::Task<> MountOps::updateCloudMountStreamSettings(qint64 mountId, bool streamEnabled, int cacheSizeMb)
{
    // Both columns go out in one statement, so the switch and its cache size cannot be stored
    // apart.
    const SqlValues values{{mountSql("streamEnabled"), streamEnabled ? 1 : 0}, {mountSql("streamCacheSize"), cacheSizeMb}};
    co_await updateMountColumns(mountId, values);
}

QCoro::Task<> MountOps::updateCloudMountLibraryMode(qint64 mountId, bool libraryMode)
{
    co_await updateMountColumns(mountId, oneColumn("libraryMode", libraryMode ? 1 : 0));
}

QCoro::Task<> MountOps::updateCloudMountScanSettings(qint64 mountId, bool multiThreadScan, int threadCount)
{
    const SqlValues values{{mountSql("multiThreadScan"), multiThreadScan ? 1 : 0},
                                                   {mountSql("scanThreadCount"), threadCount}};
    co_await updateMountColumns(mountId, values);
}

QCoro::Task<> MountOps::updateCloudMountScanMetadataEnabled(qint64 mountId, bool enabled)
{
    co_await updateMountColumns(mountId, oneColumn("scanMetadataEnabled", enabled ? 1 : 0));
}

QCoro::Task<> MountOps::updateCloudMountCredentials(qint64 mountId, QString stableId, QVariantMap scrambled)
{
    SqlValues values{{mountSql("stable_id"), stableId}};
    // All six columns are written on each call, so a caller who changes one must pass the others
    // as well. A map with only enc_url empties the remaining five.
    for (const char* column :
         {"enc_url", "enc_account", "enc_password", "enc_backupUrl", "enc_backupAccount", "enc_backupPassword"}) {
        values.append({mountSql(column), scrambled.value(mountSql(column), QString()).toString()});
    }
    co_await updateMountColumns(mountId, std::move(values));
}

QCoro::Task<> MountOps::updateCloudMountEncryptedCredentials(qint64 mountId, QString envelope, EnvelopeDetails details)
{
    // The envelope and its schema version are written by the same statement and so stay in step.
    SqlValues values{{mountSql("enc_credentials"), envelope}, {mountSql("credential_schema_version"), 1}};
    // An absent detail leaves the stored column alone, while a present but empty string overwrites
    // it.
    const auto add = [&values](const char* column, const std::optional<QString>& value) {
        if (value) {
            values.append({mountSql(column), *value});
        }
    };
    add("stable_id", details.stableId);
    add("binding_id", details.bindingId);
    add("account_display", details.accountDisplay);
    add("account_avatar_url", details.accountAvatarUrl);
    co_await updateMountColumns(mountId, std::move(values));
}

QCoro::Task<> MountOps::updateCloudMountOAuthInfo(qint64 mountId, OAuthInfo info)
{
    // All eight columns are written, whether the caller filled them or not: a string left unset
    // clears its column, and a version left unset is stored as 0. This differs from the optional
    // details of updateCloudMountEncryptedCredentials.
    const SqlValues values{{mountSql("stable_id"), info.stableId},
                                                   {mountSql("mount_path"), info.mountPath},
                                                   {mountSql("account_display"), info.accountDisplay},
                                                   {mountSql("account_avatar_url"), info.accountAvatarUrl},
                                                   {mountSql("provider_uid"), info.providerUid},
                                                   {mountSql("binding_id"), info.bindingId},
                                                   {mountSql("enc_credentials"), info.envelope},
                                                   {mountSql("credential_schema_version"), info.credentialSchemaVersion}};
    co_await updateMountColumns(mountId, values);
}

QCoro::Task<> MountOps::updateCloudMountLibrary(CloudMountLibrary library)
{
    auto db = co_await DatabaseController::instance().database();
    co_await updateCloudMountLibrary(*db, std::move(library));
}

QCoro::Task<> MountOps::updateCloudMountLibrary(SqlExecutor& on, CloudMountLibrary library)
{
    // Without an id there is no row to address.
    if (!library.id) {
        co_return;
    }
    QVariantMap row = library.toMap();
    // The id is used in the WHERE clause instead, and leaving out mount_id is what keeps the
    // library with its mount.
    row.remove(mountSql("library_id"));
    row.remove(mountSql("mount_id"));
    co_await on.update(mountSql("CloudMountLibraries"), sqlValuesFromMap(row), mountSql("library_id = ?"),
                       sqlArgs(*library.id));
}

QCoro::Task<> MountOps::deleteCloudMountLibrary(qint64 libraryId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await deleteCloudMountLibrary(*db, libraryId);
}

QCoro::Task<> MountOps::deleteCloudMountLibrary(SqlExecutor& on, qint64 libraryId)
{
    co_await on.deleteRows(mountSql("CloudMountLibraries"), mountSql("library_id = ?"), sqlArgs(libraryId));
}

QCoro::Task<> MountOps::initializeCloudMountImportOptions(MountImportOptions options)
{
    auto db = co_await DatabaseController::instance().database();
    // A stored 0 is not NULL, so a library with no option set counts as decided and is kept.
    // Running this again changes only rows that are still NULL.
    co_await db->rawUpdate(
        mountSql("UPDATE CloudMountLibraries SET import_metadata_options = ? WHERE import_metadata_options IS NULL"),
        sqlArgs(options.toBits()));
}

QCoro::Task<int> MountOps::ensureDefaultCloudMountLibraries()
{
    auto db = co_await DatabaseController::instance().database();
    // The migration step is shared with the schema code, so both create default libraries by the
    // same rules.
    const int added = co_await detail::DatabaseControllerMigrations::ensureCloudMountLibraries(*db);
    co_return added;
}

QCoro::Task<> MountOps::deleteCloudMount(qint64 mountId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await deleteCloudMount(*db, mountId);
}

QCoro::Task<> MountOps::deleteCloudMount(SqlExecutor& on, qint64 mountId)
{
    // To remove a mount together with its libraries, run this and deleteCloudMountLibrariesOfMount
    // on the same transaction.
    co_await on.deleteRows(mountSql("CloudMounts"), mountSql("mount_id = ?"), sqlArgs(mountId));
}

QCoro::Task<bool> MountOps::cloudMountLibraryIdTaken(SqlExecutor& on, qint64 libraryId)
{
    // Arguments of the parameters' own types: g++ 12 mishandles converted temporaries of
    // a coroutine call.
    const std::optional<int> one = 1;
    // One id column and at most one row are enough, since only the existence of a row matters.
    const QStringList columns{mountSql("library_id")};
    const SqlRows rows = co_await on.query(mountSql("CloudMountLibraries"), mountSql("library_id = ?"), sqlArgs(libraryId),
                                           QString(), one, columns);
    co_return !rows.isEmpty();
}

QCoro::Task<> MountOps::deleteCloudMountLibrariesOfMount(SqlExecutor& on, qint64 mountId)
{
    co_await on.deleteRows(mountSql("CloudMountLibraries"), mountSql("mount_id = ?"), sqlArgs(mountId));
}

QCoro::Task<> MountOps::updateCloudMountColumns(SqlExecutor& on, qint64 mountId, QVariantMap columns)
{
    // An UPDATE without any column to set is not valid SQL, so an empty map ends here.
    if (columns.isEmpty()) {
        co_return;
    }
    // The map's keys become column names, so each must be a column of CloudMounts.
    co_await on.update(mountSql("CloudMounts"), sqlValuesFromMap(columns), mountSql("mount_id = ?"), sqlArgs(mountId));
}
