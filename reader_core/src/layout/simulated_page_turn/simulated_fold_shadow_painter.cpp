#include "reader_core/src/layout/simulated_page_turn/simulated_fold_shadow_painter.h"

#include "reader_core/src/layout/page_turn_math/line_segment_helper.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>
#include <optional>

namespace {

struct Band {
    PageTurnMath::Polygon polygon;
    QPointF g0;
    QPointF g1;
};

// The band along the fold within the page, and the ends of its gradient; none when the
// fold misses the page.
std::optional<Band> bandOf(const StraightLine& line, QSizeF size, double width)
{
    const QRectF page(0, 0, size.width(), size.height());
    const auto [p1, p2] = PageTurnMath::hitRect(line, page);
    if (std::isnan(p1.x()) || std::isnan(p2.x())) {
        return std::nullopt;
    }
    const auto band = LineSegmentHelper(p1, p2).expandToRect(2.0 * width);
    return Band{{band.begin(), band.end()}, (band[0] + band[1]) / 2.0, (band[2] + band[3]) / 2.0};
}

QLinearGradient gradientOf(const Band& band, double opacity)
{
    QLinearGradient gradient(band.g0, band.g1);
    gradient.setColorAt(0.0, QColor::fromRgbF(0, 0, 0, 0));
    gradient.setColorAt(0.5, QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity)));
    gradient.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0));
    return gradient;
}

// The gradient is clear beyond the band, so only the band's part of the path is filled:
// one anti-aliased path fill, no clip.
void drawShadowPath(QPainter& canvas, const QPainterPath& path, double opacity, const QPainterPath& bandPath,
                    const Band& band)
{
    if (opacity <= 0.0 || path.isEmpty()) {
        return;
    }
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.fillPath(path.intersected(bandPath), gradientOf(band, opacity));
    canvas.restore();
}

} // namespace

void SimulatedFoldShadowPainter::paintRevealedSide(QPainter& canvas, QSizeF size) const
{
    if (!line || revealedOpacity <= 0.0) {
        return;
    }
    const std::optional<Band> band = bandOf(*line, size, width);
    const double length = PlaneVector::length(line->direction);
    if (!band || !(length > 0.0)) {
        return;
    }
    // The fold moved one device pixel towards the back (its negative side).
    const QTransform device = canvas.deviceTransform();
    const double pixel = 1.0 / std::max(std::sqrt(std::abs(device.determinant())), 1e-9);
    const QPointF normal(-line->direction.y() / length, line->direction.x() / length);
    const StraightLine edge(line->point - normal * pixel, line->direction);
    const PageTurnMath::Polygon half = PageTurnMath::splitPolygon(band->polygon, edge, false);
    if (half.size() < 3) {
        return;
    }
    canvas.save();
    canvas.setClipRect(SimulatedPageTurnMotion::turningArea(size, doublePage, rightToLeft, direction), Qt::IntersectClip);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(gradientOf(*band, revealedOpacity));
    canvas.drawConvexPolygon(half.data(), int(half.size()));
    canvas.restore();
}

void SimulatedFoldShadowPainter::paintBackSide(QPainter& canvas, QSizeF size) const
{
    if (!line || backOpacity <= 0.0) {
        return;
    }
    const std::optional<Band> band = bandOf(*line, size, width);
    if (!band) {
        return;
    }
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(gradientOf(*band, backOpacity));
    canvas.drawConvexPolygon(band->polygon.data(), int(band->polygon.size()));
    canvas.restore();
}

void SimulatedFoldShadowPainter::paint(QPainter& canvas, QSizeF size) const
{
    if (!line || (revealedOpacity <= 0.0 && backOpacity <= 0.0)) {
        return;
    }
    const std::optional<Band> found = bandOf(*line, size, width);
    if (!found) {
        return;
    }
    const Band& band = *found;
    const QPainterPath bandPath = SimulatedPageTurnMotion::polygonPath(band.polygon);
    const QRectF area = SimulatedPageTurnMotion::turningArea(size, doublePage, rightToLeft, direction);
    const auto front = PageTurnMath::splitRect(area, *line, false);
    const auto back = PageTurnMath::flipPolygon(front, *line);
    if (front.size() < 3 && back.size() < 3) {
        return;
    }
    if (std::abs(revealedOpacity - backOpacity) >= 0.001) {
        drawShadowPath(canvas, SimulatedPageTurnMotion::polygonPath(front), revealedOpacity, bandPath, band);
        drawShadowPath(canvas, SimulatedPageTurnMotion::polygonPath(back), backOpacity, bandPath, band);
        return;
    }
    QPainterPath both = SimulatedPageTurnMotion::polygonPath(front);
    both.setFillRule(Qt::WindingFill);
    both.addPath(SimulatedPageTurnMotion::polygonPath(back));
    drawShadowPath(canvas, both, revealedOpacity, bandPath, band);
}

bool SimulatedFoldShadowPainter::shouldRepaint(const SimulatedFoldShadowPainter& old) const
{
    return old.line != line || old.direction != direction || old.revealedOpacity != revealedOpacity
           || old.backOpacity != backOpacity || old.width != width;
}
