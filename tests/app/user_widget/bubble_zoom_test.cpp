/*
 * Tests zooming a speech bubble out of a page in three parts: finding the bubble under a tap,
 * computing the rectangle it grows to, and running the overlay that animates it. A tap is mapped
 * back through each picture's destination and source rectangles to page fractions and compared
 * with the detected regions and their masks. The controller opens the overlay only on a hit, and a
 * manual clock steps it through opening and closing.
 */
#include "app/user_widget/bubble_zoom_controller.h"
#include "app/user_widget/bubble_zoom_overlay.h"

#include "platform/animation_clock.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>
#include <QWidget>

namespace {

// A round bubble in the middle of a 100 x 200 page picture: its box is (0.4..0.6, 0.4..0.6)
// and its mask a disc, so the box's corners are outside it.
BubbleRegion roundBubble()
{
    BubbleRegion region;
    region.rect = {0.4, 0.4, 0.6, 0.6};
    region.maskWidth = 20;
    region.maskHeight = 20;
    // One byte per mask cell, row by row; zero means outside the shape.
    region.mask = QByteArray(400, '\0');
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            // The cells run from 0 to 19, so 9.5 is the centre, and 81 is a radius of 9 squared.
            // Cell (0, 0) gives 180.5 and stays outside, cell (10, 10) gives 0.5 and is inside.
            if ((x - 9.5) * (x - 9.5) + (y - 9.5) * (y - 9.5) <= 81) {
                region.mask[y * 20 + x] = char(255);
            }
        }
    }
    region.score = 0.9;
    return region;
}

// The destination is where the picture is drawn, the source is the part of its pixels drawn there;
// by default that is the whole picture.
BubblePageImage pageAt(QRectF destination, QRectF source = QRectF(0, 0, 100, 200))
{
    BubblePageImage page;
    page.image = QImage(100, 200, QImage::Format_ARGB32_Premultiplied);
    page.image.fill(Qt::white);
    page.destination = destination;
    page.source = source;
    page.enabled = true;
    BubbleDetectionResult result;
    result.regions = {roundBubble()};
    result.width = 100;
    result.height = 200;
    page.result = result;
    return page;
}

} // namespace

TEST(BubbleZoomTest, ATapMapsThroughTheImagesAsTheyArePainted)
{
    // Drawn at 2x: the picture fills (100,0)..(300,400); the bubble's centre is (200,200).
    const BubblePageImage page = pageAt(QRectF(100, 0, 200, 400));
    BubblePageImage clipped = page;
    clipped.clip = QRectF(0, 0, 190, 400);
    BubblePageImage hidden = page;
    hidden.visible = false;
    BubblePageImage transparent = page;
    transparent.opacity = 0;
    // The bubble's centre, at pixel row 100, now lies on the top edge. A tap at y = 10 means row
    // 100 + 10 / 2 = 105, or 0.525 of the height, inside the bubble; y = 150 means row 175, well
    // below it.
    BubblePageImage cropped = pageAt(QRectF(100, 0, 200, 200), QRectF(0, 100, 100, 100)); // the lower half shown
    BubblePageImage withoutResult = page;
    withoutResult.result.reset();
    struct Case {
        const char* name;
        QList<BubblePageImage> images;
        QPointF tap;
        bool hit;
    };
    const Case cases[] = {
        {"on the bubble", {page}, {200, 200}, true},
        {"on a corner of its box, outside its shape", {page}, {162, 162}, false},
        {"on the letterbox bars beside the picture", {page}, {50, 200}, false},
        {"on the part a scrolled viewport clips", {clipped}, {195, 200}, false},
        {"on the part still visible", {clipped}, {185, 200}, true},
        {"hidden", {hidden}, {200, 200}, false},
        {"under zero opacity", {transparent}, {200, 200}, false},
        {"no detection yet", {withoutResult}, {200, 200}, false},
        {"a shown part moves the bubble to the top", {cropped}, {200, 10}, true},
        {"and away from where the whole picture had it", {cropped}, {200, 150}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BubbleZoomController::hitTest(c.images, c.tap).has_value(), c.hit) << c.name;
    }
    // The box maps back to the screen: 0.4..0.6 of 200 x 400 from (100, 0).
    const auto hit = BubbleZoomController::hitTest({page}, {200, 200});
    ASSERT_TRUE(hit);
    // The left edge is 100 + 0.4 * 200 = 180 and the top 0.4 * 400 = 160; the whole box comes
    // back, not the outline of the mask.
    EXPECT_EQ(hit->rect, QRectF(QPointF(180, 160), QPointF(220, 240)));
    // With two pictures over each other, the one drawn last wins.
    BubblePageImage top = pageAt(QRectF(100, 0, 200, 400));
    // The colour is the only difference between the two pictures and tells which one was hit.
    top.image.fill(Qt::red);
    const auto topmost = BubbleZoomController::hitTest({page, top}, {200, 200});
    ASSERT_TRUE(topmost);
    EXPECT_EQ(topmost->image.pixelColor(0, 0), QColor(Qt::red));
}

TEST(BubbleZoomTest, TheBubbleGrowsAtMostTwiceAndStaysInsideTheRoom)
{
    // The scale is at most 2 and less if the room, the window without 16 px at each side, is too
    // narrow. In the last case 600 - 32 = 568 px hold a width of 1000, so the scale is 0.568 and
    // the height 113.6. Around the old centre, y = 100, that puts the top at 43.2, while the left
    // edge, which would be 216, is the 16 of the margin.
    struct Case {
        const char* name;
        QRectF rect;
        QSizeF window;
        QRectF expected;
    } cases[] = {
        {"a small bubble doubles around its centre", {400, 300, 100, 50}, {1200, 900}, {350, 275, 200, 100}},
        {"near the right edge it moves left", {1100, 300, 80, 40}, {1200, 900}, {1200 - 16 - 160, 280, 160, 80}},
        {"a bubble larger than the room shrinks", {0, 0, 1000, 200}, {600, 900}, {16, 43.2, 568, 113.6}},
    };
    for (const Case& c : cases) {
        const QRectF target = BubbleZoomOverlay::targetRect(c.rect, c.window);
        EXPECT_NEAR(target.left(), c.expected.left(), 1e-9) << c.name;
        EXPECT_NEAR(target.top(), c.expected.top(), 1e-9) << c.name;
        EXPECT_NEAR(target.width(), c.expected.width(), 1e-9) << c.name;
        EXPECT_NEAR(target.height(), c.expected.height(), 1e-9) << c.name;
        EXPECT_GE(target.left(), 16) << c.name;
        EXPECT_LE(target.right(), c.window.width() - 16 + 1e-9) << c.name;
    }
}

TEST(BubbleZoomTest, TheOverlayOpensAndClosesIn240MsOnATapOrEscape)
{
    // Declared first and so destroyed last: the controller keeps working with a pointer to it.
    ManualAnimationClock clock;
    QWidget window;
    window.resize(800, 600);
    window.show();
    BubbleZoomController controller(&clock);
    // Pictures, page area and tap are all given in screen coordinates; the overlay's own rectangle
    // below is in those of the window.
    const BubblePageImage page = pageAt(QRectF(window.mapToGlobal(QPoint(100, 0)), QSizeF(200, 400)));
    const QPointF tap = window.mapToGlobal(QPoint(200, 200));
    ASSERT_TRUE(controller.tryShow(&window, QRectF(window.mapToGlobal(QPoint(0, 0)), QSizeF(800, 600)), {page}, tap));
    QPointer<BubbleZoomOverlay> overlay = controller.overlay();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->currentRect(), QRectF(QPointF(180, 160), QPointF(220, 240)));
    clock.advance(120);
    // Half the time leaves (1 - 0.5) cubed = 0.125 of the way.
    EXPECT_NEAR(overlay->progress(), 1 - 0.125, 1e-6) << "ease-out cubic at half time";
    clock.advance(120);
    EXPECT_DOUBLE_EQ(overlay->progress(), 1.0);
    // The box of 40 x 80 has doubled, as the window has room for it.
    EXPECT_EQ(overlay->currentRect().size(), QSizeF(80, 160));
    // The cut-out is the page's pixels inside the shape only.
    const QImage& cut = overlay->cutout();
    EXPECT_EQ(cut.pixelColor(cut.width() / 2, cut.height() / 2).alpha(), 255);
    EXPECT_EQ(cut.pixelColor(0, 0).alpha(), 0);

    // Other keys do nothing; Escape closes, the way back shaped by the flipped curve.
    QTest::keyClick(overlay, Qt::Key_A);
    EXPECT_FALSE(overlay->isClosing());
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_TRUE(overlay->isClosing());
    clock.advance(120);
    // With the curve flipped, half the time leaves 0.5 cubed; simply running the opening backwards
    // would still stand at 0.875 here.
    EXPECT_NEAR(overlay->progress(), 0.125, 1e-6);
    // 250 ms in all, past the 240 of the animation. The overlay is deleted through the event loop,
    // hence the wait that follows.
    clock.advance(130);
    ASSERT_TRUE(processEventsUntil([&] { return overlay.isNull(); }));
    EXPECT_FALSE(controller.overlay());

    // A tap anywhere closes it too; a new zoom replaces an open one at once.
    ASSERT_TRUE(controller.tryShow(&window, QRectF(window.mapToGlobal(QPoint(0, 0)), QSizeF(800, 600)), {page}, tap));
    QPointer<BubbleZoomOverlay> first = controller.overlay();
    ASSERT_TRUE(controller.tryShow(&window, QRectF(window.mapToGlobal(QPoint(0, 0)), QSizeF(800, 600)), {page}, tap));
    // The clock has not moved, so the first overlay went without playing its closing animation.
    ASSERT_TRUE(processEventsUntil([&] { return first.isNull(); }));
    QPointer<BubbleZoomOverlay> second = controller.overlay();
    // Far from the bubble on purpose: the overlay takes clicks over its whole surface.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(second->isClosing());
    clock.advance(300);
    ASSERT_TRUE(processEventsUntil([&] { return second.isNull(); }));
    // Outside the page area nothing opens.
    EXPECT_FALSE(controller.tryShow(&window, QRectF(0, 0, 1, 1), {page}, tap));
}
