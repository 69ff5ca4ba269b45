#pragma once

#include "app/service/pdf/pdf_byte_span.h"

#include <QByteArray>
#include <QSizeF>

#include <optional>

namespace detail {
class PdfXrefReader;
}

// The one JPEG picture of a page that shows nothing else, laid over the whole page as
// scanners and img2pdf write it (content "q W 0 0 H X Y cm /Im0 Do Q"). Such a page can be
// drawn from the picture at the size shown (PdfScanPageDrawer), where the engine decodes
// the whole picture whatever the size asked.
struct PdfScanPicture {
    PdfByteSpan data; // the JPEG's bytes in the file
    int width = 0;
    int height = 0;
    int components = 0; // 1 grey, 3 colour
};

// Tells whether a page is such a scan, from the project's own object reader. Anything the
// engine would draw otherwise than the bare picture sends the page to the engine: other
// content, a second picture, a picture that does not fill the page's box exactly, a turned
// page, annotations, masks, decode arrays, filters other than DCT alone, colour other than
// grey or RGB (an ICC profile only when it is sRGB), an encrypted file, a header that does
// not name its object. Every value is read at its dictionary's own level and every length
// checked against the file before a byte is read.
class PdfScanPage {
public:
    // The picture of page object `page`, or none whenever in doubt.
    static std::optional<PdfScanPicture> find(detail::PdfXrefReader& objects, qint64 page);
    // The page's box when the page is laid out as such a scan (one picture's name placed
    // over its whole box, by the checks above), from the page's own objects without reading
    // the picture: what an opening needs while the picture is still on its way.
    static std::optional<QSizeF> laidOutAsScan(detail::PdfXrefReader& objects, qint64 page);

    // A scan's content is one short line; more is something else.
    static constexpr qint64 kMaxContentBytes = 4096;
    // The largest picture drawn here (the reader's largest stream).
    static constexpr qint64 kMaxPictureBytes = 64LL * 1024 * 1024;
    // An ICC profile read to learn whether it is sRGB.
    static constexpr qint64 kMaxProfileBytes = 1024 * 1024;
    // Page tree nodes above a page whose inherited values are looked up.
    static constexpr int kMaxInheritedLevels = 64;

    // The numbers of a content stream that is exactly "[q] a b c d e f cm /Name Do [Q]", and
    // the name; none for anything else.
    struct Placement {
        double matrix[6] = {};
        QByteArray name;
    };
    static std::optional<Placement> placement(const QByteArray& content);
};
