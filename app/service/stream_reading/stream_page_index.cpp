/*
 * Turns the page list of a remote comic into JSON and back, and keeps it in the stream cache so
 * that a later opening can skip the listing. Folders are stored as page numbers into the image
 * list, which keeps them small and lets reading check each number against that list. Reading is
 * all or nothing: one malformed value rejects the index, restore then deletes the book's derived
 * cache, and the caller lists again. loadArchivePages ties this together for archives: it tries
 * the cache, falls back to the reader, then saves what it worked out.
 */
#include "app/service/stream_reading/stream_page_index.h"

#include "app/service/stream_reading/stream_cache_service.h"
#include "app/service/stream_reading/stream_zip_reader.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

// Exactly representable integers only: a JSON number beyond 2^53 has lost its digits.
std::optional<qint64> integerOf(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9007199254740992.0) {
        return std::nullopt;
    }
    // The cast comes after the range test because converting a double that does not fit in qint64
    // is undefined.
    return static_cast<qint64>(number);
}

// The order of the items is the format: entryFromJson reads them by position, so a change here
// needs the same change there. The numbers go out as doubles, which hold integers exactly up to
// 2^53.
QJsonArray entryToJson(const ZipEntry& entry)
{
    return QJsonArray{entry.name,
                      static_cast<double>(entry.flags),
                      static_cast<double>(entry.method),
                      static_cast<double>(entry.crc32),
                      static_cast<double>(entry.compressedSize),
                      static_cast<double>(entry.uncompressedSize),
                      static_cast<double>(entry.localHeaderOffset)};
}

std::optional<ZipEntry> entryFromJson(const QJsonValue& value)
{
    // toArray() gives an empty array for any other kind of value, so calling it before the
    // isArray() test does no harm.
    const QJsonArray items = value.toArray();
    if (!value.isArray() || items.size() != 7 || !items.at(0).isString()) {
        return std::nullopt;
    }
    qint64 numbers[6];
    for (int i = 0; i < 6; ++i) {
        // Item 0 is the name, so numbers[i] comes from item i + 1: numbers[0] is the flags and
        // numbers[5] the local header offset.
        const std::optional<qint64> number = integerOf(items.at(i + 1));
        if (!number) {
            return std::nullopt;
        }
        numbers[i] = *number;
    }
    // Checked before the narrowing casts below, which would silently wrap: a flags value of 65536
    // would become 0.
    if (numbers[0] < 0 || numbers[0] > 0xFFFF || numbers[1] < 0 || numbers[1] > 0xFFFF || numbers[2] < 0 ||
        numbers[2] > 0xFFFFFFFFLL || numbers[3] < 0 || numbers[4] < 0 || numbers[5] < 0) {
        return std::nullopt;
    }
    ZipEntry entry;
    entry.name = items.at(0).toString();
    entry.flags = static_cast<quint16>(numbers[0]);
    entry.method = static_cast<quint16>(numbers[1]);
    entry.crc32 = static_cast<quint32>(numbers[2]);
    entry.compressedSize = numbers[3];
    entry.uncompressedSize = numbers[4];
    entry.localHeaderOffset = numbers[5];
    return entry;
}

// One bad entry rejects the whole list. Leaving it out instead would shift the positions after it,
// and the folders refer to images by position.
std::optional<QList<ZipEntry>> entriesFromJson(const QJsonValue& value)
{
    if (!value.isArray()) {
        return std::nullopt;
    }
    QList<ZipEntry> entries;
    for (const QJsonValue& item : value.toArray()) {
        std::optional<ZipEntry> entry = entryFromJson(item);
        if (!entry) {
            return std::nullopt;
        }
        entries.append(std::move(*entry));
    }
    return entries;
}

QJsonArray entriesToJson(const QList<ZipEntry>& entries)
{
    QJsonArray array;
    for (const ZipEntry& entry : entries) {
        array.append(entryToJson(entry));
    }
    return array;
}

// toJson writes null for a list that is not there, and an object without the key is read the same
// way. An empty array is different: it restores as a list that is present and empty.
bool isAbsent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

} // namespace

// Writes folders as positions in images: with images a/1, a/2 and b/1, folder "a" becomes [0, 1]
// and "b" becomes [2].
QJsonObject StreamPageIndex::toJson() const
{
    QHash<QString, qsizetype> pages;
    for (qsizetype i = 0; i < images.size(); ++i) {
        pages.insert(images[i].name, i);
    }
    QJsonObject folders;
    for (const StreamArchiveFolder& folder : directories) {
        QJsonArray numbers;
        for (const ZipEntry& entry : folder.images) {
            // A folder image that is not among images is written as -1, which fromJson refuses, so
            // such an index would not survive its next restore.
            numbers.append(static_cast<double>(pages.value(entry.name, -1)));
        }
        folders.insert(folder.path, numbers);
    }
    QJsonObject data;
    data.insert(QStringLiteral("images"), entriesToJson(images));
    data.insert(QStringLiteral("directories"), folders);
    data.insert(QStringLiteral("zipEntries"), zipEntries ? QJsonValue(entriesToJson(*zipEntries)) : QJsonValue());
    data.insert(QStringLiteral("chapters"), chapters ? QJsonValue(QJsonArray::fromStringList(*chapters)) : QJsonValue());
    if (mobiRanges) {
        QJsonArray ranges;
        for (const StreamMobiRange& range : *mobiRanges) {
            ranges.append(QJsonArray{static_cast<double>(range.first), static_cast<double>(range.end), range.type});
        }
        data.insert(QStringLiteral("mobiRanges"), ranges);
    } else {
        data.insert(QStringLiteral("mobiRanges"), QJsonValue());
    }
    return data;
}

std::optional<StreamPageIndex> StreamPageIndex::fromJson(const QJsonObject& data)
{
    StreamPageIndex index;
    std::optional<QList<ZipEntry>> images = entriesFromJson(data.value(QLatin1String("images")));
    if (!images) {
        return std::nullopt;
    }
    index.images = std::move(*images);

    // Unlike the three optional lists further down, images and directories must be present, and a
    // null here rejects the index.
    const QJsonValue folders = data.value(QLatin1String("directories"));
    if (!folders.isObject()) {
        return std::nullopt;
    }
    const QJsonObject folderMap = folders.toObject();
    for (auto it = folderMap.begin(); it != folderMap.end(); ++it) {
        if (!it.value().isArray()) {
            return std::nullopt;
        }
        StreamArchiveFolder folder{it.key(), {}};
        for (const QJsonValue& number : it.value().toArray()) {
            const std::optional<qint64> page = integerOf(number);
            // With three images the accepted pages are 0 to 2. The test has to come before the
            // lookup below, which indexes the list directly.
            if (!page || *page < 0 || *page >= index.images.size()) {
                return std::nullopt;
            }
            folder.images.append(index.images[*page]);
        }
        index.directories.append(std::move(folder));
    }
    // The object sorted its keys; folders come in the order of their first page.
    QHash<QString, qsizetype> pages;
    for (qsizetype i = 0; i < index.images.size(); ++i) {
        pages.insert(index.images[i].name, i);
    }
    // If "b" holds pages 0 and 1 and "a" holds pages 2 and 3, the object yields a, b and this puts
    // b first again. A folder without images counts as -1 and goes to the front; the stable sort
    // keeps several of those in key order.
    std::stable_sort(index.directories.begin(), index.directories.end(),
                     [&pages](const StreamArchiveFolder& a, const StreamArchiveFolder& b) {
                         const qsizetype first = a.images.isEmpty() ? -1 : pages.value(a.images.front().name);
                         const qsizetype second = b.images.isEmpty() ? -1 : pages.value(b.images.front().name);
                         return first < second;
                     });

    const QJsonValue zip = data.value(QLatin1String("zipEntries"));
    if (!isAbsent(zip)) {
        index.zipEntries = entriesFromJson(zip);
        if (!index.zipEntries) {
            return std::nullopt;
        }
    }
    const QJsonValue chapters = data.value(QLatin1String("chapters"));
    if (!isAbsent(chapters)) {
        if (!chapters.isArray()) {
            return std::nullopt;
        }
        QStringList titles;
        for (const QJsonValue& title : chapters.toArray()) {
            if (!title.isString()) {
                return std::nullopt;
            }
            titles.append(title.toString());
        }
        index.chapters = titles;
    }
    const QJsonValue mobi = data.value(QLatin1String("mobiRanges"));
    if (!isAbsent(mobi)) {
        if (!mobi.isArray()) {
            return std::nullopt;
        }
        QList<StreamMobiRange> ranges;
        for (const QJsonValue& value : mobi.toArray()) {
            const QJsonArray items = value.toArray();
            const std::optional<qint64> first = items.size() == 3 ? integerOf(items.at(0)) : std::nullopt;
            const std::optional<qint64> end = items.size() == 3 ? integerOf(items.at(1)) : std::nullopt;
            // The range is half-open, so an end equal to first is a valid empty range, while an
            // end before first rejects the index. The size test above leaves first and end unset
            // for arrays of the wrong length.
            if (!value.isArray() || !first || !end || *first < 0 || *end < *first || !items.at(2).isString()) {
                return std::nullopt;
            }
            ranges.append({*first, *end, items.at(2).toString()});
        }
        index.mobiRanges = ranges;
    }
    return index;
}

QCoro::Task<> StreamPageIndex::save(StreamCacheService& cache, QString uniqueId, QString cacheRevision, QString kind,
                                    StreamPageIndex index)
{
    // Without an id or a revision there is no key that would tell this book's index from
    // another's, so nothing is written; restore makes the same test.
    if (index.images.isEmpty() || uniqueId.isEmpty() || cacheRevision.isEmpty()) {
        co_return;
    }
    co_await cache.writeBookIndex(uniqueId, key(cacheRevision, kind), index.toJson());
}

QCoro::Task<std::optional<StreamPageIndex>> StreamPageIndex::restore(StreamCacheService& cache, QString uniqueId,
                                                                    QString cacheRevision, QString kind)
{
    if (uniqueId.isEmpty() || cacheRevision.isEmpty()) {
        co_return std::nullopt;
    }
    // The key joins revision and kind, for example "r5:archive", so a changed revision misses the
    // old index and leads to a new listing.
    const std::optional<QJsonObject> data = co_await cache.readBookIndex(uniqueId, key(cacheRevision, kind));
    if (!data) {
        co_return std::nullopt;
    }
    std::optional<StreamPageIndex> index = fromJson(*data);
    if (!index) {
        // Not trusted: the pages are worked out again and saved anew.
        co_await cache.deleteBookDerivedCache(uniqueId);
    }
    co_return index;
}

// The cache may be null, in which case the pages are listed and nothing is saved. The reader and
// the cache are used across suspensions and must outlive the task.
QCoro::Task<StreamPageIndex> StreamPageIndex::loadArchivePages(StreamZipReader& reader, StreamCacheService* cache,
                                                               QString uniqueId, QString cacheRevision)
{
    const QString kind = QStringLiteral("archive");
    if (cache) {
        std::optional<StreamPageIndex> restored = co_await restore(*cache, uniqueId, cacheRevision, kind);
        if (restored) {
            if (restored->zipEntries) {
                // Hands the saved directory to the reader along with the pages, since those pages
                // alone would still leave it to fetch the directory before reading one.
                reader.cachedEntries = restored->zipEntries;
            }
            co_return std::move(*restored); // co_return moves
        }
    }
    StreamPageIndex index;
    // A listing that throws leaves this function before the save, so a failed or partial listing
    // is not stored.
    index.zipEntries = co_await reader.getEntries();
    index.images = StreamArchiveReader::imageEntriesOf(*index.zipEntries);
    index.directories = StreamArchiveReader::directoryTreeOf(index.images);
    if (cache) {
        co_await save(*cache, uniqueId, cacheRevision, kind, index);
    }
    co_return index;
}
