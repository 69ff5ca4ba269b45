/*
 * Reads a whole MOBI file into memory, walks its record table and writes each record that is
 * recognised as a picture to a numbered file. All the work happens in convertSync, which convert
 * wraps as a coroutine. The book is assembled in a local variable and stored in comicBook_ as the
 * last step, so a failed conversion never exposes a partial page list.
 */
#include "app/service/convert_mobi_to_comic.h"

#include "platform/app_paths.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/metadata/book_metadata_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantList>

namespace {

// A short write counts as a failure just like a failed open, so a truncated picture does not pass
// as a page.
void writeBytes(const QString& path, QByteArrayView bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), bytes.size()) != bytes.size()) {
        throw FileSystemError(QStringLiteral("Cannot write an image"), path, file.errorString());
    }
}

} // namespace

const ComicBook& MobiToComicConverter::comicBook() const
{
    if (!comicBook_) {
        throw StateError(QStringLiteral("The comic is not converted yet"));
    }
    return *comicBook_;
}

// Nothing is awaited, so the calling thread is busy until the conversion has finished.
QCoro::Task<> MobiToComicConverter::convert(QString filePath, Progress onProgress)
{
    convertSync(filePath, onProgress);
    co_return;
}

void MobiToComicConverter::convertSync(const QString& filePath, const Progress& onProgress)
{
    extractDir_ = AppPaths::documentsDir() + QStringLiteral("/temp_mobi_extraction");
    // Pages left by an earlier run would otherwise mix with the new ones in the same folder.
    ComicConversionFiles::removeFolder(extractDir_);
    if (!QDir().mkpath(extractDir_)) {
        throw FileSystemError(QStringLiteral("Cannot create the working folder"), extractDir_);
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot open the book"), filePath, file.errorString());
    }
    const QByteArray bytes = file.readAll();
    const std::optional<QVariantMap> header = BookMetadataParser::parseMobiHeader(bytes);
    if (!header) {
        throw FormatError(QStringLiteral("Invalid Mobi file: failed to parse header"));
    }
    const QString title = header->value(QStringLiteral("title")).toString();
    const QString author = header->value(QStringLiteral("author")).toString();
    const QVariant description = header->value(QStringLiteral("description"));
    QStringList tags;
    const QVariant tagValue = header->value(QStringLiteral("tags"));
    if (tagValue.typeId() == QMetaType::QVariantList || tagValue.typeId() == QMetaType::QStringList) {
        for (const QVariant& tag : tagValue.toList()) {
            // Elements that are not strings are dropped without failing the book.
            if (tag.typeId() == QMetaType::QString) {
                tags.append(tag.toString());
            }
        }
    }
    ComicBook book(title.isEmpty() ? ComicConversionFiles::nameWithoutExtension(filePath) : title,
                   author.isEmpty() ? QStringLiteral("未知") : author,
                   description.typeId() == QMetaType::QString ? description.toString() : QString(), tags);

    // The default makes a missing entry equal to a declared absence of pictures, so one comparison
    // below covers both.
    const qint64 firstImage = header->value(QStringLiteral("firstImageIndex"), qint64(kNoImageIndex)).toLongLong();
    const qint64 n = header->value(QStringLiteral("numRecords"), 0).toLongLong();
    const QVariantList offsets = header->value(QStringLiteral("recordOffsets")).toList();
    const qint64 length = bytes.size();
    // With 50 records and a first image of 12, records 12 to 49 are scanned and the total is 38.
    // Without a usable index the scan starts at 1, since record 0 holds the MOBI header.
    const bool fromFirstImage = firstImage != qint64(kNoImageIndex) && firstImage < n;
    const qint64 start = fromFirstImage ? firstImage : 1;
    const qint64 total = n - start;
    // The declared count may exceed the table a truncated file still holds: never index
    // past the table, whatever the header says.
    const auto offsetAt = [&](qint64 i) {
        if (i < 0 || i >= offsets.size()) {
            throw RangeError(QStringLiteral("Record %1 lies past the record table").arg(i));
        }
        return offsets[i].toLongLong();
    };
    for (qint64 i = start; i < n; ++i) {
        const qint64 begin = offsetAt(i);
        // A record ends where the next one begins, and the last one runs to the end of the file.
        // In a 400-byte file, offsets 100 and 250 give the ranges 100 to 250 and 250 to 400.
        const qint64 end = i + 1 < n ? offsetAt(i + 1) : length;
        // Skips a record that is empty, runs backwards or passes the end of the file; only a
        // missing table entry throws.
        if (begin >= length || end > length || begin >= end) {
            continue;
        }
        // A view into bytes without a copy, so bytes must stay alive and unchanged throughout the
        // loop.
        const QByteArrayView record(bytes.constData() + begin, end - begin);
        const std::optional<QString> type = BookMetadataParser::detectImageType(record);
        if (!type) {
            continue;
        }
        const QString path =
            extractDir_ + u'/' + ComicConversionFiles::pageFileName(book.imagePaths.size() + 1, u'.' + *type);
        writeBytes(path, record);
        book.imagePaths.append(path);
        if (onProgress) {
            // Measures the position in the record table. Records without a picture report nothing,
            // so the values may jump and can stop short of the total.
            onProgress(i - start + 1, total);
        }
    }
    bool coverSet = false;
    const QVariant coverOffset = header->value(QStringLiteral("coverOffset"));
    if (coverOffset.isValid()) {
        const qint64 index = coverOffset.toLongLong();
        // The offset is used as an index into the pages written above; one outside that list
        // leaves the choice to the first page.
        if (index >= 0 && index < book.imagePaths.size()) {
            book.coverImagePath = book.imagePaths[index];
            coverSet = true;
        }
    }
    if (!coverSet && !book.imagePaths.isEmpty()) {
        book.coverImagePath = book.imagePaths.front();
    }
    comicBook_ = std::move(book);
}

// The pages lie in the extraction folder itself, so they are deleted here and must be used or
// copied beforehand.
QCoro::Task<> MobiToComicConverter::cleanUp()
{
    ComicConversionFiles::removeFolder(extractDir_);
    co_return;
}
