/*
 * Builds small documents, mostly through ReaderDocument::parse, and checks the trees that come
 * out. The media type picks the XML reader or the HTML parser, and XHTML that is not well-formed
 * goes on to the HTML parser. The numbers given to nodes are then used by SourcePoint and
 * SourceRange to order places and cut out text. Later tests cover input read in pieces, text and
 * attributes shared between nodes, allocation counts and freeing on another thread. Node pointers
 * here are plain ones, usable only while their document is held.
 */
#include "platform/tarvo_error.h"
#include "reader_core/src/document/gumbo_names.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/reader_document_release.h"
#include "reader_core/src/document/source_range.h"
#include "reader_core/src/document/xml_format_error.h"
#include "tests/support/allocation_count.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

ReaderDocumentPtr xhtml(const QString& body, const QString& head = {})
{
    // Both texts are put in by one call of arg, so a "%1" inside the head would not be replaced
    // again. No media type is passed, and with this default a body that is not well-formed is read
    // by the HTML parser instead of failing.
    return ReaderDocument::parse(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>%1</head><body>%2</body></html>")
                                     .arg(head, body),
                                 QStringLiteral("OEBPS/ch.xhtml"));
}

const ReaderNode* byId(const ReaderDocumentPtr& document, const char* id)
{
    const ReaderNode* node = document->getElementById(QString::fromLatin1(id));
    // The fatal ASSERT macros need a function that returns void, so a missing id is recorded as a
    // failure here and null still goes back to the caller.
    EXPECT_NE(node, nullptr) << id;
    return node;
}

// The same markup through the XML reader and through the HTML parser.
const struct {
    const char* mediaType;
    const char* parser;
} kParsers[] = {{"application/xhtml+xml", "xml"}, {"text/html", "html"}};

} // namespace

TEST(ReaderDocument, dropped_comment_leaves_two_text_nodes_in_one_chunk)
{
    auto document = xhtml(QStringLiteral("<p id=\"p\">a<b/>b<!-- note -->c</p>"));
    const ReaderNode* p = byId(document, "p");
    ASSERT_EQ(p->childCount(), 4);
    struct Expected {
        bool text;
        const char* content;
        int cfiIndex;
        int chunkOffset;
    };
    // Elements take even numbers and text takes odd ones. The b element is 2, so the text before
    // it is 1 and the text after it 3. The dropped comment splits that text into two nodes, but
    // they remain one chunk: both have number 3, and "c" starts at offset 1, after the one
    // character of "b".
    const Expected expected[] = {{true, "a", 1, 0}, {false, "b", 2, 0}, {true, "b", 3, 0}, {true, "c", 3, 1}};
    for (int i = 0; i < 4; ++i) {
        const ReaderNode* child = p->child(i);
        EXPECT_EQ(child->isText(), expected[i].text) << i;
        EXPECT_EQ(child->isText() ? child->text() : child->name(), QString::fromLatin1(expected[i].content)) << i;
        EXPECT_EQ(child->cfiIndex(), expected[i].cfiIndex) << i;
        EXPECT_EQ(child->textChunkOffset(), expected[i].chunkOffset) << i;
        EXPECT_EQ(child->parent(), p);
    }
    EXPECT_EQ(p->textContent(), QStringLiteral("abc"));
}

TEST(ReaderDocument, numbers_nodes_in_pre_order_and_first_element_child_is_two)
{
    auto document = xhtml(QStringLiteral("<div id=\"d\"><p>x</p>tail</div>"));
    const auto& nodes = document->nodes();
    // The index of a node is its position in nodes(), so the list can be used to get from a number
    // back to its node.
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i]->documentIndex(), static_cast<int>(i));
        EXPECT_TRUE(document->contains(nodes[i]));
    }
    const ReaderNode* div = byId(document, "d");
    // Number 1 is left for text in front of the first element even when there is none, so p is 2
    // and "tail" after it is 3. In the same way the empty head is 2 and the body 4.
    EXPECT_EQ(div->child(0)->cfiIndex(), 2);
    EXPECT_EQ(div->child(1)->cfiIndex(), 3);
    EXPECT_EQ(document->body()->cfiIndex(), 4);
    EXPECT_EQ(ReaderDocument::ownerOf(div->child(0)->child(0)), document.get());
    EXPECT_EQ(document->root().name(), QStringLiteral("html"));
    EXPECT_EQ(document->root().namespaceUri(), QStringLiteral("http://www.w3.org/1999/xhtml"));
}

TEST(ReaderDocument, xhtml_resolves_html_entities_and_falls_back_to_html_when_broken)
{
    auto entities = xhtml(QStringLiteral("<p id=\"p\">a&nbsp;b&amp;&eacute;&fopf;</p>"));
    // fopf stands for U+1D557, which takes two UTF-16 code units, so the replacement must not be
    // cut to one. The single child shows that text and resolved references are joined into one
    // node.
    EXPECT_EQ(byId(entities, "p")->textContent(), QStringLiteral("a\u00a0b&\u00e9") + QString::fromUcs4(U"\U0001D557", 1));
    EXPECT_EQ(byId(entities, "p")->childCount(), 1);

    // An external DTD is never fetched; its entities still resolve from the HTML5 table.
    auto doctype = ReaderDocument::parse(
        QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                       "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\"><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                       "<body><p id=\"p\">&mdash;&unknownthing;</p></body></html>"),
        {});
    // Only the start is compared: the test fixes that &mdash; resolves, and leaves open what
    // becomes of the unknown name after it.
    EXPECT_TRUE(byId(doctype, "p")->textContent().startsWith(QStringLiteral("\u2014")));

    // Unclosed <br> and a stray end tag: not XML, read by the HTML parser instead.
    auto broken = ReaderDocument::parse(QStringLiteral("<html><body><p id=\"p\">one<br>two</div></body></html>"), {});
    // The br adds no text and the stray </div> closes nothing, so both words stay in the
    // paragraph.
    EXPECT_EQ(byId(broken, "p")->textContent(), QStringLiteral("onetwo"));
    EXPECT_EQ(broken->body()->name(), QStringLiteral("body"));

    // Other XML types know only the five XML entities and do not fall back.
    EXPECT_THROW(ReaderDocument::parse(QStringLiteral("<ncx><a>&nbsp;</a></ncx>"), {}, QStringLiteral("application/xml")),
                 XmlFormatError);
}

TEST(ReaderDocument, repairs_unclosed_subject_only_in_package_documents)
{
    // The end tag of subject lacks its ">", and the next tag follows after a line break. With the
    // package media type this is mended, so that title becomes a sibling of subject; the same text
    // as plain XML is refused below.
    const QString package = QStringLiteral(
        "<package xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><metadata>\r\n"
        "<dc:subject>Fiction</dc:subject\n  <dc:title>T</dc:title></metadata></package>");
    auto repaired = ReaderDocument::parse(package, QStringLiteral("content.opf"),
                                          QStringLiteral("application/oebps-package+xml"));
    const ReaderNode* metadata = repaired->root().firstElement(u"metadata");
    ASSERT_NE(metadata, nullptr);
    // firstElement goes by the local name, without "dc:", while name() keeps the prefix as
    // written.
    EXPECT_EQ(metadata->firstElement(u"subject")->textContent(), QStringLiteral("Fiction"));
    EXPECT_EQ(metadata->firstElement(u"title")->name(), QStringLiteral("dc:title"));
    EXPECT_EQ(metadata->child(0)->text(), QStringLiteral("\n")) << "line endings are normalised first";
    EXPECT_THROW(ReaderDocument::parse(package, {}, QStringLiteral("application/xml")), XmlFormatError);
}

TEST(ReaderDocument, parses_text_html_and_keeps_prefixed_attribute_names)
{
    // HTML lower-cases the tag and attribute names. Inside svg the image element keeps its name,
    // where HTML content would turn it into img. Gumbo holds xlink:href as "href" plus a separate
    // namespace, so the prefix has to be put back for the lookup by full name to work.
    auto document = ReaderDocument::parse(
        QStringLiteral("<P ID=x>Hi<svg><image xlink:href=\"a.png\"/></svg>"), QStringLiteral("mobi/1"),
        QStringLiteral("text/html"));
    const ReaderNode* p = document->getElementById(QStringLiteral("x"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name(), QStringLiteral("p"));
    const ReaderNode* image = p->elementsNamed(QStringLiteral("image")).first();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->attribute(u"xlink:href"), QStringLiteral("a.png"));
    EXPECT_EQ(image->namespaceUri(), QStringLiteral("http://www.w3.org/2000/svg"));
}

TEST(ReaderDocument, indexes_first_id_and_old_style_names)
{
    // Ids and names share one lookup for fragments. The second p and the last a both offer "dup",
    // and the first id wins against both of them; "old" exists only as a name and is still found.
    auto document = xhtml(QStringLiteral("<p id=\"dup\">1</p><p id=\"dup\">2</p><a name=\"old\">x</a><a id=\"n\" name=\"dup\"/>"));
    EXPECT_EQ(document->getElementById(QStringLiteral("dup"))->textContent(), QStringLiteral("1"));
    EXPECT_EQ(document->resolveFragment(QStringLiteral("old"))->name(), QStringLiteral("a"));
    EXPECT_EQ(document->resolveFragment(QStringLiteral("dup"))->textContent(), QStringLiteral("1"));
    EXPECT_EQ(document->resolveFragment(QStringLiteral("none")), nullptr);
}

TEST(ReaderDocument, body_is_the_root_itself_when_the_root_is_a_body)
{
    auto plain = ReaderDocument::parse(QStringLiteral("<body><p/></body>"), {}, QStringLiteral("application/xml"));
    EXPECT_EQ(plain->body(), &plain->root());
    // The root is recognised by its local name, so the prefix "h:" makes no difference. A document
    // without a body gives null, as the next case shows, so callers have to check.
    auto prefixed = ReaderDocument::parse(QStringLiteral("<h:body xmlns:h=\"http://www.w3.org/1999/xhtml\"/>"), {},
                                          QStringLiteral("application/xml"));
    EXPECT_EQ(prefixed->body(), &prefixed->root());
    auto none = ReaderDocument::parse(QStringLiteral("<html><head/></html>"), {}, QStringLiteral("application/xml"));
    EXPECT_EQ(none->body(), nullptr);
}

TEST(ReaderDocument, attribute_in_namespace_follows_the_declared_prefix)
{
    const QString ops = QStringLiteral("http://www.idpf.org/2007/ops");
    // The prefix is only a label for a URI. Here "o" is bound to the ops namespace, so its type
    // attribute is found. Below, the familiar looking "epub" is bound to another URI: the
    // namespace lookup finds nothing, while the lookup by the literal name still does.
    auto bound = ReaderDocument::parse(QStringLiteral("<html xmlns:o=\"http://www.idpf.org/2007/ops\"><body>"
                                                      "<nav id=\"n\" o:type=\"toc\"/></body></html>"),
                                       {});
    EXPECT_EQ(bound->getElementById(QStringLiteral("n"))->attributeInNamespace(ops, u"type"), QStringLiteral("toc"));
    auto other = ReaderDocument::parse(QStringLiteral("<html xmlns:epub=\"urn:other\"><body>"
                                                      "<nav id=\"n\" epub:type=\"toc\"/></body></html>"),
                                       {});
    EXPECT_EQ(other->getElementById(QStringLiteral("n"))->attributeInNamespace(ops, u"type"), std::nullopt);
    EXPECT_EQ(other->getElementById(QStringLiteral("n"))->attribute(u"epub:type"), QStringLiteral("toc"));
}

TEST(ReaderDocument, refuses_second_parents_and_attached_roots)
{
    ReaderNode::Children children;
    children.push_back(ReaderNode::text(QStringLiteral("x")));
    auto p = ReaderNode::element(QStringLiteral("p"), std::move(children));
    // The pointer is taken before the tree moves into the document. Moving hands over ownership
    // and leaves the nodes where they are, so it remains valid, and the node gets its number in
    // the document: p is 0 and this text 1.
    const ReaderNode* text = p->child(0);
    ReaderDocument document(QString(), std::move(p));
    EXPECT_EQ(text->documentIndex(), 1);
    try {
        ReaderDocument(QString(), ReaderNode::text(QStringLiteral("t")));
        FAIL();
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The document root must be an unattached element"));
    }
}

TEST(ReaderDocument, deep_trees_are_built_walked_and_freed_without_recursion)
{
    QString text;
    // Plain XML is not flattened, so the tree really has 50000 levels: that many elements plus one
    // text node. Leaving the test frees the tree, and a destructor that recursed through the
    // children could exhaust the stack at that point.
    constexpr int depth = 50000;
    for (int i = 0; i < depth; ++i) {
        text += QStringLiteral("<d>");
    }
    text += QStringLiteral("x");
    for (int i = 0; i < depth; ++i) {
        text += QStringLiteral("</d>");
    }
    auto document = ReaderDocument::parse(text, {}, QStringLiteral("application/xml"));
    EXPECT_EQ(document->nodes().size(), static_cast<size_t>(depth + 1));
    EXPECT_EQ(document->root().textContent(), QStringLiteral("x"));
}

// Broken markup that leaves every element open: recording parse errors would copy the
// open elements at each one, bytes in the square of the length.
TEST(ReaderDocument, broken_markup_leaving_thousands_of_elements_open_parses_in_bytes_linear_in_its_size)
{
    QByteArray text("<html><body>");
    constexpr int open = 4000;
    for (int i = 0; i < open; ++i) {
        text += "<span>x";
    }
    struct Count {
        // Sizes are added up and never taken off on release, so the figure is everything requested
        // during the parse, not the peak in use.
        static void* allocate(void* userdata, size_t size)
        {
            *static_cast<size_t*>(userdata) += size;
            return std::malloc(size);
        }
        static void release(void*, void* pointer) { std::free(pointer); }
    };
    size_t allocated = 0;
    // Starting from the reader's own options measures the parser as the reader runs it; only the
    // allocator is swapped. The userdata pointer refers to a local, which has to outlive the parse
    // and the destroy call.
    GumboOptions options = gumboParseOptions();
    options.allocator = &Count::allocate;
    options.deallocator = &Count::release;
    options.userdata = &allocated;
    gumbo_destroy_output(&options, gumbo_parse_with_options(&options, text.constData(), size_t(text.size())));
    // The text is 12 + 4000 * 7 = 28012 bytes, so the limit is about 11.2 million. Copying the
    // open elements at each of 4000 errors would handle some 4000 * 4000 / 2 = 8 million entries.
    EXPECT_LT(allocated, size_t(text.size()) * 400);

    // The first 12 characters are "<html><body>", replaced here by a start with the XHTML
    // namespace. The spans never close, so the XML reader gives up and the HTML parser has to
    // deliver each of the 4000 texts.
    const QString broken = QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>") + QString::fromLatin1(text.mid(12));
    auto document = ReaderDocument::parse(broken, {}, QStringLiteral("application/xhtml+xml"));
    EXPECT_EQ(document->root().textContent().count(u'x'), open);
}

TEST(SourcePoint, orders_element_points_around_their_children)
{
    auto document = xhtml(QStringLiteral("<p id=\"p\">ab<i id=\"i\">cd</i>ef</p><p id=\"q\">gh</p>"));
    const ReaderNode* p = byId(document, "p");
    const ReaderNode* ab = p->child(0);
    const ReaderNode* cd = byId(document, "i")->child(0);
    const ReaderNode* gh = byId(document, "q")->child(0);
    struct Case {
        SourcePoint a;
        SourcePoint b;
        int expected;
    };
    // A point in an element stands before the child with its offset. The children of p are "ab", i
    // and "ef", so (p, 1) lies after the end of "ab" and before the start of "cd" inside i. (p, 3)
    // is the end of p and comes after everything in it.
    const Case cases[] = {
        {SourcePoint(p, 0), SourcePoint(ab, 0), -1},
        {SourcePoint(p, 1), SourcePoint(ab, 2), 1},
        {SourcePoint(p, 1), SourcePoint(cd, 0), -1},
        {SourcePoint(ab, 2), SourcePoint(p, 1), -1},
        {SourcePoint(cd, 1), SourcePoint(gh, 0), -1},
        {SourcePoint(gh, 1), SourcePoint(ab, 1), 1},
        {SourcePoint(ab, 1), SourcePoint(ab, 1), 0},
        {SourcePoint(p, 3), SourcePoint(cd, 2), 1},
    };
    for (const Case& c : cases) {
        const int result = c.a.compareTo(c.b);
        // Only the sign of compareTo is compared, so it may return any negative or positive
        // number.
        EXPECT_EQ(result < 0 ? -1 : (result > 0 ? 1 : 0), c.expected)
            << c.a.node()->documentIndex() << ":" << c.a.offset() << " vs " << c.b.node()->documentIndex() << ":"
            << c.b.offset();
    }
    auto other = xhtml(QStringLiteral("<p>x</p>"));
    // Points of two documents have no common order, so comparing them throws instead of returning
    // an arbitrary result.
    EXPECT_THROW(SourcePoint(ab, 0).compareTo(SourcePoint(&other->root(), 0)), ArgumentError);
    // The last valid offset is the length of a text or the number of children of an element: 2 for
    // "ab" and 3 for p. One more is refused when the point is made.
    EXPECT_THROW(SourcePoint(ab, 3), RangeError);
    EXPECT_THROW(SourcePoint(p, 4), RangeError);
    EXPECT_EQ(SourcePoint(p, 1), SourcePoint(p, 1));
    // Equal points must hash alike, or a QHash or QSet keyed by points would miss entries it
    // holds.
    EXPECT_EQ(qHash(SourcePoint(p, 1)), qHash(SourcePoint(p, 1)));
}

namespace {

// Every point of the subtree in document order: before each child, inside it, and at the
// element's end; a text's offsets in turn.
void appendPointsInOrder(const ReaderNode* node, std::vector<SourcePoint>& out)
{
    // The upper bound is included: "ab" has three points, 0, 1 and 2. The recursion is as deep as
    // the tree, which is fine for the small trees used here.
    if (node->isText()) {
        for (int i = 0; i <= node->maxOffset(); ++i) {
            out.emplace_back(node, i);
        }
        return;
    }
    // For <i>c<b></b></i> this gives (i,0), (c,0), (c,1), (i,1), (b,0), (i,2). An empty element
    // such as b has just the one point added after the loop.
    for (int k = 0; k < node->childCount(); ++k) {
        out.emplace_back(node, k);
        appendPointsInOrder(node->child(k), out);
    }
    out.emplace_back(node, node->childCount());
}

} // namespace

TEST(SourcePoint, every_pair_of_points_compares_in_document_order)
{
    // Empty elements at the ends of their parents, nesting that ends at one node, and a
    // tree built without a document, which is compared by its ancestor chains.
    auto document = xhtml(QStringLiteral("<p>ab<i>c<b></b></i><br/></p><div><span><em></em></span></div>x"));
    ReaderNode::Children inner;
    inner.push_back(ReaderNode::text(QStringLiteral("de")));
    inner.push_back(ReaderNode::element(QStringLiteral("b"), {}));
    ReaderNode::Children outer;
    outer.push_back(ReaderNode::element(QStringLiteral("i"), std::move(inner)));
    outer.push_back(ReaderNode::text(QStringLiteral("f")));
    const auto loose = ReaderNode::element(QStringLiteral("p"), std::move(outer));
    // The loose tree is owned by its pointer and not by a document, so its nodes are compared
    // without relying on document numbers.
    for (const ReaderNode* root : std::initializer_list<const ReaderNode*>{&document->root(), loose.get()}) {
        std::vector<SourcePoint> points;
        appendPointsInOrder(root, points);
        for (size_t i = 0; i < points.size(); ++i) {
            for (size_t j = 0; j < points.size(); ++j) {
                const int result = points[i].compareTo(points[j]);
                // The list is in document order, so comparing two indexes gives the expected sign.
                // Running over the full square tries each pair in both directions, and each point
                // against itself. The first mismatch ends the test, which avoids a flood of
                // failures following from it.
                ASSERT_EQ(result < 0 ? -1 : (result > 0 ? 1 : 0), i < j ? -1 : (i > j ? 1 : 0)) << i << " vs " << j;
            }
        }
    }
}

TEST(SourceRange, text_covers_exactly_the_characters_between_its_points)
{
    auto document = xhtml(QStringLiteral("<p id=\"p\">ab<i id=\"i\">cd</i>ef</p><p id=\"q\">gh</p>"));
    const ReaderNode* p = byId(document, "p");
    const ReaderNode* ab = p->child(0);
    const ReaderNode* i = byId(document, "i");
    const ReaderNode* gh = byId(document, "q")->child(0);
    struct Case {
        SourcePoint start;
        SourcePoint end;
        const char* text;
    };
    // (i, 1) is the end of i, after "cd", so up to (gh, 1) the text is "ef" and "g". In the last
    // row the root's offset 0 lies before the head, which has no text, and (body, 2) is the end of
    // the body after its two paragraphs. Nothing is put between paragraphs.
    const Case cases[] = {
        {SourcePoint(ab, 2), SourcePoint(ab, 2), ""},
        {SourcePoint(ab, 1), SourcePoint(i->child(0), 1), "bc"},
        {SourcePoint(p, 0), SourcePoint(p, 3), "abcdef"},
        {SourcePoint(i, 1), SourcePoint(gh, 1), "efg"},
        {SourcePoint(p, 1), SourcePoint(gh, 2), "cdefgh"},
        {SourcePoint(&document->root(), 0), SourcePoint(document->body(), 2), "abcdefgh"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SourceRange(c.start, c.end).text(), QString::fromLatin1(c.text)) << c.text;
    }
    EXPECT_TRUE(SourceRange(SourcePoint(ab, 2), SourcePoint(ab, 2)).isCollapsed());
    try {
        // The order is checked when the range is made. The points are not swapped, so a caller has
        // to sort them first.
        SourceRange(SourcePoint(gh, 0), SourcePoint(ab, 0));
        FAIL();
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Reversed source range"));
    }
}

TEST(ReaderNode, element_lookups_and_lazy_walks)
{
    auto document = xhtml(QStringLiteral("<section><h1>a</h1><m:h1 xmlns:m=\"urn:m\">b</m:h1><p><h1>c</h1></p></section>"));
    const ReaderNode* body = document->body();
    QStringList found;
    // The search goes through all depths in document order and by local name, whatever the
    // namespace: it finds m:h1 and also the h1 inside p. elements() below sees direct children
    // only, hence 3.
    for (const ReaderNode* node : body->elementsNamed(QStringLiteral("h1"))) {
        found << node->textContent();
    }
    EXPECT_EQ(found, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    const ReaderNode* section = body->firstElement(u"section");
    EXPECT_EQ(section->elements().size(), 3);
    EXPECT_EQ(section->firstElement(u"p")->firstElement(u"h1")->textContent(), QStringLiteral("c"));
    EXPECT_EQ(section->firstElement(u"div"), nullptr);
    int count = 0;
    for (const ReaderNode* node : section->descendants()) {
        (void)node;
        ++count;
    }
    // The seven are h1, "a", m:h1, "b", p, the inner h1 and "c". Texts count as nodes, and the
    // section itself is not part of its descendants.
    EXPECT_EQ(count, 7);
}

TEST(ReaderDocument, markup_cut_where_the_xml_reader_gets_its_next_piece_arrives_whole)
{
    // The XML reader is fed in pieces of 64 Ki code units; whatever straddles a seam must
    // come out as if read at once.
    const QString face = QString::fromUcs4(U"\U0001F600");
    const struct {
        const char* name;
        QString markup;
        QString text;
    } cases[] = {
        {"surrogate pair", QStringLiteral("a") + face + QStringLiteral("b"), QStringLiteral("a") + face + QStringLiteral("b")},
        {"entities", QStringLiteral("x&eacute;&amp;y"), QStringLiteral("x\u00e9&y")},
        {"cdata", QStringLiteral("<![CDATA[a<b]]>"), QStringLiteral("a<b")},
        {"attribute", QStringLiteral("<span title=\"q&amp;r\">s</span>"), QStringLiteral("s")},
    };
    const QString head = QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p id=\"pad\">");
    const QString middle = QStringLiteral("</p><p id=\"t\">");
    for (const auto& entry : cases) {
        for (int shift = 0; shift < 16; ++shift) {
            // The padding puts the first code unit of the markup at 65536 - shift, so exactly
            // shift units of it fall before the seam. With shift 2 the cut separates the two
            // halves of the surrogate pair after "a"; with shift 15 it comes right after the "&"
            // in the title attribute.
            const qsizetype padding = 65536 - shift - head.size() - middle.size();
            const QString source = head + QString(padding, u'p') + middle + entry.markup + QStringLiteral("</p></body></html>");
            const auto document = ReaderDocument::parse(source, QStringLiteral("OEBPS/big.xhtml"));
            EXPECT_EQ(document->getElementById(QStringLiteral("pad"))->textContent().size(), padding);
            const ReaderNode* t = document->getElementById(QStringLiteral("t"));
            ASSERT_NE(t, nullptr) << entry.name << shift;
            EXPECT_EQ(t->textContent(), entry.text) << entry.name << " " << shift;
            // Only the attribute entry contains a span. Its value has to be whole too, with the
            // reference resolved, although the cut may fall inside the start tag.
            if (const ReaderNode* span = t->firstElement(u"span")) {
                EXPECT_EQ(span->attribute(u"title"), QStringLiteral("q&r")) << shift;
            }
        }
    }
}

TEST(ReaderDocument, many_pieces_parse_and_a_document_cut_short_after_them_fails)
{
    QString body;
    // A paragraph takes 37 to 40 code units, about 199000 in all, which is a little more than
    // three pieces of 65536.
    for (int i = 0; i < 5000; ++i) {
        body += QStringLiteral("<p>Paragraph %1 with a few words.</p>\n").arg(i);
    }
    const QString open = QStringLiteral("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><body>") + body;
    const QString mediaType = QStringLiteral("application/x-dtbncx+xml");
    const auto document = ReaderDocument::parse(open + QStringLiteral("</body></ncx>"), QStringLiteral("toc.ncx"), mediaType);
    const ReaderNode* root = &document->root();
    EXPECT_EQ(root->firstElement(u"body")->elements().size(), 5000);
    EXPECT_EQ(root->firstElement(u"body")->elements().last()->textContent(), QStringLiteral("Paragraph 4999 with a few words."));
    // This media type does not fall back to the HTML parser, so the missing end tags surface as an
    // error. They are noticed only at the end of the input, after several complete pieces have
    // been read.
    EXPECT_THROW(ReaderDocument::parse(open, QStringLiteral("toc.ncx"), mediaType), XmlFormatError);
}

TEST(ReaderDocument, text_taken_from_a_tree_stays_whole_after_the_tree_and_edits_of_it_touch_no_other_node)
{
    // Text nodes share large buffers with their neighbours; a long one has its own.
    const QString longText(200000, QLatin1Char('x'));
    // The markup is well-formed, so the same text can go through the XML reader and through the
    // HTML parser, and both must give the same three texts.
    const QString html = QStringLiteral("<html><body><p>one</p><p>two</p><p>%1</p></body></html>").arg(longText);
    for (const auto& entry : kParsers) {
        SCOPED_TRACE(entry.parser);
        // The list lives outside the block that holds the document, so its texts are still in use
        // after the tree has gone.
        QList<QString> texts;
        {
            const ReaderDocumentPtr document =
                ReaderDocument::parse(html, QStringLiteral("ch.html"), QString::fromLatin1(entry.mediaType));
            for (const ReaderNode* node : document->root().descendants()) {
                if (node->isText()) {
                    // Code that takes the UTF-16 pointer expects the terminating zero.
                    const QString& text = node->text();
                    EXPECT_EQ(text.utf16()[text.size()], 0);
                    texts.append(text);
                }
            }
            // While the tree is alive, the edit has to work on a copy of the characters: "one" and
            // "two" may lie side by side in one buffer, and growing in place would write over
            // "two".
            QString edited = texts.at(0);
            edited.append(QStringLiteral("-more"));
            EXPECT_EQ(edited, QStringLiteral("one-more"));
            EXPECT_EQ(document->root().textContent(), QStringLiteral("onetwo") + longText);
        }
        ASSERT_EQ(texts.size(), 3);
        EXPECT_EQ(texts.at(1), QStringLiteral("two"));
        // The last holder of a buffer may grow its text in place; that must not reach the next.
        texts[0].append(QStringLiteral("-after"));
        EXPECT_EQ(texts.at(0), QStringLiteral("one-after"));
        EXPECT_EQ(texts.at(1), QStringLiteral("two"));
        EXPECT_EQ(texts.at(2), longText);
    }
}

TEST(ReaderDocument, utf8_bytes_parse_in_pieces_like_their_decoded_text_or_leave_it_to_the_text_parser)
{
    // Characters of two to four bytes land on every cut of the 64 KiB pieces.
    QString body;
    // The loop ends at 100000 code units, which come to about 131600 bytes in UTF-8, so the input
    // is cut more than once. The counter grows by a digit now and then and shifts the characters
    // against the cuts.
    for (int i = 0; body.size() < 100000; ++i) {
        body += QStringLiteral("<p>Ä€𝄞 %1</p>").arg(i);
    }
    const QString text = QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>%1</body></html>").arg(body);
    const QString xhtml = QStringLiteral("application/xhtml+xml");
    const QString path = QStringLiteral("ch.xhtml");
    // The byte order mark is neither text nor an error: with it and without it, the tree must
    // match that of the decoded string.
    for (const QByteArray& bytes : {text.toUtf8(), QByteArray("\xEF\xBB\xBF") + text.toUtf8()}) {
        const auto fromBytes = ReaderDocument::parseUtf8Xml(bytes, path, xhtml);
        ASSERT_NE(fromBytes, nullptr);
        EXPECT_EQ(fromBytes->root().textContent(), ReaderDocument::parse(text, path, xhtml)->root().textContent());
        EXPECT_EQ(fromBytes->nodes().size(), ReaderDocument::parse(text, path, xhtml)->nodes().size());
    }

    const QByteArray small = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>a</p></body></html>";
    // A null result means that these bytes are not for this parser and the caller should decode
    // them and use the text parser. That holds for HTML, for UTF-16, for input with carriage
    // returns and for markup that is not well-formed. The UTF-16 row gives its length, 10, because
    // the zero bytes would otherwise end the string early.
    const struct {
        const char* name;
        QByteArray bytes;
        QString mediaType;
    } notHere[] = {
        {"html", small, QStringLiteral("text/html")},
        {"utf-16", QByteArray("\xFF\xFE<\0h\0/\0>\0", 10), xhtml},
        {"carriage return", QByteArray(small).replace("<p>", "\r\n<p>"), xhtml},
        {"not well-formed", QByteArray(small).replace("</p>", ""), xhtml},
    };
    for (const auto& entry : notHere) {
        EXPECT_EQ(ReaderDocument::parseUtf8Xml(entry.bytes, path, entry.mediaType), nullptr) << entry.name;
    }
    // Invalid UTF-8 throws instead of returning null. The rows are a lead byte followed by "(", a
    // four-byte character missing its last byte at the end, and a cut character after 70000
    // spaces, hence past the first piece. The last row is no document at all, yet the encoding
    // error still takes precedence over null.
    const QByteArray invalid[] = {QByteArray(small).replace("a", "\xC3("), text.toUtf8() + "\xF0\x9D\x84",
                                  QByteArray(70000, ' ') + "\xE2\x82"};
    for (const QByteArray& bytes : invalid) {
        EXPECT_THROW(ReaderDocument::parseUtf8Xml(bytes, path, xhtml), FormatError);
    }
}

TEST(ReaderDocument, parsed_elements_share_names_and_repeated_attribute_lists_and_their_values_outlive_the_tree)
{
    // Enough paragraphs that their text fills several of the growing character buffers.
    QString paragraphs;
    for (int i = 0; i < 3000; ++i) {
        paragraphs += QStringLiteral("<p>paragraph %1</p>").arg(i);
    }
    const QString html = QStringLiteral("<html><body><p class=\"c\" lang=\"en\">a</p><p class=\"c\" lang=\"en\">b</p>"
                                        "<p class=\"d\" id=\"x\">c</p><p class=\"\">e</p>%1</body></html>")
                             .arg(paragraphs);
    for (const auto& entry : kParsers) {
        SCOPED_TRACE(entry.parser);
        QString copied;
        {
            const ReaderDocumentPtr document =
                ReaderDocument::parse(html, QStringLiteral("ch.html"), QString::fromLatin1(entry.mediaType));
            const QList<const ReaderNode*> p = document->body()->elements();
            ASSERT_EQ(p.size(), 3004);
            // Addresses are compared, not values: the first two paragraphs have equal attributes
            // and must use the very same list. The third has a list of its own but still shares
            // the name and namespace strings.
            EXPECT_EQ(&p[0]->attributes(), &p[1]->attributes());
            EXPECT_NE(&p[0]->attributes(), &p[2]->attributes());
            EXPECT_EQ(&p[0]->name(), &p[2]->name());
            EXPECT_EQ(&p[0]->namespaceUri(), &p[2]->namespaceUri());
            EXPECT_EQ(p[1]->attributes(), ReaderNode::Attributes({{"class", "c"}, {"lang", "en"}}));
            EXPECT_EQ(p[2]->attribute(u"id"), QStringLiteral("x"));
            EXPECT_EQ(document->getElementById(QStringLiteral("x")), p[2]);
            EXPECT_EQ(p[3]->attribute(u"class"), QString());
            EXPECT_TRUE(p[4]->attributes().isEmpty());
            for (int i = 0; i < 3000; ++i) {
                // The 3000 filler paragraphs start at index 4. Reading each of them back shows
                // that texts stay right where one character buffer ends and the next begins.
                ASSERT_EQ(p[4 + i]->textContent(), QStringLiteral("paragraph %1").arg(i));
            }
            // The value is copied out of the tree and then read and extended after the document
            // has gone, so it must not depend on the document staying alive.
            copied = *p[2]->attribute(u"class");
        }
        EXPECT_EQ(copied, QStringLiteral("d"));
        copied.append(QStringLiteral("-after"));
        EXPECT_EQ(copied, QStringLiteral("d-after"));
    }
}

TEST(ReaderNode, built_elements_keep_their_fields_kind_and_links)
{
    ReaderNode::Children inner;
    // Two texts in a row stay two nodes when a tree is built by hand. They form one chunk, so "cd"
    // starts at offset 2, the length of "ab".
    inner.push_back(ReaderNode::text(QStringLiteral("ab")));
    inner.push_back(ReaderNode::text(QStringLiteral("cd")));
    ReaderNode::Children children;
    children.push_back(ReaderNode::element(QStringLiteral("m:math"), std::move(inner),
                                           QStringLiteral("http://www.w3.org/1998/Math/MathML"), {{"display", "block"}}));
    children.push_back(ReaderNode::text(QStringLiteral("tail")));
    children.push_back(ReaderNode::element(QStringLiteral("br"), {}));
    ReaderDocument document(QStringLiteral("built"), ReaderNode::element(QStringLiteral("body"), std::move(children)));
    const ReaderNode& body = document.root();
    EXPECT_EQ(body.document(), &document);
    EXPECT_EQ(body.parent(), nullptr);
    // document() is set on the root and null on math below it. ownerOf gives the document for
    // nodes further down too, so it is the call to use for a node that may not be the root.
    EXPECT_EQ(ReaderDocument::ownerOf(body.child(0)->child(1)), &document);
    const ReaderNode* math = body.child(0);
    EXPECT_EQ(math->kind(), ReaderNodeKind::element);
    EXPECT_EQ(math->name(), QStringLiteral("m:math"));
    EXPECT_EQ(math->localName(), u"math");
    EXPECT_EQ(math->namespaceUri(), QStringLiteral("http://www.w3.org/1998/Math/MathML"));
    EXPECT_EQ(math->attribute(u"display"), QStringLiteral("block"));
    EXPECT_EQ(math->parent(), &body);
    EXPECT_EQ(math->document(), nullptr);
    EXPECT_EQ(math->childCount(), 2);
    EXPECT_EQ(math->textChunkOffset(), 0);
    const ReaderNode* cd = math->child(1);
    EXPECT_EQ(cd->kind(), ReaderNodeKind::text);
    EXPECT_EQ(cd->parent(), math);
    EXPECT_EQ(cd->textChunkOffset(), 2);
    EXPECT_EQ(cd->childCount(), 0);
    // A text node answers the calls meant for elements with empty values and no children, so code
    // that walks mixed nodes need not check the kind first.
    EXPECT_TRUE(cd->name().isEmpty());
    EXPECT_TRUE(cd->attributes().isEmpty());
    EXPECT_EQ(body.child(1)->cfiIndex(), 3);
    EXPECT_TRUE(body.child(2)->attributes().isEmpty());
    EXPECT_TRUE(body.child(2)->namespaceUri().isEmpty());
}

TEST(ReaderDocument, utf8_pieces_cut_anywhere_parse_like_the_whole_and_are_let_go_once_read)
{
    // Characters of two, three and four bytes, so that every cut lands inside some.
    QString body;
    for (int i = 0; i < 3000; ++i) {
        body += QStringLiteral("<p>Ä€𝄞 %1</p>").arg(i);
    }
    const QString text = QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>%1</body></html>").arg(body);
    const QString xhtml = QStringLiteral("application/xhtml+xml");
    const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    const QString expected = ReaderDocument::parse(text, {}, xhtml)->root().textContent();
    // With pieces of one byte even the byte order mark is spread over three of them. The input has
    // about 62000 bytes, so 70001 is the opposite case: one piece holding everything.
    for (const qsizetype size : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(5), qsizetype(70001)}) {
        SCOPED_TRACE(size);
        QByteArrayList pieces;
        for (qsizetype at = 0; at < bytes.size(); at += size) {
            pieces.append(bytes.mid(at, size));
        }
        qsizetype heard = 0;
        // The list is passed by reference and emptied while it is read, which lets the bytes go
        // early. The callback hears the size of each piece, and the sum has to equal the input,
        // byte order mark included.
        const auto document =
            ReaderDocument::parseUtf8Xml(pieces, {}, xhtml, [&heard](qsizetype piece) { heard += piece; });
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->root().textContent(), expected);
        EXPECT_TRUE(pieces.isEmpty());
        EXPECT_EQ(heard, bytes.size());
    }

    const QByteArray small = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>a</p></body></html>";
    const struct {
        const char* name;
        QByteArrayList pieces;
        QString mediaType;
        // Whether the pieces are used up by the time null comes back. The media type and a
        // carriage return, even in a later piece, are found before reading, so the list is
        // untouched and can still be decoded. Markup that is not well-formed shows only while
        // reading, when the pieces are gone.
        bool readFirst;
    } refused[] = {
        {"html", {small.left(10), small.mid(10)}, QStringLiteral("text/html"), false},
        {"carriage return in a later piece", {small.left(10), QByteArray(small.mid(10)).replace("<p>", "\r<p>")}, xhtml, false},
        {"not well-formed", {small.left(50), QByteArray(small.mid(50)).replace("</p>", "")}, xhtml, true},
    };
    for (const auto& entry : refused) {
        SCOPED_TRACE(entry.name);
        // Each row is copied because the table is const and the call may empty the list it gets.
        QByteArrayList pieces = entry.pieces;
        EXPECT_EQ(ReaderDocument::parseUtf8Xml(pieces, {}, entry.mediaType), nullptr);
        EXPECT_EQ(pieces.isEmpty(), entry.readFirst);
    }
    // A character cut short by the end of the last piece.
    QByteArrayList truncated{small.left(40), small.mid(40, 20), QByteArray("\xF0\x9D")};
    // The document itself also stops early here, but the incomplete character decides: the result
    // is an exception, not null.
    EXPECT_THROW(ReaderDocument::parseUtf8Xml(truncated, {}, xhtml), FormatError);
}

// A tree let go of on the app's thread is freed on the release thread when that was the
// last reference; what others took from it (a text, an attribute list) stays whole. Held
// elsewhere, or let go of on another thread, it is a plain reset.
TEST(ReaderDocumentRelease, the_last_reference_is_freed_aside_and_what_was_taken_from_the_tree_stays)
{
    auto document = xhtml(QStringLiteral("<p id=\"p\" class=\"note\">harbour lantern</p>"));
    const ReaderNode* p = byId(document, "p");
    // The text and the attribute list are copied while the tree is alive; the checks after its
    // release read these copies and no longer touch p.
    const QString text = p->child(0)->text();
    const ReaderNode::Attributes attributes = p->attributes();
    // A weak reference shows whether the tree still exists without keeping it alive, which a
    // second shared pointer would do.
    std::weak_ptr<const ReaderDocument> watched = document;

    const quint64 before = documentsReleasedAside();
    ReaderDocumentPtr other = document;
    // With a second holder this merely drops one reference: the counter stays as it was and the
    // tree is still there.
    releaseDocumentAside(std::move(document));
    EXPECT_EQ(documentsReleasedAside(), before) << "another holder still has it";
    ASSERT_FALSE(watched.expired());

    releaseDocumentAside(std::move(other));
    EXPECT_EQ(documentsReleasedAside(), before + 1);
    // The count rises at the hand-over, but the freeing runs on another thread. Without this wait
    // the check below could run before the tree is gone.
    waitForDocumentReleases();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(text, QStringLiteral("harbour lantern"));
    ASSERT_EQ(attributes.size(), 2);
    EXPECT_EQ(attributes[1].second, QStringLiteral("note"));

    auto elsewhere = xhtml(QStringLiteral("<p>river</p>"));
    std::weak_ptr<const ReaderDocument> watchedElsewhere = elsewhere;
    // The join comes before the checks, so the tree has been let go of by then. No wait for the
    // release thread is needed, since off the app's thread the tree is freed on the spot and not
    // counted.
    std::thread([&elsewhere] { releaseDocumentAside(std::move(elsewhere)); }).join();
    EXPECT_TRUE(watchedElsewhere.expired()) << "freed on the thread that let go of it";
    EXPECT_EQ(documentsReleasedAside(), before + 1);
}

// The XML reader gathers every open element's children in one buffer and reads attributes
// in place: nested elements keep their children in order, whichever element closed
// before, and an element costs a few allocations, not one more per child and attribute.
TEST(ReaderDocument, xml_sections_keep_nested_children_in_order_in_a_few_allocations_per_element)
{
    QString chapters;
    constexpr int kChapters = 500;
    for (int i = 0; i < kChapters; ++i) {
        chapters += QStringLiteral("<div class=\"c\" id=\"d%1\">lead<p>one <b>two</b> three<i/></p>"
                                   "<![CDATA[raw]]><p class=\"q\" lang=\"en\">four</p>tail</div>")
                        .arg(i);
    }
    const QString html = QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>%1</body></html>")
                             .arg(chapters);
    // Allocations may not be counted in each build. The structure is checked in any case, and the
    // limit at the end only when the numbers mean something.
    const bool counting = test_allocations::allocationCounting();
    ReaderDocumentPtr document;
    // The result is assigned to a variable outside the lambda, so the tree outlives the
    // measurement and the freeing of it does not fall into the measured part.
    const long long made = test_allocations::allocationsOf([&] {
        document = ReaderDocument::parse(html, QStringLiteral("ch.xhtml"), QStringLiteral("application/xhtml+xml"));
    });
    const QList<const ReaderNode*> divs = document->body()->elements();
    ASSERT_EQ(divs.size(), kChapters);
    // A step of 97 samples six of the 500 chapters, from 0 to 485, so early and late parts of the
    // shared buffer are both looked at.
    for (int i = 0; i < kChapters; i += 97) {
        SCOPED_TRACE(i);
        const ReaderNode* div = divs[i];
        EXPECT_EQ(div->attribute(u"id"), QStringLiteral("d%1").arg(i));
        // The five children are "lead", p, the CDATA text, p and "tail". The first p closes with
        // children of its own before the later siblings arrive, so a mix-up in the shared buffer
        // would show as a wrong count or order.
        ASSERT_EQ(div->childCount(), 5);
        EXPECT_EQ(div->child(0)->text(), QStringLiteral("lead"));
        EXPECT_EQ(div->child(1)->localName(), u"p");
        EXPECT_EQ(div->child(2)->text(), QStringLiteral("raw"));
        EXPECT_EQ(div->child(3)->attributes(), ReaderNode::Attributes({{"class", "q"}, {"lang", "en"}}));
        EXPECT_EQ(div->child(4)->text(), QStringLiteral("tail"));
        const ReaderNode* p = div->child(1);
        ASSERT_EQ(p->childCount(), 4);
        EXPECT_EQ(p->child(0)->text(), QStringLiteral("one "));
        EXPECT_EQ(p->child(1)->textContent(), QStringLiteral("two"));
        EXPECT_EQ(p->child(2)->text(), QStringLiteral(" three"));
        EXPECT_EQ(p->child(3)->localName(), u"i");
        EXPECT_EQ(p->child(3)->parent(), p);
    }
    if (counting) {
        // A chapter has five elements: div, two p, b and i. That makes 2500 in all and a limit of
        // 10000 allocations; html, head and body are not counted in.
        const qsizetype elements = 5 * kChapters;
        // 3.5 an element, where a list of children per element and a copy of each attribute
        // made it 7.9.
        EXPECT_LT(made, 4 * elements) << made << " allocations for " << elements << " elements";
    }
}
