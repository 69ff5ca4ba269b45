/*
 * Checks the size, position and link of block images, when an SVG wrapper is replaced by the
 * picture inside it, and what broken images leave behind. ImageBook supplies generated PNGs of
 * known sizes and a style that makes img and svg blocks; each layout is flattened by images() into
 * a list in page order, whose bounds and graphics are then compared. Positions are in page space:
 * the text area starts at (20, 20) and ends at x 620.
 */
#include "reader_core/src/layout/page_layout/element_graphics.h"
#include "reader_core/src/layout/page_layout/image_block.h"

#include "reader_core/src/layout/page_layout/reader_image_fragment.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/support/layout_dump.h"

#include "tests/support/image_bytes.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

using detail::ElementGraphics;
using detail::ImageBlock;

namespace {

// A 600 × 900 text area.
ReaderLayoutSettings imageSettings()
{
    ReaderLayoutSettings out;
    out.viewport = QSizeF(640, 940);
    out.padding = QMarginsF(20, 20, 20, 20);
    out.fontSize = 16;
    out.textColor = QColor(Qt::black);
    out.singleImagePages = false;  // images stay where the flow puts them
    return out;
}

// The sizes matter to the expected values: page.png is 3:4, the shape of the 600 by 800 SVG view
// boxes below, while other.png is 4:5 and so does not fill them.
struct ImageBook : MemoryBook {
    ImageBook()
    {
        publication->resources.insert(QStringLiteral("OEBPS/wide.png"), pngBytes(1200, 800));
        publication->resources.insert(QStringLiteral("OEBPS/square.png"), pngBytes(100, 100));
        publication->resources.insert(QStringLiteral("OEBPS/tall.png"), pngBytes(100, 500));
        publication->resources.insert(QStringLiteral("OEBPS/page.png"), pngBytes(1200, 1600));
        publication->resources.insert(QStringLiteral("OEBPS/other.png"), pngBytes(1200, 1500));
    }
    static QString head() { return QStringLiteral("<style>img, svg { display: block }</style>"); }
    // This and layout() hide the base versions so that the block style is in every document;
    // calling the base directly would leave the images inline.
    ReaderDocumentPtr document(const QString& body) { return MemoryBook::document(body, head()); }
    std::shared_ptr<ReaderLayout> layout(const QString& body) { return MemoryBook::layout(body, imageSettings(), head()); }
};
// The list does not tell which page an image is on, and bounds start anew on each page. The
// pointers refer to fragments of the layout and must not outlive it.
std::vector<const ReaderImageFragment*> images(const ReaderLayout& layout)
{
    std::vector<const ReaderImageFragment*> out;
    for (const ReaderLayoutPage& page : layout.pages()) {
        for (const auto* image : fragmentsOf<ReaderImageFragment>(page)) {
            out.push_back(image);
        }
    }
    return out;
}

} // namespace

TEST(ImageBlock, ImagesShrinkToTheirRoomAndNeverGrow)
{
    struct Case {
        const char* file;
        const char* style;
        QSizeF expected;
    };
    // An image without a size keeps its own, or shrinks in proportion to fit: 1200 by 800 becomes
    // 600 by 400. One given side sets the other by the ratio, so height 100 gives width 150. A
    // given width may enlarge the image, but only to the room: 2000 ends at 600, and the height
    // follows. Two given sides are both kept, even against the ratio.
    const Case cases[] = {
        {"wide.png", "", QSizeF(600, 400)},
        {"wide.png", "width: 50%", QSizeF(300, 200)},
        {"wide.png", "height: 100px", QSizeF(150, 100)},
        {"wide.png", "max-width: 300px", QSizeF(300, 200)},
        {"square.png", "width: 2000px", QSizeF(600, 600)},
        {"square.png", "", QSizeF(100, 100)},
        {"square.png", "width: 40px; height: 20px", QSizeF(40, 20)},
        {"page.png", "", QSizeF(600, 800)},
        {"page.png", "max-height: 400px", QSizeF(300, 400)},
    };
    ImageBook book;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.style);
        const auto layout = book.layout(QStringLiteral("<img src='%1' style='%2'/>").arg(QLatin1String(c.file), QLatin1String(c.style)));
        const auto found = images(*layout);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]->bounds().size(), c.expected);
        EXPECT_EQ(found[0]->bounds().topLeft(), QPointF(20, 20));
        layout->dispose();
    }
}

TEST(ImageBlock, AlignmentColumnsAndLinks)
{
    ImageBook book;
    const auto layout = book.layout(QStringLiteral(
        "<div style='text-align: center'><img src='square.png'/></div>"
        "<div style='text-align: end'><img src='square.png'/></div>"
        "<div style='text-align: right'><a href='#n'><span><img src='square.png'/></span></a></div>"
        "<a><a href='#outer'></a></a>"
        "<div style='height: 500px'></div>"
        "<img src='tall.png'/>"));
    const auto found = images(*layout);
    ASSERT_EQ(found.size(), 4u);
    // Centred: 20 + (600 - 100) / 2 = 270. At the right edge the third one starts at 620 - 100 =
    // 520, while "end" leaves the second at the left edge.
    EXPECT_EQ(found[0]->bounds(), QRectF(270, 20, 100, 100));
    EXPECT_EQ(found[1]->bounds(), QRectF(20, 120, 100, 100));
    EXPECT_EQ(found[2]->bounds(), QRectF(520, 220, 100, 100));
    EXPECT_FALSE(found[0]->image().href);
    // 180 px are left in the column: the 500 px image starts the next page.
    EXPECT_EQ(found[3]->bounds(), QRectF(20, 20, 100, 500));
    // The three 100 px images and the empty 500 px block take at least 800 of the column's 900 px,
    // so the tall image cannot fit below them.
    EXPECT_EQ(layout->pages().size(), 2u);
    EXPECT_FALSE(found[0]->image().rotated);
    layout->dispose();

    const auto document = book.document(QStringLiteral("<a href='#x'><a><img src='square.png'/></a></a>"
                                                       "<a href='#y'><span><img src='square.png'/></span></a>"));
    const QList<const ReaderNode*> imgs = [&] {
        QList<const ReaderNode*> out;
        for (const ReaderNode* node : document->root().elementsNamed(QStringLiteral("img"))) {
            out.append(node);
        }
        return out;
    }();
    ASSERT_EQ(imgs.size(), 2);
    // The search ends at the nearest a element: the inner one has no href, so the outer "#x" is
    // not used. In the second case the span in between is passed over.
    EXPECT_EQ(ImageBlock::ancestorLink(*imgs[0]), std::nullopt);
    EXPECT_EQ(ImageBlock::ancestorLink(*imgs[1]), QStringLiteral("#y"));
}

TEST(ImageBlock, SvgWrappersOfOneFittingImageGiveTheRasterItself)
{
    struct Case {
        const char* markup;
        bool raster;
    };
    // The raster is used when it fills the view box and the svg carries nothing more. A class
    // attribute is enough to keep the drawn picture, and so is the last case's preserveAspectRatio
    // with its comma-separated view box, though page.png has the right shape in both.
    const Case cases[] = {
        {"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 600 800'><image width='600' height='800' xlink:href='page.png'/></svg>",
         true},
        {"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 600 800'><image width='600' height='800' xlink:href='other.png'/></svg>",
         false},
        {"<svg xmlns='http://www.w3.org/2000/svg' class='x' viewBox='0 0 600 800'><image width='600' height='800' xlink:href='page.png'/></svg>",
         false},
        {"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0,0,600,800' preserveAspectRatio='none'><image width='600' height='800' xlink:href='page.png'/></svg>",
         false},
    };
    ImageBook book;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markup);
        const auto layout = book.layout(QString::fromLatin1(c.markup));
        const auto found = images(*layout);
        ASSERT_EQ(found.size(), 1u) << layout->warnings().join(u'\n').toStdString();
        // Exactly one of the two forms is present: the raster image or the drawn picture.
        EXPECT_EQ(found[0]->image().graphic->image().has_value(), c.raster);
        EXPECT_EQ(found[0]->image().graphic->picture() != nullptr, !c.raster);
        layout->dispose();
    }
}

TEST(ImageBlock, BrokenImagesPlaceNothingAndWarn)
{
    ImageBook book;
    // Three ways to fail: a file that is not in the book, an img without a src, and an inline SVG
    // using a prefix bound to no namespace. The inline SVG has no file of its own, so its warning
    // names the chapter.
    const auto layout = book.layout(QStringLiteral("<img src='missing.png'/><img/>"
                                                   "<svg xmlns='http://www.w3.org/2000/svg'><bogus:x/></svg>"));
    EXPECT_TRUE(images(*layout).empty());
    EXPECT_EQ(layout->warnings().filter(QStringLiteral("Image OEBPS/missing.png: ")).size(), 1)
        << layout->warnings().join(u'\n').toStdString();
    EXPECT_EQ(layout->warnings().filter(QStringLiteral("SVG OEBPS/c.xhtml: ")).size(), 1);
    layout->dispose();
}

TEST(ImageBlock, CornersAndRanges)
{
    ImageBook book;
    const auto layout = book.layout(QStringLiteral("<p>a<b>b</b><img src='wide.png' style='width: 200px; border-radius: 10px / 20px'/>"
                                                   "<img src='wide.png' style='width: 200px; border-radius: 50%; "
                                                   "border-top-left-radius: 4px 6px'/></p>"));
    const auto found = images(*layout);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->image().cornerRadius, ReaderCornerRadii({10, 20}, {10, 20}, {10, 20}, {10, 20}));
    // Percentages are taken per axis: the image is 200 wide and 200 * 800 / 1200 = 133.3 high, so
    // 50% gives 100 by 66.7. The later top left rule replaces just that corner.
    const QSizeF half(100, 200.0 / 3);
    EXPECT_EQ(found[1]->image().cornerRadius, ReaderCornerRadii(QSizeF(4, 6), half, half, half));
    const ReaderNode* p = book.documents.back()->body()->firstChild();
    // The children of p are the text, the b element and the two images, so the first image spans
    // offsets 2 to 3 in its parent.
    EXPECT_EQ(found[0]->source(), SourceRange(SourcePoint(p, 2), SourcePoint(p, 3)));
    // The root has no parent to count in, so its range runs over its own children instead.
    EXPECT_EQ(ElementGraphics::elementRange(book.documents.back()->root()),
              SourceRange(SourcePoint(&book.documents.back()->root(), 0), SourcePoint(&book.documents.back()->root(), 2)));
    layout->dispose();
}
