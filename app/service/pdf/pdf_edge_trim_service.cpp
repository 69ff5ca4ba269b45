/*
 * Checks that a rendered page's buffer holds 4 bytes per pixel, then has EdgeTrimService measure
 * it, either directly or on the analysis pool while the calling coroutine waits.
 */
#include "app/service/pdf/pdf_edge_trim_service.h"

#include "app/service/edge_trim_service.h"
#include "app/service/image_analysis_pool.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

PageTrimBounds PdfEdgeTrimService::measure(const PdfRawPixels& pixels, bool white, bool aggressive)
{
    // Widened before multiplying: 30000 x 20000 x 4 is 2,400,000,000, too much for a 32-bit int.
    const qint64 needed = static_cast<qint64>(pixels.width) * pixels.height * 4;
    if (pixels.width <= 0 || pixels.height <= 0 || pixels.bytes.size() < needed) {
        return {};
    }
    // B, G, R: all three meet one threshold, so the order does not matter.
    return EdgeTrimService::measurePixels(reinterpret_cast<const uchar*>(pixels.bytes.constData()),
                                          static_cast<qsizetype>(pixels.width) * 4, pixels.width, pixels.height, white,
                                          aggressive);
}

QCoro::Task<PageTrimBounds> PdfEdgeTrimService::detectPageTrimBounds(PdfRawPixels pixels, EdgeTrimColor color, bool aggressive)
{
    const bool white = color == EdgeTrimColor::white;
    // The task owns the moved pixels and copies both flags, so it refers to nothing in the
    // coroutine's frame.
    QFuture<PageTrimBounds> measuring = QtConcurrent::run(&ImageAnalysisPool::instance(),
                                                          [pixels = std::move(pixels), white, aggressive] { return measure(pixels, white, aggressive); });
    PageTrimBounds bounds = co_await measuring;
    co_return bounds;
}
