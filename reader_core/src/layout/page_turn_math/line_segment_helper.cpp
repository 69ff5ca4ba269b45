/*
 * Derives a segment's perpendicular bisector and the band around it, both from its vector turned a
 * quarter turn: (4, 0) becomes (0, 4).
 */
#include "reader_core/src/layout/page_turn_math/line_segment_helper.h"

StraightLine LineSegmentHelper::getPerpendicularLine() const
{
    const QPointF mid((start.x() + end.x()) / 2.0, (start.y() + end.y()) / 2.0);
    const QPointF v = end - start;
    return StraightLine(mid, QPointF(-v.y(), v.x()));
}

std::array<QPointF, 4> LineSegmentHelper::expandToRect(double width) const
{
    const QPointF v = end - start;
    const double l = PlaneVector::length(v);
    // Dividing by a near-zero length would give a meaningless normal, so the band collapses to one
    // point.
    if (l < PlaneVector::zeroTolerance) {
        return {start, start, start, start};
    }
    const QPointF n = QPointF(-v.y() / l, v.x() / l) * (width / 2.0);
    return {start + n, end + n, end - n, start - n};
}
