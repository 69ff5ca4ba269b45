#pragma once

#include "reader_core/src/layout/page_turn_math/straight_line.h"

#include <array>

// A segment from `start` to `end`, for the fold's bisector and the shadow band over it.
class LineSegmentHelper {
public:
    LineSegmentHelper(QPointF start, QPointF end) : start(start), end(end) {}

    QPointF start;
    QPointF end;

    // Through the midpoint, along the segment turned a quarter turn (not normalised).
    StraightLine getPerpendicularLine() const;
    // The corners of a band of total `width` laid symmetrically over the segment:
    // start + n, end + n, end - n, start - n.
    std::array<QPointF, 4> expandToRect(double width) const;
};
