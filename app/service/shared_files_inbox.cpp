#include "app/service/shared_files_inbox.h"

#include "platform/app_paths.h"
#include "platform/diagnostics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

// Set when the program loads: any copy older than this came from an earlier run.
const QDateTime kProcessStart = QDateTime::currentDateTimeUtc();

QStringList receiveAll(const QStringList& originals, const QString& inbox)
{
    QStringList copies;
    for (const QString& original : originals) {
        if (copies.size() >= SharedFilesInbox::maxFiles) {
            debugLog(QStringLiteral("Shared files: more than %1 files, the rest skipped").arg(SharedFilesInbox::maxFiles));
            break;
        }
        const QFileInfo info(original);
        if (!info.isAbsolute() || !info.isFile()) {
            debugLog(QStringLiteral("Shared files: not a file, skipped: ") + original);
            continue;
        }
        // One folder per file keeps the original name, which the import shows as the title.
        // A file that cannot be copied in (a full disk) is handed on from where it lies:
        // the import then counts and logs it like any other, and never removes it.
        const QString folder = QDir(inbox).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!QDir().mkpath(folder)) {
            debugLog(QStringLiteral("Shared files: cannot create %1, importing %2 from its place").arg(folder, original));
            copies.append(info.absoluteFilePath());
            continue;
        }
        const QString copy = QDir(folder).filePath(info.fileName());
        // A real copy, not a link: nothing the import does to it can reach the original.
        if (!QFile::copy(info.canonicalFilePath(), copy)) {
            QFile::remove(copy);
            QDir().rmdir(folder);
            debugLog(QStringLiteral("Shared files: cannot copy %1, importing it from its place").arg(original));
            copies.append(info.absoluteFilePath());
            continue;
        }
        copies.append(copy);
    }
    return copies;
}

} // namespace

QString SharedFilesInbox::dir()
{
    return QDir(AppPaths::supportDir()).filePath(QStringLiteral("shared_inbox"));
}

QCoro::Task<QStringList> SharedFilesInbox::receive(QStringList originals)
{
    const QString inbox = dir();
    if (!QDir().mkpath(inbox)) {
        debugLog(QStringLiteral("Shared files: cannot create %1, importing the files from their places").arg(inbox));
        QStringList originalFiles;
        for (const QString& original : originals) {
            if (QFileInfo(original).isAbsolute() && QFileInfo(original).isFile()) {
                originalFiles.append(original);
            }
        }
        co_return originalFiles;
    }
    QFile::setPermissions(inbox, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFuture<QStringList> receiving = QtConcurrent::run(receiveAll, originals, inbox);
    co_return co_await receiving;
}

bool SharedFilesInbox::contains(const QString& path)
{
    const QString inbox = QFileInfo(dir()).canonicalFilePath();
    const QFileInfo info(path);
    if (inbox.isEmpty() || info.isSymLink() || !info.isFile()) {
        return false;
    }
    const QString canonical = info.canonicalFilePath();
    return canonical.startsWith(inbox + QLatin1Char('/'));
}

bool SharedFilesInbox::remove(const QString& path)
{
    if (!contains(path)) {
        return false;
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!QFile::remove(canonical)) {
        return false;
    }
    // Drops the file's own folder once it is empty; rmdir leaves a non-empty one alone.
    const QString folder = QFileInfo(canonical).absolutePath();
    if (folder != QFileInfo(dir()).canonicalFilePath()) {
        QDir().rmdir(folder);
    }
    return true;
}

int SharedFilesInbox::sweepStale()
{
    QDir inbox(dir());
    int swept = 0;
    for (const QFileInfo& entry : inbox.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry.lastModified().toUTC() >= kProcessStart) {
            continue;
        }
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                                 : QFile::remove(entry.absoluteFilePath());
        swept += removed ? 1 : 0;
    }
    if (swept > 0) {
        debugLog(QStringLiteral("Shared files: removed %1 copies an earlier run left behind").arg(swept));
    }
    return swept;
}
