#include "reader_core/src/css/parsed_reader_css.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/qstring_print.h"

namespace {

// A compact dump of a salvaged tree: "sel{prop:value;...}" per rule set.
QString dump(const std::vector<CssStatement>& statements)
{
    QString out;
    for (const auto& s : statements) {
        switch (s.kind) {
        case CssStatement::Kind::RuleSet: {
            QStringList selectors;
            for (const auto& selector : s.selectors) {
                selectors.append(selector->text);
            }
            out += selectors.join(u',') + u'{';
            for (const auto& d : s.declarations) {
                out += d.property + u':' + d.value + (d.important ? QStringLiteral("!") : QString()) + u';';
            }
            out += u'}';
            break;
        }
        case CssStatement::Kind::FontFace:
            out += QStringLiteral("@font-face{");
            for (const auto& d : s.declarations) {
                out += d.property + u':' + d.value + u';';
            }
            out += u'}';
            break;
        case CssStatement::Kind::Media:
            out += QStringLiteral("@media{") + dump(s.statements) + u'}';
            break;
        case CssStatement::Kind::Import:
            out += QStringLiteral("@import ") + s.url + u';';
            break;
        case CssStatement::Kind::OtherAtRule:
            out += u'@' + s.atName + u';';
            break;
        }
    }
    return out;
}

TEST(ParsedReaderCss, salvagesBrokenStatementsAndDeclarations)
{
    const struct {
        const char* css;
        const char* tree;
    } cases[] = {
        // A problem inside the second of three rules costs only its bad declarations.
        {"a { color: red }\nb { color: blue; margin: ; font-size: 2em; *zoom: 1 }\nc { x: y }",
         "a{color:red;}b{color:blue;font-size:2em;}c{x:y;}"},
        // A sheet cut off inside a block keeps the declarations before the cut.
        {"p { margin: 0 }\nh1 { color: red; font-weight: bold; text-al", "p{margin:0;}h1{color:red;font-weight:bold;}"},
        // A head that does not parse alone drops the statement; an unclosed block still counts.
        {"p::{color:red} q{color:blue} r{", "q{color:blue;}r{}"},
        // Other at-rules that parse stay as they were (and are skipped later).
        {"@page { margin: } @supports (display:grid) { p{} } s { x: ; y: z }", "@page;@supports;s{y:z;}"},
        // Separators inside quotes, parentheses, brackets and comments do not cut.
        {"a[title=\"x;}\"] { content: \"};\"; background: url(a;b.png) } /* ; } */ b{c:}",
         "a[title=\"x;}\"]{content:\"};\";background:url(\"a;b.png\");}b{}"},
        {"a { content: \"\\\";}\" } b { c: }", "a{content:\"\\\";}\";}b{}"},
        // An unclosed comment ends the scan; what comes before still counts.
        {"a { color: red } b { c: } d { x: y } /* e { f: g }", "a{color:red;}b{}d{x:y;}"},
        // @media bodies are salvaged one level down.
        {"@media screen { a { color: red; bad } b { c: d } } x { y: }", "@media{a{color:red;}b{c:d;}}x{}"},
        {"@import \"a.css\"; p { color: } @font-face { font-family: F; src: }", "@import \"a.css\";p{}@font-face{font-family:F;}"},
        {"  }} a { b: c }", "a{b:c;}"},
    };
    for (const auto& c : cases) {
        auto parsed = ParsedReaderCss::parse(QString::fromUtf8(c.css), QStringLiteral("s.css"));
        EXPECT_FALSE(parsed->errors().isEmpty()) << c.css;
        EXPECT_EQ(dump(parsed->sheet().statements), QString::fromUtf8(c.tree)) << c.css;
    }
}

TEST(ParsedReaderCss, aCleanTextKeepsTheParserTreeAndNoErrors)
{
    auto parsed = ParsedReaderCss::parse(QStringLiteral("@import url(a.css) print; p, q { margin: 0 !important }"),
                                         QStringLiteral("s.css"));
    EXPECT_TRUE(parsed->errors().isEmpty());
    EXPECT_EQ(dump(parsed->sheet().statements), QStringLiteral("@import a.css;p,q{margin:0!;}"));
}

TEST(ParsedReaderCss, errorsNameTheSourceLineAndColumnOuterOnesFirst)
{
    auto parsed = ParsedReaderCss::parse(QStringLiteral("p { a: }\n@media print {\n  q { b: } }"), QStringLiteral("OEBPS/s.css"));
    EXPECT_EQ(parsed->errors(), (QStringList{QStringLiteral("OEBPS/s.css: 1:5:Empty value for a"),
                                             QStringLiteral("OEBPS/s.css: 3:7:Empty value for b"),
                                             QStringLiteral("OEBPS/s.css: 2:7:Empty value for b")}));
}

TEST(CssSegments, cutsAtTopLevelSemicolonsAndBraces)
{
    auto pieces = detail::cssSegments(QStringLiteral("a:1; b:url(x;y); c:2"), false);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].text, QStringLiteral("a:1;"));
    EXPECT_EQ(pieces[1].text, QStringLiteral(" b:url(x;y);"));
    EXPECT_EQ(pieces[2].text, QStringLiteral(" c:2"));

    auto segments = detail::cssSegments(QStringLiteral("@import 'x'; p { a: {b} } q { c"));
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].blockStart, -1);
    EXPECT_EQ(segments[1].text, QStringLiteral(" p { a: {b} }"));
    EXPECT_EQ(segments[1].blockStart, 3);
    EXPECT_EQ(segments[1].blockEnd, 12);
    EXPECT_EQ(segments[2].text, QStringLiteral(" q { c"));
    EXPECT_EQ(segments[2].blockStart, 3);
    EXPECT_EQ(segments[2].blockEnd, 6);

    // A closing character that does not match is ignored; an escaped quote stays inside.
    auto odd = detail::cssSegments(QStringLiteral("a { x: ) ] } b { y: 'it\\'s;}' }"));
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[1].text, QStringLiteral(" b { y: 'it\\'s;}' }"));
}

} // namespace
