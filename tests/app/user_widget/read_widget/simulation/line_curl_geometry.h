#pragma once

#include "app/user_widget/read_widget/simulation/simulated_page_curl_geometry.h"

#include <algorithm>
#include <cmath>

// Straight-line stand-in for the curl maths: anchors on the edges, a point that follows the
// pointer, a settle in a straight line, and an upright fold half way between the anchor and
// the point whenever the point has left its anchor (next when lifted from the right in
// left-to-right reading).
class LineCurlGeometry : public SimulatedPageCurlGeometry {
public:
    QPointF edgeAnchor(QSizeF size, QPointF point, bool, double dx) const override
    {
        return {dx >= 0 ? 0.0 : size.width(), point.y()};
    }
    QPointF target(QSizeF size, QPointF anchor, bool) const override
    {
        return {anchor.x() > 0 ? -size.width() : 2 * size.width(), anchor.y()};
    }
    QPointF virtualPosition(QPointF, QPointF pointer, QPointF, double) const override { return pointer; }
    QPointF settlePosition(QPointF from, QPointF to, bool, double t) const override { return from + (to - from) * t; }
    bool shouldLock(QPointF d) const override { return std::abs(d.x()) >= 8 && std::abs(d.x()) >= 0.35 * std::abs(d.y()); }
    double foldProgress(QSizeF size, QPointF anchor, QPointF point, bool) const override
    {
        return std::min(1.0, std::abs(point.x() - anchor.x()) / size.width());
    }
    std::optional<Split> splitLine(QSizeF size, QPointF anchor, QPointF point, bool, bool rightToLeft) override
    {
        if (point == anchor) {
            return std::nullopt;
        }
        const bool fromRight = anchor.x() > size.width() / 2;
        // The anchor lies on the line's positive side.
        const QPointF middle((anchor.x() + point.x()) / 2, 0);
        return Split{fromRight != rightToLeft ? Direction::next : Direction::prev,
                     std::make_shared<const StraightLine>(middle, QPointF(0, fromRight ? -1 : 1))};
    }
};
