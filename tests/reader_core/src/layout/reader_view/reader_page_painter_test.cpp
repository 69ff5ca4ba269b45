/*
 * Checks what ReaderPagePainter draws over a laid-out page and when it asks for a repaint, and how
 * ReaderContinuousPainter picks the page to draw. PaintedPage runs the layout engine once and
 * gives source ranges by paragraph and character offset. The tests turn such a range into
 * rectangles with forEachHighlightRect, render the painter into an image and read single pixels
 * where a fill, a line or a badge must lie. Fragments wrapped in groups, clips or vertical text go
 * through the same walk, so their rectangles can be compared with those of the plain line.
 */
#include "reader_core/src/layout/reader_view/reader_page_painter.h"

#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_view/reader_continuous_painter.h"
#include "reader_core/src/layout/reader_view/reader_selection_edge.h"
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Images are rendered at one pixel per layout unit, so rectangle coordinates serve directly as
// pixel positions.
const QSizeF pageSize(300, 200);

// One page of two short paragraphs laid out by the real engine.
struct PaintedPage {
    // Members are built in the order they are declared: the assets need the publication, and the
    // engine needs both.
    std::shared_ptr<assets_test::FakePublication> publication = std::make_shared<assets_test::FakePublication>();
    std::shared_ptr<ReaderAssets> assets = std::make_shared<ReaderAssets>(publication);
    NativePageLayout engine{publication, assets};
    ReaderDocumentPtr document;
    std::shared_ptr<ReaderLayout> layout;
    std::shared_ptr<const ReaderLayoutPage> page;

    // The offsets used below come from this text: "quick" is 4 to 9, "fox" is 16 to 19, and the
    // three trailing blanks are 19 to 22. No white space stands between the paragraphs, so child 0
    // and child 1 of the body are the two paragraph elements.
    explicit PaintedPage(const QString& body = QStringLiteral("<p>The quick brown fox   </p><p>Jumps over</p>"))
    {
        document = ReaderDocument::parse(
            QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head></head><body>") + body
                + QStringLiteral("</body></html>"),
            QStringLiteral("OEBPS/c.xhtml"));
        ReaderLayoutSettings settings;
        settings.viewport = pageSize;
        settings.padding = QMarginsF(10, 10, 10, 10);
        settings.fontSize = 16;
        settings.lineHeight = 1.4;
        settings.textColor = QColor(Qt::black);
        settings.backgroundColor = QColor(Qt::white);
        layout = runTask(engine.layout(document, settings));
        // The page is a copy in its own shared pointer, as the painter holds it. The layout must
        // have at least one page, since front() of an empty list is undefined.
        page = std::make_shared<const ReaderLayoutPage>(layout->pages().front());
    }
    ~PaintedPage() { layout->dispose(); }

    // Takes the first child of the paragraph as its text node, so a body that opens a paragraph
    // with markup would give an element here.
    const ReaderNode* text(int paragraph) const { return document->body()->child(paragraph)->firstChild(); }
    SourceRange range(int paragraph, int start, int end) const
    {
        return SourceRange(SourcePoint(text(paragraph), start), SourcePoint(text(paragraph), end));
    }
    // The first highlight rectangle of a range.
    QRectF rectOf(const SourceRange& range) const
    {
        std::optional<QRectF> first;
        for (const auto& fragment : page->fragments) {
            ReaderPagePainter::forEachHighlightRect(fragment, range, [&](const QRectF& rect, bool) {
                if (!first) {
                    first = rect;
                }
            });
        }
        // A range without any rectangle gives an empty one, which callers can test with isEmpty().
        return first.value_or(QRectF());
    }
};

QImage render(const ReaderPagePainter& painter)
{
    QImage image(pageSize.toSize(), QImage::Format_ARGB32_Premultiplied);
    // Starting from transparent pixels means that whatever colour a test reads was put there by
    // the painter.
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    painter.paint(canvas, pageSize);
    return image;
}

ReaderPagePainter::Highlights marks(std::vector<ReaderHighlight> list)
{
    return std::make_shared<const std::vector<ReaderHighlight>>(std::move(list));
}

// The page on white with one translucent red mark.
ReaderPagePainter markedPainter(const PaintedPage& fixture, const SourceRange& range, bool hasNote)
{
    ReaderPagePainter painter;
    painter.page = fixture.page;
    painter.backgroundColor = Qt::white;
    // Colours are written as alpha, red, green, blue, so 0x40 is an alpha of 64 out of 255, about
    // a quarter.
    painter.selectionColor = QColor::fromRgba(0x400000FF);
    painter.highlights = marks({ReaderHighlight(range, QColor::fromRgba(0x40FF0000), false, hasNote)});
    return painter;
}

} // namespace

TEST(ReaderPagePainterTest, PaintsBackgroundPageMarksSpeechAndSelectionInThatOrder)
{
    PaintedPage fixture;
    const SourceRange quick = fixture.range(0, 4, 9);
    const QRectF rect = fixture.rectOf(quick);
    // Stops here if the range was not found, because the probe would otherwise land near the page
    // corner and test nothing.
    ASSERT_FALSE(rect.isEmpty());
    // A pixel of the highlight rectangle above the glyphs: only background and fills.
    const QPoint probe(static_cast<int>(rect.left() + 1), static_cast<int>(rect.top() + 1));

    ReaderPagePainter painter;
    painter.page = fixture.page;
    // The fills in this test are opaque, so each one hides what lies beneath and the colour at the
    // probe names the topmost layer.
    painter.backgroundColor = QColor::fromRgba(0xFFFFFFF0);
    painter.selectionColor = QColor::fromRgba(0xFF0000FF);
    EXPECT_EQ(render(painter).pixel(probe), 0xFFFFFFF0u);

    painter.highlights = marks({ReaderHighlight(quick, QColor::fromRgba(0xFFFF0000))});
    EXPECT_EQ(render(painter).pixel(probe), 0xFFFF0000u);
    painter.speechRange = std::make_shared<const SourceRange>(quick);
    // The spoken range is filled with the selection colour too. Green at the probe therefore means
    // that speech was drawn, and drawn over the red mark.
    painter.selectionColor = QColor::fromRgba(0xFF00FF00);
    EXPECT_EQ(render(painter).pixel(probe), 0xFF00FF00u);
    // Speech is taken away first, so the blue that follows can only come from the selection.
    painter.speechRange = nullptr;
    painter.selection = std::make_shared<const SourceRange>(quick);
    painter.selectionColor = QColor::fromRgba(0xFF0000FF);
    EXPECT_EQ(render(painter).pixel(probe), 0xFF0000FFu);

    // Without a page only the background.
    ReaderPagePainter empty;
    empty.backgroundColor = QColor::fromRgba(0xFF102030);
    EXPECT_EQ(render(empty).pixel(probe), 0xFF102030u);
}

TEST(ReaderPagePainterTest, UnderlinesRunAlongTheBottomOrTheLeftEdgeOfVerticalText)
{
    PaintedPage fixture;
    const SourceRange quick = fixture.range(0, 4, 9);
    const QRectF rect = fixture.rectOf(quick);
    ReaderPagePainter painter;
    painter.page = fixture.page;
    painter.backgroundColor = Qt::white;
    // The third argument asks for an underline in place of a fill, which is why the probe near the
    // top must stay white.
    painter.highlights = marks({ReaderHighlight(quick, QColor::fromRgba(0xFFFF0000), true)});
    const QImage image = render(painter);
    const int midX = static_cast<int>(rect.center().x());
    EXPECT_EQ(qRed(image.pixel(midX, static_cast<int>(rect.top() + 1))), 255);
    EXPECT_EQ(qGreen(image.pixel(midX, static_cast<int>(rect.top() + 1))), 255); // no fill
    bool lineAtBottom = false;
    // The rectangle's bottom is fractional, so the line may land on a neighbouring row. Any of the
    // three rows around it may hold the line: a pixel that is not white yet still strongly red.
    for (int y = static_cast<int>(rect.bottom()) - 1; y <= static_cast<int>(rect.bottom()) + 1; ++y) {
        lineAtBottom |= image.pixel(midX, y) != 0xFFFFFFFFu && qRed(image.pixel(midX, y)) > 200;
    }
    EXPECT_TRUE(lineAtBottom);

    // The same line turned into a column of vertical text.
    auto vertical = std::make_shared<const ReaderVerticalFragment>(fixture.page->fragments.front(), 300, false);
    bool sawVertical = false;
    ReaderPagePainter::forEachHighlightRect(vertical, quick, [&](const QRectF& r, bool isVertical) {
        sawVertical = isVertical;
        // A horizontal word is wider than it is high; once turned into a column it must be higher
        // than wide.
        EXPECT_GT(r.height(), r.width());
    });
    EXPECT_TRUE(sawVertical);
    // The turned line goes onto a page of its own, so that painting and the rectangle walk see the
    // same fragment.
    auto turned = std::make_shared<ReaderLayoutPage>(pageSize);
    turned->fragments.push_back(vertical);
    painter.page = turned;
    const QImage column = render(painter);
    QRectF columnRect;
    ReaderPagePainter::forEachHighlightRect(vertical, quick, [&](const QRectF& r, bool) { columnRect = r; });
    const int midY = static_cast<int>(columnRect.center().y());
    // High red with low green means the red line, since white would have both high and a black
    // glyph both low.
    EXPECT_GT(qRed(column.pixel(static_cast<int>(columnRect.left()), midY)), 200);
    EXPECT_LT(qGreen(column.pixel(static_cast<int>(columnRect.left()), midY)), 200);
    // The mask keeps only alpha and red, so white paper and the red mark both pass here and a dark
    // glyph pixel does not.
    EXPECT_EQ(column.pixel(static_cast<int>(columnRect.right()) - 2, midY - 3) & 0xFFFF0000u, 0xFFFF0000u);
}

TEST(ReaderPagePainterTest, HighlightRectsFollowGroupsAndClips)
{
    PaintedPage fixture;
    const SourceRange quick = fixture.range(0, 4, 9);
    const QRectF rect = fixture.rectOf(quick);
    const auto line = fixture.page->fragments.front();
    // The group draws its child at twice the size and then moves it by (5, 7). A rectangle at x 40
    // with width 35 would come out at 5 + 40 * 2 = 85 with width 70.
    auto group = std::make_shared<const ReaderGroupFragment>(std::vector<ReaderPaintFragmentPtr>{line},
                                                             QPointF(5, 7), std::nullopt, 2.0);
    std::vector<QRectF> seen;
    ReaderPagePainter::forEachHighlightRect(group, quick, [&](const QRectF& r, bool) { seen.push_back(r); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], QRectF(5 + rect.left() * 2, 7 + rect.top() * 2, rect.width() * 2, rect.height() * 2));

    // A clip takes its part; a clip beside the rectangle drops it.
    const QRectF half(rect.left(), rect.top(), rect.width() / 2, rect.height());
    // The clip has exactly the left half of the highlight, so the rectangle reported must equal
    // the clip itself.
    auto clipped = std::make_shared<const ReaderClippedFragment>(line, half);
    seen.clear();
    ReaderPagePainter::forEachHighlightRect(clipped, quick, [&](const QRectF& r, bool) { seen.push_back(r); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], half);
    // This clip covers y 150 to 190, far below the first line, so nothing of the highlight is left
    // to report.
    auto away = std::make_shared<const ReaderClippedFragment>(line, QRectF(0, 150, 300, 40));
    seen.clear();
    ReaderPagePainter::forEachHighlightRect(away, quick, [&](const QRectF& r, bool) { seen.push_back(r); });
    EXPECT_TRUE(seen.empty());
    // The caret of a clipped-away line is not found either.
    EXPECT_FALSE(detail::ReaderSelectionEdge::find({away}, quick.end(), true));
    // The same search on the unclipped line succeeds, so the miss above is due to the clip and not
    // to the range.
    EXPECT_TRUE(detail::ReaderSelectionEdge::find({line}, quick.end(), true));
}

TEST(ReaderPagePainterTest, DeeplyNestedGroupsAreWalkedWithoutRecursion)
{
    PaintedPage fixture;
    const SourceRange quick = fixture.range(0, 4, 9);
    ReaderPaintFragmentPtr nested = fixture.page->fragments.front();
    // At this depth a walk that called itself for each level would exhaust the stack. Every group
    // has no offset and clips to the whole page, so the one rectangle must come through unchanged.
    for (int i = 0; i < 100000; ++i) {
        nested = std::make_shared<const ReaderGroupFragment>(std::vector<ReaderPaintFragmentPtr>{nested},
                                                             QPointF(0, 0), QRectF(0, 0, 300, 200));
    }
    int rects = 0;
    ReaderPagePainter::forEachHighlightRect(nested, quick, [&](const QRectF&, bool) { ++rects; });
    EXPECT_EQ(rects, 1);
    EXPECT_TRUE(detail::ReaderSelectionEdge::find({nested}, quick.end(), true));
    // Unwind the chain without a recursive destructor.
    while (auto group = std::dynamic_pointer_cast<const ReaderGroupFragment>(nested)) {
        // The child is held before its group is let go. When nested is then overwritten, the outer
        // group dies alone, while its child still has an owner. Dropping the whole chain at once
        // would run one destructor inside another 100000 times.
        ReaderPaintFragmentPtr inner = group->children().front();
        group.reset();
        nested = std::move(inner);
    }
}

TEST(ReaderPagePainterTest, NoteBadgeSitsAfterTheLastVisibleCharacterInsideThePage)
{
    PaintedPage fixture;
    // The defaults describe a badge that is shown: a half-transparent colour, a note and the full
    // page size. Each case below changes just one of the inputs.
    const auto badgeOf = [&](const SourceRange& range, QColor colour = QColor::fromRgba(0x80FFC107), QSizeF size = pageSize) {
        return ReaderHighlight(range, colour, false, true).noteBadgeBounds(*fixture.page, size);
    };
    const SourceRange fox = fixture.range(0, 16, 19);
    const auto plain = badgeOf(fox);
    ASSERT_TRUE(plain);
    const auto edge = detail::ReaderSelectionEdge::find(fixture.page->fragments, fox.end(), true);
    ASSERT_TRUE(edge);
    // The badge starts one pixel right of and below the far end of the caret, whichever way the
    // caret runs. A caret from (60, 12) to (60, 34) would put it at (61, 35).
    EXPECT_EQ(plain->topLeft(), QPointF(std::max(edge->start.x(), edge->end.x()) + 1,
                                        std::max(edge->start.y(), edge->end.y()) + 1));
    EXPECT_EQ(plain->size(), QSizeF(12, 12));

    // Trailing blanks, or an end at the start of the next paragraph, move it back to "fox".
    EXPECT_EQ(badgeOf(fixture.range(0, 16, 22)), plain);
    // The range ends before the first character of the second paragraph, so it covers nothing
    // there and the badge must not move to that line.
    const SourceRange intoNext(SourcePoint(fixture.text(0), 16), SourcePoint(fixture.text(1), 0));
    EXPECT_EQ(badgeOf(intoNext), plain);
    // Here the end is a point in the paragraph element instead of its text node, and must lead to
    // the same place.
    const SourceRange toElement(SourcePoint(fixture.text(0), 16), SourcePoint(fixture.document->body()->child(1), 0));
    EXPECT_EQ(badgeOf(toElement), plain);
    // Only blanks, a transparent colour, or no note: no badge.
    EXPECT_FALSE(badgeOf(fixture.range(0, 19, 22)));
    // The colour differs from the default only in its alpha of 0.
    EXPECT_FALSE(badgeOf(fox, QColor::fromRgba(0x00FFC107)));
    // The note flag is left at its default, so the visible colour alone does not bring a badge.
    EXPECT_FALSE(ReaderHighlight(fox, QColor::fromRgba(0x80FFC107)).noteBadgeBounds(*fixture.page, pageSize));

    // Near the right edge it stays inside; a caret outside the page gives none.
    const double cornerX = plain->left();
    // The page ends 5 pixels past the badge's left edge, but the badge is 12 wide. It has to move
    // 7 pixels left, which leaves its right edge on the page's edge.
    const auto clamped = badgeOf(fox, QColor::fromRgba(0x80FFC107), QSizeF(cornerX + 5, pageSize.height()));
    ASSERT_TRUE(clamped);
    EXPECT_DOUBLE_EQ(clamped->right(), cornerX + 5);
    // The padding starts the text 10 pixels in, so a page 8 pixels wide ends before any caret.
    EXPECT_FALSE(badgeOf(fox, QColor::fromRgba(0x80FFC107), QSizeF(8, 8))); // the caret lies outside
}

TEST(ReaderPagePainterTest, NoteBadgeIsPaintedOnlyForTheMarks)
{
    PaintedPage fixture;
    const SourceRange fox = fixture.range(0, 16, 19);
    ReaderPagePainter painter = markedPainter(fixture, fox, true);
    // Dereferencing relies on the range having visible text and a note; without either there would
    // be no badge to read.
    const QRectF badge = *painter.highlights->front().noteBadgeBounds(*fixture.page, pageSize);
    const QImage image = render(painter);
    // Opaque badge colour with the lightness held: the mark's red at lightness 0.45.
    EXPECT_EQ(image.pixel(badge.topLeft().toPoint() + QPoint(10, 1)),
              ReaderPagePainter::badgeColor(QColor::fromRgba(0x40FF0000)).rgba());
    // Pure red has a lightness of 0.5 and is brought down to 0.45, whereas the dark grey, at about
    // 0.06, is raised to 0.3.
    EXPECT_NEAR(ReaderPagePainter::badgeColor(QColor::fromRgba(0x40FF0000)).lightnessF(), 0.45f, 0.01f);
    EXPECT_NEAR(ReaderPagePainter::badgeColor(QColor::fromRgba(0xFF101010)).lightnessF(), 0.3f, 0.01f);
    // The white strokes across the body.
    EXPECT_GT(qGreen(image.pixel(badge.topLeft().toPoint() + QPoint(5, 3))), 100);
    EXPECT_LT(qGreen(image.pixel(badge.topLeft().toPoint() + QPoint(10, 1))), 10);

    // The same range as a plain selection leaves the paper white at the badge's place, so neither
    // a badge nor the selection fill reaches it.
    ReaderPagePainter selectionOnly = painter;
    selectionOnly.highlights = nullptr;
    selectionOnly.selection = std::make_shared<const SourceRange>(fox);
    EXPECT_EQ(render(selectionOnly).pixel(badge.topLeft().toPoint() + QPoint(10, 1)), 0xFFFFFFFFu);
}

TEST(ReaderPagePainterTest, RepaintsOnlyForRealChanges)
{
    PaintedPage fixture;
    const SourceRange fox = fixture.range(0, 16, 19);
    ReaderPagePainter old = markedPainter(fixture, fox, false);
    old.speechRange = std::make_shared<const SourceRange>(fox);

    struct Case {
        const char* change;
        std::function<void(ReaderPagePainter&)> apply;
        bool repaint;
    };
    // Highlights are compared by value, so an equal list in a new object needs no repaint. The
    // speech range and the page are compared as objects: a fresh copy counts as a change even when
    // its content is equal.
    const std::vector<Case> cases = {
        {"nothing", [](ReaderPagePainter&) {}, false},
        {"equal highlights in a new list",
         [&](ReaderPagePainter& p) { p.highlights = marks({ReaderHighlight(fox, QColor::fromRgba(0x40FF0000))}); }, false},
        {"one colour", [&](ReaderPagePainter& p) { p.highlights = marks({ReaderHighlight(fox, QColor::fromRgba(0x41FF0000))}); },
         true},
        {"note flag",
         [&](ReaderPagePainter& p) { p.highlights = marks({ReaderHighlight(fox, QColor::fromRgba(0x40FF0000), false, true)}); },
         true},
        {"image revision", [](ReaderPagePainter& p) { p.imageRevision = 1; }, true},
        {"background", [](ReaderPagePainter& p) { p.backgroundColor = Qt::black; }, true},
        {"equal selection colour", [](ReaderPagePainter& p) { p.selectionColor = QColor::fromRgba(0x400000FF); }, false},
        {"selection colour", [](ReaderPagePainter& p) { p.selectionColor = QColor::fromRgba(0x400000FE); }, true},
        {"same speech range in a new object",
         [&](ReaderPagePainter& p) { p.speechRange = std::make_shared<const SourceRange>(fox); }, true},
        {"selection set", [&](ReaderPagePainter& p) { p.selection = std::make_shared<const SourceRange>(fox); }, true},
        {"page", [](ReaderPagePainter& p) { p.page = std::make_shared<const ReaderLayoutPage>(*p.page); }, true},
    };
    for (const Case& c : cases) {
        // Each case starts from a new copy of the old painter, so its result depends on that
        // single change.
        ReaderPagePainter next = old;
        c.apply(next);
        EXPECT_EQ(next.shouldRepaint(old), c.repaint) << c.change;
    }
    ReaderPagePainter moved = old;
    // Marks do not appear in the semantics, so emptying them must leave the semantics alone, while
    // a new page object rebuilds them.
    moved.highlights = marks({});
    EXPECT_FALSE(moved.shouldRebuildSemantics(old));
    moved.page = std::make_shared<const ReaderLayoutPage>(*old.page);
    EXPECT_TRUE(moved.shouldRebuildSemantics(old));
}

TEST(ReaderPagePainterTest, SemanticsLabelEachTopLevelFragmentWithItsText)
{
    PaintedPage fixture;
    ReaderPagePainter painter;
    painter.page = fixture.page;
    const auto nodes = painter.semantics(pageSize);
    ASSERT_EQ(nodes.size(), fixture.page->fragments.size());
    EXPECT_TRUE(nodes.front().label.startsWith(QStringLiteral("The quick")));
    EXPECT_EQ(nodes.front().rect, fixture.page->fragments.front()->bounds());
    // A painter without a page gives an empty list and does not fail.
    EXPECT_TRUE(ReaderPagePainter{}.semantics(pageSize).empty());
}

namespace {

// Pages of a seamless scroll, one per 100 pixels.
class FakeContinuousSource : public ReaderContinuousSource {
public:
    std::vector<std::shared_ptr<const ReaderLayoutPage>> pages;
    double offset = 150;
    std::shared_ptr<const SourceRange> selection;
    // Mutable because scrollPageAt() is const yet has to record the positions it was asked for.
    mutable std::vector<double> asked;

    double seamlessOffset() const override { return offset; }
    std::shared_ptr<const ReaderLayoutPage> scrollPageAt(double at) const override
    {
        asked.push_back(at);
        // Dividing by 100 and cutting off the fraction gives the index: 150 is page 1 and 250 is
        // page 2. Larger positions stay on the last page. The position must not be negative and
        // the list must not be empty.
        return pages.at(std::min<size_t>(static_cast<size_t>(at / 100), pages.size() - 1));
    }
    std::shared_ptr<const SourceRange> selectionRange() const override { return selection; }
};

} // namespace

TEST(ReaderContinuousPainterTest, PaintsThePageAtTheScrollPositionOrTheSessionsOffset)
{
    PaintedPage fixture;
    FakeContinuousSource source;
    // Only the middle page has text, so a wrong page shows up both by its pointer and by missing
    // semantics.
    source.pages = {std::make_shared<ReaderLayoutPage>(pageSize), fixture.page, std::make_shared<ReaderLayoutPage>(pageSize)};
    source.selection = std::make_shared<const SourceRange>(fixture.range(0, 4, 9));
    std::optional<double> pixels;
    detail::ReaderContinuousPainter continuous;
    continuous.source = &source;
    // The lambda reads the local variable by reference, so each later assignment moves the scroll
    // position. While it is empty, the painter falls back to the source's own offset.
    continuous.scrollPixels = [&] { return pixels; };
    continuous.selectionColor = QColor::fromRgba(0x400000FF);

    ReaderPagePainter painter = continuous.painter();
    EXPECT_EQ(painter.page, fixture.page); // offset 150 from the session
    EXPECT_EQ(painter.selection, source.selection);
    EXPECT_EQ(painter.backgroundColor, QColor(Qt::transparent));
    pixels = 250;
    EXPECT_EQ(continuous.painter().page, source.pages[2]);
    // Each call of painter() asks the source exactly once, and with the scroll position once there
    // is one.
    EXPECT_EQ(source.asked, (std::vector<double>{150, 250}));
    // Even compared with itself it wants a repaint: the page comes from the source and the scroll
    // position, which can change while the painter's own fields stay the same.
    EXPECT_TRUE(continuous.shouldRepaint(continuous));
    pixels = 120;
    EXPECT_FALSE(continuous.semantics(pageSize).empty());
}
