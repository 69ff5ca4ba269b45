/*
 * Fills a 16-unit band centred on the spine, black at 0.15 opacity in the middle and clear at both
 * sides; at width 800 it spans 392 to 408.
 */
#include "reader_core/src/layout/simulated_page_turn/simulated_spine_shadow_painter.h"

#include <QLinearGradient>
#include <QPainter>

void SimulatedSpineShadowPainter::paint(QPainter& canvas, QSizeF size) const
{
    const double x0 = size.width() / 2.0 - 8.0;
    QLinearGradient gradient(QPointF(x0, 0), QPointF(x0 + 16.0, 0));
    gradient.setColorAt(0.0, QColor::fromRgbF(0, 0, 0, 0));
    gradient.setColorAt(0.5, QColor::fromRgbF(0, 0, 0, 0.15f));
    gradient.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0));
    canvas.fillRect(QRectF(QPointF(x0, 0), QPointF(x0 + 16.0, size.height())), gradient);
}
