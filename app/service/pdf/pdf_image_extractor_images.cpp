/*
 * Turns one image object into the bytes of a JPEG or PNG file. The stream filter picks the path:
 * JPEG data is passed through, or decoded and written again as RGB when it is CMYK, while deflated
 * and plain samples become a JPEG or, with an indexed colour space, a palette PNG. Deflated
 * samples are inflated, freed of their row prediction and only then read as pixels. Dimensions are
 * checked against the pixel cap before pixel buffers are made, and inflated image data is charged
 * to one budget for the whole file.
 */
#include "app/service/pdf/pdf_image_extractor.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <zlib.h>

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>

namespace detail {

namespace {

constexpr int kJpegQuality = 95;

// The conversion to RGB888 drops the alpha channel, which JPEG cannot store. A null image or a
// failed write answers none.
std::optional<QByteArray> encodeJpeg(const QImage& image)
{
    if (image.isNull()) {
        return std::nullopt;
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888))) {
        return std::nullopt;
    }
    return out;
}

// Whether width x height RGBA pixels stay under the decoding cap.
bool withinPixelCap(qint64 width, qint64 height)
{
    // Divides instead of multiplying, so huge dimensions cannot overflow, and tests for zero
    // first, so the division is defined. The cap is 67108864 pixels: at a height of 8192 the width
    // may be at most 8192.
    return width > 0 && height > 0 && width <= PdfImageExtractor::kMaxImageBytes / 4 / height;
}

// Rounds before it clamps: 254.6 becomes 255 and -34.6 becomes 0.
int clampByte(double value)
{
    return static_cast<int>(std::clamp(std::round(value), 0.0, 255.0));
}

// /Width and /Height of an image dictionary; none when missing or over the pixel cap.
std::optional<std::pair<qint64, qint64>> imageSize(const QByteArray& dict)
{
    const std::optional<qint64> width = PdfImageExtractor::numberAfter(dict, QByteArrayLiteral("/Width"));
    const std::optional<qint64> height = PdfImageExtractor::numberAfter(dict, QByteArrayLiteral("/Height"));
    if (!width || !height || !withinPixelCap(*width, *height)) {
        return std::nullopt;
    }
    return std::pair{*width, *height};
}

// A depth that is missing or given as a reference counts as 8.
qint64 bitsPerComponent(const QByteArray& dict)
{
    return PdfImageExtractor::intVal(dict, QByteArrayLiteral("/BitsPerComponent")).value_or(8);
}

// The manager must stay the first member: libjpeg hands back a pointer to it, and jpegFail casts
// that pointer to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's own handler, which ends the process. The library expects this function not to
// return, hence the jump back into decodeFourComponents.
void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Keeps libjpeg from printing its messages to stderr.
void jpegQuiet(j_common_ptr) {}

// PNG stores its numbers with the highest byte first: 300 is written as 00 00 01 2C.
void appendBigEndian32(QByteArray& out, quint32 value)
{
    out.append(static_cast<char>(value >> 24)).append(static_cast<char>(value >> 16))
        .append(static_cast<char>(value >> 8)).append(static_cast<char>(value));
}

// A found without an image means the JPEG has four components but could not be decoded or is over
// the cap. decodeCmykJpeg treats that case differently from a JPEG with another component count.
struct FourComponents {
    bool found = false;          // the frame has four components
    std::optional<QImage> image; // RGBA, converted as the file's Adobe segment says
};

// Reads the header, stops early unless there are four components within the pixel cap, then
// converts row by row to RGBA. libjpeg errors return through the setjmp below, so each way out
// destroys the decompressor.
FourComponents decodeFourComponents(const QByteArray& jpeg)
{
    jpeg_decompress_struct info{};
    JpegError error{};
    // Set before the decompressor is created, because creating it can already fail through this
    // handler.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.output_message = jpegQuiet;
    // The image and the row buffer are constructed before setjmp, so a jump back never passes over
    // the construction of an object that has a destructor.
    QImage image;
    std::vector<JSAMPLE> row;
    FourComponents result;
    volatile bool found = false; // read again after a failure jumps back
    // The first pass gets 0 and goes on; a libjpeg error arrives here with 1. The struct was
    // zeroed at the start, so destroying it works even when creation did not finish.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return FourComponents{found, std::nullopt};
    }
    jpeg_create_decompress(&info);
    // The library reads from this buffer without copying it, so the bytes must stay alive until
    // decoding ends.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    found = info.num_components == 4;
    result.found = found;
    if (!found || !withinPixelCap(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return result;
    }
    // Samples as stored: no colour conversion, subsampled planes repeated, not smoothed.
    info.out_color_space = info.jpeg_color_space;
    info.do_fancy_upsampling = FALSE;
    // An Adobe segment with a nonzero transform marks the first three components as luma and
    // chroma; otherwise they are taken as ink values.
    const bool ycck = info.saw_Adobe_marker && info.Adobe_transform != 0;
    jpeg_start_decompress(&info);
    image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                   QImage::Format_RGBA8888);
    // The loop below steps four bytes per pixel, so any other row layout is refused before it is
    // read.
    if (image.isNull() || info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return result;
    }
    row.resize(std::size_t(info.output_width) * 4);
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) {
            break;
        }
        uchar* out = image.scanLine(y);
        for (JDIMENSION x = 0; x < info.output_width; ++x) {
            const double s0 = row[x * 4], s1 = row[x * 4 + 1], s2 = row[x * 4 + 2], s3 = row[x * 4 + 3];
            double c, m, yy, k;
            if (ycck) {
                // Chroma is centred on 128. With s0 = 100 and both chroma samples at 128, r, g and
                // b are all 100, and each ink below becomes 155 / 255, about 0.61.
                const int r = clampByte(s0 + 1.402 * (s2 - 128));
                const int g = clampByte(s0 - 0.3441363 * (s1 - 128) - 0.71413636 * (s2 - 128));
                const int b = clampByte(s0 + 1.772 * (s1 - 128));
                c = (255 - r) / 255.0;
                m = (255 - g) / 255.0;
                yy = (255 - b) / 255.0;
                k = s3 / 255.0;
            } else {
                // A stored 255 means no ink here and 0 means full ink, so 255 gives 0.0 and 0
                // gives 1.0.
                c = (255 - s0) / 255.0;
                m = (255 - s1) / 255.0;
                yy = (255 - s2) / 255.0;
                k = (255 - s3) / 255.0;
            }
            // Writes only the three colour bytes, so the alpha byte is set separately.
            PdfImageExtractor::cmykToRgb(out, qsizetype(x) * 4, c, m, yy, k);
            out[x * 4 + 3] = 255;
        }
    }
    // An error in here still jumps back, and the caller then gets no image, because the result
    // receives it only afterwards.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    result.image = image;
    return result;
}

} // namespace

// With 500 MiB of the 512 MiB total already used, a limit of 64 MiB shrinks to 12 MiB. Only
// successful output is charged, and once the total is spent every further call answers none.
std::optional<QByteArray> PdfImageExtractor::inflateImageData(const QByteArray& data, qint64 limit)
{
    const qint64 room = std::min(limit, kMaxInflatedTotal - inflated_);
    if (room <= 0) {
        return std::nullopt;
    }
    std::optional<QByteArray> out = inflate(data, room);
    if (out) {
        inflated_ += out->size();
    }
    return out;
}

// Names and arrays come back untouched, so a reference inside an array stays as it is. For a
// reference, the object stream text is tried first, since it holds the whole object and not just a
// dictionary. When nothing is found the caller gets its own text back.
QByteArray PdfImageExtractor::resolveValue(const QByteArray& value)
{
    if (value.startsWith('/') || value.startsWith('[')) {
        return value;
    }
    const std::optional<qint64> ref = resolveRef(value);
    if (!ref) {
        return value;
    }
    QByteArray found = objStmObjects_.value(*ref);
    if (found.isEmpty()) {
        found = readObjDict(*ref);
    }
    return found.isEmpty() ? value : found;
}

// Chooses the decoder from the text of /Filter, which may be one name or an array of names. JPEG
// is tested before Flate because a chain of both contains both names. An image with any other
// filter is skipped.
std::optional<ExtractedImage> PdfImageExtractor::extractImageFromObj(qint64 object)
{
    const QByteArray dict = readObjDict(object);
    const std::optional<QByteArray> data = readObjStream(object);
    if (!data || data->isEmpty()) {
        return std::nullopt;
    }
    const std::optional<QByteArray> filter = dictVal(dict, QByteArrayLiteral("/Filter"));
    if (!filter) {
        return buildImageFromRaw(object, dict, *data);
    }
    if (filter->contains("/DCTDecode")) {
        QByteArray jpeg = *data;
        // Here the JPEG was deflated once more. When inflating fails, the data is used as it
        // stands.
        if (filter->startsWith('[') && filter->contains("/FlateDecode")) {
            if (std::optional<QByteArray> inflated = inflateImageData(*data, kMaxInflatedStream)) {
                jpeg = *inflated;
            }
        }
        if (isJpeg4Component(jpeg) || isCmykColorSpace(dict)) {
            return decodeCmykJpeg(jpeg);
        }
        // The stored JPEG goes out without being encoded again, so it loses no quality.
        return ExtractedImage{jpeg};
    }
    if (filter->contains("/FlateDecode")) {
        return handleFlateImage(object, dict, *data);
    }
    return std::nullopt;
}

// Walks the marker segments up to the first baseline or progressive frame header and reads its
// component count. Bytes between segments that are not 0xFF are stepped over.
bool PdfImageExtractor::isJpeg4Component(const QByteArray& jpeg)
{
    const auto* b = reinterpret_cast<const uchar*>(jpeg.constData());
    const qint64 n = jpeg.size();
    qint64 i = 0;
    while (i < n) {
        if (b[i] != 0xFF) {
            ++i;
            continue;
        }
        // A segment's marker and length take four bytes, so a shorter rest cannot be read.
        if (n - i < 4) {
            return false;
        }
        const uchar marker = b[i + 1];
        // The start marker carries no length field, so only its own two bytes are skipped.
        if (marker == 0xD8) {
            i += 2;
            continue;
        }
        if (marker == 0xD9) {
            return false;
        }
        // The count follows the marker (2 bytes), length (2), precision (1), height (2) and width
        // (2), which puts it at offset 9: for a header at 20 it is byte 29.
        if ((marker == 0xC0 || marker == 0xC2) && n - i >= 10) {
            return b[i + 9] == 4;
        }
        // The length includes its own two bytes but not the marker: a length of 16 moves on by 18.
        // The step is never below 2, so the walk always ends.
        i += 2 + ((qint64(b[i + 2]) << 8) | b[i + 3]);
    }
    return false;
}

// Searches the text of the colour space alone. An array such as [/ICCBased 7 0 R] is not followed
// and answers false; for JPEG data the component count is checked separately.
bool PdfImageExtractor::isCmykColorSpace(const QByteArray& dict)
{
    const std::optional<QByteArray> value = dictVal(dict, QByteArrayLiteral("/ColorSpace"));
    if (!value) {
        return false;
    }
    // An unresolved reference's own text never names CMYK.
    const QByteArray space = resolveValue(*value);
    return space.contains("CMYK");
}

// Always answers an image: the converted one where decoding and encoding work, and otherwise the
// bytes it was given.
ExtractedImage PdfImageExtractor::decodeCmykJpeg(const QByteArray& jpeg)
{
    // The decoder's own component count decides, whatever frame type declares it.
    const FourComponents four = decodeFourComponents(jpeg);
    std::optional<QByteArray> encoded;
    if (four.image) {
        encoded = encodeJpeg(*four.image);
    } else if (!four.found) {
        // Reached when the dictionary names CMYK but the JPEG has another component count, or its
        // header cannot be read. Qt then decodes it.
        encoded = encodeJpeg(QImage::fromData(jpeg, "jpeg"));
    }
    return ExtractedImage{encoded ? *encoded : jpeg};
}

// Second-degree polynomials approximate the printed colour of ink amounts from 0 to 1. No ink
// gives 255 for all three channels, while full black alone gives about 44, 46 and 53, not pure
// black. Alpha is left alone.
void PdfImageExtractor::cmykToRgb(uchar* rgba, qsizetype position, double c, double m, double y, double k)
{
    const double r = 255 + c * (-4.387332384609988 * c + 54.48615194189176 * m + 18.82290502165302 * y
                                + 212.25662451639585 * k - 285.2331026137004)
        + m * (1.7149763477362134 * m - 5.6096736904047315 * y - 17.873870861415444 * k - 5.497006427196366)
        + y * (-2.5217340131683033 * y - 21.248923337353073 * k + 17.5119270841813)
        + k * (-21.86122147463605 * k - 189.48180835922747);
    const double g = 255 + c * (8.841041422036149 * c + 60.118027045597366 * m + 6.871425592049007 * y
                                + 31.159100130055922 * k - 79.2970844816548)
        + m * (-15.310361306967817 * m + 17.575251261109482 * y + 131.35250912493976 * k - 190.9453302588951)
        + y * (4.444339102852739 * y + 9.8632861493405 * k - 24.86741582555878)
        + k * (-20.737325471181034 * k - 187.80453709719578);
    const double b = 255 + c * (0.8842522430003296 * c + 8.078677503112928 * m + 30.89978309703729 * y
                                - 0.23883238689178934 * k - 14.183576799673286)
        + m * (10.49593273432072 * m + 63.02378494754052 * y + 50.606957656360734 * k - 112.23884253719248)
        + y * (0.03296041114873217 * y + 115.60384449646641 * k - 193.58209356861505)
        + k * (-22.33816807309886 * k - 180.12613974708367);
    // The polynomials can leave the byte range: full cyan alone gives a red of about -34.6, which
    // is stored as 0.
    rgba[position] = static_cast<uchar>(clampByte(r));
    rgba[position + 1] = static_cast<uchar>(clampByte(g));
    rgba[position + 2] = static_cast<uchar>(clampByte(b));
}

// The dimensions are needed first, since they set how much may be inflated. Prediction must be
// undone before the samples are read, because predicted bytes are differences and not colours.
std::optional<ExtractedImage> PdfImageExtractor::handleFlateImage(qint64 object, const QByteArray& dict,
                                                                  const QByteArray& data)
{
    const std::optional<std::pair<qint64, qint64>> size = imageSize(dict);
    if (!size) {
        return std::nullopt;
    }
    const auto [width, height] = *size;
    // Never more than the largest image the dimensions allow (16-bit CMYK, one filter byte
    // a row), so a small image cannot hide a huge stream.
    const qint64 limit = std::min(kMaxImageBytes, height * (width * 8 + 1) + 64 * 1024);
    // For 100 x 50 pixels the limit is 50 * 801 + 65536 = 105586 bytes. Larger output refuses the
    // image.
    std::optional<QByteArray> samples = inflateImageData(data, limit);
    if (!samples) {
        return std::nullopt;
    }
    if (const std::optional<QByteArray> parms = dictVal(dict, QByteArrayLiteral("/DecodeParms"))) {
        *samples = applyInversePrediction(*samples, resolveValue(*parms), dict);
    }
    return buildImageFromRaw(object, dict, *samples);
}

// Derives the row layout from the parameters. Three 8-bit colours and 100 columns give rows of 300
// bytes and 3 bytes per pixel; one 1-bit colour and 10 columns give rows of 2 bytes, with the
// pixel distance raised to 1. Predictor 1 means no prediction.
QByteArray PdfImageExtractor::applyInversePrediction(const QByteArray& data, const QByteArray& parms,
                                                     const QByteArray& dict)
{
    const std::optional<qint64> predictor = numberAfter(parms, QByteArrayLiteral("/Predictor"));
    if (!predictor || *predictor == 1) {
        return data;
    }
    const qint64 colors = numberAfter(parms, QByteArrayLiteral("/Colors")).value_or(1);
    const qint64 bits = numberAfter(parms, QByteArrayLiteral("/BitsPerComponent")).value_or(8);
    const qint64 columns = numberAfter(parms, QByteArrayLiteral("/Columns"))
                               .value_or(numberAfter(dict, QByteArrayLiteral("/Width")).value_or(1));
    // These bounds also keep the product below within 64 bits: 64 * 64 * 2^28 is 2^40.
    if (colors > 64 || bits > 64 || columns > kMaxImageBytes) {
        return data; // not a real image's parameters; the size checks refuse the samples
    }
    const qint64 rowLength = (colors * bits * columns + 7) / 8;
    const qint64 bytesPerPixel = std::max<qint64>(1, (colors * bits + 7) / 8);
    if (*predictor == 2) {
        return tiffPredictor(data, rowLength, bytesPerPixel, bits);
    }
    // All the PNG predictors share one path, because each row names its own filter in its first
    // byte.
    if (*predictor >= 10 && *predictor <= 15) {
        return pngPredictor(data, rowLength, bytesPerPixel);
    }
    return data;
}

// Each input row is a filter byte followed by rowLength bytes, and the output drops the filter
// bytes: 50 rows of 301 bytes become 50 of 300. An incomplete last row is left out.
QByteArray PdfImageExtractor::pngPredictor(const QByteArray& data, qint64 rowLength, qint64 bytesPerPixel)
{
    const qint64 rows = data.size() / (rowLength + 1);
    QByteArray out(rows * rowLength, '\0');
    const auto* in = reinterpret_cast<const uchar*>(data.constData());
    auto* o = reinterpret_cast<uchar*>(out.data());
    for (qint64 r = 0; r < rows; ++r) {
        const uchar type = in[r * (rowLength + 1)];
        const uchar* src = in + r * (rowLength + 1) + 1;
        uchar* row = o + r * rowLength;
        // Points at the row already restored in the output, not at the filtered input. The first
        // row has none above it, and its neighbours there count as 0.
        const uchar* prev = r > 0 ? row - rowLength : nullptr;
        for (qint64 i = 0; i < rowLength; ++i) {
            // Read from the restored row, so the bytes must be handled from left to right.
            const int left = i >= bytesPerPixel ? row[i - bytesPerPixel] : 0;
            const int up = prev ? prev[i] : 0;
            const int upLeft = prev && i >= bytesPerPixel ? prev[i - bytesPerPixel] : 0;
            int add = 0;
            switch (type) {
            case 1: add = left; break;
            case 2: add = up; break;
            case 3: add = (left + up) / 2; break;
            case 4: {
                // Picks the neighbour nearest to left + up - upLeft. With left 10, up 20 and
                // upLeft 12, p is 18 and the distances are 8, 2 and 6, so up is used. Ties go to
                // left, then up, as the PNG format demands.
                const int p = left + up - upLeft;
                const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
                add = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
                break;
            }
            default: break;
            }
            // Sums wrap at 256, as the filter defines: 200 + 100 is stored as 44.
            row[i] = static_cast<uchar>((src[i] + add) & 0xFF);
        }
    }
    return out;
}

// Adds to each sample the one a pixel to its left, starting afresh in each row. With 3 bytes per
// pixel, 10 20 30 5 5 5 becomes 10 20 30 15 25 35. The work is done on a copy, so the input stays
// unchanged, and bytes after the last whole row are kept as they are.
QByteArray PdfImageExtractor::tiffPredictor(const QByteArray& data, qint64 rowLength, qint64 bytesPerPixel,
                                            qint64 bits)
{
    QByteArray out = data;
    if (rowLength <= 0) {
        return out;
    }
    auto* o = reinterpret_cast<uchar*>(out.data());
    const qint64 rows = out.size() / rowLength;
    for (qint64 r = 0; r < rows; ++r) {
        uchar* row = o + r * rowLength;
        if (bits == 16) {
            // Bytewise sums would drop the carry from the low byte into the high one.
            for (qint64 i = bytesPerPixel; i + 1 < rowLength; i += 2) {
                // A left sample of 0x00F0 and a difference of 0x0020 give 0x0110; adding byte by
                // byte would give 0x0010.
                const unsigned sum = ((unsigned(row[i]) << 8) | row[i + 1])
                    + ((unsigned(row[i - bytesPerPixel]) << 8) | row[i + 1 - bytesPerPixel]);
                row[i] = static_cast<uchar>(sum >> 8);
                row[i + 1] = static_cast<uchar>(sum);
            }
            continue;
        }
        for (qint64 i = bytesPerPixel; i < rowLength; ++i) {
            row[i] = static_cast<uchar>(row[i] + row[i - bytesPerPixel]);
        }
    }
    return out;
}

// Serves both unfiltered streams and inflated ones. Indexed samples go to the PNG path, and the
// others are widened to RGBA and encoded as JPEG.
std::optional<ExtractedImage> PdfImageExtractor::buildImageFromRaw(qint64 object, const QByteArray& dict,
                                                                   const QByteArray& samples)
{
    const std::optional<std::pair<qint64, qint64>> size = imageSize(dict);
    if (!size) {
        return std::nullopt;
    }
    const auto [width, height] = *size;
    const QByteArray space = resolveValue(dictVal(dict, QByteArrayLiteral("/ColorSpace")).value_or(QByteArray()));
    const qint64 bits = bitsPerComponent(dict);
    // Tested before the component count, because an indexed space also names its base, and
    // /DeviceCMYK or /DeviceGray in there would be mistaken for the layout of the samples.
    if (space.contains("/Indexed")) {
        // Clamped before it is narrowed to int, so a huge value cannot wrap round to a depth that
        // is accepted.
        return buildIndexedImage(object, space, samples, width, height,
                                 static_cast<int>(std::clamp<qint64>(bits, 0, 64)));
    }
    // Without a colour space, or with one that names neither CMYK nor Gray, the samples count as
    // three components.
    const int components = space.contains("CMYK") ? 4 : space.contains("Gray") ? 1 : 3;
    // Depths other than 16 are read as 8. A 1-bit gray image of 100 x 100 then has 1300 bytes
    // where 10000 are needed and gives none.
    const std::optional<QByteArray> rgba = toRgba(samples, width, height, components, bits == 16 ? 16 : 8);
    if (!rgba) {
        return std::nullopt;
    }
    // The QImage uses the buffer without copying it, so rgba must live until the encoding is done.
    const QImage image(reinterpret_cast<const uchar*>(rgba->constData()), static_cast<int>(width),
                       static_cast<int>(height), static_cast<qsizetype>(width * 4), QImage::Format_RGBA8888);
    const std::optional<QByteArray> jpeg = encodeJpeg(image);
    if (!jpeg) {
        return std::nullopt;
    }
    return ExtractedImage{*jpeg};
}

std::optional<QByteArray> PdfImageExtractor::toRgba(const QByteArray& samples, qint64 width, qint64 height,
                                                    int components, int bits)
{
    if (!withinPixelCap(width, height)) {
        return std::nullopt;
    }
    // 16-bit samples are big-endian: their high byte is the 8-bit value.
    const qint64 step = bits == 16 ? 2 : 1;
    const qint64 pixels = width * height;
    // Surplus bytes are ignored, but a single missing one refuses the image: 100 x 50 RGB needs
    // 15000 bytes, and 14999 / 3 gives only 4999 pixels.
    if (samples.size() / step / components < pixels) {
        return std::nullopt;
    }
    QByteArray out(pixels * 4, '\0');
    const auto* in = reinterpret_cast<const uchar*>(samples.constData());
    auto* o = reinterpret_cast<uchar*>(out.data());
    for (qint64 p = 0; p < pixels; ++p) {
        // With 16-bit RGB a pixel takes 6 bytes, so pixel 2 starts at byte 12.
        const uchar* s = in + p * components * step;
        uchar* d = o + p * 4;
        if (components == 1) {
            d[0] = d[1] = d[2] = s[0];
        } else if (components == 3) {
            d[0] = s[0];
            d[1] = s[step];
            d[2] = s[2 * step];
        } else {
            // Here 255 is full ink, the opposite of the plain CMYK samples in
            // decodeFourComponents.
            cmykToRgb(d, 0, s[0] / 255.0, s[step] / 255.0, s[2 * step] / 255.0, s[3 * step] / 255.0);
        }
        d[3] = 255;
    }
    return out;
}

// Builds the palette from a colour space such as [/Indexed /DeviceRGB 15 <table>], where the table
// is a string or a stream. The samples stay indices and go into the PNG as they are.
std::optional<ExtractedImage> PdfImageExtractor::buildIndexedImage(qint64 object, const QByteArray& colorSpace,
                                                                   const QByteArray& samples, qint64 width,
                                                                   qint64 height, int bits)
{
    const int base = colorSpace.contains("/DeviceCMYK") ? 4
        : colorSpace.contains("/DeviceGray") || colorSpace.contains("/CalGray") ? 1 : 3;
    // The number after the base name is the highest index, so /DeviceRGB 15 means 16 entries. When
    // none is found, 256 are assumed.
    const std::optional<qint64> highest = numberAfterAny(
        colorSpace, {QByteArrayLiteral("/DeviceRGB"), QByteArrayLiteral("/DeviceGray"), QByteArrayLiteral("/DeviceCMYK"),
                     QByteArrayLiteral("/CalRGB"), QByteArrayLiteral("/CalGray")});
    // A PNG palette holds at most 256 entries.
    const int count = static_cast<int>(std::min<qint64>(highest.value_or(255), 255)) + 1;

    QByteArray table;
    // A table written as a string is decrypted under the number of the object that holds the
    // image, whereas a stream table is read under its own number.
    if (const std::optional<QByteArray> literal = parsePdfStringLiteral(colorSpace)) {
        table = decryptString(object, *literal);
    } else if (const std::optional<QByteArray> hex = parsePdfHexString(colorSpace)) {
        table = decryptString(object, *hex);
    } else {
        // The table is the last item of the array, so only a reference before the closing bracket
        // counts. In [/Indexed 7 0 R 255 9 0 R] that is 9, not the base space 7.
        const std::vector<qint64> refs = references(colorSpace, true);
        const std::optional<qint64> tableObject = refs.empty() ? std::nullopt : std::optional<qint64>(refs.front());
        if (tableObject) {
            if (const std::optional<QByteArray> stream = readObjStream(*tableObject)) {
                table = *stream;
                const QByteArray tableDict = readObjDict(*tableObject);
                if (dictVal(tableDict, QByteArrayLiteral("/Filter")).value_or(QByteArray()).contains("/FlateDecode")) {
                    // The largest table is 256 entries of 4 bytes, and the rest of the limit is
                    // slack.
                    if (const std::optional<QByteArray> inflated = inflateImageData(*stream, 256 * 4 + 64 * 1024)) {
                        table = *inflated;
                    }
                }
            }
        }
    }
    if (table.isEmpty()) {
        return std::nullopt;
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
        return std::nullopt; // no palette PNG of other depths
    }
    // Rows are padded to whole bytes: 10 pixels of 4 bits take 5 bytes. The depth check above and
    // a positive width keep this above zero for the division.
    const qint64 rowLength = (width * bits + 7) / 8;
    if (samples.size() / rowLength < height) {
        return std::nullopt;
    }
    QByteArray palette;
    const auto* t = reinterpret_cast<const uchar*>(table.constData());
    if (base == 1) {
        // Filled with zeros, so entries the table is too short for stay black.
        palette = QByteArray(count * 3, '\0');
        for (int i = 0; i < count && i < table.size(); ++i) {
            palette[i * 3] = palette[i * 3 + 1] = palette[i * 3 + 2] = static_cast<char>(t[i]);
        }
    } else if (base == 4) {
        palette = QByteArray(count * 3, '\0');
        for (int i = 0; i < count && qsizetype(i) * 4 + 3 < table.size(); ++i) {
            const int c = t[i * 4], m = t[i * 4 + 1], y = t[i * 4 + 2], k = t[i * 4 + 3];
            // A plain ink product, not the polynomials of cmykToRgb: c = 55 and k = 55 give 200 *
            // 200 / 255 = 156.
            palette[i * 3] = static_cast<char>((255 - c) * (255 - k) / 255);
            palette[i * 3 + 1] = static_cast<char>((255 - m) * (255 - k) / 255);
            palette[i * 3 + 2] = static_cast<char>((255 - y) * (255 - k) / 255);
        }
    } else {
        palette = table;
    }
    return buildPngFromIndexed(samples, width, height, bits, palette, count, rowLength);
}

// PNG packs palette indices into bytes just as these samples are packed, so whole rows are copied
// without unpacking. The size checks are repeated because this can be called on its own.
std::optional<ExtractedImage> PdfImageExtractor::buildPngFromIndexed(const QByteArray& samples, qint64 width,
                                                                     qint64 height, int bits,
                                                                     const QByteArray& palette, int count,
                                                                     qint64 rowLength)
{
    if (!withinPixelCap(width, height) || rowLength <= 0 || samples.size() / rowLength < height) {
        return std::nullopt;
    }
    QByteArray raw;
    raw.reserve(height * (rowLength + 1));
    for (qint64 r = 0; r < height; ++r) {
        // PNG wants a filter byte before each row, and 0 means the row is stored unfiltered.
        raw.append('\0');
        raw.append(samples.constData() + r * rowLength, rowLength);
    }
    // Starts as the worst-case size for the buffer; compress2 replaces it with the size really
    // written, and the buffer is cut to that. Level 1 favours speed over size.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    QByteArray packed(static_cast<qsizetype>(packedSize), '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.constData()), static_cast<uLong>(raw.size()), 1)
        != Z_OK) {
        return std::nullopt;
    }
    packed.resize(static_cast<qsizetype>(packedSize));

    QByteArray header;
    appendBigEndian32(header, static_cast<quint32>(width));
    appendBigEndian32(header, static_cast<quint32>(height));
    // These five bytes complete the 13 of the header: bit depth, colour type 3 for a palette, then
    // zeros for deflate, standard filtering and no interlacing.
    header.append(static_cast<char>(bits)).append('\3').append('\0').append('\0').append('\0');

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += writePngChunk("IHDR", header);
    // Entries past the highest index are cut off. The palette must stand before the image data,
    // and IEND must come last.
    png += writePngChunk("PLTE", palette.left(qsizetype(count) * 3));
    png += writePngChunk("IDAT", packed);
    png += writePngChunk("IEND", {});
    return ExtractedImage{png};
}

// The length field counts the data alone, while the checksum covers type and data. A 13-byte
// header thus makes a chunk of 25 bytes with 13 in its length field. The type must be four
// characters long.
QByteArray PdfImageExtractor::writePngChunk(const char* type, const QByteArray& data)
{
    QByteArray typed = QByteArray(type, 4) + data;
    const quint32 crc = crc32(typed.constData(), typed.size());
    const auto length = static_cast<quint32>(data.size());
    QByteArray out;
    out.reserve(typed.size() + 8);
    appendBigEndian32(out, length);
    out += typed;
    appendBigEndian32(out, crc);
    return out;
}

namespace {

// Entry n is the checksum step for one whole byte, worked out bit by bit with the lowest bit
// first. For n = 128, seven shifts leave 1 and the eighth step gives 0xEDB88320.
std::array<quint32, 256> buildCrc32Table()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

} // namespace

// The table is built on the first call and kept. Starting from all ones and inverting at the end
// is what PNG requires; empty input gives 0.
quint32 PdfImageExtractor::crc32(const char* data, qsizetype length)
{
    static const std::array<quint32, 256> table = buildCrc32Table();
    quint32 c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < length; ++i) {
        c = table[(c ^ static_cast<uchar>(data[i])) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

} // namespace detail
