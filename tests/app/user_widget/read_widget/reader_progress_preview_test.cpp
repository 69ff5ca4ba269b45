/*
 * Tests the page preview shown while the reader moves through a book: the row of tiles, the
 * controller that decides when a page has settled, and the slide to a new centre. The controller
 * and the overlay both take a manual clock, so the time limits are checked to the millisecond
 * without waiting.
 */
#include "app/user_widget/read_widget/reader_progress_preview_controller.h"
#include "app/user_widget/read_widget/reader_progress_preview_overlay.h"

#include "platform/animation_clock.h"

#include <gtest/gtest.h>

namespace {

TEST(ReaderProgressPreviewTest, TileCountIsOddFromThreeToNine)
{
    // The widths from 346 to 700 rise by 118. The count stays at 3 for 464 and at 5 for 700,
    // because an even number of tiles would have no centre. Width 0 still gives 3 tiles, and 9 is
    // the upper limit.
    const std::pair<double, int> cases[] = {{0, 3},   {300, 3},  {346, 3},  {464, 3},  {582, 5},
                                            {700, 5}, {1054, 9}, {1172, 9}, {2000, 9}};
    for (const auto& [width, count] : cases) {
        EXPECT_EQ(ReaderProgressPreviewOverlay::pageCountForWidth(width), count) << width;
    }
    // Pages count from 0. With page 0 in the centre of five tiles, the two on the left have no
    // page and become placeholders.
    const QList<ReaderProgressPreviewPage> pages = ReaderProgressPreviewOverlay::pagesAround(0, 10, 5, false);
    ASSERT_EQ(pages.size(), 5);
    EXPECT_TRUE(pages[0].isPlaceholder && pages[1].isPlaceholder);
    EXPECT_TRUE(pages[2].isCenter);
    EXPECT_EQ(pages[2].positionText, QStringLiteral("1 / 10"));
    // Mirrored, the row around page 4 runs 5, 4, 3.
    EXPECT_EQ(ReaderProgressPreviewOverlay::pagesAround(4, 10, 3, true).front().page, 5) << "mirrored";
}

TEST(ReaderProgressPreviewTest, SettlesOnce120MsAfterTheLastShowOfAPage)
{
    ManualAnimationClock clock;
    ReaderProgressPreviewController preview(&clock);
    int rebuilds = 0;
    const auto rebuild = [&] { ++rebuilds; };
    preview.show(4, rebuild);
    EXPECT_TRUE(preview.visible());
    EXPECT_EQ(rebuilds, 1);
    clock.advance(100);
    preview.show(4, rebuild); // the same page pushes the settle moment on
    clock.advance(100);
    // 200 ms have passed since the first show but only 100 since the second, so 20 more are
    // needed.
    EXPECT_FALSE(preview.settled());
    clock.advance(20);
    EXPECT_TRUE(preview.settled());
    EXPECT_EQ(preview.settledPage(), 4);
    EXPECT_EQ(rebuilds, 2);
    preview.show(4, rebuild);
    clock.advance(200);
    EXPECT_EQ(rebuilds, 2) << "a settled page is not settled again";

    preview.show(5, rebuild);
    EXPECT_FALSE(preview.settled());
    EXPECT_EQ(rebuilds, 3);
    // Hiding page 5 before its 120 ms are over cancels the settling. The one further rebuild comes
    // from hide itself.
    preview.hide(rebuild);
    clock.advance(200);
    EXPECT_FALSE(preview.settled());
    EXPECT_FALSE(preview.visible());
    EXPECT_EQ(rebuilds, 4);
    EXPECT_EQ(clock.users(), 0);
}

TEST(ReaderProgressPreviewTest, ANewCentreSlidesInFromTheSideTheReaderMovesTo)
{
    // Both rows start from page 4. Moving on to 6 gives direction 1 and back to 2 gives -1; a
    // reversed row turns the sign round.
    struct Case {
        bool reversed;
        int to;
        double direction;
    };
    for (const Case& c : {Case{false, 6, 1}, Case{false, 2, -1}, Case{true, 6, -1}}) {
        ManualAnimationClock clock;
        ReaderProgressPreviewOverlay overlay(&clock);
        overlay.setPages(ReaderProgressPreviewOverlay::pagesAround(4, 10, 3, c.reversed), c.reversed);
        // The first row appears in place, so it does not count as a new generation.
        EXPECT_EQ(overlay.generation(), 0);
        overlay.setPages(ReaderProgressPreviewOverlay::pagesAround(c.to, 10, 3, c.reversed), c.reversed);
        EXPECT_EQ(overlay.generation(), 1);
        EXPECT_EQ(overlay.direction(), c.direction);
        EXPECT_EQ(overlay.slideProgress(), 0);
        clock.advance(80);
        // The slide takes 160 ms, so 80 ms is half way.
        EXPECT_DOUBLE_EQ(overlay.slideProgress(), 0.5);
        clock.advance(80);
        EXPECT_EQ(clock.users(), 0) << "the slide ended";
        // Back to the first centre is a new row too.
        overlay.setPages(ReaderProgressPreviewOverlay::pagesAround(4, 10, 3, c.reversed), c.reversed);
        EXPECT_EQ(overlay.generation(), 2);
    }
}

} // namespace
