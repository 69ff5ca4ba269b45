#pragma once

#include "app/model/pdf_reader_settings.h"
#include "app/page_controller/pdf_read_page_controller.h"
#include "app/service/pdf_raw_pixels.h"

#include <qcoro/qcorotask.h>

// Finds the plain white or black margins of one rendered PDF page, for the whole page and
// for each half. The pixels are measured on a worker thread; a buffer too short for its
// size, and a page with no real margin or almost nothing but margin, give no trim.
class PdfEdgeTrimService {
public:
    static QCoro::Task<PageTrimBounds> detectPageTrimBounds(PdfRawPixels pixels, EdgeTrimColor color, bool aggressive);
    // The measuring itself, on the calling thread.
    static PageTrimBounds measure(const PdfRawPixels& pixels, bool white, bool aggressive);
};
