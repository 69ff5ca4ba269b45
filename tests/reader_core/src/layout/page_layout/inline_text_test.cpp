/*
 * Checks the text that inline content is gathered into: its code units, the source point each came
 * from, its style runs, its objects and its boxes. Most tests parse a small XHTML paragraph, fill
 * a text through node(), add() or object(), and then compare what slices, spans, box edges, blank
 * line removal or text rules make of it. Operations that change nothing are expected to return the
 * very same pointer, while the others give a new text and leave their source as it was. Sharing is
 * part of what is tested too: styles by pointer identity, buffers and blocks by counting
 * allocations where the build can count them.
 */
#include "reader_core/src/layout/page_layout/inline_text.h"
#include "reader_core/src/layout/page_layout/unit_steps.h"

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_span.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule_worker.h"
#include "tests/support/allocation_count.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <set>

using detail::InlineBox;
using detail::InlineObject;
using detail::InlineText;
using detail::UnitSteps;

namespace {

// The body markup follows the body tag directly, so body()->firstChild() is the element under test
// and not a white space node.
ReaderDocumentPtr inlineXhtml(const QString& body)
{
    return ReaderDocument::parse(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>") + body
                                     + QStringLiteral("</body></html>"),
                                 QStringLiteral("c.xhtml"));
}

TextStyle sized(double size)
{
    TextStyle style;
    style.fontSize = size;
    return style;
}

ReaderTextStyle plain(double size = 16)
{
    ReaderTextStyle style;
    style.textStyle = sized(size);
    return style;
}

// The code units with objects shown as [w] (their width) and spacers as < and >.
QString shown(const InlineText& text)
{
    QString out;
    for (int i = 0; i < text.length(); ++i) {
        // An object takes up one code unit, so objects and characters share one index space and
        // the loop can step through both alike.
        if (const InlineObject* object = text.objectAt(i)) {
            out += object->edgeBox ? QString(object->startEdge ? u'<' : u'>')
                                   : QStringLiteral("[%1]").arg(object->size.width());
        } else {
            out += text.value()[i];
        }
    }
    return out;
}

// The source range is empty, from offset 0 to offset 0. Tests that need the object to cover some
// source set its end afterwards.
InlineObject image(const ReaderNode& node, double width)
{
    InlineObject object;
    object.size = QSizeF(width, 10);
    object.start = SourcePoint(&node, 0);
    object.end = SourcePoint(&node, 0);
    return object;
}

std::vector<std::pair<int, int>> runRanges(const InlineText& text)
{
    std::vector<std::pair<int, int>> out;
    // The ranges are half-open: a run of "ab" at the start is 0 to 2.
    for (const auto& run : text.runs()) {
        out.emplace_back(run.start, run.end);
    }
    return out;
}

QString joinedTexts(const TextSpan& root)
{
    QString joined;
    for (const auto& child : root.children) {
        // The cast is not checked at run time, so this is for roots whose children are texts; a
        // placeholder among them would be misread.
        joined += std::static_pointer_cast<const TextSpan>(child)->text;
    }
    return joined;
}

} // namespace

TEST(InlineText, CollapsesWhiteSpaceAsTheStyleSays)
{
    struct Case {
        const char* name;
        QStringList nodes;
        bool preserveSpaces;
        bool preserveLineBreaks;
        QString expected;
    };
    const Case cases[] = {
        {"normal", {QStringLiteral("  a  \n b")}, false, false, QStringLiteral("a b")},
        {"across nodes", {QStringLiteral("a "), QStringLiteral(" b")}, false, false, QStringLiteral("a b")},
        {"pre", {QStringLiteral(" a \t  b")}, true, false, QStringLiteral(" a \t  b")},
        {"pre-line", {QStringLiteral("a\n  b")}, false, true, QStringLiteral("a\nb")},
        {"other white space", {QStringLiteral("a\u00a0 \u3000 \f b")}, false, false, QStringLiteral("a\u00a0 \u3000 \f b")},
    };
    for (const Case& c : cases) {
        QString body = QStringLiteral("<p>");
        for (const QString& value : c.nodes) {
            // A span around each value keeps the pieces in separate text nodes, so "a " and " b"
            // show whether collapsing carries over from one node() call to the next.
            body += QStringLiteral("<span>") + value.toHtmlEscaped() + QStringLiteral("</span>");
        }
        const auto document = inlineXhtml(body + QStringLiteral("</p>"));
        ReaderTextStyle style = plain();
        style.preserveSpaces = c.preserveSpaces;
        style.preserveLineBreaks = c.preserveLineBreaks;
        auto text = InlineText::create();
        for (const ReaderNode* span : document->body()->firstChild()->children()) {
            const ReaderNode* node = span->firstChild();
            // In the normal case the two leading spaces go and the run of spaces around the line
            // feed becomes one space. With line breaks preserved the feed stays and the two spaces
            // after it go.
            text->node(*node, style, std::nullopt, node->text());
            // Every kept code unit maps back into the node it came from.
            EXPECT_EQ(text->ends(text->length() - 1).node(), node) << c.name;
        }
        EXPECT_EQ(text->value(), c.expected) << c.name;
        // The nodes of "across nodes" are added by separate calls, so their equal styles have to
        // be joined into the run already open.
        EXPECT_EQ(text->runs().size(), 1u) << c.name << ": one style makes one run";
    }
}

// A block's text is emptied and filled again paragraph after paragraph (in a count): the
// next paragraph must find a new text, with only the room of the last one's arrays.
TEST(InlineText, AnEmptiedTextFillsAsANewOne)
{
    const auto document = inlineXhtml(QStringLiteral("<p>a<span>bc</span> d</p><p> ef <i>gh</i></p>"));
    const ReaderNode* first = document->body()->child(0);
    const ReaderNode* second = document->body()->child(1);
    const auto fill = [](InlineText& text, const ReaderNode& paragraph) {
        // The size grows by 2 at each text node, so the nodes get 12, 14 and so on, and none can
        // join the run before it.
        double size = 10;
        for (const ReaderNode* node : paragraph.descendants()) {
            if (node->isText()) {
                text.node(*node, plain(size += 2), std::nullopt, node->text());
            }
        }
    };
    auto used = InlineText::create();
    // What the first paragraph leaves: a box, an object, runs and no space at its end.
    const ReaderNode* span = first->child(1);
    used->addBox(std::make_shared<InlineBox>(InlineBox{SourceRange(SourcePoint(span, 0), SourcePoint(span, 1)), {},
                                                       QMarginsF(2, 0, 2, 0), {}, sized(16), ReaderTextDirection::ltr,
                                                       std::nullopt}));
    fill(*used, *first);
    used->object(image(*first, 5), sized(10));
    // The object leaves the text in a state where a following space would be kept. If emptying did
    // not reset that state, the space before "ef" would survive the refill.
    ASSERT_FALSE(used->afterSpace());
    used->emptyKeepingRoom();
    EXPECT_EQ(used->length(), 0);
    EXPECT_TRUE(used->runs().empty());
    EXPECT_TRUE(used->objects().empty());
    EXPECT_TRUE(used->boxes().empty());

    // Not every build counts allocations. The comparison of contents below holds either way and is
    // made first.
    const bool counting = test_allocations::allocationCounting();
    auto fresh = InlineText::create();
    const long long freshAllocations = test_allocations::allocationsOf([&] { fill(*fresh, *second); });
    const long long refillAllocations = test_allocations::allocationsOf([&] { fill(*used, *second); });
    // The paragraph's leading space collapses in both.
    EXPECT_EQ(used->value(), QStringLiteral("ef gh"));
    EXPECT_EQ(used->value(), fresh->value());
    EXPECT_EQ(runRanges(*used), runRanges(*fresh));
    // Equal characters are not enough: source points left over from the first paragraph would show
    // up here.
    for (int i = 0; i < fresh->length(); ++i) {
        EXPECT_EQ(used->starts(i), fresh->starts(i)) << i;
        EXPECT_EQ(used->ends(i), fresh->ends(i)) << i;
    }
    if (counting) {
        EXPECT_LT(refillAllocations, freshAllocations) << "the units, stretches and runs fill the room kept";
    }
}

TEST(InlineText, RangesSpansAndSlicesKeepSourcesRunsAndObjects)
{
    const auto document = inlineXhtml(QStringLiteral("<p>abcdefgh</p>"));
    const ReaderNode* node = document->body()->firstChild()->firstChild();
    auto text = InlineText::create();
    text->add(u"ab", SourcePoint(node, 0), SourcePoint(node, 2), sized(10), std::nullopt);
    text->object(image(*node, 7), sized(10));
    text->add(u"de", SourcePoint(node, 3), SourcePoint(node, 5), sized(20), QStringLiteral("#n"));
    InlineObject linked = image(*node, 9);
    // The same link and size as the text before it let the object join that run, which is why the
    // second run reaches from 3 to 9.
    linked.href = QStringLiteral("#n");
    text->object(linked, sized(20));
    text->add(u"g h", SourcePoint(node, 5), SourcePoint(node, 8), sized(20), QStringLiteral("#n"));

    EXPECT_EQ(shown(*text), QStringLiteral("ab[7]de[9]g h"));
    EXPECT_EQ(runRanges(*text), (std::vector<std::pair<int, int>>{{0, 3}, {3, 9}}));
    // An empty range of units has no source range.
    EXPECT_FALSE(text->range(3, 3));
    // One unit is asked for, yet the range ends at source offset 2: add() gives "ab" its source as
    // a whole and does not split it over the two letters.
    EXPECT_EQ(*text->range(0, 1), SourceRange(SourcePoint(node, 0), SourcePoint(node, 2)));

    // One span per piece between objects; the protected space becomes a no-break space.
    const auto span = std::static_pointer_cast<const TextSpan>(text->span(0, std::nullopt, {7}));
    // Index 7 is the space between g and h, counting one unit for each of the two objects before
    // it.
    QStringList pieces;
    for (const auto& child : span->children) {
        const auto* piece = dynamic_cast<const TextSpan*>(child.get());
        pieces.append(piece ? piece->text : QStringLiteral("[]"));
    }
    EXPECT_EQ(pieces, (QStringList{QStringLiteral("ab"), QStringLiteral("[]"), QStringLiteral("de"), QStringLiteral("[]"),
                                   QStringLiteral("g\u00a0h")}));
    // From unit 3 on there is one object left, the one at 5; the one at 2 lies before the start.
    EXPECT_EQ(text->dimensions(3).size(), 1u);

    const auto slice = text->slice(2, 5);
    EXPECT_EQ(shown(*slice), QStringLiteral("[7]de"));
    // Runs are cut to the slice and counted from its start: 0 to 3 leaves one unit, the object,
    // and 3 to 9 leaves "de" as 1 to 3.
    EXPECT_EQ(runRanges(*slice), (std::vector<std::pair<int, int>>{{0, 1}, {1, 3}}));
    EXPECT_EQ(slice->objects().size(), 1u);
    EXPECT_EQ(slice->objects().front().index, 0);
    EXPECT_EQ(slice->starts(1), SourcePoint(node, 3));
    EXPECT_EQ(text->slice(4)->objects().front().index, 1);
    // The objects stand in the value as U+FFFC, and the space is still a plain one: protection
    // changed the span, not the text.
    EXPECT_EQ(text->value(), QStringLiteral("ab\uFFFCde\uFFFCg h"));
}

// A long section keeps hundreds of thousands of runs: those of one style hold one copy of
// it, which their spans and slices share, and restyling a copy leaves the text it came from.
TEST(InlineText, RunsOfOneStyleShareOneCopy)
{
    const auto document = inlineXhtml(QStringLiteral("<p>abcdefgh</p>"));
    const ReaderNode* node = document->body()->firstChild()->firstChild();
    auto text = InlineText::create();
    // Links keep runs of one style apart.
    text->add(u"ab", SourcePoint(node, 0), SourcePoint(node, 2), sized(10), std::nullopt);
    // The link differs from its neighbours, so there are three runs of size 10 and a fourth of
    // size 12.
    text->add(u"cd", SourcePoint(node, 2), SourcePoint(node, 4), sized(10), QStringLiteral("#n"));
    text->add(u"ef", SourcePoint(node, 4), SourcePoint(node, 6), sized(10), std::nullopt);
    text->add(u"gh", SourcePoint(node, 6), SourcePoint(node, 8), sized(12), std::nullopt);
    ASSERT_EQ(text->runs().size(), 4u);
    const TextStyle* ten = text->runs()[0].shared.get();
    ASSERT_NE(ten, nullptr);
    // Compared by address, not by value. The third run has to find the copy again although a
    // linked run lies between it and the first.
    EXPECT_EQ(text->runs()[1].shared.get(), ten);
    EXPECT_EQ(text->runs()[2].shared.get(), ten);
    EXPECT_EQ(text->runs()[3].style().fontSize, 12);

    const auto span = std::static_pointer_cast<const TextSpan>(text->span(0));
    ASSERT_EQ(span->children.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(span->children[i]->style.shared().get(), ten) << "span " << i;
    }
    const auto slice = text->slice(1, 5);
    for (const auto& run : slice->runs()) {
        EXPECT_EQ(run.shared.get(), ten);
    }

    // A slice is handed out as const, so the cast is needed to edit it. It has to be a text of its
    // own even when it covers everything, or the edit would show in the original.
    auto restyled = std::const_pointer_cast<InlineText>(text->slice(0));
    // The new style is put in the place of the run's shared pointer. Writing through that pointer
    // would restyle each run, span and slice that holds the same copy.
    restyled->editRunStyles([](detail::InlineRun& run) { run.setStyle(sized(20)); });
    EXPECT_EQ(restyled->runs()[0].style().fontSize, 20);
    EXPECT_EQ(std::static_pointer_cast<const TextSpan>(restyled->span(0))->children[0]->style->fontSize, 20);
    for (const auto& run : text->runs()) {
        EXPECT_NE(run.style().fontSize, 20) << "the text the copy came from";
    }
}

// The spans of one call share one block and their texts one buffer: each text must still
// read as a QString of its own, ended by a null, outliving the text it came from, and a
// change to a copy must leave its neighbours alone.
TEST(InlineText, SpanTextsShareOneBufferYetStandAlone)
{
    const auto document = inlineXhtml(QStringLiteral("<p>x</p>"));
    const ReaderNode* node = document->body()->firstChild()->firstChild();
    // Both strings are 8 units long, so run k covers 8k to 8k + 8, and the 40 runs make 320 units.
    // The cases below rely on this.
    const auto runsOf = [&](int count) {
        auto text = InlineText::create();
        for (int i = 0; i < count; ++i) {
            // Links keep runs of one style apart.
            text->add(i % 2 ? u"odd run " : u"even run", SourcePoint(node, 0), SourcePoint(node, 1), sized(10),
                      i % 2 ? std::optional(QStringLiteral("#n")) : std::nullopt);
        }
        return text;
    };
    auto text = runsOf(40);
    ASSERT_EQ(text->runs().size(), 40u);
    const QString whole = text->value();
    struct Case {
        int start;
        std::optional<int> end;
        QSet<int> protectedSpaces;
    };
    // The cases take the whole text, a range that starts and ends inside runs (0 and 9), and two
    // ranges that lie within a single run, 9 to 12 in run 1 and 17 to 20 in run 2.
    for (const Case& test : std::vector<Case>{{0, std::nullopt, {}}, {3, 77, {3, 12, 76}}, {9, 12, {}}, {17, 20, {}}}) {
        const int end = test.end.value_or(text->length());
        SCOPED_TRACE(QStringLiteral("%1 to %2").arg(test.start).arg(end).toStdString());
        const auto span = std::static_pointer_cast<const TextSpan>(text->span(test.start, test.end, test.protectedSpaces));
        QString expected = whole.mid(test.start, end - test.start);
        for (int i : test.protectedSpaces) {
            // Protected indexes count from the start of the whole text, hence the subtraction. The
            // unit is replaced whatever it was: index 3 is the n of "even".
            expected[i - test.start] = QChar(0xA0);
        }
        for (const auto& child : span->children) {
            const auto* piece = dynamic_cast<const ReaderTextSpan*>(child.get());
            ASSERT_NE(piece, nullptr);
            // Reads one unit past the size, which QString promises to be a null. In a shared
            // buffer that takes a null between one piece and the next.
            EXPECT_EQ(piece->text.constData()[piece->text.size()], QChar()) << "ended as any QString";
        }
        EXPECT_EQ(joinedTexts(*span), expected);
        // A copy's change stays its own.
        QString first = std::static_pointer_cast<const TextSpan>(span->children.front())->text;
        // Growing the copy in place would run over the null and into the next piece's letters, so
        // it has to detach first. The joined text is compared again to show that it did.
        first.append(QStringLiteral("!!"));
        first[0] = u'#';
        EXPECT_EQ(joinedTexts(*span), expected);
    }
    // A piece kept alone outlives the text, its root and its neighbours.
    std::shared_ptr<const InlineSpan> kept = std::static_pointer_cast<const TextSpan>(text->span(1))->children[1];
    // The root span was a temporary and is already gone, so from here on the kept child alone must
    // hold the buffer. Starting at unit 1, its first sibling was "ven run" and it is the whole of
    // run 1.
    text.reset();
    QString last = std::static_pointer_cast<const TextSpan>(kept)->text;
    EXPECT_EQ(last, QStringLiteral("odd run "));
    last.append(u'!');
    EXPECT_EQ(std::static_pointer_cast<const TextSpan>(kept)->text, QStringLiteral("odd run "));
    // The whole text in one run is shared, not copied.
    auto one = InlineText::create();
    // The address of the characters is compared, so an equal copy would not pass.
    one->add(u"one run", SourcePoint(node, 0), SourcePoint(node, 1), sized(10), std::nullopt);
    EXPECT_EQ(std::static_pointer_cast<const TextSpan>(
                  std::static_pointer_cast<const TextSpan>(one->span())->children.front())->text.constData(),
              one->value().constData());

    if (test_allocations::allocationCounting()) {
        const auto many = runsOf(400);
        const auto few = runsOf(100);
        const auto allocationsOfSpan = [](const InlineText& of) {
            return test_allocations::allocationsOf([&] { EXPECT_NE(of.span(), nullptr); });
        };
        // Four times as many runs must cost the same number of allocations; one allocation for
        // each run would make the counts differ.
        EXPECT_EQ(allocationsOfSpan(*many), allocationsOfSpan(*few)) << "spans and texts come in blocks, not one a run";
    }
}

TEST(InlineText, PlaceholdersOfOneRunShareASpanOfTheirAlignment)
{
    // Vertical text makes an object of every upright character: its span tree must not
    // grow a span and a style per character, nor lose an object's alignment to its neighbour.
    const auto document = inlineXhtml(QStringLiteral("<p>x</p>"));
    const ReaderNode* node = document->body()->firstChild()->firstChild();
    auto text = InlineText::create();
    std::vector<PlaceholderAlignment> alignments;
    for (int i = 0; i < 1001; ++i) {
        InlineObject object = image(*node, 16);
        // The object in the middle is the odd one out, with 500 of another alignment on either
        // side, so a span shared across the whole run would lose it.
        object.alignment = i == 500 ? PlaceholderAlignment::baseline : PlaceholderAlignment::bottom;
        alignments.push_back(object.alignment);
        text->object(std::move(object), sized(16));
    }
    text->add(u"x", SourcePoint(node, 0), SourcePoint(node, 1), sized(16), std::nullopt);
    text->object(image(*node, 16), sized(16));
    alignments.push_back(PlaceholderAlignment::bottom);

    const auto span = std::static_pointer_cast<const TextSpan>(text->span(0));
    std::vector<PlaceholderAlignment> seen;
    // A set of addresses counts span objects, since one placeholder span may stand at many places
    // among the children.
    std::set<const InlineSpan*> distinct;
    for (const auto& child : span->children) {
        if (const auto* placeholder = dynamic_cast<const PlaceholderSpan*>(child.get())) {
            seen.push_back(placeholder->alignment);
            distinct.insert(placeholder);
            EXPECT_EQ(placeholder->style->fontSize, 16);
        }
    }
    EXPECT_EQ(seen, alignments);
    // There are four stretches of one alignment: 500 at the bottom, the single baseline one, 500
    // at the bottom, and the last object behind the letter x. One span for each is enough.
    EXPECT_LE(distinct.size(), 4u);
}

TEST(InlineText, BoxEdgesBecomeSpacersAtTheBoxEnds)
{
    const auto document = inlineXhtml(QStringLiteral("<p>a<span>b<i>cd</i></span>e</p>"));
    const ReaderNode* p = document->body()->firstChild();
    const ReaderNode* span = p->child(1);
    const ReaderNode* inner = span->child(1);
    auto text = InlineText::create();
    const auto boxOf = [&](const ReaderNode& element, QMarginsF padding, double leftBorder, ReaderTextDirection direction) {
        auto box = std::make_shared<InlineBox>(InlineBox{SourceRange(SourcePoint(&element, 0), SourcePoint(&element, element.childCount())),
                                                         {}, padding, {}, sized(16), direction, std::nullopt});
        // Index 3 is the left side. For the inner box the width is 0, so the solid style adds
        // nothing to its start edge.
        box->border[3].width = leftBorder;
        box->border[3].style = QStringLiteral("solid");
        return box;
    };
    text->addBox(boxOf(*span, QMarginsF(4, 0, 2, 0), 1, ReaderTextDirection::ltr));
    text->addBox(boxOf(*inner, QMarginsF(0, 0, 3, 0), 0, ReaderTextDirection::ltr));
    for (const ReaderNode* node : {p->child(0), span->child(0), inner->child(0), p->child(2)}) {
        text->node(*node, plain(), std::nullopt, node->text());
    }
    const ReaderLayoutCheckpoint none;
    // The checkpoint is left empty, so the steps have nothing to call between units.
    UnitSteps steps(none);
    const auto edged = runTask(text->withBoxEdges(steps));
    // The outer box opens with 4 + 1, the inner one has no start edge; at the shared end the
    // inner box closes first.
    EXPECT_EQ(shown(*edged), QStringLiteral("a<bcd>>e"));
    std::vector<double> widths;
    std::vector<const InlineBox*> owners;
    for (const InlineObject& object : edged->objects()) {
        widths.push_back(object.size.width());
        owners.push_back(object.edgeBox.get());
        // A closing spacer belongs to the character before it, an opening one to what follows;
        // line breaking relies on this flag.
        EXPECT_EQ(object.attachesBefore, !object.startEdge);
    }
    // In order these are the outer start (4 padding + 1 border), the inner end (3) and the outer
    // end (2). An edge of width 0, like the inner start, gets no spacer.
    EXPECT_EQ(widths, (std::vector<double>{5, 3, 2}));
    EXPECT_EQ(owners, (std::vector<const InlineBox*>{text->boxes()[0].get(), text->boxes()[1].get(), text->boxes()[0].get()}));
    // The edges are already in, so a second call returns the same text and does not add them
    // twice.
    EXPECT_EQ(runTask(edged->withBoxEdges(steps)), edged);
    // The inner box covers c and d at 3 and 4, after a, the opening spacer and b. Its own closing
    // spacer at 5 is not part of the range.
    EXPECT_EQ(*edged->boxRange(*text->boxes()[1]), std::make_pair(3, 5));

    // Right to left, the start edge takes the right side; a box around inserted text only
    // has no range and no spacers.
    auto rtl = InlineText::create();
    rtl->addBox(boxOf(*span, QMarginsF(4, 0, 2, 0), 0, ReaderTextDirection::rtl));
    rtl->node(*span->child(0), plain(), std::nullopt, span->child(0)->text());
    // The width is the right padding of 2; taking the left side here would give 4.
    EXPECT_EQ(runTask(rtl->withBoxEdges(steps))->objects().front().size.width(), 2);
    auto generatedOnly = InlineText::create();
    generatedOnly->addBox(boxOf(*span, QMarginsF(4, 0, 4, 0), 0, ReaderTextDirection::ltr));
    // The star's source starts and ends at the same point, as inserted text does. It lies at the
    // box's start but covers nothing of the element.
    generatedOnly->add(u"*", SourcePoint(span, 0), SourcePoint(span, 0), sized(16), std::nullopt);
    EXPECT_FALSE(generatedOnly->boxRange(*generatedOnly->boxes()[0]));
    EXPECT_EQ(shown(*runTask(generatedOnly->withBoxEdges(steps))), QStringLiteral("*"));
}

// A box over part of a text node is placed unit by unit, not by a binary search: on a long
// node a stretch per step, and in the same place whether the checkpoint gives way or not.
TEST(InlineText, BoxOverPartOfANodeIsPlacedInSteps)
{
    constexpr int n = 200000;
    const auto document = inlineXhtml(QStringLiteral("<p>%1</p>").arg(QString(n, u'x')));
    const ReaderNode* node = document->body()->firstChild()->firstChild();
    const auto edgedWith = [&](const ReaderLayoutCheckpoint& checkpoint) {
        auto text = InlineText::create();
        // The box starts and ends at text offsets, not at child positions of an element, so its
        // ends fall inside the node's single stretch of units.
        auto box = std::make_shared<InlineBox>(InlineBox{SourceRange(SourcePoint(node, 1000), SourcePoint(node, 150000)),
                                                         {}, {}, {}, sized(16), ReaderTextDirection::ltr, std::nullopt});
        // The left border is the one edge with a width, which is why a single spacer is expected,
        // at the box's start.
        box->border[3].width = 2;
        box->border[3].style = QStringLiteral("solid");
        text->addBox(box);
        text->node(*node, plain(), std::nullopt, node->text());
        UnitSteps steps(checkpoint);
        const auto edged = runTask(text->withBoxEdges(steps));
        EXPECT_EQ(text->boxRange(*box), std::make_pair(1000, 150000));
        return edged;
    };
    // The counter also holds units stepped by earlier work, so the test works with differences
    // from here.
    quint64 last = detail::steppedUnits();
    const quint64 first = last;
    quint64 longest = 0;
    // Called between steps. It notes how many units were walked since the last call and returns
    // nothing, so the work goes on without a pause.
    const ReaderLayoutCheckpoint counting = [&]() -> std::optional<QCoro::Task<>> {
        longest = std::max(longest, detail::steppedUnits() - last);
        last = detail::steppedUnits();
        return std::nullopt;
    };
    const auto edged = edgedWith(counting);
    // The units walked after the last checkpoint have not been measured by the lambda yet and are
    // added here.
    longest = std::max(longest, detail::steppedUnits() - last);
    EXPECT_LE(longest, quint64(UnitSteps::unitsPerStep) + 1) << "units walked between two checkpoints";
    // 400000 units at least: the 200000 of the node are walked once to place the box and once to
    // put in its edge. A shortcut that skips the counted steps would fall short of it.
    EXPECT_GE(detail::steppedUnits() - first, 2u * n) << "units placed in the box and edged in steps";
    ASSERT_EQ(edged->objects().size(), 1u);
    EXPECT_EQ(edged->objects().front().index, 1000);

    // This one returns a task each time, so the walk has to await it. The position it keeps across
    // the wait must give the same text and the same spacer index.
    const ReaderLayoutCheckpoint yielding = []() -> std::optional<QCoro::Task<>> {
        return []() -> QCoro::Task<> { co_return; }();
    };
    const auto stepped = edgedWith(yielding);
    EXPECT_EQ(stepped->value(), edged->value());
    ASSERT_EQ(stepped->objects().size(), 1u);
    EXPECT_EQ(stepped->objects().front().index, 1000);
}

TEST(InlineText, BlankLinesGoUnlessProtected)
{
    const auto document = inlineXhtml(QStringLiteral("<p>x</p>"));
    const ReaderNode* node = document->body()->firstChild()->firstChild();
    const auto make = [&](const QString& value) {
        auto text = InlineText::create();
        // The whole value is added as one piece, bypassing the collapsing in node(), so white
        // space reaches the text as written.
        text->add(value, SourcePoint(node, 0), SourcePoint(node, 1), sized(16), std::nullopt);
        return text;
    };
    struct Case {
        QString input;
        // One protected unit keeps its whole line: in the last case index 3 is the second space of
        // the middle line, and both spaces stay while the line feed and space after them go.
        QSet<int> protectedIndexes;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("a\n\nb"), {}, QStringLiteral("a\nb")},
        {QStringLiteral("a\n   "), {}, QStringLiteral("a")},
        {QStringLiteral("a\n \t\n\nb\n"), {}, QStringLiteral("a\nb")},
        {QStringLiteral("a\n\u3000\u3000\nb"), {2, 3}, QStringLiteral("a\n\u3000\u3000\nb")},
        {QStringLiteral("a\n\u3000\u3000\nb"), {}, QStringLiteral("a\nb")},
        // Only line feeds end lines; a line is blank when all of it is white space as a
        // pattern's \s has it (U+180E, not U+FEFF), and the text's end loses any.
        {QStringLiteral("a\r\n \r\nb"), {}, QStringLiteral("a\r\nb")},
        {QStringLiteral("a\n\u2028\u180E\nb"), {}, QStringLiteral("a\nb")},
        {QStringLiteral("a\n\uFEFF\nb\n\uFEFF"), {}, QStringLiteral("a\n\uFEFF\nb")},
        {QStringLiteral("a\n  \n "), {3}, QStringLiteral("a\n  ")},
    };
    const ReaderLayoutCheckpoint none;
    UnitSteps steps(none);
    for (const Case& c : cases) {
        EXPECT_EQ(runTask(make(c.input)->withoutBlankLines(c.protectedIndexes, steps))->value(), c.expected)
            << c.input.toStdString();
    }
    // Without a line feed the text comes back as it is, trailing spaces included, although the
    // same spaces after a line feed would go.
    const auto single = make(QStringLiteral("no line feed  "));
    EXPECT_EQ(runTask(single->withoutBlankLines({}, steps)), single);
}

TEST(InlineText, MarksAndBoxOpeningsStayWithTheirNeighbours)
{
    const auto document = inlineXhtml(QStringLiteral("<p>abcdef</p>"));
    const ReaderNode* node = document->body()->firstChild()->firstChild();
    const auto box = std::make_shared<InlineBox>(
        InlineBox{SourceRange(SourcePoint(node, 0), SourcePoint(node, 6)), {}, {}, {}, sized(16), {}, std::nullopt});
    // Builds "ab", then the given objects and letters: '<' opens the box, '>' closes it,
    // '^' is a note mark, ' ' a space.
    const auto make = [&](const QString& pattern) {
        auto text = InlineText::create();
        for (const QChar c : pattern) {
            InlineObject object;
            object.size = QSizeF(3, 0);
            object.start = SourcePoint(node, 0);
            object.end = SourcePoint(node, 0);
            if (c == u'<' || c == u'>') {
                object.edgeBox = box;
                object.startEdge = c == u'<';
                object.attachesBefore = c == u'>';
            } else if (c == u'^') {
                // A note mark has the flag of a closing edge but no box, which lets it be told
                // from a spacer when looking for the character to take along.
                object.attachesBefore = true;
            } else {
                text->add(QString(c), SourcePoint(node, 0), SourcePoint(node, 1), sized(16), std::nullopt);
                continue;
            }
            text->object(std::move(object), sized(16));
        }
        return text;
    };
    struct Case {
        QString pattern;
        // The line would break before this unit. The expected value is the earlier unit to break
        // at instead, or nothing when the break may stay.
        int lineEnd;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {QStringLiteral("ab<<c"), 4, 2},          // openings move down with the box's text
        {QStringLiteral("ab^c"), 2, 1},           // a mark takes the character before it along
        {QStringLiteral("a<b>c"), 3, 1},          // a closing edge too, with the opening before it
        {QStringLiteral("ab>^c"), 3, 1},          // spacers before the mark are passed over
        {QStringLiteral("a ^c"), 2, std::nullopt},  // after a space the break stands
        {QStringLiteral("<>^c"), 2, std::nullopt},  // only spacers before the mark
        {QStringLiteral("abc"), 2, std::nullopt},
        {QStringLiteral("abc"), 0, std::nullopt},
    };
    for (const Case& c : cases) {
        // For "a<b>c" with a break at 3, the closing edge needs b at 2, and b in turn has the
        // opening at 1 before it, so the line ends after a. At 0 there is nothing earlier to move
        // to.
        EXPECT_EQ(make(c.pattern)->attachedCharacter(c.lineEnd), c.expected) << c.pattern.toStdString();
    }
}

TEST(InlineText, RulesThatChangeNothingLeaveTheSameText)
{
    const auto document = inlineXhtml(QStringLiteral("<p>hello world</p>"));
    const ReaderNode* p = document->body()->firstChild();
    const ReaderNode* node = p->firstChild();
    auto text = InlineText::create();
    text->node(*node, plain(), std::nullopt, node->text());
    text->object(image(*node, 5), sized(16));
    ReaderTextRuleWorker worker;
    const auto rule = [](const char* pattern, const char* replacement, const char* scope = "all") {
        ReaderTextRule r;
        r.id = QString::fromLatin1(pattern);
        r.pattern = QString::fromLatin1(pattern);
        r.replacement = QString::fromUtf8(replacement);
        r.scope = QString::fromLatin1(scope);
        return r;
    };
    const InlineText::Ptr source = text;
    // A rule for headings does not apply to a paragraph, even though its pattern would match. The
    // result is compared as a pointer, as is that of the pattern that is absent.
    EXPECT_EQ(runTask(source->applyRules({rule("world", "earth", "heading")}, *p, worker, {})), source);
    EXPECT_EQ(runTask(source->applyRules({rule("absent", "x")}, *p, worker, {})), source);

    // A replacement keeps the source of what it replaced, and the object stays an object.
    const auto changed = runTask(source->applyRules({rule("world", "sea")}, *p, worker, {}));
    // The object was at 11, after "hello world". The replacement is two units shorter, so it moves
    // to 9 along with its U+FFFC.
    EXPECT_EQ(changed->value(), QStringLiteral("hello sea\uFFFC"));
    EXPECT_EQ(changed->starts(6), SourcePoint(node, 6));
    // The replacement ends at source offset 11, where "world" ended, and not at 9, which its own
    // length would suggest.
    EXPECT_EQ(changed->ends(8), SourcePoint(node, 11));
    ASSERT_EQ(changed->objects().size(), 1u);
    EXPECT_EQ(changed->objects().front().index, 9);
    // Called after the last task has run to its end, since each applyRules call above uses this
    // worker.
    worker.dispose();
}

TEST(InlineText, BoxRangesHoldInAnyOrderOfPoints)
{
    const auto document = inlineXhtml(QStringLiteral("<p>a<span>b<i>cd</i></span>e</p>"));
    const ReaderNode* p = document->body()->firstChild();
    const ReaderNode* span = p->child(1);
    const ReaderNode* inner = span->child(1);
    const ReaderNode* a = p->child(0);
    const ReaderNode* b = span->child(0);
    const ReaderNode* cd = inner->child(0);
    const ReaderNode* e = p->child(2);
    const auto wholeBox = [](const ReaderNode& element) {
        return std::make_shared<InlineBox>(InlineBox{SourceRange(SourcePoint(&element, 0), SourcePoint(&element, element.childCount())),
                                                     {}, QMarginsF(1, 0, 1, 0), {}, sized(16), ReaderTextDirection::ltr, std::nullopt});
    };
    struct Case {
        const char* what;
        // The order is that in which the nodes are added, which need not be that of the document,
        // so a box's range cannot be found by assuming that source points rise.
        std::vector<const ReaderNode*> nodes;  // text nodes in the order the text takes them
        bool markFirst;                        // an object on the span itself opens the text
        std::pair<int, int> spanRange;
        std::pair<int, int> innerRange;
    };
    const std::vector<Case> cases = {
        {"document order", {a, b, cd, e}, false, {1, 4}, {2, 4}},
        {"reversed", {e, cd, b, a}, false, {1, 4}, {1, 3}},
        {"a point on the box's own element", {a, b, cd, e}, true, {0, 5}, {3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto text = InlineText::create();
        text->addBox(wholeBox(*span));
        text->addBox(wholeBox(*inner));
        if (c.markFirst) {
            InlineObject mark = image(*span, 4);
            // The mark now covers the span's first child, counted in child positions, instead of
            // the empty source range that image() gives it.
            mark.end = SourcePoint(span, 1);
            text->object(std::move(mark), sized(16));
        }
        for (const ReaderNode* node : c.nodes) {
            text->node(*node, plain(), std::nullopt, node->text());
        }
        // Reversed, the text reads "ecdba": the span holds c, d and b at 1 to 3, and the inner box
        // c and d at 1 and 2.
        EXPECT_EQ(text->boxRange(*text->boxes()[0]), c.spanRange);
        EXPECT_EQ(text->boxRange(*text->boxes()[1]), c.innerRange);
    }
}
