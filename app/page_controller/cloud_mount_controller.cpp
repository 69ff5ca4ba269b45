/*
 * Loads the user's mounts and their libraries, offers the usable ones as stream libraries, and
 * remembers and reconnects the selected one. The constructor launches a start sequence that moves
 * old values, loads the rows, finishes interrupted saves and then restores the selection; the
 * later steps rely on the lists loaded before them. A reload builds its lists aside and then
 * replaces the shared ones, from which the selectable mounts are derived. The signal changed()
 * follows a reload or a new selection. Coroutines can outlast the controller, so a weak pointer is
 * tested after waits before its state is used.
 */
#include "app/page_controller/cloud_mount_controller.h"

#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/initial_data_load.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/cloud_drive_session.h"
#include "app/service/main_controller.h"
#include "app/service/secure_storage_service.h"
#include "platform/app_paths.h"
#include "platform/async_timers.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QSet>

using MountOps = DatabaseControllerCloudMountOperations;

namespace {

// How long the start waits for a restored mount before it decides without an answer. The
// connection attempt itself is not cancelled when the time is up.
constexpr std::chrono::seconds restoreConnectLimit(10);

bool preferenceIsTrue(const QString& text)
{
    // An exact comparison: "True", "1" and an empty text all count as off.
    return text == QLatin1String("true");
}

} // namespace

const QList<CloudMountSourceType>& CloudMountController::mountSourceTypes()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A type without a row here gets the cloud icon from getTypeIcon.
    static const QList<CloudMountSourceType> types{
        {QStringLiteral("webdav"), QStringLiteral("WebDAV"), MountTypeIcon::cloud},
        {QStringLiteral("smb"), QStringLiteral("SMB"), MountTypeIcon::antenna},
        {QStringLiteral("ftp"), QStringLiteral("FTP"), MountTypeIcon::arrowsUpDown},
        {QStringLiteral("opds"), QStringLiteral("OPDS"), MountTypeIcon::book},
        {QStringLiteral("komga"), QStringLiteral("Komga"), MountTypeIcon::collections},
        {QStringLiteral("kavita"), QStringLiteral("Kavita"), MountTypeIcon::collections},
        {QStringLiteral("baidu_netdisk"), QStringLiteral("Baidu Netdisk"), MountTypeIcon::cloudDownload},
        {QStringLiteral("onedrive"), QStringLiteral("OneDrive"), MountTypeIcon::cloud},
        {QStringLiteral("dropbox"), QStringLiteral("Dropbox"), MountTypeIcon::archiveBox},
        {QStringLiteral("cloudreve"), QStringLiteral("Cloudreve"), MountTypeIcon::cloud},
        {QStringLiteral("local_folder"), QStringLiteral("Local Folder"), MountTypeIcon::folder},
    };
    return types;
}

// initialDataReady_ is the last member declared in the class, so the others are already
// constructed if the sequence starts running inside this initialiser. Declaring it earlier would
// let the sequence touch members that do not exist yet.
CloudMountController::CloudMountController(QObject* parent)
    : QObject(parent), initialDataReady_(startInitialLoad(this, [this]() { return startSequence(); }))
{
}

CloudMountController::~CloudMountController() = default;

SecureStorageService& CloudMountController::secure() const
{
    // A store set for testing takes precedence. It is not owned here and must outlive its use by
    // this controller.
    return secure_ ? *secure_ : SecureStorageService::instance();
}

QCoro::Task<> CloudMountController::startSequence()
{
    if (fixedMounts_) {
        co_return; // a page test's list
    }
    QPointer<CloudMountController> self(this);
    try {
        co_await moveSharedSecrets();
    } catch (const std::exception& error) {
        // Tried again at the next start; until then the values stay where they are.
        debugLog(QStringLiteral("mounts"), QStringLiteral("Shared secure values not moved: ") + errorText(error));
    }
    if (!self) {
        co_return;
    }
    // Runs before the load so that a mount it inserts is among the rows read. Unlike the step
    // above, an exception from here or from loadMounts is not caught in this sequence, and the
    // steps after it do not run.
    co_await migrateOldConfig();
    if (!self) {
        co_return;
    }
    co_await loadMounts();
    if (!self) {
        co_return;
    }
    // Needs the loaded list: the ids in it decide which secure values still have an owner.
    co_await finishInterruptedSaves();
    if (!self) {
        co_return;
    }
    co_await restoreSelectedMount();
}

QCoro::Task<> CloudMountController::finishInterruptedSaves()
{
    // Once at start, before anything adds a mount: a sweep racing an add could take keys
    // the add has just written.
    QPointer<CloudMountController> self(this);
    QSet<qint64> ids;
    for (const CloudMount& mount : mounts_) {
        if (const std::optional<qint64> id = mount.numericId()) {
            ids.insert(*id);
        }
    }
    try {
        co_await sweepOrphanedSecrets(ids);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("mounts"), QStringLiteral("Secure values of deleted mounts stay: ") +
                                               QString::fromUtf8(error.what()));
    }
    if (!self) {
        co_return;
    }
    // Has a try block of its own, so a failed sweep does not keep the cover renames from being
    // finished.
    try {
        co_await finishRekeyJournal(AppPaths::documentsDir());
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("mounts"), QStringLiteral("Renamed covers stay unfinished: ") +
                                               QString::fromUtf8(error.what()));
    }
}

QCoro::Task<QString> CloudMountController::preference(QString key, QString fallback)
{
    MainController* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        co_return fallback;
    }
    const QString value = co_await main->getGlobalData(key, fallback);
    co_return value;
}

QCoro::Task<> CloudMountController::migrateOldConfig()
{
    SecureStorageService& store = secure();
    const QString url = co_await store.getSecureData(QStringLiteral("mountWebdavUrl"), QString());
    const QString account = co_await store.getSecureData(QStringLiteral("mountWebdavAccount"), QString());
    const QString password = co_await store.getSecureData(QStringLiteral("mountWebdavPassword"), QString());
    // One missing value is enough to migrate nothing. This is also the way out on later starts,
    // because the old keys are removed at the end of a migration.
    if (url.isEmpty() || account.isEmpty() || password.isEmpty()) {
        co_return;
    }
    const std::optional<qint64> id = co_await MountOps::insertCloudMount(QStringLiteral("WebDAV"), QStringLiteral("webdav"));
    if (id) {
        co_await store.putSecureData(secureKey(*id, QStringLiteral("url")), url);
        co_await store.putSecureData(secureKey(*id, QStringLiteral("account")), account);
        co_await store.putSecureData(secureKey(*id, QStringLiteral("password")), password);
    }
    co_await store.removeSecureData(QStringLiteral("mountWebdavUrl"));
    co_await store.removeSecureData(QStringLiteral("mountWebdavAccount"));
    co_await store.removeSecureData(QStringLiteral("mountWebdavPassword"));
}

QCoro::Task<> CloudMountController::loadMounts()
{
    if (fixedMounts_) {
        emit changed();
        co_return;
    }
    QPointer<CloudMountController> self(this);
    // Comes before the reads, so that default libraries it creates are part of what is loaded.
    co_await MountOps::ensureDefaultCloudMountLibraries();
    if (!self) {
        co_return;
    }
    const SqlRows rows = co_await MountOps::queryAllCloudMounts();
    // Gone while the database answered (a closing window): nothing is written.
    if (!self) {
        co_return;
    }
    // Filled aside because the secure values of each mount are awaited one by one; until the list
    // is complete, mounts() goes on returning the previous one.
    QList<CloudMount> loaded;
    for (const SqlRow& row : rows) {
        CloudMount mount = CloudMount::fromMap(row);
        // The callee keeps a reference to this local across its own waits. That holds because the
        // local lives in this coroutine's frame, which stays until the call has finished.
        co_await loadSecureValues(mount);
        if (!self) {
            co_return;
        }
        loaded.append(std::move(mount));
    }
    mounts_ = loaded;
    QSet<qint64> ids;
    for (const CloudMount& mount : mounts_) {
        if (const std::optional<qint64> id = mount.numericId()) {
            ids.insert(*id);
        }
    }
    // Drops the token sessions of mounts that are gone and keeps the others as they are. With
    // sessions for 3 and 7 and only mount 3 loaded, 7 is erased; erase returns the next position,
    // so the loop must not advance a second time.
    for (auto it = driveSessions_.begin(); it != driveSessions_.end();) {
        it = ids.contains(it.key()) ? std::next(it) : driveSessions_.erase(it);
    }

    const SqlRows libraryRows = co_await MountOps::queryAllCloudMountLibraries();
    QList<CloudMountLibrary> libraries;
    bool undecided = false;
    for (const SqlRow& row : libraryRows) {
        libraries.append(CloudMountLibrary::fromMap(row));
        // One library without import options is enough to have the preferences read below.
        undecided = undecided || !libraries.back().importOptions;
    }
    if (undecided) {
        bool flags[4] = {};
        // The order matters: flags[i] holds the answer for keys[i], and the four flags are passed
        // to MountImportOptions by position.
        const char* keys[4] = {"readMetadataTagsOnImport", "readMetadataSeriesOnImport",
                               "readMetadataSeriesOrderOnImport", "useFilenameAsBookTitle"};
        for (int i = 0; i < 4; ++i) {
            const QString text = co_await preference(QString::fromLatin1(keys[i]), QStringLiteral("false"));
            flags[i] = preferenceIsTrue(text);
        }
        const MountImportOptions defaults(flags[0], flags[1], flags[2], flags[3]);
        co_await MountOps::initializeCloudMountImportOptions(defaults);
        // Gives the lists in memory the same defaults that were just handed to the database,
        // without a second read. Libraries with options of their own keep them.
        for (CloudMountLibrary& library : libraries) {
            if (!library.importOptions) {
                library.importOptions = defaults;
            }
        }
    }
    if (!self) {
        co_return;
    }
    libraries_ = libraries;
    // The selection is a copy, so it is looked up again by its key to pick up the reloaded values.
    // This has to follow both list assignments, because activatedMounts reads them. A mount that
    // is no longer offered leaves no selection, while the stored preference is not touched here.
    if (selectedStreamMount_) {
        const QString key = selectedStreamMount_->selectionKey();
        selectedStreamMount_.reset();
        for (const CloudMount& mount : activatedMounts()) {
            if (mount.selectionKey() == key) {
                selectedStreamMount_ = mount;
                break;
            }
        }
    }
    emit changed();
}

QList<CloudMountLibrary> CloudMountController::librariesForMount(qint64 mountId) const
{
    QList<CloudMountLibrary> out;
    for (const CloudMountLibrary& library : libraries_) {
        if (library.mountId == mountId) {
            out.append(library);
        }
    }
    return out;
}

QList<CloudMount> CloudMountController::activatedMounts() const
{
    if (fixedMounts_) {
        return *fixedMounts_;
    }
    QList<CloudMount> out;
    for (const CloudMount& mount : mounts_) {
        if (!(mount.libraryMode || mount.streamEnabled) || !mount.isConfigured()) {
            continue;
        }
        if (mount.type == QLatin1String("opds")) {
            out.append(mount);
            continue;
        }
        if (const std::optional<qint64> id = mount.numericId()) {
            // A mount with two libraries gives two entries, and one without libraries gives none.
            for (const CloudMountLibrary& library : librariesForMount(*id)) {
                out.append(mount.asLibraryMount(library));
            }
        }
    }
    return out;
}

void CloudMountController::setMounts(QList<CloudMount> mounts)
{
    // An empty list counts as fixed too, because the optional then holds a value; the start
    // sequence and loadMounts then leave the database alone.
    fixedMounts_ = std::move(mounts);
    emit changed();
}

bool CloudMountController::selectStreamMount(std::optional<CloudMount> mount)
{
    selectedStreamMount_ = std::move(mount);
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        if (selectedStreamMount_) {
            // The write is not awaited, so listeners of changed() may run before it is finished;
            // the selection in memory is already the new one. Without a MainController the choice
            // lives in memory only.
            launchDetached(main->putGlobalData(selectedStreamMountKey, selectedStreamMount_->selectionKey()),
                           QStringLiteral("selected stream mount"));
        } else {
            main->removeData(selectedStreamMountKey);
        }
    }
    emit changed();
    return true;
}

QCoro::Task<> CloudMountController::restoreSelectedMount()
{
    const QString stored = co_await preference(selectedStreamMountKey, QString());
    if (stored.isEmpty()) {
        co_return;
    }
    const QList<CloudMount> candidates = activatedMounts();
    std::optional<CloudMount> found;
    for (const CloudMount& mount : candidates) {
        if (mount.selectionKey() == stored) {
            found = mount;
            break;
        }
    }
    bool numbered = false;
    const qint64 bare = stored.toLongLong(&numbered);
    // Tried only when no full key matched, so an exact match wins. A stored "12" is compared as
    // the number 12, and a mount without a numeric id cannot equal it.
    if (!found && numbered) {
        // A bare id, as older versions stored it.
        for (const CloudMount& mount : candidates) {
            if (mount.numericId() == bare) {
                found = mount;
                break;
            }
        }
    }
    // The stored key matches nothing on offer, so it is removed and the next start does not look
    // for it again.
    if (!found) {
        if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
            main->removeData(selectedStreamMountKey);
        }
        co_return;
    }
    selectedStreamMount_ = found;
    emit changed();
    // Not awaited, so the start sequence ends while the connection is still being made, with the
    // selection already announced. Whoever needs the outcome waits on restoredConnection().
    restoredConnection_ = share(connectRestoredMount(QPointer<CloudMountController>(this), *found));
}

QCoro::Task<> CloudMountController::connectRestoredMount(QPointer<CloudMountController> self, CloudMount mount)
{
    StreamBookController* stream = ControllerRegistry::instance().tryFind<StreamBookController>();
    if (!self) {
        co_return;
    }
    bool connected = false;
    if (stream) {
        // Whichever ends first: the connection or the deadline.
        Completer<bool> outcome;
        const QPointer<StreamBookController> streamAlive(stream);
        // Neither lambda captures anything, and that must stay so: captures live in the lambda
        // object, which goes when this function ends, while the slower of the two coroutines may
        // still be running. Parameters are copied into the coroutine's own frame.
        const auto connecting = [](QPointer<StreamBookController> target, CloudMount chosen,
                                   Completer<bool> done) -> QCoro::Task<> {
            bool result = false;
            try {
                if (target) {
                    const bool connected = co_await target->connectToMount(chosen);
                    result = connected;
                }
            } catch (const std::exception& error) {
                debugLog(QStringLiteral("mounts"), QStringLiteral("Restored library did not connect: ") +
                                                       QString::fromUtf8(error.what()));
            }
            // The deadline may have answered first, and an outcome is completed only once. A
            // connection that threw still arrives here with false, so the waiting side does not
            // have to sit out the deadline.
            if (!done.isCompleted()) {
                done.complete(result);
            }
        };
        const auto deadline = [](QPointer<StreamBookController> target, std::function<QCoro::Task<>()> wait,
                                 Completer<bool> done) -> QCoro::Task<> {
            co_await wait();
            if (!done.isCompleted()) {
                // Past the limit: a connected flat library with cached books still counts.
                done.complete(target && target->connector() && target->hasFlatCachedContent());
            }
        };
        std::function<QCoro::Task<>()> wait = self->restoreDeadline_;
        if (!wait) {
            wait = []() { return delay(restoreConnectLimit); };
        }
        launchDetached(connecting(streamAlive, mount, outcome), QStringLiteral("restored library"));
        launchDetached(deadline(streamAlive, wait, outcome), QStringLiteral("restored library deadline"));
        // A connection made after 3 s decides at 3 s; one still pending at the 10 s limit leaves
        // the decision to the deadline, and its later result is ignored.
        connected = co_await outcome.future();
        if (!self) {
            co_return;
        }
        // A connection whose listing ended in an error counts as failed, unless cached books of a
        // flat library can be shown instead.
        if (connected && streamAlive && streamAlive->listing().error() && !streamAlive->hasFlatCachedContent()) {
            connected = false;
        }
    }
    // Compared by key because the selection may have changed during the wait; falling back now
    // would throw away the newer choice.
    const std::optional<CloudMount>& now = self->selectedStreamMount_;
    if (!now || now->selectionKey() != mount.selectionKey()) {
        co_return; // the user chose another library meanwhile
    }
    // Also reached when no StreamBookController is registered, since connected then stays false.
    if (!connected) {
        self->fallbackToLocal();
    }
}

void CloudMountController::fallbackToLocal()
{
    selectedStreamMount_.reset();
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        main->removeData(selectedStreamMountKey);
    }
    emit changed();
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        // Comes last, so listeners of changed() have already been told that nothing is selected
        // when the stream library closes its connection.
        stream->disconnect();
    }
}

QCoro::Task<> CloudMountController::runWithMountLoading(QString title, std::function<QCoro::Task<>()> action)
{
    MainController* main = ControllerRegistry::instance().tryFind<MainController>();
    if (main) {
        main->loadingUpdate(title, S::current().loading());
    }
    try {
        // The action is a by-value parameter, so what it captured lives in this frame for as long
        // as its task runs.
        co_await action();
    } catch (...) {
        // Without this an action that throws would leave the loading overlay open. The exception
        // still reaches the caller.
        if (main) {
            main->loadingEnd();
        }
        throw;
    }
    if (main) {
        main->loadingEnd();
    }
}

MountTypeIcon CloudMountController::getTypeIcon(const QString& type)
{
    if (type == QLatin1String("local_folder")) {
        return MountTypeIcon::folder;
    }
    for (const CloudMountSourceType& row : mountSourceTypes()) {
        if (row.type == type) {
            return row.icon;
        }
    }
    return MountTypeIcon::cloud;
}

QString CloudMountController::internationalDriveName(const QString& type)
{
    // Any type other than "onedrive" gets the Dropbox name, so callers must pass one of these two
    // drive types.
    return type == QLatin1String("onedrive") ? S::current().oneDriveProviderName() : S::current().dropboxProviderName();
}

QString CloudMountController::secureKey(qint64 mountId, const QString& suffix)
{
    // Mount 7 and the suffix "url" give "mount_7_url". Values already in the keychain are found by
    // this form, so changing it would cut mounts off from their stored secrets.
    return QStringLiteral("mount_") + QString::number(mountId) + QLatin1Char('_') + suffix;
}
