/*
 * Checks the geometry, clipping and shading of a page curl with numbers small enough to work out
 * by hand. The motion tests follow a drag from its edge anchor, through a point that moves with
 * the pointer, to a fold line halfway between the two and the matrix that mirrors the page over
 * that line. The clipper tests cut the page along such a fold, and the painter tests draw on white
 * images and read pixels back. Fold lines are handed over by shared pointer, and the pointer's
 * identity helps decide whether a clip is redone.
 */
#include "reader_core/src/layout/simulated_page_turn/simulated_fold_shadow_painter.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_back.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_current.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_revealed.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_shadow.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_spine_shadow_painter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A NaN coordinate fails here too, because EXPECT_NEAR needs the difference to be within the
// tolerance and a NaN difference never is.
void expectPoint(QPointF actual, QPointF expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << "x";
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << "y";
}

QImage blank(int w, int h)
{
    // QImage leaves new pixels uninitialised, so the white fill is what lets the painter tests
    // treat 255 minus red as the darkness added by painting.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// Each call makes a new shared object, even for the same x. The reclip test depends on this to get
// two equal lines with different addresses.
StraightLinePtr vertical(double x)
{
    // Upwards, so the right side (where a right-edge fold was lifted) is positive.
    return std::make_shared<const StraightLine>(QPointF(x, 600), QPointF(0, -600));
}

} // namespace

TEST(SimulatedPageTurnMotionTest, AnchorsAndTargets)
{
    // A negative last argument picks the right edge, while zero picks the left. For width 1000 the
    // right anchor is 999 on a spread but 1000 on a single page.
    expectPoint(SimulatedPageTurnMotion::edgeAnchor(QSizeF(1000, 800), QPointF(0, 400), true, -1), {999, 400});
    expectPoint(SimulatedPageTurnMotion::edgeAnchor(QSizeF(1000, 800), QPointF(0, 400), true, 0), {0, 400});
    expectPoint(SimulatedPageTurnMotion::edgeAnchor(QSizeF(1000, 800), QPointF(0, 400), false, -1), {1000, 400});
    // NaN compares false with any number, so it has to end at the left edge as well. The given x
    // of 5 is replaced by 0, and y stays 7.
    expectPoint(SimulatedPageTurnMotion::edgeAnchor(QSizeF(1000, 800), QPointF(5, 7), false, NAN), {0, 7});

    struct Case {
        double width;
        bool doublePage;
        double anchorX;
        double targetX;
    };
    // A single page settles well outside itself: from either edge of a 400 wide page the point
    // travels 880, which is 2.2 widths, to -480 or 880. A spread stops one unit inside the
    // opposite edge, so 799 goes to 1 and 0 goes to 799. A NaN anchor counts as the left edge.
    for (const Case c : {Case{400, false, 400, -480}, Case{400, false, 0, 880}, Case{800, true, 799, 1},
                         Case{800, true, 0, 799}, Case{800, true, NAN, 799}}) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.doublePage << " " << c.anchorX);
        expectPoint(SimulatedPageTurnMotion::target(QSizeF(c.width, 600), QPointF(c.anchorX, 33), c.doublePage),
                    QPointF(c.targetX, 33));
    }
}

TEST(SimulatedPageTurnMotionTest, VirtualPositionTakesUpTheDragWithoutPassingTheAnchoredEdge)
{
    const QPointF origin(300, 200);
    const QPointF anchor(400, 200);
    // At share 0 the drag of -10 is applied to the anchor, giving 400 - 10 = 390 with y still 200.
    // At share 1 the point is the pointer's own position, so the fold starts at the edge without a
    // jump and catches up later.
    expectPoint(SimulatedPageTurnMotion::virtualPosition(origin, QPointF(290, 210), anchor, 0), {390, 200});
    expectPoint(SimulatedPageTurnMotion::virtualPosition(origin, QPointF(290, 210), anchor, 1), {290, 210});
    for (double t : {0.0, 0.3, 0.7, 1.0}) {
        // This drag runs 80 to the right, towards the anchored edge. Added to the anchor it would
        // give 480 at share 0, so x has to be held at 400.
        EXPECT_LE(SimulatedPageTurnMotion::virtualPosition(origin, QPointF(380, 200), anchor, t).x(), 400);
        // Anchored at the left edge the point never goes left of it.
        EXPECT_GE(SimulatedPageTurnMotion::virtualPosition(QPointF(100, 0), QPointF(20, 0), QPointF(0, 0), t).x(), 0);
    }
}

TEST(SimulatedPageTurnMotionTest, SettlePositionRunsFromStartToTargetAndACancelDropsSooner)
{
    const QPointF start(100, 100);
    const QPointF target(500, 300);
    for (bool cancelling : {false, true}) {
        // Both ends must be hit whichever easing is used, or the page would jump when the
        // animation starts or finishes.
        expectPoint(SimulatedPageTurnMotion::settlePosition(start, target, cancelling, 0), start);
        expectPoint(SimulatedPageTurnMotion::settlePosition(start, target, cancelling, 1), target);
    }
    // Shares of the way are compared, not distances, because y has 200 to cover and x has 400. On
    // a cancel the y share must be ahead at half time.
    const QPointF half = SimulatedPageTurnMotion::settlePosition(start, target, true, 0.5);
    EXPECT_GT((half.y() - start.y()) / (target.y() - start.y()), (half.x() - start.x()) / (target.x() - start.x()));
    const QPointF plain = SimulatedPageTurnMotion::settlePosition(start, target, false, 0.5);
    // Without a cancel both axes share one easing, so the point stays on the straight line between
    // start and target.
    EXPECT_NEAR((plain.y() - start.y()) / 200.0, (plain.x() - start.x()) / 400.0, 1e-12);
}

TEST(SimulatedPageTurnMotionTest, FoldProgressAndLock)
{
    // Progress is the distance from the anchor as a share of the page width: 100 of 400 is 0.25.
    EXPECT_DOUBLE_EQ(SimulatedPageTurnMotion::foldProgress(QSizeF(400, 600), {400, 0}, {300, 0}, false), 0.25);
    // The settle target is 880 away from the anchor, 2.2 widths, so the result has to be capped at
    // 1.
    EXPECT_DOUBLE_EQ(SimulatedPageTurnMotion::foldProgress(QSizeF(400, 600), {400, 0}, {-480, 0}, false), 1.0);
    // For a spread only 2 wide, moving 0.5 gives 0.5, so the divisor must come out as 1 and not as
    // 0.
    EXPECT_DOUBLE_EQ(SimulatedPageTurnMotion::foldProgress(QSizeF(2, 600), {0, 0}, {0.5, 0}, true), 0.5);
    // The full way on this spread runs from 801 to 1, and 400 of those 800 units are covered.
    EXPECT_DOUBLE_EQ(SimulatedPageTurnMotion::foldProgress(QSizeF(802, 600), {801, 0}, {401, 0}, true), 0.5);

    struct Case {
        QPointF delta;
        bool locks;
    };
    // A drag needs 8 units to lock, in either direction, and must not be too steep: 28 down for 10
    // across still locks, 30 for 10 does not.
    for (const Case c : {Case{{8, 0}, true}, Case{{7.9, 0}, false}, Case{{10, 28}, true}, Case{{10, 30}, false},
                         Case{{-12, 5}, true}}) {
        EXPECT_EQ(SimulatedPageTurnMotion::shouldLock(c.delta), c.locks) << c.delta.x() << "," << c.delta.y();
    }
}

TEST(SimulatedPageTurnMotionTest, SplitLineUsesTheCallersCacheAndTheSpreadRule)
{
    PageTurnMath math;
    // The fold is the perpendicular halfway between anchor and position. For x 400 and 300 that is
    // x = 350, and its point is taken at the bottom of the page, y = 600.
    const auto single = SimulatedPageTurnMotion::splitLine(QSizeF(400, 600), {400, 300}, {300, 300}, false, false,
                                                           math);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->first, PageTurningDirection::next);
    expectPoint(single->second.point, {350, 600});
    // The line is also left in the caller's math object, so the cache lives as long as the caller
    // keeps that object.
    ASSERT_TRUE(math.cachedLine);

    const auto spread = SimulatedPageTurnMotion::splitLine(QSizeF(800, 600), {799, 300}, {1, 300}, true, false, math);
    ASSERT_TRUE(spread);
    expectPoint(spread->second.point, {400, 600}); // the settled fold lies on the spine
    // Anchor and position share x = 400 here, so there is no sideways movement and no fold. The
    // result stays empty although the same math object has served earlier calls.
    EXPECT_FALSE(SimulatedPageTurnMotion::splitLine(QSizeF(400, 600), {400, 0}, {400, 9}, false, false, math));
}

TEST(SimulatedPageTurnMotionTest, ReflectionAndBackTransform)
{
    const StraightLine line(QPointF(350, 0), QPointF(0, 1));
    const QTransform reflect = SimulatedPageTurnMotion::toTransform(SimulatedPageTurnMotion::reflectionMatrix(line));
    // 400 lies 50 to the right of the line at 350, so its mirror image is 50 to the left, at 300.
    expectPoint(reflect.map(QPointF(400, 100)), {300, 100});
    // A line with no direction cannot be mirrored over. It must yield the identity and not a
    // division by its zero length.
    const CurlMatrix4 identity = SimulatedPageTurnMotion::reflectionMatrix(StraightLine(QPointF(3, 4), QPointF(0, 0)));
    EXPECT_EQ(identity, (CurlMatrix4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

    // A slanted reflection agrees with flip() and leaves z alone.
    const StraightLine slanted(QPointF(120, 40), QPointF(2, 5));
    const CurlMatrix4 m = SimulatedPageTurnMotion::reflectionMatrix(slanted);
    expectPoint(SimulatedPageTurnMotion::toTransform(m).map(QPointF(17, -3)), slanted.flip(QPointF(17, -3)));
    // Entries 10 and 15 are the diagonal places for z and w in a 4 by 4 matrix stored as 16
    // numbers.
    EXPECT_EQ(m[10], 1.0);
    EXPECT_EQ(m[15], 1.0);

    // On a single page no mirroring comes first, so the back transform equals the plain reflection
    // exactly.
    EXPECT_EQ(SimulatedPageTurnMotion::backTransform(slanted, QSizeF(400, 600), false), m);
    // A spread is first mirrored within itself (x -> w - x), then reflected.
    const QTransform spread = SimulatedPageTurnMotion::toTransform(
        SimulatedPageTurnMotion::backTransform(line, QSizeF(800, 600), true));
    // The order matters: 100 becomes 800 - 100 = 700, and mirroring 700 over x = 350 gives 0.
    // Reflecting first would give 600 and then 200.
    expectPoint(spread.map(QPointF(100, 50)), line.flip(QPointF(700, 50)));
}

TEST(SimulatedPageShadowTest, ResolveFollowsTheCurlsProgress)
{
    // The last three fields are expected results: the width of the shadow band, then the opacity
    // on the revealed page and on the back of the turning one.
    struct Case {
        bool doublePage;
        double progress;
        double width, revealed, back;
    };
    // A single page narrows its band from 25 to 8 by progress 0.75 and keeps its opacities. A
    // spread holds everything until 0.82 and then narrows, ending with nothing on the revealed
    // side and 0.15 on the back.
    const std::vector<Case> cases = {
        {false, 0.0, 25, 0.3, 0.3}, {false, 0.75, 8, 0.3, 0.3}, {false, 1.0, 8, 0.3, 0.3},
        {true, 0.5, 25, 0.3, 0.3},  {true, 0.82, 25, 0.3, 0.3}, {true, 1.0, 8, 0, 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.doublePage << " " << c.progress);
        const SimulatedPageShadow shadow = SimulatedPageShadow::resolve(c.doublePage, c.progress);
        EXPECT_NEAR(shadow.width, c.width, 1e-9);
        EXPECT_NEAR(shadow.revealedOpacity, c.revealed, 1e-9);
        EXPECT_NEAR(shadow.backOpacity, c.back, 1e-9);
    }
    // Inside the last stretch the band is already narrowing while the revealed opacity is still
    // full, so the two do not change in step.
    const SimulatedPageShadow late = SimulatedPageShadow::resolve(true, 0.92);
    EXPECT_NEAR(late.revealedOpacity, 0.3, 1e-9);
    EXPECT_LT(late.width, 25);
    EXPECT_GT(late.width, 8);
    const SimulatedPageShadow early = SimulatedPageShadow::resolve(false, 0.3);
    // 0.3 is 0.4 of the way to 0.75, where a linear change would give 25 - 17 * 0.4 = 18.2.
    EXPECT_LT(early.width, 25 + (8 - 25) * 0.4); // ease-out narrows faster than linear
}

TEST(SimulatedPageClipperTest, ClipsSplitTheTurningAreaAlongTheFold)
{
    const QSizeF page(400, 600);
    const auto line = vertical(300);
    SimulatedPageClipperRevealed revealed{line, PageTurningDirection::next, false, false};
    SimulatedPageClipperCurrent current{line, PageTurningDirection::next};
    SimulatedPageClipperBack back{line, PageTurningDirection::next, false, false};
    // With the fold at 300 the lifted strip is 300 to 400. The current page keeps 0 to 300, and
    // the back of the strip lands mirrored on 200 to 300.
    EXPECT_EQ(revealed.getClip(page).boundingRect(), QRectF(300, 0, 100, 600));
    EXPECT_EQ(current.getClip(page).boundingRect(), QRectF(0, 0, 300, 600));
    EXPECT_EQ(back.getClip(page).boundingRect(), QRectF(200, 0, 100, 600));

    // The fold beyond the page on the kept side: nothing revealed, everything still flat.
    const auto beyond = vertical(-50);
    // A fold at 450 lies to the right of the 400 wide page, so nothing has been lifted. At -50 it
    // has passed the whole page, which is then fully revealed.
    const SimulatedPageClipperRevealed none{vertical(450), PageTurningDirection::next};
    EXPECT_TRUE(none.getClip(page).isEmpty());
    const SimulatedPageClipperRevealed all{beyond, PageTurningDirection::next};
    EXPECT_EQ(all.getClip(page).boundingRect(), QRectF(0, 0, 400, 600));

    // On a spread the revealed and back parts stay within the turning half.
    const QSizeF spread(800, 600);
    const auto spreadLine = vertical(700);
    SimulatedPageClipperRevealed spreadRevealed{spreadLine, PageTurningDirection::next, true, false};
    // The turning half is 400 to 800 here. The fold at 700 reveals the last 100 units, and their
    // back covers 600 to 700.
    EXPECT_EQ(spreadRevealed.getClip(spread).boundingRect(), QRectF(700, 0, 100, 600));
    SimulatedPageClipperBack spreadBack{spreadLine, PageTurningDirection::next, true, false};
    EXPECT_EQ(spreadBack.getClip(spread).boundingRect(), QRectF(600, 0, 100, 600));
    // A fold on the left half of a right-to-left spread's forward turn reveals nothing there.
    SimulatedPageClipperRevealed rtl{spreadLine, PageTurningDirection::next, true, true};
    EXPECT_TRUE(rtl.getClip(spread).isEmpty());
    // A default clipper holds no line, and it must give an empty clip without dereferencing the
    // null pointer.
    EXPECT_TRUE(SimulatedPageClipperRevealed{}.getClip(spread).isEmpty());
}

TEST(SimulatedPageClipperTest, ReclipComparesLinesByIdentity)
{
    const auto line = vertical(300);
    const auto sameValue = vertical(300);
    SimulatedPageClipperRevealed a{line, PageTurningDirection::next, false, false};
    // The new clipper is asked about the old one. The extra parentheses keep the commas inside the
    // braces from splitting the macro's arguments.
    EXPECT_FALSE((SimulatedPageClipperRevealed{line, PageTurningDirection::next, false, false}).shouldReclip(a));
    // The coordinates are equal but the object is another one, and that alone asks for a new clip.
    // Reusing a line object is therefore what saves the work.
    EXPECT_TRUE((SimulatedPageClipperRevealed{sameValue, PageTurningDirection::next, false, false}).shouldReclip(a));
    EXPECT_TRUE((SimulatedPageClipperRevealed{line, PageTurningDirection::next, true, false}).shouldReclip(a));
    SimulatedPageClipperCurrent c{line, PageTurningDirection::next};
    EXPECT_FALSE((SimulatedPageClipperCurrent{line, PageTurningDirection::next}).shouldReclip(c));
    EXPECT_TRUE((SimulatedPageClipperCurrent{line, PageTurningDirection::prev}).shouldReclip(c));
    SimulatedPageClipperBack b{line, PageTurningDirection::next, false, false};
    EXPECT_TRUE((SimulatedPageClipperBack{line, PageTurningDirection::next, false, true}).shouldReclip(b));
    EXPECT_FALSE((SimulatedPageClipperBack{line, PageTurningDirection::next, false, false}).shouldReclip(b));
}

TEST(SimulatedShadowPainterTest, FoldShadowIsDarkestOnTheFoldAndOnlyInsideTheCurl)
{
    QImage image = blank(400, 600);
    {
        // The inner scope ends the painter before the image is read or compared.
        QPainter canvas(&image);
        SimulatedFoldShadowPainter{vertical(300), PageTurningDirection::next, false, false, 0.3, 0.3, 25}.paint(
            canvas, QSizeF(400, 600));
    }
    // The row at y = 300 is as good as any other, since the fold is vertical.
    const auto darkness = [&](int x) { return 255 - qRed(image.pixel(x, 300)); };
    EXPECT_GT(darkness(300), darkness(290));
    EXPECT_GT(darkness(290), darkness(280));
    EXPECT_GT(darkness(310), 0);
    // The band reaches 25 to each side of the fold, so it ends at 325.
    EXPECT_EQ(darkness(330), 0);                      // beyond the band
    // The back of the curl covers 200 to 300, and 150 is outside it.
    EXPECT_EQ(darkness(150), 0);                      // outside front and back
    // One pass at 0.3 gives about 76. Painting the fold twice would give 1 - 0.7 * 0.7 = 0.51,
    // about 130, far outside the tolerance of about 13.
    EXPECT_NEAR(darkness(300), 255 * 0.3, 255 * 0.05); // one combined pass, not two

    QImage untouched = blank(400, 600);
    {
        QPainter canvas(&untouched);
        // Two reasons to paint nothing are tried on one image: a fold beyond the page, and zero
        // opacity on both sides.
        SimulatedFoldShadowPainter{vertical(600), PageTurningDirection::next, false, false, 0.3, 0.3, 25}.paint(
            canvas, QSizeF(400, 600));
        SimulatedFoldShadowPainter{vertical(300), PageTurningDirection::next, false, false, 0, 0, 25}.paint(
            canvas, QSizeF(400, 600));
    }
    QImage white = blank(400, 600);
    EXPECT_EQ(untouched, white);

    const auto line = vertical(300);
    SimulatedFoldShadowPainter old{line, PageTurningDirection::next, false, false, 0.3, 0.3, 25};
    SimulatedFoldShadowPainter same = old;
    // The copy shares the line pointer, so equal fields mean no repaint; a change of width by 1 is
    // enough to ask for one.
    EXPECT_FALSE(same.shouldRepaint(old));
    same.width = 24;
    EXPECT_TRUE(same.shouldRepaint(old));
}

TEST(SimulatedShadowPainterTest, SpineShadowCoversSixteenPixelsDarkestOnTheSpine)
{
    QImage image = blank(1000, 10);
    {
        QPainter canvas(&image);
        SimulatedSpineShadowPainter{}.paint(canvas, QSizeF(1000, 10));
    }
    const auto darkness = [&](int x) { return 255 - qRed(image.pixel(x, 5)); };
    // The spine is at 500, so sixteen pixels run from 492 to 507, and 491 and 508 are the first
    // ones left white.
    EXPECT_EQ(darkness(491), 0);
    EXPECT_EQ(darkness(508), 0);
    EXPECT_GT(darkness(499), darkness(494));
    EXPECT_GE(darkness(500), darkness(505));
    // An opacity of 0.15 on white darkens by about 38.
    EXPECT_NEAR(darkness(500), 255 * 0.15, 3);
}
