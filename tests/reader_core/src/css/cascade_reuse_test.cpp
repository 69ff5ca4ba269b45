// The cascade keeps its working lists (candidate rules, matches, the matcher's stack and
// failures) from one element to the next: what one element leaves in them must never
// show in another's style.
#include "reader_core/src/css/css_selector_matcher.h"
#include "reader_core/src/document/reader_node.h"

#include "tests/reader_core/src/css/css_test_support.h"
#include "tests/support/allocation_count.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Between them the selectors use descendant, child, adjacent and later-sibling combinators,
// :not(), lists, doubled classes and an id. Each rule sets its own property, except that color is
// set for em by one and for li by another, so a match carried over from another element shows as a
// property the element should lack.
const QString kSheet = QStringLiteral(
    "div p em { color: red } "
    "section > div p { margin-left: 3px } "
    "p:not(.quiet) em { font-weight: bold } "
    "h1 ~ p { text-indent: 2em } "
    "li + li { margin-top: 4px } "
    "li:first-child, li:nth-child(3) { color: blue } "
    ".a.b { letter-spacing: 1px } "
    "SPAN.k, span.k { text-decoration: underline } "
    "aside :not(p) em { word-spacing: 5px } "
    "#only { padding: 1px }");

// Near twins make a wrong match visible: e1 and e2 differ only in that p2 is quiet, e3 and e4 only
// in whether a div or a p stands between em and aside. Repeated class names, as in 'quiet b a b',
// must count no differently from single ones.
const QString kBody = QStringLiteral(
    "<section><div><h1>Title</h1><p id='p1'>One <em id='e1'>em</em></p>"
    "<p class='quiet b a b' id='p2'>Two <em id='e2'>em</em></p></div></section>"
    "<ul><li id='l1'>a</li><li id='l2'>b</li><li id='l3'>c</li><li id='l4'>d</li></ul>"
    "<aside><div><em id='e3'>aside</em></div><p><em id='e4'>in p</em></p></aside>"
    "<SPAN class='k' id='caps'>caps</SPAN><span class='k k'>lower</span><p id='only'>x</p>");

// Keeps the order of document.nodes(), so an index into this list names the same element in each
// parallel list of texts below. The pointers belong to the document and are good only while it
// lives.
std::vector<const ReaderNode*> elementsOf(const ReaderDocument& document)
{
    std::vector<const ReaderNode*> out;
    for (const ReaderNode* node : document.nodes()) {
        if (node->isElement()) {
            out.push_back(node);
        }
    }
    return out;
}

// Loads a new sheet on each call, so two calls share no per-sheet state. The memory source holds
// no files: the rules come from the style element in the document's own head.
std::shared_ptr<ReaderStyleSheet> sheetOf(const ReaderDocument& document)
{
    return runTask(ReaderStyleSheet::load(std::make_shared<MemoryCssSource>(), document));
}

// Flattens a style to one string, so that two styles compare whole: values with "!" after
// important ones, then declared names, then decoration lines. An important red reads
// "color:red!;".
QString textOf(const CssComputedStyle& style)
{
    QString out;
    style.values().forEach([&](const QString& name, const CssValuePtr& value) {
        out += name + u':' + value->text() + (value->important() ? QStringLiteral("!") : QString()) + u';';
    });
    // The declared names come from a hash set, whose order may differ between equal sets; without
    // the sort equal styles could give unequal texts.
    QStringList declared(style.declared().begin(), style.declared().end());
    declared.sort();
    return out + u'|' + declared.join(u',') + u'|' + style.decorationLines().join(u',');
}

// The property of the element with this id, "-" when it has none.
QString propertyOf(ReaderStyleSheet& sheet, const ReaderDocument& document, const char* id, const char* property,
                   const CssEnvironment& environment)
{
    return (*styleOf(sheet, byId(document, QString::fromLatin1(id)), environment))[QString::fromLatin1(property)]
        .value_or(QStringLiteral("-"));
}

} // namespace

// Every element's style is the same whichever elements were cascaded before it: in
// document order, backwards, or each with a sheet of its own and no memo.
TEST(CascadeReuse, stylesDoNotDependOnWhichElementsCameBefore)
{
    const auto document = xhtml(kBody, QStringLiteral("<style>") + kSheet + QStringLiteral("</style>"));
    const CssEnvironment environment;
    const std::vector<const ReaderNode*> elements = elementsOf(*document);
    // Guards the loops below from passing on a nearly empty list; the markup holds 24 elements.
    ASSERT_GT(elements.size(), 20u);

    // The reference answers: each element gets a new sheet, and every style on its path comes from
    // computeUncached, so no earlier element can have touched them.
    std::vector<QString> fresh;
    for (const ReaderNode* element : elements) {
        const auto sheet = sheetOf(*document);
        std::vector<const ReaderNode*> path;
        for (const ReaderNode* node = element; node; node = node->parent()) {
            // Walking up from the element meets the root last, so each node goes in front and the
            // path reads root first.
            path.insert(path.begin(), node);
        }
        CssComputedStylePtr style;
        for (const ReaderNode* node : path) {
            // Each step takes the style made just before as its parent style; the root starts from
            // null. Going down in this order is what lets inherited values reach the element.
            style = sheet->computeUncached(*node, environment, style, std::nullopt);
        }
        fresh.push_back(textOf(*style));
    }

    // Two sheets, one for each direction, so that answers remembered while going one way cannot
    // serve the other.
    const auto forwards = sheetOf(*document);
    const auto backwards = sheetOf(*document);
    std::vector<QString> backwardTexts(elements.size());
    // The index is tested before it is lowered, which keeps the unsigned count from wrapping: with
    // 24 elements the body sees 23 down to 0. Ancestors are still computed before each element,
    // inside styleOf.
    for (size_t i = elements.size(); i-- > 0;) {
        backwardTexts[i] = textOf(*styleOf(*backwards, *elements[i], environment));
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        SCOPED_TRACE(elements[i]->name().toStdString() + " #" + std::to_string(i));
        EXPECT_EQ(textOf(*styleOf(*forwards, *elements[i], environment)), fresh[i]);
        EXPECT_EQ(backwardTexts[i], fresh[i]);
    }

    // The rules reached their elements at all (a typo in the fixture would pass the above).
    const auto value = [&](const char* id, const char* property) {
        return propertyOf(*forwards, *document, id, property, environment);
    };
    EXPECT_EQ(value("e1", "color"), QStringLiteral("red"));
    EXPECT_EQ(value("e1", "font-weight"), QStringLiteral("bold"));
    // e2 is inside p2, whose quiet class makes p:not(.quiet) fail, though "div p em" still matches
    // it.
    EXPECT_NE(value("e2", "font-weight"), QStringLiteral("bold"));
    EXPECT_EQ(value("p1", "margin-left"), QStringLiteral("3px"));
    EXPECT_EQ(value("p2", "letter-spacing"), QStringLiteral("1px"));
    EXPECT_EQ(value("p1", "text-indent"), QStringLiteral("2em"));
    EXPECT_EQ(value("l2", "margin-top"), QStringLiteral("4px"));
    EXPECT_EQ(value("l1", "margin-top"), QStringLiteral("-"));
    // l3 is reached only by the second selector of the list, :nth-child(3); l1 would be reached by
    // the first.
    EXPECT_EQ(value("l3", "color"), QStringLiteral("blue"));
    EXPECT_EQ(value("e3", "word-spacing"), QStringLiteral("5px"));
    EXPECT_EQ(value("e4", "word-spacing"), QStringLiteral("-")); // only a p between it and the aside
    EXPECT_EQ(value("caps", "text-decoration"), QStringLiteral("underline"));
}

// Matching reuses the thread's buffers: selectors with combinators, failing far up the
// tree or matching through :not(), allocate nothing once the buffers have grown.
TEST(CascadeReuse, matchingSelectorsWithCombinatorsAllocatesNothing)
{
    // Without the hook there is nothing to count, so the test is skipped instead of passing on a
    // count that means nothing.
    if (!test_allocations::allocationCounting()) {
        GTEST_SKIP() << "needs the address sanitizer's malloc hook";
    }
    const auto document = xhtml(kBody, QStringLiteral("<style>") + kSheet + QStringLiteral("</style>"));
    const auto sheet = sheetOf(*document);
    const std::vector<const ReaderNode*> elements = elementsOf(*document);
    int matches = 0;
    // Tries every rule on every element with no index in between, so failing matches are exercised
    // as much as successful ones. The running total outlives each pass and is compared below.
    const auto matchAll = [&] {
        for (const ReaderNode* element : elements) {
            for (const auto& rule : sheet->rules()) {
                matches += CssSelectorMatcher::selectorMatches(*rule.selector, *element, std::nullopt) ? 1 : 0;
            }
        }
    };
    // The first pass lets the buffers grow to what this tree and sheet need; only the second pass
    // is counted.
    matchAll();
    const int once = matches;
    EXPECT_EQ(test_allocations::allocationsOf(matchAll), 0);
    // Twice the first total shows that the counted pass really ran, once, and found as many
    // matches with used buffers as with new ones.
    EXPECT_EQ(matches, 2 * once);
    EXPECT_GT(once, 10);
}

// Like siblings share a style, and their memo entries come from blocks: a long section's
// memo is not an allocation per element. Emptied and filled again, or filled beside another
// sheet's, it answers as it did.
TEST(CascadeReuse, memoEntriesComeFromBlocksAndAnswerAlikeWhenFilledAgain)
{
    // Writes count pairs, one plain paragraph and one of class q, so 500 gives 1,000 paragraphs
    // and 1500 gives 3,000.
    const auto paragraphs = [](int count) {
        QString body;
        for (int i = 0; i < count; ++i) {
            body += QStringLiteral("<p>x</p><p class='q'>y</p>");
        }
        return xhtml(body, QStringLiteral("<style>p { color: red } .q { margin-left: 2px }</style>"));
    };
    const CssEnvironment environment;
    // Computes the body's style once and hands it to every paragraph, because styleOf would build
    // a path vector for each and those allocations would drown the memo's. For the same reason the
    // counted runs pass null and make no texts.
    const auto fill = [&](ReaderStyleSheet& sheet, const ReaderDocument& document, QStringList* texts) {
        const CssComputedStylePtr body = styleOf(sheet, *document.body(), environment);
        for (const ReaderNode* p : document.body()->children()) {
            const CssComputedStylePtr style = sheet.compute(*p, environment, body, std::nullopt);
            if (texts) {
                texts->append(textOf(*style));
            }
        }
    };
    const auto few = paragraphs(500);
    const auto many = paragraphs(1500);
    if (test_allocations::allocationCounting()) {
        const auto allocationsFilling = [&](const ReaderDocument& document) {
            const auto sheet = sheetOf(document);
            fill(*sheet, document, nullptr); // the sheet's index and first styles
            // The memo has to be empty before the count, or the second fill would find its answers
            // there and create no entries.
            runTask(sheet->releaseMemo({}));
            return test_allocations::allocationsOf([&] { fill(*sheet, document, nullptr); });
        };
        // Subtracting the short document's count cancels what any fill costs. Fewer than 200
        // allocations for 2,000 more paragraphs is under one for every ten.
        EXPECT_LT(allocationsFilling(*many) - allocationsFilling(*few), 200) << "for 2,000 more paragraphs";
    }

    const auto first = sheetOf(*many);
    const auto other = sheetOf(*few);
    QStringList before;
    fill(*first, *many, &before);
    // Must hold before the entries are indexed below, hence an assertion that ends the test.
    ASSERT_EQ(before.size(), 3000);
    EXPECT_EQ(before[0], textOf(*first->computeUncached(*many->body()->children()[0], environment,
                                                        styleOf(*first, *many->body(), environment), std::nullopt)));
    // Neighbours differ by the 2px margin of .q, so sharing styles between like siblings must not
    // reach across classes.
    EXPECT_NE(before[0], before[1]);
    runTask(first->releaseMemo({}));
    // The other sheet fills its memo after the first has let go of its entries and before it
    // refills, so any mixing of the two would show in the second list.
    fill(*other, *few, nullptr);
    QStringList again;
    fill(*first, *many, &again);
    EXPECT_EQ(again, before);
}

// A tag's built-in defaults are made once for all the sections of a book, not once a
// sheet, and stay what the element's own flags say whichever element made them first.
TEST(CascadeReuse, tagDefaultsAreMadeOnceForAllSheetsAndKeepTheirFlags)
{
    const CssEnvironment environment;
    // Makes a new sheet on each call, so whatever a second call saves must be kept outside the
    // sheet. The text is built even when nobody collects it, which keeps the work of the two
    // counted runs equal.
    const auto styleTexts = [&](const ReaderDocument& document, std::vector<QString>* texts) {
        const auto sheet = sheetOf(document);
        for (const ReaderNode* element : elementsOf(document)) {
            const QString text = textOf(*styleOf(*sheet, *element, environment));
            if (texts) {
                texts->push_back(text);
            }
        }
    };
    // Tags no other test uses, so their first sheet makes their defaults.
    QString tags;
    for (int i = 0; i < 40; ++i) {
        tags += QStringLiteral("<defaultsonce%1>x</defaultsonce%1>").arg(i);
    }
    if (test_allocations::allocationCounting()) {
        // Both documents are parsed before counting starts, so that parsing is in neither figure.
        const auto first = xhtml(tags);
        const auto second = xhtml(tags);
        // The order matters: this run pays for the defaults and the next one finds them made. The
        // difference must come to at least 160, four allocations for each of the 40 tags.
        const long long making = test_allocations::allocationsOf([&] { styleTexts(*first, nullptr); });
        const long long reusing = test_allocations::allocationsOf([&] { styleTexts(*second, nullptr); });
        EXPECT_GE(making - reusing, 40 * 4) << "the second sheet makes no defaults of its own";
    }

    const QString links = QStringLiteral("<a href='#n' id='linked'>l</a><a id='plain'>m</a><h2 hidden='' id='gone'>h</h2>"
                                         "<h2 id='shown'>s</h2><p align='center' id='centred'>c</p><p id='p'>p</p>");
    // The same elements back to front, so a different one of each pair sharing a tag comes first:
    // the linked a in one document, the plain a in the other. Defaults that kept the first
    // element's flags would make the texts differ.
    const QString reversed = QStringLiteral("<p id='p'>p</p><p align='center' id='centred'>c</p><h2 id='shown'>s</h2>"
                                            "<h2 hidden='' id='gone'>h</h2><a id='plain'>m</a><a href='#n' id='linked'>l</a>");
    const auto one = xhtml(links);
    const auto other = xhtml(reversed);
    std::vector<QString> oneTexts;
    std::vector<QString> otherTexts;
    styleTexts(*one, &oneTexts);
    styleTexts(*other, &otherTexts);
    const auto sheet = sheetOf(*other);
    for (const char* id : {"linked", "plain", "gone", "shown", "centred", "p"}) {
        SCOPED_TRACE(id);
        const ReaderNode& inOne = byId(*one, QString::fromLatin1(id));
        const ReaderNode& inOther = byId(*other, QString::fromLatin1(id));
        // Finds the node's place among its document's elements, which is also its place in the
        // texts, since styleTexts walks the same list.
        const auto at = [](const ReaderDocument& document, const ReaderNode& node) {
            const auto elements = elementsOf(document);
            return size_t(std::find(elements.begin(), elements.end(), &node) - elements.begin());
        };
        EXPECT_EQ(oneTexts[at(*one, inOne)], otherTexts[at(*other, inOther)]);
    }
    struct Expected {
        const char* id;
        const char* property;
        const char* value;
    };
    // Equal texts alone could be equally wrong, so each pair is also checked by value: underline
    // only with an href, display none only with hidden, centring only with align.
    for (const Expected& expected : {Expected{"linked", "text-decoration", "underline"},
                                     Expected{"plain", "text-decoration", "-"}, Expected{"gone", "display", "none"},
                                     Expected{"shown", "display", "block"}, Expected{"centred", "text-align", "center"},
                                     Expected{"p", "text-align", "-"}}) {
        EXPECT_EQ(propertyOf(*sheet, *other, expected.id, expected.property, environment),
                  QString::fromLatin1(expected.value))
            << expected.id << " " << expected.property;
    }
}
