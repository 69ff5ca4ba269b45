#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Turns image bytes the readers cannot take as they are (WebP, AVIF) into PNG. Until the
// image pipeline lands this is the least of it: the conversion on a worker, a small byte
// cache under the caller's key and one shared conversion per key in flight.
class ComicImageDecoderService {
public:
    // The bytes unchanged unless they are WebP or AVIF (by their magic bytes, or by a path
    // ending in ".webp" or ".avif"); those come back as PNG, or none when the conversion
    // fails.
    static QCoro::Task<std::optional<QByteArray>> normalizeBytes(QByteArray bytes, QString cacheKey,
                                                                 std::optional<QString> filePath = std::nullopt,
                                                                 std::optional<int> targetWidth = std::nullopt);

    static bool needsConversion(const QByteArray& bytes, const std::optional<QString>& filePath);
    // Tests only.
    static void clearCacheForTesting();
};
