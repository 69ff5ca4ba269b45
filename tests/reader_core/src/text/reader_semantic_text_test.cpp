/*
 * Parses small XHTML bodies and checks how their text is cut into segments, where each character
 * came from, and which elements count as footnotes. A segment holds its text together with a start
 * and an end source point for each character, and range() turns positions in the text into a
 * source range by means of them. Footnotes are recognised in two ways: isFootnote() for the note's
 * own element, which segments() skips by default, and isDuokanFootnote() for an image that marks a
 * note. Nodes and points refer into the parsed document, which each test keeps alive.
 */
#include "platform/tarvo_error.h"
#include "reader_core/src/text/reader_semantic_text.h"

#include <gtest/gtest.h>

namespace {

// Binds the "epub" prefix, because some bodies use epub:type and a namespace prefix has to be
// declared.
ReaderDocumentPtr semanticXhtml(const QString& body)
{
    return ReaderDocument::parse(
        QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
                       "<head><title>t</title></head><body>%1</body></html>")
            .arg(body),
        QStringLiteral("OEBPS/ch.xhtml"));
}

// Drops the source points and keeps the order of the segments.
QStringList texts(const QList<ReaderTextSegment>& segments)
{
    QStringList out;
    for (const ReaderTextSegment& segment : segments)
        out << segment.text();
    return out;
}

} // namespace

TEST(ReaderSemanticText, segments_collapse_whitespace_and_split_at_blocks)
{
    struct Case {
        const char* body;
        QStringList expected;
    };
    // Inline elements do not split text, but a block does so on both sides: "a", "b" and "c"
    // around an inner paragraph give three segments. A block of only whitespace gives no segment,
    // not an empty one, and a line break at the start is dropped. The no-break and ideographic
    // spaces are kept as they are. For "hidden" the attribute's presence counts, so even "false"
    // hides. In "ruby" the base "b" stays and the "rt" reading goes.
    const Case cases[] = {
        {"<p>  Hello \n  world  </p>", {"Hello world"}},
        {"<p>one</p><p>two</p>", {"one", "two"}},
        {"<p>a <span>b</span> c</p>", {"a b c"}},
        {"<pre>\tx\n  y  \n\n</pre>", {"\tx\n  y"}},
        {"<p>a<br/>b</p>", {"a\nb"}},
        {"<p><br/>a</p>", {"a"}},
        {"<p>  \n </p><p>x</p>", {"x"}},
        {"<p>x\u00a0\u3000y</p>", {"x\u00a0\u3000y"}},
        {"<p>a<script>s</script><style>t</style><nav>n</nav><ruby>b<rt>r</rt></ruby></p>", {"ab"}},
        {"<p hidden=\"false\">h</p><p>v</p>", {"v"}},
        {"<div>a<p>b</p>c</div>", {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        auto document = semanticXhtml(QString::fromUtf8(c.body));
        EXPECT_EQ(texts(ReaderSemanticText::segments(*document)), c.expected) << c.body;
    }
}

TEST(ReaderSemanticText, collapsed_space_carries_points_of_first_whitespace)
{
    auto document = semanticXhtml(QStringLiteral("<p id=\"p\">  Hello \n  world  </p>"));
    const ReaderNode* text = document->getElementById(QStringLiteral("p"))->firstChild();
    const auto segments = ReaderSemanticText::segments(*document);
    ASSERT_EQ(segments.size(), 1);
    const ReaderTextSegment& segment = segments[0];
    ASSERT_EQ(segment.text(), QStringLiteral("Hello world"));
    // In the source, "H" is at 2, the whitespace between the words runs from 7 to 11, "w" is at 11
    // and the text ends at 16. The collapsed space, character 5 of the segment, covers only 7 to
    // 8; offsets 8 to 11 belong to no character.
    EXPECT_EQ(segment.starts()[0], SourcePoint(text, 2));
    EXPECT_EQ(segment.starts()[5], SourcePoint(text, 7));
    EXPECT_EQ(segment.ends()[5], SourcePoint(text, 8));
    EXPECT_EQ(segment.starts()[6], SourcePoint(text, 11));

    EXPECT_EQ(segment.range(0, 5), SourceRange(SourcePoint(text, 2), SourcePoint(text, 7)));
    EXPECT_EQ(segment.range(0, 0), SourceRange::collapsed(SourcePoint(text, 2)));
    // Position 11 is past the last character and has no start of its own, so the point is the end
    // of "d", offset 16.
    EXPECT_EQ(segment.range(11, 11), SourceRange::collapsed(SourcePoint(text, 16)));
    // A valid range needs 0 <= start <= end <= 11, the length of the text; each of these three
    // calls breaks one part of that.
    EXPECT_THROW(segment.range(3, 2), RangeError);
    EXPECT_THROW(segment.range(0, 12), RangeError);
    EXPECT_THROW(segment.range(-1, 0), RangeError);
}

TEST(ReaderSemanticText, line_break_maps_to_br_element)
{
    auto document = semanticXhtml(QStringLiteral("<p>a<br id=\"b\"/>b</p>"));
    const ReaderNode* br = document->getElementById(QStringLiteral("b"));
    const auto segments = ReaderSemanticText::segments(*document);
    ASSERT_EQ(segments.size(), 1);
    // The line break, character 1 of "a\nb", has no text node behind it, so its start and end are
    // the same point in the br element.
    EXPECT_EQ(segments[0].starts()[1], SourcePoint(br, 0));
    EXPECT_EQ(segments[0].ends()[1], SourcePoint(br, 0));
}

TEST(ReaderSemanticText, segment_refuses_mismatched_points)
{
    auto document = semanticXhtml(QStringLiteral("<p>a</p>"));
    const SourcePoint point(document->body(), 0);
    // Two characters with a single start point: the lists must each have one point per character,
    // or later lookups would be out of step with the text.
    EXPECT_THROW(ReaderTextSegment(QStringLiteral("ab"), {point}, {point, point}), ArgumentError);
}

TEST(ReaderSemanticText, footnotes_skipped_unless_asked_and_hidden_predicate_applies)
{
    auto document = semanticXhtml(QStringLiteral("<p>text</p><aside epub:type=\"footnote noteref\"><p>note</p></aside>"
                                         "<div role=\"doc-endnote\">end</div><div class=\"x duokan-footnote-item\">dk</div>"
                                         "<p class=\"secret\">gone</p>"));
    // Three kinds of note are skipped, by epub:type, role and class. The paragraph inside the
    // "aside" goes with it, though it has no mark itself.
    EXPECT_EQ(texts(ReaderSemanticText::segments(*document)), QStringList({"text", "gone"}));
    EXPECT_EQ(texts(ReaderSemanticText::segments(*document, nullptr, {}, true)),
              QStringList({"text", "note", "end", "dk", "gone"}));
    auto hideSecret = [](const ReaderNode& node) { return node.attribute(u"class") == QStringLiteral("secret"); };
    // The predicate hides more on top of the footnotes, which are still skipped here.
    EXPECT_EQ(texts(ReaderSemanticText::segments(*document, nullptr, hideSecret)), QStringList({"text"}));
    const ReaderNode* firstP = document->body()->firstElement(u"p");
    // With a root given, only the text inside that element is walked.
    EXPECT_EQ(texts(ReaderSemanticText::segments(*document, firstP)), QStringList({"text"}));
}

TEST(ReaderSemanticText, footnote_recognition)
{
    struct Case {
        const char* element;
        bool footnote;
    };
    // Names are matched as whole words, so "footnotes" and "duokan-footnote-itemx" do not count.
    // In epub:type and class, one fitting word in the list is enough, even beside "noteref". The
    // role is different: "doc-footnote doc-endnote" does not count, though each of its words does
    // alone.
    const Case cases[] = {
        {"<aside id=\"n\" epub:type=\"footnote\">x</aside>", true},
        {"<aside id=\"n\" epub:type=\"rearnote endnote\">x</aside>", true},
        {"<a id=\"n\" epub:type=\"noteref\">x</a>", false},
        {"<aside id=\"n\" epub:type=\"footnotes\">x</aside>", false},
        {"<div id=\"n\" role=\"doc-footnote\">x</div>", true},
        {"<div id=\"n\" role=\"doc-footnote doc-endnote\">x</div>", false},
        {"<li id=\"n\" class=\"duokan-footnote-item\">x</li>", true},
        {"<li id=\"n\" class=\"duokan-footnote\">x</li>", false},
        // Lists split at any ASCII white space, with runs of it and at both ends.
        {"<aside id=\"n\" epub:type=\"\tnoteref\n\r  footnote \">x</aside>", true},
        {"<li id=\"n\" class=\"  x duokan-footnote-item\">x</li>", true},
        {"<li id=\"n\" class=\"duokan-footnote-itemx duokan-footnote-ite\">x</li>", false},
    };
    for (const Case& c : cases) {
        auto document = semanticXhtml(QString::fromUtf8(c.element));
        EXPECT_EQ(ReaderSemanticText::isFootnote(*document->getElementById(QStringLiteral("n"))), c.footnote) << c.element;
    }
}

TEST(ReaderSemanticText, duokan_footnote_images_and_inline_text)
{
    struct Case {
        const char* markup;
        bool footnote;
        std::optional<QString> inlineText;
    };
    // The class may be on the image or on the nearest "a" around it, even through a "span"; an
    // inner "a" without the class ends the search, and a "span" with the class does not count.
    // Inline text is the trimmed "alt". There is none when the link has a real target such as
    // "#fn1", but a blank "href" counts as no target.
    const Case cases[] = {
        {"<a><img id=\"n\" class=\"duokan-footnote\" alt=\"  the note  \"/></a>", true, QStringLiteral("the note")},
        {"<a href=\"#fn1\"><img id=\"n\" class=\"duokan-footnote\" alt=\"note\"/></a>", true, std::nullopt},
        {"<a href=\"  \"><img id=\"n\" class=\"duokan-footnote\" alt=\"note\"/></a>", true, QStringLiteral("note")},
        {"<a class=\"duokan-footnote\"><span><img id=\"n\" alt=\"note\"/></span></a>", true, QStringLiteral("note")},
        {"<a class=\"duokan-footnote\"><a><img id=\"n\" alt=\"note\"/></a></a>", false, std::nullopt},
        {"<span class=\"duokan-footnote\"><img id=\"n\" alt=\"note\"/></span>", false, std::nullopt},
        {"<img id=\"n\" class=\"duokan-footnote\" alt=\"  \"/>", true, std::nullopt},
        {"<span id=\"n\" class=\"duokan-footnote\">x</span>", false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto document = semanticXhtml(QString::fromUtf8(c.markup));
        const ReaderNode* node = document->getElementById(QStringLiteral("n"));
        ASSERT_NE(node, nullptr) << c.markup;
        EXPECT_EQ(ReaderSemanticText::isDuokanFootnote(*node), c.footnote) << c.markup;
        // Checked apart from the line above because an image can be a footnote and still have no
        // inline text, as with a blank "alt".
        EXPECT_EQ(ReaderSemanticText::inlineFootnoteText(*node), c.inlineText) << c.markup;
    }
}

TEST(ReaderSemanticText, deep_nesting_walks_without_exhausting_the_stack)
{
    // Once a recursive walk per level, which a book 15,000 levels deep overflowed.
    constexpr int depth = 15000;
    // Each level adds a "div" and a "span", so the elements nest 30,000 deep.
    const QString body = QStringLiteral("<div>t<span>").repeated(depth) + QStringLiteral("</span></div>").repeated(depth);
    const ReaderDocumentPtr document = semanticXhtml(body);
    const QList<ReaderTextSegment> segments = ReaderSemanticText::segments(*document);
    // Each "div" starts a new block, so the letters are not joined. Asserted, since front() and
    // back() need a list that is not empty.
    ASSERT_EQ(segments.size(), depth);
    EXPECT_EQ(segments.front().text(), QStringLiteral("t"));
    EXPECT_EQ(segments.back().text(), QStringLiteral("t"));
}
