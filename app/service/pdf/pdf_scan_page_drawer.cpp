#include "app/service/pdf/pdf_scan_page_drawer.h"

#include "app/service/pdf/pdf_render_trace.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// The scale libjpeg is asked for, M/8 (as Qt's JPEG reader picks it): the least M whose
// decode is not smaller than the size asked.
int scanDecodeEighths(const PdfScanPicture& picture, QSize scaledSize)
{
    const double factor = std::min(double(picture.width) / scaledSize.width(), double(picture.height) / scaledSize.height());
    return std::clamp(int(std::ceil(8 / factor)), 1, 8);
}

// libjpeg's errors end the decode by a jump back; its warnings (corrupt data, a premature
// end) are counted, and any ends the draw too: the engine draws such a picture its way.
struct ScanJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int warnings = 0;
};

void scanJpegExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ScanJpegError*>(info->err)->jump, 1);
}

void scanJpegMessage(j_common_ptr info, int level)
{
    if (level < 0) {
        ++reinterpret_cast<ScanJpegError*>(info->err)->warnings;
    }
}

void scanJpegSilent(j_common_ptr)
{
}

// The bytes of a JPEG as they arrive, in one buffer of its whole length, which never moves.
class ScanArrived {
public:
    explicit ScanArrived(const PdfScanPageDrawer::Arrival& source) : source_(source) {}
    bool allocate()
    {
        bytes_.reset(new (std::nothrow) uchar[size_t(source_.length)]);
        return bytes_ != nullptr;
    }
    const uchar* data() const { return bytes_.get(); }
    qint64 received() const { return received_; }
    // Takes pieces until at least `count` bytes are in; false when they do not come (or
    // would pass the length).
    bool reach(qint64 count)
    {
        if (count > source_.length) {
            return false;
        }
        while (received_ < count) {
            QByteArray piece;
            if (ended_ || !source_.next(piece) || piece.isEmpty() || piece.size() > source_.length - received_) {
                ended_ = true;
                return false;
            }
            std::memcpy(bytes_.get() + received_, piece.constData(), size_t(piece.size()));
            received_ += piece.size();
        }
        return true;
    }

private:
    const PdfScanPageDrawer::Arrival& source_;
    std::unique_ptr<uchar[]> bytes_;
    qint64 received_ = 0;
    bool ended_ = false;
};

// libjpeg's source over ScanArrived: each refill waits for the next piece. Bytes that stop
// before the picture's end are an error here, not libjpeg's warning and made-up end.
struct ScanArrivalSource {
    jpeg_source_mgr manager; // first: libjpeg holds a pointer to it
    ScanArrived* arrived = nullptr;
    qint64 given = 0;
};

void scanSourceNothing(j_decompress_ptr)
{
}

boolean scanSourceFill(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<ScanArrivalSource*>(info->src);
    ScanArrived& arrived = *source->arrived;
    if (source->given >= arrived.received() && !arrived.reach(arrived.received() + 1)) {
        info->err->msg_code = JERR_INPUT_EOF;
        info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    }
    source->manager.next_input_byte = arrived.data() + source->given;
    source->manager.bytes_in_buffer = size_t(arrived.received() - source->given);
    source->given = arrived.received();
    return TRUE;
}

void scanSourceSkip(j_decompress_ptr info, long count)
{
    if (count <= 0) {
        return;
    }
    jpeg_source_mgr* manager = info->src;
    while (count > long(manager->bytes_in_buffer)) {
        count -= long(manager->bytes_in_buffer);
        manager->bytes_in_buffer = 0;
        scanSourceFill(info);
    }
    manager->next_input_byte += count;
    manager->bytes_in_buffer -= size_t(count);
}

// Decodes the JPEG `setSource` gives libjpeg at `eighths`/8 of its size into `decoded`
// (RGB32 of that size, made by the caller before any jump can happen); false on any
// error or warning, or once `stopped` says so.
bool scanDecode(const std::function<void(j_decompress_ptr)>& setSource, int eighths, QImage& decoded,
                const std::function<bool()>& stopped)
{
    jpeg_decompress_struct info{};
    ScanJpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = scanJpegExit;
    error.manager.emit_message = scanJpegMessage;
    error.manager.output_message = scanJpegSilent;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    setSource(&info);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.scale_num = unsigned(eighths);
    info.scale_denom = 8;
    // The engine's decode: the accurate DCT and libjpeg's smooth chroma upsampling.
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    // Straight into RGB32's bytes, grey as well.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    info.out_color_space = JCS_EXT_BGRA;
#else
    info.out_color_space = JCS_EXT_ARGB;
#endif
    jpeg_calc_output_dimensions(&info);
    if (int(info.output_width) != decoded.width() || int(info.output_height) != decoded.height() ||
        info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    // Rows a call at a time, as many as one row of blocks gives: a row a call costs the
    // decode a tenth more.
    constexpr int rowsAtOnce = 16;
    JSAMPROW rows[rowsAtOnce];
    while (info.output_scanline < info.output_height) {
        if (stopped && stopped()) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        const int first = int(info.output_scanline);
        const int count = std::min(rowsAtOnce, int(info.output_height) - first);
        for (int k = 0; k < count; ++k) {
            rows[k] = decoded.scanLine(first + k);
        }
        if (jpeg_read_scanlines(&info, rows, JDIMENSION(count)) < 1) {
            jpeg_destroy_decompress(&info);
            return false;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return error.warnings == 0;
}

// The walk of a JPEG's segments up to its first scan, `have(n)` making sure the first n
// bytes are in (a whole picture has them all). The frame when it passes (see the header).
std::optional<PdfScanPageDrawer::Frame> scanHeader(const uchar* d, qsizetype end, const std::function<bool(qsizetype)>& have)
{
    using Frame = PdfScanPageDrawer::Frame;
    if (end < 6 || !have(2) || d[0] != 0xFF || d[1] != 0xD8) {
        return std::nullopt;
    }
    std::optional<Frame> found;
    int adobeTransform = -1;
    qsizetype i = 2;
    // Each segment moves on by its length, at least two bytes: the walk ends.
    while (i < end) {
        if (!have(i + 1) || d[i] != 0xFF) {
            return std::nullopt;
        }
        while (i < end && have(i + 1) && d[i] == 0xFF) {
            ++i; // fill bytes
        }
        if (i >= end || !have(i + 1)) {
            return std::nullopt;
        }
        const uchar marker = d[i++];
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            continue; // markers without a length
        }
        if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || end - i < 2 || !have(i + 2)) {
            return std::nullopt;
        }
        const qsizetype length = (qsizetype(d[i]) << 8) | d[i + 1];
        if (length < 2 || length > end - i) {
            return std::nullopt;
        }
        const uchar* segment = d + i + 2;
        const qsizetype count = length - 2;
        switch (marker) {
        case 0xC0: // baseline
        case 0xC1: // extended
        case 0xC2: // progressive
        {
            if (found || count < 6 || !have(i + length)) {
                return std::nullopt;
            }
            Frame frame;
            const int precision = segment[0];
            frame.height = (int(segment[1]) << 8) | segment[2];
            frame.width = (int(segment[3]) << 8) | segment[4];
            frame.components = segment[5];
            if (precision != 8 || frame.height == 0 || frame.width == 0 || (frame.components != 1 && frame.components != 3) ||
                count != 6 + 3 * qsizetype(frame.components)) {
                return std::nullopt;
            }
            for (int c = 0; c < frame.components; ++c) {
                const int horizontal = segment[6 + 3 * c + 1] >> 4;
                const int vertical = segment[6 + 3 * c + 1] & 15;
                if (horizontal < 1 || horizontal > 4 || vertical < 1 || vertical > 4) {
                    return std::nullopt;
                }
            }
            // Components named R, G, B are read as RGB by some decoders and as YCbCr by others.
            if (frame.components == 3 && segment[6] == 'R' && segment[9] == 'G' && segment[12] == 'B') {
                return std::nullopt;
            }
            found = frame;
            break;
        }
        case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
            return std::nullopt; // lossless, hierarchical or arithmetic-coded
        case 0xEE: // Adobe: its colour transform
            if (!have(i + length)) {
                return std::nullopt;
            }
            if (count >= 12 && std::memcmp(segment, "Adobe", 5) == 0) {
                adobeTransform = segment[11];
            }
            break;
        case 0xDA: { // the first scan: the header is read
            if (!found || (found->components == 3 && adobeTransform >= 0 && adobeTransform != 1)) {
                return std::nullopt;
            }
            // Every 8 x 8 block of the picture takes at least a bit of the scans.
            const qint64 blocks = ((qint64(found->width) + 7) / 8) * ((qint64(found->height) + 7) / 8);
            if (qint64(end - i) * 8 < blocks) {
                return std::nullopt;
            }
            return found;
        }
        default:
            break;
        }
        i += length;
    }
    return std::nullopt;
}

bool scanHeaderMatches(const std::optional<PdfScanPageDrawer::Frame>& header, const PdfScanPicture& picture)
{
    return header && header->width == picture.width && header->height == picture.height &&
           header->components == picture.components;
}

// The decoded picture scaled to the page's size into the caller's rows.
bool scanDeliver(const QImage& decoded, QSize scaledSize, QRect clip, uchar* pixels)
{
    const qsizetype row = qsizetype(clip.width()) * 4;
    QImage image = decoded.size() == scaledSize ? decoded
                                                : decoded.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    PdfRenderTrace::mark("scaled", image.width());
    if (image.format() != QImage::Format_RGB32) {
        image = std::move(image).convertToFormat(QImage::Format_RGB32);
    }
    if (image.size() != clip.size()) {
        return false;
    }
    // RGB32 is opaque ARGB32: the rows go as they are.
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(pixels + y * row, image.constScanLine(y), size_t(row));
    }
    return true;
}

} // namespace

std::optional<PdfScanPageDrawer::Frame> PdfScanPageDrawer::frame(const QByteArray& jpeg)
{
    const auto* d = reinterpret_cast<const uchar*>(jpeg.constData());
    // The end marker last, past the line end or padding some writers leave in the stream.
    qsizetype end = jpeg.size();
    while (end > 0 && end > jpeg.size() - 16 && (d[end - 1] == 0 || d[end - 1] == '\n' || d[end - 1] == '\r' || d[end - 1] == ' ')) {
        --end;
    }
    if (end < 6 || d[end - 2] != 0xFF || d[end - 1] != 0xD9) {
        return std::nullopt;
    }
    return scanHeader(d, end, [](qsizetype) { return true; });
}

bool PdfScanPageDrawer::fits(const PdfScanPicture& picture, QSize scaledSize, QRect clip)
{
    // Whole pages only: the engine places a region's pixels its own way, and the tiles of a
    // page shown larger than the window are one drawer's or the other's, never both.
    if (scaledSize.width() < 1 || scaledSize.height() < 1 || scaledSize.width() > picture.width ||
        scaledSize.height() > picture.height || clip != QRect(QPoint(0, 0), scaledSize)) {
        return false;
    }
    const int eighths = scanDecodeEighths(picture, scaledSize);
    const qint64 decoded = ((qint64(picture.width) * eighths + 7) / 8) * ((qint64(picture.height) * eighths + 7) / 8) * 4;
    const qint64 scaled = qint64(scaledSize.width()) * scaledSize.height() * 4;
    return decoded + scaled <= (qint64(kMaxDecodeMiB) << 20);
}

bool PdfScanPageDrawer::draw(const QByteArray& jpeg, const PdfScanPicture& picture, QSize scaledSize, QRect clip, uchar* pixels,
                             qsizetype capacity)
{
    const qsizetype row = qsizetype(clip.width()) * 4;
    if (!pixels || !fits(picture, scaledSize, clip) || row * clip.height() > capacity ||
        !scanHeaderMatches(frame(jpeg), picture)) {
        return false;
    }
    // libjpeg's scaled decode at M/8 (output sizes rounded up), then a smooth scale to the
    // exact size: the engine's own downscale is an area average too.
    const int eighths = scanDecodeEighths(picture, scaledSize);
    QImage decoded((picture.width * eighths + 7) / 8, (picture.height * eighths + 7) / 8, QImage::Format_RGB32);
    const auto memory = [&jpeg](j_decompress_ptr info) {
        jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    };
    PdfRenderTrace::mark("decode starts", eighths);
    if (decoded.isNull() || !scanDecode(memory, eighths, decoded, nullptr)) {
        return false;
    }
    PdfRenderTrace::mark("decoded", eighths);
    return scanDeliver(decoded, scaledSize, clip, pixels);
}

bool PdfScanPageDrawer::draw(const Arrival& jpeg, const PdfScanPicture& picture, QSize scaledSize, QRect clip, uchar* pixels,
                             qsizetype capacity)
{
    const qsizetype row = qsizetype(clip.width()) * 4;
    if (!pixels || !fits(picture, scaledSize, clip) || row * clip.height() > capacity || !jpeg.next || jpeg.length < 6 ||
        jpeg.length > PdfScanPage::kMaxPictureBytes) {
        return false;
    }
    ScanArrived arrived(jpeg);
    if (!arrived.allocate()) {
        return false;
    }
    // The header as far as the first scan, checked as it comes in: a picture that lies
    // about its size is refused before anything is decoded. Its end is checked below.
    if (!scanHeaderMatches(scanHeader(arrived.data(), qsizetype(jpeg.length), [&arrived](qsizetype n) { return arrived.reach(n); }),
                           picture)) {
        return false;
    }
    const int eighths = scanDecodeEighths(picture, scaledSize);
    QImage decoded((picture.width * eighths + 7) / 8, (picture.height * eighths + 7) / 8, QImage::Format_RGB32);
    ScanArrivalSource source;
    source.arrived = &arrived;
    const auto arriving = [&source](j_decompress_ptr info) {
        source.manager.init_source = scanSourceNothing;
        source.manager.fill_input_buffer = scanSourceFill;
        source.manager.skip_input_data = scanSourceSkip;
        source.manager.resync_to_restart = jpeg_resync_to_restart;
        source.manager.term_source = scanSourceNothing;
        source.manager.next_input_byte = nullptr;
        source.manager.bytes_in_buffer = 0;
        info->src = &source.manager;
    };
    PdfRenderTrace::mark("decode starts", eighths);
    if (decoded.isNull() || !scanDecode(arriving, eighths, decoded, jpeg.stopped)) {
        return false;
    }
    PdfRenderTrace::mark("decoded", eighths);
    // The whole picture in, it must pass as a picture read whole would: its end marker at
    // its end, the size of its scans.
    if (!arrived.reach(jpeg.length) ||
        !scanHeaderMatches(frame(QByteArray::fromRawData(reinterpret_cast<const char*>(arrived.data()), qsizetype(jpeg.length))),
                           picture)) {
        return false;
    }
    return scanDeliver(decoded, scaledSize, clip, pixels);
}
