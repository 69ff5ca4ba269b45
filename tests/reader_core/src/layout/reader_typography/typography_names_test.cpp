/*
 * Checks the small text scanners that recognise names, ids, classes, blank lines, indents and CJK
 * characters. Most tests walk a table of inputs with expected answers, heavy on near misses and on
 * texts of 100,000 units and more. The last test instead runs regular expressions beside the scans
 * and requires the same result.
 */
#include "reader_core/src/layout/reader_typography/typography_names.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>

namespace {

struct NameCase {
    QString text;
    bool expected;
};

QString repeated(const char* piece, int times) { return QString::fromLatin1(piece).repeated(times); }

// A word ends at ASCII white space, a hyphen, an underscore or the end of the text. Digits may
// follow title and heading but not subtitle, and ph needs exactly one digit from 1 to 6. Other
// punctuation, as in "toc.", spoils the match.
TEST(TypographyNames, SpecialNamesAreWholeWordsOfAnyCase)
{
    // The long rows must be read to the end: 50,000 times "titl" is one unbroken word without a
    // match, and only the separate "title" after it counts. Likewise one final z undoes 200,000
    // valid digits.
    const NameCase cases[] = {
        {"title", true},
        {"chapter-title", true},
        {"Title_2", true},
        {"TITLE12 x", true},
        {"heading", true},
        {"heading007", true},
        {"subtitle", true},
        {"a\tcaption\nb", true},
        {"toc", true},
        {"CONTENTS", true},
        {"mulu", true},
        {"ph1", true},
        {"ph6", true},
        {"author", true},
        {"signature", true},
        {"poem", true},
        {"verse", true},
        {"x\vverse\fy", true},
        {"poem\r", true},
        {QStringLiteral("ver\u017Fe"), true},  // the long s folds to s
        {QStringLiteral("\u017Fubtitle"), true},
        {"", false},
        {"titles", false},
        {"subtitle2", false},
        {"entitle", false},
        {"title2a", false},
        {"ph0", false},
        {"ph7", false},
        {"ph", false},
        {"ph12", false},
        {"toc.", false},
        {"poem:", false},
        {"caption\u00A0x", false},     // no-break space is not a word end here
        {QStringLiteral("\u00A0caption"), false},
        {QStringLiteral("title\u0663"), false},  // only ASCII digits number a title
        {QStringLiteral("t\u0130tle"), false},
        {QStringLiteral("\u212Atoc"), false},
        {QString(QChar(0xD800)) + "title", false},
        {"title" + QString(QChar(0xDC00)), false},
        {"--__  --", false},
        {repeated("x-", 100'000), false},
        {repeated("titlex ", 50'000), false},
        {repeated("titl", 50'000) + " title", true},
        {"heading" + repeated("9", 200'000), true},
        {"heading" + repeated("9", 200'000) + "z", false},
    };
    for (const auto& [text, expected] : cases) {
        // Only the first 40 characters are printed, since some inputs would flood the log.
        EXPECT_EQ(hasSpecialName(text), expected) << text.left(40).toStdString();
    }
}

TEST(TypographyNames, ContentsIdsCodeClassesAndHeadingNames)
{
    // The prefix is case-sensitive, must start the id and needs at least one ASCII digit after it,
    // with nothing else behind but a single line break.
    const NameCase tocIds[] = {
        {"calibre_toc_1", true},
        {"calibre_toc_0042", true},
        {"calibre_toc_7\n", true},  // an end also matches before one final line break
        {"calibre_toc_", false},
        {"calibre_toc_\n", false},
        {"calibre_toc_7\n\n", false},
        {"calibre_toc_7a", false},
        {"calibre_toc_7 ", false},
        {"Calibre_toc_7", false},
        {"xcalibre_toc_7", false},
        {QStringLiteral("calibre_toc_\u0661"), false},
        {"calibre_toc_" + repeated("1", 100'000), true},
    };
    for (const auto& [text, expected] : tocIds) {
        EXPECT_EQ(isCalibreTocId(text), expected) << text.left(40).toStdString();
    }
    // A class counts if it begins with lang- or language-, at the start or after ASCII white
    // space; nothing has to follow the hyphen. In the last row the final " lang" joins "uage-" to
    // form the one match.
    const NameCase codeClasses[] = {
        {"language-cpp", true},
        {"lang-py", true},
        {"x lang-", true},
        {"x\tlanguage-", true},
        {"a\r\nlang-js", true},
        {"", false},
        {"lang", false},
        {"language", false},
        {"xlang-js", false},
        {"my-lang-js", false},
        {"Lang-js", false},
        {"langu-js", false},
        {"languages-x", false},
        {QStringLiteral("\u00A0lang-js"), false},
        {repeated(" lang", 100'000), false},
        {repeated(" lang", 100'000) + "uage-", true},
    };
    for (const auto& [text, expected] : codeClasses) {
        EXPECT_EQ(hasCodeLanguageClass(text), expected) << text.left(40).toStdString();
    }
    // Unlike the special names, these are lower case only, and the whole text must be the name.
    const NameCase headings[] = {
        {"h1", true}, {"h6", true}, {"h3\n", true}, {"h0", false}, {"h7", false}, {"H1", false},
        {"h", false}, {"h12", false}, {"xh1", false}, {"h1 ", false}, {"h1\n\n", false}, {"", false},
    };
    for (const auto& [text, expected] : headings) {
        EXPECT_EQ(isHeadingName(text), expected) << text.toStdString();
    }
}

TEST(TypographyNames, TextSplitsAtBlankLines)
{
    struct SplitCase {
        QString text;
        QStringList parts;
    };
    const QString ideographicSpace(QChar(0x3000));
    // A separator is a line break, then any spaces, tabs or ideographic spaces, then another line
    // break, and both breaks are consumed. So three breaks leave one at the start of the next
    // part, and four make two separators with an empty part between them. A carriage return in the
    // gap prevents the split.
    const SplitCase cases[] = {
        {"", {""}},
        {"one line", {"one line"}},
        {"a\nb", {"a\nb"}},
        {"a\n\nb", {"a", "b"}},
        {"a\n \t" + ideographicSpace + "\nb", {"a", "b"}},
        {"a\n\n\nb", {"a", "\nb"}},
        {"a\n\n\n\nb", {"a", "", "b"}},
        {"\n\n", {"", ""}},
        {"a\n x\n\nb", {"a\n x", "b"}},
        {"a\n \u00A0\nb", {"a\n \u00A0\nb"}},  // a no-break space keeps the line
        {"a\r\n\r\nb", {"a\r\n\r\nb"}},
        {"end\n  \n", {"end", ""}},
        {"\n" + repeated(" ", 100'000), {"\n" + repeated(" ", 100'000)}},
        {repeated("\n ", 3), {"", " \n "}},
    };
    for (const auto& [text, parts] : cases) {
        EXPECT_EQ(splitAtBlankLines(text), parts) << text.left(40).toStdString();
    }
}

TEST(TypographyNames, TypedIndentAndCjkTextReadAsTheirPatterns)
{
    // The patterns these scans stand for, as the reference.
    const QRegularExpression indent(QStringLiteral("^[ \\t\\r\\x{3000}\\x{00a0}]+"));
    const QRegularExpression cjk(QStringLiteral("[\\x{2e80}-\\x{a4cf}\\x{ac00}-\\x{d7af}\\x{f900}-\\x{faff}]"));
    // The code points sit on both sides of each range limit, such as U+2E7F and U+2E80. The
    // ideographic space U+3000 counts as indent and also lies in the first CJK range.
    const QString texts[] = {
        "",
        "text",
        "  two",
        "\t\r mixed",
        "\n line break first",
        QStringLiteral("\u3000\u3000\u672c\u6587"),
        QStringLiteral("\u00a0\u2003em space is no indent"),
        QStringLiteral("\u2e7f\ua4d0\uabff\ud7b0\uf8ff\ufb00 just outside"),
        QStringLiteral("\u2e80"),
        QStringLiteral("a\ua4cf"),
        QStringLiteral("\uac00\ud7af"),
        QStringLiteral("\uf900 \ufaff"),
        QStringLiteral("\U00020000 beyond the basic plane"),
        repeated(" ", 100'000),
        repeated("x", 100'000) + QStringLiteral("\u4e00"),
    };
    // The typed indent: the units at the start that may belong to it.
    const auto leadingIndentLength = [](const QString& text) {
        return std::find_if_not(text.begin(), text.end(), [](QChar c) { return isIndentUnit(c.unicode()); }) - text.begin();
    };
    for (const QString& text : texts) {
        const auto expected = indent.match(text);
        // Without a match capturedEnd would be -1, whereas the scan counts 0 units, hence the
        // choice.
        EXPECT_EQ(leadingIndentLength(text), expected.hasMatch() ? expected.capturedEnd() : 0) << text.left(40).toStdString();
        EXPECT_EQ(holdsCjk(text), cjk.match(text).hasMatch()) << text.left(40).toStdString();
    }
    // A lone surrogate makes the patterns fail on the whole text; the scans read past it.
    const QString broken = QStringLiteral("  ") + QChar(0xD800) + QStringLiteral("\u4e00");
    // The two spaces are counted up to the surrogate, which is no indent unit, and U+4E00 behind
    // it is still found.
    EXPECT_EQ(leadingIndentLength(broken), 2);
    EXPECT_TRUE(holdsCjk(broken));
}

} // namespace

