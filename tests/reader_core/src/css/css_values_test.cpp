/*
 * Tests the functions that turn CSS value text into something usable: lengths to pixels, text to
 * words, shorthands to longhands, and media queries to yes or no. Nearly every test is a table of
 * inputs and exact answers, including malformed input, which has to be refused or left as it was
 * without guessing. Lengths and media queries share one environment, because both depend on
 * viewport and font size. Shorthand cases compare the full list in order, so adding, dropping or
 * moving one longhand shows.
 */
#include "reader_core/src/css/css_length.h"
#include "reader_core/src/css/css_media.h"
#include "reader_core/src/css/css_words.h"
#include "reader_core/src/css/declaration_collector.h"
#include "reader_core/src/css_syntax/css_parser.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/qstring_print.h"

#include <bit>
#include <cmath>

namespace {

// Gives 800 by 600 pixels, a 16px base font and a light scheme: 10vw is 80, 10vh is 60 and 2rem is
// 32 whatever the element's own font size.
const CssEnvironment kValuesEnv{800, 600, 16, false};

TEST(CssLength, resolvesEveryUnitAndSumsOfThem)
{
    // A bare number is pixels, ex and ch are half the font size, and a percentage is taken from
    // the reference: 50% of 60 is 30. calc() takes sums only: 1em + 2px - 50% with font and
    // reference 10 is 10 + 2 - 5 = 7. Products, signs without spaces on both sides, exponents and
    // unknown units give no value.
    const struct {
        const char* text;
        double fontSize;
        double reference;
        std::optional<double> pixels;
    } cases[] = {
        {"12", 16, 0, 12},
        {"12PX", 16, 0, 12},
        {" -1.5px ", 16, 0, -1.5},
        {"12.", 16, 0, 12},
        {".5em", 20, 0, 10},
        {"+2rem", 20, 0, 32},
        {"12pt", 16, 0, 16},
        {"1pc", 16, 0, 16},
        {"1in", 16, 0, 96},
        {"1cm", 16, 0, 96 / 2.54},
        {"10mm", 16, 0, 960 / 25.4},
        {"1ex", 16, 0, 8},
        {"2ch", 10, 0, 10},
        {"50%", 16, 60, 30},
        {"10vw", 16, 0, 80},
        {"10vh", 16, 0, 60},
        {"10vmin", 16, 0, 60},
        {"10vmax", 16, 0, 80},
        {"calc(100% - 20px)", 16, 60, 40},
        {"CALC(1em + 2px - 50%)", 10, 10, 7},
        {"calc(2*10px)", 16, 0, std::nullopt},
        {"calc(100%-20px)", 16, 60, std::nullopt},
        {"calc(1px +2px)", 16, 0, std::nullopt},
        {"calc()", 16, 0, std::nullopt},
        {"auto", 16, 0, std::nullopt},
        {"1e3px", 16, 0, std::nullopt},
        {"12furlongs", 16, 0, std::nullopt},
        {".", 16, 0, std::nullopt},
        {"", 16, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto pixels = CssLength::resolve(QStringView(QString::fromUtf8(c.text)), kValuesEnv, c.fontSize, c.reference);
        // Fatal, because a mismatch would leave the comparison below reading an expected value
        // that is not there.
        ASSERT_EQ(pixels.has_value(), c.pixels.has_value()) << c.text;
        if (pixels) {
            EXPECT_NEAR(*pixels, *c.pixels, 1e-9) << c.text;
        }
    }
    // A property that is not set resolves to nothing, so callers can choose their own fallback.
    EXPECT_FALSE(CssLength::resolve(std::optional<QString>(), kValuesEnv, 16, 0));
}

TEST(CssLength, shortDecimalsResolveToTheSameBitsAsAGeneralParse)
{
    // Short decimals take a quicker path than long ones; both must give the double a
    // correctly rounded parse gives, or a count and a layout of one book could differ.
    for (const char* number : {"0", "-0", "7", "0.1", "0.3", "1.2", "-0.75", "2.675", "16.0000001", "0.000000000000001",
                               "3.14159265358979", "999999999999999", "1234567890123456", "0.1234567890123456",
                               "12.", "00012.50"}) {
        const QString text = QString::fromLatin1(number);
        bool ok = false;
        // Qt's own parse of the bare number is the reference; the cases reach from one digit to
        // more than sixteen so that long and short forms are both covered.
        const double expected = text.toDouble(&ok);
        ASSERT_TRUE(ok) << number;
        const auto pixels = CssLength::resolve(QStringView(text + QStringLiteral("px")), kValuesEnv, 16, 0);
        ASSERT_TRUE(pixels) << number;
        // Comparing bits is stricter than ==, which holds -0 equal to 0 and so could not tell
        // whether the sign was lost.
        EXPECT_EQ(std::bit_cast<quint64>(*pixels), std::bit_cast<quint64>(expected)) << number;
    }
}

TEST(CssWords, splitKeepsQuotesParenthesesAndEscapesTogether)
{
    // With no separator, words part at white space; with one, inner spaces stay and only the ends
    // are trimmed, so "a b/ c" gives "a b" and "c". Empty pieces are dropped: "a,,b, c" has three
    // words. Quotes, parentheses and escapes stay in the word as written.
    const struct {
        const char* text;
        std::optional<QChar> separator;
        QStringList words;
    } cases[] = {
        {"1px solid rgb(0, 0, 0)", std::nullopt, {"1px", "solid", "rgb(0, 0, 0)"}},
        {"a b/ c", QChar(u'/'), {"a b", "c"}},
        {"\"A B\"  'C D'  E\\ F", std::nullopt, {"\"A B\"", "'C D'", "E\\ F"}},
        {"  ", std::nullopt, {}},
        {"a,,b, c", QChar(u','), {"a", "b", "c"}},
        {"url(a b) x", std::nullopt, {"url(a b)", "x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitCssWords(QString::fromUtf8(c.text), c.separator), c.words) << c.text;
    }
}

TEST(CssWords, unquoteRemovesOnePairOfMatchingQuotes)
{
    // Outer spaces go first, then at most one pair: \"\"a\"\" keeps its inner quotes. A lone quote
    // or two different ones are no pair and stay.
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {" \"a b\" ", "a b"}, {"'x'", "x"}, {"\"\"", ""}, {"\"", "\""}, {"'a\"", "'a\""}, {"\"\"a\"\"", "\"a\""}, {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cssUnquote(QString::fromUtf8(c.text)), QString::fromUtf8(c.result)) << c.text;
    }
}

TEST(CssWords, keywordsLoseTheirCaseButStringsUrlsHashesAndCustomNamesKeepIt)
{
    // An escaped quote does not end a string, so HO keeps its capitals. Of url( only the name is
    // lowered, even when the address has no quotes. A hex escape stays while the B after it is
    // lowered, and É is untouched because it is not ASCII.
    const struct {
        const char* text;
        const char* lowered;
    } cases[] = {
        {"1PX SOLID RED", "1px solid red"},
        {"\"Say HI\" 'Or \\'HO\\''", "\"Say HI\" 'Or \\'HO\\''"},
        {"URL(\"Img/A.PNG\") NO-REPEAT", "url(\"Img/A.PNG\") no-repeat"},
        {"url(Img/A.PNG) TOP", "url(Img/A.PNG) top"},
        {"#FFF RGB(0, 0, 0)", "#FFF rgb(0, 0, 0)"},
        {"VAR(--Main, BLUE)", "var(--Main, blue)"},
        {"CALC(1EM + 2PX)/ NORMAL", "calc(1em + 2px)/ normal"},
        {"\\41 B", "\\41 b"},
        {"\u00C9T\u00C9", "\u00C9t\u00C9"}, // ASCII letters only
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cssLowerKeywords(QString::fromUtf8(c.text)), QString::fromUtf8(c.lowered)) << c.text;
    }
    // These values hold names whose case may matter, so the property decides whether lowering is
    // allowed at all.
    EXPECT_TRUE(cssValueKeepsCase(u"font-family"));
    EXPECT_TRUE(cssValueKeepsCase(u"--Any"));
    EXPECT_FALSE(cssValueKeepsCase(u"display"));
}

// Writes the expansion as "name=value" pieces in the order returned, so the table checks order as
// well as content.
QString expanded(const char* property, const char* value)
{
    QStringList parts;
    for (const auto& [name, text] : detail::DeclarationCollector::expand(QString::fromUtf8(property), QString::fromUtf8(value))) {
        parts.append(name + u'=' + text);
    }
    return parts.join(QStringLiteral("; "));
}

TEST(CssShorthands, expandIntoLonghandsInTheirOrder)
{
    // The shorthand itself stays first, followed by its longhands. Missing sides are copied from
    // the opposite ones: padding 1px 2px 3px gives left 2px. Five margin values are too many and
    // expand to nothing more. A border also resets all border-image parts, while a colour left out
    // yields no longhand. A text stroke given only a colour gets width 0.
    const struct {
        const char* property;
        const char* value;
        const char* longhands;
    } cases[] = {
        {"margin", "1em 2em", "margin=1em 2em; margin-top=1em; margin-right=2em; margin-bottom=1em; margin-left=2em"},
        {"padding", "1px 2px 3px", "padding=1px 2px 3px; padding-top=1px; padding-right=2px; padding-bottom=3px; padding-left=2px"},
        {"margin", "1 2 3 4 5", "margin=1 2 3 4 5"},
        {"border-color", "red", "border-color=red; border-top-color=red; border-right-color=red; border-bottom-color=red; border-left-color=red"},
        {"border", "1px solid",
         "border=1px solid; border-image-source=none; border-image-slice=100%; border-image-width=1; "
         "border-image-outset=0; border-image-repeat=stretch; border-top-width=1px; border-left-width=1px; "
         "border-right-width=1px; border-bottom-width=1px; border-top-style=solid; border-left-style=solid; "
         "border-right-style=solid; border-bottom-style=solid"},
        {"border-left", "dotted", "border-left=dotted; border-left-style=dotted"},
        {"border-top", "thin #ccc", "border-top=thin #ccc; border-top-width=thin; border-top-color=#ccc"},
        {"border-image", "url(\"b.png\") 30 fill / 2 / 1 round",
         "border-image=url(\"b.png\") 30 fill / 2 / 1 round; border-image-source=url(\"b.png\"); "
         "border-image-slice=30 fill; border-image-width=2; border-image-outset=1; border-image-repeat=round"},
        {"background", "#fff url(\"a.png\") no-repeat center / cover",
         "background=#fff url(\"a.png\") no-repeat center / cover; background-image=url(\"a.png\"); "
         "background-color=#fff; background-repeat=no-repeat; background-position=center; background-size=cover"},
        {"background", "rgb(1, 2, 3) 10px 20% / 50% auto fixed",
         "background=rgb(1, 2, 3) 10px 20% / 50% auto fixed; background-color=rgb(1, 2, 3); "
         "background-position=10px 20%; background-size=50% auto"},
        {"-webkit-text-stroke", "2px red", "-webkit-text-stroke=2px red; -webkit-text-stroke-width=2px; -webkit-text-stroke-color=red"},
        {"-webkit-text-stroke", "red", "-webkit-text-stroke=red; -webkit-text-stroke-width=0; -webkit-text-stroke-color=red"},
        {"-webkit-text-stroke", "inherit", "-webkit-text-stroke=inherit; -webkit-text-stroke-width=inherit; -webkit-text-stroke-color=inherit"},
        {"font", "italic bold 12px/ 1.5 Georgia, serif",
         "font=italic bold 12px/ 1.5 Georgia, serif; font-weight=bold; font-size=12px; font-family=Georgia, serif; "
         "line-height=1.5; font-style=italic"},
        {"font", "700 1.2em serif", "font=700 1.2em serif; font-weight=700; font-size=1.2em; font-family=serif"},
        {"font", "caption", "font=caption"},
        {"font", "initial", "font=initial; font-weight=initial"},
        {"display", "-webkit-flex", "display=flex"},
        {"color", "red", "color=red"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expanded(c.property, c.value), QString::fromUtf8(c.longhands)) << c.property << ": " << c.value;
    }
}

TEST(CssShorthands, collectorLowerCasesNamesAndMapsWritingModeAliases)
{
    // The two declarations become six: one writing-mode, then margin with its four sides. Both
    // names are written in mixed or upper case and must come out lowered.
    auto parsed = CssParser::parse(QStringLiteral("*{ -EPUB-Writing-Mode: vertical-rl; MARGIN: 0 !important }"));
    std::vector<detail::CssDeclaration> out;
    // The collector appends to the vector it is given; the path goes with each value as its base
    // path, so a value still knows which style file it came from.
    detail::DeclarationCollector(QStringLiteral("OEBPS/s.css"), out).visitDeclarations(parsed.sheet.statements[0].declarations);
    // Fatal, since entries up to index 5 are read below.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].property, QStringLiteral("writing-mode"));
    EXPECT_EQ(out[0].value->basePath(), QStringLiteral("OEBPS/s.css"));
    EXPECT_FALSE(out[0].important);
    EXPECT_EQ(out[1].property, QStringLiteral("margin"));
    EXPECT_TRUE(out[5].important);
    // Importance is kept on the declaration; the value itself is not marked at this stage.
    EXPECT_FALSE(out[5].value->important());
}

// Wraps the prelude in an empty @media rule, so the query passes through the real parser before it
// is judged.
bool mediaApplies(const char* prelude, const CssEnvironment& env)
{
    auto parsed = CssParser::parse(QStringLiteral("@media ") + QString::fromUtf8(prelude) + QStringLiteral(" {}"));
    return cssMediaMatches(parsed.sheet.statements.at(0).media, env);
}

TEST(CssMedia, matchesTypesAndTheFeaturesTheReaderKnows)
{
    // Differs from the shared environment in every field: portrait, a 20px font and dark.
    const CssEnvironment dark{600, 800, 20, true};
    // Limits are inclusive: 30em at 20px is 600, which a 600px viewport still meets. 50vh of 800
    // is 400. A value that is no length makes the feature false, and "not" turns a false query
    // true, as with monochrome. Parts joined by "and" must all hold: 800 passes the minimum of 100
    // but not the maximum of 200.
    const struct {
        const char* prelude;
        const CssEnvironment& env;
        bool applies;
    } cases[] = {
        {"print", kValuesEnv, false},
        {"not print", kValuesEnv, true},
        {"all", kValuesEnv, true},
        {"only screen", kValuesEnv, true},
        {"not screen", kValuesEnv, false},
        {"print, screen", kValuesEnv, true},
        {"(min-width: 600px)", dark, true},
        {"(min-width: 601px)", dark, false},
        {"(max-width: 30em)", dark, true},
        {"(max-device-width: 599px)", dark, false},
        {"(width: 600px)", dark, true},
        {"(min-height: 50vh)", dark, true},
        {"(min-width: wide)", dark, false},
        {"(orientation: portrait)", dark, true},
        {"(orientation: portrait)", kValuesEnv, false},
        {"(prefers-color-scheme: dark)", dark, true},
        {"(prefers-color-scheme: dark)", kValuesEnv, false},
        {"(prefers-color-scheme: light)", kValuesEnv, true},
        {"(min-resolution: 2dppx)", kValuesEnv, false},
        {"not all and (monochrome)", kValuesEnv, true},
        {"screen and (min-width: 100px) and (max-width: 200px)", kValuesEnv, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mediaApplies(c.prelude, c.env), c.applies) << c.prelude;
    }
    // An empty media list sets no condition, so it applies everywhere.
    EXPECT_TRUE(cssMediaMatches({}, kValuesEnv));
}

} // namespace
