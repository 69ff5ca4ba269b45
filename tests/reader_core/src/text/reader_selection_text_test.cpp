/*
 * Parses small XHTML bodies and checks the plain text that a selection over them gives. The whole
 * text and the text of a range come from the same ReaderSelectionText, so the two must agree on
 * collapsed whitespace, line breaks and left-out content. Ranges are given as source points, a
 * node and an offset in the markup's own uncollapsed text. Those points hold bare node pointers,
 * so the document has to live as long as they are used.
 */
#include "reader_core/src/text/reader_selection_text.h"

#include <gtest/gtest.h>

namespace {

// The title and style in the head are there to be left out: "t" or "p{}" would show up in the
// results if text outside the body were taken.
ReaderDocumentPtr xhtml(const QString& body)
{
    return ReaderDocument::parse(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>"
                                                "<style>p{}</style></head><body>%1</body></html>")
                                     .arg(body),
                                 QStringLiteral("OEBPS/ch.xhtml"));
}

// The id must exist, as the lookup is not checked. The node belongs to the document.
const ReaderNode* textOf(const ReaderDocumentPtr& document, const char* id, int child = 0)
{
    return document->getElementById(QString::fromLatin1(id))->child(child);
}

// In an element, a point's offset counts children, so 0 to childCount() spans everything in the
// body.
SourceRange whole(const ReaderDocumentPtr& document)
{
    const ReaderNode* body = document->body();
    return SourceRange(SourcePoint(body, 0), SourcePoint(body, body->childCount()));
}

} // namespace

TEST(ReaderSelectionText, whole_text_collapses_whitespace_and_joins_blocks)
{
    struct Case {
        const char* body;
        const char* expected;
    };
    // Blocks are joined with nothing between them, hence "one twothree". A run of spaces across a
    // tag edge becomes one: "lead " and " bold " give "lead bold". In "pre", inner tabs and line
    // breaks stay, but whitespace at the end of the block is cut, so the text of the next block
    // follows "y" directly.
    const Case cases[] = {
        {"<p>one\n   two</p>", "one two"},
        {"<p>one two</p><p>three</p>", "one twothree"},
        {"<p> lead <b> bold </b> tail </p>", "lead bold tail"},
        {"<pre>\tx\n  y  \n\n</pre><p>z</p>", "\tx\n  yz"},
        {"<p>a<br/>b<br/></p><p>c</p>", "a\nbc"},
        {"<p>a<script>var s;</script><span hidden=\"\">h</span>b</p>", "ab"},
        {"<p>tab\there</p>", "tab here"},
        {"<p>  </p>", ""},
    };
    for (const Case& c : cases) {
        auto document = xhtml(QString::fromUtf8(c.body));
        ReaderSelectionText selection(*document);
        EXPECT_EQ(selection.text(), QString::fromUtf8(c.expected)) << c.body;
        EXPECT_EQ(selection.textFor(whole(document)), QString::fromUtf8(c.expected)) << c.body;
    }
}

TEST(ReaderSelectionText, ranges_map_into_collapsed_text)
{
    // "one\n   two": the stretch "\n   " (offsets 3..7) collapsed to one space.
    auto document = xhtml(QStringLiteral("<p id=\"a\">one\n   two</p><p id=\"b\">three <i>four</i></p>"));
    ReaderSelectionText selection(*document);
    const ReaderNode* a = textOf(document, "a");
    const ReaderNode* b = textOf(document, "b");
    const ReaderNode* four = document->getElementById(QStringLiteral("b"))->child(1)->child(0);
    struct Case {
        SourcePoint start;
        SourcePoint end;
        const char* expected;
    };
    // The one space stands at offset 3, the first whitespace character. A range from 3 therefore
    // begins with it, while one from 5, inside the same stretch, begins at "two". From offset 8 to
    // offset 3 of the next block gives "wo" and "thr" with no separator.
    const Case cases[] = {
        {SourcePoint(a, 7), SourcePoint(a, 10), "two"},
        {SourcePoint(a, 3), SourcePoint(a, 10), " two"},
        {SourcePoint(a, 5), SourcePoint(a, 10), "two"},
        {SourcePoint(a, 1), SourcePoint(a, 2), "n"},
        {SourcePoint(a, 8), SourcePoint(b, 3), "wothr"},
        {SourcePoint(a, 0), SourcePoint(four, 2), "one twothree fo"},
        {SourcePoint(b, 2), SourcePoint(b, 2), ""},
    };
    for (const Case& c : cases) {
        const SourceRange range(c.start, c.end);
        EXPECT_EQ(selection.textFor(range), QString::fromUtf8(c.expected)) << c.expected;
        // Asking again shows that the first call leaves nothing behind that changes the answer.
        EXPECT_EQ(selection.textFor(range), QString::fromUtf8(c.expected)) << "asked twice";
    }
}

TEST(ReaderSelectionText, excluded_content_and_line_breaks)
{
    auto document = xhtml(QStringLiteral("<p id=\"p\">x<script id=\"s\">code</script>a<br/>b<br/></p>"
                                         "<div id=\"h\" hidden=\"hidden\">secret</div>"));
    ReaderSelectionText selection(*document);
    EXPECT_EQ(selection.text(), QStringLiteral("xa\nb"));
    const ReaderNode* script = textOf(document, "s");
    // A range that lies wholly in left-out content gives nothing, not the raw "code".
    EXPECT_EQ(selection.textFor(SourceRange(SourcePoint(script, 0), SourcePoint(script, 4))), QString());
    const ReaderNode* hidden = textOf(document, "h");
    EXPECT_EQ(selection.textFor(SourceRange(SourcePoint(hidden, 1), SourcePoint(hidden, 4))), QString());
    const ReaderNode* p = document->getElementById(QStringLiteral("p"));
    // The children of the paragraph are 0 "x", 1 script, 2 "a", 3 br, 4 "b", 5 br.
    const ReaderNode* a = p->child(2);
    const ReaderNode* b = p->child(4);
    EXPECT_EQ(selection.textFor(SourceRange(SourcePoint(a, 0), SourcePoint(b, 1))), QStringLiteral("a\nb"));
    // The final line break of the block was cut with the trailing whitespace.
    EXPECT_EQ(selection.textFor(SourceRange(SourcePoint(b, 1), SourcePoint(p, p->childCount()))), QString());
}

TEST(ReaderSelectionText, document_without_text_gives_empty)
{
    auto document = xhtml(QStringLiteral("<div><img src=\"a.png\"/></div>"));
    ReaderSelectionText selection(*document);
    EXPECT_EQ(selection.textFor(whole(document)), QString());
}

TEST(ReaderSelectionText, deep_nesting_walks_without_exhausting_the_stack)
{
    constexpr int depth = 15000;
    // The "div" elements are closed only at the end, so each lies inside the one before it. A walk
    // that called itself once per level could run out of stack here.
    const ReaderDocumentPtr document =
        xhtml(QStringLiteral("<div><b>t</b>").repeated(depth) + QStringLiteral("</div>").repeated(depth));
    const ReaderSelectionText selection(*document);
    // One "t" per level and no separators, although every level is a block of its own.
    EXPECT_EQ(selection.text(), QStringLiteral("t").repeated(depth));
    EXPECT_EQ(selection.textFor(whole(document)), selection.text());
}
