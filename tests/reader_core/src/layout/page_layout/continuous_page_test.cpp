/*
 * Checks that a scrolled section becomes one continuous page, and that windows, tiles and offsets
 * taken from it agree with the content. Each test lays a body out through a MemoryBook and then
 * looks up text nodes in book.documents.back(), the document of the latest layout, to ask
 * scrollOffsetFor() where they are. Lookups therefore have to come before the next book.layout()
 * call. Horizontal text, vertical text and a lone image are covered, and a paginated layout serves
 * as the counterexample without a continuous page.
 */
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"
#include "tests/support/image_bytes.h"

#include <gtest/gtest.h>

namespace {

// A 360 × 560 text area scrolled down (or, vertical, 560 × 360 scrolled along x).
ReaderLayoutSettings scrolled()
{
    ReaderLayoutSettings out;
    out.viewport = QSizeF(400, 600);
    out.padding = QMarginsF(20, 20, 20, 20);
    out.fontSize = 16;
    out.textIndent = 0;
    out.textColor = QColor(Qt::black);
    out.backgroundColor = QColor(Qt::white);
    out.flowMode = QStringLiteral("scrolled");
    // Off here, so that offsets end where the last full viewport begins; tests that need the
    // longer range switch it on.
    out.seamlessChapters = false;
    return out;
}

// Without paragraph margins the lines follow each other directly, so a paragraph's offset is the
// top of its line.
const QString kHead = QStringLiteral("<style>body { font-family: 'Test CJK'; } p { margin: 0; }</style>");

// The text nodes of a section's body, in document order.
std::vector<const ReaderNode*> textNodes(const ReaderDocument& document)
{
    std::vector<const ReaderNode*> out;
    for (const ReaderNode* node : document.nodes()) {
        // Comparing document indexes drops text ahead of the body, such as style rules in the
        // head, and trimming drops whitespace between elements. The pointers do not own their
        // nodes, so the document has to outlive the list.
        if (node->isText() && node->documentIndex() > document.body()->documentIndex() && !node->text().trimmed().isEmpty()) {
            out.push_back(node);
        }
    }
    return out;
}

} // namespace

TEST(ContinuousPage, SectionsScrollAsOnePageCutIntoWindows)
{
    paragraph_test::pinFonts();
    MemoryBook book;
    struct Case {
        const char* name;
        QString body;
        QString style;
        double pageHeight;
        size_t windows;
        double maxOffset;
        double seamless;
    };
    const QString pageColor = QStringLiteral("<style>body { background-color: #ffe; }</style>");
    // In the first case 1400 px of content and 40 px of padding make 1440. 1400 / 560 = 2.5 rounds
    // up to three windows, and the largest offset is 1400 - 560 = 840. A shorter section still
    // gets a 600 px page, but its seamless length is only 500 + 40 = 540, unless the body has a
    // background colour: then all 600 count.
    const Case cases[] = {
        {"two and a half viewports", QStringLiteral("<div style='height: 1400px'></div>"), {}, 1440, 3, 840, 1440},
        {"shorter than a viewport", QStringLiteral("<div style='height: 500px'></div>"), {}, 600, 1, 0, 540},
        {"short with a page colour", QStringLiteral("<div style='height: 500px'></div>"), pageColor, 600, 1, 0, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = book.layout(c.body, scrolled(), kHead + c.style);
        ASSERT_TRUE(layout->continuousPage());
        EXPECT_EQ(layout->continuousPage()->size, QSizeF(400, c.pageHeight));
        EXPECT_EQ(layout->pages().size(), c.windows);
        EXPECT_FALSE(layout->horizontalScroll());
        EXPECT_DOUBLE_EQ(layout->scrollViewport(), 560);
        // The scroll length leaves out the 20 px of padding at the top and at the bottom.
        EXPECT_DOUBLE_EQ(layout->scrollLength(), c.pageHeight - 40);
        EXPECT_DOUBLE_EQ(layout->maxScrollOffset(), c.maxOffset);
        EXPECT_DOUBLE_EQ(layout->seamlessScrollLength(), c.seamless);
        // The last window keeps the full viewport size even when content fills only half of it.
        for (const ReaderLayoutPage& window : layout->pages()) {
            EXPECT_EQ(window.size, QSizeF(400, 600));
        }
        layout->dispose();
    }
}

TEST(ContinuousPage, WindowsAndTilesShowTheirStretchOfTheContent)
{
    paragraph_test::pinFonts();
    MemoryBook book;
    QString body;
    for (int i = 0; i < 60; ++i) {
        body += QStringLiteral("<p>行") + QString::number(i) + QStringLiteral("</p>");
    }
    const auto layout = book.layout(body, scrolled(), kHead + QStringLiteral("<style>body { background: #eef; }</style>"));
    const double length = layout->scrollLength();
    // The window at offset 300 reaches to 860, so the content has to be longer than that for it to
    // be a middle window.
    ASSERT_GT(length, 1000);
    struct Case {
        const char* name;
        double offset;
        bool tile;
        QSizeF size;
        bool background;
    };
    // A window keeps the viewport size and carries the page background. A tile has the width of
    // the text area, no background, and ends with the content: 100 px before the end it is 100
    // high, past the end 0.
    const Case cases[] = {
        {"window at the start", 0, false, QSizeF(400, 600), true},
        {"window in the middle", 300, false, QSizeF(400, 600), true},
        {"tile 100 before the end", length - 100, true, QSizeF(360, 100), false},
        {"tile past the end", length + 50, true, QSizeF(360, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReaderLayoutPage window = layout->scrollWindow(c.offset, c.tile);
        EXPECT_EQ(window.size, c.size);
        EXPECT_EQ(window.backgroundColor.has_value(), c.background);
        // Every fragment is clipped to the window and placed in the page's space: a tile
        // from its own origin, a window inside the padding.
        const QRectF area = c.tile ? QRectF(QPointF(0, 0), c.size) : QRectF(20, 20, 360, 560);
        for (const auto& fragment : window.fragments) {
            const QRectF b = fragment->bounds();
            // The slack of 1e-6 absorbs floating-point rounding from the shift into page space.
            EXPECT_GE(b.top(), area.top() - 1e-6);
            EXPECT_LE(b.bottom(), area.bottom() + 1e-6);
        }
        // Holds in both directions: a tile without height has no fragments, and every other case
        // has to show some.
        EXPECT_EQ(window.fragments.empty(), c.size.height() == 0);
    }

    // Offsets of locations: before the content 0, a line in the middle its top, past all
    // content the largest offset.
    const auto nodes = textNodes(*book.documents.back());
    EXPECT_EQ(layout->scrollOffsetFor(SourcePoint(&book.documents.back()->root(), 0)), 0);
    const ReaderNode* middle = nodes[30];
    // More than a viewport of text should follow this line, because offsets near the end are held
    // at the maximum and the window would then start with an earlier line.
    const double offset = layout->scrollOffsetFor(SourcePoint(middle, 0));
    const ReaderLayoutPage shown = layout->scrollWindow(offset);
    ASSERT_FALSE(shown.fragments.empty());
    EXPECT_EQ(shown.fragments.front()->source()->start().node(), middle);
    // The line lies at the very start of the window, so its top is the 20 px of top padding.
    EXPECT_NEAR(shown.fragments.front()->bounds().top(), 20, 0.01);
    EXPECT_EQ(layout->scrollOffsetFor(SourcePoint(nodes.back(), int(nodes.back()->text().size()))),
              layout->maxScrollOffset());
    layout->dispose();

    // With seamless chapters an offset may reach into the section's end.
    ReaderLayoutSettings seamless = scrolled();
    seamless.seamlessChapters = true;
    const auto joined = book.layout(QStringLiteral("<p>一</p><div style='height: 500px'></div><p>二</p>"), seamless, kHead);
    const auto last = textNodes(*book.documents.back()).back();
    // The section fits into one viewport, so ordinary scrolling has no range. The last line still
    // gets a positive offset, which ends one pixel short of the seamless length.
    EXPECT_EQ(joined->maxScrollOffset(), 0);
    EXPECT_GT(joined->scrollOffsetFor(SourcePoint(last, 0)), 0);
    EXPECT_LE(joined->scrollOffsetFor(SourcePoint(last, 0)), joined->seamlessScrollLength() - 1);
    joined->dispose();

    // Windows count whole, even empty ones and with seamless chapters.
    seamless.columns = 2;
    const auto spread = book.layout(QStringLiteral("<p>一</p><div style='height: 2000px'></div>"), seamless, kHead);
    // The text is all in the first window, so three windows are enough to include some that show
    // nothing.
    ASSERT_GE(spread->pages().size(), 3u);
    // The parentheses build one entry of value 2 per window; braces would make a list of two
    // numbers.
    EXPECT_EQ(spread->pageSpans(), std::vector<int>(spread->pages().size(), 2));
    spread->dispose();
}

TEST(ContinuousPage, VerticalTextScrollsFromTheRightEnd)
{
    paragraph_test::pinFonts();
    MemoryBook book;
    ReaderLayoutSettings s = scrolled();
    s.writingMode = QStringLiteral("vertical-rl");
    s.declaredDirection = true;
    QString body;
    for (int i = 0; i < 60; ++i) {
        body += QStringLiteral("<p>縦書きの行です</p>");
    }
    const auto layout = book.layout(body, s, kHead);
    ASSERT_TRUE(layout->continuousPage());
    EXPECT_TRUE(layout->horizontalScroll());
    EXPECT_TRUE(layout->reverseScroll());
    EXPECT_EQ(layout->continuousPage()->size.height(), 600);
    // The axes are swapped: the page keeps the viewport's height of 600 and scrolls along x, where
    // 400 - 40 leaves 360 px per window.
    EXPECT_DOUBLE_EQ(layout->scrollViewport(), 360);
    ASSERT_GT(layout->maxScrollOffset(), 0);
    EXPECT_EQ(layout->pages().size(), size_t(std::ceil(layout->scrollLength() / 360)));

    // Offset 0 shows the first column at the right edge.
    const auto nodes = textNodes(*book.documents.back());
    const ReaderLayoutPage first = layout->scrollWindow(0);
    ASSERT_FALSE(first.fragments.empty());
    // Starting at 0 makes the check below fail if no fragment of the first paragraph is found.
    // Fragments without a source are passed over.
    double right = 0;
    for (const auto& fragment : first.fragments) {
        if (fragment->source() && fragment->source()->start().node() == nodes.front()) {
            right = std::max(right, fragment->bounds().right());
        }
    }
    // The text area ends at 400 - 20 = 380. The 12 px of slack allow for a fragment edge that does
    // not coincide with it.
    EXPECT_NEAR(right, 380, 12);
    // Offsets grow in reading order, here leftwards, so the first paragraph is at 0 and the last
    // one at the maximum.
    EXPECT_EQ(layout->scrollOffsetFor(SourcePoint(nodes.front(), 0)), 0);
    EXPECT_EQ(layout->scrollOffsetFor(SourcePoint(nodes.back(), 0)), layout->maxScrollOffset());
    layout->dispose();
}

TEST(ContinuousPage, AScrolledSingleImageIsItsOwnFullBleedPage)
{
    MemoryBook book;
    // The resource has to be there before the layout, which needs the picture's size.
    book.publication->resources.insert(QStringLiteral("OEBPS/tall.png"), pngBytes(300, 900));
    const auto layout = book.layout(QStringLiteral("<p><img src='tall.png'/></p>"), scrolled());
    ASSERT_TRUE(layout->continuousPage());
    ASSERT_EQ(layout->pages().size(), 1u);
    EXPECT_TRUE(layout->continuousPage()->fullBleed);
    EXPECT_DOUBLE_EQ(layout->scrollLength(), 600);
    EXPECT_DOUBLE_EQ(layout->maxScrollOffset(), 0);
    // The picture is fitted into the whole 400 × 600 viewport, ignoring the padding: 900 px shrink
    // to 600, 300 to 200, and (400 - 200) / 2 = 100 centres it.
    EXPECT_EQ(layout->pages().front().fragments.front()->bounds(), QRectF(100, 0, 200, 600));
    layout->dispose();

    const auto paged = book.layout(QStringLiteral("<p>text</p>"), [] {
        ReaderLayoutSettings s = scrolled();
        s.flowMode = QStringLiteral("paginated");
        return s;
    }());
    EXPECT_FALSE(paged->continuousPage());
    // Asking a paginated layout for a window is an error, while asking it for an offset just gives
    // 0.
    EXPECT_THROW(paged->scrollWindow(0), StateError);
    EXPECT_EQ(paged->scrollOffsetFor(SourcePoint(&book.documents.back()->root(), 0)), 0);
    paged->dispose();
}
