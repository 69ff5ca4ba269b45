/*
 * Packs the regular files below a folder into one ZIP and leaves nothing behind when a step fails.
 * createZip runs createZipSync on a pool thread and sends its progress back to the thread that
 * awaited it. createZipSync lists the files, then opens the writer, adds each file and closes it.
 * An exception in between removes the output and goes on to the caller.
 */
#include "app/service/archive/comic_archive_service.h"

#include "app/service/archive/pool_task.h"
#include "app/service/archive/zip_store_writer.h"
#include "app/service/comic_conversion_files.h"

#include "platform/file_system_error.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <sys/stat.h>

#include <memory>

namespace {

QStringList regularFilesUnder(const QString& folder)
{
    if (!QFileInfo(folder).isDir()) {
        throw FileSystemError(QStringLiteral("Directory listing failed"), folder);
    }
    return ComicConversionFiles::listFilesRecursively(folder);
}

} // namespace

void ComicArchiveService::createZipSync(const QString& sourceFolder, const QString& zipPath,
                                        const std::function<void(double)>& onProgress)
{
    // Absolute first: a relative folder would list relative paths that QDir cannot relate.
    const QString source = QFileInfo(sourceFolder).absoluteFilePath();
    // Listed outside the try block: a bad source folder throws here, before the cleanup below
    // could delete a file that already stood at zipPath.
    const QStringList files = regularFilesUnder(source);
    ZipStoreWriter writer(zipPath);
    try {
        writer.open();
        const QDir root(source);
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString& path = files[i];
            struct stat status {};
            // lstat describes the path itself and not a link's target; its mode and time go into
            // the entry.
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
                throw FileSystemError(QStringLiteral("Cannot get status of file"), path);
            }
            writer.addFile(root.relativeFilePath(path).replace(u'\\', u'/'), path, static_cast<quint32>(status.st_mode),
                           QDateTime::fromSecsSinceEpoch(status.st_mtime));
            if (onProgress) {
                // With four files this reports 0.25, 0.5, 0.75 and 1.0; an empty list reports
                // nothing.
                onProgress(static_cast<double>(i + 1) / static_cast<double>(files.size()));
            }
        }
        writer.close();
    } catch (...) {
        writer.abandon();
        QFile::remove(zipPath);
        throw;
    }
}

QCoro::Task<> ComicArchiveService::createZip(QString sourceFolder, QString zipPath,
                                             std::function<void(double)> onProgress)
{
    // Progress is handed back to this thread; once packing ended, late calls are dropped.
    auto receiver = std::make_shared<QObject>();
    // The coroutine frame owns the receiver until the pool work ends; the lambda holds only this
    // weak pointer, so it cannot prolong that life.
    QPointer<QObject> target = receiver.get();
    std::function<void(double)> forward = [target, onProgress](double fraction) {
        if (onProgress) {
            QMetaObject::invokeMethod(
                target.data(), [target, onProgress, fraction]() {
                    if (target) {
                        onProgress(fraction);
                    }
                },
                Qt::QueuedConnection);
        }
    };
    co_await runOnPool(&ComicArchiveService::createZipSync, sourceFolder, zipPath, forward);
}
