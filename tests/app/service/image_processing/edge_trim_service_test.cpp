#include "app/service/edge_trim_service.h"
#include "app/service/pdf/pdf_edge_trim_service.h"

#include "app/service/pdf/pdf_render_service.h"
#include "app/service/pdf/qt_pdf_engine.h"

#include <QBuffer>
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

QString fixture(const char* name)
{
    return fixturePath(QStringLiteral("image_processing/") + QLatin1String(name));
}

QByteArray read(const char* name)
{
    QFile file(fixture(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void expectRect(const TrimRect& got, const TrimRect& want, double tolerance, const std::string& name)
{
    EXPECT_NEAR(got.left, want.left, tolerance) << name;
    EXPECT_NEAR(got.top, want.top, tolerance) << name;
    EXPECT_NEAR(got.right, want.right, tolerance) << name;
    EXPECT_NEAR(got.bottom, want.bottom, tolerance) << name;
}

} // namespace

TEST(EdgeTrimServiceTest, MeasuresPagesWithKnownBordersOnTheReducedCopy)
{
    // 400 px wide pages are measured 300 px wide: a margin edge lands within a column.
    const double column = 1.0 / 300;
    struct Case {
        const char* file;
        EdgeTrimColor color;
        TrimRect full;
    };
    const Case cases[] = {
        {"white_margin.png", EdgeTrimColor::white, {50.0 / 400, 50.0 / 600, 50.0 / 400, 50.0 / 600}},
        {"black_margin.png", EdgeTrimColor::black, {20.0 / 400, 40.0 / 600, 20.0 / 400, 40.0 / 600}},
        // The frame line 12 px in ends the margin there, although the real one is wider.
        {"frame_line.png", EdgeTrimColor::white, {12.0 / 400, 12.0 / 600, 12.0 / 400, 12.0 / 600}},
        {"black_margin.png", EdgeTrimColor::white, {}}, // black margins looked for as white: none
    };
    QStringList paths;
    for (const Case& c : cases) {
        const QList<PageTrimBounds> bounds =
            runTask(EdgeTrimService::batchDetectPageTrimBounds({fixture(c.file)}, c.color, false));
        ASSERT_EQ(bounds.size(), 1);
        expectRect(bounds[0].page, c.full, 1.5 * column, c.file);
    }
}

TEST(EdgeTrimServiceTest, ASpreadHasItsHalvesMeasuredApart)
{
    // 800 x 600: the left page's content from x 80, the right page's to x 759.
    const QList<PageTrimBounds> bounds = runTask(EdgeTrimService::batchDetectPageTrimBoundsFromBytes(
        {read("spread.png")}, EdgeTrimColor::white, false));
    ASSERT_EQ(bounds.size(), 1);
    const double column = 1.0 / 150; // each half is 150 of the 300 columns
    expectRect(bounds[0].leftHalf, {80.0 / 400, 30.0 / 600, 0, 30.0 / 600}, 1.5 * column, "left half");
    expectRect(bounds[0].rightHalf, {0, 30.0 / 600, 40.0 / 400, 30.0 / 600}, 1.5 * column, "right half");
}

TEST(EdgeTrimServiceTest, ABatchKeepsItsOrderAndAFailedPageGivesNoTrim)
{
    const QList<PageTrimBounds> bounds = runTask(EdgeTrimService::batchDetectPageTrimBounds(
        {fixture("white_margin.png"), QStringLiteral("/no/such/page.png"), fixture("photo.jpg")}, EdgeTrimColor::white, false));
    ASSERT_EQ(bounds.size(), 3);
    EXPECT_NE(bounds[0], PageTrimBounds());
    EXPECT_EQ(bounds[1], PageTrimBounds());
    EXPECT_EQ(bounds[2], PageTrimBounds()); // a photo to its edges
    EXPECT_TRUE(runTask(EdgeTrimService::batchDetectPageTrimBounds({}, EdgeTrimColor::white, false)).isEmpty());

    const QList<PageTrimBounds> junk = runTask(EdgeTrimService::batchDetectPageTrimBoundsFromBytes(
        {QByteArray("\x89PNG\r\n\x1a\nbroken"), QByteArray()}, EdgeTrimColor::white, true));
    EXPECT_EQ(junk, QList<PageTrimBounds>({PageTrimBounds(), PageTrimBounds()}));
}

TEST(EdgeTrimServiceTest, HostilePagesCostBoundedWork)
{
    // A PNG header that claims 60000 x 60000 pixels: refused before any pixels exist.
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::white);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        small.save(&buffer, "PNG");
    }
    QByteArray huge = png;
    const char size[8] = {0, 0, char(0xEA), 0x60, 0, 0, char(0xEA), 0x60};
    huge.replace(16, 8, QByteArray(size, 8));
    EXPECT_EQ(EdgeTrimService::measureEncoded(huge, true, false), PageTrimBounds());
    // A PDF buffer shorter than its size, and sizes whose product overflows.
    PdfRawPixels shortBuffer{QByteArray(100, char(0xFF)), 100, 100};
    EXPECT_EQ(PdfEdgeTrimService::measure(shortBuffer, true, false), PageTrimBounds());
    PdfRawPixels overflow{QByteArray(16, char(0xFF)), 1 << 30, 1 << 30};
    EXPECT_EQ(PdfEdgeTrimService::measure(overflow, true, false), PageTrimBounds());
}

TEST(EdgeTrimServiceTest, APdfSpreadRenderedByTheReaderHasItsWhiteMarginsFound)
{
    // wide_spread.pdf: 800 x 500 pt, a dark plate inside white margins of 100 pt at the
    // sides and 50 pt above and below, rendered raw 300 px wide.
    PdfRenderService service(std::make_shared<QtPdfEngine>());
    runTask(service.openFile(fixturePath(QStringLiteral("pdf/wide_spread.pdf")), nullptr));
    const std::optional<PdfRawPixels> raw = runTask(service.renderPageRaw(0));
    ASSERT_TRUE(raw);
    const PageTrimBounds bounds = runTask(PdfEdgeTrimService::detectPageTrimBounds(*raw, EdgeTrimColor::white, false));
    // Within a few pixels of the 300 px render: the renderer widens its clip by a pixel and
    // smooths the plate's edges.
    const double tolerance = 0.02;
    expectRect(bounds.page, {0.125, 0.1, 0.125, 0.1}, tolerance, "spread");
    expectRect(bounds.leftHalf, {0.25, 0.1, 0, 0.1}, 2 * tolerance, "left half");
    EXPECT_EQ(bounds.leftHalf.right, 0); // the plate runs across the fold
    runTask(service.close());
}
