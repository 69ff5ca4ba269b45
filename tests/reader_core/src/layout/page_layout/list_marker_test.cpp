/*
 * Checks the markers of list items: their text for a given style and number, their place relative
 * to the item's content box, and their effect on page counting. Most tests lay a body out through
 * MemoryBook and reduce the result with lines to pairs of left edge and shown text, which texts
 * joins into one string. A marker is part of its item's first line, so it appears in the same pair
 * as the item's text. Each layout is disposed at the end of its test.
 */
#include "reader_core/src/layout/page_layout/list_marker.h"

#include "reader_core/src/markdown/markdown_html_renderer.h"

#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"
#include "tests/reader_core/src/layout/page_layout/content_box_settings.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/support/layout_dump.h"

#include <gtest/gtest.h>

namespace {

// The first lines of a layout, each as its left edge and its shown text.
std::vector<std::pair<double, QString>> lines(const ReaderLayout& layout)
{
    std::vector<std::pair<double, QString>> out;
    for (const ReaderLayoutPage& page : layout.pages()) {
        for (const auto& fragment : page.fragments) {
            const ReaderPaintFragment* inner = fragment.get();
            // Vertical text is wrapped in a fragment of its own, so the wrapper is taken off
            // before the cast; otherwise a vertical page would yield no lines. The left edge is
            // then the inner line's.
            if (const auto* vertical = dynamic_cast<const ReaderVerticalFragment*>(inner)) {
                inner = &vertical->child();
            }
            if (const auto* line = dynamic_cast<const ReaderTextFragment*>(inner)) {
                out.emplace_back(line->bounds().left(), line->displayedText());
            }
        }
    }
    return out;
}

QString texts(const std::vector<std::pair<double, QString>>& lines)
{
    QStringList out;
    for (const auto& [left, text] : lines) {
        out << text;
    }
    // The bar keeps neighbouring lines apart, so a break in the wrong place shows up in the
    // comparison.
    return out.join(u'|');
}

// Stands between a marker and the item's text, where an ordinary space could collapse or let the
// line break.
const QString nbsp = QStringLiteral("\u00A0");

} // namespace

TEST(ListMarker, MarkerTextsCountAsTheirStyleSays)
{
    // Letters carry over after z: 28 is 26 + 2, hence "ab". Zero has no Roman form and falls back
    // to "0.", and lower-greek is counted in decimal too. Numbers and letters get a full stop,
    // bullets do not.
    const struct {
        const char* type;
        int number;
        const char* text;
    } cases[] = {{"disc", 1, "•"},          {"circle", 2, "◦"},          {"square", 3, "▪"},
                 {"decimal", 12, "12."},    {"decimal-leading-zero", 7, "07."},
                 {"lower-alpha", 1, "a."},  {"lower-alpha", 28, "ab."}, {"upper-latin", 26, "Z."},
                 {"lower-roman", 4, "iv."}, {"upper-roman", 1994, "MCMXCIV."}, {"lower-roman", 0, "0."},
                 {"lower-greek", 3, "3."},  {"none", 1, ""}};
    for (const auto& c : cases) {
        // The style none gives an empty string without even the gap, so the no-break space is
        // added only when a marker is expected.
        const QString expected = *c.text ? QString::fromUtf8(c.text) + nbsp : QString();
        EXPECT_EQ(detail::listMarkerText(QString::fromLatin1(c.type), c.number), expected) << c.type << " " << c.number;
    }
}

TEST(ListMarker, ItemsShowTheirMarkersOutsideTheirContentBox)
{
    MemoryBook book;
    const auto layout = book.layout(QStringLiteral("<p>Before</p><ul><li>One</li><li><p>Two</p></li></ul>"
                                                   "<ol start='3'><li>Three</li><li value='9'>Nine</li><li>Ten</li></ol>"
                                                   "<ol reversed='reversed' style='list-style-type: upper-roman'>"
                                                   "<li>Two</li><li>One</li></ol>"),
                                    contentBoxSettings(400, 600));
    const auto shown = lines(*layout);
    // A value of 9 resets the count, so the next item is 10. The reversed list starts at its
    // number of items, 2, and counts down. In the item that holds a p, the marker joins the first
    // line of that p.
    EXPECT_EQ(texts(shown), QStringList({"Before", "•" + nbsp + "One", "•" + nbsp + "Two", "3." + nbsp + "Three",
                                         "9." + nbsp + "Nine", "10." + nbsp + "Ten", "II." + nbsp + "Two",
                                         "I." + nbsp + "One"})
                                .join(u'|'))
        << dumpLayoutPage(layout->pages().front()).toStdString();
    // The lists' content boxes start 2em (32 px) in; the markers hang before them.
    ASSERT_EQ(shown.size(), 8u);
    EXPECT_DOUBLE_EQ(shown[0].first, 10);
    // The content box begins at 10 + 32 = 42. Each marker has to start right of the page's padding
    // at 10 and at least 4 px before the box.
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GT(shown[i].first, 10) << i;
        EXPECT_LT(shown[i].first, 42 - 4) << i;
    }
    // A number's marker is wider than a bullet, so it starts further out.
    EXPECT_LT(shown[5].first, shown[1].first);
    // The shown pairs are copies, but the fragments belong to the layout, so it is disposed only
    // after the last check.
    layout->dispose();
}

TEST(ListMarker, InsideMarkersNoneAndTaskBoxesStayInTheLine)
{
    MemoryBook book;
    const auto layout = book.layout(
        QStringLiteral("<ul style='list-style: inside square'><li>In</li></ul>"
                       "<ul style='list-style-type: none'><li>Bare</li></ul>"
                       "<ul><li><input type='checkbox' disabled='' /> open</li>"
                       "<li><input type='checkbox' checked='' disabled='' /> done</li></ul>"),
        contentBoxSettings(400, 600));
    const auto shown = lines(*layout);
    EXPECT_EQ(texts(shown), QStringList({"▪" + nbsp + "In", "Bare", "•" + nbsp + "☐ open", "•" + nbsp + "☑ done"}).join(u'|'));
    ASSERT_EQ(shown.size(), 4u);
    // An inside marker takes up room in the line, so the line itself starts at the content box. An
    // item without a marker starts there as well.
    EXPECT_DOUBLE_EQ(shown[0].first, 42) << "inside: at the content box";
    EXPECT_DOUBLE_EQ(shown[1].first, 42);
    // A task item keeps its ordinary bullet outside the box, and the checkbox follows as a
    // character of the text.
    EXPECT_LT(shown[2].first, 42);
    layout->dispose();
}

// A Markdown task item keeps its box on its text's line, tight or loose, with a nested
// list under it or not.
TEST(ListMarker, ATaskItemsBoxStaysOnItsTextsLine)
{
    // The second and third sources have a blank line within the item, which makes Markdown wrap
    // its text in a paragraph. The box must not be left on a line of its own then.
    const struct {
        const char* markdown;
        const char* first;
    } cases[] = {
        {"- [ ] parent\n  - child\n", "☐ parent"},
        {"- [ ] parent\n\n  - child\n", "☐ parent"},
        {"- [x] done\n\n  more\n", "☑ done"},
        {"- [x] done\n- [ ] open\n", "☑ done"},
    };
    for (const auto& c : cases) {
        MemoryBook book;
        const QString html = QString::fromUtf8(MarkdownHtmlRenderer::render(QString::fromUtf8(c.markdown)));
        const auto layout = book.layout(html, contentBoxSettings(400, 600));
        const auto shown = lines(*layout);
        ASSERT_FALSE(shown.empty()) << c.markdown;
        // Just the first line is compared. trimmed drops white space at its ends, while the
        // no-break space after the bullet lies inside and still has to match.
        EXPECT_EQ(shown.front().second.trimmed(), QStringLiteral("•") + nbsp + QString::fromUtf8(c.first)) << c.markdown << texts(shown).toStdString();
        layout->dispose();
    }
}

// The marker is part of the line's text: counting breaks the pages where the layout does.
TEST(ListMarker, ALongListCountsAsItLaysOut)
{
    QString items;
    // Numbers grow from one digit to three, so the markers change width along the list. The loop
    // starts at 0, so "Item 119" carries the marker 120.
    for (int i = 0; i < 120; ++i) {
        items += QStringLiteral("<li>Item %1 of a long list whose text wraps onto a second line here</li>").arg(i);
    }
    MemoryBook book;
    const ReaderDocumentPtr document = book.document(QStringLiteral("<ol>%1</ol>").arg(items));
    const ReaderLayoutSettings settings = contentBoxSettings(300, 400);
    const auto layout = runTask(book.engine.layout(document, settings));
    const std::vector<int> counted = runTask(book.engine.countPages(document, settings));
    EXPECT_EQ(counted.size(), layout->pages().size());
    // A list that fitted on a page or two would hardly put the comparison of the page counts to
    // the test.
    EXPECT_GT(layout->pages().size(), 5u);
    const auto shown = lines(*layout);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const auto& line) {
        return line.second.startsWith(QStringLiteral("120.") + nbsp + QStringLiteral("Item 119"));
    }));
    layout->dispose();
}

TEST(ListMarker, VerticalItemsKeepTheirMarkers)
{
    MemoryBook book;
    ReaderLayoutSettings settings = contentBoxSettings(400, 400);
    // In vertical writing a line runs downwards, so the side before the content box is its top.
    settings.writingMode = QStringLiteral("vertical-rl");
    const auto layout = book.layout(QString::fromUtf8("<ol><li>一つ目</li><li>二つ目</li></ol>"), settings);
    // Upright characters are objects of the line: the numbers and the gap show as text.
    const auto shown = lines(*layout);
    ASSERT_EQ(shown.size(), 2u) << dumpLayoutPage(layout->pages().front()).toStdString();
    for (size_t i = 0; i < shown.size(); ++i) {
        // The index starts at 0 and the list at 1, hence i + 1. The number comes first in the
        // line, and the gap has to follow somewhere after it.
        EXPECT_TRUE(shown[i].second.startsWith(QString::number(i + 1))) << shown[i].second.toStdString();
        EXPECT_TRUE(shown[i].second.contains(nbsp)) << shown[i].second.toStdString();
    }
    // The markers hang above the items' content box, 2em below the page's top edge.
    for (const auto& fragment : layout->pages().front().fragments) {
        // The limit is the top padding of 20 plus the list's indent of 32. A line without a
        // hanging marker would begin at 52 and fail.
        EXPECT_LT(fragment->bounds().top(), 20 + 32);
    }
    layout->dispose();
}
