#pragma once

#include "app/model/page_trim_bounds.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

// Finds the plain white or black margins of comic pages (image files or encoded images)
// for the whole page and for each half, a batch at a time on one analysis thread. Pages
// are measured on a copy at most 300 px wide. A page that cannot be read, decoded or
// measured, a page with no real margin and a page that is almost all margin get the
// all-zero bounds (no trim). The PDF reader's rendered pages go through
// PdfEdgeTrimService, which shares the measuring here.
class EdgeTrimService {
public:
    static constexpr int kMeasureWidth = 300;

    // One result per path, in order. A file that cannot be read gives no trim, except in
    // a batch with WebP or AVIF pages: those are converted first, every file is read for
    // that, and one that cannot be read fails the whole call.
    static QCoro::Task<QList<PageTrimBounds>> batchDetectPageTrimBounds(QStringList filePaths, EdgeTrimColor color,
                                                                       bool aggressive);
    static QCoro::Task<QList<PageTrimBounds>> batchDetectPageTrimBoundsFromBytes(QList<QByteArray> images,
                                                                                EdgeTrimColor color, bool aggressive);

    // On the calling thread. Pixels of 4 bytes whose first three are the colour channels,
    // rows `stride` bytes apart; the caller has checked that they are all there.
    static PageTrimBounds measurePixels(const uchar* data, qsizetype stride, int width, int height, bool white,
                                        bool aggressive);
    // One encoded page: decoded, reduced to 300 px wide, measured.
    static PageTrimBounds measureEncoded(const QByteArray& bytes, bool white, bool aggressive);
};
