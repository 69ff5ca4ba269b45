/*
 * Moves books to new unique ids when the address or account they are derived from changes, so that
 * rows, covers and cached image lists stay together. planRekey works out the new keys and refuses
 * collisions, and writeRekey stores them inside a transaction. Files cannot take part in that
 * transaction, so writeRekeyJournal records the renames and must run before the commit.
 * finishRekeyJournal later compares the journal with the rows and carries out the renames whose
 * new keys were committed.
 */
#include "app/page_controller/cloud_mount_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/model/stream_book.h"
#include "app/service/mounted_book_cover_service.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>

using StreamOps = DatabaseControllerStreamLibraryOperations;

namespace {

QString rekeyJournalPath(const QString& documentsPath)
{
    return documentsPath + QStringLiteral("/stream_covers/rekey.json");
}

// Replaces `to` with `from` when `from` exists; a missing file is no error.
void rekeyMoveOver(const QString& from, const QString& to)
{
    // This check has to precede the removal below. When a journal is run again, a file that was
    // already moved has no source left, and its target must stay.
    if (!QFile::exists(from)) {
        return;
    }
    // The target is removed first because rename does not replace an existing file on every
    // platform.
    if (QFile::exists(to) && !QFile::remove(to)) {
        throw StateError(QStringLiteral("Cannot replace the file ") + to);
    }
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        throw StateError(QStringLiteral("Cannot rename the file ") + from);
    }
}

} // namespace

// Compares each library's identity before and after the edit and lists the rows and files to
// change, without writing. No list means that the libraries stay as they are and only the mount
// differs. Libraries in skipped keep their keys. Throws StateError when a new key is held by a
// book that is not moving.
QCoro::Task<CloudMountController::RekeyPlan> CloudMountController::planRekey(CloudMount before, CloudMount after,
                                                                          std::optional<QList<CloudMountLibrary>> libraries,
                                                                          QSet<qint64> skipped)
{
    RekeyPlan plan;
    const std::optional<qint64> mountId = before.numericId();
    if (!mountId) {
        co_return plan;
    }
    const QList<CloudMountLibrary> current = librariesForMount(*mountId);
    // Ids resolved by place, as the list's write will: an edited list without ids keeps
    // its libraries, so their books must move with them.
    QList<CloudMountLibrary> edited = libraries.value_or(current);
    // Has to follow the same rule by place as planLibraries; otherwise books would be re-keyed for
    // a different library than the one updated.
    for (int i = 0; i < edited.size() && i < current.size(); ++i) {
        if (!edited[i].id) {
            edited[i].id = current[i].id;
        }
    }
    QHash<qint64, CloudMountLibrary> wanted;
    for (const CloudMountLibrary& library : edited) {
        if (library.id) {
            wanted.insert(*library.id, library);
        }
    }
    QHash<QString, QString> remotePaths; // new key -> remote path
    QSet<qint64> rekeyed;
    for (const CloudMountLibrary& library : current) {
        // A library missing from the edited list is being removed, so it has no books to carry
        // over.
        if (!library.id || !wanted.contains(*library.id) || skipped.contains(*library.id)) {
            continue;
        }
        const CloudMount oldView = before.asLibraryMount(library);
        CloudMountLibrary moved = library;
        moved.alias = wanted[*library.id].alias;
        moved.path = CloudMountLibrary::normalizePath(wanted[*library.id].path);
        const CloudMount newView = after.asLibraryMount(moved);
        // The keys are made from the address, the remote path and the account. With address and
        // account unchanged no key can differ, and the rows need not be read.
        if (oldView.identityUrl() == newView.identityUrl() && oldView.identityAccount() == newView.identityAccount()) {
            continue;
        }
        const QList<QVariantMap> rows = co_await StreamOps::queryAllStreamBooks(*library.id);
        if (rows.isEmpty()) {
            continue;
        }
        for (const QVariantMap& row : rows) {
            const QString oldKey = row.value(QStringLiteral("unique_id")).toString();
            const QString path = row.value(QStringLiteral("remote_path")).toString();
            const QString newKey = StreamBook::generateUniqueId(newView.identityUrl(), path, newView.identityAccount());
            if (newKey == oldKey) {
                continue;
            }
            // The id goes into rekeyed as well, which marks this book as one that gives up its
            // present key.
            const qint64 id = row.value(QStringLiteral("stream_book_id")).toLongLong();
            plan.rows.append({id, newKey});
            plan.renames.append({oldKey, newKey});
            remotePaths.insert(newKey, path);
            rekeyed.insert(id);
        }
        // Folder covers are dropped rather than renamed: their rows are deleted in writeRekey, and
        // their files are listed here under "folder_" plus the folder's id.
        plan.folderCoverMounts.append(*library.id);
        const SqlRows folders = co_await StreamOps::queryStreamFolderCoversByMount(*library.id);
        for (const SqlRow& row : folders) {
            const QString folder = row.value(QStringLiteral("folder_unique_id")).toString();
            if (!folder.isEmpty()) {
                plan.folderCoverFiles.coverKeys.append(QStringLiteral("folder_") + folder);
            }
        }
    }
    // Every new key is checked before anything is written: a key another book holds
    // would fail the unique index half way through a library.
    QStringList newKeys;
    for (const auto& [id, key] : plan.rows) {
        newKeys.append(key);
    }
    if (!newKeys.isEmpty()) {
        const SqlRows holders = co_await StreamOps::queryStreamBooksByUniqueIds(newKeys);
        for (const SqlRow& holder : holders) {
            // A holder that moves as well is no conflict: if book 3 goes from A to B while book 5
            // goes from B to C, B is free by the time it is needed.
            if (!rekeyed.contains(holder.value(QStringLiteral("stream_book_id")).toLongLong())) {
                const QString key = holder.value(QStringLiteral("unique_id")).toString();
                throw StateError(QStringLiteral("Another book already has this address: ") + remotePaths.value(key));
            }
        }
    }
    co_return plan;
}

QCoro::Task<> CloudMountController::writeRekey(SqliteTransaction& txn, const RekeyPlan& plan)
{
    // Through keys of their own first, so that two books trading keys never meet.
    for (const auto& [id, key] : plan.rows) {
        // Book 3 becomes "rekey:3" for the moment. If books 3 and 5 swap A and B, writing B to
        // book 3 directly would clash with book 5, which still holds it.
        co_await StreamOps::updateStreamBookUniqueId(txn, id, QStringLiteral("rekey:") + QString::number(id));
    }
    for (const auto& [id, key] : plan.rows) {
        co_await StreamOps::updateStreamBookUniqueId(txn, id, key);
    }
    for (const qint64 mount : plan.folderCoverMounts) {
        // The values in folderCoverMounts are library ids, and mount_id is matched against those.
        co_await txn.deleteRows(QStringLiteral("StreamFolderCovers"), QStringLiteral("mount_id = ?"), sqlArgs(mount));
    }
}

// Records the old and new key of every book in the plan. Without renames no file is written, so an
// ordinary save leaves no journal. A failure throws, which lets the caller give up before it
// commits.
void CloudMountController::writeRekeyJournal(const QString& documentsPath, const RekeyPlan& plan)
{
    if (plan.renames.isEmpty()) {
        return;
    }
    QJsonArray renames;
    for (const auto& [from, to] : plan.renames) {
        renames.append(QJsonObject{{QStringLiteral("from"), from}, {QStringLiteral("to"), to}});
    }
    const QString path = rekeyJournalPath(documentsPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile puts the new content in place only on commit, so a short write cannot leave half a
    // journal under this name.
    QSaveFile file(path);
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("renames"), renames}}).toJson();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw StateError(QStringLiteral("Cannot write the rename journal: ") + file.errorString());
    }
}

// Moves the covers in every known extension and the image list of each pair, for example
// "k1_images.json" to "k2_images.json". Missing files are passed over, so the same list can be run
// again after an interruption.
void CloudMountController::renameRekeyedFiles(const QString& documentsPath,
                                              const QList<std::pair<QString, QString>>& renames)
{
    const QString covers = documentsPath + QStringLiteral("/stream_covers/");
    const QString cache = documentsPath + QStringLiteral("/stream_cache/");
    for (const auto& [from, to] : renames) {
        if (!MountedBookCoverService::isCoverKey(from) || !MountedBookCoverService::isCoverKey(to)) {
            continue; // a journal entry that names no book
        }
        for (const QString& extension : MountedBookCoverService::coverExtensions()) {
            const QString source = covers + from + QLatin1Char('.') + extension;
            const QString target = covers + to + QLatin1Char('.') + extension;
            if (QFile::exists(source)) {
                // Both paths are invalidated before the move, as the picture behind each of them
                // is about to change.
                MountedBookCoverService::invalidateImage(source);
                MountedBookCoverService::invalidateImage(target);
            }
            rekeyMoveOver(source, target);
        }
        rekeyMoveOver(cache + from + QStringLiteral("_images.json"), cache + to + QStringLiteral("_images.json"));
    }
}

// No journal means that no renames are pending. Otherwise the rows decide which entries are
// carried out, and the journal is removed at the end.
QCoro::Task<> CloudMountController::finishRekeyJournal(QString documentsPath)
{
    const QString path = rekeyJournalPath(documentsPath);
    QFile file(path);
    if (!file.exists()) {
        co_return;
    }
    constexpr qint64 journalLimit = 64 * 1024 * 1024;
    // A journal above 64 MiB, or one that cannot be opened, is discarded without moving files.
    if (file.size() > journalLimit || !file.open(QIODevice::ReadOnly)) {
        QFile::remove(path);
        co_return;
    }
    // Content that is not valid JSON yields an empty array here, so nothing is renamed and the
    // journal is simply removed.
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("renames")).toArray();
    // Closed before the removal below, since Windows does not delete a file that is still open.
    file.close();
    QList<std::pair<QString, QString>> renames;
    QStringList newKeys;
    for (const QJsonValue& entry : entries) {
        const QString from = entry.toObject().value(QStringLiteral("from")).toString();
        const QString to = entry.toObject().value(QStringLiteral("to")).toString();
        renames.append({from, to});
        newKeys.append(to);
    }
    // Only a committed re-keying moves files: when no row holds the new keys, the save
    // rolled back and the files already match the rows.
    const SqlRows holders = co_await StreamOps::queryStreamBooksByUniqueIds(newKeys);
    QSet<QString> committed;
    for (const SqlRow& row : holders) {
        committed.insert(row.value(QStringLiteral("unique_id")).toString());
    }
    QList<std::pair<QString, QString>> due;
    for (const auto& rename : renames) {
        if (committed.contains(rename.second)) {
            due.append(rename);
        }
    }
    renameRekeyedFiles(documentsPath, due);
    // Removed only after the renames. If one of them throws, the journal stays and the next run
    // takes up the files that are left.
    QFile::remove(path);
}
