/*
 * Checks where a footnote card goes for a given layer, its insets, the tapped anchor and the
 * bounds of the note. `place` is a plain calculation, so each row lists the input with the card,
 * the side, the content scale and the tail position expected from it. The second test covers a
 * layer whose insets leave no room at all.
 */
#include "reader_core/src/layout/reader_footnote_bubble/reader_footnote_bubble_layout.h"

#include <gtest/gtest.h>

namespace {

TEST(ReaderFootnoteBubbleLayoutTest, SizesAndPlacesTheCard)
{
    struct Case {
        const char* name;
        QSizeF layer;
        QMarginsF padding;
        QPointF anchor;
        QRectF content;
        QRectF card;
        bool below;
        double scale;
        double tipX;
    };
    // Layer 424 x 1024 with no insets: usable area (12, 12)-(412, 1012).
    const QSizeF layer(424, 1024);
    // The card adds 32 to the content's width and 60 to its height, and starts 10 from the anchor.
    // Width 40 gives 72, raised to 80; centred on x = 20 it would start at -20, so it moves to 12,
    // and the tail goes from 8 to 20. For width 736 the scale is (400 - 32) / 736 = 0.5, and the
    // height 100 * 0.5 + 60 = 110. With 350 below, the card stays below and is cut to 338,
    // although 650 above would hold all 600. In the lowest layer it is pushed up to 82 - 60 = 22
    // and covers the anchor.
    const std::vector<Case> cases = {
        {"an empty note is 80 x 60", layer, {}, {200, 100}, QRectF(0, 0, 0, 0), QRectF(160, 110, 80, 60), true, 1, 40},
        {"a narrow note keeps the tail 20 from the end", layer, {}, {20, 100}, QRectF(0, 0, 40, 100),
         QRectF(12, 110, 80, 160), true, 1, 20},
        {"a wide note is scaled to the area", layer, {}, {200, 100}, QRectF(0, 0, 736, 100),
         QRectF(12, 110, 400, 110), true, 0.5, 188},
        {"200 below and 500 above with 300 natural: above", QSizeF(424, 724), {}, {200, 512},
         QRectF(0, 0, 100, 240), QRectF(134, 202, 132, 300), false, 1, 66},
        {"350 below and 600 natural: below at 338", layer, {}, {200, 662}, QRectF(0, 0, 100, 540),
         QRectF(134, 672, 132, 338), true, 1, 66},
        {"an anchor inside the insets is clamped first", layer, QMarginsF(0, 100, 0, 0), {200, 30},
         QRectF(0, 0, 100, 40), QRectF(134, 122, 132, 100), true, 1, 66},
        {"little room on either side still gives 60", QSizeF(424, 94), {}, {200, 47}, QRectF(0, 0, 100, 400),
         QRectF(134, 22, 132, 60), true, 1, 66},
    };
    for (const Case& c : cases) {
        const auto placed = ReaderFootnoteBubbleLayout::place(c.layer, c.padding, c.anchor, c.content);
        EXPECT_EQ(placed.card, c.card) << c.name;
        EXPECT_EQ(placed.below, c.below) << c.name;
        EXPECT_DOUBLE_EQ(placed.scale, c.scale) << c.name;
        EXPECT_DOUBLE_EQ(placed.tipX, c.tipX) << c.name;
    }
}

TEST(ReaderFootnoteBubbleLayoutTest, TinyLayersGiveACardWithoutCrashing)
{
    // The insets take 40 from a side of 10, so the usable area is negative. Only the sizes are
    // checked, which must not turn negative with it.
    const auto placed = ReaderFootnoteBubbleLayout::place(QSizeF(10, 10), QMarginsF(20, 20, 20, 20), {5, 5},
                                                          QRectF(0, 0, 100, 100));
    EXPECT_GE(placed.card.width(), 0);
    EXPECT_GE(placed.card.height(), 0);
}

} // namespace
