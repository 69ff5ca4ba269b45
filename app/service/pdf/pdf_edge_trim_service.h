#pragma once

#include "app/model/page_trim_bounds.h"
#include "app/service/pdf/pdf_raw_pixels.h"

#include <qcoro/qcorotask.h>

// The PDF half of edge trimming: one rendered page, measured at its rendered size on an
// analysis thread with EdgeTrimService's measuring. A buffer too short for its size gives
// no trim.
class PdfEdgeTrimService {
public:
    static QCoro::Task<PageTrimBounds> detectPageTrimBounds(PdfRawPixels pixels, EdgeTrimColor color, bool aggressive);
    // The measuring itself, on the calling thread.
    static PageTrimBounds measure(const PdfRawPixels& pixels, bool white, bool aggressive);
};
