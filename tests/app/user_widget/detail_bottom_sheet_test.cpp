/*
 * Checks how a book description, plain or HTML, is reduced to clean paragraphs, and that the sheet
 * shows the result. The cleaning tests call the static function alone, first with small cases and
 * then with huge, deeply nested or malformed text. The widget test goes through show, looks the
 * sheet up over the page and reads the text back from the widget inside it.
 */
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/detail_bottom_sheet.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QLabel>

namespace {

TEST(DetailBottomSheet, CleaningTurnsPlainTextAndHtmlIntoParagraphs)
{
    struct Case {
        const char* label;
        QString input;
        QString expected;
    };
    // Paragraphs are parted by one blank line, and longer runs of line feeds shrink to that: three
    // breaks between a and b become two, while a single one stays single. Input that holds only
    // white space or an image cleans to an empty string, which show relies on.
    const Case cases[] = {
        {"two paragraphs", u"<p>One</p><p>Two</p>"_qs, u"One\n\nTwo"_qs},
        {"one break", u"a<br>b"_qs, u"a\nb"_qs},
        {"three breaks", u"a<br><br><br>b"_qs, u"a\n\nb"_qs},
        {"list items", u"<ul><li>first</li><li>second</li></ul>"_qs, u"first\n\nsecond"_qs},
        {"inline markup", u"<p>A <b>bold</b> and <i>slanted</i> word</p>"_qs, u"A bold and slanted word"_qs},
        {"plain paragraphs", u"One.\n\n\n\nTwo."_qs, u"One.\n\nTwo."_qs},
        {"spaces before line ends", u"line \t\nnext  \n\nlast"_qs, u"line\nnext\n\nlast"_qs},
        {"single line feeds stay", u"  a\nb\nc  "_qs, u"a\nb\nc"_qs},
        {"character reference", u"Tom &amp; Jerry"_qs, u"Tom & Jerry"_qs},
        {"white space only", u" \n\t "_qs, QString()},
        {"markup only", u"<img src=\"cover.jpg\">"_qs, QString()},
        {"a lone comment comes back trimmed", u"  <!-- nothing -->  "_qs, u"<!-- nothing -->"_qs},
        {"head text is not the body's", u"<html><head><title>T</title></head><body>B</body></html>"_qs, u"B"_qs},
        {"a comparison is no tag", u"1 < 2 and 3 > 2"_qs, u"1 < 2 and 3 > 2"_qs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetailBottomSheet::cleanDescription(c.input), c.expected) << c.label;
    }
}

TEST(DetailBottomSheet, HostileDescriptionsCleanWithinBoundsOfTheirSize)
{
    // 10 MB of text in paragraphs, with a long run of spaces that a pattern would rescan.
    QString big;
    big.reserve(10'100'000);
    while (big.size() < 10'000'000) {
        big += u"<p>word word word</p>"_qs;
    }
    big += QString(100'000, u' ') + u"end"_qs;
    const QString bigClean = DetailBottomSheet::cleanDescription(big);
    EXPECT_TRUE(bigClean.startsWith(u"word word word\n\nword"_qs));
    EXPECT_TRUE(bigClean.endsWith(u"end"_qs));
    // Cleaning may only shorten this text, however much markup it holds.
    EXPECT_LE(bigClean.size(), big.size());

    // Deep enough to exhaust the stack if the cleaning recursed once for each open element.
    const int depth = 100'000;
    const QString nested = u"<div>"_qs.repeated(depth) + u"deep"_qs + u"</div>"_qs.repeated(depth);
    EXPECT_EQ(DetailBottomSheet::cleanDescription(nested), u"deep"_qs);
    // Never closed: every element stays open to the end of the text.
    EXPECT_EQ(DetailBottomSheet::cleanDescription(u"<span>"_qs.repeated(depth) + u"open"_qs), u"open"_qs);
    // Two elements in each repeat, so 200,000 are left open.
    EXPECT_EQ(DetailBottomSheet::cleanDescription(u"<b><i>"_qs.repeated(depth) + u"styled"_qs), u"styled"_qs);
    // Shallow nesting keeps every block's line breaks.
    EXPECT_EQ(DetailBottomSheet::cleanDescription(u"<div>"_qs.repeated(50) + u"a</div><div>b"_qs + u"</div>"_qs.repeated(50)),
              u"a\n\nb"_qs);

    QString nul = u"<p>a"_qs;
    nul += QChar(u'\0');
    nul += u"b</p>"_qs + QChar(u'\0');
    const QString nulClean = DetailBottomSheet::cleanDescription(nul);
    EXPECT_TRUE(nulClean.startsWith(u'a'));
    EXPECT_TRUE(nulClean.endsWith(u'b'));
    // The NUL in the middle may be dropped or replaced by one character, so 2 or 3 characters are
    // accepted; the one at the end has to go.
    EXPECT_LE(nulClean.size(), 3);
}

class DetailBottomSheetTest : public MainPageTest {};

TEST_F(DetailBottomSheetTest, ShowOpensTheCleanedTextAndNothingForAnEmptyOne)
{
    // A lone image cleans to nothing, so no sheet may open; this has to run before the sheet below
    // exists.
    DetailBottomSheet::show(page.get(), u"<img src=\"x.png\">"_qs);
    EXPECT_EQ(DefaultModalBottomSheet::openOver(page.get()), nullptr);

    DetailBottomSheet::show(page.get(), u"<p>Saga</p><p>Second &amp; last</p>"_qs);
    DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(page.get());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), u"Details"_qs);
    auto* details = sheet->findChild<DetailBottomSheet*>();
    ASSERT_NE(details, nullptr);
    // Goes through the whole path: paragraphs are split and the character reference is decoded
    // before the text reaches the widget.
    EXPECT_EQ(details->text(), u"Saga\n\nSecond & last"_qs);
    auto* label = details->findChild<QLabel*>(u"detailText"_qs);
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    sheet->close();
}

} // namespace
