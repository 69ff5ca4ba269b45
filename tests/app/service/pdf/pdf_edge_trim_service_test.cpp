/*
 * Measures the plain margins of small painted pages and compares them with fractions of the page
 * worked out by hand. Painted images are turned into the renderer's packed pixel layout and given
 * to the service; malformed buffers go through its asynchronous entry point and must come back
 * without any trim.
 */
#include "app/service/pdf/pdf_edge_trim_service.h"

#include "tests/support/async_test.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A rendered page as the PDF renderer hands it over: B, G, R, A bytes, rows packed.
PdfRawPixels raw(const QImage& page)
{
    // ARGB32 is a 32-bit word with alpha on top, which on a little-endian machine lies in memory
    // as B, G, R, A.
    const QImage argb = page.convertToFormat(QImage::Format_ARGB32);
    PdfRawPixels pixels;
    pixels.width = argb.width();
    pixels.height = argb.height();
    for (int y = 0; y < argb.height(); ++y) {
        // Only width * 4 bytes of each row are taken, 800 for a page 200 wide, so no row padding
        // can get into the buffer.
        pixels.bytes.append(reinterpret_cast<const char*>(argb.constScanLine(y)), argb.width() * 4);
    }
    return pixels;
}

// A 200 x 100 page of the margin colour with a block of content.
QImage page(QColor margin, QRect content, QColor ink = Qt::black)
{
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(margin);
    // The painter is a temporary and ends with this statement, before the image is returned. An
    // empty rectangle paints nothing and leaves a blank page.
    QPainter(&image).fillRect(content, ink);
    return image;
}

} // namespace

TEST(PdfEdgeTrimServiceTest, MeasuresThePlainMarginsOfThePageAndOfEachHalf)
{
    struct Case {
        const char* name;
        QImage image;
        bool white;
        bool aggressive;
        TrimRect page;
    };
    // Each margin is a share of its own side. Content at (20, 10) of 150 x 70 ends at column 170
    // and row 80: left 20/200 = 0.1, top 10/100 = 0.1, right 30/200 = 0.15, bottom 20/100 = 0.2. A
    // blank page is not trimmed at all, nor are side margins of 1/200.
    const Case cases[] = {
        {"white margins", page(Qt::white, QRect(20, 10, 150, 70)), true, false, {0.1, 0.1, 0.15, 0.2}},
        {"content at the left edge", page(Qt::white, QRect(0, 10, 150, 70)), true, false, {0.0, 0.1, 0.25, 0.2}},
        {"black margins", page(Qt::black, QRect(40, 20, 120, 60), Qt::white), false, false, {0.2, 0.2, 0.2, 0.2}},
        {"grey is margin only when aggressive", page(QColor(210, 210, 210), QRect(20, 10, 160, 80)), true, false, {}},
        {"grey, aggressive", page(QColor(210, 210, 210), QRect(20, 10, 160, 80)), true, true, {0.1, 0.1, 0.1, 0.1}},
        {"a blank page", page(Qt::white, QRect()), true, false, {}},
        {"margins under 1 %", page(Qt::white, QRect(1, 0, 198, 100)), true, false, {}},
    };
    for (const Case& c : cases) {
        const PageTrimBounds bounds = PdfEdgeTrimService::measure(raw(c.image), c.white, c.aggressive);
        EXPECT_NEAR(bounds.page.left, c.page.left, 1e-9) << c.name;
        EXPECT_NEAR(bounds.page.top, c.page.top, 1e-9) << c.name;
        EXPECT_NEAR(bounds.page.right, c.page.right, 1e-9) << c.name;
        EXPECT_NEAR(bounds.page.bottom, c.page.bottom, 1e-9) << c.name;
    }

    // Halves are measured each within its own columns.
    const PageTrimBounds halves = PdfEdgeTrimService::measure(raw(page(Qt::white, QRect(20, 10, 150, 70))), true, false);
    // Out of 100 columns now, not 200: the left half has 20 plain ones and content up to its inner
    // edge, the right half has 30 after column 170.
    EXPECT_NEAR(halves.leftHalf.left, 0.2, 1e-9);
    EXPECT_EQ(halves.leftHalf.right, 0.0);
    EXPECT_NEAR(halves.rightHalf.right, 0.3, 1e-9);
}

TEST(PdfEdgeTrimServiceTest, SpecksInAMarginAreToleratedButThreeTogetherAreContent)
{
    QImage image = page(Qt::white, QRect(20, 10, 160, 80));
    image.setPixelColor(100, 2, Qt::black); // one speck in the top margin
    image.setPixelColor(101, 2, Qt::black);
    EXPECT_NEAR(PdfEdgeTrimService::measure(raw(image), true, false).page.top, 0.1, 1e-9);
    image.setPixelColor(102, 2, Qt::black); // three together: that row is content
    // The top margin now ends at row 2, 2/100, instead of at the block in row 10.
    EXPECT_NEAR(PdfEdgeTrimService::measure(raw(image), true, false).page.top, 0.02, 1e-9);
}

TEST(PdfEdgeTrimServiceTest, AHostileBufferGivesNoTrim)
{
    PdfRawPixels shortBuffer = raw(page(Qt::white, QRect(20, 10, 150, 70)));
    // One byte less than the 80000 that the width and height call for.
    shortBuffer.bytes.chop(1);
    PdfRawPixels huge;
    huge.width = 1 << 20;
    huge.height = 1 << 20; // the size overflows 32 bits; the buffer is empty
    // Its 16 bytes are the right size, but one column cannot be split into two halves.
    PdfRawPixels onePixelWide;
    onePixelWide.width = 1;
    onePixelWide.height = 4;
    onePixelWide.bytes = QByteArray(16, '\xff');
    for (const PdfRawPixels& pixels : {shortBuffer, huge, PdfRawPixels(), onePixelWide}) {
        const PageTrimBounds bounds = runTask(PdfEdgeTrimService::detectPageTrimBounds(pixels, EdgeTrimColor::white, false));
        EXPECT_EQ(bounds.page, TrimRect());
        EXPECT_EQ(bounds.leftHalf, TrimRect());
        EXPECT_EQ(bounds.rightHalf, TrimRect());
    }
}
