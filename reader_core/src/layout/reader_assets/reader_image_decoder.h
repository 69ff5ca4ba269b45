#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

// Decodes book images: Qt's readers for the common formats, libwebp for WebP (also the
// first frame of an animation) and libavif for AVIF. Every decode keeps an allocation
// limit, so a small file that claims a huge picture fails as a bad image instead of
// exhausting memory.
class ReaderImageDecoder {
public:
    // The most pixel memory one decoded image may take (32-bit pixels).
    static constexpr qint64 kMaxImageBytes = 256LL * 1024 * 1024;

    // The encoded image's pixel size. FormatError when the bytes are no readable image or
    // the size is beyond the limit.
    static QSize header(const QByteArray& bytes);
    // The same without the limit, for a decode at reduced size: the limit holds for the
    // size that is decoded.
    static QSize encodedSize(const QByteArray& bytes);

    // FormatError when a picture of this size has no pixels or is beyond the limit.
    static void checkDecodeSize(QSize size);
    // The size libjpeg decodes at on the way to `target`: 1/2, 1/4 or 1/8 of the picture
    // when the target is that much smaller, never below the target.
    static QSize jpegDecodedSize(QSize full, QSize target);

    // The first frame, at full size or scaled to `target` (width and height). FormatError
    // when the bytes do not decode, or when the pixels decoded (the target where the
    // format decodes at reduced size, else the full size) are beyond the limit.
    static QImage decode(const QByteArray& bytes, std::optional<QSize> target = std::nullopt);
};
