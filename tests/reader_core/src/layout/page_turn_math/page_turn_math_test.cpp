/*
 * Checks the geometry of a page fold, from the line between two points to the polygons it cuts
 * from a page. LineSegmentHelper turns an edge point and a touch point into their perpendicular
 * bisector; PageTurnMath picks the edge and holds the fold within the page. splitRect and
 * splitPolygon keep one side of such a line, and flipPolygon mirrors points across it. The
 * direction of a line ties these steps together: y grows downwards, so a line directed upwards has
 * its right side positive, and reversing it swaps the sides that the splits keep.
 */
#include "reader_core/src/layout/page_turn_math/line_segment_helper.h"
#include "reader_core/src/layout/page_turn_math/page_turn_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// NaN fails here, since no difference with NaN is within a tolerance, so results that should be
// NaN go through isNan instead. A tolerance of 0 asks for equal coordinates.
void expectPoint(QPointF actual, QPointF expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << "x";
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << "y";
}

bool isNan(QPointF p)
{
    return std::isnan(p.x()) && std::isnan(p.y());
}

void expectPolygon(const PageTurnMath::Polygon& actual, const PageTurnMath::Polygon& expected)
{
    // A failed ASSERT leaves just this helper, and the calling test goes on. It keeps the loop
    // from reading past the shorter list. Corners are compared by index, so the same outline
    // started at another corner fails.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        expectPoint(actual[i], expected[i]);
    }
}

// Whether a point lies on the line (within floating-point error).
bool onLine(const StraightLine& line, QPointF p)
{
    return std::abs(line.signedDistance(p)) < 1e-9;
}

} // namespace

TEST(StraightLineTest, IntersectsCrossingLinesAndNothingParallelOrDegenerate)
{
    const StraightLine diagonal(QPointF(0, 0), QPointF(2, 2));
    expectPoint(diagonal.getIntersection(StraightLine(QPointF(0, 10), QPointF(1, -1))), QPointF(5, 5));
    // y = 0 and y = 5 with opposite directions of different lengths: being parallel is a matter of
    // slope, not of equal direction vectors.
    EXPECT_TRUE(isNan(StraightLine(QPointF(0, 0), QPointF(1, 0)).getIntersection(
        StraightLine(QPointF(0, 5), QPointF(-3, 0)))));
    EXPECT_TRUE(isNan(diagonal.getIntersection(StraightLine(QPointF(1, 0), QPointF(0, 0)))));
    // Nearly parallel below the tolerance counts as parallel.
    EXPECT_TRUE(isNan(StraightLine(QPointF(0, 0), QPointF(1, 0)).getIntersection(
        StraightLine(QPointF(0, 1), QPointF(1, 1e-11)))));
}

TEST(StraightLineTest, FlipMirrorsAcrossTheLineAndTwiceGivesThePointBack)
{
    const StraightLine slanted(QPointF(10, 20), QPointF(3, -7));
    const QPointF p(123.25, -41.5);
    const QPointF mirrored = slanted.flip(p);
    EXPECT_NEAR(slanted.signedDistance(mirrored), -slanted.signedDistance(p), 1e-9);
    expectPoint(slanted.flip(mirrored), p, 1e-9);
    expectPoint(StraightLine(QPointF(350, 0), QPointF(0, 1)).flip(QPointF(400, 100)), QPointF(300, 100));
    // A line without a direction has nothing to mirror across, so the point comes back unchanged,
    // compared with tolerance 0.
    expectPoint(StraightLine(QPointF(1, 1), QPointF(0, 0)).flip(p), p, 0);
}

TEST(LineSegmentHelperTest, BisectorAndBand)
{
    // The midpoint of 100 and 60 is 80. The step from anchor to touch, (-40, 0), becomes the
    // direction by turning (dx, dy) into (-dy, dx), which gives (0, -40). This quarter turn
    // decides which side is positive.
    const StraightLine bisector = LineSegmentHelper(QPointF(100, 50), QPointF(60, 50)).getPerpendicularLine();
    expectPoint(bisector.point, QPointF(80, 50));
    expectPoint(bisector.direction, QPointF(0, -40));
    // The anchor lies on the positive side, the touch point on the negative.
    EXPECT_GT(bisector.signedDistance(QPointF(100, 50)), 0);
    EXPECT_LT(bisector.signedDistance(QPointF(60, 50)), 0);

    const auto band = LineSegmentHelper(QPointF(0, 0), QPointF(100, 0)).expandToRect(50);
    expectPolygon({band.begin(), band.end()}, {{0, 25}, {100, 25}, {100, -25}, {0, -25}});
    // A segment of length zero has no perpendicular to widen along; four equal corners come back
    // rather than NaN.
    const auto point = LineSegmentHelper(QPointF(7, 8), QPointF(7, 8)).expandToRect(50);
    expectPolygon({point.begin(), point.end()}, {{7, 8}, {7, 8}, {7, 8}, {7, 8}});
}

TEST(PageTurnMathTest, SplitLineCacheKeepsTheLastOrientationOnlyForATouchOnTheAnchor)
{
    PageTurnMath math;
    const StraightLine first = math.calculateSplitLineWithCache(QPointF(400, 300), QPointF(300, 200));
    // Within sqrt(0.5) of the anchor: the new midpoint with the old direction.
    const StraightLine resting = math.calculateSplitLineWithCache(QPointF(400, 300), QPointF(400.5, 300.25));
    // The touch is about 0.56 from the anchor, below the limit of about 0.71. Its own direction
    // would be (-0.25, 0.5), so without the cached one a tiny movement would swing the fold round.
    expectPoint(resting.point, QPointF(400.25, 300.125));
    expectPoint(resting.direction, first.direction);
    // Far from the anchor again: the plain bisector.
    const StraightLine moved = math.calculateSplitLineWithCache(QPointF(400, 300), QPointF(380, 300));
    expectPoint(moved.direction, QPointF(0, -20));
    ASSERT_TRUE(math.cachedLine);
    expectPoint(math.cachedLine->direction, QPointF(0, -20));

    PageTurnMath fresh;
    // At 0.5 from the anchor the touch is near enough to borrow a direction, but a new instance
    // has none to lend, so the bisector keeps its own.
    const StraightLine degenerate = fresh.calculateSplitLineWithCache(QPointF(400, 300), QPointF(400.5, 300));
    expectPoint(degenerate.direction, QPointF(0, 0.5));

    // A cached direction too short to be usable is not borrowed either.
    PageTurnMath shortCache;
    // This call leaves (0, 0.5) as the cached direction. The second touch is also close to the
    // anchor, yet it gets (-0.25, 0) from its own step (0, 0.25).
    shortCache.calculateSplitLineWithCache(QPointF(0, 0), QPointF(0.5, 0));
    expectPoint(shortCache.calculateSplitLineWithCache(QPointF(0, 0), QPointF(0, 0.25)).direction,
                QPointF(-0.25, 0));
}

TEST(PageTurnMathTest, SinglePageTurningChoosesEdgeSideAndDirection)
{
    const QSizeF size(400, 600);
    struct Case {
        bool rightToLeft;
        QPointF anchor;
        QPointF touch;
        std::optional<PageTurningDirection> direction;
        QPointF edge; // the point handed to the split-line function
    };
    // The same edge means opposite things in the two reading orders: a turn from x = 400 is next
    // when reading left to right and prev when reading right to left. The last two cases have no
    // direction: an anchor on the middle with the touch straight above it, and a NaN anchor.
    const std::vector<Case> cases = {
        {false, {400, 300}, {300, 300}, PageTurningDirection::next, {400, 300}},
        {false, {0, 300}, {100, 300}, PageTurningDirection::prev, {0, 300}},
        {true, {0, 300}, {100, 300}, PageTurningDirection::next, {0, 300}},
        {true, {400, 300}, {300, 300}, PageTurningDirection::prev, {400, 300}},
        {false, {200, 300}, {200, 100}, std::nullopt, {}},
        {true, {NAN, 300}, {100, 300}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rightToLeft << " " << c.anchor.x() << " -> " << c.touch.x());
        std::optional<QPointF> edgeSeen;
        // Records the edge the calculation picked and answers with a plain bisector, so the choice
        // of edge is checked without the cache of a PageTurnMath.
        const auto splitLineOf = [&](QPointF edge, QPointF touch) {
            edgeSeen = edge;
            return LineSegmentHelper(edge, touch).getPerpendicularLine();
        };
        const auto result = PageTurnMath::calculateSinglePageTurning(size, c.anchor, c.touch, c.rightToLeft,
                                                                     splitLineOf);
        ASSERT_EQ(result.has_value(), c.direction.has_value());
        if (result) {
            EXPECT_EQ(result->first, *c.direction) << pageTurningDirectionText(result->first).toStdString();
            ASSERT_TRUE(edgeSeen);
            expectPoint(*edgeSeen, c.edge);
        }
    }
    PageTurnMath math;
    // The bisector itself is the midpoint (350, 300) with the direction (0, -100). The fold is the
    // same line restated between its crossings with the bottom and the top of the page, hence the
    // length of 600.
    const auto fold = PageTurnMath::calculateSinglePageTurning(size, QPointF(400, 300), QPointF(300, 300), false,
                                                               math.splitLineFunction());
    ASSERT_TRUE(fold);
    // The vertical line x = 350, directed upwards from its bottom crossing.
    expectPoint(fold->second.point, QPointF(350, 600));
    expectPoint(fold->second.direction, QPointF(0, -600));
}

TEST(PageTurnMathTest, DoubleSideTurningAnchorsOnePixelInsideTheRightEdge)
{
    std::optional<QPointF> edgeSeen;
    const auto splitLineOf = [&](QPointF edge, QPointF touch) {
        edgeSeen = edge;
        return LineSegmentHelper(edge, touch).getPerpendicularLine();
    };
    // At a width of 800 the expected edge is 799, and the fold lies halfway to the touch: (799 +
    // 600) / 2 = 699.5. Its point is again the crossing with the bottom, at y = 600.
    const auto result = PageTurnMath::calculateDoubleSidePageTurning(QSizeF(800, 600), QPointF(799, 300),
                                                                     QPointF(600, 300), false, splitLineOf);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, PageTurningDirection::next);
    expectPoint(*edgeSeen, QPointF(799, 300));
    expectPoint(result->second.point, QPointF(699.5, 600));
}

TEST(PageTurnMathTest, CorrectionsKeepTheFoldInsideThePageOrItsHalf)
{
    const QSizeF size(400, 600);
    // A fold from the right edge whose bisector leaves the top left of x = 0.
    const StraightLine steep(QPointF(100, 300), QPointF(1, 1));
    // The line y = x + 200 crosses the top at x = -200 and the bottom at x = 400. The top crossing
    // moves to 0 while the bottom one stays, so the slope changes and the fold runs from (400,
    // 600) to (0, 0).
    const StraightLine single = PageTurnMath::correctSinglePageSplitLine(size, PageTurningDirection::next, steep);
    EXPECT_TRUE(onLine(single, QPointF(0, 0)));
    EXPECT_TRUE(onLine(single, QPointF(400, 600)));
    expectPoint(single.point, QPointF(400, 600));
    EXPECT_LT(single.direction.y(), 0); // still upwards: the anchor stays positive

    const StraightLine spread = PageTurnMath::correctDoubleSideSplitLine(QSizeF(800, 600), PageTurningDirection::next,
                                                                        steep);
    // Held at the spine: its top crossing moves from x = -200 to x = 400.
    expectPoint(spread.point, QPointF(400, 600));
    EXPECT_TRUE(onLine(spread, QPointF(400, 0)));

    // From the left edge: crossings beyond the far edge move back onto it, downwards.
    const StraightLine fromLeft(QPointF(300, 300), QPointF(1, -1));
    // x + y = 600 crosses the top at x = 600 and the bottom at x = 0, so just the top crossing
    // moves back to 400. For prev the result starts at the top, for next at the bottom, which
    // keeps the anchored edge on the positive side.
    const StraightLine left = PageTurnMath::correctSinglePageSplitLine(size, PageTurningDirection::prev, fromLeft);
    expectPoint(left.point, QPointF(400, 0));
    EXPECT_TRUE(onLine(left, QPointF(0, 600)));
    EXPECT_GT(left.direction.y(), 0);
    const StraightLine leftSpread = PageTurnMath::correctDoubleSideSplitLine(QSizeF(800, 600),
                                                                            PageTurningDirection::prev, fromLeft);
    expectPoint(leftSpread.point, QPointF(400, 0));

    // A horizontal line crosses neither edge: NaN stays NaN.
    const StraightLine flat = PageTurnMath::correctSinglePageSplitLine(size, PageTurningDirection::next,
                                                                       StraightLine(QPointF(0, 5), QPointF(1, 0)));
    EXPECT_TRUE(std::isnan(flat.point.x()));
}

TEST(PageTurnMathTest, SplitRectKeepsOneSideWithATolerantBand)
{
    const QRectF rect(0, 0, 400, 600);
    const StraightLine outside(QPointF(-10, 0), QPointF(0, -1)); // rect wholly on the positive side
    expectPolygon(PageTurnMath::splitRect(rect, outside, false), {{0, 0}, {400, 0}, {400, 600}, {0, 600}});
    EXPECT_TRUE(PageTurnMath::splitRect(rect, outside, true).empty());

    const StraightLine middle(QPointF(200, 600), QPointF(0, -600)); // x = 200 upwards: right side positive
    // The last argument picks the side: false keeps the positive one, true the negative one.
    // Corners keep the rectangle's order and a crossing stands where its edge is cut, so this list
    // begins at (200, 0) on the top edge.
    expectPolygon(PageTurnMath::splitRect(rect, middle, false), {{200, 0}, {400, 0}, {400, 600}, {200, 600}});
    expectPolygon(PageTurnMath::splitRect(rect, middle, true), {{0, 0}, {200, 0}, {200, 600}, {0, 600}});

    // A corner within 0.001 of the line belongs to both sides.
    const StraightLine throughCorner(QPointF(400.0005, 0), QPointF(-1, 1));
    // The line is x + y = 400.0005, which passes about 0.00035 from the corner (400, 0). The
    // corner stands in for the crossing beside it: neither list also holds (400, 0.0005).
    const auto positive = PageTurnMath::splitRect(rect, throughCorner, false);
    const auto negative = PageTurnMath::splitRect(rect, throughCorner, true);
    EXPECT_NE(std::find(positive.begin(), positive.end(), QPointF(400, 0)), positive.end());
    EXPECT_NE(std::find(negative.begin(), negative.end(), QPointF(400, 0)), negative.end());
    expectPolygon(positive, {{0, 400.0005}, {0, 0}, {400, 0}});
    expectPolygon(negative, {{0, 400.0005}, {400, 0}, {400, 600}, {0, 600}});
}

TEST(PageTurnMathTest, SplitPolygonNeverEmitsDuplicatesOrNonFinitePoints)
{
    // Directed downwards, this line has its left side positive, so the finite points below are all
    // on the kept side. Five points shrink to three purely because repeats collapse.
    const StraightLine anyLine(QPointF(0, 0), QPointF(0, 1));
    EXPECT_TRUE(PageTurnMath::splitPolygon({}, anyLine, false).empty());
    // Repeated points, and a closing repeat of the first, collapse.
    expectPolygon(PageTurnMath::splitPolygon({{-1, 0}, {-1, 0}, {-5, 0}, {-5, 5}, {-1, 0}}, anyLine, false),
                  {{-1, 0}, {-5, 0}, {-5, 5}});
    // A point with a NaN distance is outside and the line never hands back a NaN crossing.
    const auto withNan = PageTurnMath::splitPolygon({{-1, 0}, {NAN, 0}, {-5, 5}}, anyLine, false);
    for (const QPointF& p : withNan) {
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    }
}

TEST(PageTurnMathTest, FlipPolygonMirrorsEveryPointInOrder)
{
    const StraightLine vertical(QPointF(350, 0), QPointF(0, 1));
    // Point i of the result belongs to point i of the input: 400 goes to 300 and 360 to 340. A
    // mirrored outline therefore runs round the other way.
    expectPolygon(PageTurnMath::flipPolygon({{400, 0}, {360, 10}}, vertical), {{300, 0}, {340, 10}});
}

TEST(PageTurnMathTest, HitRectFindsEntryAndExit)
{
    const QRectF rect(0, 0, 400, 600);
    struct Case {
        StraightLine line;
        std::optional<std::pair<QPointF, QPointF>> hits;
    };
    // The order of the two hits does not follow the line's direction: the line rising from (0,
    // 100) towards (100, 0) lists (100, 0) first. A line that touches a single corner gives that
    // corner twice.
    const std::vector<Case> cases = {
        {StraightLine(QPointF(100, 300), QPointF(0, 1)), std::pair{QPointF(100, 0), QPointF(100, 600)}},
        {StraightLine(QPointF(0, 200), QPointF(1, 0)), std::pair{QPointF(0, 200), QPointF(400, 200)}},
        {StraightLine(QPointF(0, 100), QPointF(1, 1)), std::pair{QPointF(0, 100), QPointF(400, 500)}},
        {StraightLine(QPointF(0, 100), QPointF(1, -1)), std::pair{QPointF(100, 0), QPointF(0, 100)}},
        {StraightLine(QPointF(500, 0), QPointF(0, 1)), std::nullopt},
        // Touches the rectangle only at its top-right corner.
        {StraightLine(QPointF(400, 0), QPointF(1, 1)), std::pair{QPointF(400, 0), QPointF(400, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line.point.x() << "," << c.line.point.y());
        const auto [first, second] = PageTurnMath::hitRect(c.line, rect);
        // A miss is reported as two NaN points. The continue keeps the comparisons below from
        // dereferencing an empty c.hits.
        if (!c.hits) {
            EXPECT_TRUE(isNan(first) && isNan(second));
            continue;
        }
        expectPoint(first, c.hits->first);
        expectPoint(second, c.hits->second);
    }
}
