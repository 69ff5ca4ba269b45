/*
 * Runs the library sync from the first check to the final cleanup. startSync() takes the busy
 * flag, performSync() sees to a connection and owns the RunState, performSyncBody() repeats
 * runOnce() when the backend moved, and endRun() settles the crash guard and informs the user.
 * runOnce() compares the MD5s of both libraries with those stored by the last run, merges, syncs
 * files and publishes under a fingerprint check. The steps share one cancel token. A run that
 * needs an answer while in the background is cancelled and kept as a deferred request, which the
 * resume functions start again.
 */
#include "app/page_controller/sync_service_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/errors/app_version_too_low.h"
#include "app/errors/cloud_http_error.h"
#include "app/errors/cloud_not_update.h"
#include "app/errors/reader_error_text.h"
#include "app/errors/stack_trace.h"
#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/stream_book_controller.h"
#include "app/page_controller/sync_crash_guard.h"
#include "app/page_controller/sync_database_files.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/convert_time_stamp_to_date.h"
#include "app/service/import_log_service.h"
#include "app/service/main_controller.h"
#include "app/service/native_text_rule_store.h"
#include "app/service/user_error_text.h"
#include "app/service/user_notice.h"
#include "platform/async_timers.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/preferences_store.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QUuid>

const QString SyncServiceController::syncRootPath = QStringLiteral("/tarvo_reader/");
const QString SyncServiceController::databaseFileName = QStringLiteral("book.db");

namespace {

constexpr int syncCooldownSeconds = 900;
constexpr int syncStatusThrottleMs = 120;
// Restarts, not attempts: runOnce() can run three times in all before the run gives up.
constexpr int syncMaxRestarts = 2;

// The backend's "book.db" changed between our download and our publication.
class SyncBackendMoved : public std::exception {
public:
    const char* what() const noexcept override { return "The library on the server changed during the sync"; }
};

// A failure whose text is meant for the user as it stands.
class SyncRunFailure : public std::exception {
public:
    explicit SyncRunFailure(const QString& text) : text_(text.toUtf8()) {}
    const char* what() const noexcept override { return text_.constData(); }

private:
    QByteArray text_;
};

SettingsPageController* syncSettings()
{
    return ControllerRegistry::instance().tryFind<SettingsPageController>();
}

// Rethrowing is how an exception_ptr shows its type; nothing leaves this function.
bool syncIsVersionRefusal(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CloudNotUpdate&) {
        return true;
    } catch (const AppVersionTooLow&) {
        return true;
    } catch (...) {
        return false;
    }
}

QCoro::Task<> syncLog(QString tag, QString text)
{
    // A log that can't be written falls back to the debug output, so logging with a std or other
    // exception never replaces the failure being reported.
    try {
        co_await ImportLogService::instance().addLog(tag, text);
    } catch (...) {
        debugLog(tag, text);
    }
}

// The SMB connector keeps a connection open; a backend that goes ends it.
QCoro::Task<> syncCloseSmb(std::shared_ptr<SmbService> smb)
{
    co_await smb->close();
}

void syncDropSmb(std::shared_ptr<SmbService> smb)
{
    if (smb) {
        // The detached task holds the shared pointer itself, so the service lives until its close
        // has finished even though the controller has let go of it.
        launchDetached(syncCloseSmb(std::move(smb)), QStringLiteral("SMB connection cleanup"));
    }
}

// The buttons of a question, as pairs of text and value (no braced lists across a wait).
QList<UserNotice::Answer> syncAnswers(QString text, QString value, QString otherText = {}, QString otherValue = {})
{
    QList<UserNotice::Answer> answers;
    answers.append(UserNotice::Answer{text, value});
    if (!otherText.isEmpty()) {
        answers.append(UserNotice::Answer{otherText, otherValue});
    }
    return answers;
}

QString syncDocumentsFolder()
{
    // The run's scratch files are kept in the same folder as the library file.
    return QFileInfo(DatabaseController::databasePath()).absolutePath();
}

} // namespace

// What one run keeps between its steps.
struct SyncServiceController::RunState {
    bool automatic = false;
    QString reason;
    // "null" means no merge was decided and nothing will be published; "first" is an upload to a
    // backend without a database; "fromLocal" and "fromCloud" name the side that wins.
    QString mergeType = QStringLiteral("null");
    QString localPath;
    QString snapshotPath;
    QString cloudPath; // empty until a backend copy was downloaded
    // Holds a value at the end of a run only if the backend's content was taken over as
    // downloaded; publishSyncDatabase() records the MD5 itself on the other routes.
    std::optional<QString> backendMd5;
    // The downloaded copy had an older schema and was upgraded on this device, so it no longer
    // equals the file on the server.
    bool upgraded = false;
    // True while this run holds the crash guard. Whoever finishes the guard has to clear it or
    // leave at once, or the guard would be finished twice.
    bool recoveryStarted = false;
    // Set before the first step that may change the library. With the guard still held it makes a
    // failure restore the backup, and in endRun() it makes the settings reload.
    bool localTouched = false;
    bool stoppedEarly = false;
    // The conflict question got no answer; performSync() then cleans up by itself and skips
    // endRun().
    bool abandoned = false;
    // How the backend's "book.db" looked when this run read it: "absent", "rev:...",
    // "stat:size|time" or "md5:...".
    QString fingerprint;
};

// ---- status ------------------------------------------------------------------------

QString SyncServiceController::statusText() const
{
    return statusText_.isEmpty() ? S::current().noTask() : statusText_;
}

void SyncServiceController::changeStatus(QString text, int itemIndex, qint64 progress, qint64 total, int totalItem)
{
    statusText_ = text;
    itemIndex_ = itemIndex;
    progress_ = progress;
    total_ = total;
    totalItem_ = totalItem;
    const QDateTime at = QDateTime::currentDateTimeUtc();
    // The fields are stored every time and only the signal is held back. After a signal at 0 ms,
    // an update at 80 ms is silent and one at 130 ms is sent. The idle text always passes, so the
    // view can't stay on an old progress line.
    if (lastStatusEmitAt_ && lastStatusEmitAt_->msecsTo(at) < syncStatusThrottleMs && text != S::current().noTask()) {
        return;
    }
    lastStatusEmitAt_ = at;
    emit changed();
}

bool SyncServiceController::isBusy() const
{
    return isSyncing_ || downloadingBookId_ != 0 || isDownloadingAll_ || isDeletingLocalFiles_ || isTransferring_
           || isAutoSyncing_;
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
    // Without a GUI application there is no application state to ask for, so such a process counts
    // as being in the foreground.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return true;
    }
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    // An inactive window still counts as foreground: it has merely lost the focus and can show a
    // question.
    return state != Qt::ApplicationSuspended && state != Qt::ApplicationHidden;
}

void SyncServiceController::checkCancelled() const
{
    transferCancelToken_.throwIfCancelled();
}

QString SyncServiceController::preference(const QString& key, const QString& fallback) const
{
    return MainController::hasCachedPrefs() ? MainController::cachedPreference(key, fallback) : fallback;
}

QCoro::Task<> SyncServiceController::putPreference(QString key, QString value)
{
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(key, value);
    } else {
        co_await MainController::cachedPrefs().setString(key, value);
    }
}

QCoro::Task<> SyncServiceController::hook(QString step)
{
    if (stepHook_) {
        // The copy lives in this coroutine's frame, so replacing stepHook_ while the hook is
        // suspended doesn't destroy the function that is running.
        StepHook hook = stepHook_;
        co_await hook(step);
    }
}

void SyncServiceController::reportTransfer(qint64 bookId, qint64 progress, qint64 total)
{
    transferBookId_ = bookId;
    transferProgress_ = progress;
    transferTotal_ = total;
    emit changed();
}

void SyncServiceController::cancelSync()
{
    // A deferred request goes too, otherwise the cancelled run would come back by itself. The
    // running steps stop at their next checkCancelled() or in a transfer that holds the token, not
    // within this call.
    deferredSyncRequest_.reset();
    resumeAfterRelease_ = false;
    transferCancelToken_.cancel();
    emit changed();
}

// ---- backend ------------------------------------------------------------------------

void SyncServiceController::stopSync()
{
    deferredSyncRequest_.reset();
    resumeAfterRelease_ = false;
    // Marked unconnected, so a later run sets the backend up again through initCloudService().
    connected_ = false;
    transferCancelToken_.cancel();
    emit changed();
}

void SyncServiceController::forgetBackend()
{
    // The new number tells an initCloudService() still waiting for its connection that its result
    // is out of date.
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
    updateTime_ = preference(QStringLiteral("updateTime"), QStringLiteral("none"));
    auto* settings = syncSettings();
    forgetBackend();
    // Read after forgetBackend(), which counts up itself. If this call holds 5 and another set-up
    // raises the number to 6 meanwhile, this one finds 5 against 6 on waking and drops what it
    // connected.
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
    // The two drives and Baidu connect without an address; for the other types a missing or empty
    // one ends the set-up before any connection is tried.
    if (!oauthDrive && !baidu && (!address || address->isEmpty())) {
        emit changed();
        co_return false;
    }
    const QString account = settings->syncAccount(type).value_or(QString());
    const QString password = settings->syncPassword(type).value_or(QString());
    const QPointer<SettingsPageController> heldSettings(settings);
    bool connected = false;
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
        // A connect that throws is treated like one that returns false: `connected` stays false
        // and the common path below tidies up.
        debugLog(QStringLiteral("sync"), QStringLiteral("initCloudService: ") + type + QStringLiteral(": ")
                                             + redactSecrets(errorText(error)));
    }
    // Tested before any member is written. The controller may be gone or may already belong to a
    // newer set-up, whose backend must not be overwritten.
    if (!self || generation != generation_) {
        syncDropSmb(smb);
        co_return false; // a newer set-up took over
    }
    connected_ = connected;
    connectedType_ = connected ? type : QString();
    // For SMB both pointers share one service: cloud_ is used for the work, smb_ is kept so that
    // forgetBackend() can close the connection.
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
    forgetBackend();
    cloud_ = std::move(cloud);
    connected_ = cloud_ != nullptr;
    connectedType_ = connected_ ? type : QString();
}

QCoro::Task<> SyncServiceController::initFolder()
{
    // The local pointer keeps the backend alive across the waits, even if forgetBackend() clears
    // cloud_ in the meantime.
    const std::shared_ptr<CloudInterface> cloud = cloud_;
    for (const QString& folder : {syncRootPath, bookFolderPath(), coverFolderPath(), fontFolderPath()}) {
        if (!co_await cloud->checkFileExist(folder)) {
            co_await cloud->createFolder(folder);
        }
    }
}

// Uses the cheapest reliable sign first: the store's revision, then size with time, and as a last
// resort the MD5 of a full download. The prefix keeps the kinds apart, so values of different
// kinds never compare equal.
QCoro::Task<QString> SyncServiceController::remoteFingerprint(bool allowDownload)
{
    const std::shared_ptr<CloudInterface> cloud = cloud_;
    const QString remote = syncRootPath + databaseFileName;
    std::optional<CloudFileInfo> info;
    try {
        info = co_await cloud->getFileInfo(remote);
    } catch (const TarvoError& error) {
        // Only "not found" may mean an absent file. Any other error goes on, so an unreachable
        // server isn't taken for an empty one, which would start a first upload.
        if (error.kind() != CloudErrorKind::notFound) {
            throw;
        }
    }
    if (!info) {
        co_return QStringLiteral("absent");
    }
    if (!info->revision.isEmpty()) {
        co_return QStringLiteral("rev:") + info->revision;
    }
    // Times in whole seconds (FTP) cannot tell apart two writes of one size in a second.
    if (info->size > 0 && info->modifiedTime.isValid() && info->modifiedTime.time().msec() != 0) {
        // 4096 bytes changed 1500 ms after the epoch give "stat:4096|1500". A time that happens to
        // fall on a full second goes on to the MD5, which costs a download but is still right.
        co_return QStringLiteral("stat:%1|%2").arg(info->size).arg(info->modifiedTime.toMSecsSinceEpoch());
    }
    if (!allowDownload) {
        co_return QString(); // the caller takes the MD5 of its own download
    }
    // Has a file name of its own, because the run's "cloudDb.db" is still needed and may be the
    // very file being published.
    const QString scratch = syncDocumentsFolder() + QStringLiteral("/cloudDb_check.db");
    SyncDatabaseFiles::deleteFile(scratch);
    QString md5;
    std::exception_ptr failure;
    try {
        co_await cloud->downloadFile(remote, scratch, transferCancelToken_);
        md5 = SyncDatabaseFiles::fileMd5(scratch);
    } catch (...) {
        // Kept until the scratch file is deleted, so a failed or cancelled download leaves nothing
        // behind.
        failure = std::current_exception();
    }
    SyncDatabaseFiles::deleteFile(scratch);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return QStringLiteral("md5:") + md5;
}

// Uploads to a staging name, looks at the backend again, and only then puts the file in place. The
// order matters: the upload takes longest, so the comparison comes after it to keep the gap before
// the final write short.
QCoro::Task<> SyncServiceController::publishSyncDatabase(RunState& run, QString localFile)
{
    checkCancelled();
    const QString md5 = SyncDatabaseFiles::fileMd5(localFile);
    const QString finalPath = syncRootPath + databaseFileName;
    // A random name for each publication, so two devices uploading at once don't write into each
    // other's file.
    const QString staging = finalPath + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const std::shared_ptr<CloudInterface> cloud = cloud_;
    std::exception_ptr failure;
    QPointer<SyncServiceController> self(this);
    try {
        // Named, not a temporary: g++ 12 mishandles temporaries that live across a suspension.
        const CloudInterface::Progress onProgress = [self](qint64 done, qint64 all) {
            if (self) {
                self->changeStatus(S::current().dbUpdating(), 1, done, all, 1);
            }
        };
        co_await cloud->uploadFile(staging, localFile, transferCancelToken_, onProgress);
        checkCancelled();
        co_await hook(QStringLiteral("publish"));
        checkCancelled();
        // Someone published since we read the backend: ours would overwrite it unseen.
        const QString seen = co_await remoteFingerprint(true);
        // The whole string is compared. A sign that changes its kind, from "md5:" to "rev:" say,
        // also counts as moved, which costs a restart but overwrites nothing.
        if (seen != run.fingerprint) {
            throw SyncBackendMoved();
        }
        co_await hook(QStringLiteral("write"));
        checkCancelled();
        // The store checks it again where it can: a file published since our read is refused.
        CloudWriteCondition condition;
        // "stat:" and "md5:" leave the condition empty, since it has no field for them; the
        // comparison above is then the check that counts.
        if (run.fingerprint == QLatin1String("absent")) {
            condition.mustBeAbsent = true;
        } else if (run.fingerprint.startsWith(QLatin1String("rev:"))) {
            // Cuts off the four characters of "rev:", so "rev:abc" passes on "abc".
            condition.revision = run.fingerprint.mid(4);
        }
        co_await cloud->publishUploadedFileIf(staging, finalPath, localFile, transferCancelToken_, condition);
        // Stored only after the file is in place. Were it written earlier, a failed publication
        // would make the next run mistake the server's file for a changed one.
        co_await putPreference(QStringLiteral("cloudMd5"), md5);
        updateTime_ = QString::number(QDateTime::currentMSecsSinceEpoch());
        co_await putPreference(QStringLiteral("updateTime"), updateTime_);
    } catch (...) {
        failure = std::current_exception();
    }
    // A store that refuses the conditional write reports a conflict. It becomes the same exception
    // as our own comparison, so performSyncBody() starts over in both cases.
    if (cloudErrorKind(failure) == CloudErrorKind::conflict) {
        failure = std::make_exception_ptr(SyncBackendMoved());
    }
    QString cleanupFailure;
    try {
        // Runs after success and failure alike. A problem here is logged and does not turn a
        // finished publication into a failed one.
        if (co_await cloud->checkFileExist(staging)) {
            co_await cloud->deleteFile(staging);
        }
    } catch (const std::exception& error) {
        cleanupFailure = staging + QStringLiteral(": ") + redactSecrets(errorText(error)) + QLatin1Char('\n') + currentStackTrace();
    }
    if (!cleanupFailure.isEmpty()) {
        co_await syncLog(QStringLiteral("syncSnapshotCleanup"), cleanupFailure);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // The published file is the backend now: a later publication compares against it.
    run.fingerprint = co_await remoteFingerprint(false);
    // No cheap sign is available, but the server now holds the uploaded bytes, so their MD5
    // describes it without another download.
    if (run.fingerprint.isEmpty()) {
        run.fingerprint = QStringLiteral("md5:") + md5;
    }
}

// ---- schema check and conflict ------------------------------------------------------

QCoro::Task<QVariant> SyncServiceController::showSyncDialog(QString title, QString text, QList<UserNotice::Answer> answers)
{
    checkCancelled();
    if (activeSyncRequest_ && !isForeground()) {
        // Questions wait for the user: the run starts again in the foreground.
        deferredSyncRequest_ = activeSyncRequest_;
        resumeAfterRelease_ = true;
        // The run cancels itself, and checkCancelled() throws on the next line. startSync() keeps
        // the deferred request precisely because the failure is a cancellation; after another kind
        // of failure it would be dropped.
        transferCancelToken_.cancel();
        checkCancelled();
    }
    UserNotice::Question question{title, text, answers};
    // Over the main page: the window's notice shows no dialog without one.
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    QWidget* context = main ? main->context() : nullptr;
    const std::shared_ptr<UserNotice::Shown> shown = UserNotice::current().ask(context, std::move(question));
    // With no dialog to show, the answer is an empty value, which the callers treat like a
    // question closed without a choice.
    if (!shown) {
        co_return QVariant();
    }
    // Weak, so the callback on the token doesn't keep a finished dialog alive. Cancelling closes
    // an open one with an empty answer, which lets the wait below end.
    std::weak_ptr<UserNotice::Shown> weak = shown;
    transferCancelToken_.onCancel([weak]() {
        if (auto open = weak.lock(); open && !open->isClosed()) {
            open->close(QVariant());
        }
    });
    const QVariant answer = co_await awaitShared(shown->result());
    co_return answer;
}

// Compares the downloaded copy's schema with this app's. A newer one is announced and refused, an
// equal one returns false, and an older one is upgraded after a confirmation and returns true.
QCoro::Task<bool> SyncServiceController::checkUpdate(QString cloudPath)
{
    const int version = co_await SyncDatabaseFiles::readSchemaVersion(cloudPath);
    const S& texts = S::current();
    if (version > SyncDatabaseFiles::schemaVersion) {
        co_await showSyncDialog(texts.appVersionTooLow(), texts.appVersionTooLowHint(),
                                syncAnswers(texts.sure(), QStringLiteral("ok")));
        // Cancelling closes the dialog as well, so this must come first for the run to end as
        // cancelled and not as a version refusal. The same holds for the check after the next
        // question.
        checkCancelled();
        throw AppVersionTooLow();
    }
    if (version == SyncDatabaseFiles::schemaVersion) {
        co_return false;
    }
    const QVariant answer = co_await showSyncDialog(
        texts.databaseUpdate(), texts.databaseUpdateHint(),
        syncAnswers(texts.cancel(), QStringLiteral("cancel"), texts.sure(), QStringLiteral("confirm")));
    checkCancelled();
    // Anything but "confirm" is a refusal, including the empty answer of a dialog that was closed
    // or never shown.
    if (answer.toString() != QLatin1String("confirm")) {
        throw CloudNotUpdate();
    }
    // Changes the local download only. The server gets the upgraded file at the end of runOnce(),
    // if "fromCloud" was chosen.
    co_await SyncDatabaseFiles::upgradeToCurrentSchema(cloudPath);
    co_return true;
}

// The values name the winning side and the labels the side that is overwritten: the button that
// covers the server's data answers "fromLocal".
UserNotice::Question SyncServiceController::conflictQuestion(const QString& lastSyncTime)
{
    const S& texts = S::current();
    return {texts.dataConflict(),
            texts.mergeHint() + QLatin1Char('\n') + texts.local() + QStringLiteral(" : ") + lastSyncTime + QLatin1Char('\n')
                + texts.coverLocalWarning(),
            syncAnswers(texts.coverCloud(), QStringLiteral("fromLocal"), texts.coverLocal(), QStringLiteral("fromCloud"))};
}

QCoro::Task<QString> SyncServiceController::resolveConflict(QString lastSyncTime)
{
    SettingsPageController* settings = syncSettings();
    const QString rule = settings ? settings->syncConflictResolution() : QStringLiteral("ask");
    if (rule == QLatin1String("fromCloud") || rule == QLatin1String("fromLocal")) {
        // A fixed rule asks nothing, so a conflict can then be settled in the background too.
        co_return rule;
    }
    if (rule != QLatin1String("ask")) {
        throw ArgumentError(QStringLiteral("Invalid argument (syncConflictResolution): ") + rule);
    }
    const UserNotice::Question question = conflictQuestion(lastSyncTime);
    const QVariant answer = co_await showSyncDialog(question.title, question.text, question.answers);
    const QString chosen = answer.toString();
    // No answer becomes the text "null", which runOnce() reads as giving up the run without
    // changes.
    co_return chosen.isEmpty() ? QStringLiteral("null") : chosen;
}

// ---- the run ------------------------------------------------------------------------

QCoro::Task<> SyncServiceController::startSync(bool automatic, QString autoSyncReason)
{
    QPointer<SyncServiceController> self(this);
    UserNotice& notice = UserNotice::current();
    // An automatic run gives way to reading or speech without a word; a manual one goes on and
    // stops the speech further down.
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
    // isAutoSyncing_ blocks manual calls only, because tryAutoSync() has already set it when it
    // arrives here with an automatic one.
    if (isSyncing_ || downloadingBookId_ != 0 || isDeletingLocalFiles_ || isTransferring_ || (!automatic && isAutoSyncing_)) {
        if (!automatic) {
            notice.showToast(S::current().taskNotFinished());
        }
        co_return;
    }
    // Taken before the first wait, so a second call coming in meanwhile is turned away by the test
    // above.
    isSyncing_ = true;
    // tryAutoSync() made its token and request before its delay; replacing them here would lose a
    // cancel that came during that delay. Manual runs and resumed requests get theirs now.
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
        checkCancelled();
        co_await performSync(autoSyncReason, automatic);
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may have been destroyed during the run, so no member may be touched before
    // this test.
    if (!self) {
        co_return;
    }
    if (failure) {
        const bool cancelled = cloudErrorKind(failure) == CloudErrorKind::cancelled;
        // A plain failure cancels the token as well, so work still holding it stops and endings
        // that look at it don't report success.
        transferCancelToken_.cancel();
        // A cancelled run may have deferred itself in showSyncDialog(), so its request has to
        // survive; after a real failure it must not start again unasked.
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
    lastSyncActivityAt_ = now();
    changeStatus(S::current().noTask());
    emit changed();
    // Under tryAutoSync() the release is left to that function: isAutoSyncing_ is still set here,
    // and resumeSync() would only find the controller busy.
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
    if (settings && settings->syncState() && !connected_) {
        // An automatic run connects silently, so a failed connection brings up no message.
        co_await initCloudService(automatic);
        if (!self) {
            co_return;
        }
    }
    checkCancelled();
    // Connecting may have taken a while, so the conditions startSync() looked at are tested again
    // before anything is changed.
    if (automatic && readerOrSpeechActive()) {
        co_return;
    }
    if (settings && settings->syncCloudAuthorizationInProgress()) {
        if (!automatic) {
            notice.showToast(S::current().taskNotFinished());
        }
        co_return;
    }
    if (!connected_ || !cloud_ || downloadingBookId_ != 0 || isDeletingLocalFiles_) {
        if (!automatic) {
            notice.showToast(S::current().syncNotOpen());
        }
        emit changed();
        co_return;
    }
    if (!automatic) {
        notice.showToast(S::current().syncing());
    }
    // Both lists belong to one run; entries left from an earlier one could delete files on the
    // server that are in use again.
    pendingCloudDeletions_.clear();
    changedCoverBookIds_.clear();
    RunState run;
    run.automatic = automatic;
    run.reason = reason;
    run.localPath = DatabaseController::databasePath();
    run.snapshotPath = syncDocumentsFolder() + QStringLiteral("/bookData_sync.db");
    std::exception_ptr failure;
    try {
        co_await performSyncBody(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (run.abandoned) {
        // No answer to the conflict: everything stays as it was, and nothing is said.
        if (run.recoveryStarted) {
            // Gives the guard up without putting the backup back, since the merge was never begun.
            co_await SyncCrashGuard::finish(false);
        }
        SyncDatabaseFiles::deleteFile(run.cloudPath);
        SyncDatabaseFiles::deleteFile(run.snapshotPath);
        changeStatus(S::current().noTask());
        pendingCloudDeletions_.clear();
        // Neither stored MD5 was updated, so a later run finds the same conflict and asks again.
        co_return;
    }
    bool restore = false;
    if (failure) {
        // Manual runs too: a failure before the changes committed leaves the library as it was.
        restore = run.recoveryStarted && run.localTouched;
        co_await reportRunFailure(run, redactSecrets(errorText(failure)), cloudErrorKind(failure) == CloudErrorKind::cancelled,
                                  syncIsVersionRefusal(failure));
    }
    co_await endRun(run, restore);
}

QCoro::Task<> SyncServiceController::performSyncBody(RunState& run)
{
    changeStatus(S::current().initializing());
    if (MainController::hasCachedPrefs()) {
        co_await NativeTextRuleStore::read(MainController::cachedPrefs());
    }
    // The counter runs 0, 1, 2. The first two SyncBackendMoved lead to a new attempt, the third
    // becomes a message for the user.
    for (int restarts = 0;; ++restarts) {
        try {
            co_await runOnce(run);
            co_return;
        } catch (const SyncBackendMoved&) {
            if (restarts >= syncMaxRestarts) {
                throw SyncRunFailure(S::current().syncLibraryKeepsChanging());
            }
        }
        // Start over from the snapshot, with the backend as it is now.
        pendingCloudDeletions_.clear();
        SyncDatabaseFiles::deleteFile(run.cloudPath);
        run.cloudPath.clear();
        // The fingerprint needs no reset because runOnce() reads it anew on both of its routes.
        // localTouched stays as it is, since an earlier attempt may already have changed the
        // library.
        run.backendMd5.reset();
        run.upgraded = false;
        run.mergeType = QStringLiteral("null");
    }
}

QCoro::Task<> SyncServiceController::releaseCrashGuard(RunState& run)
{
    if (run.recoveryStarted) {
        // Called once the changes are in the library: from then on a failure must not bring back
        // the older backup. Clearing the flag also keeps endRun() from finishing the guard a
        // second time.
        co_await SyncCrashGuard::finish(false);
        run.recoveryStarted = false;
    }
}

QCoro::Task<> SyncServiceController::deleteRemoteOnlyBooksForFirstUpload()
{
    // The backend has no database, but its book folder may still hold files: only the
    // books whose file is gone there leave the library.
    const std::shared_ptr<CloudInterface> cloud = cloud_;
    const QStringList names = co_await cloud->getFileNameList(bookFolderPath());
    const QSet<QString> present(names.begin(), names.end());
    const SqlRows remote = co_await DatabaseControllerLocalLibraryOperations::getRemoteBooks();
    QList<qint64> gone;
    for (const SqlRow& row : remote) {
        const QString md5 = row.value(QStringLiteral("md5")).toString();
        const QString type = row.value(QStringLiteral("type")).toString();
        // Comics are stored as zip files: MD5 "ab12" with type "Comic" is looked up as "ab12.zip",
        // with type "epub" as "ab12.epub".
        const QString file = md5 + QLatin1Char('.') + (type == QLatin1String("Comic") ? QStringLiteral("zip") : type);
        if (!present.contains(file)) {
            gone.append(row.value(QStringLiteral("book_id")).toLongLong());
        }
    }
    co_await DatabaseControllerLocalLibraryOperations::deleteBooksAndResetAllStatus(gone);
    const QDir images(syncDocumentsFolder() + QStringLiteral("/image"));
    for (qint64 id : gone) {
        // The cover files go after the rows, so a delete that fails leaves the books with their
        // pictures.
        QFile::remove(images.filePath(QString::number(id) + QStringLiteral(".jpg")));
        QFile::remove(images.filePath(QString::number(id) + QStringLiteral(".bak")));
    }
}

// One complete attempt. Its outcome travels in `run`, and performSyncBody() doesn't look at the
// returned value. The order is fixed: guard, local snapshot, comparison, merge, files, covers,
// publication, and the stored MD5s last.
QCoro::Task<bool> SyncServiceController::runOnce(RunState& run)
{
    QPointer<SyncServiceController> self(this);
    // Asked again here because a restart can begin long after the checks in performSync().
    if (run.automatic && readerOrSpeechActive()) {
        run.stoppedEarly = true;
        co_return false;
    }
    // Every run takes the guard: a failure before its changes committed puts them back.
    run.recoveryStarted = co_await SyncCrashGuard::begin();
    checkCancelled();
    // Every book needs its fingerprint: the backend names its files by it.
    const SqlRows unnamed = co_await DatabaseControllerLocalLibraryOperations::getMd5NullBooks();
    if (!unnamed.isEmpty()) {
        co_await fixNullData(unnamed);
    }
    // Taken after the missing MD5s were filled in, so the snapshot contains them.
    co_await SyncDatabaseFiles::writeSnapshot(run.snapshotPath);
    co_await initFolder();
    const std::shared_ptr<CloudInterface> cloud = cloud_;
    const bool exists = co_await cloud->checkFileExist(syncRootPath + databaseFileName);
    checkCancelled();
    auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>();
    if (!exists) {
        run.fingerprint = QStringLiteral("absent");
        run.mergeType = QStringLiteral("first");
        // Set before the delete below, so a failure in the middle of it brings the backup back.
        run.localTouched = true;
        co_await deleteRemoteOnlyBooksForFirstUpload();
        co_await releaseCrashGuard(run);
        if (library) {
            co_await library->getBookList();
        }
    } else {
        // Read before the download on purpose. If someone publishes between the two, the
        // fingerprint is older than the file, and our publication stops and starts over; the other
        // way round their version could be overwritten unseen.
        run.fingerprint = co_await remoteFingerprint(false);
        run.cloudPath = syncDocumentsFolder() + QStringLiteral("/cloudDb.db");
        SyncDatabaseFiles::deleteFile(run.cloudPath);
        const CloudInterface::Progress onProgress = [self](qint64 done, qint64 all) {
            if (self) {
                self->changeStatus(S::current().getCloudData(), 1, done, all, 1);
            }
        };
        co_await cloud->downloadFile(syncRootPath + databaseFileName, run.cloudPath, transferCancelToken_, onProgress);
        checkCancelled();
        co_await hook(QStringLiteral("downloaded"));
        checkCancelled();
        const QString cloudMd5 = SyncDatabaseFiles::fileMd5(run.cloudPath);
        // The backend offered no cheap sign, so the MD5 of the downloaded file is what
        // publishSyncDatabase() will compare with.
        if (run.fingerprint.isEmpty()) {
            run.fingerprint = QStringLiteral("md5:") + cloudMd5;
        }
        // The time is only shown in the conflict question; "none" becomes 0 so that it can be
        // converted.
        const QString stored = updateTime_ == QLatin1String("none") ? QStringLiteral("0") : updateTime_;
        const QString lastSyncTime = convertTimeStampToDate(stored.toLongLong());
        // Written a second time because the library may have changed while the download ran, and
        // the comparison below has to see it as it is now.
        co_await SyncDatabaseFiles::writeSnapshot(run.snapshotPath);
        // The fallback "null" equals no MD5, so a device that has never finished a sync counts
        // both sides as changed.
        const bool localChanged = preference(QStringLiteral("dbMd5"), QStringLiteral("null")) != SyncDatabaseFiles::fileMd5(run.snapshotPath);
        // Hashed before checkUpdate(), which may rewrite the file: what gets stored has to
        // describe the bytes on the server, not the upgraded copy.
        run.backendMd5 = cloudMd5;
        const bool backendChanged = preference(QStringLiteral("cloudMd5"), QStringLiteral("null")) != cloudMd5;
        run.upgraded = co_await checkUpdate(run.cloudPath);
        // Nothing moved on either side, so the merge type stays "null" and the rest of the attempt
        // handles files and covers without publishing the database.
        if (!localChanged && !backendChanged && !run.upgraded) {
            run.backendMd5.reset(); // files only
            co_await releaseCrashGuard(run);
        } else {
            const SyncDatabaseFiles::Comparison comparison = co_await SyncDatabaseFiles::compareBooks(run.cloudPath, run.snapshotPath);
            // With an unchanged backend the local side wins without a question, also when an
            // upgrade was the only difference. A changed backend goes to resolveConflict(), even
            // if nothing changed on this device.
            if (!backendChanged) {
                run.mergeType = QStringLiteral("fromLocal");
            } else {
                run.mergeType = co_await resolveConflict(lastSyncTime);
                checkCancelled();
                if (run.mergeType == QLatin1String("null")) {
                    run.abandoned = true;
                    co_return false;
                }
            }
            // With the local side winning, the server's present MD5 is about to be out of date;
            // publishSyncDatabase() stores the new one.
            if (run.mergeType != QLatin1String("fromCloud")) {
                run.backendMd5.reset();
            }
            // Must come before the merge: a failure inside it is put back only if this flag is set
            // while the guard is still held.
            run.localTouched = true;
            // The comparison took the cloud copy first and the snapshot second, so onlyInSecond
            // holds the books found only here and onlyInFirst those found only on the server.
            co_await mergeData(run.mergeType, comparison.onlyInSecond, comparison.onlyInFirst, run.cloudPath, run.localPath);
            co_await releaseCrashGuard(run);
        }
        if (library) {
            co_await library->getBookList();
        }
    }
    checkCancelled();
    // Makes endRun() reload the settings after a files-only run too. It can't cause a restore any
    // more, because each route to this line has released the guard.
    run.localTouched = true;
    co_await syncFile();
    checkCancelled();
    // The file sync may have changed the library, and both the publication and the stored "dbMd5"
    // work from this file, so it is written once more.
    co_await SyncDatabaseFiles::writeSnapshot(run.snapshotPath);
    const QList<StreamBook> coverRows = co_await uploadMountedCovers(run.snapshotPath);
    checkCancelled();
    if (run.mergeType == QLatin1String("first") || run.mergeType == QLatin1String("fromLocal")) {
        // The database goes out before files are deleted. Otherwise a publication that fails would
        // leave the server with a database that still names files already gone.
        co_await publishSyncDatabase(run, run.snapshotPath);
        co_await queueUnusedMountedCovers(coverRows);
        // A copy, so the loop isn't disturbed if the member list changes while a deletion is being
        // awaited.
        const QStringList deletions = pendingCloudDeletions_;
        for (const QString& path : deletions) {
            checkCancelled();
            if (co_await cloud->checkFileExist(path)) {
                co_await cloud->deleteFile(path);
            }
        }
    }
    if (run.upgraded && run.mergeType == QLatin1String("fromCloud")) {
        co_await publishSyncDatabase(run, run.cloudPath);
        // publishSyncDatabase() has just stored the MD5 of the upgraded file; without this reset
        // the block below would write the one from before the upgrade over it.
        run.backendMd5.reset();
    }
    if (run.backendMd5) {
        co_await putPreference(QStringLiteral("cloudMd5"), *run.backendMd5);
        updateTime_ = QString::number(QDateTime::currentMSecsSinceEpoch());
        co_await putPreference(QStringLiteral("updateTime"), updateTime_);
    }
    // Comes last, so a run that fails earlier keeps the old value and the next one still compares
    // with the last finished state.
    co_await putPreference(QStringLiteral("dbMd5"), SyncDatabaseFiles::fileMd5(run.snapshotPath));
    co_return true;
}

QCoro::Task<> SyncServiceController::reportRunFailure(RunState& run, QString error, bool cancelled, bool versionRefusal)
{
    clearParallelStage();
    const QString text = QStringLiteral("mode=") + (run.automatic ? QStringLiteral("auto") : QStringLiteral("manual"))
                         + QStringLiteral(", reason=") + run.reason + QStringLiteral(", mergeType=") + run.mergeType
                         + QStringLiteral(", serverState=") + (connected_ ? QStringLiteral("true") : QStringLiteral("false"))
                         + QStringLiteral(", error=") + error + QLatin1Char('\n') + currentStackTrace();
    // Written for cancelled runs and version refusals too, before the cases part and some of them
    // stay silent.
    co_await syncLog(QStringLiteral("startSync"), text);
    UserNotice& notice = UserNotice::current();
    if (cancelled) {
        if (!run.automatic) {
            notice.showToast(S::current().syncCancel());
        }
        co_return;
    }
    transferCancelToken_.cancel();
    // A schema mismatch says nothing against the connection, so connected_ stays set. Other
    // failures clear it, and the next run connects anew.
    if (versionRefusal) {
        if (!run.automatic) {
            notice.showError(S::current().syncFailed());
        }
        co_return;
    }
    connected_ = false;
    if (!run.automatic) {
        // The log above keeps the error's kind; the person reads its message.
        notice.showError(withoutErrorKind(error));
    }
}

QCoro::Task<> SyncServiceController::endRun(RunState& run, bool restore)
{
    QPointer<SyncServiceController> self(this);
    if (run.recoveryStarted) {
        const bool restored = co_await SyncCrashGuard::finish(restore);
        run.recoveryStarted = false;
        // The book list is read again only if the backup really went back; otherwise the run has
        // already loaded what is there.
        if (restored) {
            if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
                co_await library->getBookList();
            }
        }
    }
    if (!self) {
        co_return;
    }
    SyncDatabaseFiles::deleteFile(run.cloudPath);
    SyncDatabaseFiles::deleteFile(run.snapshotPath);
    // The merge may have replaced the colour themes and sort settings, so the controllers that
    // hold them in memory have to read them again.
    if (run.localTouched) {
        QString failure;
        QString tag;
        if (SettingsPageController* settings = syncSettings()) {
            try {
                co_await settings->refreshAppColorThemes(!transferCancelToken_.isCancelled());
            } catch (const std::exception& error) {
                failure = errorText(error);
                tag = QStringLiteral("reload_app_color_themes");
            }
        }
        // Skipped once the themes have failed, so a single failure is logged and shown.
        if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>(); stream && failure.isEmpty()) {
            try {
                co_await stream->refreshSortSettingsAfterSync();
            } catch (const std::exception& error) {
                failure = errorText(error);
                tag = QStringLiteral("reload_stream_sorting");
            }
        }
        if (!failure.isEmpty()) {
            // Cancelling here also holds back the completion message further down.
            transferCancelToken_.cancel();
            co_await syncLog(tag, failure + QLatin1Char('\n') + currentStackTrace());
            if (!run.automatic) {
                UserNotice::current().showError(withoutErrorKind(failure));
            }
        }
    }
    if (!self) {
        co_return;
    }
    changeStatus(S::current().noTask());
    pendingCloudDeletions_.clear();
    // A failed run arrives with its token cancelled, either by the user or by reportRunFailure(),
    // so this test alone keeps "complete" from following an error.
    if (!transferCancelToken_.isCancelled() && !run.automatic && !run.stoppedEarly) {
        UserNotice::current().showToast(S::current().syncComplete());
    }
    emit changed();
}

// ---- automatic runs -----------------------------------------------------------------

QCoro::Task<> SyncServiceController::tryAutoSync(QString reason, bool bypassCooldown)
{
    // Recorded even when the request is turned down below.
    requestedReasons_.append(reason);
    if (isAutoSyncing_ || readerOrSpeechActive()) {
        co_return;
    }
    SettingsPageController* settings = syncSettings();
    if (!settings || !settings->syncState() || !settings->autoSyncState() || isSyncing_ || downloadingBookId_ != 0
        || isTransferring_ || isDeletingLocalFiles_) {
        co_return;
    }
    // After activity at second 0, a request at second 899 is still turned down and one at 900 goes
    // through. Leaving a book bypasses this.
    if (!bypassCooldown && lastSyncActivityAt_ && lastSyncActivityAt_->secsTo(now()) < syncCooldownSeconds) {
        co_return;
    }
    // Set before the delay, so from now on a manual sync is answered with "not finished" even
    // though the run itself hasn't begun.
    isAutoSyncing_ = true;
    // Made before the delay as well, so cancelSync() can stop a run that is still waiting.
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
    activeSyncRequest_.reset();
    // Must be cleared before resumeAfterRelease(), or resumeSync() would see the controller as
    // busy and put the request off again.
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
    SettingsPageController* settings = syncSettings();
    // The delay gives the user time to open a book, switch sync off or cancel, so the conditions
    // are checked anew.
    if (transferCancelToken_.isCancelled() || !settings || !settings->syncState() || !settings->autoSyncState() || isSyncing_
        || downloadingBookId_ != 0 || isDeletingLocalFiles_ || readerOrSpeechActive()) {
        co_return;
    }
    // Starts the cooldown from this moment, even if startSync() then leaves early.
    lastSyncActivityAt_ = now();
    co_await startSync(true, reason);
}

QCoro::Task<> SyncServiceController::tryAutoSyncAfterBookExit()
{
    // A run put off earlier comes before the usual one on leaving a book, and keeps its own mode
    // and reason.
    if (deferredSyncRequest_) {
        co_await resumeSync();
    } else {
        co_await tryAutoSync(QStringLiteral("book_exit"), true);
    }
}

QCoro::Task<> SyncServiceController::resumeSync()
{
    if (isSyncing_ || downloadingBookId_ != 0 || isAutoSyncing_ || isTransferring_ || isDeletingLocalFiles_) {
        if (deferredSyncRequest_) {
            // The request is kept and the flag set, so the work that is in the way starts it
            // through resumeAfterRelease() once a sync run ends.
            resumeAfterRelease_ = true;
        }
        co_return;
    }
    // Still in the background: the request stays for the next call, since its question couldn't be
    // shown now either.
    if (!isForeground()) {
        co_return;
    }
    if (!deferredSyncRequest_) {
        co_await tryAutoSync(QStringLiteral("resume"));
        co_return;
    }
    SettingsPageController* settings = syncSettings();
    if (!settings || !settings->syncState()) {
        // Sync was switched off, so the request is dropped rather than coming up again when it is
        // switched back on.
        deferredSyncRequest_.reset();
        co_return;
    }
    // The request stays here as well; tryAutoSyncAfterBookExit() picks it up when the book is
    // left.
    if (readerOrSpeechActive()) {
        co_return;
    }
    // Copied and cleared before the start, because the new run may defer itself again and its
    // request must not be wiped out afterwards.
    const SyncRequest deferred = *deferredSyncRequest_;
    deferredSyncRequest_.reset();
    // A deferred manual run starts in any case, an automatic one only if automatic sync is still
    // on.
    if (!deferred.automatic || settings->autoSyncState()) {
        co_await startSync(deferred.automatic, deferred.reason);
    }
}

void SyncServiceController::resumeAfterRelease()
{
    if (!resumeAfterRelease_) {
        return;
    }
    // Cleared before resuming, since resumeSync() sets it again if it finds the controller busy.
    resumeAfterRelease_ = false;
    if (deferredSyncRequest_ && isForeground()) {
        // Started detached because this function can't wait; the finishing run returns without
        // waiting for the new one.
        launchDetached(resumeSync(), QStringLiteral("background sync recovery"));
    }
}

QCoro::Task<> SyncServiceController::recoverUnfinishedAutoSync()
{
    // The lock outlives a run only when it ended before its merge committed: then the
    // backup goes back and what the merge staged is dropped; without it, a merge that
    // committed and was cut short gets its covers and fonts now.
    const bool committed = !SyncCrashGuard::isHeld();
    // The lock has to be looked at before this call, because the recovery works on that same lock
    // and can change the answer.
    co_await SyncCrashGuard::recoverUnfinished();
    finishStagedMerge(committed);
}
