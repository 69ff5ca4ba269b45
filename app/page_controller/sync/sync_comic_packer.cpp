/*
 * Packs a comic folder into a ZIP, either directly or through a worker that reports back by
 * messages. The direct call lists the files first, so the total is known before the first byte is
 * written, then adds them one by one and renames the finished archive into place. The coroutine
 * turns the worker's messages into progress calls and a single outcome, and disposes of the worker
 * before it returns or throws.
 */
#include "app/page_controller/sync/sync_comic_packer.h"

#include "app/errors/stack_trace.h"
#include "app/service/archive/zip_store_writer.h"
#include "platform/file_system_error.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// The worker's failure as it reported it: its text, a line feed and its stack.
class SyncPackingFailed : public std::exception {
public:
    // The text is kept as UTF-8 bytes in the object, so the pointer from what() stays valid as
    // long as the exception does.
    explicit SyncPackingFailed(const QString& text) : text_(text.toUtf8()) {}
    const char* what() const noexcept override { return text_.constData(); }

private:
    QByteArray text_;
};

struct PackerFile {
    QString path;
    QString relativePath;
    // Taken when the folder is listed and used for progress alone.
    qint64 size = 0;
};

void packerRemove(const QString& path)
{
    // exists() follows links and is false for a dangling one, so the link test is needed to remove
    // that too.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        QFile::remove(path);
    }
}

// The worker: [source, temporary path, ZIP path] in, "progress", then "done" or "error" out.
void packerWorker(WorkerPort& port, WorkerMessage first)
{
    const QVariantList args = first.toList();
    try {
        if (args.size() < 3) {
            throw StateError(QStringLiteral("Invalid packer request"));
        }
        SyncComicPacker::packageComicBookDirectory(args[0].toString(), args[1].toString(), args[2].toString(),
                                                   [&port](qint64 done, qint64 total) {
                                                       port.send(QVariantList{QStringLiteral("progress"), done, total});
                                                   });
        port.send(QVariantList{QStringLiteral("done")});
    } catch (...) {
        // An exception cannot cross to the other thread, so its text and stack travel as strings
        // in a message.
        port.send(QVariantList{QStringLiteral("error"), errorText(std::current_exception()), currentStackTrace()});
    }
}

} // namespace

void SyncComicPacker::packageComicBookDirectory(const QString& source, const QString& temporaryPath, const QString& zipPath,
                                                const Progress& onProgress)
{
    packerRemove(temporaryPath);
    // QFile::rename does not overwrite, so an older archive has to go first. It goes before the
    // source is checked, so a failed packing leaves no earlier ZIP behind.
    packerRemove(zipPath);
    const QFileInfo folder(source);
    // isDir() is also true for a link to a folder, hence the separate link test.
    if (!folder.isDir() || folder.isSymLink()) {
        throw FileSystemError(QStringLiteral("Cannot open the comic folder"), source);
    }
    const QDir root(folder.absoluteFilePath());
    QList<PackerFile> files;
    qint64 total = 0;
    // Links are neither followed nor packed: a link could point anywhere on the device.
    QDirIterator it(root.absolutePath(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isFile() || info.isSymLink()) {
            continue;
        }
        // Entry names are relative to the comic folder and use forward slashes:
        // /c/book/ch1/001.jpg under /c/book becomes ch1/001.jpg.
        files.append(PackerFile{path, root.relativeFilePath(path).replace(u'\\', u'/'), info.size()});
        total += info.size();
    }
    if (onProgress) {
        // With no bytes to pack, 1 of 1 is reported, so the receiver sees a finished job and never
        // a total of zero.
        onProgress(total == 0 ? 1 : 0, total == 0 ? 1 : total);
    }
    ZipStoreWriter writer(temporaryPath);
    bool opened = false;
    try {
        writer.open();
        opened = true;
        qint64 done = 0;
        for (const PackerFile& file : files) {
            struct stat status {};
            // lstat describes the entry itself and does not follow a link; its mode and
            // modification time go into the archive.
            if (::lstat(QFile::encodeName(file.path).constData(), &status) != 0) {
                throw FileSystemError(QStringLiteral("Cannot get status of file"), file.path);
            }
            writer.addFile(file.relativePath, file.path, static_cast<quint32>(status.st_mode),
                           QDateTime::fromSecsSinceEpoch(status.st_mtime));
            // Adding the listed sizes makes the last report equal the total even if a file changes
            // meanwhile: files of 300 and 700 bytes report 0, 300 and 1000 of 1000.
            done += file.size;
            if (onProgress && total > 0) {
                onProgress(done, total);
            }
        }
        writer.close();
        // Cleared only after close() succeeded: a failing close is still abandoned below, while a
        // failing rename does not abandon a writer already closed.
        opened = false;
        if (!QFile::rename(temporaryPath, zipPath)) {
            throw FileSystemError(QStringLiteral("Cannot rename the packed comic"), zipPath);
        }
    } catch (...) {
        if (opened) {
            writer.abandon();
        }
        packerRemove(temporaryPath);
        throw;
    }
}

QCoro::Task<> SyncComicPacker::runPackageComicBookDirectory(QString source, QString temporaryPath, QString zipPath,
                                                            Progress onProgress)
{
    // The three handlers hold copies that complete the same future. Whichever answers first
    // decides the outcome, and the isCompleted() checks keep later signals from completing it
    // again.
    Completer<void> done;
    auto worker = WorkerThread::start(&packerWorker, QStringLiteral("comic packer"), QVariantList{source, temporaryPath, zipPath});
    QObject::connect(worker.get(), &WorkerThread::messageReceived, worker.get(),
                     [done, onProgress](const QVariant& message) mutable {
                         const QVariantList list = message.toList();
                         if (done.isCompleted() || message.metaType() != QMetaType::fromType<QVariantList>() || list.isEmpty()) {
                             return;
                         }
                         const QString kind = list.front().toString();
                         if (kind == QLatin1String("progress") && list.size() >= 3) {
                             if (onProgress) {
                                 onProgress(list[1].toLongLong(), list[2].toLongLong());
                             }
                         } else if (kind == QLatin1String("done")) {
                             done.complete();
                         } else if (kind == QLatin1String("error")) {
                             // value() gives an empty entry for a missing index, so a shortened
                             // error message still fails the packing.
                             const QString text = list.value(1).toString() + QLatin1Char('\n') + list.value(2).toString();
                             done.completeError(SyncPackingFailed(text));
                         }
                     });
    QObject::connect(worker.get(), &WorkerThread::failed, worker.get(), [done](const QString& text) mutable {
        if (!done.isCompleted()) {
            done.completeError(SyncPackingFailed(text));
        }
    });
    // Left open by the packing itself: a worker that ends without an answer fails it.
    QObject::connect(worker.get(), &WorkerThread::finished, worker.get(), [done]() mutable {
        if (!done.isCompleted()) {
            done.completeError(SyncPackingFailed(QStringLiteral("The comic packer ended without a result")));
        }
    });
    std::exception_ptr failure;
    try {
        co_await done.future();
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and failure alike, since the error was held back; the worker and its
    // connections are gone before the caller goes on.
    worker->terminate();
    worker.reset();
    if (failure) {
        std::rethrow_exception(failure);
    }
}
