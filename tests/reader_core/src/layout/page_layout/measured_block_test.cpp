#include "reader_core/src/layout/page_layout/measured_block.h"

#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/page_layout/reader_box_fragment.h"
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/page_layout/stable_sort_in_steps.h"
#include "tests/reader_core/src/css/css_test_support.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/support/async_test.h"
#include "tests/support/layout_dump.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <utility>
#include <vector>

using detail::MeasuredBlock;

namespace {

// A leaf with a source: a piece no cut may pass through.
class Piece : public ReaderPaintFragment {
public:
    Piece(QRectF bounds, const ReaderNode* node) : bounds_(bounds), node_(node) {}
    void paint(QPainter&) const override {}
    std::optional<ReaderHit> hit(QPointF) const override { return std::nullopt; }
    QRectF bounds() const override { return bounds_; }
    QList<QRectF> selection(const SourceRange&) const override { return {}; }
    // A collapsed range at the node is enough to give the piece a source; its offsets play no part
    // here.
    std::optional<SourceRange> source() const override { return SourceRange::collapsed(SourcePoint(node_)); }

private:
    QRectF bounds_;
    // Not owned: the document the node comes from must outlive the piece, so the cases keep it in
    // a local.
    const ReaderNode* node_;
};

// A decoration with a uniform 4 px border and no source of its own. With a border image the outset
// makes it paint beyond its bounds, which changes how it is sliced.
std::shared_ptr<ReaderBoxFragment> measuredBox(QRectF bounds, bool withBorderImage = false)
{
    ReaderBoxFragment::Box values;
    values.bounds = bounds;
    const ReaderBorderSide side{QColor(Qt::black), 4, true};
    values.border = {side, side, side, side};
    if (withBorderImage) {
        QImage image(3, 3, QImage::Format_ARGB32);
        image.fill(Qt::red);
        CssValueMap map;
        // A bare number multiplies the border width, so 1 with 4 px borders reaches 4 px past the
        // box on every side.
        map.set(QStringLiteral("border-image-outset"), std::make_shared<CssValue>(QStringLiteral("1")));
        values.borderImage = std::make_shared<ReaderBorderImage>(
            ReaderGraphic::raster(image, QString(), QSize(3, 3)),
            std::make_shared<CssComputedStyle>(map, QSet<QString>(), QStringList()), 16, CssEnvironment{});
    }
    return std::make_shared<ReaderBoxFragment>(values);
}

// Here height is that of the text column, not of the viewport: the 40 px added are taken back by
// the top and bottom padding. With 360 the viewport is 400 high and text runs from y = 20 to 380.
// Font size 16 times 1.25 gives the 20 px lines.
ReaderLayoutSettings measuredSettings(double height)
{
    ReaderLayoutSettings out;
    out.viewport = QSizeF(300, height + 40);
    out.padding = QMarginsF(10, 20, 10, 20);
    out.fontSize = 16;
    out.lineHeight = 1.25;
    out.textColor = QColor(Qt::black);
    return out;
}

struct MeasuredBook : MemoryBook {
    ReaderDocumentPtr document;

    // The section is OEBPS/c.xhtml, so url(nine.png) in a body resolves to the path stored here.
    MeasuredBook()
    {
        QFile nine(fixturePath(QStringLiteral("box_render/nine.png")));
        // A fatal ASSERT returns from its function with a void value, which a constructor cannot
        // do, hence EXPECT.
        EXPECT_TRUE(nine.open(QIODevice::ReadOnly));
        publication->resources.insert(QStringLiteral("OEBPS/nine.png"), nine.readAll());
    }
    std::shared_ptr<ReaderLayout> layout(const QString& body, double height, bool paginated = true)
    {
        ReaderLayoutSettings s = measuredSettings(height);
        if (!paginated) {
            s.flowMode = QStringLiteral("scrolled");
        }
        // The qualified name is needed: this layout hides the base's. The base call appends the
        // parsed document, so back() is the one just laid out.
        auto laid = MemoryBook::layout(body, s);
        document = documents.back();
        return laid;
    }
};
// Each entry is short enough to stay on one line, so count lines take count × 20 px.
QString measuredLines(int count)
{
    QString out;
    for (int i = 0; i < count; ++i) {
        out += QStringLiteral("Line %1.<br/>").arg(i);
    }
    return out;
}

// Leaves the div open: callers add the content and the closing tag. Its top and bottom borders add
// 20 px to the height of the content.
const QString kFramed = QStringLiteral("<div style='border: 10px solid black; border-image: url(nine.png) 10 fill'>");

} // namespace

TEST(MeasuredBlock, PiecesAreTextImagesAndTransformsNeverDecorations)
{
    const auto document = xhtml(QStringLiteral("<p>a</p>"));
    const ReaderNode* node = document->body();
    const auto inner = std::make_shared<ReaderGroupFragment>(
        std::vector<ReaderPaintFragmentPtr>{std::make_shared<Piece>(QRectF(0, 0, 10, 10), node), measuredBox(QRectF(0, 0, 50, 50))},
        QPointF(5, 100), std::nullopt, 2);
    // Offsets and scale combine through both groups: the 10 px piece doubles to 20, x is 0 × 2 +
    // 5, and y is 0 × 2 + 100 + 10 = 110. The 50 px box beside it adds nothing.
    const auto outer = std::make_shared<ReaderGroupFragment>(std::vector<ReaderPaintFragmentPtr>{inner}, QPointF(0, 10));
    EXPECT_EQ(MeasuredBlock::atomicBounds(outer), (std::vector<QRectF>{QRectF(5, 110, 20, 20)}));
    EXPECT_TRUE(MeasuredBlock::atomicBounds(measuredBox(QRectF(0, 0, 5, 5))).empty());
}

TEST(MeasuredBlock, SlicesCutBoxesKeepPiecesWholeAndClipBorderImages)
{
    const auto document = xhtml(QStringLiteral("<p>a</p>"));
    const auto line = std::make_shared<Piece>(QRectF(0, 195, 100, 20), document->body());
    // A piece reaching into the band stays whole; one outside it is dropped.
    EXPECT_EQ(MeasuredBlock::slice(line, 0, 200), line);
    // Touching is not reaching in: the piece spans 195 to 215, so a band ending at 195 or starting
    // at 215 leaves it out. Neighbouring bands therefore never both take a piece that ends on
    // their common cut.
    EXPECT_EQ(MeasuredBlock::slice(line, 0, 195), nullptr);
    EXPECT_EQ(MeasuredBlock::slice(line, 215, 300), nullptr);

    const auto plain = std::dynamic_pointer_cast<const ReaderBoxFragment>(MeasuredBlock::slice(measuredBox(QRectF(10, 100, 80, 200)), 0, 195));
    ASSERT_TRUE(plain);
    // The box runs from 100 to 300, and the band's end at 195 leaves 95 px of it.
    EXPECT_EQ(plain->bounds(), QRectF(10, 100, 80, 95));
    EXPECT_TRUE(plain->box().border.uniform());

    // A border image (outset 1 × 4 px) shows its own edge only where the box starts or ends.
    const auto framed = measuredBox(QRectF(10, 100, 80, 200), true);
    const auto top = std::dynamic_pointer_cast<const ReaderClippedFragment>(MeasuredBlock::slice(framed, 0, 195));
    const auto middle = std::dynamic_pointer_cast<const ReaderClippedFragment>(MeasuredBlock::slice(framed, 195, 250));
    const auto bottom = std::dynamic_pointer_cast<const ReaderClippedFragment>(MeasuredBlock::slice(framed, 250, 400));
    ASSERT_TRUE(top && middle && bottom);
    // Sideways the clip takes in the outset: 10 - 4 = 6 and 90 + 4 = 94. The outer ends are 100 -
    // 4 = 96 and 300 + 4 = 304, while the cuts at 195 and 250 are shared exactly, so the slices
    // meet without gap or overlap.
    EXPECT_EQ(top->clipRect(), QRectF(QPointF(6, 96), QPointF(94, 195)));
    EXPECT_EQ(middle->clipRect(), QRectF(QPointF(6, 195), QPointF(94, 250)));
    EXPECT_EQ(bottom->clipRect(), QRectF(QPointF(6, 250), QPointF(94, 304)));

    const auto group = std::make_shared<ReaderGroupFragment>(std::vector<ReaderPaintFragmentPtr>{line, measuredBox(QRectF(0, 0, 100, 400))},
                                                             QPointF(0, 100), std::nullopt, 0.5);
    const auto cut = std::dynamic_pointer_cast<const ReaderGroupFragment>(MeasuredBlock::slice(group, 100, 150));
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->children().size(), 1u);  // the line lies at 197.5..207.5 in page space
    // The band is carried into the group's own space before the children are cut: (100 - 100) /
    // 0.5 = 0 and (150 - 100) / 0.5 = 100, so the 400 px box keeps its first 100.
    EXPECT_EQ(cut->children()[0]->bounds(), QRectF(0, 0, 100, 100));
    EXPECT_EQ(cut->scale(), 0.5);
}

TEST(MeasuredBlock, ABorderImageBlockIsCutBetweenLinesAndDrawnOnceAroundTheBox)
{
    MeasuredBook book;
    // 360 px columns, 20 px lines: 40 lines and the 10 px edges span three pages.
    const auto layout = book.layout(kFramed + measuredLines(40) + QStringLiteral("</div>"), 360);
    ASSERT_EQ(layout->pages().size(), 3u);
    std::vector<QRectF> clips;
    for (const ReaderLayoutPage& page : layout->pages()) {
        const auto found = fragmentsOf<ReaderGroupFragment>(page);
        ASSERT_EQ(found.size(), 1u) << dumpLayoutPage(page).toStdString();
        for (const auto& child : found[0]->children()) {
            if (const auto* clipped = dynamic_cast<const ReaderClippedFragment*>(child.get())) {
                // Child rectangles are in the group's space; transform brings them to page space,
                // where the padding and column limits apply.
                clips.push_back(found[0]->transform(clipped->clipRect()));
            } else if (dynamic_cast<const ReaderTextFragment*>(child.get())) {
                // Every line lies whole inside the page's text area.
                const QRectF line = found[0]->transform(child->bounds());
                EXPECT_GE(line.top(), 20 - 1e-9);
                EXPECT_LE(line.bottom(), 380 + 1e-9);
            }
        }
    }
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_DOUBLE_EQ(clips[0].top(), 20);   // the top edge, on the first page only
    EXPECT_DOUBLE_EQ(clips[1].top(), 20);
    EXPECT_LE(clips[0].bottom(), 380);
    EXPECT_LT(clips[2].bottom(), 380);      // the bottom edge ends the last page's slice
    // No line had to be shrunk to fit: the cuts fell between lines.
    EXPECT_TRUE(layout->warnings().filter(QStringLiteral("Unsplittable")).isEmpty());
    layout->dispose();
}

TEST(MeasuredBlock, BlocksThatFitMoveWholeAndScrolledFlowsNeverCut)
{
    MeasuredBook book;
    // Twelve lines fill 240 of the 360 px. The framed block needs 8 × 20 + 20 = 180, too much for
    // the 120 left but less than a column, so it moves instead of being cut.
    const auto moved = book.layout(measuredLines(12) + kFramed + measuredLines(8) + QStringLiteral("</div>"), 360);
    ASSERT_EQ(moved->pages().size(), 2u);
    ASSERT_EQ(fragmentsOf<ReaderGroupFragment>(moved->pages()[1]).size(), 1u);
    EXPECT_DOUBLE_EQ(fragmentsOf<ReaderGroupFragment>(moved->pages()[1])[0]->bounds().top(), 20);
    moved->dispose();

    const auto scrolled = book.layout(kFramed + measuredLines(40) + QStringLiteral("</div>"), 360, false);
    ASSERT_TRUE(scrolled->continuousPage());
    // In a scrolled flow the element is laid out in place, its border image whole.
    int boxes = 0;
    for (const auto& placed : scrolled->continuousPage()->fragments) {
        // The reference cast throws if a placed fragment is not a group, which fails the case.
        // Only the first child is looked at, as the box's decoration comes before its content.
        const auto& fragment = dynamic_cast<const ReaderGroupFragment&>(*placed).children().front();
        if (const auto* decoration = dynamic_cast<const ReaderBoxFragment*>(fragment.get())) {
            ++boxes;
            EXPECT_TRUE(decoration->box().borderImage);
            // Forty lines and the two edges make 820 px, far beyond one 360 px column.
            EXPECT_GT(decoration->bounds().height(), 800);
        }
    }
    EXPECT_EQ(boxes, 1);
    scrolled->dispose();
}

TEST(MeasuredBlock, AnUnsplittablePieceShrinksOnlyItsOwnBand)
{
    MeasuredBook book;
    // An image as high as the 360 px column: with the box's top edge it cannot fit.
    const auto layout = book.layout(kFramed + QStringLiteral("<img src='nine.png' style='display: block; width: 100px; height: 360px'/>")
                                        + measuredLines(30)
                                        + QStringLiteral("</div>"),
                                    360);
    ASSERT_GE(layout->pages().size(), 2u);
    const auto first = fragmentsOf<ReaderGroupFragment>(layout->pages()[0]);
    ASSERT_FALSE(first.empty());
    EXPECT_LT(first[0]->scale(), 1) << dumpLayoutPage(layout->pages()[0]).toStdString();
    // The band holds the top edge (border 10) and the image, nothing more.
    EXPECT_NEAR(first[0]->scale(), 360.0 / 370, 1e-6);
    // The slice of the border image and the image itself; a line of text here would mean the
    // shrunken band took in more than it had to.
    EXPECT_EQ(first[0]->children().size(), 2u);
    EXPECT_EQ(layout->warnings().filter(QStringLiteral("Unsplittable layout fitted to page: ")).size(), 1);
    // The rest flows at full size.
    const auto second = fragmentsOf<ReaderGroupFragment>(layout->pages()[1]);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0]->scale(), 1);
    layout->dispose();
}

// Ordered in steps as one std::stable_sort orders: runs sorted alone, then merged, ties
// kept in their first order, with a checkpoint after every run. The keys are a grid's
// line tops: rows of ten cells of five lines, each cell's lines going down from its row's top.
TEST(MeasuredBlock, PiecesOrderedInStepsComeAsFromOneStableSort)
{
    const size_t run = detail::stableSortRun;
    // Sizes around the edges of a run: empty, single, one short of a run, exactly one, one over,
    // and several with a remainder.
    for (const size_t n : {size_t(0), size_t(1), run - 1, run, run + 1, 3 * run + 5, size_t(20000)}) {
        SCOPED_TRACE(n);
        std::vector<std::pair<int, size_t>> items;
        for (size_t i = 0; i < n; ++i) {
            // Item 57 is in row 1, third line of its cell: 100 + 2 × 20 = 140. Each key in a full
            // row occurs ten times, and the index kept beside it shows up any tie that changed
            // places.
            items.emplace_back(int(i / 50) * 100 + int(i % 5) * 20, i);
        }
        const auto byTop = [](const std::pair<int, size_t>& a, const std::pair<int, size_t>& b) { return a.first < b.first; };
        auto expected = items;
        std::stable_sort(expected.begin(), expected.end(), byTop);
        size_t calls = 0;
        const ReaderLayoutCheckpoint checkpoint = [&]() -> std::optional<QCoro::Task<>> {
            ++calls;
            return std::nullopt;
        };
        runTask(detail::stableSortInSteps(checkpoint, items, byTop));
        EXPECT_EQ(items, expected);
        if (n > 5) {
            // The number of runs, rounded up: run + 1 items make two.
            EXPECT_GE(calls, (n + run - 1) / run);
        }
    }
}
