/*
 * Turns the library list of a mount into database rows and cleans up behind the change. Entries
 * are first brought into one normal form, with defaults standing in for an empty list.
 * planLibraries then compares them with the stored libraries and collects the differences in a
 * LibraryWrite, which newMountLibraries fills with inserts alone. writeLibraries applies that plan
 * inside the caller's transaction, and finishLibraries afterwards drops scan state and files. The
 * plan has to be built before the write, because it gathers file keys for libraries whose stream
 * data the write deletes.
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
#include "app/service/main_controller.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

#include <QSet>

using MountOps = DatabaseControllerCloudMountOperations;
using StreamOps = DatabaseControllerStreamLibraryOperations;

// The fixed names come first, then the label from the source type table. A type found in neither
// is returned unchanged, so an unknown type still gets a visible alias.
QString CloudMountController::defaultLibraryAliasForType(const QString& type)
{
    const S& texts = S::current();
    if (type == QLatin1String("webdav")) {
        return QStringLiteral("WebDAV");
    }
    if (type == QLatin1String("komga")) {
        return QStringLiteral("Komga");
    }
    if (type == QLatin1String("onedrive") || type == QLatin1String("dropbox")) {
        return internationalDriveName(type);
    }
    if (type == QLatin1String("baidu_netdisk")) {
        return texts.baiduNetdiskProviderName();
    }
    if (type == QLatin1String("local_folder")) {
        return texts.local() + QLatin1Char(' ') + texts.baiduNetdiskMountFolder();
    }
    for (const CloudMountSourceType& row : mountSourceTypes()) {
        if (row.type == type) {
            return row.label;
        }
    }
    return type;
}

// Counts on the normalized path ending in a slash: "/Books/Manga/" loses its last character and
// the text after the remaining last slash, "Manga", is the name. The root has no such part and is
// returned as "/".
QString CloudMountController::libraryNameFromPath(const QString& path)
{
    const QString normal = CloudMountLibrary::normalizePath(path);
    if (normal == QLatin1String("/")) {
        return normal;
    }
    const QString trimmed = normal.chopped(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// The path is part of the id, so a library that moves to another path gets another stable id. A
// mount with the stable id "abc" gives "abc|/Books/"; a webdav mount without one, whose parent is
// 7, gives "webdav:7:/Books/".
QString CloudMountController::libraryStableId(const CloudMount& mount, const QString& path)
{
    const QString normal = CloudMountLibrary::normalizePath(path);
    if (mount.stableId && !mount.stableId->isEmpty()) {
        return *mount.stableId + QLatin1Char('|') + normal;
    }
    const QString owner = mount.parentMountId ? QString::number(*mount.parentMountId) : mount.id;
    return mount.type + QLatin1Char(':') + owner + QLatin1Char(':') + normal;
}

// "server" survives only on a book server. There and elsewhere, an unknown or empty type becomes
// "mixed", so callers can pass stored or edited values without checking them.
QString CloudMountController::normalizeLibraryTypeForMount(const CloudMount& mount, const QString& type)
{
    if (type == QLatin1String("server")) {
        return mount.isBookServer() ? type : QStringLiteral("mixed");
    }
    if (type == QLatin1String("comic") || type == QLatin1String("novel") || type == QLatin1String("mixed")) {
        return type;
    }
    return QStringLiteral("mixed");
}

// The result keeps its dot and is in lower case, as the comparisons in
// defaultStreamOpenModeForLibraryType expect: "/a/B.CBZ" gives ".cbz". A path without a dot gives
// an empty string.
QString CloudMountController::extensionFromPath(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.mid(dot).toLower();
}

// The row's own type decides before the extension of its remote path, which is read only when the
// type is empty. The library type matters for epub and mobi alone; other formats open the same way
// in every library.
QString CloudMountController::defaultStreamOpenModeForLibraryType(const QVariantMap& row, const QString& libraryType)
{
    QString type = row.value(QStringLiteral("type")).toString().toLower();
    if (type == QLatin1String("folder")) {
        return QStringLiteral("comic");
    }
    // A type may come without its dot: "CBZ" was lowered to "cbz" and becomes ".cbz" here, so it
    // matches the set below.
    if (!type.isEmpty() && !type.startsWith(QLatin1Char('.'))) {
        type.prepend(QLatin1Char('.'));
    }
    if (type.isEmpty()) {
        type = extensionFromPath(row.value(QStringLiteral("remote_path")).toString());
    }
    static const QSet<QString> comics{QStringLiteral(".cbz"), QStringLiteral(".zip"), QStringLiteral(".7z"),
                                      QStringLiteral(".cb7"), QStringLiteral(".rar"), QStringLiteral(".cbr")};
    if (comics.contains(type)) {
        return QStringLiteral("comic");
    }
    if (type == QLatin1String(".pdf")) {
        return QStringLiteral("pdf");
    }
    if (type != QLatin1String(".epub") && type != QLatin1String(".mobi")) {
        return QStringLiteral("novel");
    }
    // Only epub and mobi get this far. They open as comics in a comic library and as novels in any
    // other, "mixed" included.
    return libraryType == QLatin1String("comic") ? QStringLiteral("comic") : QStringLiteral("novel");
}

// Gives a list with exactly one library. A book server starts at its own mount path when it has
// one; any other mount starts at the root.
QList<CloudMountLibrary> CloudMountController::defaultLibrariesForMount(const CloudMount& mount, bool forNewMount)
{
    const QString path = mount.isBookServer() && !mount.mountPath.isEmpty() ? mount.mountPath : QStringLiteral("/");
    CloudMountLibrary library;
    // The library must belong to the parent when there is one. Without a parent the mount's own
    // number is used, or 0 when its id is not a number.
    if (mount.parentMountId) {
        library.mountId = *mount.parentMountId;
    } else {
        library.mountId = mount.numericId().value_or(0);
    }
    library.alias = defaultLibraryAliasForType(mount.type);
    library.path = CloudMountLibrary::normalizePath(path);
    library.sortOrder = 0;
    library.stableId = libraryStableId(mount, library.path);
    library.libraryType = QStringLiteral("mixed");
    library.flatMode = forNewMount && !mount.isBookServer();
    library.importOptions = MountImportOptions();
    return {library};
}

// With the mount name "Home", a library called "Manga" is shown as "Home · Manga", while one
// called "WebDAV" on a webdav mount is shown as just "Home". Without a mount name the library's
// alias is returned, even if it is empty.
QString CloudMountController::shownName(const CloudMount& mount)
{
    const QString mountName = mount.mountAlias.trimmed();
    const QString library = mount.alias.trimmed();
    if (mountName.isEmpty()) {
        return library;
    }
    // A library still called by its kind ("WebDAV") says nothing the mount's name does not.
    if (library.isEmpty() || library == mountName || library == defaultLibraryAliasForType(mount.type)) {
        return mountName;
    }
    return mountName + QStringLiteral(" · ") + library;
}

// Gives the key of the current selection if it belongs to this mount, and nothing otherwise. The
// selection may be one library of the mount, so its parent's id is compared before its own.
std::optional<QString> CloudMountController::selectionOf(qint64 mountId) const
{
    if (!selectedStreamMount_) {
        return std::nullopt;
    }
    const std::optional<qint64> owner =
        selectedStreamMount_->parentMountId ? selectedStreamMount_->parentMountId : selectedStreamMount_->numericId();
    // An empty owner differs from every number, so a selection without a numeric id also ends
    // here.
    if (owner != mountId) {
        return std::nullopt;
    }
    return selectedStreamMount_->selectionKey();
}

// Finds the selection again by key after the mounts have changed, since selectedStreamMount_ is a
// copy that would keep the old values. No key means that the selection was not affected, and then
// only the change is announced.
QCoro::Task<> CloudMountController::reselect(std::optional<QString> key)
{
    if (!key) {
        emit changed();
        co_return;
    }
    std::optional<CloudMount> found;
    for (const CloudMount& mount : activatedMounts()) {
        if (mount.selectionKey() == *key) {
            found = mount;
            break;
        }
    }
    StreamBookController* stream = ControllerRegistry::instance().tryFind<StreamBookController>();
    // The key matches no activated mount any more, for example because its library was removed, so
    // the selection cannot be kept.
    if (!found) {
        fallbackToLocal();
        co_return;
    }
    // The selection is set and announced before connecting. It therefore stands even when the
    // connection fails below.
    selectedStreamMount_ = found;
    emit changed();
    if (!stream) {
        co_return;
    }
    QPointer<StreamBookController> alive(stream);
    try {
        co_await stream->connectToMount(*found);
    } catch (const std::exception& error) {
        // The rows are saved; the library shows its own connection error.
        debugLog(QStringLiteral("mounts"), QStringLiteral("Edited library did not connect: ") +
                                               QString::fromUtf8(error.what()));
    }
}

// Brings an entry into the form in which it is stored. The path is normalized first because the
// alias and the stable id are derived from it. The position in the list becomes the sort order,
// and the entry's id is left as it came.
CloudMountLibrary CloudMountController::normalizedLibraryEntry(const CloudMount& mount, CloudMountLibrary entry,
                                                              int index)
{
    entry.mountId = mount.numericId().value_or(0);
    entry.path = CloudMountLibrary::normalizePath(entry.path);
    const QString alias = entry.alias.trimmed();
    entry.alias = alias.isEmpty() ? libraryNameFromPath(entry.path) : alias;
    entry.sortOrder = index;
    entry.stableId = libraryStableId(mount, entry.path);
    entry.libraryType = normalizeLibraryTypeForMount(mount, entry.libraryType);
    // These two types are kept out of flat mode whatever the entry asks for.
    if (mount.type == QLatin1String("komga") || mount.type == QLatin1String("kavita")) {
        entry.flatMode = false;
    }
    return entry;
}

// Plans a mount that has no stored libraries yet, so every entry is an insert and ids brought
// along by the caller are dropped. defaultFlat has an effect only when the list is empty.
CloudMountController::LibraryWrite CloudMountController::newMountLibraries(const CloudMount& mount,
                                                                           QList<CloudMountLibrary> libraries,
                                                                           bool defaultFlat)
{
    LibraryWrite plan;
    plan.mountId = mount.numericId().value_or(0);
    if (libraries.isEmpty()) {
        libraries = defaultLibrariesForMount(mount, defaultFlat);
    }
    for (int i = 0; i < libraries.size(); ++i) {
        CloudMountLibrary entry = normalizedLibraryEntry(mount, libraries[i], i);
        entry.id.reset();
        plan.inserts.append(entry);
        // The first library of a mount shares its id.
        plan.insertIds.append(i == 0 ? std::optional<qint64>(plan.mountId) : std::nullopt);
    }
    return plan;
}

// Builds the plan without applying it. The parameters are taken by value because the coroutine
// still uses them after it has been suspended. A mount without a numeric id gives an empty plan.
QCoro::Task<CloudMountController::LibraryWrite> CloudMountController::planLibraries(CloudMount mount,
                                                                                  QList<CloudMountLibrary> libraries)
{
    LibraryWrite plan;
    const std::optional<qint64> mountId = mount.numericId();
    if (!mountId) {
        co_return plan;
    }
    plan.mountId = *mountId;
    if (libraries.isEmpty()) {
        libraries = defaultLibrariesForMount(mount);
    }
    const QList<CloudMountLibrary> current = librariesForMount(*mountId);
    QHash<qint64, CloudMountLibrary> currentById;
    for (const CloudMountLibrary& library : current) {
        if (library.id) {
            currentById.insert(*library.id, library);
        }
    }
    // Entries without id take the id at their place: an edited list rewrites rows in place.
    for (int i = 0; i < libraries.size(); ++i) {
        // With stored ids 7 and 9, a list of three entries without ids takes 7 and 9 for the first
        // two; the third stays without one and is inserted.
        if (!libraries[i].id && i < current.size() && current[i].id) {
            libraries[i].id = current[i].id;
        }
    }
    QSet<qint64> resolved;
    QHash<qint64, QString> resolvedPaths;
    for (const CloudMountLibrary& library : libraries) {
        if (library.id) {
            resolved.insert(*library.id);
            resolvedPaths.insert(*library.id, CloudMountLibrary::normalizePath(library.path));
        }
    }
    for (const CloudMountLibrary& library : current) {
        if (!library.id) {
            continue;
        }
        // A removed library is both cleared and deleted. One whose path changed is only cleared:
        // its row stays, but its books belong to the old path. Both paths are normalized so that a
        // mere difference in spelling does not throw books away.
        const bool gone = !resolved.contains(*library.id);
        if (gone || resolvedPaths.value(*library.id) != CloudMountLibrary::normalizePath(library.path)) {
            plan.cleared.append(*library.id);
        }
        if (gone) {
            plan.deletes.append(*library.id);
        }
    }
    for (int i = 0; i < libraries.size(); ++i) {
        CloudMountLibrary entry = normalizedLibraryEntry(mount, libraries[i], i);
        // An id that is not among the stored libraries of this mount counts as new and is dropped,
        // as an update would have no row to change.
        if (!entry.id || !currentById.contains(*entry.id)) {
            // The mount's id is asked for only when the mount has no libraries at all;
            // writeLibraries still checks that it is free.
            const bool sharesMountId = i == 0 && current.isEmpty();
            entry.id.reset();
            plan.inserts.append(entry);
            plan.insertIds.append(sharesMountId ? std::optional<qint64>(*mountId) : std::nullopt);
            continue;
        }
        const CloudMountLibrary& before = currentById[*entry.id];
        plan.updates.append(entry);
        const bool cleared = plan.cleared.contains(*entry.id);
        // The old type is normalized too, so a stored value that already meant "mixed" is no
        // change. Cleared libraries are left out because their books are about to be deleted.
        if (normalizeLibraryTypeForMount(mount, before.libraryType) != entry.libraryType && !cleared &&
            !(mount.isBookServer() && entry.libraryType == QLatin1String("server"))) {
            const QList<QVariantMap> rows = co_await StreamOps::queryAllStreamBooks(*entry.id);
            for (const QVariantMap& row : rows) {
                const QVariant id = row.value(QStringLiteral("stream_book_id"));
                if (id.isNull()) {
                    continue;
                }
                const QString mode = defaultStreamOpenModeForLibraryType(row, entry.libraryType);
                // Only differing modes are written. When a library goes from comic to novel, an
                // epub stored as "comic" becomes "novel", while a cbz stays "comic" and is not
                // touched.
                if (row.value(QStringLiteral("open_mode")).toString() != mode) {
                    plan.openModes.insert(id.toLongLong(), mode);
                }
            }
        }
        if (before.flatMode != entry.flatMode) {
            plan.flatResets.append(entry);
        }
    }
    // The keys must be collected now, while the stream data of these libraries still exists.
    // finishLibraries uses them to delete the files.
    for (const qint64 id : plan.cleared) {
        const StreamFileKeys keys = co_await streamFileKeys(id);
        plan.files.coverKeys += keys.coverKeys;
        plan.files.bookKeys += keys.bookKeys;
    }
    co_return plan;
}

// Runs entirely in the caller's transaction and leaves the commit to the caller. Old stream data
// goes first, so an updated library with a new path starts empty.
QCoro::Task<> CloudMountController::writeLibraries(SqliteTransaction& txn, const LibraryWrite& plan)
{
    for (const qint64 id : plan.cleared) {
        co_await StreamOps::deleteStreamDataOfMount(txn, id);
    }
    for (int i = 0; i < plan.inserts.size(); ++i) {
        std::optional<qint64> wanted = plan.insertIds[i];
        // The first library takes its mount's id only while no other library holds it: a
        // taken id would make the insert a no-op and lose the library.
        if (wanted) {
            const bool taken = co_await MountOps::cloudMountLibraryIdTaken(txn, *wanted);
            if (taken) {
                wanted.reset();
            }
        }
        co_await MountOps::insertCloudMountLibrary(txn, plan.inserts[i], wanted);
    }
    for (const CloudMountLibrary& library : plan.updates) {
        co_await MountOps::updateCloudMountLibrary(txn, library);
    }
    co_await StreamOps::updateStreamBookOpenModes(txn, plan.openModes);
    // Deletes come last, so a library about to go still holds its id while the inserts above look
    // for a free one.
    for (const qint64 id : plan.deletes) {
        co_await MountOps::deleteCloudMountLibrary(txn, id);
    }
}

// Does the work that a rollback could not undo, such as deleting files, so it belongs after the
// commit.
QCoro::Task<> CloudMountController::finishLibraries(LibraryWrite plan)
{
    for (const qint64 id : plan.cleared) {
        // plan.cleared holds bare ids, so the library is looked up here; an id no longer in
        // libraries_ is passed over. flatResets below carries whole entries and needs no search.
        for (const CloudMountLibrary& library : libraries_) {
            if (library.id == id) {
                clearFlatScanState(library);
            }
        }
    }
    for (const CloudMountLibrary& library : plan.flatResets) {
        clearFlatScanState(library);
    }
    // Clearing a library deletes its books, which reading lists may show.
    if (!plan.cleared.isEmpty()) {
        ReadingListOperations::notifyChanged();
    }
    co_await deleteStreamFiles(plan.files);
}

// Goes through the common save with an empty settings map, so only the list is replaced. An
// unknown mount and an opds mount are left alone. The selection key is read before the save
// starts, while it still describes the old state.
QCoro::Task<> CloudMountController::replaceLibrariesForMount(qint64 mountId, QList<CloudMountLibrary> libraries)
{
    const std::optional<CloudMount> mount = loadedMount(mountId);
    if (!mount || mount->type == QLatin1String("opds")) {
        co_return;
    }
    // Of the parameter's own type: g++ 12 destroys a converted temporary of a coroutine call twice.
    std::optional<QList<CloudMountLibrary>> list = std::move(libraries);
    co_await saveMountSettings(mountId, QVariantMap(), false, std::move(list), selectionOf(mountId));
}
