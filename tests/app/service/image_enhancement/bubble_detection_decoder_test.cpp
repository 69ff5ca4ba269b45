/*
 * Paints logits by hand and checks the speech-bubble regions BubbleDetectionDecoder makes of them.
 * A test starts from a frame where nothing scores, marks pixels or discs, and passes it to fast()
 * with the size of the page image, which decides the letterbox and how much each pixel counts.
 * Painting is done in pixels of the model frame, while region rectangles come back as fractions
 * from 0 to 1. The other tests cover the letterbox alone, logit lists of the wrong length and the
 * comparison of two results.
 */
#include "app/service/image_enhancement/bubble_detection_decoder.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kW = BubbleDetectionDecoder::kFrameWidth;

// Logits of an empty frame: nothing is a bubble anywhere.
std::vector<float> emptyLogits()
{
    std::vector<float> logits(size_t(BubbleDetectionDecoder::kLogitCount), -8.0f);
    return logits;
}

// The frame is stored row by row with three logits per pixel, so pixel (1, 0) starts at index 3.
// The middle channel keeps its -8. Nothing checks the range: x and y must lie inside the frame.
void markPixel(std::vector<float>& logits, int x, int y, float c0, float c2)
{
    const size_t i = (size_t(y) * kW + x) * 3;
    logits[i] = c0;
    logits[i + 2] = c2;
}

// Marks the pixels up to r from the centre, so the disc is 2r + 1 wide: 81 for r = 40. Parts
// outside the frame are left out, which lets a test place a disc over the edge.
void markDisc(std::vector<float>& logits, int cx, int cy, int r, float c0 = 6, float c2 = 6)
{
    for (int y = cy - r; y <= cy + r; ++y) {
        for (int x = cx - r; x <= cx + r; ++x) {
            if (x >= 0 && x < kW && y >= 0 && y < BubbleDetectionDecoder::kFrameHeight &&
                (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                markPixel(logits, x, y, c0, c2);
            }
        }
    }
}

} // namespace

TEST(BubbleDetectionDecoder, LetterboxCentresTheImageInTheModelFrame)
{
    // The image is scaled to fit 768 x 1024, small ones upwards too, and centred. 1600 x 800
    // scales by 0.48 to 768 x 384, leaving (1024 - 384) / 2 = 320 above; 100 x 1000 scales by
    // 1.024 to a width of 102, leaving 333 on the left.
    struct Case {
        int width, height;
        BubbleLetterbox expected;
    } cases[] = {
        {1, 1, {0, 128, 768, 768}},
        {768, 1024, {0, 0, 768, 1024}},
        {1200, 1600, {0, 0, 768, 1024}},
        {1600, 800, {0, 320, 768, 384}},
        {100, 1000, {333, 0, 102, 1024}},
    };
    for (const Case& c : cases) {
        const BubbleLetterbox box = BubbleDetectionDecoder::letterbox(c.width, c.height);
        EXPECT_EQ(box.left, c.expected.left) << c.width << "x" << c.height;
        EXPECT_EQ(box.top, c.expected.top) << c.width << "x" << c.height;
        EXPECT_EQ(box.contentWidth, c.expected.contentWidth) << c.width << "x" << c.height;
        EXPECT_EQ(box.contentHeight, c.expected.contentHeight) << c.width << "x" << c.height;
    }
}

TEST(BubbleDetectionDecoder, BlobsBecomeRegionsByScoreAndSize)
{
    struct Case {
        const char* name;
        int width, height;
        std::function<void(std::vector<float>&)> paint;
        int regions;
    };
    // The size limit is 60 pixels of the page image, not of the frame. At 768 x 1024 the two are
    // the same; at 1200 x 1600 a frame pixel covers 1.5625 squared, about 2.44, so 24 give 58.6
    // and are dropped while 25 give 61.
    const Case cases[] = {
        {"two discs", 768, 1024,
         [](auto& l) {
             markDisc(l, 200, 300, 40, 6, 3);
             markDisc(l, 500, 700, 30, 6, 9);
         },
         2},
        {"a blob scoring half (channel 2 against it)", 768, 1024, [](auto& l) { markDisc(l, 300, 300, 40, 6, -6); }, 0},
        {"59 pixels are too small", 768, 1024,
         [](auto& l) {
             for (int x = 0; x < 59; ++x) {
                 markPixel(l, 100 + x, 100, 6, 6);
             }
         },
         0},
        {"60 pixels are a bubble", 768, 1024,
         [](auto& l) {
             for (int x = 0; x < 60; ++x) {
                 markPixel(l, 100 + x, 100, 6, 6);
             }
         },
         1},
        {"at 1200 x 1600 each pixel counts 2.44: 24 pixels are dropped", 1200, 1600,
         [](auto& l) {
             for (int x = 0; x < 24; ++x) {
                 markPixel(l, 100 + x, 100, 6, 6);
             }
         },
         0},
        {"and 25 survive", 1200, 1600,
         [](auto& l) {
             for (int x = 0; x < 25; ++x) {
                 markPixel(l, 100 + x, 100, 6, 6);
             }
         },
         1},
        {"pixels touching at a corner are one blob", 768, 1024,
         [](auto& l) {
             // If only shared edges joined pixels, this diagonal would fall into 70 blobs of one
             // pixel, all too small, and no region would be left.
             for (int i = 0; i < 70; ++i) {
                 markPixel(l, 100 + i, 100 + i, 6, 6);
             }
         },
         1},
        {"the letterbox margins never start or join a blob", 1600, 800,
         [](auto& l) {
             // The content covers rows 320 to 703. This disc ends at row 160, so it must give
             // nothing, and the next one counts only from row 320 down.
             markDisc(l, 300, 100, 60);  // above the content (top 320)
             markDisc(l, 500, 330, 40);  // straddles the content's top edge
         },
         1},
    };
    for (const Case& c : cases) {
        std::vector<float> logits = emptyLogits();
        c.paint(logits);
        const QList<BubbleRegion> regions = BubbleDetectionDecoder::fast(logits, c.width, c.height);
        // Stops at the first case with a wrong count; the cases after it do not run.
        ASSERT_EQ(regions.size(), c.regions) << c.name;
        for (const BubbleRegion& region : regions) {
            EXPECT_GE(region.score, 0.75) << c.name;
            EXPECT_GE(region.rect.left, 0.0) << c.name;
            EXPECT_GE(region.rect.top, 0.0) << c.name;
            EXPECT_LE(region.rect.right, 1.0) << c.name;
            EXPECT_LE(region.rect.bottom, 1.0) << c.name;
            // The mask holds one byte for each pixel of the region's box.
            EXPECT_EQ(region.mask.size(), qsizetype(region.maskWidth) * region.maskHeight) << c.name;
        }
    }
}

TEST(BubbleDetectionDecoder, DiscRegionsHaveTheirPlaceShapeAndOrder)
{
    std::vector<float> logits = emptyLogits();
    // The larger disc is painted first and lies higher in the frame, so finding it second shows
    // that the order comes from the score.
    markDisc(logits, 200, 300, 40, 6, 3);
    markDisc(logits, 500, 700, 30, 6, 9);
    const QList<BubbleRegion> regions = BubbleDetectionDecoder::fast(logits, 768, 1024);
    ASSERT_EQ(regions.size(), 2);
    // The better score first: the second disc's channel 2 is higher.
    const BubbleRegion& small = regions[0];
    const BubbleRegion& large = regions[1];
    EXPECT_GT(small.score, large.score);
    // Box = blob +5 margin on each side (end exclusive +6), normalised to the frame.
    EXPECT_DOUBLE_EQ(large.rect.left, (200 - 40 - 5) / 768.0);
    EXPECT_DOUBLE_EQ(large.rect.right, (200 + 40 + 6) / 768.0);
    EXPECT_DOUBLE_EQ(large.rect.top, (300 - 40 - 5) / 1024.0);
    // The disc covers columns 160 to 240, which is 81, and 5 more on each side make 91.
    EXPECT_EQ(large.maskWidth, 80 + 11);
    EXPECT_TRUE(large.contains({200 / 768.0, 300 / 1024.0}));
    EXPECT_TRUE(small.contains({500 / 768.0, 700 / 1024.0}));
    // A corner of the box lies outside the round shape; the right edge is outside the box.
    EXPECT_FALSE(large.contains({large.rect.left + 0.001, large.rect.top + 0.001}));
    // The right edge is exclusive: a point exactly on it is not in the region.
    EXPECT_FALSE(large.contains({large.rect.right, 300 / 1024.0}));
    EXPECT_FALSE(large.contains({500 / 768.0, 700 / 1024.0}));
}

TEST(BubbleDetectionDecoder, ABlobAtTheContentEdgeGetsNoMarginBeyondIt)
{
    std::vector<float> logits = emptyLogits();
    // The disc would span columns -28 to 32, and only 0 to 32 are painted. A margin of 5 would
    // begin at -5, so the box has to stop at 0.
    markDisc(logits, 2, 500, 30); // runs off the frame's left edge
    const QList<BubbleRegion> regions = BubbleDetectionDecoder::fast(logits, 768, 1024);
    ASSERT_EQ(regions.size(), 1);
    EXPECT_EQ(regions[0].rect.left, 0.0);
}

TEST(BubbleDetectionDecoder, ALogitListOfAnyOtherLengthIsRefused)
{
    // The last size is one whole pixel too many, so a check for a multiple of three would not be
    // enough.
    for (const size_t size : {size_t(0), size_t(BubbleDetectionDecoder::kLogitCount - 1),
                              size_t(BubbleDetectionDecoder::kLogitCount + 3)}) {
        try {
            BubbleDetectionDecoder::fast(std::vector<float>(size, 0.0f), 768, 1024);
            // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW
            // because the message is compared too.
            ADD_FAILURE() << size;
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid ZazidoRoz tensor"));
        }
    }
}

TEST(BubbleDetectionDecoder, MasksAgreeOnlyForTheSameBubbles)
{
    std::vector<float> logits = emptyLogits();
    markDisc(logits, 200, 300, 40);
    markDisc(logits, 500, 700, 30);
    const QList<BubbleRegion> two = BubbleDetectionDecoder::fast(logits, 768, 1024);
    // Paints over the same logits; the regions in two are already decoded and stay as they were.
    // The old disc lies wholly inside the new one but fills only about 76 % of it, which must not
    // pass as the same bubble.
    markDisc(logits, 200, 300, 46); // the first one grown
    const QList<BubbleRegion> grown = BubbleDetectionDecoder::fast(logits, 768, 1024);
    // The same bubbles in another order must still agree, so regions cannot simply be compared
    // index by index.
    QList<BubbleRegion> reversed(two.rbegin(), two.rend());
    QList<BubbleRegion> shapeChanged = two;
    // Taking a writable reference separates this copy from two, which keeps its full mask for the
    // comparison below. The rectangle does not change, so only a look at the mask itself can tell
    // the two apart.
    QByteArray& mask = shapeChanged[0].mask;
    for (qsizetype i = 0; i < mask.size() / 2; ++i) {
        mask[i] = 0; // top half gone, same box
    }
    EXPECT_TRUE(BubbleDetectionDecoder::masksAgree({}, {}));
    EXPECT_TRUE(BubbleDetectionDecoder::masksAgree(two, two));
    EXPECT_TRUE(BubbleDetectionDecoder::masksAgree(reversed, two));
    EXPECT_FALSE(BubbleDetectionDecoder::masksAgree(two.mid(0, 1), two));
    EXPECT_FALSE(BubbleDetectionDecoder::masksAgree(grown, two));
    EXPECT_FALSE(BubbleDetectionDecoder::masksAgree(shapeChanged, two));
}
