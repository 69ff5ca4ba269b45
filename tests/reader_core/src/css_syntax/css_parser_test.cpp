/*
 * Exercises CssParser on short in-memory sheets and checks both what it returns: the statement
 * tree and the list of messages with their positions. Single values go through valueOf, which
 * wraps a declaration in a rule and hands back the parser's rewritten text, while the nesting
 * tests reduce a whole sheet to one string per statement with outline. The well-formed inputs must
 * leave the message list empty; the malformed ones check which message comes first, or how much of
 * the sheet survives around the damage. The tests share no state, and each parses its own text.
 */
#include "reader_core/src/css_syntax/css_parser.h"

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>

#include <algorithm>

#include <ostream>

// GoogleTest finds this overload by argument-dependent lookup. QString lives in the global
// namespace, so the function has to stay outside the unnamed namespace below; inside it, failures
// would not be printed as readable text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }

namespace {

using Kind = CssSimpleSelector::Kind;

CssParser::Result parse(const char* text) { return CssParser::parse(QString::fromUtf8(text)); }

// The written-back value of the only declaration of "*{...}".
QString valueOf(const char* declaration, bool* important = nullptr)
{
    // The wrapper adds no closing semicolon, so every declaration passed in is also the last one
    // of its block, ended by the brace.
    auto result = CssParser::parse(QStringLiteral("*{") + QString::fromUtf8(declaration) + u'}');
    EXPECT_TRUE(result.messages.empty()) << declaration;
    // An ASSERT macro can't be used in a function that returns a value, so the shape is checked by
    // hand. On a mismatch the test is marked failed, an empty string is returned, and the caller's
    // flag keeps its old value.
    if (result.sheet.statements.size() != 1 || result.sheet.statements[0].declarations.size() != 1) {
        ADD_FAILURE() << "no single declaration in " << declaration;
        return {};
    }
    if (important) {
        *important = result.sheet.statements[0].declarations[0].important;
    }
    return result.sheet.statements[0].declarations[0].value;
}

TEST(CssParser, writesValuesBackInTheFixedForm)
{
    // The fixed form puts one space after a comma or slash and none before it, so "12px/1.5"
    // becomes "12px/ 1.5". Runs of blanks shrink to one, comments vanish, strings and url()
    // arguments get double quotes, and escapes are decoded. Letter case and number spelling stay
    // as written: "12PX" and "1.5e2" come back unchanged.
    const struct {
        const char* declaration;
        const char* written;
    } cases[] = {
        {"font: italic bold 12px/1.5 Georgia,serif", "italic bold 12px/ 1.5 Georgia, serif"},
        {"background:url(img/a.png) no-repeat", "url(\"img/a.png\") no-repeat"},
        {"background-image: url( 'a b.png' )", "url(\"a b.png\")"},
        {"content:'say \"hi\"'", "\"say \\\"hi\\\"\""},
        {"content: \"\\201C\"", "\"\u201C\""},
        {"color:RGB( 0,0 ,0 )", "RGB(0, 0, 0)"},
        {"margin:  -.5em\t+1px   12PX", "-.5em +1px 12PX"},
        {"width: calc(100% - 20px)", "calc(100% - 20px)"},
        {"font-family: 'A B' , serif", "\"A B\", serif"},
        {"color: #FfF", "#FfF"},
        {"line-height: 1.5e2", "1.5e2"},
        {"x: a/b", "a/ b"},
        {"-webkit-transform: rotate(90deg) translate(1px,2px)", "rotate(90deg) translate(1px, 2px)"},
        {"font-family: \\5FAE\\8F6F\\96C5\\9ED1", "\u5FAE\u8F6F\u96C5\u9ED1"},
        {"color: red /* note */", "red"},
        {"x: f( a ,(b [c] ) ) d", "f(a, (b [c])) d"},
        {"x: (a ] b) c", "(a ] b) c"}, // a closer of another kind stays inside
        {"x: f(g(h(1px)))/2", "f(g(h(1px)))/ 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valueOf(c.declaration), QString::fromUtf8(c.written)) << c.declaration;
    }
}

// One flag is reused for all three calls. It is still true from the second when the third runs, so
// the last check also proves that an ordinary declaration writes false rather than leaving the
// flag alone.
TEST(CssParser, takesImportantOffTheValue)
{
    bool important = false;
    EXPECT_EQ(valueOf("color: red !important", &important), QStringLiteral("red"));
    EXPECT_TRUE(important);
    EXPECT_EQ(valueOf("color: red ! IMPORTANT", &important), QStringLiteral("red"));
    EXPECT_TRUE(important);
    EXPECT_EQ(valueOf("margin: 0 1px", &important), QStringLiteral("0 1px"));
    EXPECT_FALSE(important);
}

TEST(CssParser, readsStatementKindsInOrder)
{
    auto result = parse("@charset \"utf-8\";\n"
                        "@import url(\"a.css\") print;\n"
                        "@import 'b.css';\n"
                        "p, h1 { color: red; margin: 0 }\n"
                        "@media screen and (min-width: 600px) { .x { color: blue } }\n"
                        "@font-face { font-family: F; src: url(f.ttf) }\n"
                        "@page { margin: 0 }\n");
    // The streamed text is evaluated only when the assertion fails, so messages[0] is never read
    // from an empty list.
    ASSERT_TRUE(result.messages.empty()) << result.messages[0].text.toStdString();
    const auto& s = result.sheet.statements;
    ASSERT_EQ(s.size(), 7u);
    // An at-rule without a kind of its own still takes a place in the list, which is why @charset
    // is statement 0 and the count is seven.
    EXPECT_EQ(s[0].kind, CssStatement::Kind::OtherAtRule);
    EXPECT_EQ(s[1].kind, CssStatement::Kind::Import);
    EXPECT_EQ(s[1].url, QStringLiteral("a.css"));
    ASSERT_EQ(s[1].media.size(), 1u);
    EXPECT_EQ(s[1].media[0].type, QStringLiteral("print"));
    // The two import spellings differ in the result: url("a.css") yields the bare address, while a
    // plain string keeps its quotes, normalised to double ones. Code that reads url must cope with
    // both.
    EXPECT_EQ(s[2].url, QStringLiteral("\"b.css\""));
    EXPECT_TRUE(s[2].media.empty());
    EXPECT_EQ(s[3].kind, CssStatement::Kind::RuleSet);
    ASSERT_EQ(s[3].selectors.size(), 2u);
    EXPECT_EQ(s[3].selectors[1]->text, QStringLiteral("h1"));
    ASSERT_EQ(s[3].declarations.size(), 2u);
    EXPECT_EQ(s[3].declarations[1].property, QStringLiteral("margin"));
    EXPECT_EQ(s[4].kind, CssStatement::Kind::Media);
    // Rules inside @media hang off the media statement itself and are not lifted into the
    // top-level list.
    ASSERT_EQ(s[4].statements.size(), 1u);
    EXPECT_EQ(s[4].statements[0].declarations[0].value, QStringLiteral("blue"));
    EXPECT_EQ(s[5].kind, CssStatement::Kind::FontFace);
    EXPECT_EQ(s[5].declarations[1].value, QStringLiteral("url(\"f.ttf\")"));
    EXPECT_EQ(s[6].kind, CssStatement::Kind::OtherAtRule);
    EXPECT_EQ(s[6].atName, QStringLiteral("page"));
}

TEST(CssParser, readsSelectorsAsSimpleSelectorsWithCombinators)
{
    auto result = parse("div > p.note + a[href^='x'] ~ span:first-child::before, svg|rect :before {}");
    ASSERT_TRUE(result.messages.empty());
    const auto& selectors = result.sheet.statements.at(0).selectors;
    ASSERT_EQ(selectors.size(), 2u);
    const auto& p = selectors[0]->parts;
    // The eight parts are div, p, .note, a, the attribute test, span, :first-child and ::before.
    // Each combinator is stored on the part that follows it, so ">" sits on p; parts joined
    // directly, such as .note, carry None.
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(p[0].kind, Kind::Type);
    EXPECT_EQ(p[1].combinator, CssCombinator::Child);
    EXPECT_EQ(p[2].kind, Kind::Class);
    EXPECT_EQ(p[2].combinator, CssCombinator::None);
    EXPECT_EQ(p[3].kind, Kind::Type);
    EXPECT_EQ(p[3].combinator, CssCombinator::NextSibling);
    EXPECT_EQ(p[4].kind, Kind::Attribute);
    EXPECT_EQ(p[4].op, QStringLiteral("^="));
    EXPECT_EQ(p[4].value, QStringLiteral("\"x\""));
    EXPECT_EQ(p[5].combinator, CssCombinator::SubsequentSibling);
    EXPECT_EQ(p[6].kind, Kind::PseudoClass);
    EXPECT_EQ(p[7].kind, Kind::PseudoElement);
    EXPECT_EQ(p[7].name, QStringLiteral("before"));

    const auto& q = selectors[1]->parts;
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].kind, Kind::NamespacedType);
    EXPECT_EQ(q[0].ns, QStringLiteral("svg"));
    EXPECT_EQ(q[0].name, QStringLiteral("rect"));
    EXPECT_EQ(q[1].kind, Kind::PseudoElement); // one-colon legacy form
    // The blank before ":before" counts: it makes the pseudo-element a descendant of svg|rect, not
    // a part of the same compound.
    EXPECT_EQ(q[1].combinator, CssCombinator::Descendant);
}

TEST(CssParser, tellsNegationOfOneSimpleSelectorFromNotOfAComplexOne)
{
    auto result = parse(":not(.x) {} p:not(div p) {} :not() {} li:nth-child( 2n + 1 ) {}");
    ASSERT_TRUE(result.messages.empty());
    const auto& s = result.sheet.statements;
    ASSERT_EQ(s.size(), 4u);
    // An argument of one simple selector is held in negated. A longer one such as "div p" turns
    // the part into a functional pseudo-class with a full selector of its own, here two parts
    // long.
    const auto& negation = s[0].selectors[0]->parts[0];
    EXPECT_EQ(negation.kind, Kind::Negation);
    ASSERT_TRUE(negation.negated);
    EXPECT_EQ(negation.negated->kind, Kind::Class);
    const auto& notComplex = s[1].selectors[0]->parts[1];
    EXPECT_EQ(notComplex.kind, Kind::FunctionalPseudoClass);
    ASSERT_TRUE(notComplex.selector);
    EXPECT_EQ(notComplex.selector->parts.size(), 2u);
    EXPECT_EQ(s[2].selectors[0]->parts[0].kind, Kind::Negation);
    // An empty :not() is accepted without a message but leaves negated null, so test the pointer
    // before following it.
    EXPECT_FALSE(s[2].selectors[0]->parts[0].negated);
    EXPECT_EQ(s[3].selectors[0]->parts[1].argument, QStringLiteral("2n + 1"));
}

TEST(CssParser, readsMediaQueries)
{
    // The last query has no blank between "and" and the bracket, and must still be read as a type
    // plus one feature.
    auto result = parse("@media not print, only screen and (min-width: 600px) and (orientation:landscape),"
                        " (prefers-color-scheme: dark), screen and(max-width:10em) {}");
    ASSERT_TRUE(result.messages.empty());
    const auto& media = result.sheet.statements.at(0).media;
    ASSERT_EQ(media.size(), 4u);
    EXPECT_TRUE(media[0].negated);
    EXPECT_EQ(media[0].type, QStringLiteral("print"));
    EXPECT_TRUE(media[1].only);
    ASSERT_EQ(media[1].features.size(), 2u);
    EXPECT_EQ(media[1].features[0].name, QStringLiteral("min-width"));
    EXPECT_EQ(media[1].features[0].value, QStringLiteral("600px"));
    EXPECT_EQ(media[1].features[1].value, QStringLiteral("landscape"));
    EXPECT_TRUE(media[2].type.isEmpty());
    EXPECT_EQ(media[2].features[0].value, QStringLiteral("dark"));
    EXPECT_EQ(media[3].features[0].value, QStringLiteral("10em"));
}

TEST(CssParser, reportsProblemsWithLineAndColumn)
{
    const struct {
        const char* css;
        const char* message;
        int line;
        int column;
    } cases[] = {
        {"a{color:red}\n  p{ color }", "Expected ':' after color", 2, 6},
        {"p{}\r\n\r\n  a[x=]{color:red}", "Invalid selector: a[x=]", 3, 3},
        {"p { margin: }", "Empty value for margin", 1, 5},
        {"p { *zoom: 1 }", "Invalid declaration", 1, 5},
        {"p { content: \"abc\n }", "Invalid value for content", 1, 14},
        {"p { color: red", "Unexpected end of input", 1, 15},
        {"}", "Unexpected '}'", 1, 1},
        {"@media (width >= 3px) {}", "Invalid media query: (width >= 3px)", 1, 8},
        {"@import;", "Invalid @import", 1, 1},
        {"p { color: red font-size: 2em }", "Unexpected ':' in the value of color", 1, 25},
    };
    for (const auto& c : cases) {
        auto result = parse(c.css);
        // Stops the test before messages[0] is read from an empty list. Only the first message is
        // compared; a row may produce more.
        ASSERT_FALSE(result.messages.empty()) << c.css;
        EXPECT_EQ(result.messages[0].text, QString::fromUtf8(c.message)) << c.css;
        EXPECT_EQ(result.messages[0].line, c.line) << c.css;
        EXPECT_EQ(result.messages[0].column, c.column) << c.css;
    }
}

TEST(CssParser, keepsWhatCssKeepsAroundABadDeclarationOrSelector)
{
    auto result = parse("p { color: red; ;; *zoom: 1; margin: 0 } a:: {x:y} q { x: y }");
    // One message is for "*zoom" and one for "a::". The stray semicolons cost nothing, the bad
    // declaration leaves its neighbours in place, and the bad selector takes its whole block with
    // it.
    EXPECT_EQ(result.messages.size(), 2u);
    ASSERT_EQ(result.sheet.statements.size(), 2u);
    EXPECT_EQ(result.sheet.statements[0].declarations.size(), 2u);
    EXPECT_EQ(result.sheet.statements[1].selectors[0]->text, QStringLiteral("q"));
}

QString repeated(const char* piece, int times)
{
    QString out;
    const QString text = QString::fromUtf8(piece);
    out.reserve(text.size() * times);
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Each rule set as "selector{property property}".
QStringList outline(const CssParser::Result& result)
{
    QStringList out;
    for (const auto& statement : result.sheet.statements) {
        QStringList properties;
        for (const auto& declaration : statement.declarations) {
            properties.append(declaration.property);
        }
        // At-rules have no selectors, so their name stands in, and front() is never called on an
        // empty list.
        const QString selector = statement.selectors.empty() ? QStringLiteral("@") + statement.atName
                                                             : statement.selectors.front()->text;
        // Cutting at 12 characters keeps selectors with thousands of brackets comparable. The row
        // nested to the cap therefore expects "p" plus the first 11 characters of the repeated
        // ":not(".
        out.append(selector.left(12) + u'{' + properties.join(u' ') + u'}');
    }
    return out;
}

TEST(CssParser, nestingPastTheCapCostsOnlyItsDeclarationOrRule)
{
    const int cap = CssParser::kMaxNesting;
    // Too deep a value loses only its own declaration, while too deep a selector loses its rule.
    // Brackets that never close swallow the rest of the sheet, so p is left with no declarations.
    // The rows at cap and cap + 1 pin the limit as inclusive.
    const struct {
        const char* what;
        QString css;
        QStringList outline;
        bool tooDeep;
    } cases[] = {
        {"brackets 20,000 deep in a value",
         "p{color:red; a:" + repeated("(", 20000) + repeated(")", 20000) + "; margin:0} q{color:blue}",
         {"p{color margin}", "q{color}"}, true},
        {"functions 20,000 deep in a value", "p{a:" + repeated("f(", 20000) + repeated(")", 20000) + "; b:1}",
         {"p{b}"}, true},
        {"brackets 20,000 deep that never close", "q{color:blue} p{a:" + repeated("([", 20000),
         {"q{color}", "p{}"}, true},
        {"stray closers among 20,000 brackets", "p{a:" + repeated("(]", 10000) + "} q{b:1}", {"p{}"}, false},
        {"values nested exactly to the cap", "p{a:" + repeated("(", cap) + "x" + repeated(")", cap) + "}",
         {"p{a}"}, false},
        {"values one level past the cap", "p{a:" + repeated("(", cap + 1) + "x" + repeated(")", cap + 1) + "; b:1}",
         {"p{b}"}, true},
        {":not() 8,000 deep", "p" + repeated(":not(", 8000) + "a" + repeated(")", 8000) + "{color:red} q{color:blue}",
         {"q{color}"}, true},
        {":not() nested exactly to the cap", "p" + repeated(":not(", cap) + "a" + repeated(")", cap) + "{color:red}",
         {"p" + repeated(":not(", cap).left(11) + "{color}"}, false},
        {":not() one level past the cap",
         "p" + repeated(":not(", cap + 1) + "a" + repeated(")", cap + 1) + "{color:red} q{color:blue}", {"q{color}"},
         true},
    };
    for (const auto& c : cases) {
        const auto result = CssParser::parse(c.css);
        EXPECT_EQ(outline(result), c.outline) << c.what;
        // Searches the whole list, since the depth message need not be the first or the only one.
        const bool tooDeep = std::any_of(result.messages.begin(), result.messages.end(), [](const auto& m) {
            return m.text == QLatin1String("Nesting too deep");
        });
        EXPECT_EQ(tooDeep, c.tooDeep) << c.what;
    }
}

TEST(CssParser, survivesDeepNestingAndGarbage)
{
    QString deep;
    for (int i = 0; i < 20000; ++i) {
        deep += QStringLiteral("@media screen { ");
    }
    deep += QStringLiteral("p { color: red }");
    auto result = CssParser::parse(deep);
    EXPECT_FALSE(result.messages.empty());

    QString garbage;
    for (int i = 0; i < 3000; ++i) {
        // Each copy ends in a backslash, which escapes the first bracket of the next copy, and
        // holds a single quote mark, so strings open and close across copies.
        garbage += QStringLiteral("(((\"[{\\");
    }
    EXPECT_FALSE(CssParser::parse(garbage).messages.empty());
    EXPECT_TRUE(CssParser::parse(QString()).sheet.statements.empty());
}

} // namespace
