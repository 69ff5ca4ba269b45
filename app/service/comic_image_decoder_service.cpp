/*
 * Converts comic pictures, chiefly AVIF and WebP, to PNG, JPEG or QImage, and keeps converted PNGs
 * in one cache for the whole process, bounded by bytes. `normalizeBytes` is the central path: it
 * answers from the cache, joins a running conversion of the same key, or starts one through
 * `decodeAndCache`. The conversions run as ImageConversionPool jobs, which never touch the cache
 * themselves. A failed picture travels up as an empty byte array, then a null QVariant, then an
 * empty optional.
 */
#include "app/service/comic_image_decoder_service.h"

#include "app/service/compatible_comic_image_provider.h"
#include "app/service/image_conversion_pool.h"
#include "app/service/reader_image_codec.h"
#include "app/service/reader_image_source.h"
#include "app/service/reader_resize_image.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QHash>
#include <QImageWriter>
#include <QPainter>

#include <functional>
#include <list>
#include <new>

namespace {

// The list holds the order of use and the index finds a key's node in it; both hold the same keys,
// and total is the sum of the stored sizes. List iterators survive moves and the removal of other
// nodes, which is why the index can keep them. There is no lock, so the callers have to share one
// thread.
struct ByteCache {
    std::list<std::pair<QString, QByteArray>> entries; // least recently used first
    QHash<QString, std::list<std::pair<QString, QByteArray>>::iterator> index;
    qsizetype total = 0;
    QHash<QString, SharedFuture<std::optional<QByteArray>>> pending;
    int conversionsStarted = 0;

    void remove(const QString& key)
    {
        const auto found = index.constFind(key);
        if (found == index.constEnd()) {
            return;
        }
        total -= (*found)->second.size();
        // When `put` evicts, key refers to the string inside this very node. It must not be used
        // after this erase, so the index entry is removed through the iterator.
        entries.erase(*found);
        index.erase(found);
    }

    void put(const QString& key, const QByteArray& bytes)
    {
        // Dropping an older value of the key first keeps its size from being counted twice and its
        // node from staying in the list without an index entry.
        remove(key);
        entries.emplace_back(key, bytes);
        index.insert(key, std::prev(entries.end()));
        total += bytes.size();
        // The oldest entries go first. A value larger than the whole limit pushes out everything
        // and then itself, leaving the cache empty.
        while (total > ComicImageDecoderService::kCacheLimitBytes && !entries.empty()) {
            remove(entries.front().first);
        }
    }

    std::optional<QByteArray> get(const QString& key)
    {
        const auto found = index.constFind(key);
        if (found == index.constEnd()) {
            return std::nullopt;
        }
        // Splicing moves the node to the most recently used end without copying it, and the
        // iterator in the index stays valid.
        entries.splice(entries.end(), entries, *found);
        return entries.back().second;
    }
};

ByteCache& cache()
{
    static ByteCache instance;
    return instance;
}

QString extensionOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The dot must not be the first character, so a file named just ".webp" has no extension here.
    // Lower case lets ".WEBP" match too.
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

bool matchesAt(const QByteArray& bytes, qsizetype offset, const char* magic)
{
    // The length comes from the terminating zero, so a magic that itself contains a zero byte
    // cannot be given here.
    const qsizetype length = qsizetype(qstrlen(magic));
    return bytes.size() >= offset + length && std::memcmp(bytes.constData() + offset, magic, size_t(length)) == 0;
}

QByteArray encodedAs(const QImage& image, const char* format, int quality = -1)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) {
        writer.setQuality(quality);
    }
    // A failed write answers an empty array, which `orNull` turns into the null answer that
    // `asBytes` reads as no result.
    if (!writer.write(image)) {
        return {};
    }
    return out;
}

QVariant orNull(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QVariant() : QVariant(bytes);
}

// The worker jobs. An undecodable picture (or one beyond the pixel limit, or out of
// memory) answers null; any other error reaches the awaiting callers.
QCoro::Task<QVariant> onPool(QString name, std::function<QVariant()> job)
{
    // A named entry: g++ 12 may destroy a temporary that lives across a co_await twice.
    WorkerEntry entry = [job](WorkerPort& port, WorkerMessage) {
        QVariant result;
        try {
            result = job();
        } catch (const FormatError&) {
            result = QVariant();
        } catch (const std::bad_alloc&) {
            result = QVariant();
        }
        port.send(result);
    };
    QVariant answer = co_await ImageConversionPool::run(std::move(entry), std::move(name));
    co_return answer;
}

QImage decodeWithLibrary(const QByteArray& bytes, std::optional<int> width)
{
    const QByteArray trimmed = ComicImageDecoderService::trimmedWebp(bytes);
    std::optional<QSize> target;
    if (width && *width >= 1) {
        const QSize own = ReaderImageDecoder::encodedSize(trimmed);
        // The library only ever scales down: a picture 2,000 pixels wide asked for at 800 gets a
        // target, while one of 600 keeps its own size.
        if (own.width() > *width) {
            target = ReaderImageCodec::targetFor(own, ReaderTargetSize{*width, std::nullopt});
        }
    }
    return ReaderImageDecoder::decode(trimmed, target);
}

QCoro::Task<std::optional<QByteArray>> asBytes(QCoro::Task<QVariant> job)
{
    const QVariant answer = co_await job;
    std::optional<QByteArray> bytes;
    if (answer.isValid() && !answer.toByteArray().isEmpty()) {
        bytes = answer.toByteArray();
    }
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> libraryToPng(QByteArray bytes, std::optional<int> width)
{
    // The job captures its own copy of the bytes, because it may still be running on a worker
    // after this function has returned.
    return asBytes(onPool(QStringLiteral("image-webp-png"),
                          [bytes, width] { return orNull(encodedAs(decodeWithLibrary(bytes, width), "PNG")); }));
}

QCoro::Task<std::optional<QByteArray>> libraryToJpg(QByteArray bytes)
{
    return asBytes(onPool(QStringLiteral("image-jpeg"), [bytes] {
        const QImage decoded = decodeWithLibrary(bytes, std::nullopt);
        // JPEG keeps no alpha: transparent parts go white rather than black.
        QImage flat(decoded.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        // The painter is a temporary, so painting has ended before the picture is encoded in the
        // next statement.
        QPainter(&flat).drawImage(0, 0, decoded);
        return orNull(encodedAs(flat, "JPEG", 90));
    }));
}

QImage toolkitFirstFrame(const QByteArray& bytes, std::optional<int> width)
{
    // Only the first frame is taken, so an animated picture becomes a still one.
    return ReaderImageCodec::fromBytes(bytes, width)->nextFrame().image;
}

QCoro::Task<std::optional<QByteArray>> toolkitToPng(QByteArray bytes, std::optional<int> width)
{
    return asBytes(onPool(QStringLiteral("image-png"),
                          [bytes, width] { return orNull(encodedAs(toolkitFirstFrame(bytes, width), "PNG")); }));
}

QCoro::Task<QImage> toolkitImage(QByteArray bytes, std::optional<int> width)
{
    std::function<QVariant()> job = [bytes, width] { return QVariant(toolkitFirstFrame(bytes, width)); };
    const QVariant answer = co_await onPool(QStringLiteral("image-decode"), std::move(job));
    // A null answer from the pool becomes a null QImage, which is how callers such as
    // `decodeUiImage` notice a failed decode.
    QImage image = answer.value<QImage>();
    co_return image;
}

QCoro::Task<QImage> avifImage(QByteArray bytes)
{
    std::function<QVariant()> job = [bytes] { return QVariant(ReaderImageCodec::avif(bytes)->nextFrame().image); };
    const QVariant answer = co_await onPool(QStringLiteral("image-avif"), std::move(job));
    QImage image = answer.value<QImage>();
    co_return image;
}

QCoro::Task<std::optional<QByteArray>> avifToPng(QByteArray bytes)
{
    return asBytes(onPool(QStringLiteral("image-avif-png"), [bytes] {
        return orNull(encodedAs(ReaderImageCodec::avif(bytes)->nextFrame().image, "PNG"));
    }));
}

bool isAvif(const QByteArray& bytes, const QString& path)
{
    // Either sign is enough: the extension settles it even when the bytes are not recognised, and
    // the bytes settle it when the path is empty or has another extension.
    return ComicImageDecoderService::isAvifPath(path) || ComicImageDecoderService::isAvifBytes(bytes);
}

bool isWebp(const QByteArray& bytes, const QString& path)
{
    return ComicImageDecoderService::isWebpPath(path) || ComicImageDecoderService::isWebpBytes(bytes);
}

QCoro::Task<std::optional<QByteArray>> convert(QByteArray bytes, QString path, std::optional<int> width)
{
    std::optional<QByteArray> result;
    if (isAvif(bytes, path)) {
        // AVIF converts at full size, whatever width the key names.
        result = co_await avifToPng(bytes);
    } else if (isWebp(bytes, path)) {
        result = co_await libraryToPng(bytes, width && *width >= 1 ? width : std::nullopt);
        // The toolkit decoder is the second try for a WebP the library could not turn into PNG.
        // Any picture that is neither AVIF nor WebP leaves the result empty.
        if (!result) {
            result = co_await toolkitToPng(bytes, width);
        }
    }
    co_return result;
}

QCoro::Task<std::optional<QByteArray>> decodeAndCache(QByteArray bytes, QString key, QString path, std::optional<int> width)
{
    ++cache().conversionsStarted;
    std::optional<QByteArray> result;
    try {
        result = co_await convert(std::move(bytes), std::move(path), width);
    } catch (...) {
        // Without this a failed conversion would stay listed, and later callers would join it and
        // get the same error instead of starting a new one.
        cache().pending.remove(key);
        throw;
    }
    // No co_await lies between taking the key off the pending list and storing the result, so no
    // other coroutine on this thread can find it missing from both. An empty result is not stored,
    // and the next call tries again.
    cache().pending.remove(key);
    if (result && !result->isEmpty()) {
        cache().put(key, *result);
    }
    co_return result;
}

} // namespace

std::optional<QString> ComicImageDecoderService::detectImageType(const QByteArray& bytes)
{
    // Nothing shorter than four bytes is given a type, even if it begins with one of the shorter
    // signatures below.
    if (bytes.size() < 4) {
        return std::nullopt;
    }
    if (matchesAt(bytes, 0, "\xFF\xD8\xFF")) {
        return QStringLiteral("jpg");
    }
    if (bytes.size() >= 8 && matchesAt(bytes, 0, "\x89PNG")) {
        return QStringLiteral("png");
    }
    if (matchesAt(bytes, 0, "GIF")) {
        return QStringLiteral("gif");
    }
    if (matchesAt(bytes, 0, "BM")) {
        return QStringLiteral("bmp");
    }
    if (isWebpBytes(bytes)) {
        return QStringLiteral("webp");
    }
    if (isAvifBytes(bytes)) {
        return QStringLiteral("avif");
    }
    return std::nullopt;
}

bool ComicImageDecoderService::isWebpBytes(const QByteArray& bytes)
{
    // Bytes 4 to 7 between the two marks hold the RIFF size and may have any value.
    return bytes.size() >= 12 && matchesAt(bytes, 0, "RIFF") && matchesAt(bytes, 8, "WEBP");
}

bool ComicImageDecoderService::isAvifBytes(const QByteArray& bytes)
{
    if (bytes.size() < 12 || !matchesAt(bytes, 4, "ftyp")) {
        return false;
    }
    const qsizetype end = std::min<qsizetype>(bytes.size(), 64);
    // The brands of an ftyp box are four bytes each, the major one at offset 8 and the compatible
    // ones from 16. The scan reads offsets 8 to 60 at most, so a file whose major brand is another
    // one still counts when it lists avif or avis there.
    for (qsizetype at = 8; at + 4 <= end; at += 4) {
        if (matchesAt(bytes, at, "avif") || matchesAt(bytes, at, "avis")) {
            return true;
        }
    }
    return false;
}

bool ComicImageDecoderService::isWebpPath(const QString& path)
{
    return extensionOf(path) == QLatin1String(".webp");
}

bool ComicImageDecoderService::isAvifPath(const QString& path)
{
    return extensionOf(path) == QLatin1String(".avif");
}

bool ComicImageDecoderService::shouldNormalizeBytes(const std::optional<QByteArray>& bytes)
{
    return bytes && !bytes->isEmpty() && (isWebpBytes(*bytes) || isAvifBytes(*bytes));
}

bool ComicImageDecoderService::shouldNormalizePath(const std::optional<QString>& path)
{
    return path && (isWebpPath(*path) || isAvifPath(*path));
}

bool ComicImageDecoderService::needsConversion(const QByteArray& bytes, const std::optional<QString>& filePath)
{
    return shouldNormalizePath(filePath) || shouldNormalizeBytes(bytes);
}

QString ComicImageDecoderService::cacheKeyForNormalized(const QString& key, std::optional<int> targetWidth)
{
    // A missing width and one below 1 both mean full size and share the plain key. Key "p1" at
    // width 800 becomes "p1|target-width:800", so sizes do not overwrite each other.
    if (!targetWidth || *targetWidth < 1) {
        return key;
    }
    return key + QStringLiteral("|target-width:") + QString::number(*targetWidth);
}

QString ComicImageDecoderService::bytesCacheKey(const QByteArray& bytes)
{
    // The whole picture is hashed, so `normalizeBytes` uses this key only when it has neither a
    // cache key nor a path. A WebP of 1,234 bytes gives "bytes:webp:", the hex digest and ":1234".
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("bytes:%1:%2:%3")
        .arg(detectImageType(bytes).value_or(QStringLiteral("unknown")), QString::fromLatin1(digest))
        .arg(bytes.size());
}

std::optional<QByteArray> ComicImageDecoderService::getCached(const QString& key, std::optional<int> targetWidth)
{
    // A hit also marks the entry as most recently used; a miss starts no conversion.
    return cache().get(cacheKeyForNormalized(key, targetWidth));
}

QByteArray ComicImageDecoderService::trimmedWebp(const QByteArray& bytes)
{
    if (!isWebpBytes(bytes)) {
        return bytes;
    }
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    // The RIFF size is little-endian and leaves out the first 8 bytes of the file. With a size of
    // 900 in an array of 1,000 bytes, the first 908 are kept and the tail is dropped. An odd size,
    // one below 4 or one reaching the end of the array or beyond leaves the bytes as they are. 64
    // bits keep size + 8 from wrapping.
    const quint64 size = quint64(b[4]) | (quint64(b[5]) << 8) | (quint64(b[6]) << 16) | (quint64(b[7]) << 24);
    if (size >= 4 && size % 2 == 0 && size + 8 < quint64(bytes.size())) {
        return bytes.left(qsizetype(size + 8));
    }
    return bytes;
}

QSize ComicImageDecoderService::pictureFileSize(const QString& path)
{
    // Qt's reader is asked first, since that avoids loading the file. Only when it finds no valid
    // size is the file read whole, up to kMaxFileBytes, and any failure answers an invalid size.
    const QSize header = QImageReader(path).size();
    if (header.isValid()) {
        return header;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > ReaderImageSource::kMaxFileBytes) {
        return {};
    }
    try {
        return ReaderImageDecoder::encodedSize(file.readAll());
    } catch (const std::exception&) {
        return {};
    }
}

QCoro::Task<std::optional<QByteArray>> ComicImageDecoderService::normalizeBytes(QByteArray bytes, QString cacheKey,
                                                                                std::optional<QString> filePath,
                                                                                std::optional<int> targetWidth)
{
    // A picture that needs no conversion comes back unchanged and never enters the cache.
    if (!shouldNormalizePath(filePath) && !shouldNormalizeBytes(bytes)) {
        co_return bytes;
    }
    const QString source = !cacheKey.isEmpty() ? cacheKey : filePath ? *filePath : bytesCacheKey(bytes);
    const QString key = cacheKeyForNormalized(source, targetWidth);
    ByteCache& store = cache();
    if (std::optional<QByteArray> hit = store.get(key)) {
        co_return hit;
    }
    SharedFuture<std::optional<QByteArray>> conversion;
    if (auto pending = store.pending.constFind(key); pending != store.pending.constEnd()) {
        conversion = *pending;
    } else {
        conversion = share(decodeAndCache(std::move(bytes), key, filePath.value_or(QString()), targetWidth));
        // A conversion that has ended by now has already taken its key off the pending list.
        // Inserting it afterwards would leave an entry that nothing removes.
        if (!conversion.isDone()) {
            store.pending.insert(key, conversion);
        }
    }
    co_return co_await conversion;
}

QCoro::Task<QImage> ComicImageDecoderService::decodeUiImage(QByteArray bytes, QString cacheKey,
                                                           std::optional<QString> filePath, std::optional<int> targetWidth)
{
    const QString path = filePath.value_or(QString());
    // AVIF has its own decoder and comes out at full size, so targetWidth has no effect on it.
    if (isAvif(bytes, path)) {
        QImage image = co_await avifImage(bytes);
        co_return image;
    }
    QImage image = co_await toolkitImage(bytes, targetWidth);
    // When the toolkit fails on a WebP, the picture goes through the cached PNG conversion and
    // that PNG is decoded instead. Other formats stay null.
    if (image.isNull() && isWebp(bytes, path)) {
        const std::optional<QByteArray> png = co_await normalizeBytes(bytes, cacheKey, filePath, targetWidth);
        if (png) {
            image = co_await toolkitImage(*png, targetWidth);
        }
    }
    co_return image;
}

std::shared_ptr<ReaderImageSource> ComicImageDecoderService::sourceImageProvider(std::optional<QByteArray> bytes,
                                                                                 std::optional<QString> filePath,
                                                                                 std::optional<int> cacheWidth)
{
    std::shared_ptr<ReaderImageSource> source;
    // A path wins over bytes when both are given, and then the extension alone picks the source;
    // the content is looked at only when there is no path.
    if (filePath) {
        if (isAvifPath(*filePath)) {
            source = ReaderImageSource::avifFile(*filePath);
        } else if (isWebpPath(*filePath)) {
            source = detail::CompatibleComicImageProvider::file(*filePath, cacheWidth);
        } else {
            source = ReaderImageSource::file(*filePath);
        }
    } else if (bytes) {
        if (isAvifBytes(*bytes)) {
            source = ReaderImageSource::avifMemory(*bytes);
        } else if (isWebpBytes(*bytes)) {
            source = detail::CompatibleComicImageProvider::memory(*bytes, cacheWidth);
        } else {
            source = ReaderImageSource::memory(*bytes);
        }
    } else {
        throw ArgumentError(QStringLiteral("An image source needs bytes or a file path"));
    }
    // The resize wrapper goes around whichever source was chosen; a width of zero or less means
    // none is added.
    if (cacheWidth && *cacheWidth > 0) {
        return std::make_shared<ReaderResizeImage>(std::move(source), *cacheWidth);
    }
    return source;
}

QCoro::Task<std::optional<QByteArray>> ComicImageDecoderService::toJpgBytes(QByteArray bytes, QString cacheKey,
                                                                            std::optional<QString> filePath,
                                                                            std::optional<int> targetWidth)
{
    std::optional<QByteArray> prepared;
    // With a width the toolkit scales the picture first. If that fails, or no width was asked for,
    // the normalised bytes are used, and the original bytes when there are none. The last step
    // always encodes anew, so even a JPEG input is decoded and written again.
    if (targetWidth) {
        prepared = co_await toolkitToPng(bytes, targetWidth);
    }
    if (!prepared) {
        prepared = co_await normalizeBytes(bytes, cacheKey + QStringLiteral(":normalized"), filePath, targetWidth);
    }
    QByteArray source = prepared ? *prepared : bytes;
    std::optional<QByteArray> jpeg = co_await libraryToJpg(std::move(source));
    co_return jpeg;
}

void ComicImageDecoderService::clearCacheForTesting()
{
    // Pending conversions are left alone, so one that finishes after this call still stores its
    // result.
    ByteCache& store = cache();
    store.entries.clear();
    store.index.clear();
    store.total = 0;
    store.conversionsStarted = 0;
}

qsizetype ComicImageDecoderService::cachedBytesForTesting()
{
    return cache().total;
}

int ComicImageDecoderService::conversionsStartedForTesting()
{
    // Counts since the last clear; cache hits and callers that joined a running conversion add
    // nothing.
    return cache().conversionsStarted;
}

void ComicImageDecoderService::putCacheForTesting(const QString& key, const QByteArray& bytes)
{
    // The key is stored as given, so `getCached` finds it without a width only if no width suffix
    // is part of it.
    cache().put(key, bytes);
}
