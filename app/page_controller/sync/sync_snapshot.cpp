/*
 * Keeps one file copy of the live library per run and decides, from SQLite's counters and the
 * file's size and time, whether that copy can serve again or has to be written anew. refresh()
 * comes first and sets current_; md5() and moveTo() work on what it left there and give an empty
 * result when there is nothing. A file at ownPath_ is the run's to move or delete, while a copy at
 * another path is left where it is.
 */
#include "app/page_controller/sync/sync_snapshot.h"

#include "app/database_controller/database_controller.h"
#include "app/page_controller/sync/sync_database_files.h"

#include <QFile>
#include <QFileInfo>

namespace {

// With no file at the path the size becomes -1, which no real file has, so the copy can't match in
// fileUnchanged() even if a file turns up there later.
void snapshotStamp(SyncSnapshot::Copy& copy)
{
    const QFileInfo file(copy.path);
    copy.size = file.isFile() ? file.size() : -1;
    copy.modified = file.lastModified();
}

} // namespace

QCoro::Task<SyncSnapshot::Mark> SyncSnapshot::Mark::read()
{
    const std::shared_ptr<SqliteDatabase> live = co_await DatabaseController::instance().database();
    // One statement, so the four are read together. total_changes() counts the rows this
    // connection inserted, changed or deleted, triggers included; data_version moves with
    // every commit of another connection or process; the two versions move with the schema.
    const SqlRows rows = co_await live->rawQuery(QStringLiteral(
        "SELECT total_changes() AS changes, (SELECT data_version FROM pragma_data_version) AS data_version, "
        "(SELECT schema_version FROM pragma_schema_version) AS schema_version, "
        "(SELECT user_version FROM pragma_user_version) AS user_version"));
    Mark mark;
    mark.connection = live;
    if (!rows.isEmpty()) {
        const SqlRow& row = rows.front();
        mark.changes = row.value(QStringLiteral("changes")).toLongLong();
        mark.dataVersion = row.value(QStringLiteral("data_version")).toLongLong();
        mark.schemaVersion = row.value(QStringLiteral("schema_version")).toLongLong();
        mark.userVersion = row.value(QStringLiteral("user_version")).toLongLong();
    }
    co_return mark;
}

bool SyncSnapshot::Mark::sameAs(const Mark& other) const
{
    // A default Mark, or one whose connection is gone, locks to null and matches nothing, not even
    // another such Mark. The pointers must be equal because total_changes() counts from the
    // opening of its own connection, so equal numbers on two connections prove nothing.
    const std::shared_ptr<SqliteDatabase> mine = connection.lock();
    return mine && mine->isOpen() && mine == other.connection.lock() && changes == other.changes
           && dataVersion == other.dataVersion && schemaVersion == other.schemaVersion && userVersion == other.userVersion;
}

bool SyncSnapshot::Copy::fileUnchanged() const
{
    const QFileInfo file(path);
    return file.isFile() && file.size() == size && file.lastModified() == modified;
}

QCoro::Task<> SyncSnapshot::refresh(std::optional<Copy> standIn)
{
    const Mark now = co_await Mark::read();
    if (current_ && current_->mark.sameAs(now) && current_->fileUnchanged()) {
        co_return;
    }
    if (!current_ && standIn && standIn->mark.sameAs(now) && standIn->fileUnchanged()) {
        current_ = std::move(standIn);
        co_return;
    }
    // Dropped before the write, so a writeSnapshot() that throws leaves no copy instead of an
    // outdated one.
    current_.reset();
    co_await SyncDatabaseFiles::writeSnapshot(ownPath_);
    Copy made;
    made.path = ownPath_;
    made.mark = now;
    snapshotStamp(made);
    current_ = std::move(made);
}

QString SyncSnapshot::md5()
{
    if (!current_) {
        return {};
    }
    if (current_->md5.isEmpty()) {
        current_->md5 = SyncDatabaseFiles::fileMd5(current_->path);
    }
    return current_->md5;
}

std::optional<SyncSnapshot::Copy> SyncSnapshot::moveTo(const QString& target)
{
    if (!current_) {
        return std::nullopt;
    }
    if (current_->path == target) {
        return current_;
    }
    const QString fresh = target + QStringLiteral(".new");
    QFile::remove(fresh);
    // The run's own copy moves; one that stood in for it belongs to someone else.
    const bool own = current_->path == ownPath_;
    if (!(own ? QFile::rename(current_->path, fresh) : QFile::copy(current_->path, fresh))) {
        QFile::remove(fresh);
        return std::nullopt;
    }
    if ((QFile::exists(target) && !QFile::remove(target)) || !QFile::rename(fresh, target)) {
        if (!own || !QFile::rename(fresh, current_->path)) {
            QFile::remove(fresh);
            if (own) {
                current_.reset();
            }
        }
        return std::nullopt;
    }
    current_->path = target;
    // The file has a new path, and a copied one usually a new time too; with the old stamp the
    // next refresh() would see a touched file and write the library out again.
    snapshotStamp(*current_);
    return current_;
}

void SyncSnapshot::remove()
{
    // After a successful moveTo() the current path is the target, so this leaves the moved copy
    // and current_ alone.
    SyncDatabaseFiles::deleteFile(ownPath_);
    if (current_ && current_->path == ownPath_) {
        current_.reset();
    }
}
