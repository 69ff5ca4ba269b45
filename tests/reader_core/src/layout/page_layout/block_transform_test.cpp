/*
 * Feeds CSS transform values through the parser and through whole page layouts, and checks where
 * points and boxes end up. The first three tests call the static functions directly, with an em of
 * 16 px and a known box, so expected numbers can be worked out by hand. The later ones lay out a
 * small in-memory book, search its page for transform, box or text fragments, and compare their
 * places. Page and fragment references point into the layout, so it is disposed of only after the
 * last check.
 */
#include "reader_core/src/layout/page_layout/block_transform.h"

#include "tests/reader_core/src/layout/page_layout/content_box_settings.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/page_layout/placed_fragments.h"
#include "tests/support/layout_dump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using detail::BlockTransform;

namespace {

QPointF map(const QMatrix4x4& m, QPointF p) { return m.map(p); }

} // namespace

TEST(BlockTransform, FunctionsMakeTheirMatrices)
{
    // Width and height differ so that a percentage taken from the wrong axis shows:
    // translateX(10%) must give 10, from the width, and the 50% in translate(10px, 50%) must give
    // 100, from the height.
    const QSizeF box(100, 200);
    struct Case {
        const char* value;
        QPointF from;
        QPointF to;
    };
    // A bare number is an angle in radians, so rotate(1) equals rotate(1rad). Function names match
    // in any letter case, and matrix takes spaces in place of commas. The order pair works out as
    // 1 × 2 + 10 = 12 when the move is written first, and (1 + 10) × 2 = 22 when the scale is.
    const std::vector<Case> cases{
        // Positive angles turn clockwise on a page whose y axis points down.
        {"rotate(90deg)", {1, 0}, {0, 1}},
        {"rotate(0.25turn)", {1, 0}, {0, 1}},
        {"rotateZ(-90deg)", {1, 0}, {0, -1}},
        {"rotate(1rad)", {1, 0}, {std::cos(1.0), std::sin(1.0)}},
        {"rotate(1)", {1, 0}, {std::cos(1.0), std::sin(1.0)}},
        {"rotate(100grad)", {1, 0}, {1, 0}},
        {"translate(10px, 50%)", {0, 0}, {10, 100}},
        {"translate(5px)", {0, 0}, {5, 0}},
        {"translateY(-1em)", {0, 0}, {0, -16}},
        {"translateX(10%)", {0, 0}, {10, 0}},
        {"scale(2)", {1, 1}, {2, 2}},
        {"scale(2, 0.5)", {1, 1}, {2, 0.5}},
        {"scalex(3)", {1, 1}, {3, 1}},
        {"SCALEY(3)", {1, 1}, {1, 3}},
        {"scale(50%)", {2, 2}, {1, 1}},
        {"scale(150%, 50%)", {2, 2}, {3, 1}},
        {"skewX(45deg)", {0, 1}, {1, 1}},
        {"skewY(45deg)", {1, 0}, {1, 1}},
        {"matrix(1, 0, 0, 1, 10, 20)", {0, 0}, {10, 20}},
        {"matrix(2 0 0 2 0 0)", {1, 1}, {2, 2}},
        // Applied right to left: scaled first, then moved.
        {"translate(10px) scale(2)", {1, 0}, {12, 0}},
        {"scale(2) translate(10px)", {1, 0}, {22, 0}},
        {"none", {3, 4}, {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto matrix = BlockTransform::parse(QString::fromLatin1(c.value), CssEnvironment{}, 16, box);
        // Even "none" must yield a matrix, the identity; an empty result is kept for values that
        // cannot be used. The assertion ends the test before the dereference below.
        ASSERT_TRUE(matrix);
        const QPointF to = map(*matrix, c.from);
        // QMatrix4x4 stores floats, so the mapped point can't match the double cosines and sines
        // exactly.
        EXPECT_NEAR(to.x(), c.to.x(), 1e-5);
        EXPECT_NEAR(to.y(), c.to.y(), 1e-5);
    }
    // The arguments are row, then column: entry (0, 1) is what x gains per unit of y, tan 45° = 1.
    // A transposed matrix would hold 0 here.
    EXPECT_NEAR((*BlockTransform::parse(QStringLiteral("skewX(45deg)"), CssEnvironment{}, 16, box))(0, 1), 1, 1e-6);
    // Angles come back in radians as doubles, hence the much tighter tolerance than for matrix
    // entries.
    EXPECT_NEAR(BlockTransform::angle(QStringLiteral("180deg")), std::numbers::pi, 1e-12);
    EXPECT_EQ(BlockTransform::angle(QStringLiteral("wide")), 0);
}

TEST(BlockTransform, UnsupportedFunctionsAndArgumentsSpoilTheWholeValue)
{
    // A single bad function discards the good ones beside it. matrix needs exactly six plain
    // numbers, so four, seven or a percentage fail, and scale refuses a length although it takes
    // percentages. In the last value both factors fit a float, but their product, 1e60, does not,
    // so the combined matrix has to be checked as well as the arguments.
    for (const char* value : {"translate3d(1px, 2px, 3px)", "translate(5px) rotate(10deg) translate3d(0, 0, 0)",
                              "matrix(1, 0, 0, 1)", "matrix(1, 0, 0, 1, 10, 20, 30)", "skew(10deg, 5deg)",
                              "perspective(100px)", "scale(wide)", "scale(2px)", "scale(1, 50%x)",
                              "matrix(1, 0, 0, 50%, 0, 0)", "scale(inf)", "scale(1e30) scale(1e30)"}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(BlockTransform::parse(QString::fromLatin1(value), CssEnvironment{}, 16, QSizeF(100, 100)));
    }
}

TEST(BlockTransform, OriginsReadTheirWordsInEitherOrder)
{
    const QSizeF box(100, 200);
    struct Case {
        // Empty stands for a style that declares no origin, which must give the centre of the box.
        std::optional<QString> value;
        QPointF origin;
    };
    // A lone keyword sets its own axis and leaves the other centred: "bottom" gives (50, 200). In
    // "25% 1em" the first word is 25% of the width and the second one em, 16. A first word that
    // can't be read counts as 0 on x, while y stays at the centre, 100.
    for (const Case& c : std::vector<Case>{{std::nullopt, {50, 100}},
                                           {QStringLiteral("bottom"), {50, 200}},
                                           {QStringLiteral("right"), {100, 100}},
                                           {QStringLiteral("top left"), {0, 0}},
                                           {QStringLiteral("left top"), {0, 0}},
                                           {QStringLiteral("bottom right"), {100, 200}},
                                           {QStringLiteral("center 10px"), {50, 10}},
                                           {QStringLiteral("25% 1em"), {25, 16}},
                                           {QStringLiteral("junk"), {0, 100}}}) {
        SCOPED_TRACE(c.value.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(BlockTransform::origin(c.value, CssEnvironment{}, 16, box), c.origin);
    }
}

TEST(BlockTransform, BlocksTurnAboutTheirSliceAndBadValuesLeaveThemAsTheyWere)
{
    struct Case {
        const char* transform;
        int transformed;   // transform fragments on the page
        bool shown;        // the element's box is still painted
        bool warned;
    };
    // Two outcomes without a transform fragment must be told apart. scale(0) is valid but flattens
    // the box, so nothing of it is painted and no warning is left. An unsupported value is dropped
    // with a warning, and the box is painted as if it had no transform.
    const std::vector<Case> cases{
        {"rotate(90deg)", 1, true, false},
        {"scale(50%)", 1, true, false},
        {"scale(0)", 0, false, false},
        {"translate3d(1px, 2px, 3px)", 0, true, true},
        {"scale(half)", 0, true, true},
        {"none", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transform);
        MemoryBook book;
        const auto layout = book.layout(
            QStringLiteral("<div style='background-color: red; width: 100px; height: 200px; transform: %1'>x</div><p>after</p>")
                .arg(QLatin1String(c.transform)),
            contentBoxSettings(400, 400));
        const ReaderLayoutPage& page = layout->pages()[0];
        int transformed = 0;
        bool shown = false;
        for (const PlacedFragment& placed : placedFragments(page)) {
            transformed += placed.transformed() ? 1 : 0;
            // The slice starts at the page padding (10, 20), so its centre is (10 + 50, 20 + 100)
            // = (60, 120). Turning or scaling about that point leaves it in place. A transformed
            // fragment counts as shown without a search for its red box.
            if (placed.transformed()) {
                // The turned box keeps its centre: the middle of the 100 × 200 slice.
                EXPECT_NEAR(placed.bounds.center().x(), 60, 0.5);
                EXPECT_NEAR(placed.bounds.center().y(), 120, 0.5);
                shown = true;
            }
            shown = shown || (placed.box() && placed.box()->box().backgroundColor == QColor(Qt::red));
        }
        EXPECT_EQ(transformed, c.transformed) << dumpLayoutPage(page).toStdString();
        EXPECT_EQ(shown, c.shown);
        // The filter matches part of the message, so the count is exactly one for a rejected value
        // and zero for "none" and scale(0).
        EXPECT_EQ(layout->warnings().filter(QStringLiteral("Unsupported CSS transform: ")).size(), c.warned ? 1 : 0);
        layout->dispose();
    }

    // A quarter turn about the centre of a 100 × 200 slice: 200 wide and 100 high.
    MemoryBook book;
    const auto turned = book.layout(
        QStringLiteral("<div style='background-color: red; width: 100px; height: 200px; transform: rotate(90deg)'>x</div>"),
        contentBoxSettings(400, 400));
    const auto transforms = fragmentsOf<ReaderTransformFragment>(turned->pages()[0]);
    ASSERT_EQ(transforms.size(), 1u);
    // Before the turn the slice covers x 10 to 110 and y 20 to 220; about (60, 120) it becomes x
    // -40 to 160 and y 70 to 170. The bounds are those of the turned shape, and may reach past the
    // page's left edge.
    const QRectF bounds = transforms[0]->bounds();
    EXPECT_NEAR(bounds.width(), 200, 0.5);
    EXPECT_NEAR(bounds.height(), 100, 0.5);
    // Hits are mapped back: the line at the box's top left now lies right of the centre.
    EXPECT_TRUE(transforms[0]->hit(QPointF(150, 74)).has_value());
    // (150, 74) lies (90, -46) from the centre; undoing the turn gives (-46, -90), which is (14,
    // 30) in the unturned box, on its first line. (15, 25) is where that line lay before the turn;
    // undone, it becomes (-35, 165), outside the box.
    EXPECT_FALSE(transforms[0]->hit(QPointF(15, 25)).has_value());
    turned->dispose();
}

TEST(BlockTransform, AnElementAcrossTwoColumnsTurnsEachSliceAboutItsOwnOrigin)
{
    QString lines;
    for (int i = 0; i < 30; ++i) {
        lines += QStringLiteral("Line %1.<br/>").arg(i);
    }
    MemoryBook book;
    // Two 190 px columns 300 px high: 30 lines of 20 px fill one and half of the next.
    const auto layout = book.layout(QStringLiteral("<div style='transform: translate(5px, 10px) scale(0.5)'>") + lines
                                        + QStringLiteral("</div>"),
                                    contentBoxSettings(400, 300, true, 2));
    ASSERT_EQ(layout->pages().size(), 1u);
    const auto transforms = fragmentsOf<ReaderTransformFragment>(layout->pages()[0]);
    ASSERT_EQ(transforms.size(), 2u) << dumpLayoutPage(layout->pages()[0]).toStdString();
    // Each slice is halved about the centre of its own box, then moved by (5, 10): the
    // first box is the whole column, the second ends where the element does.
    const auto expected = [](QRectF content, QPointF pivot) {
        // The scale acts on the distance from the pivot, and the move is added unscaled. With the
        // pivot at x = 105, a left edge at 10 lands on 105 - 47.5 + 5 = 62.5.
        return QRectF(pivot + (content.topLeft() - pivot) * 0.5 + QPointF(5, 10), content.size() * 0.5);
    };
    // The group inside a transform fragment keeps its untransformed bounds. Starting from them
    // frees the expected values from the width of the text.
    const QRectF firstContent = transforms[0]->group().bounds();
    const QRectF secondContent = transforms[1]->group().bounds();
    const QRectF first = expected(firstContent, QPointF(10 + 95, 20 + 150));
    // The second column starts at 10 + 190 + 20 = 220 and its middle is 95 further on. The
    // vertical pivot is halfway between the column top, 20, and the end of this slice, not of the
    // whole element.
    const QRectF second = expected(secondContent, QPointF(10 + 190 + 20 + 95, 20 + (secondContent.bottom() - 20) / 2));
    for (const auto& [got, want] : {std::pair(transforms[0]->bounds(), first), std::pair(transforms[1]->bounds(), second)}) {
        EXPECT_NEAR(got.left(), want.left(), 0.01);
        EXPECT_NEAR(got.top(), want.top(), 0.01);
        EXPECT_NEAR(got.width(), want.width(), 0.01);
        EXPECT_NEAR(got.height(), want.height(), 0.01);
    }
    EXPECT_LT(secondContent.left(), 10 + 190 + 20 + 1);
    EXPECT_GT(secondContent.left(), 10 + 190);
    layout->dispose();
}

TEST(BlockTransform, AbsolutePseudoElementsAreBoxesAgainstThePaddingBox)
{
    MemoryBook book;
    // The element declares no position of its own, yet its absolute pseudo-elements are placed
    // against its padding box. That box runs from x 40 to 410, side padding included, and from y
    // 40 to 100 for three lines of 20 px.
    const auto layout = book.layout(
        QStringLiteral("<div>top</div><div class='boxed'>one<br/>two<br/>three</div>"),
        contentBoxSettings(400, 400),
        QStringLiteral("<style>.boxed { padding: 0 10px; margin-left: 30px }"
                       ".boxed::after { content: ''; position: absolute; top: 0; left: 0; width: 30px; height: 5px; background-color: red }"
                       ".boxed::before { content: 'Note'; position: absolute; background-color: blue; width: 50px; height: 20px; color: green }"
                       "</style>"));
    const ReaderLayoutPage& page = layout->pages()[0];
    const auto red = boxesOf(page, QColor(Qt::red));
    ASSERT_EQ(red.size(), 1u) << dumpLayoutPage(page).toStdString();
    // The padding box's left edge (10 + 30) and the element's top (after one line).
    EXPECT_EQ(red[0], QRectF(40, 40, 30, 5));
    const auto blue = boxesOf(page, QColor(Qt::blue));
    ASSERT_EQ(blue.size(), 1u);
    // No offsets: against the right and bottom edges of the padding box (370 wide, 60 high).
    EXPECT_EQ(blue[0], QRectF(40 + 370 - 50, 40 + 60 - 20, 50, 20));
    // Counting catches a note that is laid out twice, for instance once in the box and once in the
    // flow of the element.
    int notes = 0;
    for (const PlacedFragment& placed : placedFragments(page)) {
        if (placed.text() && placed.text()->displayedText() == u"Note") {
            ++notes;
            // The text starts in the corner of its box, at (360, 80), so it has moved along with
            // the box.
            EXPECT_EQ(placed.bounds.topLeft(), blue[0].topLeft());
            // The element's own colour, not the pseudo-element's.
            EXPECT_EQ(placed.text()->text().runs().front().style().color, QColor(Qt::black));
        }
    }
    EXPECT_EQ(notes, 1);
    layout->dispose();
}
