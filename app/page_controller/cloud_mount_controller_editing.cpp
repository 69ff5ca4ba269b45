/*
 * Saves edits to existing mounts: address and credentials, the settings of each kind of mount, and
 * single switches. The address edit plans libraries and key changes first, then writes secure
 * values, then commits the rows in one transaction, and touches files only after the commit. The
 * local folder, Komga and Baidu edits build a column map and share saveMountSettings, which plans
 * libraries against the new columns. Secure storage is outside the transaction, so edits that
 * write it put old values back by hand when the commit fails. Successful saves end by reloading
 * the mounts, and the larger ones then restore the selection taken beforehand.
 */
#include "app/page_controller/cloud_mount_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/reading_list_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/opds_service.h"
#include "app/service/mount_credential_crypto.h"
#include "app/service/secure_storage_service.h"
#include "app/service/user_notice.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QFile>

#include <algorithm>
#include <exception>

using MountOps = DatabaseControllerCloudMountOperations;
using StreamOps = DatabaseControllerStreamLibraryOperations;

namespace {

// Keeps the thread count within 1 to 5: 0 becomes 1, 9 becomes 5 and 3 stays 3.
int editingClampThreads(int count)
{
    return std::clamp(count, 1, 5);
}

// The stream, library and scan columns every kind's settings save writes.
QVariantMap editingSettingColumns(const QString& alias, bool streamEnabled, int streamCacheSize, bool libraryMode,
                                  bool multiThreadScan, int threadCount)
{
    QVariantMap columns;
    columns.insert(QStringLiteral("alias"), alias);
    // Flags are stored as 1 or 0. The cache size goes in as given, while the thread count is
    // limited first.
    columns.insert(QStringLiteral("streamEnabled"), streamEnabled ? 1 : 0);
    columns.insert(QStringLiteral("streamCacheSize"), streamCacheSize);
    columns.insert(QStringLiteral("libraryMode"), libraryMode ? 1 : 0);
    columns.insert(QStringLiteral("multiThreadScan"), multiThreadScan ? 1 : 0);
    columns.insert(QStringLiteral("scanThreadCount"), editingClampThreads(threadCount));
    return columns;
}


} // namespace

// Compares with the loaded mount, where an unset url or account equals an empty string. An id that
// is not loaded gives false, whereas updateMountSteps compares such a mount against empty strings.
bool CloudMountController::mountKeyChanges(qint64 mountId, const QString& url, const QString& account) const
{
    const std::optional<CloudMount> mount = loadedMount(mountId);
    if (!mount) {
        return false;
    }
    return mount->url.value_or(QString()) != url || mount->account.value_or(QString()) != account;
}

QCoro::Task<qint64> CloudMountController::updateMount(qint64 mountId, QString alias, QString url, QString account,
                                                      QString password, QString backupAccount, QString backupPassword,
                                                      QString backupUrl, bool useBackupUrl,
                                                      std::optional<QList<CloudMountLibrary>> mountLibraries,
                                                      bool preserveLibrariesOnKeyChange)
{
    // Not a coroutine, as addMount: the body gets each argument as its own type.
    return updateMountSteps(mountId, std::move(alias), std::move(url), std::move(account), std::move(password),
                            std::move(backupAccount), std::move(backupPassword), std::move(backupUrl), useBackupUrl,
                            std::move(mountLibraries), preserveLibrariesOnKeyChange);
}

// Works in phases whose order matters: check for a duplicate, plan, store secrets, commit rows,
// rename and delete files, reload. Until the secrets are stored nothing has changed, so the early
// returns need no undoing. A failed commit restores the secrets and rethrows; after the commit
// there is no way back, only work to finish.
QCoro::Task<qint64> CloudMountController::updateMountSteps(qint64 mountId, QString alias, QString url, QString account,
                                                           QString password, QString backupAccount,
                                                           QString backupPassword, QString backupUrl, bool useBackupUrl,
                                                           std::optional<QList<CloudMountLibrary>> mountLibraries,
                                                           bool preserveLibrariesOnKeyChange)
{
    QPointer<CloudMountController> self(this);
    const std::optional<CloudMount> before = loadedMount(mountId);
    const QString type = before ? before->type : QStringLiteral("webdav");
    const QString storedUrl = before ? before->url.value_or(QString()) : QString();
    const QString storedAccount = before ? before->account.value_or(QString()) : QString();
    // Url and account together form the key. Changing only the alias, the password or the backup
    // values leaves it alone, so no duplicate check, re-keying or clearing follows.
    const bool keyChanged = storedUrl != url || storedAccount != account;
    if (keyChanged) {
        // A duplicate is reported to the user and the stored mount stays as it was. The returned
        // id is the same as on success, so the caller cannot tell the two apart by it.
        const std::optional<CloudMount> duplicate = co_await findDuplicateMount(url, account, mountId);
        if (duplicate) {
            UserNotice::current().showToast(S::current().duplicateMount() + duplicate->alias);
            co_return mountId;
        }
    }
    // Taken before the save, because loadMounts replaces the loaded state from which the selection
    // is read; reselect gets it at the end.
    const std::optional<QString> selection = selectionOf(mountId);

    // The mount as it is after the save, for the new keys and library stable ids.
    CloudMount after = before.value_or(CloudMount{});
    after.id = QString::number(mountId);
    after.type = type;
    after.alias = alias;
    // An empty field is held as unset, and storeSecrets later turns unset back into an empty
    // string.
    after.url = url.isEmpty() ? std::nullopt : std::optional<QString>(url);
    after.account = account.isEmpty() ? std::nullopt : std::optional<QString>(account);
    after.password = password.isEmpty() ? std::nullopt : std::optional<QString>(password);
    after.backupUrl = backupUrl.isEmpty() ? std::nullopt : std::optional<QString>(backupUrl);
    after.backupAccount = backupAccount.isEmpty() ? std::nullopt : std::optional<QString>(backupAccount);
    after.backupPassword = backupPassword.isEmpty() ? std::nullopt : std::optional<QString>(backupPassword);
    after.useBackupUrl = useBackupUrl;
    // Built from type, url and account only, so it changes with the key and not with the alias or
    // password. It has to be set before planning, since the library plans are made from this copy.
    after.stableId = MountCredentialCrypto::generateStableId(type, url, account);

    // Everything is read and checked before the first write.
    std::optional<LibraryWrite> libraryPlan;
    RekeyPlan rekey;
    QList<qint64> clearedMounts;
    StreamFileKeys clearedFiles;
    const bool opds = type == QLatin1String("opds");
    // A key change has three outcomes. Without preserveLibrariesOnKeyChange, a non-opds mount gets
    // its default libraries and loses the stream data of its old ones. With it, the libraries stay
    // and their data is re-keyed. An opds mount has no library plan, so the data under its own id
    // is cleared. If the key is unchanged, only a supplied library list is planned.
    if (before && !opds) {
        if (keyChanged && !preserveLibrariesOnKeyChange) {
            libraryPlan = co_await planLibraries(after, defaultLibrariesForMount(after));
            co_await clearEveryLibrary(*libraryPlan);
        } else {
            if (mountLibraries) {
                libraryPlan = co_await planLibraries(after, *mountLibraries);
            }
            if (keyChanged) {
                // A library the new list drops or moves is cleared, not re-keyed.
                const QList<qint64> cleared = libraryPlan ? libraryPlan->cleared : QList<qint64>();
                // If the new list clears library 5 but keeps 4 and 6, the set holds 5, so the
                // re-key plan is told to leave it out: its rows are going to be deleted anyway.
                rekey = co_await planRekey(*before, after, mountLibraries, QSet<qint64>(cleared.cbegin(), cleared.cend()));
            }
        }
    } else if (opds && keyChanged) {
        clearedMounts.append(mountId);
        // Read now, while the rows that name the files still exist; the files are deleted after
        // the commit.
        clearedFiles = co_await streamFileKeys(mountId);
    }
    // The planning steps may have suspended, and the controller may have been closed meanwhile.
    // Leaving here is still free of side effects.
    if (!self) {
        co_return mountId;
    }

    // The keychain first, so that a failed commit can put the old values back.
    // Locals for the lambdas below: g++ 12 hands a lambda's copy of a coroutine parameter
    // garbage.
    const qint64 savedId = mountId;
    // Called with the new values before the commit and with the old ones after a failure, so both
    // write the same six names. The closure stays a named local because a lambda coroutine reads
    // its captures from the closure object, which must live until the task ends.
    const auto storeSecrets = [this, savedId](CloudMount values) -> QCoro::Task<> {
        co_await saveOptionalSecure(savedId, QStringLiteral("url"), values.url.value_or(QString()));
        co_await saveOptionalSecure(savedId, QStringLiteral("account"), values.account.value_or(QString()));
        co_await saveOptionalSecure(savedId, QStringLiteral("password"), values.password.value_or(QString()));
        co_await saveOptionalSecure(savedId, QStringLiteral("backupUrl"), values.backupUrl.value_or(QString()));
        co_await saveOptionalSecure(savedId, QStringLiteral("backupAccount"), values.backupAccount.value_or(QString()));
        co_await saveOptionalSecure(savedId, QStringLiteral("backupPassword"), values.backupPassword.value_or(QString()));
    };
    co_await storeSecrets(after);
    const QString documents = AppPaths::documentsDir();
    QVariantMap rowColumns;
    rowColumns.insert(QStringLiteral("alias"), alias);
    rowColumns.insert(QStringLiteral("useBackupUrl"), useBackupUrl ? 1 : 0);
    // The dereference relies on stableId having been set above, not on the value loaded with the
    // mount.
    rowColumns.insert(QStringLiteral("stable_id"), *after.stableId);
    std::exception_ptr failure;
    try {
        // The journal is written ahead of the commit and removed once the files are renamed. If
        // the program ends between the two, the record of the pending renames is still on disk.
        writeRekeyJournal(documents, rekey);
        auto db = co_await DatabaseController::instance().database();
        // Columns, re-keyed rows, cleared stream data and library rows are committed together.
        // Otherwise a failure halfway could leave rows under the old key beside a mount with the
        // new one.
        co_await db->transaction<void>([&rowColumns, &rekey, &clearedMounts, &libraryPlan,
                                        savedId](SqliteTransaction& txn) -> QCoro::Task<void> {
            co_await MountOps::updateCloudMountColumns(txn, savedId, rowColumns);
            co_await writeRekey(txn, rekey);
            for (const qint64 id : clearedMounts) {
                co_await StreamOps::deleteStreamDataOfMount(txn, id);
            }
            if (libraryPlan) {
                co_await writeLibraries(txn, *libraryPlan);
            }
        });
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the exception is kept and the
        // undoing is done after it.
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing was committed and no file was renamed, so a journal left here would describe
        // renames that must not happen.
        QFile::remove(documents + QStringLiteral("/stream_covers/rekey.json"));
        // Without a loaded mount there are no old values to restore.
        if (before) {
            try {
                co_await storeSecrets(*before);
            } catch (...) {
                // The first failure is the one to report.
            }
        }
        std::rethrow_exception(failure);
    }
    // With this flag set, the save ends after the commit but before the renames, and the journal
    // stays on disk.
    if (stopAfterCommit_) {
        throw StateError(QStringLiteral("Stopped after the commit"));
    }
    // Files get their new names before the journal goes. In the opposite order, an interruption
    // during the renames would leave no record of the rest.
    renameRekeyedFiles(documents, rekey.renames);
    QFile::remove(documents + QStringLiteral("/stream_covers/rekey.json"));
    co_await deleteStreamFiles(rekey.folderCoverFiles);
    // Filled only for an opds mount with a changed key, the one case in which stream data is
    // deleted directly here and not through a library plan.
    if (!clearedMounts.isEmpty()) {
        ReadingListOperations::notifyChanged();
        co_await deleteStreamFiles(clearedFiles);
    }
    if (libraryPlan) {
        co_await finishLibraries(*libraryPlan);
    }
    if (!self) {
        co_return mountId;
    }
    // The scrambled copies and the envelope of the passwords follow the new values.
    co_await persistEncryptedCredentials(after);
    if (!self) {
        co_return mountId;
    }
    // Reselecting needs the freshly loaded mounts, so it comes after the reload, and only if the
    // controller survived it.
    co_await loadMounts();
    if (self) {
        co_await reselect(selection);
    }
    co_return mountId;
}

// The thread count gets the same limits as in the full settings saves, so 8 is stored as 5 by
// either way.
QCoro::Task<> CloudMountController::updateMountScanSettings(qint64 mountId, bool multiThreadScan, int threadCount)
{
    co_await MountOps::updateCloudMountScanSettings(mountId, multiThreadScan, editingClampThreads(threadCount));
    co_await loadMounts();
}

QCoro::Task<> CloudMountController::updateMountLibraryMode(qint64 mountId, bool libraryMode)
{
    co_await MountOps::updateCloudMountLibraryMode(mountId, libraryMode);
    co_await loadMounts();
}

QCoro::Task<> CloudMountController::updateMountStreamSettings(qint64 mountId, bool streamEnabled, int streamCacheSize)
{
    co_await MountOps::updateCloudMountStreamSettings(mountId, streamEnabled, streamCacheSize);
    co_await loadMounts();
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        // The cast gives null when there is no connector or one of another kind, so only an
        // OpdsService in use takes the new flag.
        if (auto* opds = dynamic_cast<OpdsService*>(stream->connector().get())) {
            opds->streamEnabled = streamEnabled;
        }
    }
}

QCoro::Task<> CloudMountController::updateMountScanMetadataEnabled(qint64 mountId, bool enabled)
{
    co_await MountOps::updateCloudMountScanMetadataEnabled(mountId, enabled);
    co_await loadMounts();
}

QCoro::Task<> CloudMountController::updateCloudMountLibraryScanMetadataEnabled(qint64 libraryId, bool enabled)
{
    const auto found = std::find_if(libraries_.cbegin(), libraries_.cend(),
                                    [libraryId](const CloudMountLibrary& library) { return library.id == libraryId; });
    // The lookup uses the loaded libraries; for an unknown id nothing is written or reloaded.
    if (found == libraries_.cend()) {
        co_return;
    }
    // Changes a copy, which also lives through the awaited write. The entry in libraries_ is not
    // edited directly; the reload brings in the new value.
    CloudMountLibrary changed = *found;
    changed.scanMetadataEnabled = enabled;
    co_await MountOps::updateCloudMountLibrary(changed);
    co_await loadMounts();
}

// Extends a plan so that the mount's loaded libraries are cleared as well, and collects their file
// keys while the rows exist. Libraries already in the plan are skipped: with 4 in cleared and
// libraries 4 and 5 loaded, only 5 and its keys are added. The plan is changed in place, so it
// must outlive the task.
QCoro::Task<> CloudMountController::clearEveryLibrary(LibraryWrite& plan)
{
    // Every library's stream data goes, whatever place the default takes.
    for (const CloudMountLibrary& library : librariesForMount(plan.mountId)) {
        if (library.id && !plan.cleared.contains(*library.id)) {
            plan.cleared.append(*library.id);
            const StreamFileKeys keys = co_await streamFileKeys(*library.id);
            plan.files.coverKeys += keys.coverKeys;
            plan.files.bookKeys += keys.bookKeys;
        }
    }
}

// Shared save for local folder, Komga and Baidu mounts. It writes the columns and, if asked, the
// libraries, then reloads and reselects. A failed write is thrown to the caller, which must undo
// what it stored elsewhere.
QCoro::Task<> CloudMountController::saveMountSettings(qint64 mountId, QVariantMap columns, bool startOver,
                                                      std::optional<QList<CloudMountLibrary>> libraries,
                                                      std::optional<QString> selection)
{
    QPointer<CloudMountController> self(this);
    // Locals for the transaction's body: g++ 12 hands a lambda's copy of a coroutine
    // parameter garbage.
    const qint64 savedId = mountId;
    const QVariantMap values = std::move(columns);
    const std::optional<QString> reselection = std::move(selection);
    const std::optional<CloudMount> before = loadedMount(savedId);
    // The libraries are planned against the mount as the columns leave it, and written
    // with the columns in one transaction.
    std::optional<LibraryWrite> plan;
    // Libraries are left untouched when the mount is not loaded, is opds, or when neither a fresh
    // start nor a list was requested.
    if (before && before->type != QLatin1String("opds") && (startOver || libraries)) {
        CloudMount after = *before;
        if (values.contains(QStringLiteral("mount_path"))) {
            // The default libraries depend on the mount they are made for, so a new path has to be
            // in the copy before they are built.
            after.mountPath = values.value(QStringLiteral("mount_path")).toString();
        }
        // A fresh start wins over a supplied list, which is then ignored. In the other branch the
        // list is known to be set, because the enclosing condition required it.
        const QList<CloudMountLibrary> list = startOver ? defaultLibrariesForMount(after) : *libraries;
        plan = co_await planLibraries(after, list);
        if (startOver) {
            co_await clearEveryLibrary(*plan);
        }
    }
    if (!self) {
        co_return;
    }
    auto db = co_await DatabaseController::instance().database();
    if (!db) {
        co_return;
    }
    co_await db->transaction<void>([&values, &plan, savedId](SqliteTransaction& txn) -> QCoro::Task<void> {
        co_await MountOps::updateCloudMountColumns(txn, savedId, values);
        if (plan) {
            co_await writeLibraries(txn, *plan);
        }
    });
    if (!self) {
        co_return;
    }
    // Comes after the commit, so that a rolled-back save does not reach the finishing step.
    if (plan) {
        co_await finishLibraries(*plan);
    }
    co_await loadMounts();
    if (self) {
        co_await reselect(reselection);
    }
}

// For a local folder the url holds the folder path and the account is the fixed word "local",
// which is also the pair used for the duplicate check. The check runs only for a changed path and
// returns before anything is written.
QCoro::Task<qint64> CloudMountController::updateLocalFolderMountSettings(
    qint64 mountId, QString alias, QString displayName, bool libraryMode,
    std::optional<QList<CloudMountLibrary>> libraries, bool multiThreadScan, bool keepLibraries, QString folderPath,
    int threadCount, int streamCacheSize, bool streamEnabled)
{
    const std::optional<CloudMount> mount = loadedMount(mountId);
    const QString oldPath = mount ? mount->url.value_or(QString()) : QString();
    const std::optional<QString> selection = selectionOf(mountId);
    const bool pathChanged = oldPath != folderPath;
    if (pathChanged) {
        const std::optional<CloudMount> duplicate =
            co_await findDuplicateMount(folderPath, QStringLiteral("local"), mountId);
        if (duplicate) {
            UserNotice::current().showToast(S::current().duplicateMount() + duplicate->alias);
            co_return mountId;
        }
    }
    // The keychain first, put back when the rows cannot be written.
    co_await secure().putSecureData(secureKey(mountId, QStringLiteral("url")), folderPath);
    co_await secure().putSecureData(secureKey(mountId, QStringLiteral("account")), QStringLiteral("local"));
    QVariantMap columns =
        editingSettingColumns(alias, streamEnabled, streamCacheSize, libraryMode, multiThreadScan, threadCount);
    columns.insert(QStringLiteral("account_display"), displayName);
    // Moving from "/a" to "/b" starts over with default libraries unless keepLibraries is set.
    // With an unchanged path the supplied list, if there is one, is used.
    const bool startOver = pathChanged && !keepLibraries;
    std::exception_ptr failure;
    try {
        // A local folder's book keys do not hold its path: kept libraries keep their books.
        co_await saveMountSettings(mountId, columns, startOver, std::move(libraries), selection);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only the path can differ from what was stored before, so it is the value put back; an
        // unchanged path needs no second write. As in updateMountSteps, the restore waits until
        // after the catch block, where awaiting is allowed.
        if (pathChanged && mount) {
            try {
                co_await saveOptionalSecure(mountId, QStringLiteral("url"), oldPath);
            } catch (...) {
                // The first failure is the one to report.
            }
        }
        std::rethrow_exception(failure);
    }
    co_return mountId;
}

// Server mounts of this kind are saved with multi-thread scanning off and one thread, and with the
// path set to the root.
QCoro::Task<> CloudMountController::updateKomgaMountSettings(qint64 mountId, QString alias, bool libraryMode,
                                                             std::optional<QList<CloudMountLibrary>> libraries,
                                                             int streamCacheSize, bool streamEnabled)
{
    const std::optional<CloudMount> mount = loadedMount(mountId);
    // A missing mount or an empty path counts as "/", so neither is taken for a changed path.
    const QString oldPath = mount && !mount->mountPath.isEmpty() ? mount->mountPath : QStringLiteral("/");
    QVariantMap columns = editingSettingColumns(alias, streamEnabled, streamCacheSize, libraryMode, false, 1);
    columns.insert(QStringLiteral("mount_path"), QStringLiteral("/"));
    // A mount that pointed at one server library starts over at the server's root.
    const bool startOver = !libraries && oldPath != QLatin1String("/");
    // An old path such as "/x" without a supplied list starts over; with a list, that list
    // decides. The selection is read here, as an argument, before the save reloads the mounts.
    co_await saveMountSettings(mountId, columns, startOver, std::move(libraries), selectionOf(mountId));
}

// Unlike the Komga save, this one stores the path it is given, and only keepLibraries prevents a
// fresh start when the path changes. Going from "/" to "/Books" without it clears the old
// libraries' stream data and plans the defaults for "/Books", even if a list was supplied.
QCoro::Task<> CloudMountController::updateBaiduMountSettings(qint64 mountId, QString alias, bool libraryMode,
                                                             std::optional<QList<CloudMountLibrary>> libraries,
                                                             QString mountPath, bool multiThreadScan,
                                                             bool keepLibraries, int threadCount, int streamCacheSize,
                                                             bool streamEnabled)
{
    const std::optional<CloudMount> mount = loadedMount(mountId);
    const QString oldPath = mount && !mount->mountPath.isEmpty() ? mount->mountPath : QStringLiteral("/");
    QVariantMap columns =
        editingSettingColumns(alias, streamEnabled, streamCacheSize, libraryMode, multiThreadScan, threadCount);
    columns.insert(QStringLiteral("mount_path"), mountPath);
    co_await saveMountSettings(mountId, columns, oldPath != mountPath && !keepLibraries, std::move(libraries),
                               selectionOf(mountId));
}
