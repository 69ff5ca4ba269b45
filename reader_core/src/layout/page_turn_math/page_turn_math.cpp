/*
 * Turns a drag into a fold line, and cuts and mirrors polygons by such lines. Both page modes go
 * through turning(), which picks the side from the pointer's horizontal movement, asks the
 * supplied function for a bisector and clamps it to the page or half spread. The corrected line
 * runs bottom to top for a leftward drag and top to bottom for a rightward one, so callers of the
 * splitting functions must choose keepNegative with that in mind.
 */
#include "reader_core/src/layout/page_turn_math/page_turn_math.h"

#include "reader_core/src/layout/page_turn_math/line_segment_helper.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool finite(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

} // namespace

StraightLine PageTurnMath::calculateSplitLineWithCache(QPointF anchor, QPointF touch)
{
    StraightLine line = LineSegmentHelper(anchor, touch).getPerpendicularLine();
    // The bisector's direction is as long as anchor to touch, so within about 0.7 units it is too
    // short to trust. The cached direction must pass the same length test before it is borrowed.
    if (PlaneVector::lengthSquared(anchor - touch) < cacheTolerance && cachedLine
        && PlaneVector::lengthSquared(cachedLine->direction) > cacheTolerance) {
        // Only the orientation is borrowed; the line still passes through the current midpoint.
        line = StraightLine(line.point, cachedLine->direction);
    }
    // A borrowed line is stored too, so the orientation survives a run of touches resting on the
    // anchor.
    cachedLine = line;
    return line;
}

PageTurnMath::SplitLineFunction PageTurnMath::splitLineFunction()
{
    // The function holds a bare pointer to this object and must not outlive it.
    return [this](QPointF anchor, QPointF touch) { return calculateSplitLineWithCache(anchor, touch); };
}

PageTurnMath::SplitResult PageTurnMath::turning(QSizeF size, QPointF anchor, QPointF touch, bool rightToLeft,
                                                const SplitLineFunction& splitLineOf, double rightEdge,
                                                StraightLine (*correct)(QSizeF, PageTurningDirection,
                                                                        const StraightLine&))
{
    // NaN compares false both ways, so it falls through to "no fold" with equal x.
    const bool towardsLeft = touch.x() < anchor.x();
    if (!towardsLeft && !(touch.x() > anchor.x())) {
        return std::nullopt;
    }
    const PageTurningDirection side = towardsLeft ? PageTurningDirection::next : PageTurningDirection::prev;
    // The fold starts from the page edge at the anchor's height, not from the anchor itself, so
    // the cache test above measures the touch against that edge.
    const QPointF edge(towardsLeft ? rightEdge : 0.0, anchor.y());
    // The side is physical, the direction follows reading order: a leftward drag is next in a
    // left-to-right book and prev in a right-to-left one, while clamping goes by the side alone.
    const PageTurningDirection direction = towardsLeft != rightToLeft ? PageTurningDirection::next
                                                                      : PageTurningDirection::prev;
    return std::pair{direction, correct(size, side, splitLineOf(edge, touch))};
}

PageTurnMath::SplitResult PageTurnMath::calculateSinglePageTurning(QSizeF size, QPointF anchor, QPointF touch,
                                                                   bool rightToLeft,
                                                                   const SplitLineFunction& splitLineOf)
{
    return turning(size, anchor, touch, rightToLeft, splitLineOf, size.width(), &correctSinglePageSplitLine);
}

PageTurnMath::SplitResult PageTurnMath::calculateDoubleSidePageTurning(QSizeF size, QPointF anchor, QPointF touch,
                                                                       bool rightToLeft,
                                                                       const SplitLineFunction& splitLineOf)
{
    return turning(size, anchor, touch, rightToLeft, splitLineOf, size.width() - 1.0, &correctDoubleSideSplitLine);
}

StraightLine PageTurnMath::correctSplitLine(QSizeF size, PageTurningDirection side, const StraightLine& line,
                                            double leftBound, double rightBound)
{
    // The fold is rebuilt from its crossings with the top and bottom edges. Each is clamped on its
    // own, which can tilt the line: crossings at -20 and 300 with a left bound of 0 become 0 and
    // 300.
    const QPointF top = line.getIntersection(StraightLine(QPointF(0, 0), QPointF(1, 0)));
    const QPointF bottom = line.getIntersection(StraightLine(QPointF(0, size.height()), QPointF(1, 0)));
    // std::max/min would turn a NaN crossing into the bound; a NaN must stay NaN.
    const auto atLeast = [](double x, double bound) { return std::isnan(x) ? x : std::max(x, bound); };
    const auto atMost = [](double x, double bound) { return std::isnan(x) ? x : std::min(x, bound); };
    if (side == PageTurningDirection::next) {
        const QPointF t(atLeast(top.x(), leftBound), top.y());
        const QPointF b(atLeast(bottom.x(), leftBound), bottom.y());
        return StraightLine(b, t - b);
    }
    const QPointF t(atMost(top.x(), rightBound), top.y());
    const QPointF b(atMost(bottom.x(), rightBound), bottom.y());
    return StraightLine(t, b - t);
}

StraightLine PageTurnMath::correctSinglePageSplitLine(QSizeF size, PageTurningDirection side, const StraightLine& line)
{
    return correctSplitLine(size, side, line, 0.0, size.width());
}

StraightLine PageTurnMath::correctDoubleSideSplitLine(QSizeF size, PageTurningDirection side, const StraightLine& line)
{
    // Both bounds are the middle of the spread: at width 1000 a leftward turn keeps its crossings
    // at 500 or more, a rightward one at 500 or less.
    return correctSplitLine(size, side, line, size.width() / 2.0, size.width() / 2.0);
}

PageTurnMath::Polygon PageTurnMath::splitRect(const QRectF& rect, const StraightLine& line, bool keepNegative)
{
    // The corners must go round the rectangle in order, since the cut treats neighbours in the
    // list as joined by an edge.
    return splitPolygon({QPointF(rect.left(), rect.top()), QPointF(rect.right(), rect.top()),
                         QPointF(rect.right(), rect.bottom()), QPointF(rect.left(), rect.bottom())},
                        line, keepNegative);
}

bool PageTurnMath::samePoint(QPointF a, QPointF b)
{
    // The tolerance is a squared distance, so points up to 0.001 apart count as one.
    return PlaneVector::lengthSquared(a - b) <= samePointTolerance;
}

void PageTurnMath::addPolygonPoint(Polygon& points, QPointF p)
{
    // Only the previous point is compared here; a repeat across the polygon's closing edge is
    // dropped at the end of splitPolygon.
    if (!finite(p) || (!points.empty() && samePoint(points.back(), p))) {
        return;
    }
    points.push_back(p);
}

QPointF PageTurnMath::segmentIntersection(const StraightLine& line, QPointF prev, double prevDistance, QPointF cur,
                                          double curDistance)
{
    // An end already on the line serves as the crossing, since intersecting an edge nearly
    // parallel to the line could land far from it.
    if (std::abs(prevDistance) <= onLineTolerance) {
        return prev;
    }
    if (std::abs(curDistance) <= onLineTolerance) {
        return cur;
    }
    return line.getIntersection(StraightLine(prev, cur - prev));
}

// Clips edge by edge: one coming inside adds its crossing and its end, one leaving adds only its
// crossing. With keepNegative false, corners A, B, C, D at distances -5, 5, 5, -5 give the
// crossing on AB, then B, C and the crossing on CD. The result may have fewer than three points.
PageTurnMath::Polygon PageTurnMath::splitPolygon(const Polygon& points, const StraightLine& line, bool keepNegative)
{
    Polygon result;
    if (points.empty()) {
        return result;
    }
    // The tolerance widens both halves, so a point on the line is kept whichever side is asked
    // for.
    const auto inside = [keepNegative](double s) {
        // A NaN distance fails both comparisons and counts as outside.
        return keepNegative ? s <= onLineTolerance : s >= -onLineTolerance;
    };
    // Starting from the last corner makes the first pass handle the closing edge.
    QPointF prev = points.back();
    double prevDistance = line.signedDistance(prev);
    bool prevInside = inside(prevDistance);
    for (const QPointF& cur : points) {
        const double curDistance = line.signedDistance(cur);
        const bool curInside = inside(curDistance);
        if (curInside) {
            if (!prevInside) {
                addPolygonPoint(result, segmentIntersection(line, prev, prevDistance, cur, curDistance));
            }
            addPolygonPoint(result, cur);
        } else if (prevInside) {
            addPolygonPoint(result, segmentIntersection(line, prev, prevDistance, cur, curDistance));
        }
        prev = cur;
        prevDistance = curDistance;
        prevInside = curInside;
    }
    if (result.size() >= 2 && samePoint(result.front(), result.back())) {
        result.pop_back();
    }
    return result;
}

PageTurnMath::Polygon PageTurnMath::flipPolygon(const Polygon& points, const StraightLine& line)
{
    Polygon result;
    result.reserve(points.size());
    for (const QPointF& p : points) {
        // Order and count are kept, but mirroring reverses the winding.
        result.push_back(line.flip(p));
    }
    return result;
}

std::pair<QPointF, QPointF> PageTurnMath::hitRect(const StraightLine& line, const QRectF& rect)
{
    std::vector<QPointF> hits;
    const auto addHit = [&](QPointF p) {
        if (!finite(p) || p.x() < rect.left() - onLineTolerance || p.x() > rect.right() + onLineTolerance
            || p.y() < rect.top() - onLineTolerance || p.y() > rect.bottom() + onLineTolerance) {
            return;
        }
        // Hits let in by the tolerance are pulled onto the rectangle before they are compared, so
        // returned points never lie outside it.
        p = QPointF(std::clamp(p.x(), rect.left(), rect.right()), std::clamp(p.y(), rect.top(), rect.bottom()));
        // A line through a corner meets two edges at one point. Counting it once keeps the search
        // going: from the top-left corner to the middle of the right side, the left edge repeats
        // the corner and the right edge supplies the second hit.
        for (const QPointF& hit : hits) {
            if (PlaneVector::lengthSquared(hit - p) <= samePointTolerance) {
                return;
            }
        }
        hits.push_back(p);
    };
    addHit(line.getIntersection(StraightLine(rect.topLeft(), QPointF(1, 0))));
    addHit(line.getIntersection(StraightLine(rect.bottomLeft(), QPointF(1, 0))));
    // The vertical edges are tried only while a hit is lacking, so a line crossing both horizontal
    // edges returns its top point first.
    if (hits.size() < 2) {
        addHit(line.getIntersection(StraightLine(rect.topLeft(), QPointF(0, 1))));
    }
    if (hits.size() < 2) {
        addHit(line.getIntersection(StraightLine(rect.topRight(), QPointF(0, 1))));
    }
    if (hits.size() >= 2) {
        return {hits[0], hits[1]};
    }
    if (hits.size() == 1) {
        return {hits[0], hits[0]};
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {QPointF(nan, nan), QPointF(nan, nan)};
}
