/*
 * Checks how inline boxes and inline objects are painted over a laid-out line of text. Spy
 * painters and graphics record the rectangles they receive, so most checks compare geometry and a
 * single one reads a pixel back from an image. Span builds a text with one bordered box whose edge
 * spacers are marked by letters, and borderBoxes is asked for its outline either as a whole or
 * line by line. The last test builds a text with objects and nested scripts and checks which of
 * them InlinePaintContent::of hands to a given range of units.
 */
#include "reader_core/src/layout/page_layout/inline_paint_content.h"

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/inline_text.h"

#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_span.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

using detail::InlinePaintBox;
using detail::InlinePaintContent;
using detail::InlinePaintObject;

namespace {

// A painter that records where it is painted, in device space, with its own size.
class SpyPainter : public ReaderTextPainter {
public:
    explicit SpyPainter(const QString& text)
        : ReaderTextPainter(std::make_shared<ReaderTextSpan>(text, paragraph_test::style(16)))
    {
        // Laid out here because paint() reads size(), and the object under test is handed the
        // painter without any further layout call in these tests.
        layout();
    }
    void paint(QPainter& canvas, QPointF offset) const override
    {
        // The offset is local to whatever translation or rotation the caller has put on the
        // canvas. Mapping through the transform gives the bounds on the device, which can be
        // compared with the placeholder rectangle even after a quarter turn.
        painted.push_back(canvas.transform().mapRect(QRectF(offset, size())));
    }
    mutable std::vector<QRectF> painted;
};

class InlineSpyGraphic : public ReaderGraphic {
public:
    QSizeF size() const override { return {10, 10}; }
    void paint(QPainter&, const QRectF& rect, ReaderGraphicFit, std::optional<ReaderCornerRadii> radius) const override
    {
        // The fit argument is dropped; the rectangle and the corners are what the tests compare.
        painted.emplace_back(rect, radius);
    }
    mutable std::vector<std::pair<QRectF, std::optional<ReaderCornerRadii>>> painted;
};

const ReaderBorderSide kSide{QColor(Qt::red), 1, true};

// "aa Xbordered words hereY zz": X and Y stand for the box's edge spacers, which keep
// to their neighbouring words.
struct Span {
    // X is unit 3 and Y is unit 23, with "bordered words here" as units 4 to 22 between them. That
    // gives the half-open box range 4 to 23 below and the object indexes 3 and 23.
    QString text = QStringLiteral("aa Xbordered words hereY zz");
    std::shared_ptr<ReaderTextPainter> painter;
    InlinePaintContent content;

    Span(double width, TextDirection direction = TextDirection::ltr)
    {
        paragraph_test::pinFonts();
        painter = std::make_shared<ReaderTextPainter>(std::make_shared<ReaderTextSpan>(text, paragraph_test::style(16)));
        painter->layout(0, width);
        content.length = int(text.size());
        InlinePaintBox box;
        box.range = TextRange{4, 23};
        box.border = {kSide, kSide, kSide, kSide};
        // QMarginsF takes left, top, right and bottom, so this is 2 px above and below. The sides
        // have none, because X and Y take that room in the text itself.
        box.padding = QMarginsF(0, 2, 0, 2);
        box.direction = direction;
        content.boxes.push_back(box);
        InlinePaintObject open;
        open.index = 3;
        // The objects point into content.boxes, so the box has to be in the vector before its
        // address is taken, and the vector must not grow or move to another Span afterwards.
        open.edgeBox = &content.boxes[0];
        open.startEdge = true;
        InlinePaintObject close;
        close.index = 23;
        close.edgeBox = &content.boxes[0];
        content.objects = {open, close};
    }
    // Joins the selection rectangles of a half-open range of units into one, which is the expected
    // extent of the box before padding and border are added.
    QRectF unionOf(int start, int end) const
    {
        QRectF u;
        for (const TextBox& box : painter->getBoxesForSelection({start, end})) {
            u = u.isNull() ? box.rect : u.united(box.rect);
        }
        return u;
    }
};

} // namespace

TEST(InlinePaint, ABorderedSpanOnOneLineGetsAllFourSidesAroundItsPadding)
{
    Span span(1000);
    // Without a range of units the whole text is considered. At a width of 1000 it fits on one
    // line, so a single outline comes back.
    const auto boxes = span.content.borderBoxes(*span.painter, QPointF(10, 20));
    ASSERT_EQ(boxes.size(), 1u);
    const QRectF u = span.unionOf(3, 24).translated(10, 20);
    // 3 px is the vertical padding of 2 plus the border width of 1. The sides are not widened,
    // since the range 3 to 24 already takes in both edge letters.
    EXPECT_EQ(boxes[0].bounds, u.adjusted(0, -3, 0, 3));
    EXPECT_EQ(boxes[0].border.left, kSide);
    EXPECT_EQ(boxes[0].border.right, kSide);
    EXPECT_FALSE(boxes[0].backgroundColor);
    EXPECT_FALSE(boxes[0].borderRadius);

    // Painting draws the border around the words.
    QImage image(600, 80, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is read.
        QPainter painter(&image);
        span.content.paintBoxes(painter, *span.painter, QPointF(10, 20));
    }
    // The top border is 1 px high and starts 3 px above the words, so this row lies in it and the
    // middle column is clear of both side borders.
    EXPECT_EQ(image.pixelColor(int(u.center().x()), int(std::floor(u.top() - 3))), QColor(Qt::red));
}

TEST(InlinePaint, ASpanBrokenOverLinesShowsItsEndsOnlyWhereItBeginsAndEnds)
{
    for (const TextDirection direction : {TextDirection::ltr, TextDirection::rtl}) {
        // A width of 80 breaks the bordered words over at least three lines, so there is a first,
        // a middle and a last piece to tell apart.
        Span span(80, direction);
        const std::vector<LineMetrics> lines = span.painter->computeLineMetrics();
        ASSERT_GE(lines.size(), 3u);
        std::vector<std::pair<bool, bool>> sides;  // left, right per line
        int start = 0;
        double top = 0;
        for (const LineMetrics& line : lines) {
            // Finds where the line ends by probing its left edge at half its height; top adds up
            // the heights of the lines before it.
            const int end = span.painter->getLineBoundary(span.painter->getPositionForOffset(QPointF(line.left, top + line.height / 2))).end;
            // The range passed in is one line's units. The maximum keeps it at least one unit long
            // should the boundary fall on the start.
            for (const auto& box : span.content.borderBoxes(*span.painter, QPointF(), start, std::max(end, start + 1))) {
                EXPECT_EQ(box.border.top, kSide);
                EXPECT_EQ(box.border.bottom, kSide);
                sides.emplace_back(box.border.left.solid, box.border.right.solid);
            }
            start = end;
            top += line.height;
        }
        ASSERT_GE(sides.size(), 3u);
        const bool ltr = direction == TextDirection::ltr;
        // Left to right the first piece has its left side and the last its right side, so front is
        // (true, false) and back (false, true). Right to left the two swap.
        EXPECT_EQ(sides.front(), std::make_pair(ltr, !ltr));
        EXPECT_EQ(sides.back(), std::make_pair(!ltr, ltr));
        // Pieces between the first and the last are open at both sides; their top and bottom were
        // checked in the loop above.
        for (size_t i = 1; i + 1 < sides.size(); ++i) {
            EXPECT_EQ(sides[i], std::make_pair(false, false));
        }
    }
}

TEST(InlinePaint, ObjectsPaintIntoTheirPlaceholders)
{
    paragraph_test::pinFonts();
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter canvas(&image);
    const QRectF r(40, 50, 30, 20);

    // A spacer paints nothing at all.
    InlinePaintContent box;
    box.boxes.push_back({});
    InlinePaintObject spacer;
    spacer.edgeBox = &box.boxes[0];
    // The graphic is set on purpose: having an edgeBox must win over it, so the spy has to stay
    // empty.
    spacer.graphic = std::make_shared<InlineSpyGraphic>();
    spacer.paint(canvas, r);
    EXPECT_TRUE(std::static_pointer_cast<InlineSpyGraphic>(spacer.graphic)->painted.empty());

    // An image paints through its graphic with its corners.
    InlinePaintObject image_;
    auto graphic = std::make_shared<InlineSpyGraphic>();
    image_.graphic = graphic;
    image_.cornerRadius = ReaderCornerRadii::all(3);
    image_.paint(canvas, r);
    ASSERT_EQ(graphic->painted.size(), 1u);
    EXPECT_EQ(graphic->painted[0].first, r);
    EXPECT_EQ(graphic->painted[0].second, ReaderCornerRadii::all(3));

    // A horizontal ruby centres both texts; the annotation sits 1 px above the box.
    InlinePaintObject ruby;
    auto base = std::make_shared<SpyPainter>(QStringLiteral("a"));
    auto annotation = std::make_shared<SpyPainter>(QStringLiteral("wide annotation"));
    ruby.rubyBase = base;
    ruby.rubyText = annotation;
    ruby.paint(canvas, r);
    ASSERT_EQ(annotation->painted.size(), 1u);
    ASSERT_EQ(base->painted.size(), 1u);
    EXPECT_DOUBLE_EQ(annotation->painted[0].center().x(), r.center().x());
    // With r running from y 50 to 70, the annotation's top is at 49 and the base's bottom at 70,
    // both centred on x 55.
    EXPECT_DOUBLE_EQ(annotation->painted[0].top(), r.top() - 1);
    EXPECT_DOUBLE_EQ(base->painted[0].center().x(), r.center().x());
    EXPECT_DOUBLE_EQ(base->painted[0].bottom(), r.bottom());

    // An upright glyph without ink bounds is centred on its box, turned or not.
    for (const bool lr : {false, true}) {
        for (const int turns : {0, 1}) {
            InlinePaintObject glyph;
            auto painter = std::make_shared<SpyPainter>(QStringLiteral("("));
            glyph.glyphPainter = painter;
            glyph.verticalLr = lr;
            glyph.quarterTurns = turns;
            // Both turns must land on the centre (55, 60). The rotated case goes through
            // floating-point rotation, hence a tolerance where the ruby checks ask for equal
            // doubles.
            glyph.paint(canvas, r, false);
            ASSERT_EQ(painter->painted.size(), 1u);
            EXPECT_NEAR(painter->painted[0].center().x(), r.center().x(), 1e-9) << lr << turns;
            EXPECT_NEAR(painter->painted[0].center().y(), r.center().y(), 1e-9) << lr << turns;
        }
    }

    // A script paints its own painter and the objects inside it, scripts in scripts too.
    auto inner = std::make_shared<InlinePaintContent>();
    auto innerGraphic = std::make_shared<InlineSpyGraphic>();
    InlinePaintObject nestedImage;
    nestedImage.graphic = innerGraphic;
    inner->objects.push_back(nestedImage);
    InlinePaintObject script;
    auto scriptPainter = std::make_shared<SpyPainter>(QStringLiteral("2"));
    script.painter = scriptPainter;
    script.scriptText = inner;
    script.paint(canvas, r);
    ASSERT_EQ(scriptPainter->painted.size(), 1u);
    EXPECT_EQ(scriptPainter->painted[0].topLeft(), r.topLeft());
    EXPECT_TRUE(innerGraphic->painted.empty());  // the painter has no placeholder for it
    // Checked after all the paints above, so a translation or rotation left behind by any kind of
    // object would show here.
    EXPECT_EQ(canvas.transform(), QTransform());
}

TEST(InlinePaint, ALineTakesItsOwnObjectsAndTheWholeOfItsScripts)
{
    const ReaderDocumentPtr document = ReaderDocument::parse(
        QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>abcd</p></body></html>"),
        QStringLiteral("c.xhtml"));
    const ReaderNode& node = *document->body()->firstChild()->firstChild();
    const auto objectOf = [&](ReaderGraphicPtr graphic, std::shared_ptr<const detail::InlineText> script) {
        detail::InlineObject object;
        object.start = SourcePoint(&node, 0);
        object.end = SourcePoint(&node, 1);
        object.graphic = std::move(graphic);
        object.scriptText = std::move(script);
        // An object with a script also gets a painter for it, while the image objects keep theirs
        // unset.
        if (object.scriptText) {
            object.painter = std::make_shared<SpyPainter>(QStringLiteral("2"));
        }
        return object;
    };
    // Scripts nested deeper than a call stack would like, an image at the bottom.
    constexpr int depth = 2000;
    const auto deepest = std::make_shared<InlineSpyGraphic>();
    // The innermost text holds the image. The loop wraps it 1999 times, which makes 2000 nested
    // texts, and the object at unit 6 holds the outermost.
    std::shared_ptr<detail::InlineText> script = detail::InlineText::create();
    script->object(objectOf(deepest, nullptr), {});
    for (int i = 1; i < depth; ++i) {
        auto outer = detail::InlineText::create();
        outer->object(objectOf(nullptr, script), {});
        script = outer;
    }
    // "ab", image, "cd", image, script: objects at 2, 5 and 6.
    auto text = detail::InlineText::create();
    text->add(u"ab", SourcePoint(&node, 0), SourcePoint(&node, 2), {}, std::nullopt);
    text->object(objectOf(std::make_shared<InlineSpyGraphic>(), nullptr), {});
    text->add(u"cd", SourcePoint(&node, 2), SourcePoint(&node, 4), {}, std::nullopt);
    text->object(objectOf(std::make_shared<InlineSpyGraphic>(), nullptr), {});
    text->object(objectOf(nullptr, script), {});

    const struct {
        int start, end;
        std::vector<int> indexes;
    } cases[] = {{0, 2, {}}, {0, 3, {2}}, {3, 5, {}}, {3, 7, {5, 6}}, {0, 7, {2, 5, 6}}};
    for (const auto& c : cases) {
        const InlinePaintContent content = InlinePaintContent::of(*text, c.start, c.end);
        std::vector<int> indexes;
        for (const InlinePaintObject& object : content.objects) {
            indexes.push_back(object.index);
        }
        EXPECT_EQ(indexes, c.indexes) << c.start << "-" << c.end;
        // The length is that of the whole text whatever range was asked for, in keeping with
        // indexes that are not shifted.
        EXPECT_EQ(content.length, text->length());
    }

    const InlinePaintContent line = InlinePaintContent::of(*text, 6, 7);
    ASSERT_EQ(line.objects.size(), 1u);
    const InlinePaintObject* object = &line.objects.front();
    int levels = 0;
    // Walked with a loop, not recursion, for the same reason the depth is large: each level must
    // hold exactly one object, and the last has no script but the image itself.
    while (object->scriptText) {
        ASSERT_EQ(object->scriptText->objects.size(), 1u);
        object = &object->scriptText->objects.front();
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(object->graphic, deepest);
}
