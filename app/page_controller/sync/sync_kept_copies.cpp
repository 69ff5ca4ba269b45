#include "app/page_controller/sync/sync_kept_copies.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "platform/app_paths.h"
#include "platform/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString keptLibraryPrefix = QStringLiteral("library-");
const QString keptBooksPrefix = QStringLiteral("books-");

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
    for (int n = 2; dir.exists(name); ++n) {
        name = keptLibraryPrefix + now.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral("-%1.db").arg(n);
    }
    const QString target = dir.filePath(name);
    const std::shared_ptr<SqliteDatabase> live = co_await DatabaseController::instance().database();
    co_await live->execute(QStringLiteral("VACUUM INTO ?"), sqlArgs(target));
    // The names sort by time: the oldest are first.
    QStringList copies = dir.entryList({keptLibraryPrefix + QStringLiteral("*.db")}, QDir::Files, QDir::Name);
    while (copies.size() > keptLibraries) {
        QFile::remove(dir.filePath(copies.takeFirst()));
    }
    co_return target;
}

bool SyncKeptCopies::moveBookFileAside(const QString& path, QDateTime now)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink()) {
        return false;
    }
    QDir day(folder() + QLatin1Char('/') + keptBooksPrefix + now.toUTC().toString(QStringLiteral("yyyyMMdd")));
    day.mkpath(QStringLiteral("."));
    QString name = info.fileName();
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
        if (day.isValid() && day < oldest) {
            QDir(dir.filePath(name)).removeRecursively();
        }
    }
}
