/*
 * Plays an animated WebP by walking a libwebp demuxer and composing each fragment on one lasting
 * RGBA canvas. The constructor checks and allocates the canvas and decodes the first frame ahead;
 * nextFrame() hands that one out first and then decodes on demand. decode() carries state from
 * call to call: the next frame's number, the rectangle the last one wants cleared, and the canvas
 * pixels, so frames can only be taken in order. The demuxer reads straight from the stored bytes,
 * which must outlive it.
 */
#include "app/service/webp_animation_codec.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <vector>

namespace {

// Borrows the bytes without copying, so the array must stay alive and unchanged while the result
// or a demuxer made from it is in use.
WebPData dataOf(const QByteArray& bytes)
{
    return WebPData{reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
}

ReaderAnimationBudget budgetOf(const WebPDemuxer* demux, QSize canvas)
{
    const int frames = int(std::min<uint32_t>(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT), INT_MAX));
    // A loop count of 3 becomes 2 repetitions, 1 becomes 0, and 0 becomes -1.
    const uint32_t loops = WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT);
    // WebP counts plays (0: forever); the codec counts repetitions after the first.
    return ReaderAnimationBudget(canvas, frames, loops == 0 ? -1 : int(std::min<uint32_t>(loops, INT_MAX)) - 1);
}

// The demuxer is stored through `demux` at once, so the constructor's catch can free it whatever
// throws later. On bad data it is null, which WebPDemuxDelete accepts.
QSize canvasOf(const QByteArray& bytes, WebPDemuxer** demux)
{
    const WebPData data = dataOf(bytes);
    *demux = WebPDemux(&data);
    if (!*demux) {
        throw FormatError(QStringLiteral("Invalid WebP data"));
    }
    return QSize(int(std::min<uint32_t>(WebPDemuxGetI(*demux, WEBP_FF_CANVAS_WIDTH), INT_MAX)),
                 int(std::min<uint32_t>(WebPDemuxGetI(*demux, WEBP_FF_CANVAS_HEIGHT), INT_MAX)));
}

// Premultiplied source over premultiplied destination, one row of `width` pixels.
void blendRow(uchar* destination, const uchar* source, int width)
{
    for (int x = 0; x < width; ++x, destination += 4, source += 4) {
        // Adding 127 rounds the division to the nearest value. A source of 100 with alpha 128 over
        // 200 keeps 127 parts: (200 * 127 + 127) / 255 = 100, so the result is 200. The sum stays
        // within a byte because a premultiplied colour is never above its alpha.
        const uint keep = 255 - source[3];
        for (int c = 0; c < 4; ++c) {
            destination[c] = uchar(source[c] + (destination[c] * keep + 127) / 255);
        }
    }
}

} // namespace

bool WebpAnimationCodec::isAnimated(const QByteArray& bytes)
{
    // An animation has the extended header first, with the animation bit in its flags.
    return bytes.size() >= 21 && bytes.startsWith("RIFF") && bytes.mid(8, 8) == "WEBPVP8X" &&
           (quint8(bytes[20]) & ANIMATION_FLAG) != 0;
}

QSize WebpAnimationCodec::claimedCanvas(const QByteArray& bytes)
{
    // The height field takes bytes 27 to 29, so 30 bytes are the least that can be read.
    if (!isAnimated(bytes) || bytes.size() < 30) {
        return {};
    }
    // Each side is stored as a 24-bit little-endian number, less one: bytes 7F 02 00 are 639 and
    // mean 640 pixels.
    const auto field = [&bytes](int at) {
        const auto* b = reinterpret_cast<const uchar*>(bytes.constData()) + at;
        return int(b[0] | (b[1] << 8) | (b[2] << 16)) + 1;
    };
    return QSize(field(24), field(27));
}

WebpAnimationCodec::WebpAnimationCodec(QByteArray bytes)
    : bytes_(std::move(bytes)), budget_(QSize(), 1, 0)
{
    // The destructor does not run for an object whose constructor throws, so the catch below has
    // to free the demuxer.
    try {
        const QSize canvas = canvasOf(bytes_, &demux_);
        if (WebPDemuxGetI(demux_, WEBP_FF_FRAME_COUNT) == 0) {
            throw FormatError(QStringLiteral("WebP animation has no frame"));
        }
        ReaderImageDecoder::checkDecodeSize(canvas);
        if (!ReaderAnimationBudget::plays(canvas)) {
            throw FormatError(QStringLiteral("WebP animation of %1 x %2 pixels is too large to play")
                                  .arg(canvas.width())
                                  .arg(canvas.height()));
        }
        // Must be set before decode() is called, which spends from the budget and wraps at its
        // frame count.
        budget_ = budgetOf(demux_, canvas);
        canvas_ = QImage(canvas, QImage::Format_RGBA8888_Premultiplied);
        if (canvas_.isNull()) {
            throw FormatError(QStringLiteral("Out of memory for the image"));
        }
        canvas_.fill(Qt::transparent);
        first_ = decode();
    } catch (...) {
        WebPDemuxDelete(demux_);
        throw;
    }
}

WebpAnimationCodec::~WebpAnimationCodec()
{
    WebPDemuxDelete(demux_);
}

ReaderImageFrame WebpAnimationCodec::nextFrame()
{
    // This frame was charged to the budget when the constructor decoded it, so it is not charged
    // again. A moved-from optional still counts as filled; without the reset the next call would
    // return an empty frame.
    if (first_) {
        ReaderImageFrame frame = std::move(*first_);
        first_.reset();
        return frame;
    }
    return decode();
}

ReaderImageFrame WebpAnimationCodec::decode()
{
    budget_.spend();
    // With 3 frames the number runs 1, 2, 3, and 4 turns back to 1 for the next play.
    if (next_ > budget_.frameCount()) {
        next_ = 1;
    }
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux_, next_, &frame)) {
        throw FormatError(QStringLiteral("WebP animation frame does not decode"));
    }
    // On the very first frame drawn_ is still false and the constructor has already cleared the
    // canvas.
    if (next_ == 1 && drawn_) {
        // Every play starts on a transparent canvas; one the caller still holds stays its own.
        if (!canvas_.isDetached()) {
            // A new image is made so that the old pixels, about to be cleared anyway, are not
            // copied.
            canvas_ = QImage(canvas_.size(), canvas_.format());
            if (canvas_.isNull()) {
                // The iterator has no destructor and must be released by hand before leaving.
                WebPDemuxReleaseIterator(&frame);
                throw FormatError(QStringLiteral("Out of memory for the image"));
            }
        }
        canvas_.fill(Qt::transparent);
        disposed_ = QRect();
    }
    // Writing detaches the canvas from a frame the caller still holds: that copy is the
    // price of a frame kept, and the only one.
    uchar* pixels = canvas_.bits();
    const qsizetype stride = canvas_.bytesPerLine();
    // The last frame's rectangle is cleared now, not when it was drawn, because the caller still
    // had to see it. Clearing means transparent; the file's background colour is not used.
    if (!disposed_.isEmpty()) {
        for (int y = disposed_.top(); y <= disposed_.bottom(); ++y) {
            std::memset(pixels + stride * y + qsizetype(disposed_.left()) * 4, 0, size_t(disposed_.width()) * 4);
        }
    }
    disposed_ = QRect();
    drawn_ = true;

    // What is needed is copied out before the iterator is released. The fragment points into the
    // stored bytes, not into the iterator, so it stays valid afterwards.
    const QRect rect(frame.x_offset, frame.y_offset, frame.width, frame.height);
    const WebPData fragment = frame.fragment;
    // The alpha flag of a frame is a hint only: a blended frame is always blended.
    const bool blend = frame.blend_method == WEBP_MUX_BLEND;
    const bool dispose = frame.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND;
    const int duration = std::max(0, frame.duration);
    const bool complete = frame.complete;
    WebPDemuxReleaseIterator(&frame);
    // The bitstream must be the size its frame header gives, or it would write past its
    // rectangle.
    WebPBitstreamFeatures features;
    if (!complete || !canvas_.rect().contains(rect) ||
        WebPGetFeatures(fragment.bytes, fragment.size, &features) != VP8_STATUS_OK ||
        features.width != rect.width() || features.height != rect.height()) {
        throw FormatError(QStringLiteral("WebP animation frame does not decode"));
    }

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        throw FormatError(QStringLiteral("WebP animation frame does not decode"));
    }
    // Premultiplied output, which both the canvas format and blendRow() expect.
    config.output.colorspace = MODE_rgbA;
    // libwebp writes into the buffer given below, and WebPFreeDecBuffer leaves that buffer alone.
    config.output.is_external_memory = 1;
    std::vector<uchar> blended;
    uchar* origin = pixels + stride * rect.top() + qsizetype(rect.left()) * 4;
    if (blend) {
        // Over what the canvas shows: decoded aside first, the frame's own size.
        blended.resize(size_t(rect.width()) * size_t(rect.height()) * 4);
        config.output.u.RGBA.rgba = blended.data();
        config.output.u.RGBA.stride = rect.width() * 4;
        config.output.u.RGBA.size = blended.size();
    } else {
        // Straight into its rectangle of the canvas.
        config.output.u.RGBA.rgba = origin;
        config.output.u.RGBA.stride = int(stride);
        // The last row counts only its own pixels, so the size never reaches past the canvas: 10 x
        // 5 pixels at a stride of 400 span 400 * 4 + 40 = 1640 bytes.
        config.output.u.RGBA.size = size_t(stride) * size_t(rect.height() - 1) + size_t(rect.width()) * 4;
    }
    const VP8StatusCode status = WebPDecode(fragment.bytes, fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        throw FormatError(QStringLiteral("WebP animation frame does not decode"));
    }
    if (blend) {
        // Reached only once the whole fragment has decoded, so a broken one is never half blended.
        for (int y = 0; y < rect.height(); ++y) {
            blendRow(origin + stride * y, blended.data() + qsizetype(rect.width()) * 4 * y, rect.width());
        }
    }
    if (dispose) {
        disposed_ = rect;
    }
    // A frame that threw does not get here, so the number stays and the next call tries the same
    // frame.
    ++next_;
    // A lone frame has no successor to wait for, so its duration is given as 0.
    return {canvas_, std::chrono::milliseconds(budget_.frameCount() == 1 ? 0 : duration)};
}
