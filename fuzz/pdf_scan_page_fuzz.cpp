// Any bytes as the check for a page that is one JPEG picture reads them: the sections, the
// walk to the first pages, each page's dictionary, inherited boxes, content stream,
// resources, picture and colour profile, through small blocks as ranged reads would give
// them. A picture found must lie inside the file and its draw keep to its buffer. The same
// bytes (past the first) then go through the JPEG header checks as a picture of their own,
// drawn small when they pass. Every draw is made twice, from the whole picture and from
// its bytes arriving in pieces (of a size the input picks).
#include "app/service/pdf/pdf_scan_page.h"
#include "app/service/pdf/pdf_scan_page_drawer.h"
#include "app/service/pdf/pdf_xref_reader.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A small size the picture can be drawn at, picked by `pick`.
QSize smallSize(const PdfScanPicture& picture, unsigned pick)
{
    const int width = std::max(1, std::min(picture.width, int(1 + pick % 64)));
    const int height = std::max(1, std::min(picture.height, int(1 + (pick / 64) % 64)));
    return QSize(width, height);
}

void drawSmall(const QByteArray& jpeg, const PdfScanPicture& picture, unsigned pick)
{
    // Only pictures the decoder reads at a small cost: the checks are the point here.
    if (qint64(picture.width) * picture.height > (qint64(1) << 22)) {
        return;
    }
    const QSize size = smallSize(picture, pick);
    const QRect clip = (pick & 1) ? QRect(0, 0, size.width(), size.height())
                                  : QRect(0, 0, std::max(1, size.width() / 2), std::max(1, size.height() / 2));
    std::vector<uchar> pixels(size_t(clip.width()) * 4 * size_t(clip.height()) + 16, 0xA5);
    const qsizetype capacity = qsizetype(pixels.size()) - 16;
    PdfScanPageDrawer::draw(jpeg, picture, size, clip, pixels.data(), capacity);
    std::vector<uchar> arrived(pixels.size(), 0xA5);
    const qsizetype pieceBytes = 1 + qsizetype((pick >> 12) % 997);
    qsizetype handed = 0;
    PdfScanPageDrawer::Arrival arrival;
    arrival.length = jpeg.size();
    arrival.next = [&jpeg, &handed, pieceBytes](QByteArray& piece) {
        if (handed >= jpeg.size()) {
            return false;
        }
        piece = jpeg.mid(handed, pieceBytes);
        handed += piece.size();
        return true;
    };
    // The answers may differ on corrupt data: libjpeg-turbo's fast Huffman decode, which it
    // takes where many bytes are in its buffer (the whole picture in memory), lets some bad
    // codes pass that its slow one, taken at a piece's end, warns of (and the warning sends
    // the page to the engine). Both must keep to their buffers.
    PdfScanPageDrawer::draw(arrival, picture, size, clip, arrived.data(), capacity);
    for (std::size_t k = size_t(capacity); k < pixels.size(); ++k) {
        if (pixels[k] != 0xA5 || arrived[k] != 0xA5) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureGuiApplication(); // the JPEG reader is a plugin
    const QByteArray bytes = fuzz::bytes(data, size);
    auto read = [&bytes](char* to, qint64 position, qint64 length) {
        if (position < 0 || length < 0 || length > bytes.size() - position) {
            __builtin_trap();
        }
        std::memcpy(to, bytes.constData() + position, size_t(length));
        return true;
    };
    detail::PdfXrefReader objects(detail::PdfByteSource(read, bytes.size(), 512));
    const unsigned pick = (size > 2 ? data[2] : 0) | (size > 4 ? unsigned(data[3]) << 12 | unsigned(data[4]) << 20 : 0);
    objects.pageTreeIsDamagedThrough(3);
    for (std::size_t page = 0; page < std::min<std::size_t>(objects.pages().size(), 4); ++page) {
        const std::optional<PdfScanPicture> picture = PdfScanPage::find(objects, objects.pages()[page]);
        if (!picture) {
            continue;
        }
        if (picture->data.position < 0 || picture->data.length <= 0 ||
            picture->data.length > bytes.size() - picture->data.position || picture->width < 1 || picture->height < 1 ||
            (picture->components != 1 && picture->components != 3)) {
            __builtin_trap();
        }
        drawSmall(bytes.mid(picture->data.position, picture->data.length), *picture, pick);
    }

    const QByteArray jpeg = bytes.mid(1);
    if (const std::optional<PdfScanPageDrawer::Frame> frame = PdfScanPageDrawer::frame(jpeg)) {
        if (frame->width < 1 || frame->height < 1 || (frame->components != 1 && frame->components != 3)) {
            __builtin_trap();
        }
        drawSmall(jpeg, PdfScanPicture{{0, jpeg.size()}, frame->width, frame->height, frame->components}, pick);
    }
    PdfScanPage::placement(bytes.left(256));
    return 0;
}
