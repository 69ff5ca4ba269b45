/*
 * Checks that paint fragments agree on geometry when they draw, answer hits, report selections and
 * place carets. Containers are fed stub leaves or a plain box, so the expected coordinates can be
 * worked out by hand from an offset, a scale or a turned axis. Text lines are cut straight from
 * one laid-out painter, whose own character boxes then serve as the expected values. The last test
 * takes the whole route instead: a small book is laid out, its first page is painted into an
 * image, and the colours found there are measured. Text tests pin the fonts first, because where
 * lines break depends on them.
 */
#include "reader_core/src/layout/page_layout/counted_text_fragment.h"
#include "reader_core/src/layout/page_layout/reader_box_fragment.h"
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_image_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_span.h"
#include "tests/reader_core/src/css/css_test_support.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"
#include "tests/support/image_bytes.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>

namespace {

// A leaf with fixed bounds and a source, answering hits with its own point.
class Leaf : public ReaderPaintFragment {
public:
    // Without a source the leaf answers no hit, yet it still records the point, which is enough
    // for tests that look only at coordinate mapping.
    Leaf(QRectF bounds, std::optional<SourceRange> source = std::nullopt) : bounds_(bounds), source_(source) {}
    void paint(QPainter&) const override {}
    std::optional<ReaderHit> hit(QPointF point) const override
    {
        // Recorded before the bounds check, so a test can read the point a container passed down
        // even when the hit itself comes back empty.
        lastHit = point;
        return fragmentContains(bounds_, point) && source_ ? std::optional<ReaderHit>(ReaderHit(source_->start()))
                                                           : std::nullopt;
    }
    QRectF bounds() const override { return bounds_; }
    // The range is ignored and the full bounds come back, so whatever differs in a container's
    // answer is the container's own doing.
    QList<QRectF> selection(const SourceRange&) const override { return {bounds_}; }
    std::optional<SourceRange> source() const override { return source_; }
    // Mutable because hit() is const; holds the last point received, in the leaf's own space.
    mutable QPointF lastHit;

private:
    QRectF bounds_;
    std::optional<SourceRange> source_;
};

// Takes the four edges rather than a width and height: ltrb(560, 0, 600, 300) is 40 wide and 300
// high.
QRectF ltrb(double l, double t, double r, double b) { return QRectF(QPointF(l, t), QPointF(r, b)); }

std::shared_ptr<ReaderGraphic> graphic()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return ReaderGraphic::raster(image, QStringLiteral("a.png"), QSize(4, 4));
}

// One paragraph's text in a painter laid out at a width, with fragments per line.
struct Paragraph {
    // Owns the nodes that hits and source points refer to by raw pointer, so it has to live as
    // long as the lines are being queried.
    ReaderDocumentPtr document;
    std::shared_ptr<detail::InlineText> text = std::make_shared<detail::InlineText>();
    std::shared_ptr<ReaderTextPainter> painter;

    // Joins the children of the body's first element into one text. It looks one level deep: a
    // child is either text or an element whose first child is text, so an empty element would
    // leave no node to read. Spaces are preserved, which lets tests count character offsets
    // straight from the markup.
    Paragraph(const QString& body, double width)
    {
        paragraph_test::pinFonts();
        document = xhtml(body);
        const ReaderNode* p = document->body()->firstChild();
        for (const ReaderNode* child : p->children()) {
            const ReaderNode* node = child->isText() ? child : child->firstChild();
            ReaderTextStyle style;
            style.textStyle = paragraph_test::style(16);
            style.preserveSpaces = true;
            text->node(*node, style, child->isElement() ? child->attribute(u"href") : std::nullopt, node->text());
        }
        painter = std::make_shared<ReaderTextPainter>(
            std::make_shared<ReaderTextSpan>(text->text(), paragraph_test::style(16)));
        painter->layout(0, width);
    }

    // Walks the painter's lines and gives each a fragment starting where the previous one ended,
    // so the fragments cover the text without gaps. Tops are the running sum of the line heights
    // from 0, which keeps fragment bounds in the painter's own coordinates; boxes asked of the
    // painter can therefore be compared with them directly.
    std::vector<std::shared_ptr<ReaderTextFragment>> lines() const
    {
        std::vector<std::shared_ptr<ReaderTextFragment>> out;
        int start = 0;
        double top = 0;
        for (const LineMetrics& metrics : painter->computeLineMetrics()) {
            const int end = painter->getLineBoundary({start}).end;
            // A line before the last advances by at least one character, so an empty boundary
            // cannot leave the next line starting at the same place. The last line takes whatever
            // text remains.
            const int next = metrics.lineNumber + 1 < int(painter->computeLineMetrics().size())
                ? std::max(end, start + 1)
                : text->length();
            ReaderTextFragment::Line line;
            line.painter = painter;
            line.bounds = QRectF(0, top, painter->width(), metrics.height);
            line.start = start;
            line.end = std::min(next, text->length());
            line.text = text;
            line.clipToBounds = true;
            out.push_back(std::make_shared<ReaderTextFragment>(line));
            start = line.end;
            top += metrics.height;
        }
        return out;
    }
};

} // namespace

TEST(PaintFragments, ContainersMapRectanglesAndPointsBetweenSpaces)
{
    auto leaf = std::make_shared<Leaf>(QRectF(0, 0, 40, 20));
    // Points are scaled by 0.5 and then moved by (100, 50), so the 40 by 20 leaf covers 20 by 10
    // on the page. A hit goes the other way: (110, 55) less the offset is (10, 5), and divided by
    // 0.5 it is (20, 10).
    const ReaderGroupFragment group({leaf}, QPointF(100, 50), std::nullopt, 0.5);
    EXPECT_EQ(group.bounds(), ltrb(100, 50, 120, 60));
    group.hit(QPointF(110, 55));
    EXPECT_EQ(leaf->lastHit, QPointF(20, 10));

    // The first leaf has height but no width. QRectF's own union skips only rectangles with both
    // sides zero, so a plain union would stretch to (5, 5); the group has to leave the empty child
    // out.
    const ReaderGroupFragment folded({std::make_shared<Leaf>(QRectF(5, 5, 0, 10)), std::make_shared<Leaf>(ltrb(10, 10, 20, 20))},
                                     QPointF());
    EXPECT_EQ(folded.localBounds(), ltrb(10, 10, 20, 20));

    auto column = std::make_shared<Leaf>(ltrb(0, 0, 300, 40));
    // With an extent of 600 and lines running right to left, a column point (x, y) lands at (600 -
    // y, x). The leaf's y from 0 to 40 becomes x from 600 down to 560, and its x becomes y. Back
    // again, the hit at (590, 10) reaches the leaf as (10, 600 - 590). Left to right there is no
    // mirroring, so x is simply y.
    const ReaderVerticalFragment rl(column, 600, false);
    EXPECT_EQ(rl.bounds(), ltrb(560, 0, 600, 300));
    rl.hit(QPointF(590, 10));
    EXPECT_EQ(column->lastHit, QPointF(10, 10));
    EXPECT_EQ(ReaderVerticalFragment(column, 600, true).bounds(), ltrb(0, 0, 40, 300));

    const ReaderClippedFragment clipped(std::make_shared<Leaf>(QRectF(0, 0, 100, 100)), QRectF(0, 0, 50, 50));
    EXPECT_EQ(clipped.bounds(), QRectF(0, 0, 50, 50));
    // The collapsed range is only a filler, as the leaf returns its 100 by 100 bounds for whatever
    // range it gets; the clip must cut that down to its window.
    EXPECT_EQ(clipped.selection(SourceRange::collapsed(SourcePoint(&xhtml(QString())->root()))),
              QList<QRectF>{QRectF(0, 0, 50, 50)});
}

TEST(PaintFragments, ContainersPaintTheirChildrenInTheTurnedSpace)
{
    // A red box at the start of the first line lands at the right edge of a vertical-rl page.
    ReaderBoxFragment::Box box;
    box.bounds = QRectF(0, 0, 10, 5);
    box.backgroundColor = QColor(Qt::red);
    // The extent is 40, so the box's y from 0 to 5 becomes x from 40 down to 35, and its x from 0
    // to 10 becomes y. Pixel (37, 2) is therefore red, while (2, 2), which the box would cover if
    // it were not turned, stays white.
    const ReaderVerticalFragment page(std::make_shared<ReaderBoxFragment>(box), 40, false);
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter canvas(&image);
    const QTransform before = canvas.transform();
    page.paint(canvas);
    // The turn must be undone after painting, or whatever is drawn next with the same painter
    // would be turned too.
    EXPECT_EQ(canvas.transform(), before);
    canvas.end();
    EXPECT_EQ(image.pixelColor(37, 2), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white));
    EXPECT_EQ(page.bounds(), ltrb(35, 0, 40, 10));
}

TEST(PaintFragments, TheTopmostFragmentAnswersAHit)
{
    const auto document = xhtml(QStringLiteral("<p>text</p><img src='a.png'/>"));
    const ReaderNode* text = document->body()->firstChild()->firstChild();
    const ReaderNode* img = document->body()->child(1);
    auto line = std::make_shared<Leaf>(QRectF(0, 0, 200, 20), SourceRange(SourcePoint(text, 0), SourcePoint(text, 4)));
    ReaderImageFragment::Image picture{graphic(), QRectF(0, 0, 50, 20), SourceRange(SourcePoint(img), SourcePoint(img)),
                                       QStringLiteral("#note"), nullptr};
    auto image = std::make_shared<ReaderImageFragment>(picture);
    // Children are listed in paint order, so the image lies over the first 50 units of the line.
    // At (10, 10) both contain the point and the later child wins; at (100, 10) only the line
    // does.
    const ReaderGroupFragment page({line, image}, QPointF());

    const auto onImage = page.hit(QPointF(10, 10));
    ASSERT_TRUE(onImage);
    EXPECT_EQ(onImage->graphic(), picture.graphic);
    EXPECT_EQ(onImage->href(), QStringLiteral("#note"));
    const auto onText = page.hit(QPointF(100, 10));
    ASSERT_TRUE(onText);
    EXPECT_EQ(onText->point().node(), text);
    EXPECT_FALSE(onText->graphic());
    EXPECT_EQ(onText->withTapOffset(QPointF(3, 4)).tapOffset(), QPointF(3, 4));
    // The group's source runs from the start of the first child's range to the end of the last
    // child's.
    EXPECT_EQ(page.source(), SourceRange(SourcePoint(text, 0), SourcePoint(img)));
}

TEST(PaintFragments, CountedLinesAndBoxesRefuseWhatTheyCannotDo)
{
    const detail::CountedTextFragment counted(QRectF(0, 0, 100, 20), std::nullopt, 80, true);
    QImage image(10, 10, QImage::Format_ARGB32);
    QPainter canvas(&image);
    EXPECT_EQ(counted.bounds(), QRectF(0, 0, 100, 20));
    // Gives the text of the StateError the call throws, or an empty string when it returns
    // normally, so a call that quietly succeeds fails the comparison.
    const auto message = [](const auto& call) {
        try {
            call();
        } catch (const StateError& error) {
            return error.message();
        }
        return QString();
    };
    EXPECT_EQ(message([&] { counted.paint(canvas); }), QStringLiteral("Counted text cannot be painted"));
    EXPECT_EQ(message([&] { counted.hit(QPointF()); }), QStringLiteral("Counted text cannot be hit tested"));
    const auto document = xhtml(QString());
    const SourceRange range = SourceRange::collapsed(SourcePoint(&document->root()));
    EXPECT_EQ(message([&] { counted.selection(range); }), QStringLiteral("Counted text cannot be selected"));

    // The point lies well inside the box, which shows that a decoration gives no hit because of
    // what it is, not because of where it was asked.
    const ReaderBoxFragment box(ReaderBoxFragment::Box{QRectF(0, 0, 100, 100)});
    EXPECT_FALSE(box.hit(QPointF(10, 10)));
    EXPECT_TRUE(box.selection(range).isEmpty());
    EXPECT_FALSE(box.source());
}

TEST(PaintFragments, TextLinesHitLinksSelectAndPlaceCarets)
{
    const Paragraph paragraph(QStringLiteral("<p>Some words then <a href='#n'>a link that wraps over</a> and more</p>"), 150);
    const auto lines = paragraph.lines();
    ASSERT_GE(lines.size(), 2u);
    const ReaderNode* linkText = paragraph.document->body()->firstChild()->child(1)->firstChild();

    // The link answers on each line it covers.
    int linkLines = 0;
    for (const auto& line : lines) {
        // "Some words then " is 16 characters long, so the link's 22 characters take offsets 16 to
        // 38 of the joined text. Changing the words before the link means changing this number.
        const int linkStart = 16;
        const int linkEnd = linkStart + int(linkText->text().size());
        // The part of the link on this line: a line holding 0 to 20 would give 16 to 20. When the
        // start is not below the end, the line holds none of the link and is skipped.
        const int a = std::max(linkStart, line->start());
        const int b = std::min(linkEnd, line->end());
        if (a >= b) {
            continue;
        }
        const auto boxes = paragraph.painter->getBoxesForSelection({a, b});
        ASSERT_FALSE(boxes.empty());
        const auto hit = line->hit(boxes.front().rect.center());
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->href(), QStringLiteral("#n"));
        EXPECT_EQ(hit->point().node(), linkText);
        ++linkLines;
    }
    // Exactly two lines depends on the pinned fonts, the 16 point style and the width of 150; a
    // change to one of them can move the breaks.
    EXPECT_EQ(linkLines, 2);
    const auto plainHit = lines.front()->hit(QPointF(2, lines.front()->bounds().center().y()));
    ASSERT_TRUE(plainHit);
    EXPECT_FALSE(plainHit->href());
    EXPECT_EQ(plainHit->point().offset(), 0);

    // Selecting the link's text gives rectangles inside each line it covers.
    const SourceRange link(SourcePoint(linkText, 0), SourcePoint(linkText, int(linkText->text().size())));
    int selectedLines = 0;
    for (const auto& line : lines) {
        const auto rects = line->selection(link);
        selectedLines += rects.isEmpty() ? 0 : 1;
        for (const QRectF& rect : rects) {
            EXPECT_TRUE(line->bounds().contains(rect));
        }
    }
    EXPECT_EQ(selectedLines, linkLines);
    const auto other = xhtml(QStringLiteral("<p>x</p>"));
    // A node of another document has no place in this paragraph, so both the selection and the
    // caret must come back empty rather than match by offset alone.
    const ReaderNode* foreign = other->body()->firstChild()->firstChild();
    EXPECT_TRUE(lines.front()->selection(SourceRange(SourcePoint(foreign, 0), SourcePoint(foreign, 1))).isEmpty());
    EXPECT_FALSE(lines.front()->selectionEdge(SourcePoint(foreign, 1), true));

    // The caret at the end of "Some" sits on the right edge of the "e".
    const ReaderNode* first = paragraph.document->body()->firstChild()->firstChild();
    const auto edge = lines.front()->selectionEdge(SourcePoint(first, 4), true);
    ASSERT_TRUE(edge);
    // Offset 4 as an end belongs to the character before it, the one from 3 to 4. Offset 0 as a
    // start belongs to the character after it, hence the left edge of 0 to 1 below.
    const auto e = paragraph.painter->getBoxesForSelection({3, 4});
    EXPECT_DOUBLE_EQ(edge->first.x(), e.front().rect.right());
    const auto startEdge = lines.front()->selectionEdge(SourcePoint(first, 0), false);
    ASSERT_TRUE(startEdge);
    EXPECT_DOUBLE_EQ(startEdge->first.x(), paragraph.painter->getBoxesForSelection({0, 1}).front().rect.left());
}

namespace {

// The smallest rectangle of the pixels of one colour; empty when there are none.
QRect pixelsOf(const QImage& image, QColor color)
{
    // Starts null, so the first match becomes the whole rectangle instead of being joined to the
    // origin. Colours must match exactly, which leaves out pixels blended by antialiasing.
    QRect out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == color) {
                out |= QRect(x, y, 1, 1);
            }
        }
    }
    return out;
}

} // namespace

TEST(PaintFragments, TextLinesPaintTheirInlineObjectsAndBoxBorders)
{
    paragraph_test::pinFonts();
    MemoryBook book;
    // The sizes differ, and red, green and blue appear nowhere else on the black and white page,
    // so each colour identifies one object and its measured size shows whether it was painted
    // unscaled and whole.
    book.publication->resources.insert(QStringLiteral("OEBPS/r.png"), pngBytes(8, 8, Qt::red));
    book.publication->resources.insert(QStringLiteral("OEBPS/g.png"), pngBytes(6, 6, Qt::green));
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(220, 400);
    settings.padding = QMarginsF(10, 10, 10, 10);
    settings.fontSize = 16;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    // The red image sits on a plain line, the green one inside a superscript further down,
    // whose line gets a painter of its own; the box breaks over two lines.
    const auto layout = book.layout(
        QStringLiteral("<p>Go <img src=\"r.png\"/> on and <span style=\"border: 2px solid blue\">boxed words that "
                       "run over the line</span> then more words and x<sup>2<img src=\"g.png\"/></sup> to end.</p>"),
        settings);
    ASSERT_FALSE(layout->pages().empty());
    const ReaderLayoutPage& page = layout->pages().front();
    QImage image(page.size.toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter canvas(&image);
        page.paint(canvas);
    }
    const QRect red = pixelsOf(image, Qt::red);
    const QRect green = pixelsOf(image, Qt::green);
    const QRect blue = pixelsOf(image, Qt::blue);
    EXPECT_EQ(red.size(), QSize(8, 8));
    EXPECT_EQ(green.size(), QSize(6, 6));
    ASSERT_FALSE(blue.isEmpty());
    // Each image inside a line, the second on a later line; the box's border runs
    // over more than one line.
    std::vector<QRectF> lines;
    for (const auto& fragment : page.fragments) {
        // Only text fragments placed directly on the page are gathered, and their bounds are
        // already in page space, so they can be compared with pixel positions as they are.
        if (dynamic_cast<const ReaderTextFragment*>(fragment.get())) {
            lines.push_back(fragment->bounds());
        }
    }
    for (const QRect& object : {red, green}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const QRectF& line) { return line.contains(QRectF(object).center()); }));
    }
    EXPECT_GT(green.top(), red.bottom());
    // The blue rectangle encloses the border pieces on every line they touch, so being taller than
    // the first line is taken as the sign that the box was broken across lines.
    EXPECT_GT(blue.height(), lines.front().height());
    layout->dispose();
    book.assets->dispose();
}
