#pragma once

#include "app/model/cloud_mount.h"
#include "app/model/cloud_mount_library.h"
#include "app/service/cloud/baidu_netdisk_oauth_client.h"
#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/cloud_oauth_records.h"
#include "app/service/cloud/mount_connector_factory.h"
#include "platform/shared_future.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QStringList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CloudDriveSession;
class SqliteTransaction;
class SecureStorageService;

// The picture of a mount kind in menus and lists; the widgets draw it.
enum class MountTypeIcon { cloud, antenna, arrowsUpDown, book, collections, cloudDownload, archiveBox, folder };

struct CloudMountSourceType {
    QString type;
    QString label;
    MountTypeIcon icon;
};

// What "Click to Test" tells the user: each address tried with why it failed.
struct MountTestResult {
    bool connected = false;
    // "host: reason" of each address that failed, in the order tried; never an account
    // or a password.
    QStringList failures;

    operator bool() const { return connected; }
    // "Test Success", or "Test Failed" with the failures.
    QString toastText() const;
};

// The user's mounts, registered once at start-up and living until the end: the loaded
// mounts and libraries with their secure values, one token session per drive mount, and
// the selected stream library (none: the local library). Secrets live only in the
// keychain ("mount_" + id + "_url", "_account", "_password", "_backupUrl",
// "_backupAccount", "_backupPassword" and the drive token keys, kept apart per library
// by the secure store); the row carries scrambled
// copies of addresses and accounts and, with a credential sync key, the envelope of the
// passwords and tokens, so that a synced database brings them to another device.
class CloudMountController : public QObject {
    Q_OBJECT
public:
    static inline const QString selectedStreamMountKey = QStringLiteral("selectedStreamMountId");
    static const QList<CloudMountSourceType>& mountSourceTypes();

    // Starts the start sequence: the old single-WebDAV settings move into a mount, the
    // mounts load, and the selected library is restored (connecting in the background).
    explicit CloudMountController(QObject* parent = nullptr);
    ~CloudMountController() override;

    SharedFuture<void> initialDataReady() const { return initialDataReady_; }
    // The restored selection's connection at start; complete when nothing was restored.
    SharedFuture<void> restoredConnection() const { return restoredConnection_; }

    const QList<CloudMount>& mounts() const { return mounts_; }
    // Seals the passwords of server mounts saved before a credential sync key was set, so
    // the next publish carries them; how many mounts it sealed. Nothing without a key.
    QCoro::Task<int> sealPasswordsWithSyncKey();
    const QList<CloudMountLibrary>& libraries() const { return libraries_; }
    QList<CloudMountLibrary> librariesForMount(qint64 mountId) const;
    // The mounts offered as stream libraries: configured ones with library mode or
    // streaming on; an OPDS mount as itself, any other as each of its libraries.
    virtual QList<CloudMount> activatedMounts() const;
    const std::optional<CloudMount>& selectedStreamMount() const { return selectedStreamMount_; }
    // Stores the mount's key under "selectedStreamMountId" (removes it for none). It does
    // not connect: the caller asks the stream library to.
    bool selectStreamMount(std::optional<CloudMount> mount);

    // Reloads mounts and libraries with their secure values and notifies.
    virtual QCoro::Task<> loadMounts();
    // The loading overlay ("Loading..." and the title) around the action.
    QCoro::Task<> runWithMountLoading(QString title, std::function<QCoro::Task<>()> action);

    static MountTypeIcon getTypeIcon(const QString& type);
    static QString internationalDriveName(const QString& type);

    // --- Connecting -----------------------------------------------------------------
    // The connected store of a plain or library mount; none when it cannot be reached.
    // Drive mounts raise their sign-in errors after a toast.
    virtual QCoro::Task<std::shared_ptr<CloudInterface>> connectMount(CloudMount mount);
    // Why the last connectMount of the mount (its selection key) gave none, in the words
    // its connector gave ("host: reason"), taken once.
    std::optional<QString> takeConnectFailure(const QString& selectionKey);
    QCoro::Task<MountTestResult> testMountConnection(CloudMount mount);
    QCoro::Task<MountTestResult> testConnection(QString folderReference);
    // Whether a TCP connection to the address's host opens within 5 s.
    static QCoro::Task<bool> isHostReachable(QString address);
    // The same probe: empty when it connects, else why not ("Connection refused").
    static QCoro::Task<QString> hostProbeFailure(QString address);
    // The port the probe uses: the address's own, else 445 smb, 21 ftp, 443 https, 80.
    static int probePort(const QUrl& address);

    // --- Credentials ----------------------------------------------------------------
    // Refreshed tokens of a drive mount: the keychain write is what counts; the envelope
    // follows when a sync key is set.
    QCoro::Task<> persistOAuthTokenUpdate(qint64 mountId, CloudOAuthResult result);
    QCoro::Task<> persistBaiduTokenUpdate(qint64 mountId, BaiduOAuthResult result);
    static QString secureKey(qint64 mountId, const QString& suffix);

    // --- Adding (every add reloads the mounts; none selects the new one) ---------------
    // The first loaded mount other than `excludeId` with this URL and account; an absent
    // URL or account matches nothing.
    QCoro::Task<std::optional<CloudMount>> findDuplicateMount(QString url, QString account,
                                                              std::optional<qint64> excludeId = std::nullopt);
    // "webdav", "smb", "ftp", "cloudreve", "opds", "komga", "kavita". None after the
    // duplicate toast, or when no row could be made. Without `mountLibraries` a file kind
    // gets its root library in flat mode.
    QCoro::Task<std::optional<CloudMount>> addMount(QString alias, QString type, QString url, QString account,
                                                    QString password, QString backupAccount, QString backupPassword,
                                                    QString backupUrl, bool useBackupUrl,
                                                    std::optional<QList<CloudMountLibrary>> mountLibraries = std::nullopt);
    QCoro::Task<std::optional<CloudMount>> addLocalFolderMount(QString alias, QString folderPath, QString displayName,
                                                               bool libraryMode, QList<CloudMountLibrary> libraries,
                                                               bool multiThreadScan, int scanThreadCount,
                                                               int streamCacheSize, bool streamEnabled);
    // "onedrive" or "dropbox": the new mount, or the stored one of the same account and
    // binding with its tokens renewed. Raises CloudOAuthException
    // "CREDENTIAL_SYNC_KEY_REQUIRED" without a sync key.
    QCoro::Task<std::optional<CloudMount>> addOAuthMount(QString type, CloudOAuthResult result);
    QCoro::Task<std::optional<CloudMount>> addBaiduMount(BaiduOAuthResult result);
    // A new sign-in of a stored Baidu Netdisk mount; raises StateError "Baidu mount no
    // longer exists" or BaiduOAuthException ("TOKEN_BINDING_ACCOUNT_MISMATCH",
    // "CREDENTIAL_SYNC_KEY_REQUIRED").
    QCoro::Task<std::optional<CloudMount>> reauthorizeBaiduMount(qint64 mountId, BaiduOAuthResult result);
    // The folder pickers: the drive at its root, or the book server; none otherwise.
    QCoro::Task<std::shared_ptr<CloudInterface>> connectBaiduMountRoot(CloudMount mount);
    QCoro::Task<std::shared_ptr<CloudInterface>> connectKomgaMountRoot(CloudMount mount);
    // The edited list checked against the server: a library whose folder is gone is
    // dropped and its stream data cleared; one whose check fails stays as it was (toast
    // "Could not check library PATH"). Unreachable server: the list as given. Without
    // `clearDropped` the dropped libraries keep their data until the save that follows
    // writes the list (replaceLibrariesForMount clears a library the list lacks).
    QCoro::Task<QList<CloudMountLibrary>> existingLibrariesForServer(CloudMount mount, QList<CloudMountLibrary> libraries,
                                                                     bool clearDropped = true);

    // --- Editing ----------------------------------------------------------------------
    // Whether saving this URL and account changes the mount's key (its book keys): the
    // page then asks "Server Changed" (Keep: preserve, Discard: clear).
    bool mountKeyChanges(qint64 mountId, const QString& url, const QString& account) const;
    // The mount id. A duplicate key: toast, nothing written. A key change re-keys the
    // stream books when `preserveLibrariesOnKeyChange`, else clears them and resets the
    // libraries. Raises StateError "Another book already has this address: PATH" before
    // writing when a new key is taken.
    QCoro::Task<qint64> updateMount(qint64 mountId, QString alias, QString url, QString account, QString password,
                                    QString backupAccount, QString backupPassword, QString backupUrl,
                                    bool useBackupUrl,
                                    std::optional<QList<CloudMountLibrary>> mountLibraries = std::nullopt,
                                    bool preserveLibrariesOnKeyChange = false);
    // Thread counts are kept within 1..5.
    QCoro::Task<> updateMountScanSettings(qint64 mountId, bool multiThreadScan, int threadCount);
    QCoro::Task<> updateMountLibraryMode(qint64 mountId, bool libraryMode);
    QCoro::Task<> updateMountStreamSettings(qint64 mountId, bool streamEnabled, int streamCacheSize);
    QCoro::Task<> updateMountScanMetadataEnabled(qint64 mountId, bool enabled);
    QCoro::Task<> updateCloudMountLibraryScanMetadataEnabled(qint64 libraryId, bool enabled);
    QCoro::Task<qint64> updateLocalFolderMountSettings(qint64 mountId, QString alias, QString displayName,
                                                       bool libraryMode,
                                                       std::optional<QList<CloudMountLibrary>> libraries,
                                                       bool multiThreadScan, bool keepLibraries, QString folderPath,
                                                       int threadCount, int streamCacheSize, bool streamEnabled);
    QCoro::Task<> updateKomgaMountSettings(qint64 mountId, QString alias, bool libraryMode,
                                           std::optional<QList<CloudMountLibrary>> libraries, int streamCacheSize,
                                           bool streamEnabled);
    QCoro::Task<> updateBaiduMountSettings(qint64 mountId, QString alias, bool libraryMode,
                                           std::optional<QList<CloudMountLibrary>> libraries, QString mountPath,
                                           bool multiThreadScan, bool keepLibraries, int threadCount,
                                           int streamCacheSize, bool streamEnabled);

    // --- Libraries --------------------------------------------------------------------
    // Writes the mount's library list in one transaction (an empty list: the default
    // library); entries without id take the id at their place. Stale stream data of a
    // removed or moved library is cleared. Nothing for an OPDS or unknown mount.
    QCoro::Task<> replaceLibrariesForMount(qint64 mountId, QList<CloudMountLibrary> libraries);
    static QList<CloudMountLibrary> defaultLibrariesForMount(const CloudMount& mount, bool forNewMount = false);
    static QString defaultLibraryAliasForType(const QString& type);
    // How the rail and the library's header name a mount or one of its libraries: by the
    // mount's alias, and a library that has a name of its own as "alias · library".
    static QString shownName(const CloudMount& mount);
    // The last segment of the normalised path; "/" for the root.
    static QString libraryNameFromPath(const QString& path);

    // --- Deleting ---------------------------------------------------------------------
    // The selection (when it is this mount's) is cleared first, then each library's stream
    // data, then the rows in one transaction, then the secure values and drive session.
    QCoro::Task<> deleteMount(qint64 mountId);
    // What was streamed from one library (or OPDS mount): rows, covers, caches, folder
    // covers, series and tags, and its flat-scan state. The rows go in one transaction.
    QCoro::Task<> clearStreamDataForMount(qint64 streamMountId);

    // --- A merge from the sync backend (cloud_mount_controller_sync.cpp) ----------------
    // The merge writes rows on its own transaction; what lies outside the database waits
    // for its commit, so a rolled-back merge leaves the keychain and the selection alone.
    struct MergeRemovals {
        QList<qint64> mountIds;
        QList<qint64> libraryIds;
        QList<CloudMountLibrary> libraries; // their flat-scan states go too
        QStringList coverKeys;
        QStringList bookKeys;
    };
    // A mount's stream data, libraries and row, on the merge's transaction.
    static QCoro::Task<> removeMountForMerge(SqliteTransaction& txn, qint64 mountId, MergeRemovals& removals);
    // One library's stream data and row.
    static QCoro::Task<> removeLibraryForMerge(SqliteTransaction& txn, qint64 libraryId, MergeRemovals& removals);
    // After the commit: the selection when it was one of them, the cover and cache files,
    // the flat states, the secure values and drive sessions of the removed mounts.
    QCoro::Task<> finishMergeRemovals(MergeRemovals removals);

    // Tests: their own keychain, and a restore deadline they end themselves.
    void setSecureStorageForTesting(SecureStorageService* storage) { secure_ = storage; }
    void setRestoreDeadlineForTesting(std::function<QCoro::Task<>()> deadline) { restoreDeadline_ = std::move(deadline); }
    const QHash<qint64, std::shared_ptr<CloudDriveSession>>& driveSessions() const { return driveSessions_; }
    // Tests: the drives' HTTP options (a test authority to trust).
    void setDriveHttpOptionsForTesting(CloudHttpClientOptions options) { connectorOptions_.http = std::move(options); }
    // What every connector of a mount is built with (the app keeps the defaults).
    void setConnectorOptions(MountConnectorOptions options) { connectorOptions_ = std::move(options); }
    const MountConnectorOptions& connectorOptions() const { return connectorOptions_; }
    // Tests: a save stops right after its commit, as a crash would (StateError "Stopped
    // after the commit"), leaving its file steps to the next start.
    void setStopAfterCommitForTesting(bool stop) { stopAfterCommit_ = stop; }

signals:
    void changed();

protected:
    // Tests of the pages: what the sources list shows, without tables behind it.
    void setMounts(QList<CloudMount> mounts);

private:
    QCoro::Task<> startSequence();
    // Once per library: the values older versions kept for all libraries under the row
    // ids of each become this library's when its rows wrote them (their addresses,
    // accounts or token bindings match the row), and stay for the others otherwise.
    QCoro::Task<> moveSharedSecrets();
    QCoro::Task<> migrateOldConfig();
    QCoro::Task<> restoreSelectedMount();
    // The secure values of mounts whose deletion stopped after its commit, and the cover
    // renames of a re-keying that stopped after its commit.
    QCoro::Task<> finishInterruptedSaves();
    static QCoro::Task<> connectRestoredMount(QPointer<CloudMountController> self, CloudMount mount);
    void fallbackToLocal();
    QCoro::Task<QString> preference(QString key, QString fallback);

    // Credentials of one loaded row.
    QCoro::Task<> loadSecureValues(CloudMount& mount);
    // False when a value could not be kept in the keychain.
    QCoro::Task<bool> readOldScrambledRow(CloudMount& mount);
    QCoro::Task<> persistEncryptedCredentials(CloudMount& mount);
    QCoro::Task<> loadOAuthCredentials(CloudMount& mount);
    QCoro::Task<> loadBaiduCredentials(CloudMount& mount);
    QCoro::Task<> repairBaiduStableId(CloudMount& mount);
    QCoro::Task<> saveBaiduCredentialsToSecureStorage(qint64 mountId, QJsonObject tokens);
    QCoro::Task<> removeBaiduCredentials(qint64 mountId);
    QCoro::Task<> saveOptionalSecure(qint64 mountId, QString suffix, QString value);
    QCoro::Task<QString> getClientInstanceId();
    SecureStorageService& secure() const;
    std::optional<CloudMount> loadedMount(qint64 mountId) const;
    // The token broker of a drive mount: its own, else the configured one.
    static QString brokerBase(const CloudMount& mount);

    // A failure is added to `failures` (when given) as "host: reason".
    // With `rethrow` a connector's error passes on even where failures are collected.
    QCoro::Task<std::shared_ptr<CloudInterface>> tryConnect(QString type, QString address, QString account,
                                                            QString password, QStringList* failures,
                                                            bool rethrow = false, std::optional<qint64> tokenMountId = std::nullopt);
    // Keeps a Cloudreve refresh token the server renewed, as the first one is kept.
    static QCoro::Task<> storeRenewedCloudreveToken(QPointer<CloudMountController> self, qint64 mountId, QString token);
    QCoro::Task<std::shared_ptr<CloudInterface>> connectMountReporting(CloudMount mount, QStringList* failures,
                                                                       bool rethrow = false);
    QCoro::Task<std::shared_ptr<CloudInterface>> connectOAuthMount(CloudMount mount, bool root);
    QCoro::Task<std::shared_ptr<CloudInterface>> connectBaiduMount(CloudMount mount);

    // --- Saving (cloud_mount_controller_libraries.cpp, _deleting.cpp) -----------------
    // The cover and cache keys of what a stream mount holds, read before its rows go;
    // the files go after the commit.
    struct StreamFileKeys {
        QStringList coverKeys;
        QStringList bookKeys;
    };
    // One library list write: read and planned first, written inside the caller's
    // transaction, its files and flat states dealt with after the commit.
    struct LibraryWrite {
        qint64 mountId = 0;
        QList<CloudMountLibrary> inserts;
        QList<std::optional<qint64>> insertIds;
        QList<CloudMountLibrary> updates;
        QList<qint64> deletes;
        QList<qint64> cleared;
        QHash<qint64, QString> openModes;
        QList<CloudMountLibrary> flatResets;
        StreamFileKeys files;
    };
    QCoro::Task<StreamFileKeys> streamFileKeys(qint64 streamMountId);
    static QCoro::Task<> deleteStreamFiles(StreamFileKeys keys);
    void clearFlatScanState(const CloudMountLibrary& library);
    QCoro::Task<LibraryWrite> planLibraries(CloudMount mount, QList<CloudMountLibrary> libraries);
    // One entry of a list as it is written: normal path, alias, order, stable id and type.
    static CloudMountLibrary normalizedLibraryEntry(const CloudMount& mount, CloudMountLibrary entry, int index);
    // The libraries of a mount just inserted (an empty list: the default library).
    static LibraryWrite newMountLibraries(const CloudMount& mount, QList<CloudMountLibrary> libraries, bool defaultFlat);
    // Adding: the new row and (but for OPDS) its libraries in one transaction; `made`
    // takes the new id. None when no row could be made. The keychain follows the commit.
    QCoro::Task<std::optional<CloudMount>> addMountSteps(QString alias, QString type, QString url, QString account,
                                                         QString password, QString backupAccount, QString backupPassword,
                                                         QString backupUrl, bool useBackupUrl,
                                                         std::optional<QList<CloudMountLibrary>> mountLibraries);
    QCoro::Task<qint64> updateMountSteps(qint64 mountId, QString alias, QString url, QString account, QString password,
                                         QString backupAccount, QString backupPassword, QString backupUrl,
                                         bool useBackupUrl, std::optional<QList<CloudMountLibrary>> mountLibraries,
                                         bool preserveLibrariesOnKeyChange);
    QCoro::Task<std::optional<qint64>> insertNewMount(QVariantMap row, CloudMount* made,
                                                      QList<CloudMountLibrary> libraries, bool defaultFlat);
    // A failed add undone: its rows in one transaction, then its secure values.
    QCoro::Task<> undoAddedMount(qint64 mountId);
    // The end of every add: a keychain write that failed takes the new rows back out and
    // passes on; otherwise the mounts reload and the new one comes back.
    static QCoro::Task<std::optional<CloudMount>> finishAddedMount(QPointer<CloudMountController> self, qint64 mountId,
                                                                   std::exception_ptr keychainFailure);
    // The row's copies of the values: stable id, scrambled addresses and accounts, and the
    // envelope of the passwords when a sync key is set; empty without an address.
    QCoro::Task<QVariantMap> credentialColumns(CloudMount& mount);
    static QCoro::Task<> writeLibraries(SqliteTransaction& txn, const LibraryWrite& plan);
    // After the commit: the cleared libraries' files and flat states, the reading lists.
    QCoro::Task<> finishLibraries(LibraryWrite plan);
    // A settings save of its own kind: the columns and the libraries (startOver: every
    // library cleared and the default written) in one transaction, then the mounts
    // reloaded and the selection made again.
    QCoro::Task<> saveMountSettings(qint64 mountId, QVariantMap columns, bool startOver,
                                    std::optional<QList<CloudMountLibrary>> libraries, std::optional<QString> selection);
    // Adds every current library of the plan's mount to what it clears.
    QCoro::Task<> clearEveryLibrary(LibraryWrite& plan);
    // The selection key when the selected library is one of this mount's.
    std::optional<QString> selectionOf(qint64 mountId) const;
    // Selects the entry of that key again (reconnecting) or falls back to the local library.
    QCoro::Task<> reselect(std::optional<QString> key);
    static QString normalizeLibraryTypeForMount(const CloudMount& mount, const QString& type);
    static QString defaultStreamOpenModeForLibraryType(const QVariantMap& row, const QString& libraryType);
    static QString extensionFromPath(const QString& path);
    static QString libraryStableId(const CloudMount& mount, const QString& path);
    // Re-keying (cloud_mount_controller_rekey.cpp): new keys checked and planned first,
    // rows written in the save's transaction, files renamed after the commit through the
    // journal "stream_covers/rekey.json".
    struct RekeyPlan {
        QList<std::pair<qint64, QString>> rows; // stream_book_id, new key
        QList<std::pair<QString, QString>> renames; // old key, new key
        QList<qint64> folderCoverMounts;
        StreamFileKeys folderCoverFiles;
    };
    QCoro::Task<RekeyPlan> planRekey(CloudMount before, CloudMount after,
                                     std::optional<QList<CloudMountLibrary>> libraries, QSet<qint64> skipped);
    static QCoro::Task<> writeRekey(SqliteTransaction& txn, const RekeyPlan& plan);
    static void writeRekeyJournal(const QString& documentsPath, const RekeyPlan& plan);
    static void renameRekeyedFiles(const QString& documentsPath, const QList<std::pair<QString, QString>>& renames);
    static QCoro::Task<> finishRekeyJournal(QString documentsPath);
    // Every secure value of the mount: connection values, Baidu tokens, drive tokens.
    QCoro::Task<> removeMountSecrets(qint64 mountId);
    // Keys "mount_<id>_..." of ids no row has (a deletion stopped after its commit).
    QCoro::Task<> sweepOrphanedSecrets(QSet<qint64> storedIds);

    SecureStorageService* secure_ = nullptr;
    QHash<qint64, std::shared_ptr<CloudDriveSession>> driveSessions_;
    QHash<QString, QString> connectFailures_; // selection key -> why it gave none
    QList<CloudMount> mounts_;
    QList<CloudMountLibrary> libraries_;
    // Set only by the pages' tests: the list as given, with no tables behind it.
    std::optional<QList<CloudMount>> fixedMounts_;
    std::optional<CloudMount> selectedStreamMount_;
    SharedFuture<void> restoredConnection_ = SharedFuture<void>::ready();
    std::function<QCoro::Task<>()> restoreDeadline_;
    MountConnectorOptions connectorOptions_;
    bool stopAfterCommit_ = false;
    SharedFuture<void> initialDataReady_;
};
