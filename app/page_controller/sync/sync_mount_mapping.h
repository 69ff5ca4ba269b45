#pragma once

#include "app/database_controller/sql_executor.h"
#include "app/page_controller/sync/sync_merge_work.h"

#include <QJsonObject>
#include <QSet>

#include <functional>

#include <qcoro/qcorotask.h>

class SecureStorageService;
class SqliteDatabase;
class SqliteTransaction;
class SyncServiceController;

// The steps of a merge from the server that concern mounts: the server's mounts and
// libraries matched to this device's, their credentials opened with the credential sync
// key and put in this device's keychain. They write on the merge's transaction and open
// none of their own; keychain and mount work is collected in `after` for after the
// commit, and `finishMergeAfterCommit` does it.
class SyncMountMapping {
public:
    explicit SyncMountMapping(SyncServiceController& sync) : sync_(sync) {}

    // The credential key dialog in its set mode: true once the user stored a key. None
    // installed means no page can show it.
    using CredentialKeyPrompt = std::function<QCoro::Task<bool>()>;
    void setCredentialKeyPrompt(CredentialKeyPrompt prompt) { credentialKeyPrompt_ = std::move(prompt); }
    void setSecureStorage(SecureStorageService* storage) { secure_ = storage; }

    // Before the transaction: asks for the credential sync key while the envelopes of
    // `cloudMounts` do not open, then opens them.
    QCoro::Task<SyncMergeBefore> prepareCloudMounts(SqlRows cloudMounts);
    QCoro::Task<> _ensureCredentialSyncKeyForCloudMounts(SqlRows cloudMounts);
    // Matches the server's mounts and libraries to this device's, writes them, and
    // returns server id to local id (a library entry wins over a mount entry).
    QCoro::Task<SyncMountIdMapping> _buildMountIdMapping(SqliteTransaction& txn, SqliteDatabase& cloud,
                                                         const SyncMergeBefore& before, SyncMergeAfter& after);
    QCoro::Task<> finishMergeAfterCommit(SyncMergeAfter after);

    static QCoro::Task<bool> _tableExists(SqlExecutor& database);
    static void _restoreCredentialsToSecureStorage(qint64 mountId, const SqlRow& row, const SyncMergeBefore& before,
                                                   SyncMergeAfter& after);
    static void _restoreBaiduCredentials(qint64 mountId, const QJsonObject& credentials, SyncMergeAfter& after);
    // The ids that mark rows of "local_folder" mounts in the stream tables.
    static QCoro::Task<QSet<qint64>> _localOnlyMountIds(SqlExecutor& on);

private:
    SecureStorageService& secure() const;

    SyncServiceController& sync_;
    CredentialKeyPrompt credentialKeyPrompt_;
    SecureStorageService* secure_ = nullptr;
};
