/*
 * Finds the pixel size of encoded pictures from their first bytes and cuts very tall ones into
 * JPEG strips on disk. A page list enters through processImageList, which takes the given sizes or
 * has the headers read on a worker, then sends each tall page through segmentImage. That step
 * reuses strips already on disk, or has a worker decode and cut the picture and writes the files
 * once the worker has answered. An unknown size is (0, 0) throughout and leaves a page uncut, as
 * does a picture that does not decode to its stated size. File and folder errors during cutting
 * are thrown as StateError instead.
 */
#include "app/service/image_segment_service.h"

#include "app/service/comic_image_decoder_service.h"
#include "app/service/image_conversion_pool.h"
#include "app/service/reader_image_codec.h"
#include "platform/tarvo_error.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Every reader checks its bounds first: a header that lies about offsets reads nothing.
quint32 segmentU32Be(const QByteArray& b, qsizetype at)
{
    if (at < 0 || at + 4 > b.size()) {
        return 0;
    }
    const auto* p = reinterpret_cast<const uchar*>(b.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint32 segmentU16Be(const QByteArray& b, qsizetype at)
{
    if (at < 0 || at + 2 > b.size()) {
        return 0;
    }
    const auto* p = reinterpret_cast<const uchar*>(b.constData() + at);
    return (quint32(p[0]) << 8) | quint32(p[1]);
}

// Little-endian read that starts at the highest byte and shifts down: bytes 20 03 (hex) give
// 0x0320, which is 800. The result has 32 bits, so `bytes` must not exceed 4.
quint32 segmentLe(const QByteArray& b, qsizetype at, int bytes)
{
    if (at < 0 || at + bytes > b.size()) {
        return 0;
    }
    const auto* p = reinterpret_cast<const uchar*>(b.constData() + at);
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | quint32(p[i]);
    }
    return value;
}

// The terminating zero of `text` is not compared. The length test comes before memcmp, so a tag
// that would run past the end is simply not found.
bool segmentHasText(const QByteArray& b, qsizetype at, const char* text)
{
    const qsizetype n = qsizetype(qstrlen(text));
    return at >= 0 && at + n <= b.size() && std::memcmp(b.constData() + at, text, size_t(n)) == 0;
}

// Sizes above int range are as good as unknown: nothing downstream can use them.
ImageDimension segmentDimension(quint64 width, quint64 height)
{
    constexpr quint64 limit = quint64(std::numeric_limits<int>::max());
    if (width == 0 || height == 0 || width > limit || height > limit) {
        return {};
    }
    return {int(width), int(height)};
}

// C4, C8 and CC lie inside the range but are not frame headers (C4 holds Huffman tables), so
// reading a size from them would give nonsense.
bool isJpegFrameMarker(uchar m)
{
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
}

// Every step advances by at least one byte, so the walk ends within the header's length.
ImageDimension parseJpegHeader(const QByteArray& b)
{
    // Starts after the two-byte start-of-image marker. The loop bound keeps offset + 8 readable,
    // the last byte of the width in a frame header.
    qsizetype offset = 2;
    const qsizetype length = b.size();
    while (offset + 8 < length) {
        if (uchar(b[offset]) != 0xFF) {
            ++offset;
            continue;
        }
        const uchar marker = uchar(b[offset + 1]);
        if (isJpegFrameMarker(marker)) {
            const ImageDimension found = segmentDimension(segmentU16Be(b, offset + 7), segmentU16Be(b, offset + 5));
            if (found.isKnown()) {
                return found;
            }
        }
        // Compressed scan data follows DA and D9 ends the image, so no frame header is looked for
        // beyond either.
        if (marker == 0xD9 || marker == 0xDA || offset + 3 >= length) {
            break;
        }
        // The stored length counts its own two bytes but not the two marker bytes. A segment at 2
        // with length 16 therefore leads to offset 20. Jumping whole segments also keeps the walk
        // out of thumbnails embedded in metadata.
        offset += qsizetype(segmentU16Be(b, offset + 2)) + 2;
    }
    return {};
}

ImageDimension parseWebpHeader(const QByteArray& b)
{
    if (segmentHasText(b, 12, "VP8 ") && b.size() >= 30) {
        // The lossy form keeps the size in the low 14 bits of each field; the top two bits are a
        // scaling hint and must be masked off.
        return segmentDimension(segmentLe(b, 26, 2) & 0x3FFF, segmentLe(b, 28, 2) & 0x3FFF);
    }
    if (segmentHasText(b, 12, "VP8L") && b.size() >= 25) {
        // The lossless form packs two 14-bit values, each stored as size minus one: a stored 799
        // means 800 pixels.
        const quint32 bits = segmentLe(b, 21, 4);
        return segmentDimension((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (segmentHasText(b, 12, "VP8X") && b.size() >= 30) {
        return segmentDimension(quint64(segmentLe(b, 24, 3)) + 1, quint64(segmentLe(b, 27, 3)) + 1);
    }
    return {};
}

bool isAvifHeader(const QByteArray& b)
{
    if (b.size() < 12 || !segmentHasText(b, 4, "ftyp")) {
        return false;
    }
    // Brands are four bytes each, so offsets 8, 12 and so on up to 60 are tested; size minus 3
    // keeps the last one inside the data.
    const qsizetype end = std::min<qsizetype>(b.size() - 3, 61);
    for (qsizetype at = 8; at < end; at += 4) {
        if (segmentHasText(b, at, "avif") || segmentHasText(b, at, "avis")) {
            return true;
        }
    }
    return false;
}

// Searches for the size property byte by byte instead of walking the nested boxes. After the
// four-letter type come four bytes of version and flags, hence width at +8 and height at +12. A
// match with an unusable size is passed over and the search goes on.
ImageDimension parseAvifHeader(const QByteArray& b)
{
    for (qsizetype i = 4; i + 16 < b.size(); ++i) {
        if (segmentHasText(b, i, "ispe")) {
            const ImageDimension found = segmentDimension(segmentU32Be(b, i + 8), segmentU32Be(b, i + 12));
            if (found.isKnown()) {
                return found;
            }
        }
    }
    return {};
}

std::unique_ptr<ReaderImageCodec> segmentCodecFor(const QByteArray& bytes)
{
    if (ComicImageDecoderService::isAvifBytes(bytes)) {
        return ReaderImageCodec::avif(bytes);
    }
    return ReaderImageCodec::toolkit(bytes);
}

} // namespace

ImageDimension ImageSegmentService::parseDimension(const QByteArray& b)
{
    // 24 bytes is exactly what the PNG branch needs: width at 16 to 19 and height at 20 to 23. The
    // longer formats check for more themselves.
    if (b.size() < 24) {
        return {};
    }
    if (uchar(b[0]) == 0x89 && segmentHasText(b, 1, "PNG")) {
        return segmentDimension(segmentU32Be(b, 16), segmentU32Be(b, 20));
    }
    if (uchar(b[0]) == 0xFF && uchar(b[1]) == 0xD8) {
        return parseJpegHeader(b);
    }
    if (segmentHasText(b, 0, "GIF")) {
        return segmentDimension(segmentLe(b, 6, 2), segmentLe(b, 8, 2));
    }
    if (segmentHasText(b, 0, "RIFF") && segmentHasText(b, 8, "WEBP") && b.size() >= 30) {
        return parseWebpHeader(b);
    }
    if (isAvifHeader(b)) {
        return parseAvifHeader(b);
    }
    if (segmentHasText(b, 0, "BM") && b.size() >= 26) {
        // The height is widened to 64 bits before abs, because the lowest 32-bit value has no
        // positive counterpart in int. That value then exceeds the int limit and comes out as
        // unknown.
        const qint32 height = qint32(segmentLe(b, 22, 4));
        // A negative height is a bitmap stored top-down.
        return segmentDimension(segmentLe(b, 18, 4), quint64(std::abs(qint64(height))));
    }
    return {};
}

// A picture whose size field lies beyond the read limit counts as unknown, and so is never cut by
// processImageList.
ImageDimension ImageSegmentService::readFileDimension(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return parseDimension(file.read(kHeaderReadLimit));
}

// The limit is strict: 1000 x 3000 stays whole and 1000 x 3001 is cut. The width test comes first,
// so an unknown size never divides by zero.
bool ImageSegmentService::needsSegment(ImageDimension d)
{
    return d.width >= 1 && double(d.height) / double(d.width) > 3.0;
}

// Height divided by twice the width, rounded up: 1000 x 7000 gives (7000 + 1999) / 2000 = 4. A
// picture that needs cutting gets at least 2 parts, since its ratio is above 3. The 64-bit sums
// keep large sizes from overflowing.
int ImageSegmentService::computeSegmentCount(ImageDimension d)
{
    if (!needsSegment(d)) {
        return 1;
    }
    const qint64 twice = 2LL * d.width;
    return int((qint64(d.height) + twice - 1) / twice);
}

QStringList ImageSegmentService::partPaths(const QString& sourcePath, const QString& outputFolder, int count)
{
    // Pages of two folders share a file name, and a file replaced in place keeps its name:
    // the parts belong to this one file as it is now.
    const QFileInfo info(sourcePath);
    // Path, size and modification time all feed the digest, so a changed file gets new names and
    // its old parts no longer match. kJpegQuality is not included: parts already on disk stay in
    // use when it changes.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(info.absoluteFilePath().toUtf8());
    hash.addData(QByteArray("\n") + QByteArray::number(info.size()) + '\n' +
                 QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
    const QString stem = QString::fromLatin1(hash.result().toHex().left(24));
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        names.append(outputFolder + QLatin1Char('/') + stem + QStringLiteral("_seg") + QString::number(i) +
                     QStringLiteral(".jpg"));
    }
    return names;
}

// Decodes the first frame in full, then encodes one strip after another. The result is empty if
// decoding or any single encode fails, so a caller never gets a set with a hole in it.
QList<QByteArray> ImageSegmentService::splitImage(const QByteArray& bytes, ImageDimension d, int count)
{
    if (count < 1 || !d.isKnown()) {
        return {};
    }
    QImage image;
    try {
        std::unique_ptr<ReaderImageCodec> codec = segmentCodecFor(bytes);
        image = codec->nextFrame().image;
    } catch (const std::exception&) {
        return {};
    }
    // Cutting along a header that does not match the pixels would show the wrong rows.
    if (image.isNull() || image.width() != d.width || image.height() != d.height) {
        return {};
    }
    // Rounded up so the strips cover every row, with the last one taking what is left: 7001 rows
    // in 4 parts give 1751 three times, then 1748.
    const int step = int((qint64(d.height) + count - 1) / count);
    QList<QByteArray> parts;
    for (int i = 0; i < count; ++i) {
        const qint64 top = qint64(i) * step;
        const int rows = int(std::min<qint64>(step, d.height - top));
        // Reached only when `count` is large for the height: 5 rows in 4 parts make strips of 2, 2
        // and 1, and nothing for the fourth. Counts from computeSegmentCount never get here, as
        // their step is at most twice the width.
        if (rows <= 0) {
            continue;
        }
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        if (!image.copy(0, int(top), d.width, rows).save(&buffer, "JPG", kJpegQuality)) {
            return {};
        }
        parts.append(out);
    }
    return parts;
}

QCoro::Task<QList<ImageDimension>> ImageSegmentService::batchGetDimensions(QStringList paths)
{
    // The paths are captured by value, so the worker has its own list. All sizes go back in a
    // single message, in path order.
    WorkerEntry entry = [paths](WorkerPort& port, WorkerMessage) {
        QVariantList sizes;
        sizes.reserve(paths.size());
        for (const QString& path : paths) {
            const ImageDimension d = readFileDimension(path);
            sizes.append(QSize(d.width, d.height));
        }
        port.send(sizes);
    };
    const QVariant answer = co_await ImageConversionPool::run(std::move(entry), QStringLiteral("image-header-sizes"));
    QList<ImageDimension> result;
    for (const QVariant& size : answer.toList()) {
        result.append({size.toSize().width(), size.toSize().height()});
    }
    // Callers index the result by path, so a short or empty answer is filled up with unknown
    // sizes.
    result.resize(paths.size());
    co_return result;
}

QCoro::Task<QStringList> ImageSegmentService::segmentImage(ImageDimension dimension, QString sourcePath,
                                                           QString outputFolder)
{
    const int count = computeSegmentCount(dimension);
    // The source path alone means "show it whole". A 10 x 4001 picture would need 201 parts and so
    // is left uncut.
    if (count <= 1 || count > kMaxSegmentParts) {
        co_return QStringList{sourcePath};
    }
    const QStringList names = partPaths(sourcePath, outputFolder, count);
    // Reuse requires the complete set; if even one part is missing, the picture is decoded again
    // and all parts are rewritten.
    if (std::all_of(names.cbegin(), names.cend(), [](const QString& name) { return QFileInfo::exists(name); })) {
        co_return names;
    }
    if (!QDir().mkpath(outputFolder)) {
        throw StateError(QStringLiteral("Cannot create the segment folder ") + outputFolder);
    }
    WorkerEntry entry = [sourcePath, dimension, count](WorkerPort& port, WorkerMessage) {
        QFile file(sourcePath);
        if (!file.open(QIODevice::ReadOnly)) {
            throw StateError(QStringLiteral("Cannot read ") + sourcePath + QStringLiteral(": ") + file.errorString());
        }
        const QByteArray bytes = file.readAll();
        QVariantList parts;
        for (const QByteArray& part : splitImage(bytes, dimension, count)) {
            parts.append(part);
        }
        port.send(parts);
    };
    const QVariantList parts =
        (co_await ImageConversionPool::run(std::move(entry), QStringLiteral("long-image-split"))).toList();
    // A different count means the picture did not decode, did not match its header size or failed
    // to encode. Nothing has been written at this point, so the page falls back to its source.
    if (parts.size() != count) {
        co_return QStringList{sourcePath};
    }
    for (int i = 0; i < count; ++i) {
        // Written under a temporary name and renamed: a part cut short is never reused.
        QSaveFile out(names[i]);
        // Leaving before commit discards the temporary file. Parts committed earlier in the loop
        // remain, but the incomplete set fails the existence test on the next call.
        if (!out.open(QIODevice::WriteOnly) || out.write(parts[i].toByteArray()) < 0 || !out.commit()) {
            throw StateError(QStringLiteral("Cannot write ") + names[i] + QStringLiteral(": ") + out.errorString());
        }
    }
    co_return names;
}

QCoro::Task<SegmentResult> ImageSegmentService::processImageList(QString outputFolder,
                                                                 std::optional<QList<ImageDimension>> dimensions,
                                                                 QStringList paths)
{
    QList<ImageDimension> sizes;
    if (dimensions && dimensions->size() == paths.size()) {
        sizes = *dimensions;
    } else {
        sizes = co_await batchGetDimensions(paths);
    }
    // Pages are handled one at a time, which keeps the output in reading order. sourceIndexes runs
    // parallel to paths: three pages with the second cut in two give 0, 1, 1, 2. An exception from
    // segmentImage ends the whole list.
    SegmentResult result;
    for (int i = 0; i < paths.size(); ++i) {
        QStringList parts{paths[i]};
        if (needsSegment(sizes[i])) {
            parts = co_await segmentImage(sizes[i], paths[i], outputFolder);
        }
        for (const QString& part : parts) {
            result.paths.append(part);
            result.sourceIndexes.append(i);
        }
    }
    co_return result;
}
