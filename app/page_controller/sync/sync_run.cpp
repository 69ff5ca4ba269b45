#include "app/page_controller/sync/sync_run.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/errors/app_version_too_low.h"
#include "app/errors/cloud_not_update.h"
#include "app/errors/reader_error_text.h"
#include "app/errors/stack_trace.h"
#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/sync/sync_change_summary.h"
#include "app/page_controller/sync/sync_crash_guard.h"
#include "app/page_controller/sync/sync_database_merge.h"
#include "app/page_controller/sync/sync_file_transfers.h"
#include "app/page_controller/sync/sync_file_names.h"
#include "app/page_controller/sync/sync_kept_copies.h"
#include "app/page_controller/sync/sync_last_record.h"
#include "app/page_controller/sync/sync_log.h"
#include "app/page_controller/sync/sync_preferences.h"
#include "app/page_controller/sync/sync_questions.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/convert_time_stamp_to_date.h"
#include "app/service/main_controller.h"
#include "app/service/native_text_rule_store.h"
#include "app/service/user_error_text.h"
#include "app/service/user_notice.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace {

// A run starts over at most this often when others keep publishing during it.
constexpr int runMaxRestarts = 2;

// The server's "book.db" changed between our download and our publication.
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

// A staging upload older than this was cut short: no run still writes it.
constexpr qint64 runStagingKeptSeconds = 24 * 60 * 60;

// The server name of a book's file: its fingerprint and type ("zip" for a comic).
QString runBookFileName(const SqlRow& row)
{
    const QString type = row.value(QStringLiteral("type")).toString();
    return row.value(QStringLiteral("md5")).toString() + QLatin1Char('.') + (SyncFileNames::isComic(type) ? QStringLiteral("zip") : type);
}

QString runDocumentsFolder()
{
    return QFileInfo(DatabaseController::databasePath()).absolutePath();
}

SettingsPageController* runSettings()
{
    return ControllerRegistry::instance().tryFind<SettingsPageController>();
}

QCoro::Task<> runReloadLibraryList()
{
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        co_await library->getBookList();
    }
}

} // namespace

SyncRun::SyncRun(SyncServiceController& sync, bool automatic, QString reason)
    : sync_(sync), alive_(&sync), automatic_(automatic), reason_(std::move(reason)),
      snapshot_(runDocumentsFolder() + QStringLiteral("/bookData_sync.db"))
{
    localPath_ = DatabaseController::databasePath();
    previousPath_ = runDocumentsFolder() + QStringLiteral("/cloudDb_previous.db");
}

QCoro::Task<> SyncRun::enter(SyncPhase phase)
{
    phase_ = phase;
    if (phase != SyncPhase::cleaningUp) {
        result_.phase = phase;
    }
    touchedLibrary_ = touchedLibrary_ || syncPhaseTouchesLibrary(phase);
    if (const std::optional<QString> status = syncPhaseStatus(phase)) {
        sync_.changeStatus(*status);
    }
    debugLog(QStringLiteral("sync"), QStringLiteral("phase ") + syncPhaseName(phase));
    co_await sync_.stepHook(syncPhaseName(phase));
}

QCoro::Task<SyncRunResult> SyncRun::run()
{
    std::exception_ptr failure;
    // The server's library is of a version this one will not merge: said in one sentence.
    bool versionRefused = false;
    bool completed = false;
    try {
        co_await enter(SyncPhase::preparing);
        if (MainController::hasCachedPrefs()) {
            co_await NativeTextRuleStore::read(MainController::cachedPrefs());
        }
        for (int restarts = 0;; ++restarts) {
            try {
                completed = co_await attempt();
                break;
            } catch (const SyncBackendMoved&) {
                if (restarts >= runMaxRestarts) {
                    throw SyncRunFailure(S::current().syncLibraryKeepsChanging());
                }
            }
            startOver();
            co_await enter(SyncPhase::preparing);
        }
    } catch (const CloudNotUpdate&) {
        failure = std::current_exception();
        versionRefused = true;
    } catch (const AppVersionTooLow&) {
        failure = std::current_exception();
        versionRefused = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive_) {
        const SyncRunResult ended = result_;
        co_return ended;
    }
    if (result_.outcome == SyncRunResult::Outcome::abandoned) {
        co_await abandon();
        const SyncRunResult ended = result_;
        co_return ended;
    }
    bool restore = false;
    if (failure) {
        // Until its merge committed, a run that changed the library puts it back.
        restore = guardHeld_ && syncPhaseTouchesLibrary(phase_);
        co_await reportFailure(failure, versionRefused);
    } else if (completed) {
        result_.outcome = SyncRunResult::Outcome::completed;
    }
    if (alive_) {
        co_await cleanUp(restore);
    }
    const SyncRunResult ended = result_;
    co_return ended;
}

void SyncRun::checkCancelled() const
{
    sync_.transferCancelToken().throwIfCancelled();
}

void SyncRun::startOver()
{
    // From the snapshot again, with the server as it is now.
    pendingCloudDeletions_.clear();
    SyncDatabaseFiles::deleteFile(cloudPath_);
    SyncDatabaseFiles::deleteFile(previousPath_);
    cloudPath_.clear();
    backendMd5_.reset();
    upgraded_ = false;
    comparison_ = {};
    result_.merge = SyncMergeKind::none;
}

QCoro::Task<bool> SyncRun::attempt()
{
    if (!co_await prepare()) {
        co_return false;
    }
    co_await enter(SyncPhase::readingBackend);
    const bool present = co_await readBackend();
    if (!present) {
        result_.merge = SyncMergeKind::first;
        co_await guardLibrary();
        co_await enter(SyncPhase::merging);
        co_await mergeFirstUpload();
    } else {
        co_await enter(SyncPhase::comparing);
        if (co_await compare()) {
            if (backendChanged_ && newEmptyDevice_) {
                // Nothing here to lose, and nothing here that should replace the server's.
                result_.merge = SyncMergeKind::fromCloud;
            } else if (backendChanged_) {
                co_await enter(SyncPhase::asking);
                if (!co_await ask()) {
                    result_.outcome = SyncRunResult::Outcome::abandoned;
                    co_return false;
                }
            } else {
                result_.merge = SyncMergeKind::fromLocal;
            }
            co_await guardLibrary();
            co_await enter(SyncPhase::merging);
            co_await merge();
        }
        co_await runReloadLibraryList();
    }
    checkCancelled();
    co_await enter(SyncPhase::transferringFiles);
    co_await transferFiles();
    co_await publish();
    co_return true;
}

QCoro::Task<bool> SyncRun::prepare()
{
    if (automatic_ && sync_.readerOrSpeechActive()) {
        co_return false; // a book opened meanwhile: the run waits for its close
    }
    checkCancelled();
    // Every book needs its fingerprint: the server names its files by it.
    const SqlRows unnamed = co_await DatabaseControllerLocalLibraryOperations::getMd5NullBooks();
    if (!unnamed.isEmpty()) {
        co_await SyncDatabaseMerge::fixNullData(unnamed);
    }
    // Mounts saved before the credential sync key was set get their passwords sealed
    // now: the snapshot below is what a publish sends.
    if (auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
        const int sealed = co_await mounts->sealPasswordsWithSyncKey();
        if (sealed > 0) {
            co_await syncLog(QStringLiteral("startSync"),
                             QStringLiteral("sealed the passwords of %1 mounts with the credential sync key").arg(sealed));
        }
        checkCancelled();
    }
    // The record of the last run stands in while the library is unchanged since.
    co_await snapshot_.refresh(sync_.lastRecordCopy());
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    for (const QString& folder : {SyncServiceController::syncRootPath, SyncServiceController::bookFolderPath(),
                                  SyncServiceController::coverFolderPath(), SyncServiceController::fontFolderPath()}) {
        if (!co_await cloud->checkFileExist(folder, sync_.transferCancelToken())) {
            co_await cloud->createFolder(folder, sync_.transferCancelToken());
        }
    }
    co_await removeStaleStaging();
    co_return true;
}

QCoro::Task<bool> SyncRun::readBackend()
{
    // One look at the server's "book.db": absent, or how it looks now.
    fingerprint_ = co_await remoteFingerprint(false);
    checkCancelled();
    if (fingerprint_ == QLatin1String("absent")) {
        co_return false;
    }
    // Nothing changed on either side since this device last read or wrote the server's
    // database: its revision says so without the download. A store that gives none is
    // compared by the MD5 of a download, as is any run with a change here to merge.
    const QString recordedMd5 = SyncPreferences::get(QStringLiteral("cloudMd5"), QStringLiteral("null"));
    if (fingerprint_.startsWith(QLatin1String("rev:")) && recordedMd5 != QLatin1String("null")
        && SyncPreferences::get(QStringLiteral("cloudRevision"), QStringLiteral("null")) == fingerprint_
        && SyncPreferences::get(QStringLiteral("dbMd5"), QStringLiteral("null")) == snapshot_.md5()) {
        backendMd5_ = recordedMd5;
        co_return true;
    }
    co_return co_await downloadBackend();
}

QCoro::Task<bool> SyncRun::downloadBackend()
{
    QPointer<SyncServiceController> self = alive_;
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    const QString remote = SyncServiceController::syncRootPath + SyncServiceController::databaseFileName;
    cloudPath_ = runDocumentsFolder() + QStringLiteral("/cloudDb.db");
    SyncDatabaseFiles::deleteFile(cloudPath_);
    const CloudInterface::Progress onProgress = [self](qint64 done, qint64 all) {
        if (self) {
            self->changeStatus(S::current().getCloudData(), 1, done, all, 1);
        }
    };
    co_await cloud->downloadFile(remote, cloudPath_, sync_.transferCancelToken(), onProgress);
    checkCancelled();
    co_await sync_.stepHook(QStringLiteral("downloaded"));
    checkCancelled();
    backendMd5_ = SyncDatabaseFiles::fileMd5(cloudPath_);
    SyncDatabaseFiles::deleteFile(previousPath_);
    QFile::copy(cloudPath_, previousPath_);
    if (fingerprint_.isEmpty()) {
        fingerprint_ = QStringLiteral("md5:") + *backendMd5_;
    }
    // Nothing is merged from a copy SQLite does not find whole.
    const QString damage = co_await SyncDatabaseFiles::damageOf(cloudPath_);
    checkCancelled();
    if (!damage.isEmpty()) {
        co_return co_await setDamagedAside(damage);
    }
    // A copy this version cannot read is refused, an older one upgraded when the user agrees.
    upgraded_ = co_await SyncQuestions(sync_).checkUpdate(cloudPath_);
    co_return true;
}

QCoro::Task<bool> SyncRun::compare()
{
    co_await snapshot_.refresh();
    localChanged_ = SyncPreferences::get(QStringLiteral("dbMd5"), QStringLiteral("null")) != snapshot_.md5();
    // A device that never synced has "null" here, and so finds the server changed.
    const QString recorded = SyncPreferences::get(QStringLiteral("cloudMd5"), QStringLiteral("null"));
    backendChanged_ = recorded != *backendMd5_;
    newEmptyDevice_ = false;
    if (recorded == QLatin1String("null")) {
        const qint64 books = co_await SyncDatabaseFiles::bookCount(snapshot_.path());
        newEmptyDevice_ = books == 0;
    }
    if (!localChanged_ && !backendChanged_ && !upgraded_) {
        backendMd5_.reset(); // files only
        co_await releaseCrashGuard();
        co_return false;
    }
    comparison_ = co_await SyncDatabaseFiles::compareBooks(cloudPath_, snapshot_.path());
    co_return true;
}

QCoro::Task<bool> SyncRun::ask()
{
    // The server's side changed: the conflict rule decides, even when nothing changed here.
    const QString lastSyncTime = sync_.updateTime() == QLatin1String("none") ? S::current().syncNeverSynced()
                                                                             : convertTimeStampToDate(sync_.updateTime().toLongLong());
    // What each answer replaces, counted against this device's record of its last sync.
    std::optional<SyncChangeCounts> local;
    std::optional<SyncChangeCounts> server;
    QString uncounted;
    try {
        local = co_await SyncChangeSummary::since(SyncLastRecord::path(), snapshot_.path());
        server = co_await SyncChangeSummary::since(SyncLastRecord::path(), cloudPath_);
    } catch (const std::exception& error) {
        uncounted = errorText(error);
    }
    if (!uncounted.isEmpty()) {
        // The question is asked all the same, without the numbers.
        debugLog(QStringLiteral("sync"), QStringLiteral("the changes since the last sync were not counted: ") + uncounted);
        local.reset();
        server.reset();
    }
    const std::optional<SyncMergeKind> answer = co_await SyncQuestions(sync_).resolveConflict(lastSyncTime, local, server);
    checkCancelled();
    if (!answer) {
        co_return false;
    }
    result_.merge = *answer;
    co_return true;
}

QCoro::Task<> SyncRun::mergeFirstUpload()
{
    // The server has no database, but its book folder may still hold files: only the
    // books whose file is gone there leave the library.
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    const QStringList names = co_await cloud->getFileNameList(SyncServiceController::bookFolderPath());
    const QSet<QString> present(names.begin(), names.end());
    const SqlRows remote = co_await DatabaseControllerLocalLibraryOperations::getRemoteBooks();
    QList<qint64> gone;
    QStringList titles;
    for (const SqlRow& row : remote) {
        if (!present.contains(runBookFileName(row))) {
            gone.append(row.value(QStringLiteral("book_id")).toLongLong());
            titles.append(row.value(QStringLiteral("name")).toString());
        }
    }
    // Books from another server keep their rows and reading data unless the user says.
    if (!gone.isEmpty()) {
        const bool remove = co_await SyncQuestions(sync_).removeBooksNotOnServer(titles);
        if (!remove) {
            gone.clear();
        }
    }
    checkCancelled();
    co_await DatabaseControllerLocalLibraryOperations::deleteBooksAndResetAllStatus(gone);
    const QDir images(runDocumentsFolder() + QStringLiteral("/image"));
    for (qint64 id : gone) {
        QFile::remove(images.filePath(QString::number(id) + QStringLiteral(".jpg")));
        QFile::remove(images.filePath(QString::number(id) + QStringLiteral(".bak")));
    }
    co_await releaseCrashGuard();
    co_await runReloadLibraryList();
}

QCoro::Task<> SyncRun::merge()
{
    if (result_.merge != SyncMergeKind::fromCloud) {
        backendMd5_.reset(); // this library becomes the server's: ours is recorded at publication
    }
    SqlRows onlyInLocal = comparison_.onlyInSecond;
    if (result_.merge == SyncMergeKind::fromLocal) {
        onlyInLocal = co_await booksTheMergeMayRemove(onlyInLocal);
    } else if (result_.merge == SyncMergeKind::fromCloud) {
        // The library the server's replaces stays restorable.
        co_await SyncKeptCopies::keepLibrary(sync_.now());
        SyncKeptCopies::pruneBookFiles(sync_.now());
        checkCancelled();
    }
    const QStringList deletions = co_await sync_.mergeData(result_.merge, onlyInLocal, comparison_.onlyInFirst, cloudPath_, localPath_);
    for (const QString& path : deletions) {
        if (!pendingCloudDeletions_.contains(path)) {
            pendingCloudDeletions_.append(path);
        }
    }
    co_await releaseCrashGuard();
}

QCoro::Task<SqlRows> SyncRun::booksTheMergeMayRemove(SqlRows onlyInLocal)
{
    SqlRows kept;
    SqlRows stranded;
    QStringList titles;
    QSet<QString> present;
    bool listed = false;
    for (const SqlRow& row : onlyInLocal) {
        if (row.value(QStringLiteral("syncStatus")).toString() != QLatin1String("remote")) {
            kept.append(row);
            continue;
        }
        if (!listed) {
            const QStringList names = co_await sync_.cloudService()->getFileNameList(SyncServiceController::bookFolderPath(),
                                                                                    sync_.transferCancelToken());
            present = QSet<QString>(names.begin(), names.end());
            listed = true;
        }
        // Its file is still on the server: the published library names it again.
        if (!present.contains(runBookFileName(row))) {
            stranded.append(row);
            titles.append(row.value(QStringLiteral("name")).toString());
        }
    }
    if (!stranded.isEmpty()) {
        const bool remove = co_await SyncQuestions(sync_).removeBooksNotOnServer(titles);
        if (remove) {
            kept.append(stranded);
        }
    }
    checkCancelled();
    co_return kept;
}

QCoro::Task<bool> SyncRun::setDamagedAside(QString damage)
{
    const QString remote = SyncServiceController::syncRootPath + SyncServiceController::databaseFileName;
    const QString keptName = SyncServiceController::databaseFileName + QStringLiteral(".damaged-")
                             + sync_.now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    co_await syncLog(QStringLiteral("startSync"), QStringLiteral("the library on the server cannot be read: ") + damage);
    if (!co_await SyncQuestions(sync_).publishOverDamaged(damage, keptName)) {
        throw SyncRunFailure(S::current().syncServerLibraryDamagedKept(damage));
    }
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    const QString keptPath = SyncServiceController::syncRootPath + keptName;
    if (cloud->capabilities().rename) {
        co_await cloud->renameFile(remote, keptPath, sync_.transferCancelToken());
        checkCancelled();
        fingerprint_ = QStringLiteral("absent");
    } else {
        // The drives cannot rename: the copy downloaded here goes up under the kept name,
        // and the publication replaces the damaged file only while it is the one we read.
        QString failure;
        try {
            co_await sync_.fileTransfers().uploadStaged(keptPath, cloudPath_, {});
        } catch (const std::exception& error) {
            if (cloudErrorKind(std::current_exception()) == CloudErrorKind::cancelled) {
                throw;
            }
            failure = userErrorText(error, QStringLiteral("sync run"));
        }
        if (!failure.isEmpty()) {
            throw SyncRunFailure(S::current().syncServerLibraryDamagedNotKept(keptName, failure));
        }
        checkCancelled();
    }
    SyncDatabaseFiles::deleteFile(cloudPath_);
    SyncDatabaseFiles::deleteFile(previousPath_);
    cloudPath_.clear();
    backendMd5_.reset();
    co_return false;
}

QCoro::Task<> SyncRun::removeStaleStaging()
{
    static const QRegularExpression staging(
        QStringLiteral("^.+\\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp$"));
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    const QDateTime cutOff = sync_.now().addSecs(-runStagingKeptSeconds);
    // Once a day: listing every folder at every run costs as much as the rest of an
    // unchanged run, and a server that lists slowly (rclone hashes each file) far more.
    const QDateTime swept = QDateTime::fromMSecsSinceEpoch(
        SyncPreferences::get(QStringLiteral("stagingSweptAt"), QStringLiteral("0")).toLongLong(), Qt::UTC);
    if (swept > cutOff && swept <= sync_.now()) {
        co_return;
    }
    bool sweptAll = true;
    for (const QString& folder : {SyncServiceController::syncRootPath, SyncServiceController::bookFolderPath(),
                                  SyncServiceController::coverFolderPath(), SyncServiceController::fontFolderPath()}) {
        checkCancelled();
        QString failure;
        try {
            const QList<CloudFileInfo> files = co_await cloud->listFiles(folder, sync_.transferCancelToken());
            for (const CloudFileInfo& file : files) {
                // A staging file of a run still going is younger than a day.
                if (file.isFolder || !staging.match(file.name).hasMatch() || !file.modifiedTime.isValid()
                    || file.modifiedTime >= cutOff) {
                    continue;
                }
                co_await cloud->deleteFile(folder + file.name, sync_.transferCancelToken());
                debugLog(QStringLiteral("sync"), QStringLiteral("removed an interrupted upload: ") + folder + file.name);
            }
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        checkCancelled();
        if (!failure.isEmpty()) {
            // Housekeeping: the run goes on, the next one tries again.
            debugLog(QStringLiteral("sync"), QStringLiteral("staging files not cleared in ") + folder + QStringLiteral(": ") + failure);
            sweptAll = false;
        }
    }
    if (sweptAll) {
        co_await SyncPreferences::put(QStringLiteral("stagingSweptAt"), QString::number(sync_.now().toMSecsSinceEpoch()));
    }
}

QCoro::Task<> SyncRun::transferFiles()
{
    const QList<SyncItemFailure> failed = co_await sync_.fileTransfers().syncFile();
    result_.itemFailures.append(failed);
    checkCancelled();
    // The snapshot now holds the statuses the transfers wrote.
    co_await snapshot_.refresh();
    coverRows_ = co_await sync_.fileTransfers().uploadMountedCovers(snapshot_.path());
    checkCancelled();
}

QCoro::Task<> SyncRun::publish()
{
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    if (result_.merge == SyncMergeKind::first || result_.merge == SyncMergeKind::fromLocal) {
        co_await enter(SyncPhase::publishing);
        co_await publishDatabase(snapshot_.path(), snapshot_.md5());
        const QStringList unused = co_await sync_.fileTransfers().unusedMountedCovers(coverRows_);
        for (const QString& path : unused) {
            if (!pendingCloudDeletions_.contains(path)) {
                pendingCloudDeletions_.append(path);
            }
        }
        // Only now that no published database names them any more, and only what this
        // device itself had at its last sync and removed since.
        const QSet<QString> removedHere = co_await SyncLastRecord::serverPaths();
        // A custom stream cover that neither library names is an orphan nobody uses.
        const bool backendRead = !cloudPath_.isEmpty() && QFileInfo::exists(previousPath_);
        QSet<QString> namedOnServer;
        if (backendRead) {
            // Not a conditional expression: g++ 12 mishandles its temporaries across a wait.
            namedOnServer = co_await SyncLastRecord::serverPathsOf(previousPath_);
        }
        const QString customCovers = SyncServiceController::coverFolderPath() + QStringLiteral("stream_");
        const QStringList deletions = pendingCloudDeletions_;
        for (const QString& path : deletions) {
            checkCancelled();
            const bool orphan = backendRead && path.startsWith(customCovers) && !namedOnServer.contains(path);
            if (!removedHere.contains(path) && !orphan) {
                debugLog(QStringLiteral("sync"), QStringLiteral("kept on the server, not removed on this device: ") + path);
                continue;
            }
            if (co_await cloud->checkFileExist(path, sync_.transferCancelToken())) {
                co_await cloud->deleteFile(path);
            }
        }
    }
    if (upgraded_ && result_.merge == SyncMergeKind::fromCloud) {
        // The upgraded copy replaces the older one on the server.
        co_await enter(SyncPhase::publishing);
        co_await publishDatabase(cloudPath_, SyncDatabaseFiles::fileMd5(cloudPath_));
        backendMd5_.reset();
    }
    if (backendMd5_) {
        // Merged from the server as it stands: what this device holds of it now, read at
        // the revision the run began with.
        co_await recordBackend(*backendMd5_);
        co_await recordRevision();
    }
    co_await SyncPreferences::put(QStringLiteral("dbMd5"), snapshot_.md5());
    sync_.setLastRecordCopy(SyncLastRecord::keep(snapshot_));
}

QCoro::Task<> SyncRun::guardLibrary()
{
    // Taken here, not at the start: a run with nothing to merge changes nothing here, and
    // a copy of a large library is most of such a run's time.
    if (!guardHeld_) {
        guardHeld_ = co_await SyncCrashGuard::begin();
    }
}

QCoro::Task<> SyncRun::releaseCrashGuard()
{
    if (guardHeld_) {
        co_await SyncCrashGuard::finish(false);
        guardHeld_ = false;
    }
}

QCoro::Task<QString> SyncRun::remoteFingerprint(bool allowDownload)
{
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    const QString remote = SyncServiceController::syncRootPath + SyncServiceController::databaseFileName;
    const std::optional<CloudFileInfo> info = co_await sync_.fileTransfers().remoteFileInfo(remote);
    if (!info) {
        co_return QStringLiteral("absent");
    }
    if (!info->revision.isEmpty()) {
        co_return QStringLiteral("rev:") + info->revision;
    }
    // Times in whole seconds (FTP) cannot tell apart two writes of one size in a second.
    if (info->size > 0 && info->modifiedTime.isValid() && info->modifiedTime.time().msec() != 0) {
        co_return QStringLiteral("stat:%1|%2").arg(info->size).arg(info->modifiedTime.toMSecsSinceEpoch());
    }
    if (!allowDownload) {
        co_return QString(); // the caller takes the MD5 of its own download
    }
    const QString scratch = runDocumentsFolder() + QStringLiteral("/cloudDb_check.db");
    SyncDatabaseFiles::deleteFile(scratch);
    QString md5;
    std::exception_ptr failure;
    try {
        co_await cloud->downloadFile(remote, scratch, sync_.transferCancelToken());
        md5 = SyncDatabaseFiles::fileMd5(scratch);
    } catch (...) {
        failure = std::current_exception();
    }
    SyncDatabaseFiles::deleteFile(scratch);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return QStringLiteral("md5:") + md5;
}

QCoro::Task<> SyncRun::publishDatabase(QString localFile, QString md5)
{
    const CancelToken token = sync_.transferCancelToken();
    token.throwIfCancelled();
    const QString finalPath = SyncServiceController::syncRootPath + SyncServiceController::databaseFileName;
    const QString staging = finalPath + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const std::shared_ptr<CloudInterface> cloud = sync_.cloudService();
    std::exception_ptr failure;
    QPointer<SyncServiceController> self = alive_;
    try {
        // Named, not a temporary: g++ 12 mishandles temporaries that live across a suspension.
        const CloudInterface::Progress onProgress = [self](qint64 done, qint64 all) {
            if (self) {
                self->changeStatus(S::current().dbUpdating(), 1, done, all, 1);
            }
        };
        co_await cloud->uploadFile(staging, localFile, token, onProgress);
        token.throwIfCancelled();
        if (fingerprint_ != QLatin1String("absent") && QFileInfo::exists(previousPath_)) {
            // What this publication replaces stays beside it, whole or not at all.
            co_await sync_.fileTransfers().uploadStaged(finalPath + QStringLiteral(".previous"), previousPath_, {});
            token.throwIfCancelled();
        }
        co_await sync_.stepHook(QStringLiteral("publish"));
        token.throwIfCancelled();
        // Someone published since we read the server: ours would overwrite it unseen.
        const QString seen = co_await remoteFingerprint(true);
        if (seen != fingerprint_) {
            throw SyncBackendMoved();
        }
        co_await sync_.stepHook(QStringLiteral("write"));
        token.throwIfCancelled();
        // The store checks it again where it can: a file published since our read is refused.
        CloudWriteCondition condition;
        if (fingerprint_ == QLatin1String("absent")) {
            condition.mustBeAbsent = true;
        } else if (fingerprint_.startsWith(QLatin1String("rev:"))) {
            condition.revision = fingerprint_.mid(4);
        }
        co_await cloud->publishUploadedFileIf(staging, finalPath, localFile, token, condition);
        co_await recordBackend(md5);
    } catch (...) {
        failure = std::current_exception();
    }
    if (cloudErrorKind(failure) == CloudErrorKind::conflict) {
        failure = std::make_exception_ptr(SyncBackendMoved());
    }
    QString cleanupFailure;
    try {
        if (co_await cloud->checkFileExist(staging, sync_.transferCancelToken())) {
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
    // The published file is the server's now: a later publication compares against it.
    fingerprint_ = co_await remoteFingerprint(false);
    if (fingerprint_.isEmpty()) {
        fingerprint_ = QStringLiteral("md5:") + md5;
    }
    co_await recordRevision();
}

QCoro::Task<> SyncRun::recordBackend(QString md5)
{
    // A revision recorded before stands for an older file now: it must not match.
    co_await SyncPreferences::put(QStringLiteral("cloudRevision"), QStringLiteral("null"));
    co_await SyncPreferences::put(QStringLiteral("cloudMd5"), md5);
    sync_.setUpdateTime(QString::number(QDateTime::currentMSecsSinceEpoch()));
    co_await SyncPreferences::put(QStringLiteral("updateTime"), sync_.updateTime());
}

QCoro::Task<> SyncRun::recordRevision()
{
    const QString revision = fingerprint_.startsWith(QLatin1String("rev:")) ? fingerprint_ : QStringLiteral("null");
    co_await SyncPreferences::put(QStringLiteral("cloudRevision"), revision);
}

QCoro::Task<> SyncRun::reportFailure(std::exception_ptr failure, bool versionRefused)
{
    const QString error = redactSecrets(errorText(failure));
    const bool cancelled = cloudErrorKind(failure) == CloudErrorKind::cancelled;
    result_.outcome = cancelled ? SyncRunResult::Outcome::cancelled : SyncRunResult::Outcome::failed;
    // The log below keeps the error's kind and status; the person reads what happened.
    result_.failure = redactSecrets(userErrorText(failure, QStringLiteral("sync run")));
    sync_.clearParallelStage();
    const QString text = QStringLiteral("mode=") + (automatic_ ? QStringLiteral("auto") : QStringLiteral("manual"))
                         + QStringLiteral(", reason=") + reason_ + QStringLiteral(", mergeType=") + syncMergeKindText(result_.merge)
                         + QStringLiteral(", serverState=") + (sync_.isConnected() ? QStringLiteral("true") : QStringLiteral("false"))
                         + QStringLiteral(", error=") + error + QLatin1Char('\n') + currentStackTrace();
    co_await syncLog(QStringLiteral("startSync"), text);
    if (!alive_) {
        co_return;
    }
    UserNotice& notice = UserNotice::current();
    if (cancelled) {
        if (!automatic_) {
            notice.showToast(S::current().syncCancel());
        }
        co_return;
    }
    sync_.cancelTransfers();
    if (versionRefused) {
        if (!automatic_) {
            notice.showError(S::current().syncFailed());
        }
        co_return;
    }
    sync_.markDisconnected(); // the next run connects again first
    if (!automatic_) {
        notice.showError(result_.failure);
    }
}

QCoro::Task<> SyncRun::abandon()
{
    // No answer to the conflict: everything stays as it was, and nothing is said.
    co_await releaseCrashGuard();
    SyncDatabaseFiles::deleteFile(cloudPath_);
    SyncDatabaseFiles::deleteFile(previousPath_);
    snapshot_.remove();
    if (alive_) {
        co_await enter(SyncPhase::cleaningUp);
    }
    pendingCloudDeletions_.clear();
}

QCoro::Task<> SyncRun::cleanUp(bool restore)
{
    if (guardHeld_) {
        const bool restored = co_await SyncCrashGuard::finish(restore);
        guardHeld_ = false;
        if (restored) {
            co_await runReloadLibraryList();
        }
    }
    if (!alive_) {
        co_return;
    }
    const bool reload = touchedLibrary_;
    co_await enter(SyncPhase::cleaningUp);
    SyncDatabaseFiles::deleteFile(cloudPath_);
    SyncDatabaseFiles::deleteFile(previousPath_);
    snapshot_.remove();
    if (reload) {
        QString failure;
        QString tag;
        if (SettingsPageController* settings = runSettings()) {
            try {
                co_await settings->refreshAppColorThemes(!sync_.transferCancelToken().isCancelled());
            } catch (const std::exception& error) {
                failure = errorText(error);
                tag = QStringLiteral("reload_app_color_themes");
            }
        }
        if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>(); stream && failure.isEmpty()) {
            try {
                co_await stream->listing().refreshSortSettingsAfterSync();
            } catch (const std::exception& error) {
                failure = errorText(error);
                tag = QStringLiteral("reload_stream_sorting");
            }
        }
        if (!failure.isEmpty()) {
            sync_.cancelTransfers();
            co_await syncLog(tag, failure + QLatin1Char('\n') + currentStackTrace());
            if (!automatic_) {
                UserNotice::current().showError(withoutErrorKind(failure));
            }
        }
    }
    if (!alive_) {
        co_return;
    }
    pendingCloudDeletions_.clear();
    if (result_.outcome == SyncRunResult::Outcome::completed && !sync_.transferCancelToken().isCancelled() && !automatic_) {
        if (result_.itemFailures.isEmpty()) {
            UserNotice::current().showToast(S::current().syncComplete());
        } else {
            // The run went on without them; each waits for the next run.
            QStringList reasons;
            for (const SyncItemFailure& item : result_.itemFailures) {
                if (!reasons.contains(item.error)) {
                    reasons.append(item.error);
                }
            }
            UserNotice::current().showError(reasons.join(QLatin1Char('\n')));
        }
    }
    emit sync_.changed();
}
