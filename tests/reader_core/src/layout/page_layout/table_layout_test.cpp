/*
 * Checks table layout by what ends up on the pages: HTML tables go through a layout pass, and the
 * tests read back cell boxes, text lines and page counts. Cells that must be found again get a red
 * background, so looking up red boxes yields them without touching the table code's inner state.
 * Cost is checked by counting checkpoint calls and shaped code units, not by timing, so the limits
 * hold on a slow machine too. Fragments and painters are read from a layout before it is disposed.
 * Only the test of span attributes calls the table class directly.
 */
#include "reader_core/src/layout/page_layout/table_layout.h"

#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "tests/reader_core/src/layout/page_layout/content_box_settings.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/page_layout/placed_fragments.h"
#include "tests/support/layout_dump.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>

#include <set>

namespace {

// Red marks a cell's box for boxesOf. Zero padding and a 30px height make the expected rectangles
// plain sums; the class gives the same look to elements that become cells through display:
// table-cell. A cell's inline style overrides the height where a test needs another.
const QString kCells = QStringLiteral("<style>td, th, .cell { background-color: red; padding: 0; height: 30px }</style>");

// Prints rectangles as "(left, top, width x height)" for failure messages, so a wrong grid can be
// read whole and not just as the one coordinate that differed.
QString rects(const std::vector<QRectF>& found)
{
    QString out;
    for (const QRectF& r : found) {
        out += QStringLiteral("(%1, %2, %3 x %4) ").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
    }
    return out;
}

// Counts what a layout pass does: its checkpoint calls, the code units shaped in all and
// the most shaped between two calls.
struct ShapingCount {
    // The initializers read the shared counter when the struct is made, so make a new one right
    // before each pass; one kept from an earlier pass would count that pass's shaping as well.
    int calls = 0;
    quint64 first = detail::shapedUnits();
    quint64 last = first;
    quint64 longest = 0;

    // The returned function holds a pointer to this struct, which must stay in place until the
    // pass ends. Returning nullopt lets the pass run on without suspending. With 10 units shaped
    // before the first call and 25 before the second, longest ends at 15.
    ReaderLayoutCheckpoint checkpoint()
    {
        return [this]() -> std::optional<QCoro::Task<>> {
            ++calls;
            longest = std::max(longest, detail::shapedUnits() - last);
            last = detail::shapedUnits();
            return std::nullopt;
        };
    }
    // Measured from the start of the count to now, so it also takes in what was shaped after the
    // last checkpoint call, which longest does not see.
    quint64 shaped() const { return detail::shapedUnits() - first; }
};

} // namespace

// Compares each cell's box with one worked out by hand. The content area starts at (10, 20) on the
// page, which is why collapsed tables begin there and those with the default 2px spacing begin at
// (12, 22).
TEST(TableLayout, CellsFillTheWidthInTheirGridSlots)
{
    struct Case {
        const char* name;
        double width;
        QString table;
        std::vector<QRectF> cells;  // page-space cell boxes, in cell order
    };
    // Three columns have four gaps of 2px around and between them, which leaves 392 of the 400 for
    // cells, about 130.67 each.
    const double third = (400 - 4 * 2) / 3.0;
    // How some numbers come about: two columns get (400 - 3 * 2) / 2 = 197 each. Declared widths
    // of 100 and 50 share the 600 left of 606 in the same proportion, as 400 and 200. A cell over
    // two rows is 30 + 2 + 30 = 62 high, and one over two columns takes in the gap between them. A
    // 100px cell over two 30px rows has 40 to spare, 20 for each, so both become 50; the table
    // with a minimum height shares its 40 alike. A colspan of 'x' counts as 1.
    const std::vector<Case> cases{
        {"two columns share the width after the spacing", 400,
         QStringLiteral("<table><tr><td>a</td><td>b</td></tr></table>"),
         {QRectF(12, 22, 197, 30), QRectF(211, 22, 197, 30)}},
        {"declared widths are widened to fill", 606,
         QStringLiteral("<table><tr><td style='width: 100px'>a</td><td style='width: 50px'>b</td></tr></table>"),
         {QRectF(12, 22, 400, 30), QRectF(414, 22, 200, 30)}},
        {"a span starts after a cell spanning rows from above", 400,
         QStringLiteral("<table><tr><td rowspan='2'>a</td><td>b</td><td>c</td></tr><tr><td colspan='2'>d</td></tr></table>"),
         {QRectF(12, 22, third, 62), QRectF(14 + third, 22, third, 30), QRectF(16 + 2 * third, 22, third, 30),
          QRectF(14 + third, 54, 2 * third + 2, 30)}},
        {"collapsed borders make cells touch at the content edge", 400,
         QStringLiteral("<table style='border-collapse: collapse'><tr><td>a</td><td>b</td></tr></table>"),
         {QRectF(10, 20, 200, 30), QRectF(210, 20, 200, 30)}},
        {"two spacings: horizontal then vertical", 400,
         QStringLiteral("<table style='border-spacing: 10px 4px'><tr><td>a</td></tr><tr><td>b</td></tr></table>"),
         {QRectF(20, 24, 380, 30), QRectF(20, 58, 380, 30)}},
        {"cells directly inside a table and wrappers form anonymous rows", 400,
         QStringLiteral("<div style='display: table; border-collapse: collapse'><div class='cell' style='display: table-cell'>a</div>"
                        "<div class='cell' style='display: table-cell'>b</div><div><div class='cell' style='display: table-cell'>c</div></div>"
                        "<table><tr><td>skipped</td></tr></table></div>"),
         {QRectF(10, 20, 200, 30), QRectF(210, 20, 200, 30), QRectF(10, 50, 200, 30)}},
        {"a rowspan past the last row ends there, a huge colspan is clamped", 400,
         QStringLiteral("<table style='border-collapse: collapse'><tr><td rowspan='99'>a</td><td colspan='x'>b</td></tr></table>"),
         {QRectF(10, 20, 200, 30), QRectF(210, 20, 200, 30)}},
        {"a cell spanning two rows shares its extra height", 400,
         QStringLiteral("<table style='border-collapse: collapse'><tr><td rowspan='2' style='height: 100px'>a</td><td>b</td></tr>"
                        "<tr><td>c</td></tr></table>"),
         {QRectF(10, 20, 200, 100), QRectF(210, 20, 200, 50), QRectF(210, 70, 200, 50)}},
        {"a minimum height is shared by all rows", 400,
         QStringLiteral("<table style='border-collapse: collapse; height: 100px'><tr><td>a</td></tr><tr><td>b</td></tr></table>"),
         {QRectF(10, 20, 400, 50), QRectF(10, 70, 400, 50)}},
        {"hidden cells take no slot", 400,
         QStringLiteral("<table style='border-collapse: collapse'><tr><td style='display: none'>x</td><td>a</td></tr></table>"),
         {QRectF(10, 20, 400, 30)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBook book;
        const auto layout = book.layout(c.table, contentBoxSettings(c.width, 600), kCells);
        const ReaderLayoutPage& page = layout->pages()[0];
        const std::vector<QRectF> found = boxesOf(page, QColor(Qt::red));
        // The count is asserted before the loop below indexes both lists by the same number. The
        // comparison goes by position, so a case must list its cells in the order boxesOf finds
        // them.
        ASSERT_EQ(found.size(), c.cells.size()) << rects(found).toStdString() << "\n" << dumpLayoutPage(page).toStdString();
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_NEAR(found[i].left(), c.cells[i].left(), 0.01) << i << ": " << rects(found).toStdString();
            EXPECT_NEAR(found[i].top(), c.cells[i].top(), 0.01) << i << ": " << rects(found).toStdString();
            EXPECT_NEAR(found[i].width(), c.cells[i].width(), 0.01) << i << ": " << rects(found).toStdString();
            EXPECT_NEAR(found[i].height(), c.cells[i].height(), 0.01) << i << ": " << rects(found).toStdString();
        }
        layout->dispose();
    }
}

// The caption comes after the row in the markup, yet the grid must start where the caption ends.
// The first cell makes the row 100 high; the other two are set to height auto, so only their
// alignment decides where their text stands.
TEST(TableLayout, CaptionsStandAboveAndCellContentAlignsInItsRow)
{
    MemoryBook book;
    const auto layout = book.layout(
        QStringLiteral("<table style='border-collapse: collapse'><tr><td style='height: 100px'>tall</td>"
                       "<td style='vertical-align: middle; height: auto'>mid</td><td style='vertical-align: bottom; height: auto'>low</td></tr>"
                       "<caption>Caption</caption></table>"),
        contentBoxSettings(400, 600), kCells);
    const ReaderLayoutPage& page = layout->pages()[0];
    // Keyed by the text shown, so every piece of text in the table has to be different and fit on
    // one line.
    std::map<QString, QRectF> lines;
    for (const PlacedFragment& placed : placedFragments(page)) {
        if (placed.text()) {
            lines[placed.text()->displayedText()] = placed.bounds;
        }
    }
    // Checked before the lookups, since operator[] on a map would add an empty rectangle for a
    // missing text and the failure would then show up as an odd position.
    ASSERT_EQ(lines.size(), 4u) << dumpLayoutPage(page).toStdString();
    const std::vector<QRectF> cells = boxesOf(page, QColor(Qt::red));
    ASSERT_EQ(cells.size(), 3u);
    // The caption's bottom is taken from the layout and not written as a number, so the test does
    // not depend on the font's line height.
    const double gridTop = lines[QStringLiteral("Caption")].bottom();
    EXPECT_EQ(lines[QStringLiteral("tall")].top(), gridTop);
    for (const QRectF& cell : cells) {
        EXPECT_EQ(cell.top(), gridTop);
        EXPECT_EQ(cell.height(), 100);  // backgrounds fill the row
    }
    // In a row 100 high, the middle line is centred 50 below the grid's top and the bottom line
    // ends 100 below it.
    EXPECT_NEAR(lines[QStringLiteral("mid")].center().y(), gridTop + 50, 0.01);
    EXPECT_NEAR(lines[QStringLiteral("low")].bottom(), gridTop + 100, 0.01);
    layout->dispose();
}

// Forty rows of 30 with 2px spacing come to 40 * 32 + 2 = 1282, more than four pages of 300, so
// the table has to be cut several times.
TEST(TableLayout, ATallTableIsCutBetweenLinesAcrossPages)
{
    QString rows;
    for (int i = 0; i < 40; ++i) {
        rows += QStringLiteral("<tr><td>row %1</td><td>x</td></tr>").arg(i);
    }
    MemoryBook book;
    const auto layout = book.layout(QStringLiteral("<table>") + rows + QStringLiteral("</table>"), contentBoxSettings(400, 300), kCells);
    ASSERT_GE(layout->pages().size(), 4u);
    int lines = 0;
    for (const ReaderLayoutPage& page : layout->pages()) {
        for (const QRectF& line : linesOf(page)) {
            ++lines;
            // The content area runs from 20 to 320 on each page; a line crossing either edge would
            // be one that a page break cut through.
            EXPECT_GE(line.top(), 20 - 0.01);
            EXPECT_LE(line.bottom(), 320 + 0.01);
        }
    }
    // Two one-line cells in each of 40 rows: fewer lines means text lost at a break, more means
    // text repeated after one.
    EXPECT_EQ(lines, 80);
    layout->dispose();
}

TEST(TableLayout, EveryCellIsMeasuredOnce)
{
    // The pass calls its checkpoint before every element and line: one more cell must
    // cost what one more block of the same text costs in the flow, not twice that.
    MemoryBook book;
    // Lays the body out and returns how often the pass asked its checkpoint. Only differences
    // between two such counts are used, so the fixed cost of a pass, or of the table itself,
    // cancels out.
    const auto calls = [&](const QString& body) {
        int count = 0;
        const ReaderLayoutCheckpoint checkpoint = [&count]() -> std::optional<QCoro::Task<>> {
            ++count;
            return std::nullopt;
        };
        const auto layout = runTask(book.engine.layout(book.document(body), contentBoxSettings(400, 600), checkpoint));
        layout->dispose();
        return count;
    };
    const auto repeated = [](const char* piece, int times) {
        QString out;
        for (int i = 0; i < times; ++i) {
            out += QString::fromLatin1(piece);
        }
        return out;
    };
    // The price of one block: what a fifth adds to four. It must be above zero, or the comparison
    // with cells below would hold without showing anything.
    const int perBlock = calls(repeated("<div>x</div>", 5)) - calls(repeated("<div>x</div>", 4));
    ASSERT_GT(perBlock, 0);
    for (const char* cell : {"<td>x</td>", "<td colspan='2'>x</td>", "<td rowspan='3'>x</td>"}) {
        SCOPED_TRACE(cell);
        // The second row is the same for every count of cells, so it drops out of the difference.
        // Spanning cells are tried too, as they must not be measured again for the extra columns
        // or rows they cover.
        const auto table = [&](int cells) {
            return QStringLiteral("<table><tr>") + repeated(cell, cells) + QStringLiteral("</tr><tr><td>y</td></tr></table>");
        };
        // A cell measured once for its width and again for its placement would add about twice the
        // calls of a block here.
        EXPECT_EQ(calls(table(5)) - calls(table(4)), perBlock);
    }
}

// Covers the parser of colspan and rowspan on its own. Anything that is not a whole number of at
// least 1 gives 1, while surrounding spaces and a plus sign are accepted.
TEST(TableLayout, SpanAttributesAreWholeNumbersClampedToTheirLimit)
{
    struct Case {
        std::optional<QString> value;
        int limit;
        int span;
    };
    // A number too long for an integer must give the limit and not the fallback of 1: it is a
    // valid large number, unlike "2.5" or "wide". The last case shows that the limit is the
    // caller's, since 7 under a limit of 3 gives 3.
    for (const Case& c : std::vector<Case>{{std::nullopt, 1000, 1},
                                           {QStringLiteral("3"), 1000, 3},
                                           {QStringLiteral(" 2 "), 1000, 2},
                                           {QStringLiteral("+4"), 1000, 4},
                                           {QStringLiteral("0"), 1000, 1},
                                           {QStringLiteral("-2"), 1000, 1},
                                           {QStringLiteral("2.5"), 1000, 1},
                                           {QStringLiteral("wide"), 1000, 1},
                                           {QStringLiteral(""), 1000, 1},
                                           {QStringLiteral("99999999999999999999999"), 1000, 1000},
                                           {QStringLiteral("7"), 3, 3}}) {
        SCOPED_TRACE(c.value.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(detail::TableLayout::span(c.value, c.limit), c.span);
    }
}

// Tables whose size on paper is far beyond their markup must still lay out with little work, keep
// their cells and leave the content after them in place.
TEST(TableLayout, HostileGridsStayBounded)
{
    struct Case {
        const char* name;
        QString table;
        size_t cells;  // at least: a cell cut across pages paints a box on each
    };
    // Ten thousand columns need about 20000px for the 2px gaps alone, in a content area 400 wide,
    // so no width is left over to share among the cells.
    QString wide;
    for (int i = 0; i < 10000; ++i) {
        wide += QStringLiteral("<td/>");
    }
    // Taken literally, one such cell would cover 100000 by 100000 slots. The 200 rows still hold
    // only 400 cells, and the work has to follow that number.
    QString spans;
    for (int i = 0; i < 200; ++i) {
        spans += QStringLiteral("<tr><td colspan='100000' rowspan='100000'/><td/></tr>");
    }
    // Every cell spans past the table's end. Taken as written, row r finds r columns already
    // filled from above, so the filled slots grow with the square of the rows: about two million
    // for 2000 rows.
    QString tall;
    for (int i = 0; i < 2000; ++i) {
        tall += QStringLiteral("<tr><td rowspan='5000'/></tr>");
    }
    // If each level measured its content twice, the innermost word would be shaped 2 to the power
    // of 500 times. The limit on units shaped in all catches even a few doublings.
    QString nested;
    for (int i = 0; i < 500; ++i) {
        nested += QStringLiteral("<table><tr><td>");
    }
    nested += QStringLiteral("deep");
    for (int i = 0; i < 500; ++i) {
        nested += QStringLiteral("</td></tr></table>");
    }
    const std::vector<Case> cases{
        {"ten thousand columns", QStringLiteral("<table><tr>") + wide + QStringLiteral("</tr></table>"), 10000},
        {"huge spans", QStringLiteral("<table>") + spans + QStringLiteral("</table>"), 400},
        {"rows spanned from above", QStringLiteral("<table>") + tall + QStringLiteral("</table>"), 2000},
        {"tables nested deep", nested, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBook book;
        // Work is bounded by counting: code units shaped between two checkpoints and in all,
        // and the checkpoints themselves (at least one per row or cell).
        ShapingCount count;
        const auto document = book.document(c.table + QStringLiteral("<p>after</p>"),
                                            QStringLiteral("<style>td { background-color: red }</style>"));
        const auto layout = runTask(book.engine.layout(document, contentBoxSettings(400, 600), count.checkpoint()));
        EXPECT_GE(size_t(count.calls), c.cells);
        // The only words in these documents are "after" and, in the nested case, "deep", nine
        // units at most. A limit of 64 leaves room for some repeats, but not for work that grows
        // with the number of cells or levels.
        EXPECT_LE(count.longest, 64u) << "code units shaped between two checkpoints";
        EXPECT_LE(count.shaped(), 64u) << "code units shaped in all";
        size_t cells = 0;
        bool after = false;
        for (const ReaderLayoutPage& page : layout->pages()) {
            cells += boxesOf(page, QColor(Qt::red)).size();
            for (const PlacedFragment& placed : placedFragments(page)) {
                after = after || (placed.text() && placed.text()->displayedText() == u"after");
            }
        }
        EXPECT_GE(cells, c.cells);
        // The paragraph behind the table must still be placed: a pass that gave up inside the
        // table could otherwise pass on its cells alone.
        EXPECT_TRUE(after);
        layout->dispose();
    }
}

// Lays out a whole EPUB fixture at a wide and a narrow width, and checks every page for
// overlapping pictures and text, where floats and table cells compete for the same space.
TEST(TableLayout, ABookMadeByCalibreLaysOutFloatsAndTablesWithoutOverlap)
{
    auto book = runTask(EpubPublication::open(fixturePath(QStringLiteral("page_layout/calibre-floats-tables.epub"))));
    auto assets = std::make_shared<ReaderAssets>(book);
    NativePageLayout engine(book, assets);
    ASSERT_EQ(book->sections().size(), 1u);
    const ReaderDocumentPtr document = runTask(book->loadSection(0));
    for (const double width : {500.0, 300.0}) {
        SCOPED_TRACE(width);
        const auto layout = runTask(engine.layout(document, contentBoxSettings(width, 500)));
        int images = 0;
        int cellTexts = 0;
        int besideImage = 0;
        for (const ReaderLayoutPage& page : layout->pages()) {
            std::vector<QRectF> solid;
            // Starts empty on each page, with its bottom at 0. Text on a page without the picture,
            // or placed before it, therefore never counts as standing beside it.
            QRectF image;
            for (const PlacedFragment& placed : placedFragments(page)) {
                if (placed.image()) {
                    ++images;
                    image = placed.bounds;
                    solid.push_back(placed.bounds);
                } else if (placed.text()) {
                    QString shown = placed.text()->displayedText().trimmed();
                    // Lines of nothing but white space show nothing, so they take no part in the
                    // overlap check.
                    if (shown.isEmpty()) {
                        continue;
                    }
                    cellTexts += shown.startsWith(u"04:") ? 1 : 0;
                    // Beside means starting above the picture's bottom edge and at or to the right
                    // of its right edge; text that runs below the float is not counted.
                    besideImage += placed.bounds.top() < image.bottom() && placed.bounds.left() >= image.right() ? 1 : 0;
                    solid.push_back(placed.bounds);
                }
            }
            for (size_t i = 0; i < solid.size(); ++i) {
                for (size_t j = i + 1; j < solid.size(); ++j) {
                    const QRectF overlap = solid[i].intersected(solid[j]);
                    // Boxes may touch or share a sliver from rounding. Only an overlap of more
                    // than half a pixel in both directions is a real one: two lines sharing a full
                    // edge overlap in width but not in height.
                    EXPECT_FALSE(overlap.width() > 0.5 && overlap.height() > 0.5)
                        << rects({solid[i], solid[j]}).toStdString() << "\n" << dumpLayoutPage(page).toStdString();
                }
            }
        }
        EXPECT_EQ(images, 1);
        EXPECT_EQ(cellTexts, 2);
        EXPECT_GE(besideImage, 2);  // the first paragraph's lines run beside the floated picture
        // Counting measures floats and cells the same way, so it breaks pages alike.
        EXPECT_EQ(runTask(engine.countPages(document, contentBoxSettings(width, 500))), layout->pageSpans());
        layout->dispose();
    }
    // Closed after the last pass, since the section and its picture come from this book.
    runTask(book->close());
}

// A big bordered grid gives way at least once a row, never shapes much between two
// checkpoints and shapes each cell's text about once, and its pages hold every cell.
namespace {

// A bordered grid of numbered cells, `rows` by `columns`; `text` counts its code units.
QString numberedGrid(int rows, int columns, qint64* text = nullptr)
{
    QString table = QStringLiteral("<table style='border-collapse: collapse'>");
    for (int r = 0; r < rows; ++r) {
        table += QStringLiteral("<tr>");
        for (int c = 0; c < columns; ++c) {
            // Numbers run on from row to row: with 10 columns, row 2 column 3 shows 23. No two
            // cells share their text.
            const QString number = QString::number(r * columns + c);
            // Adds to the caller's number without resetting it, so it has to start at zero.
            // Callers that do not need the count leave the pointer null.
            if (text) {
                *text += number.size();
            }
            table += QStringLiteral("<td style='border: 1px solid black; background-color: red'>") + number
                + QStringLiteral("</td>");
        }
        table += QStringLiteral("</tr>");
    }
    return table + QStringLiteral("</table>");
}

// Paints a page's fragments in their stored order, so later ones cover earlier ones. The white
// fill is needed before comparing two images, as a new QImage holds undefined pixels.
QImage paintedPage(const ReaderLayoutPage& page)
{
    QImage image(400, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter canvas(&image);
    for (const ReaderPaintFragmentPtr& fragment : page.fragments) {
        fragment->paint(canvas);
    }
    return image;
}

} // namespace

TEST(TableLayout, BigGridsGiveWayEveryRowAndShapeEachCellOnce)
{
    const int rows = 120;
    const int columns = 10;
    qint64 text = 0;
    MemoryBook book;
    const auto document = book.document(numberedGrid(rows, columns, &text));
    ShapingCount count;
    const auto layout = runTask(book.engine.layout(document, contentBoxSettings(400, 600), count.checkpoint()));
    size_t cells = 0;
    // Collects the painters behind the cells' text, each once even if several lines point to it.
    // These are bare pointers, valid only while the layout keeps its painters, so the layout is
    // disposed at the very end.
    std::set<const ReaderTextPainter*> painters;
    for (const ReaderLayoutPage& page : layout->pages()) {
        cells += boxesOf(page, QColor(Qt::red)).size();
        for (const PlacedFragment& placed : placedFragments(page)) {
            if (placed.text()) {
                painters.insert(placed.text()->line().painter.get());
            }
        }
    }
    EXPECT_GE(cells, size_t(rows * columns));
    EXPECT_GT(layout->pages().size(), 3u);
    // Without at least one call per row, a long table would hold the thread from start to end.
    EXPECT_GE(count.calls, rows);
    EXPECT_LE(count.longest, 64u) << "code units shaped between two checkpoints";
    // The numbers 0 to 1199 have 10 + 180 + 2700 + 800 = 3690 digits, so up to 7380 units may be
    // shaped. That allows some repeated shaping, but not a second full round for every cell on top
    // of the first two.
    EXPECT_LE(double(count.shaped()), 2.0 * double(text)) << "code units shaped in all";

    // The cells' text keeps no shaping once laid out; a page painted shapes its own again,
    // and paints as a grid too small to let go of it does.
    const auto held = [&] {
        size_t bytes = 0;
        for (const ReaderTextPainter* painter : painters) {
            bytes += painter->heldBytes();
        }
        return bytes;
    };
    // Eight bytes a cell, 9600 for the 1200 cells, is too little to keep shaped glyphs for all of
    // them.
    EXPECT_LE(held(), size_t(rows * columns) * 8) << "bytes of shaping held after the layout";
    const QImage painted = paintedPage(layout->pages()[0]);
    // Shows that painting really had to shape the text again; if nothing were held now, the low
    // figure before painting would prove little.
    EXPECT_GT(held(), 0u);
    EXPECT_LE(held(), 1024u * 1024) << "bytes of shaping held after painting a page";
    // Both grids count from 0, so their first pages show the same cells as long as 40 rows fill a
    // page. Equal images mean that shaping again gives the same glyphs in the same places.
    const auto small = runTask(book.engine.layout(book.document(numberedGrid(40, columns)), contentBoxSettings(400, 600)));
    EXPECT_EQ(painted, paintedPage(small->pages()[0]));
    small->dispose();
    layout->dispose();
}

// Cells styled alike share one text style: a copy per cell's span would be hundreds of
// bytes each in a table of tens of thousands of cells.
TEST(TableLayout, CellsStyledAlikeShareOneTextStyle)
{
    const int rows = 40;
    const int columns = 10;
    MemoryBook book;
    const auto layout = runTask(book.engine.layout(book.document(numberedGrid(rows, columns)), contentBoxSettings(400, 600)));
    std::set<const ReaderTextPainter*> painters;
    for (const ReaderLayoutPage& page : layout->pages()) {
        for (const PlacedFragment& placed : placedFragments(page)) {
            if (placed.text()) {
                painters.insert(placed.text()->line().painter.get());
            }
        }
    }
    size_t styled = 0;
    // Compares addresses, not values: two equal styles stored apart count as two, which is the
    // waste looked for here.
    std::set<const TextStyle*> styles;
    for (const ReaderTextPainter* painter : painters) {
        // The cast relies on a painter's text being a span whose children carry the styles; the
        // assertion stops the test if a cell's text is ever built another way.
        const auto* root = dynamic_cast<const TextSpan*>(painter->text().get());
        ASSERT_NE(root, nullptr);
        for (const auto& child : root->children) {
            if (child->style) {
                ++styled;
                styles.insert(child->style.shared().get());
            }
        }
    }
    // At least one styled span for each of the 400 cells. Without this, the limit of one shared
    // style would also hold if no span had a style at all.
    EXPECT_GE(styled, size_t(rows * columns));
    EXPECT_LE(styles.size(), 1u) << "text styles held by the cells' spans";
    layout->dispose();
}

// Tables of varied cells, every page dumped, against the dumps kept under
// tests/fixtures/page_layout: spans, paddings, separate and collapsed borders, text that
// wraps, rows cut across pages, narrow cells of numbers and alternating cell styles.
// TARVO_UPDATE_REFERENCE writes the dumps instead.
TEST(TableLayout, VariedTablesLayOutAsTheirReferenceDumps)
{
    struct Case {
        const char* name;
        double width;
        double height;
        QString head;
        QString body;
    };
    // 30 rows of 25 cells in a width of 450 leave 18px a column, borders included, for numbers of
    // up to three digits.
    QString numbers = QStringLiteral("<table style='border-collapse: collapse'>");
    for (int r = 0; r < 30; ++r) {
        numbers += QStringLiteral("<tr>");
        for (int c = 0; c < 25; ++c) {
            numbers += QStringLiteral("<td style='border: 1px solid black'>%1</td>").arg(r * 25 + c);
        }
        numbers += QStringLiteral("</tr>");
    }
    numbers += QStringLiteral("</table>");
    QString striped = QStringLiteral("<table><thead><tr><th>Name</th><th>Value</th><th>Note</th></tr></thead><tbody>");
    // The values jump about but stay the same on every run: row 3 shows 111 % 101 = 10. Every
    // fifth row has a note long enough to wrap, so tall and short rows mix.
    for (int r = 0; r < 24; ++r) {
        striped += QStringLiteral("<tr><td>row %1</td><td class='v'>%2</td><td>%3</td></tr>")
                       .arg(r)
                       .arg(r * 37 % 101)
                       .arg(r % 5 == 0 ? QStringLiteral("a longer note that wraps over several lines in its cell")
                                       : QStringLiteral("short"));
    }
    striped += QStringLiteral("</tbody></table>");
    // Repeated inside a single cell to make a row taller than what is left of its page, which
    // forces a cut between lines of the same cell.
    const QString longCell = QStringLiteral(
        "Words that run on and on, line after line, through a cell tall enough that the page ends inside its row, "
        "so the row is cut between two of its lines and the rest goes on the next page. ");
    const std::vector<Case> cases{
        {"separate borders, spacing, paddings and spans", 300, 400,
         QStringLiteral("<style>table { border: 2px solid green; border-spacing: 4px 6px }"
                        "td { border: 1px solid black; padding: 3px 5px }"
                        "td.wide { padding: 8px; background-color: yellow } td.low { vertical-align: bottom }"
                        "td.mid { vertical-align: middle; border: 3px dashed blue }</style>"),
         QStringLiteral("<p>Before the table.</p><table><caption>A caption after nothing</caption>"
                        "<tr><td rowspan='3'>spans three rows</td><td colspan='2' class='wide'>two columns wide with text "
                        "that wraps</td></tr><tr><td class='low'>low</td><td class='mid'>mid</td></tr>"
                        "<tr><td colspan='2'>")
             + longCell.repeated(3)
             + QStringLiteral("</td></tr><tr><td>x</td><td>y</td><td rowspan='2'>z</td></tr><tr><td colspan='2'>last</td></tr>"
                              "</table><p>After the table.</p>")},
        {"collapsed borders, a head row and striped rows", 360, 300,
         QStringLiteral("<style>table { border-collapse: collapse } th { border: 2px solid black; background-color: gray }"
                        "td { border: 1px solid black; padding: 2px } tr:nth-child(even) td { background-color: #eee }"
                        "td.v { text-align: right; width: 20% }</style>"),
         striped},
        {"narrow cells of numbers", 450, 650, QString(), numbers},
        {"a row cut across pages, cells in wrappers, a table inside a cell", 240, 200,
         QStringLiteral("<style>td { border: 1px solid black; padding: 4px } div.c { display: table-cell; padding: 2px }</style>"),
         QStringLiteral("<p>One</p><p>Two</p><table><tr><td>") + longCell.repeated(2)
             + QStringLiteral("</td><td style='vertical-align: middle'>beside</td></tr>"
                              "<tr><td><table><tr><td>inner</td></tr></table>outer</td><td>b</td></tr></table>"
                              "<div style='display: table'><div class='c'>anonymous</div><div class='c'>row</div></div>")},
    };
    // All cases go into one text, each under its name and with its pages numbered, so the
    // reference file depends on the order of the cases: adding or moving one changes the file.
    QString dump;
    for (const Case& c : cases) {
        MemoryBook book;
        // A named face, so the dumps do not depend on which face the machine calls sans-serif.
        const auto document = book.document(c.body, QStringLiteral("<style>body { font-family: 'Noto Sans' }</style>") + c.head);
        const auto layout = runTask(book.engine.layout(document, contentBoxSettings(c.width, c.height)));
        dump += QStringLiteral("== %1\n").arg(QString::fromLatin1(c.name));
        for (size_t i = 0; i < layout->pages().size(); ++i) {
            dump += QStringLiteral("-- page %1\n").arg(i) + dumpLayoutPage(layout->pages()[i]);
        }
        // Counting measures the cells alike, so it cuts the same pages.
        EXPECT_EQ(runTask(book.engine.countPages(document, contentBoxSettings(c.width, c.height))), layout->pageSpans()) << c.name;
        layout->dispose();
    }
    const QString reference = fixturePath(QStringLiteral("page_layout/varied-tables.dump"));
    // The file is closed at the end of this block, which writes out its buffer, so the read below
    // sees the new text. The comparison still runs and then checks the dump against itself as
    // stored.
    if (qEnvironmentVariableIsSet("TARVO_UPDATE_REFERENCE")) {
        QFile out(reference);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(dump.toUtf8());
    }
    QFile in(reference);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << "missing " << reference.toStdString();
    const QStringList expected = QString::fromUtf8(in.readAll()).split(u'\n');
    const QStringList found = dump.split(u'\n');
    // Stops at the first line that differs, because one shifted row would change most of the lines
    // after it and bury the cause.
    for (qsizetype i = 0; i < std::min(expected.size(), found.size()); ++i) {
        ASSERT_EQ(found[i].toStdString(), expected[i].toStdString()) << "first difference at line " << i + 1;
    }
    // The loop covers only the lines both texts have; the count catches a dump that matches so far
    // but ends early or goes on longer.
    EXPECT_EQ(found.size(), expected.size());
}
