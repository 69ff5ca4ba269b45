/*
 * Checks where the selection bubble goes and how its tail is drawn, using plain geometry without
 * any widget. make cuts the selected rectangles to the view and works out the usable area, place
 * picks a side for a card of a given size, and tail turns such a placement into a triangle in the
 * card's own coordinates. The expected numbers fix a 12 pixel inset from the view's edges and a 24
 * pixel gap between card and text.
 */
#include "reader_core/src/layout/reader_selection_bubble/reader_selection_bubble_layout.h"

#include <gtest/gtest.h>

namespace {

using Direction = ReaderSelectionBubbleLayout::TailDirection;

const QSizeF view(400, 800);
const QSizeF card(200, 60);

TEST(ReaderSelectionBubbleLayoutTest, PicksThePlaceCoveringLeastText)
{
    struct Case {
        const char* name;
        std::vector<QRectF> rects;
        QPointF position;
        Direction direction;
        QPointF anchor;
    };
    // Above, the card's top is 400 - 60 - 24 = 316. Below, a centre of 70 would put its left edge
    // at -30, so it is held at 12. Beside the text, the right side centres on the last rectangle
    // and the left side on the first.
    const std::vector<Case> cases = {
        {"room everywhere: above wins the tie, centred on the first line",
         {QRectF(50, 400, 300, 20), QRectF(20, 420, 100, 20)},
         {100, 316},
         Direction::down,
         {200, 400}},
        {"near the top: below, centred on the last line",
         {QRectF(50, 20, 300, 20), QRectF(20, 40, 100, 20)},
         {12, 84},
         Direction::up,
         {70, 60}},
        {"the whole height selected with room on the right",
         {QRectF(20, 0, 100, 400), QRectF(20, 400, 100, 400)},
         {144, 570},
         Direction::left,
         {120, 600}},
        {"the whole height selected with room on the left",
         {QRectF(260, 0, 140, 400), QRectF(260, 400, 140, 400)},
         {36, 170},
         Direction::right,
         {260, 200}},
    };
    for (const Case& c : cases) {
        const auto layout = ReaderSelectionBubbleLayout::make(c.rects, view, {});
        // Stops here on an empty result, since the next line dereferences it.
        ASSERT_TRUE(layout) << c.name;
        const auto placement = layout->place(card);
        EXPECT_EQ(placement.position, c.position) << c.name;
        EXPECT_EQ(placement.tailDirection, c.direction) << c.name;
        EXPECT_EQ(placement.tailAnchor, c.anchor) << c.name;
    }
}

TEST(ReaderSelectionBubbleLayoutTest, ShowsNothingWithoutVisibleTextOrArea)
{
    EXPECT_FALSE(ReaderSelectionBubbleLayout::make({QRectF(0, 900, 50, 20)}, view, {}));
    EXPECT_FALSE(ReaderSelectionBubbleLayout::make({QRectF(10, 10, 0, 20)}, view, {}));
    EXPECT_FALSE(ReaderSelectionBubbleLayout::make({}, view, {}));
    // The margins leave 20 of 800 pixels in height, less than the two 12 pixel insets need.
    EXPECT_FALSE(ReaderSelectionBubbleLayout::make({QRectF(10, 10, 50, 20)}, view, QMarginsF(0, 390, 0, 390)));
    // A rectangle partly in the view is cut to it.
    const auto cut = ReaderSelectionBubbleLayout::make({QRectF(-20, 10, 50, 20)}, view, {});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->rects().front(), QRectF(0, 10, 30, 20));
}

TEST(ReaderSelectionBubbleLayoutTest, CardKeepsToTheAreaAndWidthCap)
{
    const auto wide = ReaderSelectionBubbleLayout::make({QRectF(10, 10, 50, 20)}, QSizeF(1000, 500),
                                                        QMarginsF(0, 40, 0, 30));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->maxCardSize(), QSizeF(350, 406));
    // The top is 40 + 12 = 52 and the height 500 - 40 - 30 - 24 = 406; the card's width is capped
    // at 350 although 976 is free.
    EXPECT_EQ(wide->area(), QRectF(12, 52, 976, 406));
    const auto narrow = ReaderSelectionBubbleLayout::make({QRectF(10, 10, 50, 20)}, QSizeF(200, 500), {});
    // Below the cap the area decides: 200 - 24 = 176.
    EXPECT_EQ(narrow->maxCardSize().width(), 176);
}

TEST(ReaderSelectionBubbleLayoutTest, TailStaysOnTheEdgeAwayFromCorners)
{
    struct Case {
        const char* name;
        ReaderSelectionBubbleLayout::Placement placement;
        QSizeF size;
        std::vector<QPointF> triangle;
    };
    // The tail's centre keeps 18 pixels from either end of its edge, so an anchor at -100 relative
    // to the card moves to 18 and one at 500 to 182. On a 20 pixel edge those limits cross, and
    // the middle, 10, is used. The tip stands 8 pixels out however far away the anchor is.
    const std::vector<Case> cases = {
        {"pointing down at the middle", {{0, 0}, {100, 90}, Direction::down}, card,
         {{92, 60}, {100, 68}, {108, 60}}},
        {"anchor far left of the card", {{100, 0}, {0, -30}, Direction::up}, card, {{10, 0}, {18, -8}, {26, 0}}},
        {"anchor past the right end", {{0, 0}, {500, 0}, Direction::up}, card, {{174, 0}, {182, -8}, {190, 0}}},
        {"on the right edge", {{0, 0}, {300, 30}, Direction::right}, card, {{200, 22}, {208, 30}, {200, 38}}},
        {"on the left edge of a tiny card", {{0, 0}, {-20, 0}, Direction::left}, QSizeF(20, 20),
         {{0, 2}, {-8, 10}, {0, 18}}},
    };
    for (const Case& c : cases) {
        // Corners are compared in order along the edge, with the tip between the two base points.
        EXPECT_EQ(ReaderSelectionBubbleLayout::tail(c.placement, c.size), c.triangle) << c.name;
    }
}

} // namespace
