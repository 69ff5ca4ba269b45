// Style sheets and documents a book could carry to freeze or crash the reader: each must
// finish quickly with what CSS would keep.
#include "css_test_support.h"

#include "reader_core/src/css/css_selector_matcher.h"
#include "reader_core/src/css/parsed_reader_css.h"
#include "reader_core/src/css_syntax/css_parser.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

namespace {

// An 800 by 600 view with a base font size of 16; computing a style needs an environment, though
// no value checked with it depends on these numbers.
const CssEnvironment kHostileEnv{800, 600, 16, false};

// `count` nested elements around `inner`, the outermost first.
QString nested(const QString& open, const QString& close, int count, const QString& inner)
{
    return repeated(open, count) + inner + repeated(close, count);
}

// The descendant, sibling and child chains are each run once where they match and once where they
// do not, so a matcher that bought its speed by giving up on hard selectors would show as a wrong
// answer.
TEST(HostileStyleSheet, selectorMatchingStaysPolynomialAndStackFree)
{
    // Twelve div steps can be laid over 28 nested divs in C(28,12) = 30,421,755 ways, and without
    // a p above them each way is a dead end for a matcher that simply backtracks.
    const QString twelveDivs = repeated(QStringLiteral("div "), 12);
    const QString target = QStringLiteral("<span id=\"t\"/>");
    const struct {
        const char* what;
        QString selector;
        QString body;
        bool match;
    } cases[] = {
        // Every ancestor retried at every step: 58 s at 28 levels without a memo of failures.
        {"descendants over 28 nested divs without the p", "p " + twelveDivs + "span",
         nested(QStringLiteral("<div>"), QStringLiteral("</div>"), 28, target), false},
        {"descendants over 28 nested divs under a p", "p " + twelveDivs + "span",
         "<p>" + nested(QStringLiteral("<div>"), QStringLiteral("</div>"), 28, target) + "</p>", true},
        {"subsequent siblings over 28 divs without the p", "p ~ " + repeated(QStringLiteral("div ~ "), 12) + "span",
         repeated(QStringLiteral("<div/>"), 28) + target, false},
        {"subsequent siblings over 28 divs after a p", "p ~ " + repeated(QStringLiteral("div ~ "), 12) + "span",
         "<p/>" + repeated(QStringLiteral("<div/>"), 28) + target, true},
        // The tree keeps 256 levels; the divs below give up their tags, the span stays whole.
        {"a child chain 200 long over 20,000 nested divs", repeated(QStringLiteral("div > "), 200) + "span",
         nested(QStringLiteral("<div>"), QStringLiteral("</div>"), 20000, target), true},
        {"a child chain 20,000 long over 20,000 nested divs", repeated(QStringLiteral("div > "), 20000) + "span",
         nested(QStringLiteral("<div>"), QStringLiteral("</div>"), 20000, target), false},
        {"a descendant chain 20,001 long one div short", repeated(QStringLiteral("div "), 20001) + "span",
         nested(QStringLiteral("<div>"), QStringLiteral("</div>"), 20000, target), false},
    };
    // Parsed documents keyed by body: the last three cases share the body of 20,000 divs, so the
    // seven cases build only five documents.
    QHash<QString, ReaderDocumentPtr> documents;
    for (const auto& c : cases) {
        // The empty block turns a bare selector into a rule set. The assertion guards
        // statements[0] below, which would be out of range if the parser had dropped the rule.
        const auto parsed = CssParser::parse(c.selector + QStringLiteral("{}"));
        ASSERT_EQ(parsed.sheet.statements.size(), 1u) << c.what;
        auto& document = documents[c.body];
        if (!document) {
            document = xhtml(c.body);
        }
        EXPECT_EQ(CssSelectorMatcher::selectorMatches(*parsed.sheet.statements[0].selectors.at(0),
                                                      byId(*document, QStringLiteral("t")), std::nullopt),
                  c.match)
            << c.what;
    }
}

TEST(HostileStyleSheet, doublingVariableChainsNeitherHangNorGrowWithoutBound)
{
    // Each level uses the one before twice: 18 levels took 223 s when every use was
    // substituted again.
    QString chain = QStringLiteral("--v0: x;");
    // Doubling gives level N 2^N copies of x: 1,024 at level 10 and 262,144 at level 18. The
    // second arg call fills both %2 markers with the level before.
    for (int level = 1; level <= 18; ++level) {
        chain += QStringLiteral(" --v%1: var(--v%2) var(--v%2);").arg(level).arg(level - 1);
    }
    // The chain sits on :root and reaches both paragraphs by inheritance. In #large a color
    // follows the oversized content, to show that only the one declaration is lost.
    const QString css = QStringLiteral(":root {") + chain
                      + QStringLiteral("} #small { content: var(--v10) } #large { content: var(--v18); color: red }");
    const auto document = xhtml(QStringLiteral("<p id=\"small\"/><p id=\"large\"/>"), "<style>" + css + "</style>");
    auto sheet = runTask(ReaderStyleSheet::load(std::make_shared<MemoryCssSource>(), *document));
    const auto smallStyle = styleOf(*sheet, byId(*document, QStringLiteral("small")), kHostileEnv);
    const auto largeStyle = styleOf(*sheet, byId(*document, QStringLiteral("large")), kHostileEnv);
    // 1,024 copies of x with single spaces between them make 2,047 characters, which is still
    // within the bound; trimming removes the space after the last copy.
    EXPECT_EQ((*smallStyle)[u"content"], repeated(QStringLiteral("x "), 1024).trimmed());
    EXPECT_EQ((*largeStyle)[u"content"], std::nullopt); // past the bound on substituted text
    EXPECT_EQ((*largeStyle)[u"color"], QStringLiteral("red"));
}

TEST(HostileStyleSheet, deepNestingInABookSheetCostsOnlyTheDeepPart)
{
    // Three rules: one with 20,000 parentheses inside a single value, one with 8,000 nested :not(
    // in its selector, and a plain one after both that shows parsing picks up again.
    const QString css = QStringLiteral("p { color: red; background: ") + nested(QStringLiteral("("), QStringLiteral(")"), 20000, QStringLiteral("x"))
                      + QStringLiteral("; margin-top: 3px }\n")
                      + QStringLiteral("p") + nested(QStringLiteral(":not("), QStringLiteral(")"), 8000, QStringLiteral("a"))
                      + QStringLiteral(" { color: blue }\n")
                      + QStringLiteral("p { text-indent: 2em }");
    const auto parsed = ParsedReaderCss::parse(css, QStringLiteral("s.css"));
    EXPECT_FALSE(parsed->errors().isEmpty());
    // Flattened to selector, property and value, so that one comparison shows what is left: the
    // first rule loses its background but keeps the margin-top after it, the second goes whole
    // with its selector, and the third is untouched.
    QStringList kept;
    for (const auto& statement : parsed->sheet().statements) {
        for (const auto& declaration : statement.declarations) {
            kept.append(statement.selectors.at(0)->text + u' ' + declaration.property + u':' + declaration.value);
        }
    }
    EXPECT_EQ(kept, (QStringList{"p color:red", "p margin-top:3px", "p text-indent:2em"}));
}

} // namespace
