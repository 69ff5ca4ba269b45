/*
 * Turns CSS borders, shadows and backgrounds into box decorations and checks both the values read
 * and the fragments laid on pages. The first tests resolve single declarations without any layout.
 * The middle ones lay out an in-memory book and look up the box fragments on its pages, which stay
 * usable until the layout is disposed of. The last test passes its own checkpoint functions to the
 * engine, first to count how often layout offers to pause, then to pause it at each offer and
 * compare the pages.
 */
#include "reader_core/src/layout/page_layout/box_decoration.h"

#include "platform/async_timers.h"

#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/layout_dump.h"

#include "tests/support/image_bytes.h"

#include "tests/reader_core/src/css/css_test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

using detail::BoxDecoration;

namespace {

// One column gives a content area of 280 × 360 px. Two columns in the 620 px viewport are (620 -
// 20 - 20) / 2 = 290 px wide each. At 16 px × 1.25 a line is 20 px high, so 18 lines fill a column
// of the default height. The page arithmetic below rests on these numbers.
ReaderLayoutSettings settings(int columns = 1, double height = 400)
{
    ReaderLayoutSettings out;
    out.viewport = QSizeF(columns == 1 ? 300 : 620, height);
    out.padding = QMarginsF(10, 20, 10, 20);
    out.columns = columns;
    out.columnGap = 20;
    out.seamlessChapters = false;  // columns stay on their page
    out.fontSize = 16;
    out.lineHeight = 1.25;
    out.textColor = QColor(Qt::black);
    out.backgroundColor = QColor(Qt::white);
    return out;
}

QString lines(int count)
{
    QString out;
    for (int i = 0; i < count; ++i) {
        out += QStringLiteral("Line %1 of the box.<br/>").arg(i);
    }
    return out;
}

} // namespace

TEST(BoxDecoration, BorderSidesFollowWidthStyleAndColour)
{
    // A null string means the property is left out of the style, which is not the same as giving
    // it a bad value.
    struct Case {
        const char* width;
        const char* style;
        const char* color;
        double expectedWidth;  // 0: no side
        QColor expectedColor;
    };
    const QColor text(Qt::darkBlue);
    // With no width given, a styled side gets 3 px. The em is 10, so 2em is 20, and 50% is taken
    // of the 200 passed as the base. An unknown colour falls back to the text colour. A width
    // alone draws nothing: without a style, or with none or hidden, the side has no width at all.
    const Case cases[] = {
        {nullptr, "solid", nullptr, 3, text},
        {"thick", "solid", "red", 5, QColor(Qt::red)},
        {"thin", "dashed", "currentColor", 1, text},
        {"2em", "dotted", "no-such-colour", 20, text},
        {"4px", "hidden", "red", 0, {}},
        {"4px", "none", "red", 0, {}},
        {"4px", nullptr, "red", 0, {}},
        {"0", "solid", "red", 0, {}},
        {"50%", "solid", "red", 100, QColor(Qt::red)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width ? c.width : "-") + " " + (c.style ? c.style : "-"));
        CssValueMap map;
        if (c.width) {
            map.set(QStringLiteral("border-left-width"), std::make_shared<CssValue>(QString::fromLatin1(c.width)));
        }
        if (c.style) {
            map.set(QStringLiteral("border-left-style"), std::make_shared<CssValue>(QString::fromLatin1(c.style)));
        }
        if (c.color) {
            map.set(QStringLiteral("border-left-color"), std::make_shared<CssValue>(QString::fromLatin1(c.color)));
        }
        const CssComputedStyle computed(map, {}, {});
        const ReaderBorder border = ReaderBorder::of(computed, text, 10, CssEnvironment{}, 200);
        EXPECT_EQ(border.left.width, c.expectedWidth);
        EXPECT_EQ(border.left.solid, c.expectedWidth > 0);
        if (c.expectedWidth > 0) {
            EXPECT_EQ(border.left.color, c.expectedColor);
        }
        // Only the left side is declared, so a solid top would mean that sides leak into one
        // another.
        EXPECT_FALSE(border.top.solid);
        // The keyword map reports what was declared, including none and hidden, and gives "solid"
        // where no style was set, even though such a side is not drawn. Whether a side exists has
        // to be read from the border, not from this map.
        EXPECT_EQ(ReaderBorder::styles(computed).value(QStringLiteral("left")), c.style ? c.style : "solid");
    }
}

TEST(BoxDecoration, ShadowsKeepTheirOrderAndSkipInsetOrShortOnes)
{
    const QColor text(Qt::darkBlue);
    // Lengths are resolved by the caller. This stand-alone resolver just cuts off the two letters
    // of the unit, so the values below must be in px.
    const auto px = [](const QString& word) { return word.chopped(2).toDouble(); };
    struct Case {
        const char* value;
        std::vector<ReaderBoxShadow> expected;
    };
    // A shadow needs at least two lengths, read as x, y, blur and spread; the 9px after those four
    // is ignored. Without a colour it takes the text colour. CSS green is (0, 128, 0), not
    // Qt::green, which is (0, 255, 0).
    const Case cases[] = {
        {"inset 0 0 4px red", {}},
        {"2px red", {}},
        {"2px 3px", {{text, QPointF(2, 3), 0, 0}}},
        {"1px 1px red, 2px 2px 4px blue", {{QColor(Qt::red), QPointF(1, 1), 0, 0}, {QColor(Qt::blue), QPointF(2, 2), 4, 0}}},
        {"-1px .5px 2px 3px 9px green", {{QColor(0, 128, 0), QPointF(-1, 0.5), 2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(BoxDecoration::shadows(QString::fromLatin1(c.value), text, px), c.expected);
    }
    EXPECT_TRUE(BoxDecoration::shadows(std::nullopt, text, px).empty());
}

TEST(BoxDecoration, BackgroundPositionsBecomeAlignments)
{
    // Alignment runs from -1 at the start through 0 at the centre to 1 at the end, so 25% becomes
    // 0.25 × 2 - 1 = -0.5. A single value leaves the other axis centred. A length such as 10px, or
    // a percentage that can't be read, counts as the start, -1.
    const std::pair<const char*, QPointF> cases[] = {
        {"bottom right", QPointF(1, 1)}, {"right 10px", QPointF(1, -1)}, {"25%", QPointF(-0.5, 0)},
        {"top", QPointF(0, -1)},         {"center", QPointF(0, 0)},      {"x% 100%", QPointF(-1, 1)},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(BoxDecoration::alignment(QString::fromLatin1(value)), expected);
    }
    // With nothing declared both axes are at the start, unlike a single keyword, which centres the
    // other axis.
    EXPECT_EQ(BoxDecoration::alignment(std::nullopt), QPointF(-1, -1));
}

TEST(BoxDecoration, ABlockAcrossColumnsAndPagesGetsOneWholeDecorationPerSlice)
{
    MemoryBook book;
    // Column content height 360: the block starts low in the second column of page 1.
    QString body = QStringLiteral("<p>") + lines(28) + QStringLiteral("</p>");
    // The 28 lines before it take the 18 of the first column and 10 of the second, leaving at most
    // 160 px. Twelve lines need 240 px, so the block has to break onto the second page.
    body += QStringLiteral("<div style='border: 2px solid red; border-radius: 4px 8px; padding: 0 5px; margin: 0 10px'>")
        + lines(12) + QStringLiteral("</div>");
    const auto layout = book.layout(body, settings(2));
    ASSERT_EQ(layout->pages().size(), 2u);
    const auto first = fragmentsOf<ReaderBoxFragment>(layout->pages()[0]);
    const auto second = fragmentsOf<ReaderBoxFragment>(layout->pages()[1]);
    ASSERT_EQ(first.size(), 1u) << dumpLayoutPage(layout->pages()[0]).toStdString();
    ASSERT_EQ(second.size(), 1u) << dumpLayoutPage(layout->pages()[1]).toStdString();
    const QRectF top = first[0]->bounds();
    const QRectF bottom = second[0]->bounds();
    // Columns 290 wide: the second starts at 10 + 290 + 20; the margin of 10 moves it in.
    EXPECT_DOUBLE_EQ(top.left(), 330);
    EXPECT_DOUBLE_EQ(top.width(), 270);
    EXPECT_GT(top.top(), 20);
    // The first slice runs down to the foot of the column, 400 - 20 = 380, and the next one starts
    // at the top padding, 20.
    EXPECT_DOUBLE_EQ(top.bottom(), 380);
    EXPECT_DOUBLE_EQ(bottom.left(), 20);
    EXPECT_DOUBLE_EQ(bottom.top(), 20);
    EXPECT_GT(bottom.height(), 0);
    // Both slices must have the full border, with a top edge on the continued one too: a break
    // does not leave the box open. The two radii alternate around the corners, 4, 8, 4, 8.
    for (const auto* box : {first[0], second[0]}) {
        EXPECT_EQ(box->box().border.top, (ReaderBorderSide{QColor(Qt::red), 2, true}));
        EXPECT_TRUE(box->box().border.uniform());
        EXPECT_EQ(box->box().borderRadius, (ReaderCornerRadii{{4, 4}, {8, 8}, {4, 4}, {8, 8}}));
    }
    // The decoration lies beneath the block's own lines.
    const auto& fragments = layout->pages()[1].fragments;
    EXPECT_EQ(fragments.front().get(), second[0]);
    layout->dispose();
}

TEST(BoxDecoration, BackgroundImagesSizeTheirTilesPerSlice)
{
    MemoryBook book;
    // The relative address in the style resolves to this path. The image is twice as wide as it is
    // high, which the expected sizes below depend on.
    book.publication->resources.insert(QStringLiteral("OEBPS/bg.png"), pngBytes(100, 50));
    struct Case {
        const char* size;
        QSizeF expected;
    };
    // A single percentage sets the width, and the height follows the image: 50 × 25. For cover the
    // 100 × 40 box needs a factor of 1 for its width and 0.8 for its height; the larger wins,
    // giving 100 × 50. In "auto 10px" the width follows the height, 10 × 2 = 20. Two given lengths
    // ignore the proportions of the image.
    const Case cases[] = {
        {"50%", QSizeF(50, 25)},   // of the 100-wide box
        {"cover", QSizeF(100, 50)},
        {"auto 10px", QSizeF(20, 10)},
        {"30px 40px", QSizeF(30, 40)},
        {"auto", QSizeF(100, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const auto layout = book.layout(QStringLiteral("<div style='width: 100px; height: 40px; background: url(bg.png) "
                                                       "no-repeat; background-size: %1'></div>")
                                            .arg(QString::fromLatin1(c.size)), settings());
        const auto found = fragmentsOf<ReaderBoxFragment>(layout->pages()[0]);
        ASSERT_EQ(found.size(), 1u);
        const auto& box = found[0]->box();
        // The graphic has to be loaded by the time layout returns, since the tile sizes are
        // derived from its own size.
        ASSERT_TRUE(box.backgroundGraphic);
        EXPECT_EQ(box.bounds.size(), QSizeF(100, 40));
        EXPECT_EQ(box.backgroundSize, c.expected);
        EXPECT_EQ(box.backgroundRepeat, QStringLiteral("no-repeat"));
        layout->dispose();
    }
}

TEST(BoxDecoration, NothingToPaintMakesNoFragmentAndABrokenImageLeavesAWarning)
{
    MemoryBook book;
    // The first two blocks declare decorations that come to nothing: an image that can't be
    // loaded, a border side with style none, and a shadow with only one length.
    const auto layout = book.layout(QStringLiteral("<div style='background-image: url(missing.png)'>a</div>"
                                                   "<div style='border-top-style: none; box-shadow: 2px red'>b</div>"
                                                   "<div style='background-color: transparent'></div>"), settings());
    const auto found = fragmentsOf<ReaderBoxFragment>(layout->pages()[0]);
    // Only the transparent colour counts as a decoration, even with no height.
    ASSERT_EQ(found.size(), 1u);
    // A transparent colour is still a colour that is present, so code that asks whether there is a
    // background must not test its alpha.
    EXPECT_EQ(found[0]->box().backgroundColor->alpha(), 0);
    EXPECT_EQ(found[0]->bounds().height(), 0);
    EXPECT_TRUE(layout->warnings().filter(QStringLiteral("Image OEBPS/missing.png: ")).size() == 1)
        << layout->warnings().join(u'\n').toStdString();
    layout->dispose();
}

TEST(BoxDecoration, BordersTakeRoomInTheFlow)
{
    MemoryBook book;
    const auto layout = book.layout(QStringLiteral("<div style='border: 7px solid; padding: 3px'>text</div>"), settings());
    const auto& page = layout->pages()[0];
    const auto found = fragmentsOf<ReaderBoxFragment>(page);
    ASSERT_EQ(found.size(), 1u);
    const QRectF box = found[0]->bounds();
    const ReaderTextFragment* line = nullptr;
    // The page holds box and text fragments side by side, so the line is picked out by its type.
    // There is just one line of text here.
    for (const auto& fragment : page.fragments) {
        if (const auto* text = dynamic_cast<const ReaderTextFragment*>(fragment.get())) {
            line = text;
        }
    }
    ASSERT_TRUE(line);
    // Border and padding add up to 7 + 3 = 10 px on each side. The right edge matches too although
    // the word is short, because a line's bounds span the whole content width and not just its
    // glyphs.
    EXPECT_DOUBLE_EQ(line->bounds().left(), box.left() + 10);
    EXPECT_DOUBLE_EQ(line->bounds().top(), box.top() + 10);
    EXPECT_DOUBLE_EQ(line->bounds().right(), box.right() - 10);
    EXPECT_DOUBLE_EQ(line->bounds().bottom(), box.bottom() - 10);
    layout->dispose();
}

// A background under a block of a long section is laid on its pages a batch per
// checkpoint. A pass that gives way at every ask, handing its first pages over
// meanwhile, lays out the same pages: the block's pages are held until it is decorated.
TEST(BoxDecoration, ABackgroundAcrossManyPagesIsLaidABatchOfPagesPerCheckpoint)
{
    QString text;
    // 150 paragraphs of 24 lines are 3600 lines, which at 18 to a page fill 200 pages, enough for
    // the background to need several batches.
    for (int i = 0; i < 150; ++i) {
        text += QStringLiteral("<p>") + lines(24) + QStringLiteral("</p>");
    }
    // These 200 lines fill about eleven pages ahead of the block. They are not held back by its
    // decoration, so the stepped pass below has pages it can hand over early.
    const QString before = QStringLiteral("<p>") + lines(200) + QStringLiteral("</p>");
    const QString plain = before + QStringLiteral("<div>") + text + QStringLiteral("</div>");
    const QString decorated = before + QStringLiteral("<div style='background-color: #eee'>") + text + QStringLiteral("</div>");
    int asks = 0;
    // Returning nothing tells the pass to carry on at once, so this checkpoint counts the asks
    // without ever pausing layout.
    const ReaderLayoutCheckpoint counting = [&]() -> std::optional<QCoro::Task<>> {
        ++asks;
        return std::nullopt;
    };
    MemoryBook book;
    auto undecorated = runTask(book.engine.layout(book.document(plain), settings(), counting));
    // Reads the count and sets it back to zero in one step; otherwise the second pass would add to
    // the first and the difference below would mean nothing.
    const int plainAsks = std::exchange(asks, 0);
    auto whole = runTask(book.engine.layout(book.document(decorated), settings(), counting));
    const size_t pages = whole->pages().size();
    ASSERT_GT(pages, 200u);
    // Equal page counts are a precondition for comparing asks: a background takes no room, so both
    // passes break their pages alike.
    ASSERT_EQ(undecorated->pages().size(), pages);
    // The same lines and elements: what the decorated pass asks more is the decoration's,
    // a few batches of pages.
    EXPECT_GE(asks - plainAsks, 2);
    undecorated->dispose();

    // Returns a task at each ask, so the pass has to wait for another turn of the event loop
    // before it goes on.
    const ReaderLayoutCheckpoint givingWay = []() -> std::optional<QCoro::Task<>> { return nextEventLoopTurn(); };
    std::vector<std::shared_ptr<ReaderLayout>> early;
    // The callback keeps each partial layout alive for the comparison below, and the test disposes
    // of them itself.
    auto stepped = runTask(book.engine.layout(book.document(decorated), settings(), givingWay, nullptr, false,
                                              [&](std::shared_ptr<ReaderLayout> partial) { early.push_back(partial); }));
    ASSERT_EQ(stepped->pages().size(), pages);
    for (size_t i = 0; i < pages; ++i) {
        ASSERT_EQ(dumpLayoutPage(stepped->pages()[i]), dumpLayoutPage(whole->pages()[i])) << "page " << i;
    }
    // Without this, a pass that handed nothing over would get through the loop below with nothing
    // compared.
    ASSERT_FALSE(early.empty());
    for (const auto& partial : early) {
        // A partial layout must be an exact beginning of the finished one. A page handed over
        // before its background was laid would differ in its dump.
        for (size_t i = 0; i < partial->pages().size(); ++i) {
            ASSERT_EQ(dumpLayoutPage(partial->pages()[i]), dumpLayoutPage(whole->pages()[i])) << "page " << i;
        }
        partial->dispose();
    }
    stepped->dispose();
    whole->dispose();
}
