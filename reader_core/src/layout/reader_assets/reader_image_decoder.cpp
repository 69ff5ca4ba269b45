/*
 * Recognises the format of encoded bytes from their signature, then reads the size or decodes the
 * first frame through libwebp, libavif or Qt. codecOf picks the path for both encodedSize and
 * decode, and whatever it does not recognise goes to Qt. Sizes are checked before pixel memory is
 * allocated wherever the header tells them, and failures become FormatError. The WebP and AVIF
 * decoders read directly from the caller's bytes, which must therefore outlive them. decode()
 * finally converts each result to one of two 32-bit formats.
 */
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include "platform/diagnostics.h"
#include "platform/library_symbol.h"
#include "platform/tarvo_error.h"

#include <QBuffer>
#include <QImageReader>

#include <avif/avif.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// libavif and its codecs (aom, dav1d, rav1e, SVT-AV1...) are loaded on the first AVIF
// picture rather than mapped and relocated at every start.
struct AvifApi {
    // decltype only takes the type of the declared function and does not call or link to it, so
    // the pointers stay type-checked while the library is opened at run time.
    decltype(&avifDecoderCreate) decoderCreate = nullptr;
    decltype(&avifDecoderDestroy) decoderDestroy = nullptr;
    decltype(&avifDecoderSetIOMemory) setIOMemory = nullptr;
    decltype(&avifDecoderParse) parse = nullptr;
    decltype(&avifDecoderNextImage) nextImage = nullptr;
    decltype(&avifResultToString) resultToString = nullptr;
    decltype(&avifRGBImageSetDefaults) rgbDefaults = nullptr;
    decltype(&avifImageYUVToRGB) yuvToRgb = nullptr;
};

const AvifApi& avifApi()
{
    return loadLibraryOnce<AvifApi>([] {
        constexpr char name[] = "libavif.so.15";
        AvifApi api;
        const auto failure = openLibraryFunctions(name, [&api](void* library, QString& missing) {
            // The chain stops at the first symbol that cannot be resolved, so the table is
            // returned only when all its pointers are set.
            return resolveLibrarySymbol(library, "avifDecoderCreate", api.decoderCreate, missing)
                   && resolveLibrarySymbol(library, "avifDecoderDestroy", api.decoderDestroy, missing)
                   && resolveLibrarySymbol(library, "avifDecoderSetIOMemory", api.setIOMemory, missing)
                   && resolveLibrarySymbol(library, "avifDecoderParse", api.parse, missing)
                   && resolveLibrarySymbol(library, "avifDecoderNextImage", api.nextImage, missing)
                   && resolveLibrarySymbol(library, "avifResultToString", api.resultToString, missing)
                   && resolveLibrarySymbol(library, "avifRGBImageSetDefaults", api.rgbDefaults, missing)
                   && resolveLibrarySymbol(library, "avifImageYUVToRGB", api.yuvToRgb, missing);
        });
        if (failure) {
            throw FormatError(failure->message(QStringLiteral("AVIF pictures need ") + QLatin1String(name)));
        }
        return api;
    });
}

enum class Codec { qt, webp, avif };

Codec codecOf(const QByteArray& bytes)
{
    // A RIFF file carries its length in bytes 4 to 7, so the form type is looked for at byte 8.
    if (bytes.size() > 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") {
        return Codec::webp;
    }
    if (bytes.size() > 12 && bytes.mid(4, 4) == "ftyp") {
        // The major brand, then the compatible ones (a "mif1" file may still be AVIF).
        const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
        // The box length is a big-endian number in the first four bytes. The top byte is widened
        // before the shift so that it cannot reach an int's sign bit, and the result is capped at
        // the bytes present.
        const qsizetype box = std::min<qsizetype>(bytes.size(), (qint64(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
        // Steps from the major brand at 8 over the minor version at 12 to the compatible brands: a
        // 28-byte box is read at 8, 16, 20 and 24.
        for (qsizetype at = 8; at + 4 <= box; at += at == 8 ? 8 : 4) {
            const QByteArray brand = bytes.mid(at, 4);
            if (brand == "avif" || brand == "avis") {
                return Codec::avif;
            }
        }
    }
    return Codec::qt;
}

void checkSize(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0) {
        throw FormatError(QStringLiteral("Image has no size"));
    }
    // Computed in 64 bits, since the product of two ints can overflow. The limit itself is
    // allowed: 8192 x 8192 pixels take exactly 256 MiB and pass, one more row fails.
    if (qint64(size.width()) * size.height() * 4 > ReaderImageDecoder::kMaxImageBytes) {
        throw FormatError(QStringLiteral("Image of %1 x %2 pixels exceeds the decoding limit")
                              .arg(size.width())
                              .arg(size.height()));
    }
}

// JPEG decodes straight to 1/2, 1/4 or 1/8 of its size when the target is that much
// smaller, then scales the rest of the way; every other format Qt reads decodes whole.
QSize jpegDecodedSize(QSize full, QSize target)
{
    if (target.width() <= 0 || target.height() <= 0) {
        return full;
    }
    // The smaller of the two ratios decides, so neither side is reduced below the target. For 4000
    // x 3000 and a target of 900 x 700 both are 4, which gives 1000 x 750.
    const int ratio = std::min(full.width() / target.width(), full.height() / target.height());
    const int denominator = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
    // Divides rounding up, so 1001 pixels at 1/2 become 501. When the target is larger than the
    // picture, expandedTo makes the target the size that counts.
    return QSize((full.width() + denominator - 1) / denominator, (full.height() + denominator - 1) / denominator)
        .expandedTo(target);
}

// A WebP file's first frame: the whole file for a still image, the first frame's
// bitstream for an animation.
struct WebpFrame {
    WebPDemuxer* demux = nullptr;
    WebPIterator iterator{};
    bool hasIterator = false;
    WebPData data{};
    QSize canvas;

    explicit WebpFrame(const QByteArray& bytes)
    {
        // The demuxer keeps pointing into these bytes and makes no copy, so the array must stay
        // alive and unchanged as long as this object.
        const WebPData whole{reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
        demux = WebPDemux(&whole);
        if (!demux) {
            throw FormatError(QStringLiteral("Invalid WebP data"));
        }
        canvas = QSize(int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH)), int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT)));
        // Frame numbers start at 1 in libwebp; 0 would ask for the last frame.
        if (!WebPDemuxGetFrame(demux, 1, &iterator)) {
            throw FormatError(QStringLiteral("WebP image has no frame"));
        }
        hasIterator = true;
        data = iterator.fragment;
    }
    ~WebpFrame()
    {
        // The iterator belongs to the demuxer and has to be released before it is deleted.
        if (hasIterator) {
            WebPDemuxReleaseIterator(&iterator);
        }
        WebPDemuxDelete(demux);
    }
    // A copy would release the same iterator and demuxer a second time.
    WebpFrame(const WebpFrame&) = delete;
    WebpFrame& operator=(const WebpFrame&) = delete;
};

QImage decodeWebp(const QByteArray& bytes, std::optional<QSize> target)
{
    WebpFrame frame(bytes);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(frame.data.bytes, frame.data.size, &config.input) != VP8_STATUS_OK) {
        throw FormatError(QStringLiteral("Invalid WebP data"));
    }
    QSize size(config.input.width, config.input.height);
    // The target was meant for the whole canvas. With a 400 x 400 canvas, a target of 100 x 100
    // and a first frame of 200 x 100, the frame is decoded at 50 x 25. At least one pixel is kept
    // on each side.
    if (target && frame.canvas.isValid() && frame.canvas != size) {
        // An animation's first frame alone: scaled as the canvas would be.
        *target = QSize(int(std::max<qint64>(1, qint64(target->width()) * size.width() / frame.canvas.width())),
                        int(std::max<qint64>(1, qint64(target->height()) * size.height() / frame.canvas.height())));
    }
    // Lossy WebP scales while it decodes: only the target's pixels are held, and an alpha
    // plane (a byte a pixel, as much again while it inflates). The lossless decoder holds
    // the whole picture's pixels first, whatever the target.
    constexpr int losslessFormat = 2;
    // A lossy picture with a target is measured by the target alone, so a large photo can still be
    // opened small. A lossless one must fit the limit at full size, and its target is checked
    // after that.
    checkSize(target && config.input.format != losslessFormat ? *target : size);
    if (target) {
        checkSize(*target);
    }
    // Two bytes a pixel at the full size, whatever the target: 11000 x 11000 passes with 242
    // million bytes, 12000 x 12000 fails with 288 million.
    if (config.input.has_alpha && qint64(size.width()) * size.height() * 2 > ReaderImageDecoder::kMaxImageBytes) {
        throw FormatError(QStringLiteral("Image of %1 x %2 pixels exceeds the decoding limit")
                              .arg(size.width())
                              .arg(size.height()));
    }
    // From here on size is the output size, which the image allocated below must match.
    if (target && *target != size) {
        config.options.use_scaling = 1;
        config.options.scaled_width = target->width();
        config.options.scaled_height = target->height();
        size = *target;
    }
    QImage image(size, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) {
        throw FormatError(QStringLiteral("Out of memory for the image"));
    }
    // MODE_rgbA is premultiplied RGBA, the same layout as the image's format. With external memory
    // libwebp writes straight into the image's rows, so no second buffer is needed.
    config.output.colorspace = MODE_rgbA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.bits();
    config.output.u.RGBA.stride = int(image.bytesPerLine());
    config.output.u.RGBA.size = size_t(image.sizeInBytes());
    const VP8StatusCode status = WebPDecode(frame.data.bytes, frame.data.size, &config);
    // Leaves external memory alone, so the image keeps its pixels. It runs before the status is
    // looked at so that the failing paths release the buffer too.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        // The reader is told what is wrong with the picture; libwebp's code goes to the log.
        debugLog(QStringLiteral("webp"), QStringLiteral("decoding failed with status %1").arg(int(status)));
        switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: throw FormatError(QStringLiteral("Out of memory for the image"));
        case VP8_STATUS_UNSUPPORTED_FEATURE: throw FormatError(QStringLiteral("This WebP image uses a feature that is not supported"));
        case VP8_STATUS_BITSTREAM_ERROR:
        case VP8_STATUS_NOT_ENOUGH_DATA: throw FormatError(QStringLiteral("The WebP image is damaged or incomplete"));
        default: throw FormatError(QStringLiteral("The WebP image could not be decoded"));
        }
    }
    return image;
}

using AvifDecoderPtr = std::unique_ptr<avifDecoder, decltype(&avifDecoderDestroy)>;

// Returns a decoder that has read the container but no frame yet. It reads from the caller's
// bytes, so they must outlive it.
AvifDecoderPtr parseAvif(const QByteArray& bytes)
{
    const AvifApi& api = avifApi();
    AvifDecoderPtr decoder(api.decoderCreate(), api.decoderDestroy);
    if (!decoder) {
        throw FormatError(QStringLiteral("Out of memory for the image"));
    }
    // This limit counts pixels, not bytes, hence the division by the four bytes of a pixel.
    decoder->imageSizeLimit = uint32_t(ReaderImageDecoder::kMaxImageBytes / 4);
    decoder->maxThreads = 1;
    avifResult result =
        api.setIOMemory(decoder.get(), reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    if (result == AVIF_RESULT_OK) {
        result = api.parse(decoder.get());
    }
    if (result != AVIF_RESULT_OK) {
        throw FormatError(QString::fromUtf8(api.resultToString(result)));
    }
    return decoder;
}

QImage decodeAvif(const QByteArray& bytes, std::optional<QSize> target)
{
    const AvifApi& api = avifApi();
    AvifDecoderPtr decoder = parseAvif(bytes);
    // Checked on the container's size before nextImage spends memory on decoding. The frame's own
    // size is checked again below, because the image is allocated from that.
    checkSize(QSize(int(decoder->image->width), int(decoder->image->height)));
    const avifResult next = api.nextImage(decoder.get());
    if (next != AVIF_RESULT_OK) {
        throw FormatError(QString::fromUtf8(api.resultToString(next)));
    }
    // The frame belongs to the decoder, which has to live until the conversion to RGB is done.
    const avifImage* frame = decoder->image;
    const QSize size(int(frame->width), int(frame->height));
    checkSize(size);
    QImage image(size, QImage::Format_RGBA8888);
    if (image.isNull()) {
        throw FormatError(QStringLiteral("Out of memory for the image"));
    }
    avifRGBImage rgb;
    // Fills in the size and defaults from the frame, so it must come before the fields set below
    // or it would overwrite them.
    api.rgbDefaults(&rgb, frame);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = image.bits();
    rgb.rowBytes = uint32_t(image.bytesPerLine());
    const avifResult converted = api.yuvToRgb(frame, &rgb);
    if (converted != AVIF_RESULT_OK) {
        throw FormatError(QString::fromUtf8(api.resultToString(converted)));
    }
    // Scaling comes after a full decode, so a small target does not help an AVIF picture that is
    // beyond the limit. The aspect ratio is ignored because the target already gives both sides.
    if (target && *target != size) {
        return image.scaled(*target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

QImage decodeWithQt(const QByteArray& bytes, std::optional<QSize> target)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is taken from the content, as a buffer has no file name to go by.
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // Some formats tell no size before they are read; those are checked on the finished image at
    // the end. For JPEG the reduced size counts, for the rest the full size, even with a target.
    if (size.isValid()) {
        checkSize(target && reader.format() == "jpeg" ? jpegDecodedSize(size, *target) : size);
    }
    if (target) {
        reader.setScaledSize(*target);
    }
    QImage image = reader.read();
    // A null image is how QImageReader reports failure, and the reason is only in errorString().
    if (image.isNull()) {
        throw FormatError(reader.errorString());
    }
    checkSize(image.size());
    return image;
}

} // namespace

void ReaderImageDecoder::checkDecodeSize(QSize size)
{
    ::checkSize(size);
}

QSize ReaderImageDecoder::jpegDecodedSize(QSize full, QSize target)
{
    // The leading :: picks the free function above; without it this method would call itself.
    return ::jpegDecodedSize(full, target);
}

// Suits a picture that will be decoded whole: an oversized one is refused here, before any full
// decode.
QSize ReaderImageDecoder::header(const QByteArray& bytes)
{
    const QSize size = encodedSize(bytes);
    checkSize(size);
    return size;
}

QSize ReaderImageDecoder::encodedSize(const QByteArray& bytes)
{
    QSize size;
    switch (codecOf(bytes)) {
    case Codec::webp: {
        WebpFrame frame(bytes);
        // The canvas, not the first frame, which may be smaller in an animation.
        size = frame.canvas;
        break;
    }
    case Codec::avif: {
        // Parsing is enough to learn the size, so no frame is decoded. The decoder still carries
        // the pixel limit that parseAvif sets.
        AvifDecoderPtr decoder = parseAvif(bytes);
        size = QSize(int(decoder->image->width), int(decoder->image->height));
        break;
    }
    case Codec::qt: {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        if (!reader.canRead()) {
            throw FormatError(reader.errorString());
        }
        size = reader.size();
        if (!size.isValid()) {
            // A format whose header gives no size: decode once, under the limit, to learn it.
            size = decodeWithQt(bytes, std::nullopt).size();
        }
        break;
    }
    }
    if (size.width() <= 0 || size.height() <= 0) {
        throw FormatError(QStringLiteral("Image has no size"));
    }
    return size;
}

QImage ReaderImageDecoder::decode(const QByteArray& bytes, std::optional<QSize> target)
{
    // A bad target is refused before the bytes are looked at, whichever codec they need.
    if (target) {
        checkSize(*target);
    }
    QImage image;
    switch (codecOf(bytes)) {
    case Codec::webp:
        image = decodeWebp(bytes, target);
        break;
    case Codec::avif:
        image = decodeAvif(bytes, target);
        break;
    case Codec::qt:
        image = decodeWithQt(bytes, target);
        break;
    }
    // WebP and AVIF images arrive in RGBA formats and so become premultiplied ARGB even when
    // opaque; only Qt's readers can lead to RGB32.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}
