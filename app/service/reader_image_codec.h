#pragma once

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QSize>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// One decoded frame of a picture and how long it shows (zero for a still picture).
struct ReaderImageFrame {
    QImage image;
    std::chrono::milliseconds duration{0};
};

// A wanted decode size; either side may be left open.
struct ReaderTargetSize {
    std::optional<int> width;
    std::optional<int> height;
};

// Given a picture's own width and height, the size it should be decoded at (none: its own).
using ReaderTargetSizeCallback = std::function<std::optional<ReaderTargetSize>(int width, int height)>;

// Frames of an encoded picture, decoded one after another. Every codec decodes under the
// pixel limit of ReaderImageDecoder, so a small file that claims a huge picture fails as a
// bad image (FormatError) instead of exhausting memory. Codecs are not tied to a thread:
// they are built and read on background workers.
class ReaderImageCodec {
public:
    virtual ~ReaderImageCodec() = default;

    virtual QSize size() const = 0;
    virtual int frameCount() const = 0;
    // -1 repeats forever, 0 plays once.
    virtual int repetitionCount() const = 0;
    // The next frame, wrapping round after the last. FormatError when it does not decode.
    virtual ReaderImageFrame nextFrame() = 0;

    // The platform decoders on the bytes (an animated WebP through libwebp's animation
    // decoder), at the picture's own size (a JPEG straight at the size `getTargetSize`
    // asks for, when given). The first frame is decoded at once, so that bytes the
    // decoders cannot read fail here.
    static std::unique_ptr<ReaderImageCodec> toolkit(QByteArray bytes, const ReaderTargetSizeCallback& getTargetSize = {});
    // The AVIF decoder on the bytes: a still picture, its first frame, at its own size.
    static std::unique_ptr<ReaderImageCodec> avif(QByteArray bytes, const ReaderTargetSizeCallback& getTargetSize = {});

    // A codec at the width min(picture width, targetWidth), the height in proportion; no
    // target width decodes at the picture's own size.
    static std::unique_ptr<ReaderImageCodec> fromBytes(QByteArray bytes, std::optional<int> targetWidth);
    // `inner` scaled to what `getTargetSize` answers for its size: a width alone keeps the
    // aspect ratio, a height alone too, both give exactly that size. The codec itself when
    // the answer is its own size or none.
    static std::unique_ptr<ReaderImageCodec> resized(std::unique_ptr<ReaderImageCodec> inner,
                                                     const ReaderTargetSizeCallback& getTargetSize);
    // The size `resized` scales a picture of `size` to.
    static QSize targetFor(QSize size, const std::optional<ReaderTargetSize>& target);
};

// Builds a codec from bytes (toolkit() or avif()); the size callback is a hint a decoder
// may use to decode smaller, never larger.
using ReaderCodecFactory =
    std::function<std::unique_ptr<ReaderImageCodec>(QByteArray bytes, const ReaderTargetSizeCallback& getTargetSize)>;

// How an image source turns its bytes into a codec: the plain step builds the codec as the
// factory does, a resizing source's step scales it as well.
using ReaderDecodeStep =
    std::function<std::unique_ptr<ReaderImageCodec>(QByteArray bytes, const ReaderCodecFactory& factory)>;

using SharedReaderImageCodec = std::shared_ptr<ReaderImageCodec>;
Q_DECLARE_METATYPE(SharedReaderImageCodec)
