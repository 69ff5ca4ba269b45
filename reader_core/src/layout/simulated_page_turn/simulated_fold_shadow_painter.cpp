#include "reader_core/src/layout/simulated_page_turn/simulated_fold_shadow_painter.h"

#include "reader_core/src/layout/page_turn_math/line_segment_helper.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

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


// Fills a convex polygon anti-aliased only in the device rows where one of its edges needs
// it (`smooth` says which do) and plainly in the others: an anti-aliased fill costs about
// a microsecond a row, most of a frame's shadow. The strips are cut on whole device rows,
// so they meet without a seam. A turned or mirrored canvas gets one anti-aliased fill.
void fillSmoothWhere(QPainter& canvas, const PageTurnMath::Polygon& polygon, const QBrush& brush,
                     const std::function<bool(QPointF, QPointF)>& smooth)
{
    if (polygon.size() < 3) {
        return;
    }
    const QTransform device = canvas.deviceTransform();
    const auto fill = [&canvas, &brush](const PageTurnMath::Polygon& points, bool antialiased) {
        if (points.size() < 3) {
            return;
        }
        canvas.setRenderHint(QPainter::Antialiasing, antialiased);
        canvas.setBrush(brush);
        canvas.drawConvexPolygon(points.data(), int(points.size()));
    };
    canvas.save();
    canvas.setPen(Qt::NoPen);
    if (device.type() > QTransform::TxScale || !(device.m22() > 0.0)) {
        fill(polygon, true);
        canvas.restore();
        return;
    }
    const auto rowOf = [&device](double y) { return y * device.m22() + device.dy(); };
    const auto yOf = [&device](double row) { return (row - device.dy()) / device.m22(); };
    // Rows (device space, whole) that need smoothing, merged.
    std::vector<std::pair<double, double>> rough;
    double top = INFINITY;
    double bottom = -INFINITY;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const QPointF a = polygon[i];
        const QPointF b = polygon[(i + 1) % polygon.size()];
        top = std::min({top, rowOf(a.y())});
        bottom = std::max({bottom, rowOf(a.y())});
        if (smooth(a, b)) {
            rough.emplace_back(std::floor(std::min(rowOf(a.y()), rowOf(b.y()))) - 1.0,
                               std::ceil(std::max(rowOf(a.y()), rowOf(b.y()))) + 1.0);
        }
    }
    std::sort(rough.begin(), rough.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& range : rough) {
        if (!merged.empty() && range.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    // The strip of the polygon between two device rows.
    const auto strip = [&](double from, double to) {
        const PageTurnMath::Polygon below =
            PageTurnMath::splitPolygon(polygon, StraightLine(QPointF(0, yOf(from)), QPointF(1, 0)), false);
        return PageTurnMath::splitPolygon(below, StraightLine(QPointF(0, yOf(to)), QPointF(1, 0)), true);
    };
    double row = std::floor(top);
    const double end = std::ceil(bottom);
    for (const auto& [from, to] : merged) {
        if (from > row) {
            fill(strip(row, from), false);
        }
        fill(strip(std::max(row, from), to), true);
        row = std::max(row, to);
    }
    if (row < end) {
        fill(strip(row, end), false);
    }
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
    const QRectF area = SimulatedPageTurnMotion::turningArea(size, doublePage, rightToLeft, direction);
    const auto back = PageTurnMath::flipPolygon(PageTurnMath::splitRect(area, *line, false), *line);
    if (back.size() < 3) {
        return;
    }
    // The back within the band: on the fold and along the band's long edges (where it is
    // clear) a plain edge shows as before; the back's outer edges keep their smoothing.
    const QPolygonF inside = SimulatedPageTurnMotion::polygonPath(back)
                                 .intersected(SimulatedPageTurnMotion::polygonPath(band->polygon))
                                 .toFillPolygon();
    PageTurnMath::Polygon polygon(inside.begin(), inside.end());
    if (polygon.size() > 1 && PlaneVector::length(polygon.front() - polygon.back()) < 1e-9) {
        polygon.pop_back();
    }
    // An edge on the fold or on a long edge of the band: its ends lie at the same distance
    // from the fold, 0 or the band's half width.
    constexpr double tolerance = 1e-3;
    fillSmoothWhere(canvas, polygon, gradientOf(*band, backOpacity), [&](QPointF a, QPointF b) {
        const double da = line->signedDistance(a);
        const double db = line->signedDistance(b);
        const bool plain = std::abs(da - db) < tolerance
                           && (std::abs(da) < tolerance || std::abs(std::abs(da) - width) < tolerance);
        return !plain;
    });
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
