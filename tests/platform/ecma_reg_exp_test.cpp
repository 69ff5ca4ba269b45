/*
 * Pins how EcmaRegExp reads patterns and reports matches, driven through its constructor, match,
 * allMatches and the reusable Searcher. Two tables hold most of the expectations: the first states
 * one span per row, the second writes the spans of all groups as a string. Offsets count UTF-16
 * units and ends are exclusive, so an emoji spans two. The other tests deal with group access,
 * empty matches, refused patterns, step limits and stop checks. Each test builds its own
 * expressions, so they can run in any order.
 */
#include "platform/ecma_reg_exp.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>

#include <string_view>

namespace {

// One row of the first table. For a match, `start` and `end` are the span of the whole match;
// `name` is printed when the row fails.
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
    // Unicode mode stays on in all four option sets, because fields left out of a designated
    // initialiser keep their defaults.
    const EcmaRegExp::Options plain{};
    const EcmaRegExp::Options multi{.caseSensitive = true, .multiLine = true};
    const EcmaRegExp::Options dotAll{.caseSensitive = true, .multiLine = false, .dotAll = true};
    const EcmaRegExp::Options fold{.caseSensitive = false};
    // In the first row the Arabic-Indic digit at 0 is passed over and the ASCII 3 gives 1-2. In
    // the chapter row, line two begins at 3, after the newline at 2. Its closing \s* first
    // swallows the newline at 12, but 13 is no line end, so it gives the newline back and the
    // match ends at 12.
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
        // The pattern is compiled inside the loop, so a row whose pattern is wrongly refused
        // throws here and ends the whole test, without its name being printed.
        const EcmaRegExp expression(c.pattern, c.options);
        const auto found = expression.match(c.subject);
        // A negative start asks for no match at all, and the row's `end` is then not looked at.
        if (c.start < 0) {
            EXPECT_FALSE(found.has_value()) << c.name;
        } else {
            // This must be an ASSERT, since the next lines dereference the result. It also means
            // that the first missing match leaves the later rows unchecked.
            ASSERT_TRUE(found.has_value()) << c.name;
            EXPECT_EQ(found->start(), c.start) << c.name;
            EXPECT_EQ(found->end(), c.end) << c.name;
        }
    }
}

TEST(EcmaRegExp, ReportsGroupsThatDidNotTakePartAndNamedGroups)
{
    // Only one side of the alternation can match, so on "xb" group 2 holds the b and group 1 took
    // no part.
    const EcmaRegExp either("(a)|(b)");
    EXPECT_EQ(either.captureCount(), 2);
    const auto found = either.match("xb");
    ASSERT_TRUE(found);
    // A group that took no part has no value, which differs from a group that matched the empty
    // string.
    EXPECT_FALSE(found->group(1).has_value());
    // The text is cut from the subject passed in here, so callers have to pass the same string
    // they searched.
    EXPECT_EQ(found->groupText("xb", 2), "b");
    // A number above captureCount() gives no value instead of an error.
    EXPECT_FALSE(found->group(3).has_value());

    // A named group is numbered like any other, so "year" can also be read as group 1. The
    // back-reference must repeat the same digits: "2024-2024" fits.
    const EcmaRegExp dated("(?<year>\\d{4})-\\k<year>");
    const auto repeated = dated.match("on 2024-2024");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->groupText("on 2024-2024", 1), "2024");
    // The match begins behind the three units of "on ".
    EXPECT_EQ(repeated->start(), 3);
}

TEST(EcmaRegExp, GlobalSearchStepsOverEmptyMatchesByCodePoint)
{
    // The units are a at 0, the emoji at 1 and 2, and b at 3, so the length is 4.
    const QString subject = QString::fromUtf8("a😀b");
    std::vector<qsizetype> starts;
    for (const auto& m : EcmaRegExp("").allMatches(subject)) {
        starts.push_back(m.start());
    }
    // An empty pattern matches before each code point and once at the very end. Offset 2 is
    // missing because it lies between the two halves of the emoji; stepping by unit would report
    // it.
    EXPECT_EQ(starts, (std::vector<qsizetype>{0, 1, 3, 4}));

    std::vector<QString> words;
    const QString text = "one, two,three";
    // The search begins at offset 4, just behind "one,", so the first word is not found. The spans
    // still count from the start of the whole text, which is why groupText gets `text` and not a
    // tail of it.
    for (const auto& m : EcmaRegExp("\\w+").allMatches(text, 4)) {
        words.push_back(m.groupText(text, 0));
    }
    EXPECT_EQ(words, (std::vector<QString>{"two", "three"}));
}

TEST(EcmaRegExp, RefusesInvalidPatternsAndEscapesLiterals)
{
    // In order: an open group, an open class, an escaped letter without a meaning, a doubled
    // quantifier, a lone backslash at the end, and a code point above the Unicode maximum of
    // 10FFFF.
    for (const QString& bad : {QString("("), QString("[a"), QString("\\q"), QString("a**"), QString("\\"),
                               QString("\\u{110000}")}) {
        // The error has to come from the constructor, not from the first search. The braces
        // matter: EcmaRegExp(bad) as a statement would declare a new variable called bad.
        EXPECT_THROW(EcmaRegExp{bad}, FormatError) << bad.toStdString();
    }
    // The literal contains each ECMAScript syntax character at least once, and a slash as well.
    const QString literal = "1+1=2? (a|b) [x] {y} $^.*\\/";
    // The escaped text is compiled with the default options. Unicode mode refuses needless escapes
    // of letters, so escape() cannot simply put a backslash before everything.
    const EcmaRegExp escaped(EcmaRegExp::escape(literal));
    const auto found = escaped.match("say " + literal);
    ASSERT_TRUE(found);
    // "say " is four units long, and the match must cover the literal to its last character.
    EXPECT_EQ(found->start(), 4);
    EXPECT_EQ(found->end(), 4 + literal.size());
}

TEST(EcmaRegExp, WithoutUnicodeModeIdentityEscapesStandForThemselves)
{
    EcmaRegExp::Options legacy;
    legacy.unicode = false;
    // The three escapes stand for q, - and a comma, which are found at offset 1 of the subject.
    const auto found = EcmaRegExp("\\q\\-\\,", legacy).match("aq-,");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->start(), 1);
    // With unicode mode on, which is the default, the same \q is an error.
    EXPECT_THROW(EcmaRegExp("\\q"), FormatError);
}

TEST(EcmaRegExp, ASearchOverItsTimeLimitCountsAsNoMatch)
{
    EcmaRegExp::Options limited;
    limited.timeLimitSteps = 1;
    // The 28 letters can be divided among the rounds of (a+)+ in 2^27 ways, over 134 million, and
    // each of them fails at the exclamation mark.
    const QString subject = QString(28, 'a') + "!";
    // This overload gives no match and no exception when the limit is hit; the overload with a
    // flag, used in the next test, tells the two outcomes apart.
    EXPECT_FALSE(EcmaRegExp("^(a+)+$", limited).match(subject).has_value());
    // The same limit on the same subject is enough for a pattern that needs no backtracking, so
    // the failure above comes from the runaway pattern and not from the limit being too small for
    // any search.
    EXPECT_TRUE(EcmaRegExp("^a+!$", limited).match(subject).has_value());
}

TEST(EcmaRegExp, ASearcherMatchesSubjectAfterSubjectAsAFreshSearchDoes)
{
    EcmaRegExp::Options limited;
    limited.timeLimitSteps = 1;
    const EcmaRegExp runaway("^(a+)+$", limited);
    const EcmaRegExp heading("^\\s*(\\d+)\\.?(.*)$", limited);
    // Both searchers live through all subjects below, so anything one search left behind would
    // show in a later one.
    EcmaRegExp::Searcher runawaySearcher(runaway);
    EcmaRegExp::Searcher headingSearcher(heading);
    // Each search gets its own time budget and sees only its own subject: a long
    // subject before a short one leaves nothing behind.
    const QStringList subjects = {QString(28, 'a') + "!", " 12. Twelve and more", "", "7", QString(28, 'a'), "x 3"};
    for (const QString& subject : subjects) {
        // Besides the start, each subject is searched from 2 and from one past its end. For "" and
        // "7" the 2 also lies beyond the end, so such offsets must be accepted. The test only asks
        // that both ways agree, not what they find.
        for (qsizetype from : {qsizetype(0), qsizetype(2), subject.size() + 1}) {
            // The flags are declared outside the loop over the expressions, so the heading search
            // is handed flags that the runaway search may have set to true.
            bool freshTimedOut = false;
            bool reusedTimedOut = false;
            // The pairs hold pointers, so copying them in the loop does not copy a searcher and
            // its state carries on.
            for (auto [expression, searcher] : {std::pair{&runaway, &runawaySearcher}, std::pair{&heading, &headingSearcher}}) {
                const auto fresh = expression->match(subject, from, freshTimedOut);
                const auto reused = searcher->match(subject, from, reusedTimedOut);
                EXPECT_EQ(reusedTimedOut, freshTimedOut) << subject.toStdString();
                // The groups of both results are read next, so a difference here has to end the
                // test.
                ASSERT_EQ(reused.has_value(), fresh.has_value()) << subject.toStdString() << " " << from;
                if (fresh) {
                    EXPECT_EQ(reused->groups.size(), fresh->groups.size());
                    for (size_t g = 0; g < fresh->groups.size(); ++g) {
                        EXPECT_EQ(reused->group(int(g)).has_value(), fresh->group(int(g)).has_value());
                        // A group that took no part has no offsets to compare.
                        if (fresh->group(int(g))) {
                            EXPECT_EQ(reused->group(int(g))->start, fresh->group(int(g))->start);
                            EXPECT_EQ(reused->group(int(g))->end, fresh->group(int(g))->end);
                        }
                    }
                }
            }
        }
    }
    bool timedOut = false;
    // A search that ran out of time must leave the searcher usable: the next call on the same
    // object finds "aaa" and sets the flag back to false.
    EXPECT_FALSE(runawaySearcher.match(QString(28, 'a') + "!", 0, timedOut));
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(runawaySearcher.match(QString(3, 'a'), 0, timedOut));
    EXPECT_FALSE(timedOut);
}

TEST(EcmaRegExp, AStopCheckEndsARunawaySearchAndIsAskedBeforeOneStarts)
{
    const QString subject = QString(40, 'a') + "!";
    int asked = 0;
    // The first three calls answer false and the fourth answers true.
    const EcmaRegExp::StopCheck stopSoon = [&asked] { return ++asked > 3; };
    // There is no x in the subject, so the search would try every choice of 25 ends among 40
    // letters, about 40 billion, before giving up. The stop check has to break in during that
    // work.
    EXPECT_THROW(EcmaRegExp("(.*a){25}x").allMatches(subject, 0, stopSoon), EcmaSearchStoppedError);
    // Exactly four calls: once the check has answered true, it is not asked again.
    EXPECT_EQ(asked, 4);
    // This search would succeed on its first character, so the exception can only arise if the
    // check is asked before the search starts.
    EXPECT_THROW(EcmaRegExp("a").match(subject, 0, [] { return true; }), EcmaSearchStoppedError);
    const EcmaRegExp::StopCheck never = [] { return false; };
    // A check that keeps answering false leaves the result unchanged: one match for each of the 40
    // letters and none for the exclamation mark.
    EXPECT_EQ(EcmaRegExp("a").allMatches(subject, 0, never).size(), 40u);
}

// Each case's result as node (V8) gives it for the same pattern, flags (always with "u")
// and subject: "none", "error", or every group's span, "." for one that took no part.
// Where ICU cannot follow, `icu` is what we give instead: look-behind must have a bounded
// length; a back-reference to a group that took no part fails instead of matching empty;
// a quantified group keeps the captures of earlier iterations and of an empty last one.
TEST(EcmaRegExp, AgreesWithAnEcmaScriptEngineOnATableOfCases)
{
    using namespace std::literals;
    struct Case {
        // Views made with the sv suffix carry their length, so the rows with a NUL character keep
        // it. Some literals are written in two pieces because a \x escape takes as many hex digits
        // as follow; without the break, the b after \x000A would become part of it.
        std::u16string_view pattern;
        const char* flags;
        std::u16string_view subject;
        const char* result;
        // Left null when our result equals the one in `result`.
        const char* icu = nullptr;
    };
    // A row to read by: (a|ab)(c|bcd)(d*) on "abcd" takes a as 0-1, fails with c at 1, takes bcd
    // as 1-4 and leaves d* empty at the end, which gives "0-4 0-1 1-4 4-4". In the zaacbbbcac row
    // the last round is "ac" at 8-10; V8 clears the b group for it, while ICU still reports 4-7
    // from the round before.
    const Case cases[] = {
        {u"(?<=a+)b"sv, "", u"aaab"sv, "3-4", "error"},
        {u"(?<=a)b"sv, "", u"ab"sv, "1-2"},
        {u"(?<!a)b"sv, "", u"ab cb"sv, "4-5"},
        {u"(?<=\\d{1,3})x"sv, "", u"12x"sv, "2-3"},
        {u"(a)?b\\1"sv, "", u"b"sv, "0-1 .", "none"},
        {u"(a)?b\\1"sv, "", u"aba"sv, "0-3 0-1"},
        {u"(?:(a)|b)\\1c"sv, "", u"bc"sv, "0-2 .", "none"},
        {u"\u00DF"sv, "i", u"SS"sv, "none"},
        {u"\u00DF"sv, "i", u"\u00DF"sv, "0-1"},
        {u"\u00DF"sv, "i", u"\u1E9E"sv, "0-1"},
        {u"ss"sv, "i", u"\u00DF"sv, "none"},
        {u"s"sv, "i", u"\u017F"sv, "0-1"},
        {u"k"sv, "i", u"\u212A"sv, "0-1"},
        {u"[a-z]+"sv, "i", u"ABC"sv, "0-3"},
        {u"[\u00DF]"sv, "i", u"ss"sv, "none"},
        {u"\uFB00"sv, "i", u"FF"sv, "none"},
        {u"\u01C5"sv, "i", u"\u01C6"sv, "0-1"},
        {u"\\u{DF}"sv, "i", u"SS"sv, "none"},
        {u"\u03A3"sv, "i", u"\u03C2"sv, "0-1"},
        {u"\u0390"sv, "i", u"\u0390"sv, "0-1"},
        {u"(a*)*b"sv, "", u"aab"sv, "0-3 0-2", "0-3 2-2"},
        {u"(a*)+b"sv, "", u"aab"sv, "0-3 0-2", "0-3 2-2"},
        {u"(a|ab)(c|bcd)(d*)"sv, "", u"abcd"sv, "0-4 0-1 1-4 4-4"},
        {u"(z)((a+)?(b+)?(c))*"sv, "", u"zaacbbbcac"sv, "0-10 0-1 8-10 8-9 . 9-10", "0-10 0-1 8-10 8-9 4-7 9-10"},
        {u"^(?:a|ab)*c"sv, "", u"abac"sv, "0-4"},
        {u"\\bfoo\\b"sv, "", u"a foo b"sv, "2-5"},
        {u"(?<year>\\d{4})-(?<m>\\d\\d)"sv, "", u"on 2024-05"sv, "3-10 3-7 8-10"},
        {u"\\k<x>(?<x>a)"sv, "", u"a"sv, "0-1 0-1"},
        {u"(a)|b"sv, "", u"b"sv, "0-1 ."},
        {u"a{2,}"sv, "", u"aaaa"sv, "0-4"},
        {u"a{,2}"sv, "", u"a{,2}"sv, "error"},
        {u"x*"sv, "", u"xxy"sv, "0-2"},
        {u"[\\d-z]+"sv, "", u"1-z"sv, "error"},
        {u"\\p{L}+"sv, "", u"h\u00E9llo1"sv, "0-5"},
        {u"\\P{L}+"sv, "", u"h\u00E9llo12"sv, "5-7"},
        {u"\\p{Lu}"sv, "i", u"a"sv, "0-1"},
        {u"[^\\s]+"sv, "", u"  ab  "sv, "2-4"},
        {u"\\S+"sv, "", u" \u00A0ab"sv, "2-4"},
        {u"."sv, "", u"\x000D" u""sv, "none"},
        {u"^"sv, "m", u"a\x000A" u"b"sv, "0-0"},
        {u"$"sv, "", u"ab"sv, "2-2"},
        {u"a$"sv, "m", u"a\x000D" u"\x000A" u"b"sv, "0-1"},
        {u"\\0"sv, "", u"a\x0000" u""sv, "1-2"},
        {u"[\\b]"sv, "", u"a\x0008" u""sv, "1-2"},
        {u"\\W"sv, "i", u"\u017F"sv, "none"},
        {u"[\\w]"sv, "i", u"K"sv, "0-1"},
        {u"\\cA"sv, "", u"\x0001" u""sv, "0-1"},
        {u"(?:)"sv, "", u"abc"sv, "0-0"},
        {u"a|"sv, "", u"b"sv, "0-0"},
        {u"[\U0001F600-\U0001F602]"sv, "", u"x\U0001F601"sv, "1-3"},
        {u"^.{2}$"sv, "", u"\U0001F600a"sv, "0-3"},
        {u"\\u{1F600}+"sv, "", u"\U0001F600\U0001F600"sv, "0-4"},
        {u"(?=(a+))a*b\\1"sv, "", u"baaabac"sv, "3-6 3-4"},
        {u"(.*?)a(?!(a+)b\\2c)\\2(.*)"sv, "", u"baaabaac"sv, "0-8 0-2 . 3-8", "none"},
        {u"(a+)+b"sv, "", u"aaab"sv, "0-4 0-3"},
        {u"[\\u{1F600}-\\u{1F64F}]"sv, "", u"\U0001F642"sv, "0-2"},
        {u"\\u0041"sv, "", u"A"sv, "0-1"},
        {u"[\\--\\/]"sv, "", u"."sv, "0-1"},
        {u"[a\\-z]"sv, "", u"-"sv, "0-1"},
        {u"\\/"sv, "", u"/"sv, "0-1"},
        {u"(?<a>.)\\k<a>"sv, "", u"xaa"sv, "1-3 1-2"},
        {u"((a)|b)+"sv, "", u"ab"sv, "0-2 1-2 .", "0-2 1-2 0-1"},
        {u"(a)|(b)"sv, "", u"b"sv, "0-1 . 0-1"},
    };
    for (const Case& c : cases) {
        // The length is passed along so that a NUL inside the text does not end it.
        const QString pattern = QString::fromUtf16(c.pattern.data(), qsizetype(c.pattern.size()));
        const QString subject = QString::fromUtf16(c.subject.data(), qsizetype(c.subject.size()));
        const std::string flags = c.flags;
        EcmaRegExp::Options options;
        options.caseSensitive = flags.find('i') == std::string::npos;
        options.multiLine = flags.find('m') != std::string::npos;
        options.dotAll = flags.find('s') != std::string::npos;
        QString result;
        // Compiling happens inside the try as well, because that is where a refused pattern
        // throws. Only FormatError counts as "error"; another exception fails the test.
        try {
            const auto found = EcmaRegExp(pattern, options).match(subject);
            if (!found) {
                result = QStringLiteral("none");
            } else {
                QStringList spans;
                for (const auto& group : found->groups) {
                    spans << (group ? QStringLiteral("%1-%2").arg(group->start).arg(group->end) : QStringLiteral("."));
                }
                result = spans.join(u' ');
            }
        } catch (const FormatError&) {
            result = QStringLiteral("error");
        }
        // A failing row does not end the loop, so one run reports every row that differs.
        EXPECT_EQ(result.toStdString(), c.icu ? c.icu : c.result) << "/" << pattern.toStdString() << "/" << flags << "u on \""
                                                  << subject.toStdString() << "\"";
    }
}
