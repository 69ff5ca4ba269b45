/*
 * Lays out small HTML bodies and checks where floats and positioned boxes land on the page. A
 * background colour serves as each box's identity: box() writes the markup, Book lays it out,
 * boxesOf() finds the rectangles painted in that colour, and only() expects exactly one. Expected
 * values are in page space for a text area 400 wide whose top left corner is (10, 20), so its
 * right edge is at x 410. Where geometry says too little, the tests count lines or checkpoint
 * calls to bound the work done, or ask the placement helpers directly.
 */
#include "reader_core/src/layout/page_layout/float_placement.h"

#include "tests/reader_core/src/layout/page_layout/content_box_settings.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/page_layout/placed_fragments.h"
#include "tests/support/layout_dump.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// The picture goes under OEBPS/ because the relative src 'nine.png' in the test markup resolves
// against that folder.
struct Book : MemoryBook {
    Book()
    {
        QFile nine(fixturePath(QStringLiteral("box_render/nine.png")));
        // EXPECT and not ASSERT: a fatal assertion returns from its function, which GoogleTest
        // does not support in a constructor. After a failed open the test goes on with no image
        // bytes.
        EXPECT_TRUE(nine.open(QIODevice::ReadOnly));
        publication->resources.insert(QStringLiteral("OEBPS/nine.png"), nine.readAll());
    }
};

// The three-argument arg() fills all places in one pass, so a "%1" inside style or content is not
// replaced again. The style sits in a single-quoted attribute and must not hold a single quote;
// content goes in as raw markup. An empty content gives an empty div, which has a height only if
// the style gives it one.
QString box(const char* color, const QString& style, const QString& content = {})
{
    return QStringLiteral("<div style='background-color: %1; %2'>%3</div>").arg(QLatin1String(color), style, content);
}

// With no match the null rectangle lets the caller's comparisons run on and fail instead of
// reading the front of an empty vector. With several, the first is returned after the failure is
// reported along with a dump of the page.
QRectF only(const std::vector<QRectF>& found, const ReaderLayoutPage& page)
{
    EXPECT_EQ(found.size(), 1u) << dumpLayoutPage(page).toStdString();
    return found.empty() ? QRectF() : found.front();
}

const QString kProse = QStringLiteral(
    "The harbour lay quiet under a low sky and the boats rocked at their moorings while the gulls argued over "
    "the scraps of the fish market and the carters waited for the morning tide to turn at last. ");

} // namespace

TEST(FloatPlacement, FloatsSitBesideEarlierOnesAndMoveDownUntilTheyFit)
{
    struct Case {
        const char* name;
        QString body;
        QRectF red;  // page-space border box of the float painted red
    };
    // As the first floats in a body, a covers x 10 to 110 and y 20 to 70, and b after it covers x
    // 110 to 210 and y 20 to 100. Several expected values below follow from these edges.
    const QString a = box("blue", QStringLiteral("float: left; width: 100px; height: 50px"));
    const QString b = box("green", QStringLiteral("float: left; width: 100px; height: 80px"));
    // A float fits by its margin box, but the expected rectangle is its border box. Example: 250
    // wide with a 60 px left margin needs 310, and beside a only 300 are free, so it drops to y 70
    // and starts at 410 - 250 = 160. Margins of -10px on a text float shift it from (10, 20) to
    // (0, 10) without widening it.
    const std::vector<Case> cases{
        {"second left float beside the first", a + box("red", QStringLiteral("float: left; width: 100px; height: 10px")),
         QRectF(110, 20, 100, 10)},
        // 200 px left beside a and b: down to a's bottom, then, b still beside, to b's bottom.
        {"wide third float steps down twice", a + b + box("red", QStringLiteral("float: left; width: 250px; height: 30px")),
         QRectF(10, 100, 250, 30)},
        {"right float at the right edge", a + box("red", QStringLiteral("float: right; width: 100px; height: 10px")),
         QRectF(310, 20, 100, 10)},
        {"right float with margins too wide beside a left one",
         a + box("red", QStringLiteral("float: right; width: 250px; height: 10px; margin-left: 60px")),
         QRectF(160, 70, 250, 10)},
        {"padding widens the box", box("red", QStringLiteral("float: right; width: 100px; height: 10px; padding: 0 5px")),
         QRectF(300, 20, 110, 10)},
        {"negative margins of a text float are kept", box("red", QStringLiteral("float: left; width: 100px; margin: -10px"), QStringLiteral("x")),
         QRectF(0, 10, 100, 20)},
        {"negative margins of an image float rise to 0",
         box("red", QStringLiteral("float: left; margin: -10px"), QStringLiteral("<img src='nine.png' style='width: 30px; height: 30px'/> ")),
         QRectF(10, 20, 30, 30)},
        // The float is placed at the flow position: after a paragraph's line, not at the top.
        {"placed at the flow position", QStringLiteral("<div>x</div>") + box("red", QStringLiteral("float: left; width: 50px; height: 10px")),
         QRectF(10, 40, 50, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book;
        const auto layout = book.layout(c.body, contentBoxSettings(400, 400));
        // Only the red box is looked up, so a and b may stand in the same body without disturbing
        // the check.
        const QRectF red = only(boxesOf(layout->pages()[0], QColor(Qt::red)), layout->pages()[0]);
        EXPECT_NEAR(red.left(), c.red.left(), 0.5);
        EXPECT_NEAR(red.top(), c.red.top(), 0.5);
        EXPECT_NEAR(red.width(), c.red.width(), 0.5);
        EXPECT_NEAR(red.height(), c.red.height(), 1.5);
        layout->dispose();
    }
}

TEST(FloatPlacement, AFloatThatNoLongerFitsMovesToTheNextColumnAndATallOneStaysInTheFlow)
{
    Book book;
    // Takes 350 of the column's 400 px, so the 100 px float after it finds 50 left.
    const QString filler = box("gray", QStringLiteral("height: 350px"));
    const auto moved = book.layout(filler + box("red", QStringLiteral("float: left; width: 100px; height: 100px"), QStringLiteral("x")),
                                   contentBoxSettings(400, 400));
    // Fatal because the second page is read next; going on with one page would index past the end.
    ASSERT_EQ(moved->pages().size(), 2u);
    EXPECT_TRUE(boxesOf(moved->pages()[0], QColor(Qt::red)).empty());
    EXPECT_EQ(only(boxesOf(moved->pages()[1], QColor(Qt::red)), moved->pages()[1]).topLeft(), QPointF(10, 20));
    moved->dispose();

    // Taller than a column: poured into the flow at the left edge and cut across pages.
    const auto tall = book.layout(box("red", QStringLiteral("float: right; width: 100px; height: 700px")) + QStringLiteral("<p>after</p>"),
                                  contentBoxSettings(400, 400));
    ASSERT_GE(tall->pages().size(), 2u);
    const QRectF first = only(boxesOf(tall->pages()[0], QColor(Qt::red)), tall->pages()[0]);
    // Placed as a right float it would start at 410 - 100 = 310, so a left edge of 10 shows that
    // it went into the flow.
    EXPECT_EQ(first.left(), 10);
    EXPECT_FALSE(boxesOf(tall->pages()[1], QColor(Qt::red)).empty());
    tall->dispose();
}

TEST(FloatPlacement, FloatsWithoutAWidthShrinkToTheirText)
{
    Book book;
    const auto layout = book.layout(box("red", QStringLiteral("float: left; padding-right: 7px"), QStringLiteral("Short"))
                                        + box("blue", QStringLiteral("float: right"), kProse),
                                    contentBoxSettings(400, 400));
    const ReaderLayoutPage& page = layout->pages()[0];
    const QRectF red = only(boxesOf(page, QColor(Qt::red)), page);
    // On a single line the prose would be far wider than the text area, so its fitted width is
    // capped at the 400 available.
    const QRectF blue = only(boxesOf(page, QColor(Qt::blue)), page);
    const std::vector<QRectF> lines = linesOf(page);
    ASSERT_FALSE(lines.empty());
    // One line, as wide as the word and the right padding.
    EXPECT_GT(red.width(), 20);
    EXPECT_LT(red.width(), 80);
    EXPECT_LT(red.height(), 25);
    // Long text fills the whole box width, so it cannot sit beside the first float.
    EXPECT_NEAR(blue.width(), 400, 0.01);
    EXPECT_GE(blue.top(), red.bottom() - 0.01);
    EXPECT_GT(blue.height(), 40);
    layout->dispose();
}

TEST(FloatPlacement, LinesBesideAFloatAreShortenedAndClearanceMovesBelowIt)
{
    Book book;
    // Covers y 20 to 80 and ends at x 130. The bottom margin extends the room it claims to y 90,
    // which is why the loop below adds 10 to the box's bottom.
    const QString left = box("red", QStringLiteral("float: left; width: 120px; height: 60px; margin-bottom: 10px"));
    const auto layout = book.layout(left + QStringLiteral("<p style='margin: 0'>") + kProse + kProse + QStringLiteral("</p>"),
                                    contentBoxSettings(400, 400));
    const ReaderLayoutPage& page = layout->pages()[0];
    const QRectF red = only(boxesOf(page, QColor(Qt::red)), page);
    // The counts keep the loop from passing idly: with no lines found, or all on one side of the
    // float's end, its position checks alone would not notice.
    int beside = 0;
    int below = 0;
    for (const QRectF& line : linesOf(page)) {
        if (line.top() < red.bottom() + 10) {
            ++beside;
            EXPECT_GE(line.left(), red.right() - 0.5) << dumpLayoutPage(page).toStdString();
        } else {
            ++below;
            EXPECT_NEAR(line.left(), 10, 0.5);
        }
        EXPECT_LE(line.right(), 410.5);
    }
    EXPECT_GE(beside, 3);
    EXPECT_GE(below, 1);
    layout->dispose();

    struct Case {
        const char* clear;
        bool below;
    };
    // Where clear does not apply to a left float, the blue block keeps the top at 20 and runs
    // behind the float: a float shortens lines but does not push down a block's own box.
    for (const Case& c : {Case{"left", true}, Case{"both", true}, Case{"right", false}, Case{"none", false}}) {
        SCOPED_TRACE(c.clear);
        const auto cleared = book.layout(
            left + box("blue", QStringLiteral("clear: %1; height: 10px").arg(QLatin1String(c.clear))), contentBoxSettings(400, 400));
        const ReaderLayoutPage& p = cleared->pages()[0];
        const QRectF blue = only(boxesOf(p, QColor(Qt::blue)), p);
        // The float's bottom margin edge is 20 + 60 + 10.
        EXPECT_EQ(blue.top(), c.below ? 90 : 20);
        cleared->dispose();
    }
}

TEST(FloatPlacement, FlowRootsContainTheirFloatsAndWideBlocksScaleDown)
{
    Book book;
    const QString inner = box("red", QStringLiteral("float: left; width: 50px; height: 100px"));
    // The div holds nothing but a float 100 high. As a plain block it has no height, so the blue
    // box follows at 20; as a flow root it grows around the float and pushes the blue box to 20 +
    // 100.
    for (const char* display : {"flow-root", "block"}) {
        SCOPED_TRACE(display);
        const auto layout = book.layout(
            QStringLiteral("<div style='display: %1'>").arg(QLatin1String(display)) + inner + QStringLiteral("</div>")
                + box("blue", QStringLiteral("height: 10px; clear: none")),
            contentBoxSettings(400, 400, false));
        const ReaderLayoutPage& page = layout->pages()[0];
        // The continuous page keeps the top padding of 20.
        EXPECT_EQ(only(boxesOf(page, QColor(Qt::blue)), page).top(), QString::fromLatin1(display) == u"flow-root" ? 120 : 20);
        layout->dispose();
    }

    // An 800 px block in a 400 px area is shrunk by half together with its contents, so the 50 by
    // 100 float is painted 25 by 50. The top left corner stays where it was.
    const auto wide = book.layout(QStringLiteral("<div style='width: 800px'>") + inner + QStringLiteral("text</div>"),
                                  contentBoxSettings(400, 400));
    const ReaderLayoutPage& page = wide->pages()[0];
    const QRectF red = only(boxesOf(page, QColor(Qt::red)), page);
    EXPECT_NEAR(red.width(), 25, 0.01);
    EXPECT_NEAR(red.height(), 50, 0.01);
    EXPECT_EQ(red.topLeft(), QPointF(10, 20));
    wide->dispose();
}

TEST(FloatPlacement, PositionedBoxesArePlacedAgainstTheirContainingBlock)
{
    Book book;
    // Green stands outside the relative block, so its containing block is the body. CSS green is
    // (0, 128, 0), not Qt::green, which is why it is looked up by its numbers.
    const auto layout = book.layout(
        QStringLiteral("<div>before</div><div style='position: relative; height: 100px; padding: 10px; margin-left: 30px'>text")
            + box("red", QStringLiteral("position: absolute; right: 0; bottom: 0; height: 20px"))
            + box("blue", QStringLiteral("position: fixed; left: 5px; top: 5px; width: 40px; height: 10px"))
            + QStringLiteral("</div>") + box("green", QStringLiteral("position: absolute; top: 0; left: 0; width: 20px; height: 20px")),
        contentBoxSettings(400, 400));
    const ReaderLayoutPage& page = layout->pages()[0];
    // The block's content box: x 50 (30 margin + 10 padding), 350 wide; its border box
    // runs from y 40 (after one 20 px line) to 40 + 100 (the height, its top padding
    // included) + 10.
    const QRectF red = only(boxesOf(page, QColor(Qt::red)), page);
    EXPECT_EQ(red.left(), 50);
    EXPECT_EQ(red.width(), 350);
    EXPECT_EQ(red.bottom(), 150);
    // "fixed" is placed like "absolute": against the block, not the page.
    EXPECT_EQ(only(boxesOf(page, QColor(Qt::blue)), page), QRectF(55, 45, 40, 10));
    // In the body: against the body's box at the page's top.
    EXPECT_EQ(only(boxesOf(page, QColor(0, 128, 0)), page), QRectF(10, 20, 20, 20));
    // They take no room: the text after "before" is the block's own line.
    EXPECT_EQ(linesOf(page).size(), 2u);
    layout->dispose();

    // Two 300 px boxes cannot share a 400 px column, so the body needs several pages. The fixed
    // box must show on the first and not be repeated on the later ones.
    const auto paged = book.layout(QStringLiteral("<p>a</p>") + box("red", QStringLiteral("position: fixed; top: 0; left: 0; width: 10px; height: 10px"))
                                       + box("gray", QStringLiteral("height: 300px"), QStringLiteral("x")) + box("gray", QStringLiteral("height: 300px"), QStringLiteral("y"))
                                       + box("gray", QStringLiteral("height: 300px")) + QStringLiteral("<p>z</p>"),
                                   contentBoxSettings(400, 400));
    ASSERT_GE(paged->pages().size(), 2u);
    EXPECT_EQ(boxesOf(paged->pages()[0], QColor(Qt::red)).size(), 1u);
    for (size_t i = 1; i < paged->pages().size(); ++i) {
        EXPECT_TRUE(boxesOf(paged->pages()[i], QColor(Qt::red)).empty());
    }
    paged->dispose();
}

TEST(FloatPlacement, DeeplyNestedFloatsAndPositionedBoxesStayBounded)
{
    Book book;
    QString body;
    constexpr int depth = 3000;
    // Opening tags first and closing tags in a second loop nest the divs instead of making them
    // siblings. The digit gives each level a text of its own to lay out.
    for (int i = 0; i < depth; ++i) {
        body += QStringLiteral("<div style='float: left; position: absolute'>%1").arg(i % 10);
    }
    for (int i = 0; i < depth; ++i) {
        body += QStringLiteral("</div>");
    }
    // Blocks wider than their box at every level each ask whether they hold a float.
    for (int i = 0; i < depth; ++i) {
        body += QStringLiteral("<div style='width: 2000px'>%1").arg(i % 10);
    }
    for (int i = 0; i < depth; ++i) {
        body += QStringLiteral("</div>");
    }
    // Returning at all is part of the check: work that doubled with each level would never finish
    // at this depth.
    const auto layout = book.layout(body + QStringLiteral("<p>after</p>"), contentBoxSettings(400, 400));
    int lines = 0;
    for (const ReaderLayoutPage& page : layout->pages()) {
        lines += int(linesOf(page).size());
    }
    EXPECT_GE(lines, depth);
    layout->dispose();
}

TEST(FloatPlacement, AFloatWithAWidthIsMeasuredOnceAndOneWithoutAtMostTwice)
{
    // The pass calls its checkpoint before every element and line it lays out.
    Book book;
    // Lays out the piece repeated the given number of times and returns how often the pass called
    // its checkpoint.
    const auto calls = [&](const char* piece, int times) {
        QString body;
        for (int i = 0; i < times; ++i) {
            body += QString::fromLatin1(piece);
        }
        int count = 0;
        // Returning nullopt hands the pass no task to wait for, so counting does not interrupt the
        // layout.
        const ReaderLayoutCheckpoint checkpoint = [&count]() -> std::optional<QCoro::Task<>> {
            ++count;
            return std::nullopt;
        };
        const auto layout = runTask(book.engine.layout(book.document(body), contentBoxSettings(400, 400), checkpoint));
        layout->dispose();
        return count;
    };
    // The difference between five and four copies is the cost of one more copy; the calls made for
    // the body and the rest of the document cancel out.
    const auto added = [&](const char* piece) { return calls(piece, 5) - calls(piece, 4); };
    const int perBlock = added("<div>x</div>");
    ASSERT_GT(perBlock, 0);
    // The float's own element, then one measure: its root element and its lines.
    const int once = added("<div style='float: left; width: 50px'>x</div>");
    EXPECT_EQ(once, 1 + perBlock);
    // Shrunk to its word: measured again at the fitted width, and no more.
    const int shrunk = added("<div style='float: left'>x</div>");
    EXPECT_GT(shrunk, once);
    // If a block cost 2 calls, a float with a width would cost exactly 3, and one without would
    // cost more than 3 but at most 5. A third measure would break the bound.
    EXPECT_LE(shrunk, 1 + 2 * perBlock);
}

TEST(FloatPlacement, PureImageContainersAndPreferredWidths)
{
    struct Case {
        const char* body;
        bool pure;
    };
    // At least one image is required and nested elements are searched. Blank text between images
    // does not count, but a single letter or an empty container does make the answer false.
    for (const Case& c : {Case{"<img src='a.png'/>", true}, Case{"<div> <img/> <svg/> </div>", true},
                          Case{"<div><p><img/></p></div>", true}, Case{"<div></div>", false},
                          Case{"<div><img/>x</div>", false}, Case{"<div><p/></div>", false}}) {
        SCOPED_TRACE(c.body);
        Book book;
        const auto document = book.document(QString::fromLatin1(c.body));
        EXPECT_EQ(detail::FloatPlacement::pureImageContainer(*document->body()->child(0)), c.pure);
    }
    // Nothing to measure gives a width of 0.
    EXPECT_EQ(detail::FloatPlacement::preferredWidth({}), 0);
}
