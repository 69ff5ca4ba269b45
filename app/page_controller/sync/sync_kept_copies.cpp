/*
 * Keeps earlier states of the library and removed book files in one folder under the documents,
 * and can put a kept library back. The file and folder names are the only record: the writing
 * methods stamp them with UTC times, and listing and pruning read those times back, so prefixes
 * and date formats have to match on both sides. Old library copies are limited by number, book
 * files by age. A restore first keeps the current library.
 */
#include "app/page_controller/sync/sync_kept_copies.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_last_record.h"
#include "platform/file_system_error.h"
#include "platform/app_paths.h"
#include "platform/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

const QString keptLibraryPrefix = QStringLiteral("library-");
const QString keptBooksPrefix = QStringLiteral("books-");

// A file that does not exist is fine; one that cannot be removed throws, which stops the restore
// that relies on it.
void keptRemove(const QString& path)
{
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        throw FileSystemError(QStringLiteral("Cannot replace the library"), path);
    }
}

} // namespace

QString SyncKeptCopies::folder()
{
    return AppPaths::documentsDir() + QStringLiteral("/sync_kept");
}

QCoro::Task<QString> SyncKeptCopies::keepLibrary(QDateTime now)
{
    QDir dir(folder());
    dir.mkpath(QStringLiteral("."));
    QString name = keptLibraryPrefix + now.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".db");
    // Two copies made within the same second would share a name, so the later ones get "-2", "-3"
    // and so on before ".db".
    for (int n = 2; dir.exists(name); ++n) {
        name = keptLibraryPrefix + now.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral("-%1.db").arg(n);
    }
    const QString target = dir.filePath(name);
    const std::shared_ptr<SqliteDatabase> live = co_await DatabaseController::instance().database();
    // VACUUM INTO writes a consistent copy of the open database, including changes still in its
    // write-ahead log, which a plain file copy could miss. It refuses a target that already has
    // content, hence the search for a free name.
    co_await live->execute(QStringLiteral("VACUUM INTO ?"), sqlArgs(target));
    // The names sort by time: the oldest are first.
    QStringList copies = dir.entryList({keptLibraryPrefix + QStringLiteral("*.db")}, QDir::Files, QDir::Name);
    while (copies.size() > keptLibraries) {
        QFile::remove(dir.filePath(copies.takeFirst()));
    }
    co_return target;
}

// False means that nothing was moved: the path is missing, is a symbolic link, or the rename
// failed.
bool SyncKeptCopies::moveBookFileAside(const QString& path, QDateTime now)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink()) {
        return false;
    }
    QDir day(folder() + QLatin1Char('/') + keptBooksPrefix + now.toUTC().toString(QStringLiteral("yyyyMMdd")));
    day.mkpath(QStringLiteral("."));
    QString name = info.fileName();
    // The number goes in front so the extension survives: a second 12.pdf on the same day becomes
    // 2-12.pdf.
    for (int n = 2; day.exists(name); ++n) {
        name = QStringLiteral("%1-%2").arg(n).arg(info.fileName());
    }
    if (!QDir().rename(path, day.filePath(name))) {
        debugLog(QStringLiteral("sync"), QStringLiteral("a removed book file could not be moved aside: ") + path);
        return false;
    }
    return true;
}

void SyncKeptCopies::pruneBookFiles(QDateTime now)
{
    const QDir dir(folder());
    const QDate oldest = now.toUTC().date().addDays(-keptFileDays);
    for (const QString& name : dir.entryList({keptBooksPrefix + QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDate day = QDate::fromString(name.mid(keptBooksPrefix.size()), QStringLiteral("yyyyMMdd"));
        // A folder exactly keptFileDays old stays; only older ones go. A name without a readable
        // date is left alone.
        if (day.isValid() && day < oldest) {
            QDir(dir.filePath(name)).removeRecursively();
        }
    }
}

QList<SyncKeptCopies::KeptLibrary> SyncKeptCopies::libraries()
{
    QList<KeptLibrary> kept;
    const QDir dir(folder());
    // The names sort by time: the newest last.
    const QStringList names = dir.entryList({keptLibraryPrefix + QStringLiteral("*.db")}, QDir::Files, QDir::Name);
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        // The 15 characters are 8 of date, a hyphen and 6 of time, so a "-2" suffix is ignored.
        QDateTime time = QDateTime::fromString(it->mid(keptLibraryPrefix.size(), 15), QStringLiteral("yyyyMMdd-HHmmss"));
        if (!time.isValid()) {
            continue;
        }
        // The digits were written in UTC but parsed as local time; this relabels them without
        // shifting the hour.
        time.setTimeSpec(Qt::UTC);
        kept.append(KeptLibrary{dir.filePath(*it), time});
    }
    return kept;
}

QList<SyncKeptCopies::KeptBookFiles> SyncKeptCopies::bookFiles()
{
    QList<KeptBookFiles> kept;
    const QDir dir(folder());
    const QStringList names =
        dir.entryList({keptBooksPrefix + QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString& name : names) {
        const QDate day = QDate::fromString(name.mid(keptBooksPrefix.size()), QStringLiteral("yyyyMMdd"));
        if (!day.isValid()) {
            continue;
        }
        const QString path = dir.filePath(name);
        // Counts direct entries only, so a folder moved aside counts as one.
        const int files = static_cast<int>(QDir(path).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size());
        kept.append(KeptBookFiles{path, day, files});
    }
    return kept;
}

QCoro::Task<> SyncKeptCopies::restoreLibrary(QString keptPath, QDateTime now)
{
    const QString target = DatabaseController::databasePath();
    const QString staging = target + QStringLiteral(".restore");
    // QFile::copy does not overwrite, so a staging file left by an earlier restore would make the
    // copy below fail.
    keptRemove(staging);
    // Copied out before the live library is kept: keeping it may prune the oldest copy,
    // which can be this one.
    if (!QFile::copy(keptPath, staging)) {
        throw FileSystemError(QStringLiteral("Cannot read the kept library"), keptPath);
    }
    // The copy is checked before the live library is touched; a damaged one is dropped and the
    // library stays as it is.
    const QString damage = co_await SyncDatabaseFiles::damageOf(staging);
    if (!damage.isEmpty()) {
        QFile::remove(staging);
        throw FileSystemError(damage, keptPath);
    }
    co_await keepLibrary(now);
    // Named, not a temporary: g++ 12 mishandles temporaries that live across a suspension.
    const std::function<void()> replace = [staging, target]() {
        // These files belong to the old database. Left in place, SQLite could apply them to the
        // restored one and corrupt it.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            keptRemove(target + QLatin1String(suffix));
        }
        // One rename over the old file: a failure leaves the library as it was.
        std::error_code failed;
        std::filesystem::rename(QFile::encodeName(staging).toStdString(), QFile::encodeName(target).toStdString(), failed);
        if (failed) {
            throw FileSystemError(QStringLiteral("Cannot replace the library"), target, QString::fromStdString(failed.message()));
        }
    };
    co_await DatabaseController::instance().replaceDatabaseFile(replace);
    // Reached only after the replacement succeeded; a failed restore leaves the record in place.
    QFile::remove(SyncLastRecord::path());
}
