/*
 * Turns the entry list of an archive into sorted pages and their folders. The static functions
 * work on plain lists, and the coroutines feed them with what getEntries delivers.
 * getDirectoryTree builds on getImageEntries, so its folders hold only images, already in reading
 * order.
 */
#include "app/service/stream_reading/stream_archive_reader.h"

#include "app/service/archive/comic_file_sorter.h"
#include "app/service/archive/natural_sort.h"

#include <QHash>

#include <algorithm>

// Goes by the end of the name alone and ignores case: "Book.CBZ" counts, "book.zip.jpg" doesn't.
bool StreamArchiveReader::isNestedArchive(const QString& name)
{
    const QString lower = name.toLower();
    for (const char* suffix : {".zip", ".epub", ".cbz", ".rar", ".cbr", ".7z"}) {
        if (lower.endsWith(QLatin1String(suffix))) {
            return true;
        }
    }
    return false;
}

QList<ZipEntry> StreamArchiveReader::imageEntriesOf(const QList<ZipEntry>& entries)
{
    QList<ZipEntry> images;
    for (const ZipEntry& entry : entries) {
        if (!entry.isDirectory() && ComicFileSorter::isImageFile(entry.name) && !isNestedArchive(entry.name)) {
            images.append(entry);
        }
    }
    // The sort is stable, so entries whose names compare as equal keep their order in the archive.
    std::stable_sort(images.begin(), images.end(),
                     [](const ZipEntry& a, const ZipEntry& b) { return NaturalSort::compare(a.name, b.name) < 0; });
    return images;
}

QList<StreamArchiveFolder> StreamArchiveReader::directoryTreeOf(const QList<ZipEntry>& images)
{
    QList<StreamArchiveFolder> folders;
    // Maps a folder to its index in the list; an index stays valid when append moves the elements,
    // a pointer would not.
    QHash<QString, qsizetype> positions;
    for (const ZipEntry& entry : images) {
        const qsizetype slash = entry.name.lastIndexOf(QLatin1Char('/'));
        // Only the direct folder counts: "a/b/1.jpg" goes to "a/b" with no entry for "a", and
        // "1.jpg" goes to the folder with the empty name.
        const QString folder = slash < 0 ? QString() : entry.name.left(slash);
        const auto found = positions.constFind(folder);
        if (found == positions.cend()) {
            // The size before the append is the index the new folder will get. Folders thus stand
            // in the order of their first image.
            positions.insert(folder, folders.size());
            folders.append({folder, {entry}});
        } else {
            folders[*found].images.append(entry);
        }
    }
    return folders;
}

QCoro::Task<QList<ZipEntry>> StreamArchiveReader::getImageEntries()
{
    const QList<ZipEntry> entries = co_await getEntries();
    co_return imageEntriesOf(entries);
}

QCoro::Task<QList<StreamArchiveFolder>> StreamArchiveReader::getDirectoryTree()
{
    const QList<ZipEntry> images = co_await getImageEntries();
    co_return directoryTreeOf(images);
}

QCoro::Task<std::optional<QString>> StreamArchiveReader::readEntryAsString(ZipEntry entry, bool rethrowDecodeErrors)
{
    const std::optional<QByteArray> bytes = co_await readEntry(std::move(entry), rethrowDecodeErrors);
    if (!bytes) {
        co_return std::nullopt;
    }
    // An empty entry gives an empty string, which differs from the nullopt of a failed read.
    // Invalid UTF-8 is replaced, not reported, so rethrowDecodeErrors matters only to readEntry.
    co_return QString::fromUtf8(*bytes);
}
