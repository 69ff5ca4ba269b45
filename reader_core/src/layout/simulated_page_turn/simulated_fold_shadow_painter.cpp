#include "reader_core/src/layout/simulated_page_turn/simulated_fold_shadow_painter.h"

#include "reader_core/src/layout/page_turn_math/line_segment_helper.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace {

// The gradient is clear beyond the band, so only the band's part of the path is filled:
// one anti-aliased path fill, no clip.
void drawShadowPath(QPainter& canvas, const QPainterPath& path, double opacity, const QPainterPath& band, QPointF g0,
                    QPointF g1)
{
    if (opacity <= 0.0 || path.isEmpty()) {
        return;
    }
    QLinearGradient gradient(g0, g1);
    gradient.setColorAt(0.0, QColor::fromRgbF(0, 0, 0, 0));
    gradient.setColorAt(0.5, QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity)));
    gradient.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0));
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.fillPath(path.intersected(band), gradient);
    canvas.restore();
}

} // namespace

void SimulatedFoldShadowPainter::paint(QPainter& canvas, QSizeF size) const
{
    if (!line || (revealedOpacity <= 0.0 && backOpacity <= 0.0)) {
        return;
    }
    const QRectF page(0, 0, size.width(), size.height());
    const auto [p1, p2] = PageTurnMath::hitRect(*line, page);
    if (std::isnan(p1.x()) || std::isnan(p2.x())) {
        return;
    }
    const auto band = LineSegmentHelper(p1, p2).expandToRect(2.0 * width);
    const QPointF g0 = (band[0] + band[1]) / 2.0;
    const QPointF g1 = (band[2] + band[3]) / 2.0;
    const QPainterPath bandPath = SimulatedPageTurnMotion::polygonPath({band.begin(), band.end()});
    const QRectF area = SimulatedPageTurnMotion::turningArea(size, doublePage, rightToLeft, direction);
    const auto front = PageTurnMath::splitRect(area, *line, false);
    const auto back = PageTurnMath::flipPolygon(front, *line);
    if (front.size() < 3 && back.size() < 3) {
        return;
    }
    if (std::abs(revealedOpacity - backOpacity) >= 0.001) {
        drawShadowPath(canvas, SimulatedPageTurnMotion::polygonPath(front), revealedOpacity, bandPath, g0, g1);
        drawShadowPath(canvas, SimulatedPageTurnMotion::polygonPath(back), backOpacity, bandPath, g0, g1);
        return;
    }
    QPainterPath both = SimulatedPageTurnMotion::polygonPath(front);
    both.setFillRule(Qt::WindingFill);
    both.addPath(SimulatedPageTurnMotion::polygonPath(back));
    drawShadowPath(canvas, both, revealedOpacity, bandPath, g0, g1);
}

bool SimulatedFoldShadowPainter::shouldRepaint(const SimulatedFoldShadowPainter& old) const
{
    return old.line != line || old.direction != direction || old.revealedOpacity != revealedOpacity
           || old.backOpacity != backOpacity || old.width != width;
}
