/*
 * Plane geometry on lines held as a point and an unnormalised direction; lengths and cross
 * products are tested against zeroTolerance before they divide anything.
 */
#include "reader_core/src/layout/page_turn_math/straight_line.h"

#include <cmath>
#include <limits>

using namespace PlaneVector;

double PlaneVector::length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

QPointF StraightLine::getIntersection(const StraightLine& other) const
{
    const double c = cross(direction, other.direction);
    if (c == 0.0 || std::abs(c) < zeroTolerance) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan};
    }
    // The line through (0,0) along (2,0) meets the one through (3,5) along (0,1) at t = 3 / 2,
    // which gives (3,0).
    const double t = cross(other.point - point, other.direction) / c;
    return point + direction * t;
}

QPointF StraightLine::flip(QPointF p) const
{
    const double l = length(direction);
    if (l < zeroTolerance) {
        return p;
    }
    const QPointF u = direction / l;
    const QPointF v = p - point;
    const QPointF q = u * dot(v, u);
    return point + q - (v - q);
}

double StraightLine::signedDistance(QPointF p) const
{
    const double l = length(direction);
    if (l < zeroTolerance) {
        return 0.0;
    }
    return cross(direction, p - point) / l;
}
