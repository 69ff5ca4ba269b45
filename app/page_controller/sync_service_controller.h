#pragma once

#include "app/model/stream_book.h"
#include "app/database_controller/sql_executor.h"
#include "app/page_controller/sync_merge_work.h"
#include "app/model/book.h"
#include "app/model/stream_book.h"
#include "app/service/user_notice.h"
#include "platform/cancel_token.h"
#include "platform/serial_chain.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class CloudInterface;
class SecureStorageService;
class SmbService;
class SqliteDatabase;
class SqliteTransaction;

// One running transfer as the sync monitor shows it.
struct SyncTaskProgress {
    QString label;
    qint64 progress = 0;
    qint64 total = 0;
};

// What deleting the local files of every synced book did.
struct LocalFileDeletion {
    int deleted = 0;
    int failed = 0;
};

// Owns sync: the backend of the chosen target, the run that publishes the library
// database or merges the backend's copy into it, the automatic runs and their crash
// guard. Registered once at start-up, after the settings, main and library controllers.
class SyncServiceController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The sync folder on the backend and its parts.
    static const QString syncRootPath;          // "/tarvo_reader/"
    static const QString databaseFileName;      // "book.db"
    static QString bookFolderPath() { return syncRootPath + QStringLiteral("book/"); }
    static QString coverFolderPath() { return syncRootPath + QStringLiteral("cover/"); }
    static QString fontFolderPath() { return syncRootPath + QStringLiteral("font/"); }

    // Restores the backup of a sync that did not finish, when its lock file is there.
    static QCoro::Task<> recoverUnfinishedAutoSync();
    // What a merge from the backend left staged: moved into place when its rows were
    // committed, then the staging folder is cleared either way.
    static void finishStagedMerge(bool committed);

    // One run unless something blocks it; failures are reported, never raised.
    QCoro::Task<> startSync(bool automatic = false, QString autoSyncReason = {});
    virtual QCoro::Task<> resumeSync();
    // An automatic run for "launch", "resume", "book_exit" or "app_color_theme", when
    // allowed: sync and auto-sync on, nothing busy, no book open or read aloud, and (unless
    // bypassed) 900 s since the last run.
    virtual QCoro::Task<> tryAutoSync(QString reason, bool bypassCooldown = false);
    // After a reader closed: a deferred run first, else a "book_exit" run.
    QCoro::Task<> tryAutoSyncAfterBookExit();

    // Downloads a book whose file is only on the sync backend and updates its row;
    // shows its own messages and never raises them; true once the file arrived.
    using DownloadProgress = std::function<void(qint64 received, qint64 total)>;
    virtual QCoro::Task<bool> downloadBook(Book book, CancelToken transferCancelToken, DownloadProgress onProgress);
    virtual QCoro::Task<bool> redownloadBook(Book book);
    virtual QCoro::Task<bool> redownloadCover(Book book);
    virtual QCoro::Task<> deleteLocalFile(Book book);
    // Every "remote" book, up to "syncThreadCount" at once; shows its own messages.
    QCoro::Task<> downloadAllRemoteBooks();
    // The local copies of every synced book the backend holds; StateError "Task Not
    // Finished" while another task runs.
    QCoro::Task<LocalFileDeletion> deleteAllLocalFiles();
    // Cancels whatever runs and forgets a deferred run.
    void cancelSync();
    // The "Data Conflict" question: "Cover Cloud" answers "fromLocal", "Cover Local" "fromCloud".
    static UserNotice::Question conflictQuestion(const QString& lastSyncTime);

    // The monitor's values: the parallel stage while one runs, else the single task.
    int monitorTotalItems() const;
    int monitorCompletedItems() const;
    double monitorProgressValue() const;
    qint64 monitorTotalBytes() const;
    qint64 monitorProgressBytes() const;
    QList<SyncTaskProgress> activeTransferProgresses() const;
    qint64 downloadingBookId() const { return downloadingBookId_; }
    bool isTransferring() const { return isTransferring_; }
    bool isDeletingLocalFiles() const { return isDeletingLocalFiles_; }

    // The parallel stage; the merges drive their own with these too.
    void beginParallelStage(const QString& label, int itemCount);
    void clearParallelStage();
    void beginParallelItem(const QString& key, const QString& label);
    void updateParallelItem(const QString& key, qint64 progress, qint64 total, std::optional<QString> label = std::nullopt,
                            std::optional<double> overallStart = std::nullopt, std::optional<double> overallWeight = std::nullopt);
    void finishParallelItem(const QString& key);
    int parallelCompleted() const { return parallelCompleted_; }
    int parallelTotal() const { return parallelTotal_; }

    // The reasons of the automatic runs asked for, oldest first.
    const QStringList& requestedReasons() const { return requestedReasons_; }

    // The book whose file or cover is being transferred (0 for none) and how far it is.
    qint64 transferBookId() const { return transferBookId_; }
    qint64 transferProgress() const { return transferProgress_; }
    qint64 transferTotal() const { return transferTotal_; }
    void reportTransfer(qint64 bookId, qint64 progress, qint64 total);
    void endTransfer() { reportTransfer(0, 0, 0); }

    // Status of the run for the pages.
    bool isSyncing() const { return isSyncing_; }
    bool isAutoSyncing() const { return isAutoSyncing_; }
    bool isDownloadingAll() const { return isDownloadingAll_; }
    QString statusText() const;
    int itemIndex() const { return itemIndex_; }
    qint64 progress() const { return progress_; }
    qint64 total() const { return total_; }
    int totalItem() const { return totalItem_; }
    // Milliseconds since 1970 of the last publication or merge, or "none".
    const QString& updateTime() const { return updateTime_; }
    void changeStatus(QString text, int itemIndex = 0, qint64 progress = 0, qint64 total = 0, int totalItem = 0);

    // A run or a transfer is under way; the sync target may not change meanwhile.
    virtual bool isBusy() const;
    // Drops the current backend, then, while sync is on, connects the one of the settings'
    // effective type with its held credentials; false at once without an address. A
    // failure shows "Connection Failed" unless silent.
    virtual QCoro::Task<bool> initCloudService(bool silent = false);
    // Drops a deferred run and cancels the running one at its next check.
    virtual void stopSync();
    void forgetBackend();
    bool isConnected() const { return connected_; }
    const QString& connectedType() const { return connectedType_; }
    std::shared_ptr<CloudInterface> cloudService() const { return cloud_; }

    // Test hooks: the clock of the cooldown, the delay before an automatic run, whether
    // the application counts as in the foreground, and a wait the run makes at a named
    // point ("downloaded": the backend copy arrived; "publish": right before the
    // fingerprint check that precedes each publication; "write": between that check and
    // the conditional publication).
    void setClockForTesting(std::function<QDateTime()> now) { clock_ = std::move(now); }
    void setAutoSyncDelayForTesting(int milliseconds) { autoSyncDelayMs_ = milliseconds; }
    void setForegroundForTesting(std::optional<bool> foreground) { foregroundOverride_ = foreground; }
    // A backend connected by the caller, in place of the settings' target.
    void setBackendForTesting(std::shared_ptr<CloudInterface> cloud, QString type);
    // Parallel transfers in place of "multiThreadSync" and "syncThreadCount".
    void setTransferWorkersForTesting(std::optional<int> workers) { workersOverride_ = workers; }
    using StepHook = std::function<QCoro::Task<>(QString step)>;
    void setStepHookForTesting(StepHook hook) { stepHook_ = std::move(hook); }

    // --- The steps of a merge from the backend (sync_service_controller_mapping.cpp and
    // sync_service_controller_imports.cpp). They write on the merge's transaction and open
    // none of their own; keychain and mount work is collected in `after` for after the
    // commit, and `finishMergeAfterCommit` does it.
    // Before the transaction: asks for the credential sync key while the envelopes of
    // `cloudMounts` do not open, then opens them.
    QCoro::Task<SyncMergeBefore> prepareCloudMounts(SqlRows cloudMounts);
    QCoro::Task<> _ensureCredentialSyncKeyForCloudMounts(SqlRows cloudMounts);
    // Matches the backend's mounts and libraries to this device's, writes them, and
    // returns backend id to local id (a library entry wins over a mount entry).
    QCoro::Task<SyncMountIdMapping> _buildMountIdMapping(SqliteTransaction& txn, SqliteDatabase& cloud,
                                                         const SyncMergeBefore& before, SyncMergeAfter& after);
    static QCoro::Task<bool> _tableExists(SqlExecutor& database);
    static void _restoreCredentialsToSecureStorage(qint64 mountId, const SqlRow& row, const SyncMergeBefore& before,
                                                   SyncMergeAfter& after);
    static void _restoreBaiduCredentials(qint64 mountId, const QJsonObject& credentials, SyncMergeAfter& after);
    // The ids that mark rows of "local_folder" mounts in the stream tables.
    static QCoro::Task<QSet<qint64>> _localOnlyMountIds(SqlExecutor& on);
    QCoro::Task<> finishMergeAfterCommit(SyncMergeAfter after);

    QCoro::Task<> importAppColorThemesFromCloud(SqliteTransaction& txn, QString cloudPath);
    QCoro::Task<> importNativeTextRulesFromCloud(SqliteTransaction& txn, QString cloudPath);
    QCoro::Task<> importStreamSortSettingsFromCloud(SqliteTransaction& txn, QString cloudPath);
    // Copies every row of `table` with "replace" on conflicts, in a savepoint. A failure is
    // logged; it ends the merge only for the five series tables.
    using RowTransformer = std::function<SqlRow(SqlRow)>;
    static QCoro::Task<> migrateTableData(SqliteDatabase& source, QString table, SqliteTransaction& target,
                                          RowTransformer rowTransformer = {});

    // --- The merges (sync_service_controller_merge.cpp). Each is all or nothing: the
    // downloads and the key prompt come first, then every row change in one transaction,
    // then the files, the keychain and the views after its commit.
    QCoro::Task<> mergeDatabaseFromLocal(SqlRows onlyInLocal, SqlRows onlyInCloud, QString cloudPath, QString localPath);
    QCoro::Task<> mergeDatabaseFromCloud(SqlRows onlyInLocal, SqlRows onlyInCloud, QString cloudPath, QString localPath);
    // The backend book's file and cover join `deletions` unless a local book uses them.
    static void _queueCloudBookDeletion(const Book& cloudBook, const QList<Book>& localBooks, QStringList& deletions);
    // A new version-4 UUID as the md5 of each row.
    static QCoro::Task<> fixNullData(SqlRows books);
    static QCoro::Task<qint64> _currentMaxTableId(SqlExecutor& on, QString table, QString column);
    static QCoro::Task<> _deleteSyncedStreamDataExcept(SqliteTransaction& txn, QSet<qint64> localOnlyIds);
    // Clears the tables (children first) and copies the backend's rows (parents first),
    // all in one savepoint; `where` limits both. A failed copy rolls the item back,
    // keeping the local rows, and is logged; it ends the merge for the series tables.
    static QCoro::Task<> clearAndCopyTables(SqliteTransaction& txn, SqliteDatabase& cloud, QStringList clears,
                                            QStringList copies, QString where = {}, RowTransformer rowTransformer = {});

    // The credential key dialog in its set mode: true once the user stored a key. None
    // installed means no page can show it.
    using CredentialKeyPrompt = std::function<QCoro::Task<bool>()>;
    void setCredentialKeyPrompt(CredentialKeyPrompt prompt) { credentialKeyPrompt_ = std::move(prompt); }
    void setSecureStorageForTesting(SecureStorageService* storage) { secure_ = storage; }

signals:
    void changed();
    // Book files arrived or went: pages showing these books or series reload.
    void bookFilesChanged(QList<qint64> bookIds, QList<qint64> seriesIds);

protected:
    // The merge of one run (mergeType "fromLocal" or "fromCloud") and its file transfers.
    virtual QCoro::Task<> mergeData(QString mergeType, SqlRows onlyInLocal, SqlRows onlyInCloud, QString cloudPath,
                                    QString localPath);
    virtual QCoro::Task<> syncFile();

    // File operations of the run and of the merges.
    QCoro::Task<> syncBook(Book book, int itemIndex, int itemCount, QString taskKey);
    QCoro::Task<> packageBook(qint64 bookId, std::function<void(qint64 done, qint64 total)> onProgress);
    QCoro::Task<> uploadCover(qint64 bookId, QString md5, QString name, int itemIndex, int itemCount, double overallStart = 0.0,
                              double overallWeight = 1.0, std::optional<QString> taskKey = std::nullopt);
    QCoro::Task<> downloadCover(QString md5, qint64 bookId, QString label, int itemIndex, int itemCount,
                                std::optional<QString> taskKey = std::nullopt);
    void deleteCover(qint64 bookId);
    void deleteBookFile(qint64 bookId, const QString& type);
    QCoro::Task<> syncFont(QString fileId, QString taskKey);
    // Whether the backend holds the book's file (with the local size unless a comic);
    // none when it could not be asked.
    QCoro::Task<std::optional<bool>> remoteHoldsBookFile(Book book);
    QSet<qint64> changedCoverBookIds_;

private:
    struct SyncRequest {
        bool automatic = false;
        QString reason;
    };
    struct RunState;

    QCoro::Task<> performSync(QString reason, bool automatic);
    QCoro::Task<> performSyncBody(RunState& run);
    QCoro::Task<bool> runOnce(RunState& run);
    QCoro::Task<> endRun(RunState& run, bool restore);
    QCoro::Task<> reportRunFailure(RunState& run, QString error, bool cancelled, bool versionRefusal);
    QCoro::Task<> initFolder();
    QCoro::Task<QString> remoteFingerprint(bool allowDownload);
    QCoro::Task<> publishSyncDatabase(RunState& run, QString localFile);
    QCoro::Task<bool> checkUpdate(QString cloudPath);
    QCoro::Task<QString> resolveConflict(QString lastSyncTime);
    QCoro::Task<QVariant> showSyncDialog(QString title, QString text, QList<UserNotice::Answer> answers);
    QCoro::Task<> deleteRemoteOnlyBooksForFirstUpload();
    QCoro::Task<> releaseCrashGuard(RunState& run);
    // Right after a merge's transaction commits; the test hook "merged" pauses here.
    QCoro::Task<> mergeCommitted();
    // The custom covers of stream books in the snapshot the run publishes, uploaded; the
    // rows come back for the clean-up of covers no row uses any more.
    QCoro::Task<QList<StreamBook>> uploadMountedCovers(QString snapshotPath);
    // Backend custom covers ("stream_KEY_HASH.jpg") that no row uses, queued for deletion.
    QCoro::Task<> queueUnusedMountedCovers(QList<StreamBook> rows);
    QCoro::Task<> runAutoSync(QString reason);
    QCoro::Task<> hook(QString step);
    // Uploads under a staging name and publishes it, so no partial file has the final name.
    QCoro::Task<> uploadStaged(QString remotePath, QString localPath, DownloadProgress onProgress);
    QCoro::Task<> deleteCloudFileIfExists(QString remotePath);
    enum class BookTransfer { download, redownload, cover };
    // One book's transfer, kept apart from every other task.
    QCoro::Task<bool> runBookTransfer(BookTransfer kind, Book book, CancelToken token, DownloadProgress onProgress);
    // Connects and marks the book as the one in transfer; false (with its toast) when busy
    // or not connected.
    QCoro::Task<bool> claimBookTransfer(qint64 bookId, CancelToken token);
    QCoro::Task<bool> downloadBookBody(Book book, CancelToken token, DownloadProgress onProgress, bool redownload);
    QCoro::Task<> downloadBookContent(Book book, CancelToken token, DownloadProgress onProgress);
    QCoro::Task<bool> redownloadCoverBody(Book book);
    QCoro::Task<bool> connectForTransfer();
    bool otherTaskRuns() const;
    // True when the file is gone and the row is "remote"; the reason otherwise.
    QCoro::Task<std::optional<QString>> deleteLocalBookFile(Book book);
    void refreshAfterFileChanges(const QList<Book>& books);
    int transferWorkers() const;
    void refreshChangedCoverImages();
    void checkCancelled() const;
    bool readerOrSpeechActive() const;
    bool isForeground() const;
    QDateTime now() const;
    void resumeAfterRelease();
    QString preference(const QString& key, const QString& fallback) const;
    QCoro::Task<> putPreference(QString key, QString value);

    QStringList requestedReasons_;
    bool connected_ = false;
    QString connectedType_;
    std::shared_ptr<SmbService> smb_;
    std::shared_ptr<CloudInterface> cloud_;
    int generation_ = 0;
    qint64 transferBookId_ = 0;
    qint64 transferProgress_ = 0;
    qint64 transferTotal_ = 0;

    CancelToken transferCancelToken_;
    bool isSyncing_ = false;
    bool isDownloadingAll_ = false;
    bool isDeletingLocalFiles_ = false;
    bool isAutoSyncing_ = false;
    bool isTransferring_ = false;
    qint64 downloadingBookId_ = 0;
    QString statusText_;
    int itemIndex_ = 0;
    qint64 progress_ = 0;
    qint64 total_ = 0;
    int totalItem_ = 0;
    QString updateTime_ = QStringLiteral("none");
    std::optional<QDateTime> lastStatusEmitAt_;
    std::optional<QDateTime> lastSyncActivityAt_;
    std::optional<SyncRequest> activeSyncRequest_;
    std::optional<SyncRequest> deferredSyncRequest_;
    bool resumeAfterRelease_ = false;
    QStringList pendingCloudDeletions_;
    struct ParallelItem {
        QString label;
        qint64 progress = 0;
        qint64 total = 0;
        double overallStart = 0.0;
        double overallWeight = 1.0;
        double overallFraction() const;
    };
    QList<std::pair<QString, ParallelItem>> parallelItems_; // in the order begun
    int parallelCompleted_ = 0;
    int parallelTotal_ = 0;
    SerialChain packageSemaphore_; // one comic packed at a time

    std::function<QDateTime()> clock_;
    int autoSyncDelayMs_ = 2000;
    std::optional<bool> foregroundOverride_;
    std::optional<int> workersOverride_;
    StepHook stepHook_;
    CredentialKeyPrompt credentialKeyPrompt_;
    SecureStorageService* secure_ = nullptr;
    SecureStorageService& secure() const;

    struct FromLocalWork {
        QStringList deletions;
        QList<std::pair<qint64, QString>> removedBooks; // id, type
        QList<Book> coverUploads;
    };
    QCoro::Task<> mergeFromLocalRows(SqliteTransaction& txn, SqliteDatabase& cloud, SqlRows onlyInLocal, SqlRows onlyInCloud,
                                     QStringList fontNames, FromLocalWork& work);
    struct FromCloudWork {
        QSet<qint64> stagedCovers;
        QList<std::pair<QString, QString>> stagedFonts; // name, fileId
        QStringList droppedFontIds;
        QList<std::pair<qint64, QString>> removedBooks;
        QList<std::pair<qint64, QString>> deletedFiles;
        QList<StreamBook> previousCoverRows;
        qint64 streamBookOffset = 0;
        SyncMergeAfter after;
    };
    QCoro::Task<> stageCloudFiles(SqliteDatabase& cloud, SqlRows onlyInCloud, FromCloudWork& work);
    QCoro::Task<> stageCover(QString md5, qint64 bookId, QString label);
    QCoro::Task<> mergeFromCloudRows(SqliteTransaction& txn, SqliteDatabase& cloud, SqlRows onlyInLocal, SqlRows onlyInCloud,
                                     const SyncMergeBefore& before, FromCloudWork& work);
};
