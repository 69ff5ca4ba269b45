#pragma once

#include "app/service/reader_image_codec.h"

#include <QByteArray>

struct WebPAnimDecoder;

// The frames of an animated WebP through libwebp's animation decoder, which composes each
// frame onto the canvas (blending and disposal) as a viewer shows it. Only the canvas and
// the frame before it are held, whatever the frame count. The canvas size is checked
// against the pixel limit before the decoder allocates it.
class WebpAnimationCodec final : public ReaderImageCodec {
public:
    // FormatError when the bytes are no WebP animation, the canvas is beyond the pixel
    // limit, or the first frame does not decode.
    explicit WebpAnimationCodec(QByteArray bytes);
    ~WebpAnimationCodec() override;
    WebpAnimationCodec(const WebpAnimationCodec&) = delete;
    WebpAnimationCodec& operator=(const WebpAnimationCodec&) = delete;

    // Whether the bytes are a WebP file with the animation flag; the first 21 bytes do.
    static bool isAnimated(const QByteArray& bytes);

    QSize size() const override { return size_; }
    int frameCount() const override { return frameCount_; }
    int repetitionCount() const override { return repetitionCount_; }
    ReaderImageFrame nextFrame() override;

private:
    ReaderImageFrame decode();

    QByteArray bytes_;
    WebPAnimDecoder* decoder_ = nullptr;
    std::optional<ReaderImageFrame> first_;
    QSize size_;
    int frameCount_ = 1;
    int repetitionCount_ = 0;
    int previousTimestamp_ = 0;
};
