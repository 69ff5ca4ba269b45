#include "reader_core/src/layout/simulated_page_turn/simulated_curl_region_painter.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

void SimulatedCurlRegionPainter::paintInside(QPainter& canvas, const QPainterPath& region, const std::function<void()>& paint,
                                             bool smoothInside)
{
    if (region.isEmpty()) {
        return;
    }
    canvas.save();
    const bool antialiased = canvas.testRenderHint(QPainter::Antialiasing);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setClipPath(region, Qt::IntersectClip);
    // Turning the hint back on under a clip makes the engine rebuild the clip anti-aliased,
    // most of a frame's painting-thread time, so it stays off where nothing needs it.
    if (smoothInside) {
        canvas.setRenderHint(QPainter::Antialiasing, antialiased);
    }
    paint();
    canvas.restore();
}

void SimulatedCurlRegionPainter::drawImage(QPainter& canvas, const QImage& image, QSizeF frame, const QTransform& placement)
{
    if (image.isNull()) {
        return;
    }
    canvas.save();
    // Pixels onto the frame whatever the image's own pixel ratio says.
    const QTransform pixelsToFrame = QTransform::fromScale(frame.width() / image.width(), frame.height() / image.height());
    canvas.setTransform(pixelsToFrame * placement * canvas.transform());
    canvas.drawImage(QRectF(0, 0, image.width(), image.height()), image);
    canvas.restore();
}
