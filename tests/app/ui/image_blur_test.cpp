#include "app/ui/image_blur.h"

#include <QRandomGenerator>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
        }
    }
    return image;
}

} // namespace

// Rows may be longer than the picture (an image over a buffer of its own): the vertical
// pass must step by the row's length, not the width.
TEST(ImageBlurTest, APictureWithPaddedRowsBlursAsTheSamePictureStoredTight)
{
    const QImage tight = noise(37, 23);
    const int stride = (37 + 5) * 4;
    std::vector<uchar> buffer(size_t(stride) * 23, 0xAB);
    for (int y = 0; y < 23; ++y) {
        std::memcpy(buffer.data() + size_t(y) * stride, tight.constScanLine(y), 37 * 4);
    }
    QImage padded(buffer.data(), 37, 23, stride, QImage::Format_ARGB32_Premultiplied);

    const QImage expected = ImageBlur::blurQuarter(tight, 12);
    const QImage blurred = ImageBlur::blurQuarter(std::move(padded), 12);

    ASSERT_EQ(blurred.size(), expected.size());
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
            ASSERT_EQ(blurred.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
        }
    }
}

// A lone bright dot spreads the same way left and right, and up and down (the rows' pass
// rounds before the columns' does, so the two directions need not match), and keeps its light.
TEST(ImageBlurTest, ADotSpreadsEvenlyInBothDirections)
{
    QImage image(41, 41, QImage::Format_ARGB32_Premultiplied);
    image.fill(qRgb(0, 0, 0));
    image.setPixel(20, 20, qRgb(255, 255, 255));

    const QImage blurred = ImageBlur::blurQuarter(image, 8);

    long total = 0;
    for (int y = 0; y < 41; ++y) {
        for (int x = 0; x < 41; ++x) {
            total += qRed(blurred.pixel(x, y));
        }
    }
    EXPECT_GT(qRed(blurred.pixel(20, 20)), 0);
    EXPECT_LT(qRed(blurred.pixel(20, 20)), 255);
    EXPECT_GT(qRed(blurred.pixel(18, 20)), 0);
    for (int d = 1; d <= 4; ++d) {
        EXPECT_EQ(blurred.pixel(20 - d, 20), blurred.pixel(20 + d, 20)) << d;
        EXPECT_EQ(blurred.pixel(20, 20 - d), blurred.pixel(20, 20 + d)) << d;
    }
    // Integer means lose a little of the dot's light at each pass, never gain any.
    EXPECT_LE(total, 255);
    EXPECT_GT(total, 255 / 4);
}
