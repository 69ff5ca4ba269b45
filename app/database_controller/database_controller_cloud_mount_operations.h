#pragma once

#include "app/database_controller/sql_executor.h"
#include "app/model/cloud_mount_library.h"
#include "app/model/mount_import_options.h"

#include <QString>
#include <QVariantMap>

#include <optional>

// The rows of the user's mounts (CloudMounts) and their libraries (CloudMountLibraries):
// one plain statement each on the one connection. Rows travel as maps by column name.
// Secrets never reach these tables in the clear: addresses and accounts as scrambled
// copies, passwords and tokens only inside the sync-key envelope.
class DatabaseControllerCloudMountOperations {
public:
    static QCoro::Task<SqlRows> queryAllCloudMounts();
    static QCoro::Task<SqlRows> queryCloudMount(qint64 mountId);
    // By mount, then sort order, then id.
    static QCoro::Task<SqlRows> queryAllCloudMountLibraries();
    static QCoro::Task<SqlRows> queryCloudMountLibraries(qint64 mountId);

    // Alias and type only; every other column takes its default. Replaces a conflicting row.
    static QCoro::Task<std::optional<qint64>> insertCloudMount(QString alias, QString type);
    // A whole row read elsewhere (a synced copy) under a new id; a conflict is ignored.
    static QCoro::Task<std::optional<qint64>> insertCloudMountFull(QVariantMap row);
    static QCoro::Task<std::optional<qint64>> insertCloudMountLibrary(CloudMountLibrary library,
                                                                      std::optional<qint64> libraryId = std::nullopt);
    static QCoro::Task<std::optional<qint64>> insertCloudMountLibraryFull(QVariantMap row);

    static QCoro::Task<> updateCloudMountAlias(qint64 mountId, QString alias);
    static QCoro::Task<> updateCloudMountPath(qint64 mountId, QString path);
    static QCoro::Task<> updateCloudMountAccountDisplay(qint64 mountId, QString display);
    static QCoro::Task<> updateCloudMountUseBackupUrl(qint64 mountId, bool useBackupUrl);
    static QCoro::Task<> updateCloudMountStreamSettings(qint64 mountId, bool streamEnabled, int cacheSizeMb);
    static QCoro::Task<> updateCloudMountLibraryMode(qint64 mountId, bool libraryMode);
    static QCoro::Task<> updateCloudMountScanSettings(qint64 mountId, bool multiThreadScan, int threadCount);
    static QCoro::Task<> updateCloudMountScanMetadataEnabled(qint64 mountId, bool enabled);
    // The stable id and the six scrambled columns; a column missing from the map is ''.
    static QCoro::Task<> updateCloudMountCredentials(qint64 mountId, QString stableId, QVariantMap scrambled);
    struct EnvelopeDetails {
        std::optional<QString> stableId;
        std::optional<QString> bindingId;
        std::optional<QString> accountDisplay;
        std::optional<QString> accountAvatarUrl;
    };
    // The envelope with schema version 1, and each given detail.
    static QCoro::Task<> updateCloudMountEncryptedCredentials(qint64 mountId, QString envelope,
                                                              EnvelopeDetails details = {});
    struct OAuthInfo {
        QString stableId;
        QString mountPath;
        QString accountDisplay;
        QString accountAvatarUrl;
        QString providerUid;
        QString bindingId;
        QString envelope;
        int credentialSchemaVersion = 0;
    };
    static QCoro::Task<> updateCloudMountOAuthInfo(qint64 mountId, OAuthInfo info);

    // A library without id is ignored; its mount never changes.
    static QCoro::Task<> updateCloudMountLibrary(CloudMountLibrary library);
    static QCoro::Task<> deleteCloudMountLibrary(qint64 libraryId);
    // Only libraries whose options are still NULL.
    static QCoro::Task<> initializeCloudMountImportOptions(MountImportOptions options);
    // Every mount but an OPDS one gets its default library row; the number added.
    static QCoro::Task<int> ensureDefaultCloudMountLibraries();
    // Library rows are the caller's to delete.
    static QCoro::Task<> deleteCloudMount(qint64 mountId);

    // The same writes on a running transaction (or any executor), so that one save of the
    // mount controller commits its mount, library and stream rows together.
    static QCoro::Task<std::optional<qint64>> insertCloudMountLibrary(SqlExecutor& on, CloudMountLibrary library,
                                                                      std::optional<qint64> libraryId);
    static QCoro::Task<> updateCloudMountLibrary(SqlExecutor& on, CloudMountLibrary library);
    static QCoro::Task<> deleteCloudMountLibrary(SqlExecutor& on, qint64 libraryId);
    static QCoro::Task<> deleteCloudMount(SqlExecutor& on, qint64 mountId);
    static QCoro::Task<> deleteCloudMountLibrariesOfMount(SqlExecutor& on, qint64 mountId);
    static QCoro::Task<bool> cloudMountLibraryIdTaken(SqlExecutor& on, qint64 libraryId);
    // A new mount's row from its columns (without `mount_id`); the id it got.
    static QCoro::Task<std::optional<qint64>> insertCloudMountRow(SqlExecutor& on, QVariantMap row);
    // Columns of the mount's row by name.
    static QCoro::Task<> updateCloudMountColumns(SqlExecutor& on, qint64 mountId, QVariantMap columns);
};
