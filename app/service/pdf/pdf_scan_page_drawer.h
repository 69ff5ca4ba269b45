#pragma once

#include "app/service/pdf/pdf_scan_page.h"

#include <QByteArray>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

// Draws a scan page (PdfScanPage) from its JPEG at the size shown: libjpeg decodes at M/8
// of the picture's size (the least that is not smaller than asked) straight into 32-bit
// rows, then a smooth scale gives the exact size, as the engine's own downscale does from
// the whole picture. libjpeg rather than QImageReader: its scale is the one asked for, and
// a warning of corrupt data ends the draw (the engine draws such a picture its own way). Only
// whole pages and downscales: a region, or a page shown larger than its picture, goes to
// the engine, whose upscale differs. (The engine's page sits a pixel right and down of
// this one: its clip is widened a pixel each way to cover the last column and row.) The JPEG is checked before the decoder sees it: its header must agree with the
// page (size, components, 8 bits, a baseline, extended or progressive frame, no Adobe or
// RGB colour transform libjpeg would guess otherwise than the engine), it must end at its
// end marker (a cut picture is the engine's to draw as it can), and hold at least a bit
// for every block its size claims (a header that lies about a huge size costs nothing).
class PdfScanPageDrawer {
public:
    struct Frame {
        int width = 0;
        int height = 0;
        int components = 0;
    };
    // The JPEG's frame when the checks above pass; none otherwise.
    static std::optional<Frame> frame(const QByteArray& jpeg);

    // Whether a render of `clip` out of the page scaled to `scaledSize` is one this draws:
    // the whole page, no larger than the picture, within the decode budget.
    static bool fits(const PdfScanPicture& picture, QSize scaledSize, QRect clip);

    // Draws the page scaled to `scaledSize` (`clip` the whole of it) into `pixels`, opaque
    // ARGB32 rows of clip.width() * 4 bytes, at most `capacity` bytes; false (nothing
    // promised about the pixels) when the JPEG does not pass or does not decode.
    static bool draw(const QByteArray& jpeg, const PdfScanPicture& picture, QSize scaledSize, QRect clip, uchar* pixels,
                     qsizetype capacity);

    // A JPEG decoded as its bytes arrive (a remote picture read as one span): the header
    // is checked as soon as it is in, the decode takes each piece as it comes, and the
    // checks that need the whole picture (its end marker, its size) are made once the last
    // byte is in; a draw that fails any of them answers false, as above.
    struct Arrival {
        qint64 length = 0; // the JPEG's bytes in all
        // Fills `piece` with the next bytes in order; false when no more come (the end, a
        // failed read, a draw no longer wanted).
        std::function<bool(QByteArray& piece)> next;
        // Asked between rows: true ends the draw.
        std::function<bool()> stopped;
    };
    static bool draw(const Arrival& jpeg, const PdfScanPicture& picture, QSize scaledSize, QRect clip, uchar* pixels,
                     qsizetype capacity);

    // What a decode at the scale chosen and its scaled copy may take together, in MiB (as
    // the cover reader's allocation limit); a picture that would take more goes to the
    // engine.
    static constexpr int kMaxDecodeMiB = 128;
};
