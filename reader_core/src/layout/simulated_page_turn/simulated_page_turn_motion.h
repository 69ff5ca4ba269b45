#pragma once

#include "reader_core/src/layout/page_turn_math/page_turn_math.h"

#include <QPainterPath>
#include <QTransform>

#include <array>

// Column-major 4x4 matrix, entry (row r, column c) at [c * 4 + r].
using CurlMatrix4 = std::array<double, 16>;

// Where a page curl is anchored, how its virtual pointer moves while a drag is taken up
// and while it settles, how far it has gone, and how its back side is placed. Stateless.
class SimulatedPageTurnMotion {
public:
    // dx >= 0 (or NaN) anchors at the left edge; a negative dx at the right edge.
    static QPointF edgeAnchor(QSizeF size, QPointF point, bool doublePage, double dx);
    static QPointF target(QSizeF size, QPointF anchor, bool doublePage);
    static QPointF virtualPosition(QPointF origin, QPointF pointer, QPointF anchor, double t);
    static QPointF settlePosition(QPointF start, QPointF target, bool cancelling, double t);
    static double foldProgress(QSizeF size, QPointF anchor, QPointF current, bool doublePage);
    static PageTurnMath::SplitResult splitLine(QSizeF size, QPointF anchor, QPointF current, bool doublePage,
                                               bool rightToLeft, PageTurnMath& math);
    static bool shouldLock(QPointF delta);
    static CurlMatrix4 backTransform(const StraightLine& line, QSizeF size, bool doublePage);
    static CurlMatrix4 reflectionMatrix(const StraightLine& line);

    // The half of a spread that turns, or the whole single page.
    static QRectF turningArea(QSizeF size, bool doublePage, bool rightToLeft, PageTurningDirection direction);
    // Move to the first point, lines to the others, close; empty below 3 points.
    static QPainterPath polygonPath(const PageTurnMath::Polygon& points);
    // The 2D part of a matrix that leaves z alone, for a painter.
    static QTransform toTransform(const CurlMatrix4& m);

    static constexpr double lockDistance = 8.0;
    static constexpr double lockSlope = 0.35;
};
