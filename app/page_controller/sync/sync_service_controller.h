#pragma once

#include "app/database_controller/sql_executor.h"
#include "app/model/book.h"
#include "app/page_controller/sync/sync_book_downloads.h"
#include "app/page_controller/sync/sync_file_transfers.h"
#include "app/page_controller/sync/sync_mount_mapping.h"
#include "app/page_controller/sync/sync_phase.h"
#include "app/page_controller/sync/sync_progress_board.h"
#include "app/page_controller/sync/sync_run_result.h"
#include "app/page_controller/sync/sync_snapshot.h"
#include "platform/cancel_token.h"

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

// Owns sync: the backend of the chosen target, the busy flags that keep a run, downloads
// and local deletions apart, the status the pages show, and the automatic runs with their
// deferral. A run itself is a `SyncRun` (sync_run.h), which this controller admits and
// hands its backend, cancel token and progress board; the downloads of books outside a
// run are a `SyncBookDownloads` (sync_book_downloads.h). Registered once at start-up,
// after the settings, main and library controllers.
class SyncServiceController : public QObject {
    Q_OBJECT
public:
    explicit SyncServiceController(QObject* parent = nullptr);
    ~SyncServiceController() override;

    // The sync folder on the backend and its parts.
    static const QString syncRootPath;          // "/tarvo_reader/"
    static const QString databaseFileName;      // "book.db"
    static QString bookFolderPath() { return syncRootPath + QStringLiteral("book/"); }
    static QString coverFolderPath() { return syncRootPath + QStringLiteral("cover/"); }
    static QString fontFolderPath() { return syncRootPath + QStringLiteral("font/"); }

    // Restores the backup of a sync that did not finish, when its lock file is there.
    static QCoro::Task<> recoverUnfinishedAutoSync();

    // One run unless something blocks it; failures are reported, never raised.
    QCoro::Task<> startSync(bool automatic = false, QString autoSyncReason = {});
    // How the last run ended, with the items that failed while it went on.
    const SyncRunResult& lastRunResult() const { return lastRunResult_; }
    virtual QCoro::Task<> resumeSync();
    // An automatic run for "launch", "resume", "book_exit" or "app_color_theme", when
    // allowed: sync and auto-sync on, nothing busy, no book open or read aloud, and (unless
    // bypassed) 900 s since the last run.
    virtual QCoro::Task<> tryAutoSync(QString reason, bool bypassCooldown = false);
    // After a reader closed: a deferred run first, else a "book_exit" run.
    QCoro::Task<> tryAutoSyncAfterBookExit();

    // Downloads a book whose file is only on the sync backend and updates its row;
    // shows its own messages and never raises them; true once the file arrived.
    using DownloadProgress = SyncBookDownloads::Progress;
    virtual QCoro::Task<bool> downloadBook(Book book, CancelToken transferCancelToken, DownloadProgress onProgress);
    virtual QCoro::Task<bool> redownloadBook(Book book);
    virtual QCoro::Task<bool> redownloadCover(Book book);
    virtual QCoro::Task<> deleteLocalFile(Book book);
    // Every "remote" book, up to "syncThreadCount" at once; shows its own messages.
    QCoro::Task<> downloadAllRemoteBooks();
    // The local copies of every synced book the backend holds; StateError "Task Not
    // Finished" while another task runs.
    QCoro::Task<LocalFileDeletion> deleteAllLocalFiles();
    // A kept copy of the library (SyncKeptCopies) put in place of the live one, which is
    // kept in its turn; StateError "Task Not Finished" while another task runs. The
    // library list shows the restored books after.
    QCoro::Task<> restoreKeptLibrary(QString keptPath);
    // Cancels whatever runs and forgets a deferred run.
    void cancelSync();

    // The monitor's values (the progress board's).
    int monitorTotalItems() const { return board_.monitorTotalItems(); }
    int monitorCompletedItems() const { return board_.monitorCompletedItems(); }
    double monitorProgressValue() const { return board_.monitorProgressValue(); }
    qint64 monitorTotalBytes() const { return board_.monitorTotalBytes(); }
    qint64 monitorProgressBytes() const { return board_.monitorProgressBytes(); }
    QList<SyncTaskProgress> activeTransferProgresses() const { return board_.activeTransferProgresses(); }
    qint64 downloadingBookId() const { return downloads_.downloadingBookId(); }
    bool isTransferring() const { return downloads_.isTransferring(); }
    bool isDeletingLocalFiles() const { return downloads_.isDeletingLocalFiles(); }

    // The parallel stage; the merges and the downloads drive their own with these too.
    void beginParallelStage(const QString& label, int itemCount) { board_.beginParallelStage(label, itemCount); }
    void clearParallelStage() { board_.clearParallelStage(); }
    void beginParallelItem(const QString& key, const QString& label) { board_.beginParallelItem(key, label); }
    void updateParallelItem(const QString& key, qint64 progress, qint64 total, std::optional<QString> label = std::nullopt,
                            std::optional<double> overallStart = std::nullopt, std::optional<double> overallWeight = std::nullopt)
    {
        board_.updateParallelItem(key, progress, total, std::move(label), overallStart, overallWeight);
    }
    void finishParallelItem(const QString& key) { board_.finishParallelItem(key); }
    int parallelCompleted() const { return board_.parallelCompleted(); }
    int parallelTotal() const { return board_.parallelTotal(); }

    // The reasons of the automatic runs asked for, oldest first.
    const QStringList& requestedReasons() const { return requestedReasons_; }

    // The book whose file or cover is being transferred (0 for none) and how far it is.
    qint64 transferBookId() const { return transferBookId_; }
    qint64 transferProgress() const { return transferProgress_; }
    qint64 transferTotal() const { return transferTotal_; }
    void reportTransfer(qint64 bookId, qint64 progress, qint64 total);
    // The same, for a caller that says `changed` itself.
    void setTransfer(qint64 bookId, qint64 progress, qint64 total)
    {
        transferBookId_ = bookId;
        transferProgress_ = progress;
        transferTotal_ = total;
    }
    void endTransfer() { reportTransfer(0, 0, 0); }

    // Status of the run for the pages.
    bool isSyncing() const { return isSyncing_; }
    bool isAutoSyncing() const { return isAutoSyncing_; }
    bool isDownloadingAll() const { return downloads_.isDownloadingAll(); }
    QString statusText() const { return board_.statusText(); }
    int itemIndex() const { return board_.itemIndex(); }
    qint64 progress() const { return board_.progress(); }
    qint64 total() const { return board_.total(); }
    int totalItem() const { return board_.totalItem(); }
    // Milliseconds since 1970 of the last publication or merge, or "none".
    const QString& updateTime() const { return updateTime_; }
    void changeStatus(QString text, int itemIndex = 0, qint64 progress = 0, qint64 total = 0, int totalItem = 0)
    {
        board_.changeStatus(std::move(text), itemIndex, progress, total, totalItem);
    }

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
    // the application counts as in the foreground, and a wait the run makes on entering
    // each phase (by its name, sync_phase.h) and at named points ("downloaded": the
    // backend copy arrived; "merged": a merge committed; "publish": right before the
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
    // How the last run ended, as the monitor shows it.
    void setLastRunResultForTesting(SyncRunResult result)
    {
        lastRunResult_ = std::move(result);
        emit changed();
    }

    // The credential key dialog in its set mode (sync_mount_mapping.h).
    void setCredentialKeyPrompt(SyncMountMapping::CredentialKeyPrompt prompt)
    {
        mountMapping_.setCredentialKeyPrompt(std::move(prompt));
    }
    void setSecureStorageForTesting(SecureStorageService* storage) { mountMapping_.setSecureStorage(storage); }

    // --- What the parts of a run share: its file transfers, the mount mapping of its
    // merge, the cancel token, the workers, and the hooks above.
    SyncFileTransfers& fileTransfers() { return fileTransfers_; }
    SyncMountMapping& mountMapping() { return mountMapping_; }
    const CancelToken& transferCancelToken() const { return transferCancelToken_; }
    // A download's own token: Cancel Sync and sync switched off cancel it too.
    void setTransferCancelToken(CancelToken token) { transferCancelToken_ = std::move(token); }
    // Every running transfer fails, and the run ends at its next check.
    void cancelTransfers() { transferCancelToken_.cancel(); }
    int transferWorkers() const;
    // A book whose local cover files changed; `refreshChangedCoverImages` hands them to
    // the library, which reloads their images.
    void noteCoverChanged(qint64 bookId) { changedCoverBookIds_.insert(bookId); }
    void refreshChangedCoverImages();
    QCoro::Task<> stepHook(QString step);
    // The next run or download connects again first.
    void markDisconnected() { connected_ = false; }
    // A task ended: a run deferred until nothing held the controller starts now.
    void resumeAfterRelease();
    // A question needs the user while the application is in the background: the running
    // request is kept for the foreground and its token cancelled.
    void deferRunToForeground();
    bool isForeground() const;
    bool readerOrSpeechActive() const;
    // The controller's clock (UTC), which the tests set.
    QDateTime now() const;
    void setUpdateTime(QString time) { updateTime_ = std::move(time); }
    // The record the last run kept of the library, as a snapshot the next run's may stand on.
    const std::optional<SyncSnapshot::Copy>& lastRecordCopy() const { return lastRecordCopy_; }
    void setLastRecordCopy(std::optional<SyncSnapshot::Copy> copy) { lastRecordCopy_ = std::move(copy); }
    // The merge of one run (sync_database_merge.h). It gives the server files to delete
    // once the publication no longer names them. A seam for the tests.
    virtual QCoro::Task<QStringList> mergeData(SyncMergeKind kind, SqlRows onlyInLocal, SqlRows onlyInCloud, QString cloudPath,
                                               QString localPath);

signals:
    void changed();
    // Book files arrived or went: pages showing these books or series reload.
    void bookFilesChanged(QList<qint64> bookIds, QList<qint64> seriesIds);

private:
    struct SyncRequest {
        bool automatic = false;
        QString reason;
    };

    QCoro::Task<> performSync(QString reason, bool automatic);
    QCoro::Task<> runAutoSync(QString reason);

    SyncProgressBoard board_;
    SyncFileTransfers fileTransfers_;
    SyncMountMapping mountMapping_;
    SyncBookDownloads downloads_;
    SyncRunResult lastRunResult_;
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
    bool isAutoSyncing_ = false;
    bool restoring_ = false; // a kept library going back in place
    QString updateTime_ = QStringLiteral("none");
    std::optional<QDateTime> lastSyncActivityAt_;
    std::optional<SyncRequest> activeSyncRequest_;
    std::optional<SyncRequest> deferredSyncRequest_;
    bool resumeAfterRelease_ = false;
    QSet<qint64> changedCoverBookIds_;
    std::optional<SyncSnapshot::Copy> lastRecordCopy_;

    std::function<QDateTime()> clock_;
    int autoSyncDelayMs_ = 2000;
    std::optional<bool> foregroundOverride_;
    std::optional<int> workersOverride_;
    StepHook stepHook_;
};
