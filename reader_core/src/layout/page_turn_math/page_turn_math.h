#pragma once

#include "reader_core/src/layout/page_turn_math/page_turning_direction.h"
#include "reader_core/src/layout/page_turn_math/straight_line.h"

#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The fold of a page curl: the bisector between the lifted corner and the pointer, kept
// inside the page (or the turning half of a spread), and polygons cut and mirrored by it.
// Exact to the formulas the comic and PDF curls share; nothing here is quantised.
class PageTurnMath {
public:
    using SplitResult = std::optional<std::pair<PageTurningDirection, StraightLine>>;
    // (edge point, touch) -> the uncorrected fold line.
    using SplitLineFunction = std::function<StraightLine(QPointF, QPointF)>;
    using Polygon = std::vector<QPointF>;

    // The split line returned last; one PageTurnMath lives for one gesture only.
    std::optional<StraightLine> cachedLine;

    // The bisector of anchor -> touch; a touch resting on the anchor keeps the last
    // usable orientation instead of a degenerate one.
    StraightLine calculateSplitLineWithCache(QPointF anchor, QPointF touch);
    // A function that calls calculateSplitLineWithCache on this object.
    SplitLineFunction splitLineFunction();

    static SplitResult calculateSinglePageTurning(QSizeF size, QPointF anchor, QPointF touch, bool rightToLeft,
                                                  const SplitLineFunction& splitLineOf);
    static SplitResult calculateDoubleSidePageTurning(QSizeF size, QPointF anchor, QPointF touch, bool rightToLeft,
                                                      const SplitLineFunction& splitLineOf);
    static StraightLine correctSinglePageSplitLine(QSizeF size, PageTurningDirection side, const StraightLine& line);
    static StraightLine correctDoubleSideSplitLine(QSizeF size, PageTurningDirection side, const StraightLine& line);

    static Polygon splitRect(const QRectF& rect, const StraightLine& line, bool keepNegative);
    static Polygon splitPolygon(const Polygon& points, const StraightLine& line, bool keepNegative);
    static Polygon flipPolygon(const Polygon& points, const StraightLine& line);
    // Where the line enters and leaves the rectangle; one hit twice; NaN points for none.
    static std::pair<QPointF, QPointF> hitRect(const StraightLine& line, const QRectF& rect);

    // A point within this of the line lies on it; also the margin of a rectangle hit.
    static constexpr double onLineTolerance = 0.001;
    // Two points closer than this (squared) are one.
    static constexpr double samePointTolerance = 1e-6;
    // Squared distance below which the bisector borrows the cached direction.
    static constexpr double cacheTolerance = 0.5;

private:
    static SplitResult turning(QSizeF size, QPointF anchor, QPointF touch, bool rightToLeft,
                               const SplitLineFunction& splitLineOf, double rightEdge,
                               StraightLine (*correct)(QSizeF, PageTurningDirection, const StraightLine&));
    static StraightLine correctSplitLine(QSizeF size, PageTurningDirection side, const StraightLine& line,
                                         double leftBound, double rightBound);
    static bool samePoint(QPointF a, QPointF b);
    static void addPolygonPoint(Polygon& points, QPointF p);
    static QPointF segmentIntersection(const StraightLine& line, QPointF prev, double prevDistance, QPointF cur,
                                       double curDistance);
};
