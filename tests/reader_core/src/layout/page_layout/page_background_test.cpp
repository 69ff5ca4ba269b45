/*
 * Checks how the backgrounds of html and body become part of the page rather than of a box. The
 * page carries one blended colour and hands out box fragments for whatever rectangle it is asked
 * to cover. The first two tests lay out small in-memory books through a shared fixture and read
 * the resulting pages; the last one drives ReaderPageBackground directly with computed styles and
 * a raster graphic.
 */
#include "reader_core/src/layout/page_layout/reader_page_background.h"

#include "tests/reader_core/src/layout/page_layout/memory_book.h"

#include "tests/support/image_bytes.h"

#include "tests/reader_core/src/css/css_test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace {

struct BackgroundBook : MemoryBook {
    // This method hides the base's layout, so the call below has to name MemoryBook.
    std::shared_ptr<ReaderLayout> layout(const QString& css, const QString& body = QStringLiteral("<p>text</p>"))
    {
        ReaderLayoutSettings settings;
        // With 10 px of padding on each side, the content gets 280 × 380.
        settings.viewport = QSizeF(300, 400);
        settings.padding = QMarginsF(10, 10, 10, 10);
        settings.textColor = QColor(Qt::black);
        return MemoryBook::layout(body, settings, QStringLiteral("<style>") + css + QStringLiteral("</style>"));
    }
};
} // namespace

TEST(PageBackground, HtmlAndBodyBackgroundsBecomeThePagesOwn)
{
    BackgroundBook book;
    const auto layout = book.layout(QStringLiteral("html { background-color: blue } body { background-color: rgba(255, 0, 0, 0.5); "
                                                   "border: 2px solid green }"));
    const ReaderLayoutPage& page = layout->pages().front();
    // Half-transparent red over blue gives about (0.5, 0, 0.5), and the result is opaque because
    // the html colour beneath it is.
    ASSERT_TRUE(page.backgroundColor);
    EXPECT_NEAR(page.backgroundColor->redF(), 0.5, 0.01);
    EXPECT_NEAR(page.backgroundColor->blueF(), 0.5, 0.01);
    EXPECT_EQ(page.backgroundColor->alpha(), 255);
    const auto fragments = page.backgroundFragments(QRectF(0, 0, 300, 400));
    // The layers come bottom first, html and then body, and keep their unblended colours.
    ASSERT_EQ(fragments.size(), 2u);
    EXPECT_EQ(fragments[0]->box().backgroundColor, QColor(Qt::blue));
    EXPECT_EQ(fragments[1]->box().backgroundColor->red(), 255);
    // The body's own box keeps its border but leaves its colour to the page.
    bool bodyBox = false;
    for (const auto& fragment : page.fragments) {
        if (const auto* box = dynamic_cast<const ReaderBoxFragment*>(fragment.get())) {
            bodyBox = true;
            EXPECT_FALSE(box->box().backgroundColor);
            EXPECT_EQ(box->box().border.top.color, QColor(0, 128, 0));
        }
    }
    EXPECT_TRUE(bodyBox);
    QImage image(300, 400, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        page.paint(painter);
    }
    // Row 390 is the first row of the bottom padding, so a blend there shows that the colour
    // covers the whole page and not just the content.
    EXPECT_NEAR(image.pixelColor(150, 390).red(), 128, 2);
    EXPECT_NEAR(image.pixelColor(150, 390).blue(), 127, 2);
    layout->dispose();
}

TEST(PageBackground, HiddenBodiesBrokenImagesAndPlainPagesAddNothing)
{
    BackgroundBook book;
    const auto hidden = book.layout(QStringLiteral("html { background-color: blue } body { display: none; background: red }"));
    // A body with display: none takes no part: its red neither tints the html blue nor adds a
    // second fragment.
    EXPECT_EQ(hidden->pages().front().backgroundColor, QColor(Qt::blue));
    EXPECT_EQ(hidden->pages().front().backgroundFragments(QRectF(0, 0, 10, 10)).size(), 1u);
    hidden->dispose();

    const auto broken = book.layout(QStringLiteral("body { background-image: url(missing.png) }"));
    // An image that is not found leaves neither a colour nor a fragment, only one warning with the
    // resolved path.
    EXPECT_FALSE(broken->pages().front().backgroundColor);
    EXPECT_TRUE(broken->pages().front().backgroundFragments(QRectF(0, 0, 10, 10)).empty());
    EXPECT_EQ(broken->warnings().filter(QStringLiteral("Image OEBPS/missing.png")).size(), 1);
    broken->dispose();

    // The key is the resolved path, as url(bg.png) is looked up inside OEBPS.
    book.publication->resources.insert(QStringLiteral("OEBPS/bg.png"), pngBytes(100, 50));
    const auto pages = book.layout(QStringLiteral("body { background: url(bg.png) no-repeat }"),
                                   QStringLiteral("<p style='page-break-after: always'>a</p><p>b</p>"));
    ASSERT_EQ(pages->pages().size(), 2u);
    // The forced break gives two pages, and each of them carries the background, not just the one
    // where the body starts.
    for (const ReaderLayoutPage& page : pages->pages()) {
        const auto fragments = page.backgroundFragments(QRectF(0, 0, 300, 400));
        ASSERT_EQ(fragments.size(), 1u);
        EXPECT_TRUE(fragments[0]->box().backgroundGraphic);
        EXPECT_EQ(fragments[0]->box().backgroundRepeat, QStringLiteral("no-repeat"));
    }
    pages->dispose();
}

TEST(PageBackground, FragmentsFitTheirRectangle)
{
    const QImage image(200, 100, QImage::Format_RGB32);
    const auto graphic = ReaderGraphic::raster(image, QStringLiteral("a.png"), QSize(200, 100));
    struct Case {
        const char* size;
        const char* position;
        QRectF rect;
        // None when the rectangle has no area to scale to.
        std::optional<QSizeF> expectedSize;
        QPointF expectedAlignment;
    };
    // The picture is 200 × 100. Cover takes the larger scale, max(300 / 200, 300 / 100) = 3, and
    // gives 600 × 300; contain takes the smaller, 1.5, and gives 300 × 150. A single 50% is half
    // the width of 400, and the height follows the ratio. Alignment runs from -1 to 1, so p
    // percent becomes 2p / 100 - 1: 25% is -0.5, and an axis left out is centred at 0.
    const Case cases[] = {
        {"cover", "bottom", QRectF(0, 0, 300, 300), QSizeF(600, 300), QPointF(0, 1)},
        {"contain", "right 25%", QRectF(0, 0, 300, 300), QSizeF(300, 150), QPointF(1, -0.5)},
        {"50%", "0% 0%", QRectF(0, 0, 400, 100), QSizeF(200, 100), QPointF(-1, -1)},
        {"auto 50px", "center", QRectF(0, 0, 400, 100), QSizeF(100, 50), QPointF(0, 0)},
        {"cover", "left", QRectF(0, 0, 0, 100), std::nullopt, QPointF(-1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.position);
        const ReaderPageBackground background(computedStyle({{"background-size", c.size}, {"background-position", c.position}}),
                                              graphic, 16, CssEnvironment{});
        const auto fragment = background.fragment(c.rect);
        EXPECT_EQ(fragment->box().backgroundSize, c.expectedSize);
        EXPECT_EQ(fragment->box().backgroundAlignment, c.expectedAlignment);
        EXPECT_EQ(fragment->bounds(), c.rect);
        EXPECT_FALSE(fragment->box().backgroundColor);
        EXPECT_TRUE(fragment->box().border.empty());
    }
    // Neither a null second style nor one without a colour contributes anything: the result is the
    // first style's colour, or none.
    EXPECT_FALSE(ReaderPageBackground::pageColor(*computedStyle({}), nullptr));
    EXPECT_EQ(ReaderPageBackground::pageColor(*computedStyle({{"background-color", "blue"}}), computedStyle({}).get()), QColor(Qt::blue));
}
