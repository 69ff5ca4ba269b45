#include "platform/ecma_reg_exp.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
    const char* name;
    QString pattern;
    EcmaRegExp::Options options;
    QString subject;
    qsizetype start; // -1: no match
    qsizetype end;
};

} // namespace

TEST(EcmaRegExp, FollowsEcmaScriptWhereIcuDiffers)
{
    const EcmaRegExp::Options plain{};
    const EcmaRegExp::Options multi{.caseSensitive = true, .multiLine = true};
    const EcmaRegExp::Options dotAll{.caseSensitive = true, .multiLine = false, .dotAll = true};
    const EcmaRegExp::Options fold{.caseSensitive = false};
    const std::vector<MatchCase> cases = {
        {"digits are ASCII only", "\\d", plain, QString::fromUtf8("٣3"), 1, 2},
        {"word characters are ASCII only", "\\w+", plain, QString::fromUtf8("éab"), 1, 3},
        {"word boundary sees ASCII words", "a\\b", plain, QString::fromUtf8("aé"), 0, 1},
        {"non-boundary inside a word", "\\Bb", plain, "ab", 1, 2},
        {"space includes the byte order mark", "\\s", plain, QString::fromUtf8("x\uFEFF"), 1, 2},
        {"dot stops at line separators", "a.b", plain, QString::fromUtf8("a\u2028b"), -1, -1},
        {"dotAll crosses them", "a.b", dotAll, QString::fromUtf8("a\u2028b"), 0, 3},
        {"[^] matches a newline", "a[^]b", plain, "a\nb", 0, 3},
        {"[] matches nothing", "a[]", plain, "a", -1, -1},
        {"$ is the very end without multiline", "b$", plain, "ab\n", -1, -1},
        {"$ before a line break with multiline", "b$", multi, "ab\nc", 1, 2},
        {"^ after a line break with multiline", "^c", multi, "ab\r\nc", 4, 5},
        {"NEL is no line terminator", "^b", multi, QString::fromUtf8("a\u0085b"), -1, -1},
        {"^ is the start without multiline", "^b", plain, "a\nb", -1, -1},
        {"braced unicode escape", "\\u{1F600}", plain, QString::fromUtf8("x😀"), 1, 3},
        {"escaped surrogate pair is one code point", "^\\uD83D\\uDE00$", plain, QString::fromUtf8("😀"), 0, 2},
        {"dot takes a whole code point", "^.$", plain, QString::fromUtf8("😀"), 0, 2},
        {"case folding", "abc", fold, "xABC", 1, 4},
        {"case-folded word class keeps the long s", "^\\w$", fold, QString::fromUtf8("ſ"), 0, 1},
        {"brackets in a class are literal", "[[&]+", plain, "a[&[", 1, 4},
        {"unicode property classes", "\\p{Script=Han}+", plain, QString::fromUtf8("ab第一章"), 2, 5},
        {"vertical tab escape", "\\v", plain, "a\x0b", 1, 2},
        {"control escape", "\\cJ", plain, "a\n", 1, 2},
        {"chapter rule", "^\\s*=*\\s*第[零一二三四五六七八九十百千万\\d]+[章节卷部集回话]\\s*.*?=*\\s*$", multi,
         QString::fromUtf8("前言\n  第12章 开始\n正文"), 3, 12},
    };
    for (const auto& c : cases) {
        const EcmaRegExp expression(c.pattern, c.options);
        const auto found = expression.match(c.subject);
        if (c.start < 0) {
            EXPECT_FALSE(found.has_value()) << c.name;
        } else {
            ASSERT_TRUE(found.has_value()) << c.name;
            EXPECT_EQ(found->start(), c.start) << c.name;
            EXPECT_EQ(found->end(), c.end) << c.name;
        }
    }
}

TEST(EcmaRegExp, ReportsGroupsThatDidNotTakePartAndNamedGroups)
{
    const EcmaRegExp either("(a)|(b)");
    EXPECT_EQ(either.captureCount(), 2);
    const auto found = either.match("xb");
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->group(1).has_value());
    EXPECT_EQ(found->groupText("xb", 2), "b");
    EXPECT_FALSE(found->group(3).has_value());

    const EcmaRegExp dated("(?<year>\\d{4})-\\k<year>");
    const auto repeated = dated.match("on 2024-2024");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->groupText("on 2024-2024", 1), "2024");
    EXPECT_EQ(repeated->start(), 3);
}

TEST(EcmaRegExp, GlobalSearchStepsOverEmptyMatchesByCodePoint)
{
    const QString subject = QString::fromUtf8("a😀b");
    std::vector<qsizetype> starts;
    for (const auto& m : EcmaRegExp("").allMatches(subject)) {
        starts.push_back(m.start());
    }
    EXPECT_EQ(starts, (std::vector<qsizetype>{0, 1, 3, 4}));

    std::vector<QString> words;
    const QString text = "one, two,three";
    for (const auto& m : EcmaRegExp("\\w+").allMatches(text, 4)) {
        words.push_back(m.groupText(text, 0));
    }
    EXPECT_EQ(words, (std::vector<QString>{"two", "three"}));
}

TEST(EcmaRegExp, RefusesInvalidPatternsAndEscapesLiterals)
{
    for (const QString& bad : {QString("("), QString("[a"), QString("\\q"), QString("a**"), QString("\\"),
                               QString("\\u{110000}")}) {
        EXPECT_THROW(EcmaRegExp{bad}, FormatError) << bad.toStdString();
    }
    const QString literal = "1+1=2? (a|b) [x] {y} $^.*\\/";
    const EcmaRegExp escaped(EcmaRegExp::escape(literal));
    const auto found = escaped.match("say " + literal);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->start(), 4);
    EXPECT_EQ(found->end(), 4 + literal.size());
}

TEST(EcmaRegExp, WithoutUnicodeModeIdentityEscapesStandForThemselves)
{
    EcmaRegExp::Options legacy;
    legacy.unicode = false;
    const auto found = EcmaRegExp("\\q\\-\\,", legacy).match("aq-,");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->start(), 1);
    EXPECT_THROW(EcmaRegExp("\\q"), FormatError);
}

TEST(EcmaRegExp, ASearchOverItsTimeLimitCountsAsNoMatch)
{
    EcmaRegExp::Options limited;
    limited.timeLimitSteps = 1;
    const QString subject = QString(28, 'a') + "!";
    EXPECT_FALSE(EcmaRegExp("^(a+)+$", limited).match(subject).has_value());
    EXPECT_TRUE(EcmaRegExp("^a+!$", limited).match(subject).has_value());
}

TEST(EcmaRegExp, AStopCheckEndsARunawaySearchAndIsAskedBeforeOneStarts)
{
    const QString subject = QString(40, 'a') + "!";
    int asked = 0;
    const EcmaRegExp::StopCheck stopSoon = [&asked] { return ++asked > 3; };
    EXPECT_THROW(EcmaRegExp("(.*a){25}x").allMatches(subject, 0, stopSoon), EcmaSearchStoppedError);
    EXPECT_EQ(asked, 4);
    EXPECT_THROW(EcmaRegExp("a").match(subject, 0, [] { return true; }), EcmaSearchStoppedError);
    const EcmaRegExp::StopCheck never = [] { return false; };
    EXPECT_EQ(EcmaRegExp("a").allMatches(subject, 0, never).size(), 40u);
}
