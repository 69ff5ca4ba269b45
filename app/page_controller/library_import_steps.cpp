/*
 * Helpers for dates, file names, covers and leftover copies that keep no state between calls.
 * Covers go through a temporary file, and leftovers are recognised by name alone.
 */
#include "app/page_controller/library_import_steps.h"

#include "platform/app_paths.h"
#include "platform/file_system_error.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace LibraryImportSteps {

QString joinDate()
{
    const QDate today = QDate::currentDate();
    return QStringLiteral("%1-%2-%3").arg(today.year()).arg(today.month()).arg(today.day());
}

QString extensionOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // Only the last dot of the file name counts: "a.tar.gz" gives ".gz", and a dot in a folder
    // name is ignored.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

QString coverPath(qint64 id)
{
    return AppPaths::documentsDir() + QStringLiteral("/image/") + QString::number(id) + QStringLiteral(".jpg");
}

void writeCover(const QString& path, const QByteArray& jpeg)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written beside and moved into place: a full disk never leaves half a cover.
    QSaveFile file(path);
    // The checks run in order and stop at the first failure; the target file is replaced only by
    // commit(), after the full length was written.
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size() || !file.commit()) {
        file.cancelWriting();
        throw FileSystemError(QStringLiteral("Cannot write the cover"), path);
    }
}

void removeStrayImportCopies(const QString& bookFolder)
{
    // Folders and hidden entries are listed too, because a leftover copy may be either; only the
    // top level of the book folder is searched.
    const QStringList stray = QDir(bookFolder).entryList({QStringLiteral("*.part")},
                                                         QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : stray) {
        const QString path = bookFolder + u'/' + name;
        if (QFileInfo(path).isDir()) {
            QDir(path).removeRecursively();
        } else {
            QFile::remove(path);
        }
    }
}

} // namespace LibraryImportSteps
