/*
 * Checks selectors at three stages: how much they weigh, which elements they match, and which
 * rules an index offers as candidates for an element. Selector texts go through the real parser,
 * so a parser change can fail these tests too. Small documents supply the elements, looked up by
 * id, and most tests run a table of cases against them. The index tests stop at candidates: a rule
 * offered there may still fail to match, which is the matcher's part.
 */
#include "css_test_support.h"

#include "reader_core/src/css/css_rule_index.h"
#include "reader_core/src/css/css_selector_matcher.h"
#include "reader_core/src/css_syntax/css_parser.h"

#include <gtest/gtest.h>

namespace {

// The parser takes whole rules, so an empty block is added to the text. Only the first selector is
// returned; anything after a comma would be ignored. The shared pointer keeps it alive once the
// parsed sheet is gone.
std::shared_ptr<const CssSelector> selector(const QString& text)
{
    auto parsed = CssParser::parse(text + QStringLiteral("{}"));
    EXPECT_TRUE(parsed.messages.empty()) << text.toStdString();
    return parsed.sheet.statements.at(0).selectors.at(0);
}

bool matches(const QString& text, const ReaderNode& element, std::optional<QString> pseudo = std::nullopt)
{
    return CssSelectorMatcher::selectorMatches(*selector(text), element, pseudo);
}

TEST(CssSelectors, specificityCountsIdsClassesAndTypes)
{
    // Some weights are easy to get wrong. A namespace prefix adds nothing, a pseudo-element counts
    // as a type, and :not(.x) counts as one type whatever its argument. "#a .b c:hover" has one
    // id, two classes (.b and :hover) and one type.
    const struct {
        const char* selector;
        int ids, classes, types;
    } cases[] = {
        {"*", 0, 0, 0},          {"p", 0, 0, 1},          {"svg|rect", 0, 0, 1},     {".a", 0, 1, 0},
        {".a.b", 0, 2, 0},       {"#a", 1, 0, 0},         {"[href]", 0, 1, 0},       {":first-child", 0, 1, 0},
        {":nth-child(2)", 0, 1, 0}, {"p::before", 0, 0, 2}, {":not(.x)", 0, 0, 1},  {"div > p.note", 0, 1, 2},
        {"#a .b c:hover", 1, 2, 1},
    };
    for (const auto& c : cases) {
        const CssSelectorWeight s = CssSelectorMatcher::specificity(*selector(QString::fromUtf8(c.selector)));
        EXPECT_EQ(s, (CssSelectorWeight{false, c.ids, c.classes, c.types})) << c.selector;
    }
}

TEST(CssSelectors, specificityComparesIdsThenClassesThenTypes)
{
    // More than a thousand on purpose: a weight folded into one number with 1000 to a step would
    // let 1001 classes outrank one id. Each component must be compared by itself.
    const QString classes = repeated(QStringLiteral(".c"), 1001);
    const QString types = QStringLiteral("p") + repeated(QStringLiteral(" p"), 1001);
    auto of = [](const QString& text) { return CssSelectorMatcher::specificity(*selector(text)); };
    EXPECT_GT(of(QStringLiteral("#a")), of(classes));
    EXPECT_GT(of(QStringLiteral(".a")), of(types));
    EXPECT_GT(of(QStringLiteral(".a.b")), of(QStringLiteral(".a")));
    // Declarations in a style attribute outrank any selector, here one with three ids.
    EXPECT_GT(CssSelectorWeight::ofStyleAttribute(), of(QStringLiteral("#a#b#c")));
}

TEST(CssSelectors, matchRightToLeftThroughTheTree)
{
    // The markup holds the awkward cases: two spaces between classes, text between p1 and p2, a
    // lang that merely begins with "en", and one b that is empty beside one holding a space.
    auto doc = xhtml(QStringLiteral(
        "<div id=\"d\" class=\"box  wide\" lang=\"en-GB\"><p id=\"p1\" title=\"a-b c\">x</p> text <p id=\"p2\"/>"
        "<span id=\"s\"/><p id=\"p3\" data-x=\"hello\"><em id=\"e\">y</em></p></div>"
        "<div lang=\"english\"><i id=\"i\"/></div><a id=\"a\" href=\"#x\"/><b id=\"empty\"></b><b id=\"space\"> </b>"));
    const ReaderDocument& d = *doc;
    // :lang(en) reaches e through the en-GB of its ancestor, but "english" fails because a hyphen
    // or the end must follow "en". Type names match in any case while [TITLE] does not match
    // title. An empty value in ^= matches nothing, and :not() with no argument excludes nothing. A
    // namespace prefix does not restrict the match, and :has() does not match even where the em is
    // present.
    const struct {
        const char* selector;
        const char* id;
        bool match;
    } cases[] = {
        {"div p", "p3", true},
        {"body > p", "p1", false},
        {"div > p", "p1", true},
        {"#p1 + p", "p2", true}, // a text node between them does not count
        {"#p1 + span", "s", false},
        {"#p1 ~ span", "s", true},
        {"#p1 ~ p", "p3", true},
        {"DIV.box.wide #e", "e", true},
        {".box", "d", true},
        {".bo", "d", false},
        {"[title]", "p1", true},
        {"[title=\"a-b c\"]", "p1", true},
        {"[title~=c]", "p1", true},
        {"[title|=a]", "p1", true},
        {"[title^=a-]", "p1", true},
        {"[title$=' c']", "p1", true},
        {"[title*=b]", "p1", true},
        {"[title^='']", "p1", false},
        {"[TITLE]", "p1", false},
        {"p:first-child", "p1", true},
        {"p:first-child", "p2", false},
        {"p:last-child", "p3", true},
        {"em:only-child", "e", true},
        {"p:first-of-type", "p1", true},
        {"span:only-of-type", "s", true},
        {"p:last-of-type", "p3", true},
        {"b:empty", "empty", true},
        {"b:empty", "space", false},
        {"a:link", "a", true},
        {"a:any-link", "a", true},
        {"a:hover", "a", false},
        {":lang(en)", "e", true},
        {":lang(en)", "i", false},
        {"p:not(#p1)", "p2", true},
        {"p:not(#p1)", "p1", false},
        {"p:not(div p)", "p1", false},
        {"p:not()", "p1", true},
        {"html:root", "d", false},
        {"div :root", "e", false},
        {"svg|p", "p1", true},
        {"*|*", "p1", true},
        {":has(em)", "p3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches(QString::fromUtf8(c.selector), byId(d, QString::fromUtf8(c.id))), c.match)
            << c.selector << " on #" << c.id;
    }
    EXPECT_TRUE(matches(QStringLiteral(":root"), d.root()));
}

TEST(CssSelectors, nthFormulasCountFromEitherEndAndByType)
{
    // Among all children b is third, so l3, l4 and l5 stand at 4, 5 and 6; counted by type they
    // are the third, fourth and fifth li.
    auto doc = xhtml(QStringLiteral("<ul><li id=\"l1\"/><li id=\"l2\"/><b id=\"b\"/><li id=\"l3\"/><li id=\"l4\"/>"
                                    "<li id=\"l5\"/></ul>"));
    // Lists the ids that match, in document order. Only these six elements are asked, so html,
    // body and ul never appear though :nth-child may hold for them.
    auto which = [&](const char* text) {
        QString out;
        for (const char* id : {"l1", "l2", "b", "l3", "l4", "l5"}) {
            if (matches(QString::fromUtf8(text), byId(*doc, QString::fromUtf8(id)))) {
                out += QString::fromUtf8(id) + u' ';
            }
        }
        return out.trimmed();
    };
    // Odd positions are l1, b and l4; the li in front drops b.
    EXPECT_EQ(which("li:nth-child(2n+1)"), QStringLiteral("l1 l4"));
    EXPECT_EQ(which(":nth-child(odd)"), QStringLiteral("l1 b l4"));
    EXPECT_EQ(which(":nth-child(-n+3)"), QStringLiteral("l1 l2 b"));
    EXPECT_EQ(which(":nth-last-child(1)"), QStringLiteral("l5"));
    EXPECT_EQ(which(":nth-child(0n+2)"), QStringLiteral("l2"));
    EXPECT_EQ(which(":nth-child( 3 )"), QStringLiteral("b"));
    EXPECT_EQ(which("li:nth-of-type(3)"), QStringLiteral("l3"));
    // From the end the li count l5, l4, l3, l2, l1, so the even ones are l4 and l2.
    EXPECT_EQ(which("li:nth-last-of-type(even)"), QStringLiteral("l2 l4"));
    EXPECT_EQ(which(":nth-child(EVEN)"), QStringLiteral("l2 l3 l5"));
    EXPECT_EQ(which(":nth-child(foo)"), QString());

    EXPECT_TRUE(CssSelectorMatcher::nth(u"+5", 5));
    EXPECT_TRUE(CssSelectorMatcher::nth(u"-2n+6", 2));
    // n runs from 0 upwards: -2n+6 gives 6, 4, 2 and so on, and 8 would need n to be -1.
    EXPECT_FALSE(CssSelectorMatcher::nth(u"-2n+6", 8));
    EXPECT_TRUE(CssSelectorMatcher::nth(u"3n-1", 5));
    EXPECT_FALSE(CssSelectorMatcher::nth(u"3n-1", 3));
    // A sign with no number after it makes the whole formula invalid, and an invalid formula
    // matches no position.
    EXPECT_FALSE(CssSelectorMatcher::nth(u"n+", 3));
}

TEST(CssSelectors, nthFormulasAtTheEdgesOf64BitsNeitherOverflowNorMisjudge)
{
    // Solving for n means subtracting the offset, and 1 - (-9223372036854775808) no longer fits in
    // 64 signed bits; negating that lowest value does not fit either. "9223372036854775807n+1"
    // holds at 1 with n = 0, and its next position lies far beyond 2.
    const struct {
        const char* formula;
        int position;
        bool match;
    } cases[] = {
        {"n-9223372036854775808", 1, true}, // every position lies above so low an offset
        {"-n+9223372036854775807", 7, true},
        {"-n-9223372036854775808", 1, false},
        {"9223372036854775807n+1", 1, true},
        {"9223372036854775807n+1", 2, false},
        {"-9223372036854775808n+1", 1, true},
        {"-9223372036854775808n-9223372036854775808", 1, false},
        {"-1n-9223372036854775808", 1, false},
        {"0n-9223372036854775808", 1, false},
        {"99999999999999999999n", 1, false}, // beyond 64 bits: never matches
        {"n+99999999999999999999", 1, false},
        {"-9223372036854775808", 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CssSelectorMatcher::nth(QString::fromLatin1(c.formula), c.position), c.match) << c.formula;
    }
    auto doc = xhtml(QStringLiteral("<p id=\"p\"/>"));
    // The same edge once more through the parser and the whole matcher, not just the formula.
    EXPECT_TRUE(matches(QStringLiteral(":nth-child(n-9223372036854775808)"), byId(*doc, QStringLiteral("p"))));
}

TEST(CssSelectors, pseudoElementsMatchOnlyWhenAskedFor)
{
    auto doc = xhtml(QStringLiteral("<p id=\"p\"/>"));
    const ReaderNode& p = byId(*doc, QStringLiteral("p"));
    EXPECT_FALSE(matches(QStringLiteral("p::before"), p));
    EXPECT_TRUE(matches(QStringLiteral("p::before"), p, QStringLiteral("before")));
    // The older single-colon spelling means the same pseudo-element.
    EXPECT_TRUE(matches(QStringLiteral("p:before"), p, QStringLiteral("before")));
    EXPECT_FALSE(matches(QStringLiteral("p::before"), p, QStringLiteral("after")));
    // Asking for a pseudo-element excludes plain selectors, or the rules of p itself would also
    // style its ::before.
    EXPECT_FALSE(matches(QStringLiteral("p"), p, QStringLiteral("before")));
}

// Makes one rule per selector with no declarations, so a rule's position equals the place of its
// selector in the text. Weights are real, taken from the matcher.
ReaderStyleSheet::Rules rulesOf(const char* css)
{
    ReaderStyleSheet::Rules rules;
    auto parsed = CssParser::parse(QString::fromUtf8(css));
    for (const auto& statement : parsed.sheet.statements) {
        for (const auto& s : statement.selectors) {
            rules.push_back({s, std::make_shared<std::vector<detail::CssDeclaration>>(), {},
                             CssSelectorMatcher::specificity(*s)});
        }
    }
    return rules;
}

TEST(CssRuleIndex, filesRulesByTheirRightmostKeyAndGivesCandidatesInOrder)
{
    // Positions run from 0 (p.a.b) to 11 (*), with p::before at 9 and .a::after at 10; the
    // expected lists below use these numbers.
    const auto rules = rulesOf("p.a.b {} div#x.y {} [lang] {} :first-child {} svg|rect {} P {} .b p {} .a {} #x {}"
                               "p::before {} .a::after {} * {}");
    detail::CssRuleIndex index(rules);
    auto doc = xhtml(QStringLiteral("<p id=\"x\" class=\"a b a\"/><div id=\"y\"/>"));
    // The first part of each candidate entry is the rule's position in the list the index was
    // built from.
    auto positions = [&](const ReaderNode& node, std::optional<QString> pseudo) {
        QList<int> out;
        for (const auto& entry : index.candidates(node, pseudo)) {
            out.append(entry.first);
        }
        return out;
    };
    const ReaderNode& p = byId(*doc, QStringLiteral("x"));
    // p.a.b under class a; div#x.y under id x; [lang], :first-child, svg|rect and * under "*".
    EXPECT_EQ(positions(p, std::nullopt), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 11}));
    const ReaderNode& div = byId(*doc, QStringLiteral("y"));
    // No rule has the id y or the type div as its key, so only those filed under "*" are left.
    EXPECT_EQ(positions(div, std::nullopt), (QList<int>{2, 3, 4, 11}));
    EXPECT_EQ(positions(p, QStringLiteral("before")), (QList<int>{9}));
    EXPECT_EQ(positions(p, QStringLiteral("after")), (QList<int>{10}));
    EXPECT_TRUE(positions(p, QStringLiteral("first-line")).isEmpty());

    EXPECT_TRUE(index.hasPseudoCandidates(p, QStringLiteral("before")));
    EXPECT_TRUE(index.hasPseudoCandidates(p, QStringLiteral("after")));
    // The only ::before rule is filed under p, so a div can be turned away without trying any
    // selector.
    EXPECT_FALSE(index.hasPseudoCandidates(div, QStringLiteral("before")));
    EXPECT_FALSE(index.hasPseudoCandidates(p, QStringLiteral("marker")));
    EXPECT_EQ(index.pseudoElements(), (QSet<QString>{QStringLiteral("before"), QStringLiteral("after")}));
}

} // namespace
