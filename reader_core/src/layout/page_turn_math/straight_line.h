#pragma once

#include <QPointF>

// An unbounded line through `point` along `direction`. The direction is not normalised
// and may be zero; such a line crosses nothing and mirrors nothing.
class StraightLine {
public:
    StraightLine(QPointF point, QPointF direction) : point(point), direction(direction) {}

    QPointF point;
    QPointF direction;

    // The crossing with another line; (NaN, NaN) when the two are parallel.
    QPointF getIntersection(const StraightLine& other) const;
    // The mirror image of p across the line.
    QPointF flip(QPointF p) const;
    // cross(direction, p - point) / |direction|: a fold's anchor side is positive.
    // 0 for a zero direction.
    double signedDistance(QPointF p) const;
};

namespace PlaneVector {
inline double cross(QPointF a, QPointF b) { return a.x() * b.y() - a.y() * b.x(); }
inline double dot(QPointF a, QPointF b) { return a.x() * b.x() + a.y() * b.y(); }
double length(QPointF v);
inline double lengthSquared(QPointF v) { return dot(v, v); }
// Below this a length or a cross product counts as zero.
inline constexpr double zeroTolerance = 1e-10;
} // namespace PlaneVector
