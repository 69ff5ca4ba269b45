/*
 * Lists the files below one folder and reads them one at a time, with both jobs run through
 * runOnPool on plain functions that receive copies of the folder and name. The listing gives each
 * file a name relative to the folder, and a read joins that name to the folder again and checks
 * where it really leads. A file that is refused, too large or gone gives an empty optional, not an
 * exception.
 */
#include "app/service/stream_reading/stream_folder_archive_reader.h"

#include "app/service/archive/pool_task.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

QList<ZipEntry> folderArchiveListOnPool(QString folder)
{
    QList<ZipEntry> entries;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext() && entries.size() < StreamFolderArchiveReader::mostEntries) {
        it.next();
        const QFileInfo info = it.fileInfo();
        ZipEntry entry;
        // For a folder /c/b, the file /c/b/ch1/001.jpg is named "ch1/001.jpg"; the read joins this
        // to the folder again, so the two must agree.
        entry.name = root.relativeFilePath(info.filePath());
        entry.uncompressedSize = info.size();
        entry.compressedSize = info.size();
        entries.append(entry);
    }
    return entries;
}

std::optional<QByteArray> folderArchiveReadOnPool(QString folder, QString name)
{
    // Names come from the listing above, but a path that leaves the folder is never read.
    const QString root = QDir(folder).canonicalPath();
    const QFileInfo info(QDir(folder).filePath(name));
    const QString path = info.canonicalFilePath();
    // Both paths are canonical, so ".." and linked folders are resolved before they are compared.
    // The added slash keeps a root of /c/b from accepting /c/b2/x. A missing file has an empty
    // canonical path and ends here too.
    if (root.isEmpty() || path.isEmpty() || !path.startsWith(root + QLatin1Char('/')) || info.isSymLink() ||
        info.size() > StreamFolderArchiveReader::largestEntry) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // One byte more than the limit is asked for, so a file that grew after the size check is
    // refused, not silently cut.
    QByteArray bytes = file.read(StreamFolderArchiveReader::largestEntry + 1);
    if (bytes.size() > StreamFolderArchiveReader::largestEntry) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

QCoro::Task<QList<ZipEntry>> StreamFolderArchiveReader::getEntries()
{
    const QList<ZipEntry> entries = co_await runOnPool(&folderArchiveListOnPool, folder_);
    co_return entries;
}

QCoro::Task<std::optional<QByteArray>> StreamFolderArchiveReader::readEntry(ZipEntry entry, bool rethrowDecodeErrors)
{
    Q_UNUSED(rethrowDecodeErrors)
    const std::optional<QByteArray> bytes = co_await runOnPool(&folderArchiveReadOnPool, folder_, entry.name);
    co_return bytes;
}

QCoro::Task<QList<std::optional<QByteArray>>> StreamFolderArchiveReader::readEntries(QList<ZipEntry> entries)
{
    QList<std::optional<QByteArray>> read;
    for (const ZipEntry& entry : entries) {
        // Read in turn; a failed entry keeps its empty place, so results match the request by
        // position.
        read.append(co_await readEntry(entry));
    }
    co_return read;
}
