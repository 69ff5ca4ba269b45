/*
 * Checks MarkupBounds, which flattens HTML nested too deeply and refuses sections that are too
 * large. Some tests call flattenDeepHtml directly and either measure the tree that Gumbo builds
 * from the result or expect the text back unchanged. Others go through ReaderDocument::parse and
 * look at the depth, text, pictures and ids of the finished document. Inputs repeat a small unit
 * thousands of times, so both depth helpers walk without recursion.
 */
#include "platform/tarvo_error.h"
#include "reader_core/src/document/gumbo_names.h"
#include "reader_core/src/document/markup_bounds.h"
#include "reader_core/src/document/reader_document.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QRegularExpression>

#include <gumbo.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The deepest element of the HTML parser's tree for this text, walked with a stack.
int parsedDepth(const QString& text)
{
    // Gumbo's tree points into the buffer it was given, so these bytes have to stay alive until
    // the output is destroyed.
    const QByteArray utf8 = text.toUtf8();
    const GumboOptions options = gumboParseOptions();
    GumboOutput* output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    int deepest = 0;
    // The document node starts at 0, which puts html at 1 and body at 2. Text and other leaves are
    // pushed too, so text inside the deepest element counts one level more.
    std::vector<std::pair<const GumboNode*, int>> stack{{output->document, 0}};
    while (!stack.empty()) {
        // The pair is copied out of the stack, so removing the entry on the next line does not
        // leave the two names dangling.
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        // The node's data is a union: only these types hold a child list, and the document keeps
        // its list in a different member from elements.
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE || node->type == GUMBO_NODE_DOCUMENT) {
            const GumboVector& children =
                node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i) {
                stack.emplace_back(static_cast<const GumboNode*>(children.data[i]), depth + 1);
            }
        }
    }
    // The same options go back in because they carry the deallocator that matches the allocator
    // used for the tree. The result is a plain number, so nothing of the tree is needed
    // afterwards.
    gumbo_destroy_output(&options, output);
    return deepest;
}

int documentDepth(const ReaderDocument& document)
{
    int deepest = 0;
    // Each node climbs to the root and counts itself, so a child of the root has depth 2. The walk
    // leaves out the root, and a root without children gives 0. The cost is nodes times depth,
    // which suits trees that are already flattened.
    for (const ReaderNode* node : document.root().descendants()) {
        int depth = 0;
        for (const ReaderNode* up = node; up; up = up->parent()) {
            ++depth;
        }
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

QString repeated(const char* unit, int times)
{
    return QString::fromLatin1(unit).repeated(times);
}

} // namespace

// Each unit repeated builds thousands of open elements in the HTML parser by another of its
// rules: unclosed and closed nesting, formatting elements it reopens, end tags it ignores in
// a select, foreign content and its ways out, tables, and raw text that is or is not raw.
// Flattened, none of them gets past a few times the kept depth (the parser adds body, and
// tbody and tr to cells, and reopens formatting elements), which bounds its work.
TEST(MarkupBounds, hostile_nesting_never_reaches_the_html_parser)
{
    constexpr int times = 3000;
    const char* units[] = {
        "<div>",
        "<span>",
        "<div><span>",
        "<b id=x>",
        "<div><b id=%1></div>",
        "<span><div></span>",
        "<foo><bar></foo>",
        "<div><select></div></select>",
        "<p><select><div>",
        "<svg><g></x>",
        "<svg><br><g/>",
        "<svg><g a=b/>",
        "<svg><g =\"x>\">",
        "<table><tr><td><svg></table><g/>",
        "<math><annotation-xml><g/>",
        "<svg><foreignObject><style></foreignObject><div>",
        "<select><title><div>",
        "<td><b><div>",
        "<table><td><tbody><table></table><td><b><div>",
        "<table><table></table><td><b><div>",
        "<table><tr><td><div></tr><span>",
        "<table><div>",
        "<a href=x><div>",
        "<font color=red><svg><font size=2><g/>",
        "<ul><li><div>",
        "<!-- --!><div>",
        "<b><div><b></div></b><span>",
    };
    for (const char* unit : units) {
        SCOPED_TRACE(unit);
        QString text = QStringLiteral("<html><body>");
        for (int i = 0; i < times; ++i) {
            // The running number makes each b tag different. The HTML parser keeps at most three
            // identical formatting elements for reopening, so equal tags would not pile up, while
            // b elements with ids 0, 1, 2 and so on do. Units without %1 are added as they are.
            text += QString::fromLatin1(unit).replace(QLatin1String("%1"), QString::number(i));
        }
        text += QStringLiteral("x</body></html>");
        EXPECT_LE(parsedDepth(MarkupBounds::flattenDeepHtml(text)), 4 * MarkupBounds::kMaxDepth + 16);
    }
}

TEST(MarkupBounds, ordinary_tag_soup_passes_unchanged)
{
    // These have thousands of start tags but little depth: a new p, li, dt, option or a closes the
    // one before it, path closes itself, and tags inside style or a comment are no elements.
    // Counting start tags without such rules would take the rows for deep nesting and change them.
    const QString cases[] = {
        repeated("<p>para", 5000),
        QStringLiteral("<ul>") + repeated("<li>item", 5000) + QStringLiteral("</ul>"),
        QStringLiteral("<dl>") + repeated("<dt>term<dd>text", 3000) + QStringLiteral("</dl>"),
        QStringLiteral("<table>") + repeated("<tr><td><b>cell<td>cell", 3000) + QStringLiteral("</table>"),
        repeated("<a name=n>anchor ", 3000),
        QStringLiteral("<svg>") + repeated("<path d='M0 0'/>", 3000) + QStringLiteral("</svg>"),
        repeated("<h2>t<p>x<br>", 3000),
        QStringLiteral("<select>") + repeated("<option>o", 3000) + QStringLiteral("</select>"),
        QStringLiteral("<style>") + repeated("<div>", 3000) + QStringLiteral("</style><p>after"),
        repeated("<div>x</div><!-- <div> -->", 3000),
    };
    for (const QString& body : cases) {
        SCOPED_TRACE(body.left(40).toStdString());
        const QString text = QStringLiteral("<html><body>") + body + QStringLiteral("</body></html>");
        EXPECT_EQ(MarkupBounds::flattenDeepHtml(text), text);
    }
}

TEST(MarkupBounds, deep_elements_lose_their_tags_and_keep_their_text)
{
    constexpr int depth = 100000;
    // "deep" sits below the spans and "after" directly in the p, with no space between them, hence
    // "deepafter". The unclosed body runs only as text/html, since it is not well-formed XML.
    const QString closed = QStringLiteral("<p>") + repeated("<span>", depth) + QStringLiteral("deep") +
                           repeated("</span>", depth) + QStringLiteral("after</p>");
    const QString unclosed = repeated("<div>", depth) + QStringLiteral("deep after");
    const struct {
        QString body;
        const char* mediaType;
        const char* text;
    } rows[] = {
        {closed, "text/html", "deepafter"},
        {unclosed, "text/html", "deep after"},
        {closed, "application/xhtml+xml", "deepafter"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mediaType);
        const ReaderDocumentPtr document = ReaderDocument::parse(
            QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>") + row.body +
                QStringLiteral("</body></html>"),
            QStringLiteral("ch.xhtml"), QString::fromLatin1(row.mediaType));
        EXPECT_EQ(document->body()->textContent(), QString::fromLatin1(row.text));
        EXPECT_LE(documentDepth(*document), MarkupBounds::kMaxDepth + 4);
        // What remains is one chain of kept elements with a few nodes of text and structure around
        // it. Tags dropped from depth but kept as empty siblings would pass the depth check and
        // fail here.
        EXPECT_LE(document->nodes().size(), size_t(MarkupBounds::kMaxDepth + 8));
    }
}

// Flattened, a deep chapter still reads as it did: its paragraphs apart, its pictures and
// the targets of its links kept, in both parsers.
TEST(MarkupBounds, flattened_chapters_keep_paragraphs_pictures_and_anchors)
{
    const QString body = repeated("<div>", 1000) + QStringLiteral("<p id=\"one\">first</p><p>second <img src=\"a.png\"/></p>") +
                         repeated("</div>", 1000) + QStringLiteral("<p>after</p>");
    for (const char* mediaType : {"text/html", "application/xhtml+xml"}) {
        SCOPED_TRACE(mediaType);
        const ReaderDocumentPtr document = ReaderDocument::parse(
            QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>") + body + QStringLiteral("</body></html>"),
            QStringLiteral("ch.xhtml"), QString::fromLatin1(mediaType));
        EXPECT_LE(documentDepth(*document), MarkupBounds::kMaxDepth + 4);
        // The paragraph with this id lies below 1000 divs, so its id has to survive on some
        // element even if the nesting around it goes.
        const ReaderNode* one = document->resolveFragment(QStringLiteral("one"));
        ASSERT_TRUE(one);
        // The text in document order, a "|" for every block element between.
        QString flow;
        int pictures = 0;
        // Nodes come in document order and a p or a div both add a bar, so it does not matter
        // which of them keeps two texts apart. The kept divs give a run such as "||||first", which
        // the pattern below shortens to "|first". An img adds no bar and is only counted.
        for (const ReaderNode* node : document->nodes()) {
            if (node->isText()) {
                flow += node->text().trimmed();
            } else if (node->localName() == u"p" || node->localName() == u"div") {
                flow += u'|';
            }
            pictures += node->localName() == u"img" ? 1 : 0;
        }
        static const QRegularExpression bars(QStringLiteral("\\|+"));
        flow.replace(bars, QStringLiteral("|"));
        EXPECT_EQ(flow, QStringLiteral("|first|second|after"));
        EXPECT_EQ(pictures, 1);
    }
}

TEST(MarkupBounds, sections_past_the_bounds_fail_with_a_reason)
{
    // A br has no content, so these elements are siblings and the depth limit plays no part; only
    // their number exceeds the bound.
    const QString elements = QStringLiteral("<body>") + repeated("<br>", int(MarkupBounds::kMaxElements) + 1);
    try {
        ReaderDocument::parse(elements, QStringLiteral("ch.html"), QStringLiteral("text/html"));
        FAIL();
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The section has more elements than the reader can lay out"));
    }
    try {
        // The check takes just a byte count and a path, so one byte too many can be tried without
        // building such a section. The path comes back as the source of the error.
        MarkupBounds::checkSectionSize(MarkupBounds::kMaxSectionBytes + 1, QStringLiteral("OPS/bomb.xhtml"));
        FAIL();
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The section is larger than the reader can open (65 MB)"));
        EXPECT_EQ(error.source(), QStringLiteral("OPS/bomb.xhtml"));
    }
}

// Debian's libgumbo aborts the process on a select in SVG or MathML with an HTML select
// below it, in a table, ended by a table tag: the fuzzer's finding and its reductions parse.
TEST(MarkupBounds, a_select_in_foreign_content_never_reaches_the_html_parser)
{
    QFile finding(fixturePath(QStringLiteral("fuzz/markup_bounds_fuzz/gumbo-assert-foreign-select")));
    // Without the file the first case would be an empty text, which parses in any event and would
    // prove nothing.
    ASSERT_TRUE(finding.open(QIODevice::ReadOnly));
    const QString cases[] = {
        QString::fromUtf8(finding.readAll()),
        QStringLiteral("<table><svg><select><title><select><td>"),
        QStringLiteral("<table><math><select><mi><select><td>x"),
        QStringLiteral("<table><svg><select><g><foreignObject><select></table>after"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.left(60).toStdString());
        // Returning from this call is the main result: an abort inside the parser ends the whole
        // test process and cannot be caught as an exception.
        const ReaderDocumentPtr document = ReaderDocument::parse(text, QStringLiteral("ch.html"), QStringLiteral("text/html"));
        EXPECT_TRUE(document->body());
    }
}
