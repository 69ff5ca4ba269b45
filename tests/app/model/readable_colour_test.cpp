#include "app/model/readable_colour.h"

#include <gtest/gtest.h>

namespace {

using ReadableColour::contrast;
using ReadableColour::over;
using ReadableColour::readableOn;

TEST(ReadableColourTest, AnInkThatFallsShortGainsOpacityThenLightnessAndOneThatReadsStays)
{
    const struct {
        const char* name;
        QColor ink, ground;
        bool kept;
        bool opaque;
    } cases[] = {
        {"dark grey on white reads", QColor(0x33, 0x33, 0x33), Qt::white, true, true},
        {"black at 54 % on sand falls short", QColor(0, 0, 0, 138), QColor(0xDF, 0xC4, 0xA1), false, false},
        {"white at 60 % on black reads", QColor(255, 255, 255, 153), Qt::black, true, false},
        {"white on mid grey turns dark", Qt::white, QColor(0x88, 0x88, 0x88), false, true},
        {"grey on the same grey", QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77), false, true},
        {"pale blue on dark blue turns lighter", QColor(0x6F, 0xBF, 0xCC), QColor(0x00, 0x2F, 0x59), true, true},
        {"dark red on red", QColor(0xA0, 0x10, 0x10), QColor(0xE5, 0x19, 0x19), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor made = readableOn(c.ink, c.ground);
        EXPECT_GE(contrast(over(made, c.ground), c.ground), 4.5);
        EXPECT_EQ(made == c.ink.toRgb(), c.kept);
        EXPECT_EQ(made.alpha() == 255, c.opaque);
    }
    // Black at 54 % on sand needs only a little more of itself.
    const QColor bar = readableOn(QColor(0, 0, 0, 138), QColor(0xDF, 0xC4, 0xA1));
    EXPECT_EQ(bar.rgb() & 0xFFFFFF, 0u);
    EXPECT_LT(bar.alpha(), 200);
    // The large-text ratio asks less.
    EXPECT_EQ(readableOn(QColor(0x94, 0x94, 0x94), Qt::white, 3.0), QColor(0x94, 0x94, 0x94));
    EXPECT_NEAR(contrast(Qt::black, Qt::white), 21.0, 0.01);
}

} // namespace
