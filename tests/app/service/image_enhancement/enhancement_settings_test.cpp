/*
 * Checks the parts of image enhancement that need no model: reading stored settings, the sharpen
 * filter and the final premultiplication. Pixels are plain byte arrays with four bytes per pixel
 * in the order red, green, blue, alpha, built by greyImage or noiseImage and read back through
 * red. The filter tests cover its arithmetic, the inputs it must leave alone and how often it asks
 * whether to stop.
 */
#include "app/model/image_enhancement_method.h"
#include "app/service/image_enhancement/image_enhancement_worker.h"
#include "app/service/image_enhancement/sharpen_filter.h"
#include "app/service/image_enhancement/waifu2x_preload_config.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/image_enhancement/enhancement_test_support.h"

#include <gtest/gtest.h>

namespace {

const EnhancementCancelTest never = [] { return false; };

QByteArray greyImage(int width, int height, uchar value, uchar alpha = 255)
{
    QByteArray pixels;
    for (int i = 0; i < width * height; ++i) {
        pixels.append(static_cast<char>(value)).append(static_cast<char>(value)).append(static_cast<char>(value));
        pixels.append(static_cast<char>(alpha));
    }
    return pixels;
}

// The cast matters where char is signed: a stored 255 would otherwise compare as -1.
uchar red(const QByteArray& pixels, int width, int x, int y)
{
    return static_cast<uchar>(pixels[(y * width + x) * 4]);
}

} // namespace

TEST(EnhancementSettingsTest, MethodAndPreloadCountReadTheirStoredTexts)
{
    // Matching is exact, so a capital letter or a leading space is enough to fall through to
    // sharpen.
    const struct {
        const char* text;
        ImageEnhancementMethod method;
    } methods[] = {{"waifu2x", ImageEnhancementMethod::waifu2x}, {"acnet", ImageEnhancementMethod::acnet},
                   {"sharpen", ImageEnhancementMethod::sharpen}, {"Waifu2x", ImageEnhancementMethod::sharpen},
                   {"", ImageEnhancementMethod::sharpen},        {" acnet", ImageEnhancementMethod::sharpen}};
    for (const auto& c : methods) {
        EXPECT_EQ(parseImageEnhancementMethod(QLatin1String(c.text)), c.method) << c.text;
    }
    EXPECT_EQ(imageEnhancementMethodText(ImageEnhancementMethod::acnet), QLatin1String("ImageEnhancementMethod.acnet"));

    // Readable numbers are clamped to 1 to 5, so 9 gives 5 and -4 gives 1. Text that is no number,
    // or one too large to read, gives 2.
    const struct {
        const char* text;
        int count;
    } counts[] = {{"0", 1}, {"9", 5}, {"abc", 2}, {"3", 3}, {"", 2}, {"-4", 1}, {"99999999999999999999", 2}};
    for (const auto& c : counts) {
        EXPECT_EQ(Waifu2xPreloadConfig::parseCount(QLatin1String(c.text)), c.count) << c.text;
    }
    EXPECT_EQ(Waifu2xPreloadConfig::effectiveCount(ImageEnhancementMethod::sharpen, 4), 4);
    // For the two model methods the result is 2 whether 4 or 1 was asked for; sharpen keeps its 4.
    EXPECT_EQ(Waifu2xPreloadConfig::effectiveCount(ImageEnhancementMethod::waifu2x, 4), 2);
    EXPECT_EQ(Waifu2xPreloadConfig::effectiveCount(ImageEnhancementMethod::acnet, 1), 2);
}

// A white dot on black: the centre stays 255, its four neighbours go to -153 and clamp at
// 0; a mid grey dot shows the exact arithmetic on the ring around it.
TEST(SharpenFilterTest, SharpensWithTheLaplacianKernelAndKeepsEdgesAndAlpha)
{
    QByteArray dot = greyImage(5, 5, 0, 77);
    // Byte (2 * 5 + 2) * 4 = 48 is the red of the centre pixel; green and blue stay as they were.
    dot[(2 * 5 + 2) * 4] = char(255);
    const auto out = SharpenFilter::apply(dot, 5, 5, never);
    ASSERT_TRUE(out);
    EXPECT_EQ(red(*out, 5, 2, 2), 255);
    EXPECT_EQ(red(*out, 5, 1, 2), 0);
    EXPECT_EQ(red(*out, 5, 2, 3), 0);

    QByteArray grey = greyImage(5, 5, 100, 77);
    grey[(2 * 5 + 2) * 4] = char(120);
    const auto sharpened = SharpenFilter::apply(grey, 5, 5, never);
    ASSERT_TRUE(sharpened);
    EXPECT_EQ(red(*sharpened, 5, 2, 2), 168); // 3.4 * 120 - 0.6 * 400
    EXPECT_EQ(red(*sharpened, 5, 1, 2), 88);  // 3.4 * 100 - 0.6 * 420
    // A diagonal neighbour of the dot does not feel it: 3.4 * 100 - 0.6 * 400 = 100.
    EXPECT_EQ(red(*sharpened, 5, 1, 1), 100);
    EXPECT_EQ(red(*sharpened, 5, 2, 0), 100); // the border row stays
    for (qsizetype i = 3; i < sharpened->size(); i += 4) {
        ASSERT_EQ(static_cast<uchar>((*sharpened)[i]), 77);
    }
}

TEST(SharpenFilterTest, FlatAndThinImagesComeBackUnchanged)
{
    // The weights add up to 3.4 - 4 * 0.6 = 1, so a flat area keeps its value. An image under
    // three pixels wide or high has no pixel with four neighbours.
    const struct {
        int width, height;
        QByteArray pixels;
    } cases[] = {{40, 40, greyImage(40, 40, 123)}, {2, 9, noiseImage(2, 9, 3)}, {9, 2, noiseImage(9, 2, 4)},
                 {1, 1, noiseImage(1, 1, 5)},      {0, 0, QByteArray()}};
    for (const auto& c : cases) {
        const auto out = SharpenFilter::apply(c.pixels, c.width, c.height, never);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, c.pixels) << c.width << "x" << c.height;
    }
    // A 2 by 2 image needs 16 bytes.
    EXPECT_THROW(SharpenFilter::apply(QByteArray(15, 0), 2, 2, never), ArgumentError);
}

TEST(SharpenFilterTest, CancelIsAskedEveryThirtyTwoRows)
{
    int asked = 0;
    // Answers true on the fourth question; the cancelled filter then returns an empty optional.
    const EnhancementCancelTest count = [&] { return ++asked > 3; };
    EXPECT_FALSE(SharpenFilter::apply(greyImage(10, 200, 9), 10, 200, count));
    EXPECT_EQ(asked, 4); // before, at rows 1 and 33, then cancelled at row 65
    asked = 0;
    // Never true here, so this one only counts.
    const EnhancementCancelTest counting = [&] { return ++asked < 0; };
    EXPECT_TRUE(SharpenFilter::apply(greyImage(10, 200, 9), 10, 200, counting));
    EXPECT_EQ(asked, 2 + 7); // rows 1, 33, ..., 193
}

TEST(EnhancementWorkerPixelsTest, PremultipliesRoundingDownAfterAddingHalf)
{
    // The explicit length 4 keeps the zero alpha byte, which would otherwise end the string. With
    // alpha 1, 255 becomes 1, while 1 and 2 round to 0.
    QByteArray pixels = QByteArray("\xff\xff\xff\x80", 4) + QByteArray("\x0a\x14\x1e\xff", 4) +
                        QByteArray("\xc8\x64\x01\x00", 4) + QByteArray("\xff\x01\x02\x01", 4);
    premultiplyEnhancedPixels(pixels);
    EXPECT_EQ(pixels.toHex(), QByteArray("80808080") + "0a141eff" + "00000000" + "01000001");
}
