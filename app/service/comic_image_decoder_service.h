#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ReaderImageSource;

// Turns the bytes or the file of a comic page or another picture into something the
// readers can draw: the type from the first bytes, the image source of a page view, WebP
// and AVIF converted to PNG (cached, one conversion per key at a time), decoded images and
// JPEG copies. Conversions and decodes run on the bounded image worker pool; the caches
// are touched on the UI thread only.
class ComicImageDecoderService {
public:
    // The PNG byte cache holds at most this many bytes.
    static constexpr qsizetype kCacheLimitBytes = 128LL * 1024 * 1024;

    // "jpg", "png", "gif", "bmp", "webp", "avif", or none.
    static std::optional<QString> detectImageType(const QByteArray& bytes);
    static bool isWebpBytes(const QByteArray& bytes);
    // "ftyp" at offset 4 and the brand "avif" or "avis" among the four-byte groups from
    // offset 8 within the first 64 bytes: a file whose major brand is "mif1" is AVIF when
    // it lists "avif".
    static bool isAvifBytes(const QByteArray& bytes);
    static bool isWebpPath(const QString& path);
    static bool isAvifPath(const QString& path);
    static bool shouldNormalizeBytes(const std::optional<QByteArray>& bytes);
    static bool shouldNormalizePath(const std::optional<QString>& path);
    static bool needsConversion(const QByteArray& bytes, const std::optional<QString>& filePath);

    // The key, followed by "|target-width:" and the width when the width is 1 or more.
    static QString cacheKeyForNormalized(const QString& key, std::optional<int> targetWidth);
    // The key of bytes that came without a key or path. It hashes the content, never the
    // buffer's address (a freed address is reused by another page): equal bytes share it.
    static QString bytesCacheKey(const QByteArray& bytes);
    // The cached PNG under the normalised key, which becomes the most recent entry.
    static std::optional<QByteArray> getCached(const QString& key, std::optional<int> targetWidth);

    // The bytes unchanged unless they are WebP or AVIF (by their magic bytes, or by a path
    // ending in ".webp" or ".avif" in any case); those come back as PNG, or none when the
    // conversion fails. An empty key falls back to the path, then to bytesCacheKey.
    static QCoro::Task<std::optional<QByteArray>> normalizeBytes(QByteArray bytes, QString cacheKey,
                                                                 std::optional<QString> filePath = std::nullopt,
                                                                 std::optional<int> targetWidth = std::nullopt);
    // A decoded image, or a null image when the bytes do not decode.
    static QCoro::Task<QImage> decodeUiImage(QByteArray bytes, QString cacheKey = {},
                                             std::optional<QString> filePath = std::nullopt,
                                             std::optional<int> targetWidth = std::nullopt);
    // The source a page view draws: by the path's extension when there is a path, else by
    // the bytes; wrapped in a ReaderResizeImage when cacheWidth is above 0. ArgumentError
    // without bytes and path.
    static std::shared_ptr<ReaderImageSource> sourceImageProvider(std::optional<QByteArray> bytes,
                                                                  std::optional<QString> filePath = std::nullopt,
                                                                  std::optional<int> cacheWidth = std::nullopt);
    // The picture as JPEG at quality 90, or none when it does not decode.
    static QCoro::Task<std::optional<QByteArray>> toJpgBytes(QByteArray bytes, QString cacheKey,
                                                             std::optional<QString> filePath = std::nullopt,
                                                             std::optional<int> targetWidth = std::nullopt);

    // A picture file's own size, on any thread: from the header where Qt reads one, else
    // from the decoder its content names (AVIF); an empty size when none tells it.
    static QSize pictureFileSize(const QString& path);

    // The WebP bytes without what follows their RIFF chunk (any other bytes unchanged).
    static QByteArray trimmedWebp(const QByteArray& bytes);

    // Tests only.
    static void clearCacheForTesting();
    static qsizetype cachedBytesForTesting();
    static int conversionsStartedForTesting();
    static void putCacheForTesting(const QString& key, const QByteArray& bytes);
};
