/*
 * Admits, starts and cleans up sync runs, and builds the backend connection they use. A manual run
 * goes from startSync through performSync into a SyncRun; an automatic one first passes
 * tryAutoSync and the delay in runAutoSync, then takes the same path. The busy flags are set
 * before the first suspension, which keeps two runs from overlapping. A run that must wait is kept
 * as a deferred request, and resumeSync picks it up once the controller is free and the
 * application is in the foreground. Because the controller can be destroyed during an await, the
 * coroutines hold a QPointer to it and test that before touching members again.
 */
#include "app/page_controller/sync/sync_service_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/errors/stack_trace.h"
#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/sync/sync_crash_guard.h"
#include "app/page_controller/sync/sync_database_merge.h"
#include "app/page_controller/sync/sync_kept_copies.h"
#include "app/page_controller/sync/sync_log.h"
#include "app/page_controller/sync/sync_preferences.h"
#include "app/page_controller/sync/sync_run.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/main_controller.h"
#include "app/service/user_error_text.h"
#include "app/service/user_notice.h"
#include "platform/async_timers.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/limited_concurrency.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include <QGuiApplication>
#include <QPointer>

// The closing slash matters, since the folder helpers append to this directly: the book folder
// becomes "/tarvo_reader/book/".
const QString SyncServiceController::syncRootPath = QStringLiteral("/tarvo_reader/");
const QString SyncServiceController::databaseFileName = QStringLiteral("book.db");

namespace {

// Fifteen minutes, compared in tryAutoSync with the time since the last sync activity.
constexpr int syncCooldownSeconds = 900;

// Null while no settings controller is registered. Callers handle that as sync being off, or as
// one worker.
SettingsPageController* syncSettings()
{
    return ControllerRegistry::instance().tryFind<SettingsPageController>();
}

// The SMB connector keeps a connection open; a backend that goes ends it.
QCoro::Task<> syncCloseSmb(std::shared_ptr<SmbService> smb)
{
    // The pointer is taken by value, so the coroutine frame keeps the service alive until the
    // close has finished.
    co_await smb->close();
}

// Accepts null. The close runs detached because callers such as forgetBackend are plain functions
// and cannot await it.
void syncDropSmb(std::shared_ptr<SmbService> smb)
{
    if (smb) {
        launchDetached(syncCloseSmb(std::move(smb)), QStringLiteral("SMB connection cleanup"));
    }
}

} // namespace

// The parts receive this object while it is still being built, before later members such as the
// cancel token and the flags exist, so their constructors must not read those.
SyncServiceController::SyncServiceController(QObject* parent)
    : QObject(parent), board_([this]() { emit changed(); }), fileTransfers_(*this), mountMapping_(*this), downloads_(*this)
{
}

SyncServiceController::~SyncServiceController() = default;

// ---- status ------------------------------------------------------------------------

bool SyncServiceController::isBusy() const
{
    // isAutoSyncing_ also covers the delay before an automatic run, when isSyncing_ is still
    // false.
    return isSyncing_ || downloadingBookId() != 0 || isDownloadingAll() || isDeletingLocalFiles() || isTransferring()
           || isAutoSyncing_ || restoring_;
}

QDateTime SyncServiceController::now() const
{
    return clock_ ? clock_() : QDateTime::currentDateTimeUtc();
}

bool SyncServiceController::readerOrSpeechActive() const
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    return (main && main->activeBookStyle()) || ReaderSpeechSessionController::hasActiveSession();
}

bool SyncServiceController::isForeground() const
{
    if (foregroundOverride_) {
        return *foregroundOverride_;
    }
    // Without a GUI application there is no window state to ask, so the program counts as in the
    // foreground.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return true;
    }
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    // An inactive window still counts as foreground; only a suspended or hidden application does
    // not.
    return state != Qt::ApplicationSuspended && state != Qt::ApplicationHidden;
}

QCoro::Task<> SyncServiceController::stepHook(QString step)
{
    if (stepHook_) {
        // Awaits a local copy, so that replacing the hook while it is suspended does not destroy
        // the callable it is running from.
        StepHook hook = stepHook_;
        co_await hook(step);
    }
}

void SyncServiceController::reportTransfer(qint64 bookId, qint64 progress, qint64 total)
{
    setTransfer(bookId, progress, total);
    emit changed();
}

void SyncServiceController::cancelSync()
{
    // The deferral is cleared before the token is cancelled, so the ending run finds nothing to
    // start again in resumeAfterRelease.
    deferredSyncRequest_.reset();
    resumeAfterRelease_ = false;
    transferCancelToken_.cancel();
    emit changed();
}

void SyncServiceController::deferRunToForeground()
{
    if (!activeSyncRequest_) {
        return;
    }
    // Copied because the active request is reset when the run ends. The cancellation below ends
    // the run as cancelled, and startSync keeps a deferred request in that case only.
    deferredSyncRequest_ = activeSyncRequest_;
    resumeAfterRelease_ = true;
    transferCancelToken_.cancel();
}

int SyncServiceController::transferWorkers() const
{
    if (workersOverride_) {
        return std::clamp(*workersOverride_, 1, LimitedConcurrency::maxWorkers);
    }
    const SettingsPageController* settings = syncSettings();
    if (!settings || !settings->multiThreadSync()) {
        return 1;
    }
    // A stored count of 0 gives 1 worker, and a count above the maximum gives the maximum.
    return std::clamp(settings->syncThreadCount(), 1, LimitedConcurrency::maxWorkers);
}

void SyncServiceController::refreshChangedCoverImages()
{
    if (changedCoverBookIds_.isEmpty()) {
        return;
    }
    // The set is copied and emptied before the library is called, so a cover noted during that
    // call stays for the next refresh.
    const QList<qint64> ids(changedCoverBookIds_.begin(), changedCoverBookIds_.end());
    changedCoverBookIds_.clear();
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        library->updateImage(ids);
    }
}

QCoro::Task<QStringList> SyncServiceController::mergeData(SyncMergeKind kind, SqlRows onlyInLocal, SqlRows onlyInCloud,
                                                          QString cloudPath, QString localPath)
{
    SyncDatabaseMerge merge(*this);
    if (kind == SyncMergeKind::fromCloud) {
        co_await merge.mergeDatabaseFromCloud(onlyInLocal, onlyInCloud, cloudPath, localPath);
    } else if (kind == SyncMergeKind::fromLocal) {
        co_return co_await merge.mergeDatabaseFromLocal(onlyInLocal, onlyInCloud, cloudPath, localPath);
    }
    // Only a merge from the local side names server files to delete; a merge from the cloud and
    // any other kind give an empty list.
    co_return QStringList();
}

// ---- books outside a run --------------------------------------------------------------

QCoro::Task<bool> SyncServiceController::downloadBook(Book book, CancelToken transferCancelToken, DownloadProgress onProgress)
{
    co_return co_await downloads_.transferBook(SyncBookDownloads::Kind::download, std::move(book), std::move(transferCancelToken),
                                               std::move(onProgress));
}

QCoro::Task<bool> SyncServiceController::redownloadBook(Book book)
{
    co_return co_await downloads_.transferBook(SyncBookDownloads::Kind::redownload, std::move(book), CancelToken(), {});
}

QCoro::Task<bool> SyncServiceController::redownloadCover(Book book)
{
    co_return co_await downloads_.transferBook(SyncBookDownloads::Kind::cover, std::move(book), CancelToken(), {});
}

QCoro::Task<> SyncServiceController::deleteLocalFile(Book book)
{
    co_await downloads_.deleteLocalFile(std::move(book));
}

QCoro::Task<> SyncServiceController::downloadAllRemoteBooks()
{
    co_await downloads_.downloadAllRemoteBooks();
}

QCoro::Task<LocalFileDeletion> SyncServiceController::deleteAllLocalFiles()
{
    co_return co_await downloads_.deleteAllLocalFiles();
}

QCoro::Task<> SyncServiceController::restoreKeptLibrary(QString keptPath)
{
    if (isBusy()) {
        throw StateError(S::current().taskNotFinished());
    }
    QPointer<SyncServiceController> self(this);
    // Makes isBusy true and has startSync refuse runs while the library is being replaced.
    restoring_ = true;
    emit changed();
    std::exception_ptr failure;
    try {
        co_await SyncKeptCopies::restoreLibrary(keptPath, now());
    } catch (...) {
        // Kept for later because a handler cannot await, and the flag and the book list must be
        // brought up to date after a failure too.
        failure = std::current_exception();
    }
    if (self) {
        restoring_ = false;
        emit changed();
    }
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        co_await library->getBookList();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// ---- backend ------------------------------------------------------------------------

void SyncServiceController::stopSync()
{
    deferredSyncRequest_.reset();
    resumeAfterRelease_ = false;
    // With this cleared, the next run connects again while sync is on, even though the old backend
    // pointer stays until then.
    connected_ = false;
    transferCancelToken_.cancel();
    emit changed();
}

void SyncServiceController::forgetBackend()
{
    // Marks any connection attempt still under way as outdated. If one attempt holds 5 and a
    // second raises the count to 6, the first sees the difference when it wakes and discards its
    // result.
    ++generation_;
    syncDropSmb(std::move(smb_));
    smb_.reset();
    cloud_.reset();
    connected_ = false;
    connectedType_.clear();
}

QCoro::Task<bool> SyncServiceController::initCloudService(bool silent)
{
    QPointer<SyncServiceController> self(this);
    // Read ahead of the early returns, so the stored time is available even when sync is off.
    updateTime_ = SyncPreferences::get(QStringLiteral("updateTime"), QStringLiteral("none"));
    auto* settings = syncSettings();
    forgetBackend();
    // Must be read after forgetBackend, which raises the count; read earlier, this attempt would
    // take itself for outdated.
    const int generation = generation_;
    if (!settings || !settings->syncState() || settings->syncCloudAuthorizationInProgress()) {
        emit changed();
        co_return false;
    }
    const QString type = settings->effectiveSyncType();
    // The drives connect through the settings controller, which holds their sign-ins.
    const bool oauthDrive = type == QLatin1String("onedrive") || type == QLatin1String("dropbox");
    const bool baidu = type == QLatin1String("baidu_netdisk");
    const std::optional<QString> address = settings->syncAddress(type);
    // The drives need no address. For the other types a missing or empty one ends the attempt
    // without a message, even when it is not silent.
    if (!oauthDrive && !baidu && (!address || address->isEmpty())) {
        emit changed();
        co_return false;
    }
    const QString account = settings->syncAccount(type).value_or(QString());
    const QString password = settings->syncPassword(type).value_or(QString());
    const QPointer<SettingsPageController> heldSettings(settings);
    bool connected = false;
    // Held beside the general pointer because an SMB connection has to be closed explicitly if it
    // fails or is outdated.
    std::shared_ptr<SmbService> smb;
    std::shared_ptr<CloudInterface> cloud;
    try {
        // Their own folders; named, not converted at the call (g++ 12).
        const std::optional<QString> ownRoot;
        if (oauthDrive) {
            cloud = co_await heldSettings->connectSyncCloud(type, !silent, ownRoot);
            connected = cloud != nullptr;
        } else if (baidu) {
            cloud = co_await heldSettings->connectSyncBaidu(ownRoot, !silent);
            connected = cloud != nullptr;
        } else if (type == QLatin1String("webdav")) {
            cloud = std::make_shared<WebdavService>();
            connected = co_await cloud->connect(*address, account, password);
        } else if (type == QLatin1String("smb")) {
            smb = std::make_shared<SmbService>();
            cloud = smb;
            connected = co_await smb->connect(*address, account, password);
        } else if (type == QLatin1String("ftp")) {
            cloud = std::make_shared<FtpService>();
            connected = co_await cloud->connect(*address, account, password);
        } else {
            debugLog(QStringLiteral("sync"), QStringLiteral("No backend for the sync type ") + type + QStringLiteral(" in this build"));
        }
    } catch (const std::exception& error) {
        // The exception ends here with connected still false, so it takes the same path as a
        // refused connection.
        debugLog(QStringLiteral("sync"), QStringLiteral("initCloudService: ") + type + QStringLiteral(": ")
                                             + redactSecrets(errorText(error)));
    }
    // The object is tested first, since generation_ is a member. The new SMB connection belongs to
    // this call alone at this point, so it has to be closed here.
    if (!self || generation != generation_) {
        syncDropSmb(smb);
        co_return false; // a newer set-up took over
    }
    connected_ = connected;
    connectedType_ = connected ? type : QString();
    smb_ = connected ? smb : nullptr;
    cloud_ = connected ? cloud : nullptr;
    if (!connected) {
        syncDropSmb(smb);
    }
    if (!connected && !silent && !oauthDrive) { // a drive's connect says why itself
        UserNotice::current().showToast(S::current().connnectFailed());
    }
    emit changed();
    co_return connected;
}

void SyncServiceController::setBackendForTesting(std::shared_ptr<CloudInterface> cloud, QString type)
{
    // Also outdates a connection attempt in progress, which could otherwise overwrite the backend
    // given here.
    forgetBackend();
    cloud_ = std::move(cloud);
    connected_ = cloud_ != nullptr;
    connectedType_ = connected_ ? type : QString();
}

// ---- the run ------------------------------------------------------------------------

QCoro::Task<> SyncServiceController::startSync(bool automatic, QString autoSyncReason)
{
    QPointer<SyncServiceController> self(this);
    UserNotice& notice = UserNotice::current();
    // Only automatic runs give way here; a manual one goes on and ends a speech session itself
    // further down.
    if (automatic && readerOrSpeechActive()) {
        co_return;
    }
    SettingsPageController* settings = syncSettings();
    if (settings && settings->syncCloudAuthorizationInProgress()) {
        if (!automatic) {
            notice.showToast(S::current().taskNotFinished());
        }
        co_return;
    }
    // isAutoSyncing_ blocks manual runs only. An automatic run arrives with that flag already set
    // by tryAutoSync, and would otherwise block itself.
    if (isSyncing_ || restoring_ || downloadingBookId() != 0 || isDeletingLocalFiles() || isTransferring()
        || (!automatic && isAutoSyncing_)) {
        if (!automatic) {
            notice.showToast(S::current().taskNotFinished());
        }
        co_return;
    }
    isSyncing_ = true;
    // For a run from tryAutoSync the token and request already exist. A new token here would lose
    // a cancellation made during the delay.
    if (!isAutoSyncing_) {
        transferCancelToken_ = CancelToken();
        activeSyncRequest_ = SyncRequest{automatic, autoSyncReason};
        deferredSyncRequest_.reset();
    }
    lastSyncActivityAt_ = now();
    emit changed();
    std::exception_ptr failure;
    try {
        if (!automatic && ReaderSpeechSessionController::hasActiveSession()) {
            co_await ReaderSpeechSessionController::instance().stop(false);
        }
        // Catches a cancellation that came while speech was stopping, before any connection is
        // made.
        transferCancelToken_.throwIfCancelled();
        co_await performSync(autoSyncReason, automatic);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        // A cancelled run keeps its deferred request, because deferRunToForeground works by
        // cancelling. Any other failure drops it, so a failing run does not restart itself.
        const bool cancelled = cloudErrorKind(failure) == CloudErrorKind::cancelled;
        transferCancelToken_.cancel();
        if (!cancelled) {
            deferredSyncRequest_.reset();
            resumeAfterRelease_ = false;
        }
        co_await syncLog(QStringLiteral("sync_initialization"),
                         redactSecrets(errorText(failure)) + QLatin1Char('\n') + currentStackTrace());
        if (!automatic && !cancelled) {
            notice.showError(userErrorText(failure));
        }
    }
    isSyncing_ = false;
    // Stamped again at the end, so the cooldown counts from when the run finished and not from
    // when it began.
    lastSyncActivityAt_ = now();
    changeStatus(S::current().noTask());
    emit changed();
    // The flag must be down before resumeAfterRelease, as resumeSync turns away while a run is
    // marked. Within an automatic run this is left to tryAutoSync, whose own flag is still set.
    if (!isAutoSyncing_) {
        activeSyncRequest_.reset();
        resumeAfterRelease();
    }
}

QCoro::Task<> SyncServiceController::performSync(QString reason, bool automatic)
{
    QPointer<SyncServiceController> self(this);
    UserNotice& notice = UserNotice::current();
    SettingsPageController* settings = syncSettings();
    // Reset first, so a request turned away below reads as notRun and not as the previous run's
    // result.
    lastRunResult_ = SyncRunResult();
    if (settings && settings->syncState() && !connected_) {
        co_await initCloudService(automatic);
        if (!self) {
            co_return;
        }
    }
    transferCancelToken_.throwIfCancelled();
    // Asked again because connecting may have suspended for a while, and a book may have been
    // opened or a sign-in started meanwhile.
    if (automatic && readerOrSpeechActive()) {
        co_return;
    }
    if (settings && settings->syncCloudAuthorizationInProgress()) {
        if (!automatic) {
            notice.showToast(S::current().taskNotFinished());
        }
        co_return;
    }
    if (!connected_ || !cloud_ || downloadingBookId() != 0 || isDeletingLocalFiles()) {
        if (!automatic) {
            notice.showToast(S::current().syncNotOpen());
        }
        emit changed();
        co_return;
    }
    if (!automatic) {
        notice.showToast(S::current().syncing());
    }
    // Drops covers noted before this run, so its refresh covers only what changes from here on.
    changedCoverBookIds_.clear();
    SyncRun run(*this, automatic, reason);
    const SyncRunResult result = co_await run.run();
    if (self) {
        lastRunResult_ = result;
    }
}

// ---- automatic runs -----------------------------------------------------------------

QCoro::Task<> SyncServiceController::tryAutoSync(QString reason, bool bypassCooldown)
{
    // Recorded before any check, so the list also holds requests that were refused.
    requestedReasons_.append(reason);
    if (isAutoSyncing_ || readerOrSpeechActive()) {
        co_return;
    }
    SettingsPageController* settings = syncSettings();
    if (!settings || !settings->syncState() || !settings->autoSyncState() || isSyncing_ || downloadingBookId() != 0
        || isTransferring() || isDeletingLocalFiles()) {
        co_return;
    }
    // With the last activity at 12:00:00, a request at 12:14:59 (899 s) is refused and one at
    // 12:15:00 (900 s) passes. Before any activity there is no wait.
    if (!bypassCooldown && lastSyncActivityAt_ && lastSyncActivityAt_->secsTo(now()) < syncCooldownSeconds) {
        co_return;
    }
    // Set before the delay, so further triggers and manual runs are refused during it; the token
    // made here lets cancelSync stop the run while it waits.
    isAutoSyncing_ = true;
    transferCancelToken_ = CancelToken();
    activeSyncRequest_ = SyncRequest{true, reason};
    QPointer<SyncServiceController> self(this);
    QString failure;
    try {
        co_await runAutoSync(reason);
    } catch (...) {
        failure = errorText(std::current_exception()) + QLatin1Char('\n') + currentStackTrace();
    }
    if (!failure.isEmpty()) {
        co_await syncLog(QStringLiteral("auto_sync_background"), redactSecrets(failure));
    }
    if (!self) {
        co_return;
    }
    // Both are cleared before resumeAfterRelease, since resumeSync would only postpone the request
    // again while the flag is set.
    activeSyncRequest_.reset();
    isAutoSyncing_ = false;
    resumeAfterRelease();
}

QCoro::Task<> SyncServiceController::runAutoSync(QString reason)
{
    QPointer<SyncServiceController> self(this);
    co_await delay(std::chrono::milliseconds(autoSyncDelayMs_));
    if (!self) {
        co_return;
    }
    // Looked up and checked afresh, because settings, downloads or the reader may have changed
    // during the delay.
    SettingsPageController* settings = syncSettings();
    if (transferCancelToken_.isCancelled() || !settings || !settings->syncState() || !settings->autoSyncState() || isSyncing_
        || downloadingBookId() != 0 || isDeletingLocalFiles() || readerOrSpeechActive()) {
        co_return;
    }
    // Stamped before startSync, so an attempt refused there still starts the cooldown.
    lastSyncActivityAt_ = now();
    co_await startSync(true, reason);
}

QCoro::Task<> SyncServiceController::tryAutoSyncAfterBookExit()
{
    if (deferredSyncRequest_) {
        co_await resumeSync();
    } else {
        // Closing a book bypasses the cooldown, but not the other conditions.
        co_await tryAutoSync(QStringLiteral("book_exit"), true);
    }
}

QCoro::Task<> SyncServiceController::resumeSync()
{
    if (isSyncing_ || downloadingBookId() != 0 || isAutoSyncing_ || isTransferring() || isDeletingLocalFiles()) {
        // Something else holds the controller, so the request stays and the flag asks for another
        // try on release. With nothing deferred, the call simply ends.
        if (deferredSyncRequest_) {
            resumeAfterRelease_ = true;
        }
        co_return;
    }
    if (!isForeground()) {
        co_return;
    }
    if (!deferredSyncRequest_) {
        co_await tryAutoSync(QStringLiteral("resume"));
        co_return;
    }
    SettingsPageController* settings = syncSettings();
    if (!settings || !settings->syncState()) {
        deferredSyncRequest_.reset();
        co_return;
    }
    // The deferred request is kept here, and tryAutoSyncAfterBookExit takes it up when the reader
    // closes.
    if (readerOrSpeechActive()) {
        co_return;
    }
    // Copied and cleared before the run starts, so a new deferral made during that run is not
    // wiped afterwards.
    const SyncRequest deferred = *deferredSyncRequest_;
    deferredSyncRequest_.reset();
    // A deferred manual run needs only sync itself to be on; an automatic one is dropped if
    // auto-sync was switched off meanwhile. Calling startSync directly skips the delay and the
    // cooldown.
    if (!deferred.automatic || settings->autoSyncState()) {
        co_await startSync(deferred.automatic, deferred.reason);
    }
}

void SyncServiceController::resumeAfterRelease()
{
    if (!resumeAfterRelease_) {
        return;
    }
    // The flag serves one try. In the background it is used up while the request stays, and a
    // later resumeSync call starts it.
    resumeAfterRelease_ = false;
    if (deferredSyncRequest_ && isForeground()) {
        launchDetached(resumeSync(), QStringLiteral("background sync recovery"));
    }
}

QCoro::Task<> SyncServiceController::recoverUnfinishedAutoSync()
{
    // The lock outlives a run only when it ended before its merge committed: then the
    // backup goes back and what the merge staged is dropped; without it, a merge that
    // committed and was cut short gets its covers and fonts now.
    const bool committed = !SyncCrashGuard::isHeld();
    // The lock is read before this call because it describes how the earlier run ended. The backup
    // goes back first, and only then is the staged merge finished or dropped.
    co_await SyncCrashGuard::recoverUnfinished();
    SyncDatabaseMerge::finishStagedMerge(committed);
}
