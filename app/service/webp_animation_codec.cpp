#include "app/service/webp_animation_codec.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include <webp/demux.h>

#include <cstring>

namespace {

WebPData dataOf(const QByteArray& bytes)
{
    return WebPData{reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
}

} // namespace

bool WebpAnimationCodec::isAnimated(const QByteArray& bytes)
{
    // An animation has the extended header first, with the animation bit in its flags.
    return bytes.size() >= 21 && bytes.startsWith("RIFF") && bytes.mid(8, 8) == "WEBPVP8X" &&
           (quint8(bytes[20]) & ANIMATION_FLAG) != 0;
}

WebpAnimationCodec::WebpAnimationCodec(QByteArray bytes) : bytes_(std::move(bytes))
{
    const WebPData data = dataOf(bytes_);
    // The decoder allocates two canvases at once: their size is checked first.
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) {
        throw FormatError(QStringLiteral("Invalid WebP data"));
    }
    const QSize canvas(int(std::min<uint32_t>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), INT_MAX)),
                       int(std::min<uint32_t>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT), INT_MAX)));
    WebPDemuxDelete(demux);
    ReaderImageDecoder::checkDecodeSize(canvas);

    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        throw FormatError(QStringLiteral("Invalid WebP data"));
    }
    options.color_mode = MODE_rgbA;
    options.use_threads = 0;
    decoder_ = WebPAnimDecoderNew(&data, &options);
    if (!decoder_) {
        throw FormatError(QStringLiteral("Invalid WebP animation"));
    }
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder_, &info) || info.frame_count == 0) {
        WebPAnimDecoderDelete(decoder_);
        throw FormatError(QStringLiteral("WebP animation has no frame"));
    }
    size_ = QSize(int(info.canvas_width), int(info.canvas_height));
    frameCount_ = int(std::min<uint32_t>(info.frame_count, INT_MAX));
    // WebP counts plays (0: forever); the codec counts repetitions after the first.
    repetitionCount_ = info.loop_count == 0 ? -1 : int(std::min<uint32_t>(info.loop_count, INT_MAX)) - 1;
    try {
        first_ = decode();
    } catch (...) {
        WebPAnimDecoderDelete(decoder_);
        throw;
    }
}

WebpAnimationCodec::~WebpAnimationCodec()
{
    WebPAnimDecoderDelete(decoder_);
}

ReaderImageFrame WebpAnimationCodec::nextFrame()
{
    if (first_) {
        ReaderImageFrame frame = std::move(*first_);
        first_.reset();
        return frame;
    }
    if (!WebPAnimDecoderHasMoreFrames(decoder_)) {
        WebPAnimDecoderReset(decoder_);
        previousTimestamp_ = 0;
    }
    return decode();
}

ReaderImageFrame WebpAnimationCodec::decode()
{
    uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder_, &pixels, &timestamp) || !pixels) {
        throw FormatError(QStringLiteral("WebP animation frame does not decode"));
    }
    QImage image(size_, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) {
        throw FormatError(QStringLiteral("Out of memory for the image"));
    }
    const qsizetype rowBytes = qsizetype(size_.width()) * 4;
    for (int y = 0; y < size_.height(); ++y) {
        std::memcpy(image.scanLine(y), pixels + rowBytes * y, size_t(rowBytes));
    }
    // The decoder reports when each frame ends; a frame shows from the end of the one before.
    const int duration = std::max(0, timestamp - previousTimestamp_);
    previousTimestamp_ = timestamp;
    return {std::move(image), std::chrono::milliseconds(frameCount_ == 1 ? 0 : duration)};
}
