// The EPUB reader behind StreamMetadataService: a listing of its own (the tail, then the
// central directory), then single entries, each a local header and a data read: the
// container, the package, an optional cover page and the cover image.
#include "app/service/archive/comic_file_sorter.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/archive/pool_task.h"
#include "app/service/stream_reading/stream_metadata_readers.h"
#include "app/service/stream_reading/stream_metadata_service.h"
#include "reader_core/src/metadata/book_metadata_parser.h"
#include "reader_core/src/zip/zip_central_directory.h"
#include "reader_core/src/zip/zip_inflater.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace {

using detail::StreamMetadataFetch;

// Reads two bytes low byte first, so 0x34 0x12 gives 0x1234. The uchar casts stop bytes above 0x7F
// from being sign-extended. Nothing is bounds-checked here or in the two wider readers, so callers
// must have made sure that the whole field lies inside the array.
quint16 epubLe16(const QByteArray& bytes, qsizetype at)
{
    return quint16(uchar(bytes[at])) | quint16(uchar(bytes[at + 1])) << 8;
}

quint32 epubLe32(const QByteArray& bytes, qsizetype at)
{
    return quint32(epubLe16(bytes, at)) | quint32(epubLe16(bytes, at + 2)) << 16;
}

quint64 epubLe64(const QByteArray& bytes, qsizetype at)
{
    return quint64(epubLe32(bytes, at)) | quint64(epubLe32(bytes, at + 4)) << 32;
}

// Gives the file entries of the central directory, or none when the archive's end structures are
// missing or point outside the file. An archive that lists nothing gives an empty list instead.
// The ends passed to fetch.read are inclusive, hence the "- 1" and the "+ 55".
QCoro::Task<std::optional<QList<ZipEntry>>> listStreamEpub(StreamMetadataFetch fetch, qint64 size)
{
    fetch.throwIfCancelled();
    const qint64 tailLength = std::min(size, StreamMetadataService::epubTailLength);
    const qint64 tailStart = size - tailLength;
    const QByteArray tail = (co_await fetch.read(tailStart, size - 1)).left(tailLength);
    fetch.throwIfCancelled();
    if (tail.size() < 22) {
        co_return std::nullopt;
    }
    qsizetype end = -1;
    // The end record is 22 bytes plus a comment of variable length, so the search starts at the
    // last place it could fit and walks back. With a 100-byte tail it starts at 78; a 10-byte
    // comment puts the record at 68.
    for (qsizetype at = tail.size() - 22; at >= 0; --at) {
        if (tail[at] == 'P' && tail[at + 1] == 'K' && tail[at + 2] == 5 && tail[at + 3] == 6) {
            end = at;
            break;
        }
    }
    if (end < 0) {
        co_return std::nullopt;
    }
    quint64 directorySize = epubLe32(tail, end + 12);
    quint64 directoryOffset = epubLe32(tail, end + 16);
    // A field holding 0xFFFFFFFF is the ZIP64 marker: the real value is in the 64-bit record,
    // which has to be found before either number can be used.
    if (directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
        // The ZIP64 locator sits right before the end record and points at the ZIP64 record.
        if (end < 20 || !(tail[end - 20] == 'P' && tail[end - 19] == 'K' && tail[end - 18] == 6 && tail[end - 17] == 7)) {
            co_return std::nullopt;
        }
        // The locator is 20 bytes long and keeps the record's position 8 bytes in, so that
        // position is at end - 20 + 8 = end - 12.
        const quint64 recordOffset = epubLe64(tail, end - 12);
        QByteArray record;
        // The unsigned comparison comes first, so a huge claimed offset never reaches the casts to
        // qint64. A record that is not wholly inside the tail costs one more read, provided its 56
        // bytes fit in the file: with a size of 1000, offset 944 is accepted and 945 refused.
        if (recordOffset > quint64(size) || qint64(recordOffset) < tailStart || qint64(recordOffset) + 56 > size) {
            if (recordOffset > quint64(size) - std::min<quint64>(size, 56)) {
                co_return std::nullopt;
            }
            record = co_await fetch.read(qint64(recordOffset), qint64(recordOffset) + 55);
            fetch.throwIfCancelled();
        } else {
            record = tail.mid(qint64(recordOffset) - tailStart, 56);
        }
        if (record.size() < 56 || epubLe32(record, 0) != 0x06064B50u) {
            co_return std::nullopt;
        }
        // Just the fields that held the marker are replaced; a 32-bit value that was real stays as
        // the end record gave it.
        if (directorySize == 0xFFFFFFFFu) {
            directorySize = epubLe64(record, 40);
        }
        if (directoryOffset == 0xFFFFFFFFu) {
            directoryOffset = epubLe64(record, 48);
        }
    }
    // Checked without overflow: both are whatever the file claims.
    if (directoryOffset > quint64(size) || directorySize > quint64(size) - directoryOffset ||
        qint64(directorySize) > StreamMetadataService::maxEpubDirectoryBytes) {
        co_return std::nullopt;
    }
    QByteArray directory;
    // A directory that starts inside the tail is cut from it without another request: with
    // tailStart 900 and an offset of 950 it begins at tail position 50. Otherwise it is read by
    // itself, and a directory of zero bytes is not requested at all, since its inclusive range
    // would end before it starts.
    if (qint64(directoryOffset) >= tailStart) {
        directory = tail.mid(qint64(directoryOffset) - tailStart, qint64(directorySize));
    } else if (directorySize > 0) {
        directory = (co_await fetch.read(qint64(directoryOffset), qint64(directoryOffset + directorySize) - 1))
                        .left(qint64(directorySize));
        fetch.throwIfCancelled();
    }
    const ZipCentralDirectory parsed =
        ZipCentralDirectory::parse(directory, qint64(directoryOffset), StreamMetadataService::maxEpubEntries);
    QList<ZipEntry> entries;
    for (const ZipEntry& entry : parsed.entries) {
        if (!entry.isDirectory()) {
            entries.append(entry);
        }
    }
    co_return entries;
}

// Takes the compressed bytes by value, so the pool task has its own handle on them whatever
// happens to the waiting coroutine. The limit bounds the output, which a small compressed input
// could otherwise make very large.
QByteArray inflateEpubEntryOnPool(QByteArray compressed, qint64 limit)
{
    ZipInflater inflater(limit);
    QByteArray out;
    inflater.feed(compressed, out);
    return out;
}

// Reads one entry in two requests, the fixed header and then the data, because the data's position
// is known only from the header. None means the entry can't be used; an empty array means the
// entry really is empty. Failures turn into none unless fetch.mustPropagate claims them.
QCoro::Task<std::optional<QByteArray>> readStreamEpubEntry(StreamMetadataFetch fetch, ZipEntry entry, qint64 size)
{
    try {
        fetch.throwIfCancelled();
        // Claims are checked before anything they name is fetched.
        if (entry.compressedSize < 0 || entry.compressedSize > StreamMetadataService::maxEpubEntryBytes ||
            entry.localHeaderOffset < 0 || entry.localHeaderOffset > size - 30 ||
            entry.compressedSize > size - entry.localHeaderOffset - 30) {
            co_return std::nullopt;
        }
        const QByteArray header = co_await fetch.read(entry.localHeaderOffset, entry.localHeaderOffset + 29);
        fetch.throwIfCancelled();
        if (header.size() < 30 || !(header[0] == 'P' && header[1] == 'K' && header[2] == 3 && header[3] == 4)) {
            co_return std::nullopt;
        }
        // Answered before the data read, because a range of zero bytes would have an end before
        // its start.
        if (entry.compressedSize == 0) {
            co_return QByteArray();
        }
        // The name and extra-field lengths come from the local header, as its extra field may
        // differ in length from the one in the central directory. A header at 1000 with a 20-byte
        // name and 8 extra bytes puts the data at 1058.
        const qint64 dataStart = entry.localHeaderOffset + 30 + epubLe16(header, 26) + epubLe16(header, 28);
        // Checked a second time because the earlier test did not know the two variable lengths,
        // which push the data further back.
        if (dataStart + entry.compressedSize > size) {
            co_return std::nullopt;
        }
        QByteArray data = (co_await fetch.read(dataStart, dataStart + entry.compressedSize - 1)).left(entry.compressedSize);
        fetch.throwIfCancelled();
        if (entry.method == ZipEntry::stored) {
            co_return data;
        }
        if (entry.method == ZipEntry::deflated) {
            // Never more than the entry declared, nor than the bound of one entry.
            const qint64 limit = std::min(std::max<qint64>(entry.uncompressedSize, 0), StreamMetadataService::maxEpubEntryBytes);
            QByteArray inflated = co_await runOnPool(&inflateEpubEntryOnPool, data, limit);
            co_return inflated;
        }
    } catch (...) {
        // Whatever mustPropagate does not claim ends in the none below, so one unreadable entry
        // lets the caller go on to its fallback. An entry whose method is neither stored nor
        // deflated arrives at the same none.
        if (fetch.mustPropagate(std::current_exception())) {
            throw;
        }
    }
    co_return std::nullopt;
}

// Decodes the entry as UTF-8. Invalid bytes become replacement characters and do not fail, so none
// here means that the entry itself could not be read.
QCoro::Task<std::optional<QString>> readStreamEpubText(StreamMetadataFetch fetch, ZipEntry entry, qint64 size)
{
    const std::optional<QByteArray> bytes = co_await readStreamEpubEntry(fetch, entry, size);
    if (!bytes) {
        co_return std::nullopt;
    }
    fetch.throwIfCancelled();
    std::optional<QString> text = QString::fromUtf8(*bytes);
    co_return text;
}

// The match is exact and case-sensitive, and the first of several equal names wins. The entry is
// returned as a copy, so it does not depend on the list.
std::optional<ZipEntry> epubEntryNamed(const QList<ZipEntry>& entries, const QString& name)
{
    for (const ZipEntry& entry : entries) {
        if (entry.name == name) {
            return entry;
        }
    }
    return std::nullopt;
}

bool streamEpubWellFormed(const QString& text)
{
    QXmlStreamReader xml(text);
    // atEnd() also turns true once the reader has met an error, so malformed text ends the loop
    // and hasError() tells the two endings apart.
    while (!xml.atEnd()) {
        xml.readNext();
    }
    return !xml.hasError();
}

// What one pool task learns from the package text. wellFormed is kept apart from the parsed values
// because it matters in strict mode alone; otherwise whatever could be parsed is used.
struct StreamEpubPackageFacts {
    std::optional<BookMetadata> metadata;
    std::optional<QString> coverHref;
    bool wellFormed = true;
};

StreamEpubPackageFacts parseEpubPackageOnPool(QString opf)
{
    return {BookMetadataParser::parseOpfBookMetadata(opf), BookMetadataParser::parseOpfCoverHref(opf), streamEpubWellFormed(opf)};
}

// The fallback cover: the first image isCoverFile accepts in sorted order, else the first image.
// One image is tried; if it is unreadable or its type is not recognised, the answer is none and no
// other image is fetched.
QCoro::Task<std::optional<std::pair<QByteArray, QString>>> firstStreamEpubImage(StreamMetadataFetch fetch,
                                                                                QList<ZipEntry> entries, qint64 size)
{
    QList<ZipEntry> images;
    for (const ZipEntry& entry : entries) {
        if (ComicFileSorter::isImageFile(entry.name)) {
            images.append(entry);
        }
    }
    if (images.isEmpty()) {
        co_return std::nullopt;
    }
    std::stable_sort(images.begin(), images.end(),
                     [](const ZipEntry& a, const ZipEntry& b) { return NaturalSort::compare(a.name, b.name) < 0; });
    ZipEntry pick = images.front();
    for (const ZipEntry& image : images) {
        if (ComicFileSorter::isCoverFile(image.name)) {
            pick = image;
            break;
        }
    }
    const std::optional<QByteArray> bytes = co_await readStreamEpubEntry(fetch, pick, size);
    if (bytes) {
        if (const std::optional<QString> type = BookMetadataParser::detectImageType(*bytes)) {
            co_return std::make_pair(*bytes, *type);
        }
    }
    co_return std::nullopt;
}

} // namespace

namespace detail {

// Goes from listing to container to package to cover, each step needing the one before. Where the
// book can't be followed, strict mode throws a FormatError and the other mode returns an empty
// result. A missing cover is no failure in either mode.
QCoro::Task<StreamMetadataResult> fetchStreamEpubMetadata(StreamMetadataFetch fetch, qint64 size)
{
    const std::optional<QList<ZipEntry>> listed = co_await listStreamEpub(fetch, size);
    if (!listed || listed->isEmpty()) {
        if (fetch.strict) {
            throw FormatError(QStringLiteral("Invalid EPUB archive"));
        }
        co_return StreamMetadataResult::empty();
    }
    const QList<ZipEntry> entries = *listed;

    std::optional<QString> opfPath;
    for (const ZipEntry& entry : entries) {
        // The name is compared in lower case, and the loop stops at the first match even when that
        // entry can't be read or names no package. opfPath then stays unset and the search by
        // extension below takes over.
        if (entry.name.toLower() == QLatin1String("meta-inf/container.xml")) {
            // Awaited into locals: g++ 12 mishandles a co_await inside a condition.
            const std::optional<QString> container = co_await readStreamEpubText(fetch, entry, size);
            if (container) {
                opfPath = StreamMetadataService::parseContainerXml(*container);
            }
            break;
        }
    }
    if (!opfPath) {
        for (const ZipEntry& entry : entries) {
            if (entry.name.toLower().endsWith(QLatin1String(".opf"))) {
                opfPath = entry.name;
                break;
            }
        }
    }
    if (!opfPath) {
        if (fetch.strict) {
            throw FormatError(QStringLiteral("Missing EPUB package"));
        }
        co_return StreamMetadataResult::empty();
    }
    // A path taken from the container must match an entry name exactly. If it doesn't, the book
    // counts as having no package, and the search by extension is not tried again.
    const std::optional<ZipEntry> opfEntry = epubEntryNamed(entries, *opfPath);
    if (!opfEntry) {
        if (fetch.strict) {
            throw FormatError(QStringLiteral("Missing EPUB package entry"));
        }
        co_return StreamMetadataResult::empty();
    }
    const std::optional<QString> opf = co_await readStreamEpubText(fetch, *opfEntry, size);
    if (!opf) {
        if (fetch.strict) {
            throw FormatError(QStringLiteral("Unreadable EPUB package"));
        }
        co_return StreamMetadataResult::empty();
    }
    const StreamEpubPackageFacts package = co_await runOnPool(&parseEpubPackageOnPool, *opf);
    if (fetch.strict && !package.wellFormed) {
        throw FormatError(QStringLiteral("Unreadable EPUB package"));
    }

    StreamMetadataResult result;
    if (package.coverHref) {
        // The href is relative to the package's folder: "images/my%20cover.jpg" in
        // "OEBPS/content.opf" becomes "OEBPS/images/my cover.jpg", the form in which entries are
        // looked up.
        QString coverPath = StreamMetadataService::resolvePath(StreamMetadataService::parentPath(*opfPath),
                                                              StreamMetadataService::safeDecodeHref(*package.coverHref));
        const QString lower = coverPath.toLower();
        if (lower.endsWith(QLatin1String(".html")) || lower.endsWith(QLatin1String(".xhtml"))) {
            if (const std::optional<ZipEntry> page = epubEntryNamed(entries, coverPath)) {
                const std::optional<QString> xhtml = co_await readStreamEpubText(fetch, *page, size);
                if (xhtml) {
                    if (const std::optional<QString> source = StreamMetadataService::extractFirstImageSrc(*xhtml)) {
                        // The image is relative to the page, not to the package: "../images/c.jpg"
                        // in "OEBPS/text/cover.xhtml" becomes "OEBPS/images/c.jpg".
                        coverPath = StreamMetadataService::resolvePath(StreamMetadataService::parentPath(coverPath),
                                                                      StreamMetadataService::safeDecodeHref(*source));
                    }
                }
            }
        }
        if (const std::optional<ZipEntry> cover = epubEntryNamed(entries, coverPath)) {
            const std::optional<QByteArray> bytes = co_await readStreamEpubEntry(fetch, *cover, size);
            if (bytes && !bytes->isEmpty()) {
                result.coverBytes = bytes;
                result.coverExtension = BookMetadataParser::detectImageType(*bytes);
            }
        }
    }
    // Reached when the package names no cover, or when the one it names is absent, unreadable or
    // empty.
    if (!result.coverBytes) {
        const auto first = co_await firstStreamEpubImage(fetch, entries, size);
        if (first) {
            result.coverBytes = first->first;
            result.coverExtension = first->second;
        }
    }
    if (package.metadata) {
        result.title = package.metadata->title;
        result.author = package.metadata->author;
        result.description = package.metadata->description;
        result.tags = package.metadata->tags;
        result.series = package.metadata->series;
        result.seriesIndex = package.metadata->seriesIndex;
    }
    co_return result;
}

} // namespace detail

// Drops the fragment, then decodes all escapes or none: "a%20b.xhtml#p1" gives "a b.xhtml", while
// "100%.jpg" comes back as written because ".j" is no pair of hex digits.
QString StreamMetadataService::safeDecodeHref(const QString& href)
{
    const qsizetype hash = href.indexOf(QLatin1Char('#'));
    const QString cut = hash < 0 ? href : href.left(hash);
    // A "%" that starts no valid escape leaves the text as written.
    for (qsizetype i = 0; i < cut.size(); ++i) {
        if (cut[i] == QLatin1Char('%')) {
            const auto hex = [](QChar c) { return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')); };
            const bool valid = i + 2 < cut.size() && hex(cut[i + 1]) && hex(cut[i + 2]);
            if (!valid) {
                return cut;
            }
        }
    }
    const QByteArray decoded = QByteArray::fromPercentEncoding(cut.toUtf8());
    // fromUtf8 puts replacement characters in place of bad bytes, so encoding the text again shows
    // whether the decoding lost anything. "%E9.jpg" decodes to a lone byte E9, comes back as three
    // other bytes, and the undecoded text is returned.
    const QString text = QString::fromUtf8(decoded);
    // Bytes that are no UTF-8 are a failed decode too.
    return text.toUtf8() == decoded ? text : cut;
}

QString StreamMetadataService::parentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// A leading slash means the archive root, so the folder is ignored. Otherwise the segments are
// applied to the folder in turn, and a ".." with nothing left to remove is ignored: "../../b" in
// folder "a" gives "b".
QString StreamMetadataService::resolvePath(const QString& folder, const QString& relative)
{
    if (relative.startsWith(QLatin1Char('/'))) {
        return relative.mid(1);
    }
    if (folder.isEmpty()) {
        return relative;
    }
    QStringList parts = folder.split(QLatin1Char('/'));
    for (const QString& segment : relative.split(QLatin1Char('/'))) {
        if (segment == QLatin1String("..")) {
            if (!parts.isEmpty()) {
                parts.removeLast();
            }
        } else if (segment != QLatin1String(".")) {
            parts.append(segment);
        }
    }
    return parts.join(QLatin1Char('/'));
}

// Takes the first rootfile with a non-empty full-path. Reading goes on to the end after that,
// because an error further down makes the whole answer none.
std::optional<QString> StreamMetadataService::parseContainerXml(const QString& xml)
{
    QXmlStreamReader reader(xml);
    std::optional<QString> found;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && !found &&
            reader.qualifiedName() == QLatin1String("rootfile")) {
            const QString path = reader.attributes().value(QLatin1String("full-path")).toString();
            if (!path.isEmpty()) {
                found = path;
            }
        }
    }
    return reader.hasError() ? std::nullopt : found;
}

std::optional<QString> StreamMetadataService::extractFirstImageSrc(const QString& xhtml)
{
    QXmlStreamReader reader(xhtml);
    std::optional<QString> found;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || found) {
            continue;
        }
        // name() leaves out the namespace prefix, so "svg:image" matches too, and the attribute's
        // local name lets "xlink:href" count as href. An element without a usable source is passed
        // over and the search goes on to the next.
        const QStringView name = reader.name();
        if (name != QLatin1String("img") && name != QLatin1String("image")) {
            continue;
        }
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
            const QString local = attribute.name().toString().toLower();
            if ((local == QLatin1String("src") || local == QLatin1String("href")) && !attribute.value().isEmpty()) {
                found = attribute.value().toString();
                break;
            }
        }
    }
    return reader.hasError() ? std::nullopt : found;
}
