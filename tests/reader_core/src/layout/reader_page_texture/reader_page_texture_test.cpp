/*
 * Paints page textures over a flat opaque colour and judges them by the pixels that change, so no
 * reference image is needed. One helper returns the painted image and the other counts the pixels
 * that no longer hold the colour below. The painter's tile counter is static and therefore shared
 * by the tests in one process, so tests read it first and compare against that reading. The stored
 * names, and the error for unknown ones, are checked apart from the painting.
 */
#include "reader_core/src/layout/reader_page_texture/reader_page_texture_painter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage paintTexture(ReaderPageTexture texture, QSize size, QRgb under = 0xFFF4ECD8)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(under);
    QPainter canvas(&image);
    ReaderPageTexturePainter(texture).paint(canvas, QSizeF(size));
    return image;
}

int changedPixels(const QImage& image, QRgb under)
{
    int changed = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The comparison adds 0 or 1. It is exact because the colour below is opaque, so an
            // untouched pixel reads back unchanged.
            changed += image.pixel(x, y) != under;
        }
    }
    return changed;
}

} // namespace

TEST(ReaderPageTextureTest, StoredValuesMapToKindsAndAnythingElseIsRejected)
{
    EXPECT_EQ(readerPageTextureFromValue(std::nullopt), ReaderPageTexture::none);
    EXPECT_EQ(readerPageTextureFromValue(QStringLiteral("none")), ReaderPageTexture::none);
    EXPECT_EQ(readerPageTextureFromValue(QStringLiteral("paper")), ReaderPageTexture::paper);
    EXPECT_EQ(readerPageTextureFromValue(QStringLiteral("parchment")), ReaderPageTexture::parchment);
    EXPECT_EQ(readerPageTextureFromValue(QStringLiteral("linen")), ReaderPageTexture::linen);
    for (const char* bad : {"Paper", "", "silk"}) {
        try {
            readerPageTextureFromValue(QString::fromLatin1(bad));
            // Reached when no error was thrown. It records the failure without leaving the loop,
            // so the remaining values are still tried.
            ADD_FAILURE() << bad;
        } catch (const ArgumentError& error) {
            EXPECT_TRUE(error.message().contains(QLatin1String(bad))) << error.message().toStdString();
        }
    }
    EXPECT_EQ(readerPageTextureText(ReaderPageTexture::linen), QStringLiteral("ReaderPageTexture.linen"));
}

TEST(ReaderPageTextureTest, NoneAndEmptyAreasPaintNothingAndRenderNoTile)
{
    const int before = ReaderPageTexturePainter::renderedTileCount();
    EXPECT_EQ(changedPixels(paintTexture(ReaderPageTexture::none, QSize(50, 50)), 0xFFF4ECD8), 0);
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter canvas(&image);
        // Each call spoils one side only, width 0 and then height -1, so either side alone must be
        // enough to stop the painting.
        ReaderPageTexturePainter(ReaderPageTexture::parchment).paint(canvas, QSizeF(0, 10));
        ReaderPageTexturePainter(ReaderPageTexture::parchment).paint(canvas, QSizeF(10, -1));
    }
    EXPECT_EQ(ReaderPageTexturePainter::renderedTileCount(), before);
}

TEST(ReaderPageTextureTest, EachKindRendersOneSharedTileThatRepeatsEvery180Units)
{
    const int before = ReaderPageTexturePainter::renderedTileCount();
    const QImage paper = paintTexture(ReaderPageTexture::paper, QSize(400, 400));
    const QImage linen = paintTexture(ReaderPageTexture::linen, QSize(400, 400));
    const QImage paperAgain = paintTexture(ReaderPageTexture::paper, QSize(400, 400));
    // An upper bound, not an exact count: an earlier test may have rendered either tile already.
    // Three paints of two kinds may add two tiles at most.
    EXPECT_LE(ReaderPageTexturePainter::renderedTileCount() - before, 2);
    EXPECT_EQ(paper, paperAgain);
    EXPECT_NE(paper, linen);
    EXPECT_EQ(paper.copy(0, 0, 180, 180), paper.copy(180, 180, 180, 180));
    // The same 180 unit shift away from a tile's corner: 10 + 180 = 190 and 20 + 180 = 200.
    EXPECT_EQ(paper.copy(10, 20, 100, 100), paper.copy(190, 200, 100, 100));
}

TEST(ReaderPageTextureTest, GrainIsFaintAndDenseWithTheLinenGrid)
{
    struct Case {
        ReaderPageTexture texture;
        int minChanged; // of 180 * 180 pixels
    };
    const QRgb under = 0xFFF4ECD8;
    // The linen minimum is a third of the tile, 10800 of 32400 pixels.
    for (const Case c : {Case{ReaderPageTexture::paper, 800}, Case{ReaderPageTexture::parchment, 2000},
                         Case{ReaderPageTexture::linen, 180 * 180 / 3}}) {
        SCOPED_TRACE(readerPageTextureText(c.texture).toStdString());
        const QImage tile = paintTexture(c.texture, QSize(180, 180), under);
        EXPECT_GE(changedPixels(tile, under), c.minChanged);
        // Translucent grain only tints what lies below.
        for (int y = 0; y < 180; y += 7) {
            for (int x = 0; x < 180; x += 7) {
                EXPECT_LE(std::abs(qRed(tile.pixel(x, y)) - qRed(under)), 40);
            }
        }
    }
    // Linen's dark lines lie on every fourth unit: column 0 is darker than column 2 on average.
    const QImage linen = paintTexture(ReaderPageTexture::linen, QSize(180, 180), under);
    // Sums over 180 rows let the grid outweigh the grain of single pixels. Column 40 is a multiple
    // of four, and 42 lies halfway to the next line.
    long onLine = 0;
    long between = 0;
    for (int y = 0; y < 180; ++y) {
        onLine += qRed(linen.pixel(40, y));
        between += qRed(linen.pixel(42, y));
    }
    EXPECT_LT(onLine, between);
}
