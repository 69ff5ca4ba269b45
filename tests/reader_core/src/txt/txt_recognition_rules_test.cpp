/*
 * Feeds hand-made rules and lines to the rule set and compares what it answers with known results.
 * The first tests go from a table row to a single rule, then to whole sets, where order, fallback
 * and trimming decide which rule answers. The last test pits the pre-check against the full
 * expressions on thousands of generated lines, first pattern by pattern and then through
 * chapterTitle. The rule helper builds the rules for all but the row test.
 */
#include "reader_core/src/txt/txt_recognition_rules.h"

#include "reader_core/src/txt/txt_heading_pre_check.h"
#include "reader_core/src/txt/txt_white_space.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

// Leaves enabled and caseSensitive at the defaults of the struct, so a test that needs another
// value sets it afterwards, as the disabled rule below does.
TxtRecognitionRule rule(QString id, QString target, QString source, QString pattern, qint64 group = 1,
                        qint64 sortOrder = 0)
{
    TxtRecognitionRule r;
    r.ruleId = std::move(id);
    r.target = std::move(target);
    r.source = std::move(source);
    r.pattern = std::move(pattern);
    r.groupIndex = group;
    r.sortOrder = sortOrder;
    return r;
}

} // namespace

TEST(TxtRecognitionRule, MapFormMatchesTheTableColumns)
{
    // The row mixes odd values on purpose: a null groupIndex must read as 1, an enabled of 2 must
    // read as false, and the extra createTime key must not make parsing fail.
    const QVariantMap row{{"rule_id", "r1"}, {"target", "title"}, {"source", "content"}, {"pattern", "^(.+)$"},
                          {"groupIndex", QVariant()}, {"enabled", qint64(2)}, {"createTime", "2024"}};
    const auto parsed = TxtRecognitionRule::fromMap(row);
    EXPECT_EQ(parsed.groupIndex, 1);
    EXPECT_FALSE(parsed.enabled);
    EXPECT_FALSE(parsed.caseSensitive);
    // The round trip starts from the parsed rule, not from the row, because the row's null group
    // and its 2 have by then become 1 and false.
    EXPECT_EQ(TxtRecognitionRule::fromMap(parsed.toMap()), parsed);
    EXPECT_TRUE(TxtRecognitionRule::fromMap({{"rule_id", "r"}, {"target", "t"}, {"source", "s"}, {"pattern", "p"}}).enabled);
    // Values of the wrong type are refused, not converted: the number 1 is no rule_id, and the
    // string "1" below is no sortOrder.
    EXPECT_THROW(TxtRecognitionRule::fromMap({{"rule_id", 1}, {"target", "t"}, {"source", "s"}, {"pattern", "p"}}),
                 ArgumentError);
    EXPECT_THROW(TxtRecognitionRule::fromMap(
                     {{"rule_id", "r"}, {"target", "t"}, {"source", "s"}, {"pattern", "p"}, {"sortOrder", "1"}}),
                 ArgumentError);
}

TEST(TxtRecognitionRules, TriesRulesInSortOrderAndSkipsBrokenOnes)
{
    // The rules are handed over out of order, so the answers below depend on sorting by sortOrder.
    // The broken and disabled ones have the lowest numbers, so they would come first if they were
    // kept.
    auto late = rule("late", "title", "content", "^(.+)$", 1, 2);
    auto first = rule("first", "title", "content", "^Title: (.+)$", 1, 0);
    auto second = rule("second", "title", "fileName", "^(.+)$", 1, 0);
    auto broken = rule("broken", "title", "content", "^(", 1, -1);
    auto disabled = rule("disabled", "title", "content", "^(.+)$", 1, -5);
    disabled.enabled = false;
    const TxtRecognitionRules rules({late, first, second, broken, disabled});
    // Five rules go in and three stay: "^(" does not compile, and the disabled rule is left out.
    EXPECT_EQ(rules.size(), 3);
    // "first" finds nothing, so the file-name rule answers before "late" sees the lines.
    EXPECT_EQ(rules.metadata("title", {"Chapter 1", "text"}, "My Book"), "My Book");
    // Rules "first" and "second" share sortOrder 0, yet "first" has to answer; otherwise the
    // result would be "file". Its group captures " Found  ", and the spaces around the word are
    // trimmed.
    EXPECT_EQ(rules.metadata("title", {"x", "Title:  Found  "}, "file"), "Found");
    EXPECT_EQ(rules.metadata("author", {"x"}, "file"), std::nullopt);

    // The only matching line is the 51st, after 50 others, and it must not be reached. The set
    // holds just a content rule, so no file name can stand in and the answer is nullopt.
    QStringList lines(50, "nothing");
    lines << "Title: Too Late";
    const TxtRecognitionRules onlyContent({first});
    EXPECT_EQ(onlyContent.metadata("title", lines, "f"), std::nullopt);
}

TEST(TxtRecognitionRules, GroupsFallBackToTheWholeMatchAndBlankResultsGoOn)
{
    // Rule g3 asks for group 3 of a pattern with one group, so the whole match "by Ann" is used.
    // For the title, "T:   " matches both rules but captures only spaces, which counts as no
    // answer; the search goes on until the second rule captures " Real" from the next line.
    const TxtRecognitionRules rules({rule("g3", "author", "content", "by (\\w+)", 3, 0),
                                     rule("blank", "title", "content", "^T:(\\s*)$", 1, 0),
                                     rule("fallback", "title", "content", "^T:(.*)$", 1, 1)});
    EXPECT_EQ(rules.metadata("author", {"written by Ann"}, "f"), "by Ann");
    EXPECT_EQ(rules.metadata("title", {"T:   ", "T: Real"}, "f"), "Real");
}

TEST(TxtRecognitionRules, ChapterHeadingsLoseTheirDecorations)
{
    // Rule "eq" captures the equals signs along with the text, so their absence from the result
    // shows that chapterTitle strips them. Rule "other" would match any line that isn't empty, but
    // its source is the file name; "plain text" giving nullopt proves it has no say over chapter
    // lines.
    const TxtRecognitionRules rules({rule("eq", "chapter", "content", "^\\s*(=+.*=+)\\s*$", 1, 0),
                                     rule("cn", "chapter", "content",
                                          "^\\s*=*\\s*第[零一二三四五六七八九十百千万\\d]+[章节卷部集回话]\\s*.*?=*\\s*$", 0, 1),
                                     rule("other", "chapter", "fileName", "^(.+)$", 1, 2)});
    EXPECT_EQ(rules.chapterTitle("== Chapter One =="), "Chapter One");
    // An empty title is not the same as nullopt: the line did match a chapter rule, but nothing is
    // left once the decorations are gone.
    EXPECT_EQ(rules.chapterTitle("===="), "");
    EXPECT_EQ(rules.chapterTitle(QString::fromUtf8("  第十二章 重逢")), QString::fromUtf8("第十二章 重逢"));
    EXPECT_EQ(rules.chapterTitle("plain text"), std::nullopt);
}

TEST(TxtRecognitionRules, ARuleThatRunsOutOfTimeIsDroppedForTheRun)
{
    // Nested quantifiers backtrack without end on a long run of "a" that fails at its end;
    // the time limit counts engine steps, not the clock.
    const TxtRecognitionRules rules({rule("runaway", "chapter", "content", "^(a+)+$", 1, 0),
                                     rule("plain", "chapter", "content", "^(Chapter \\d+)", 1, 1)});
    // Both patterns compile, so both rules are there at first; the drop to one below can only come
    // from the matching in between.
    ASSERT_EQ(rules.size(), 2);
    // A run of 40 letters can be split into groups in 2^39 ways, and the closing "!" makes each of
    // them fail, so the expression can't finish within its limit.
    const QString hostile = QString(40, QLatin1Char('a')) + QLatin1Char('!');
    EXPECT_EQ(rules.chapterTitle(hostile), std::nullopt);
    EXPECT_EQ(rules.size(), 1) << "the runaway rule is not tried on the next line";
    EXPECT_EQ(rules.chapterTitle("Chapter 7"), "Chapter 7");
    EXPECT_EQ(rules.chapterTitle("aaaa"), std::nullopt) << "its matches are gone with it";
}

namespace {

// Lines shaped like headings and near misses: an opening of spaces of several kinds or
// decorations, a heading word (mixed case, with the long s and the Kelvin sign, which
// fold to Latin letters), numerals, then prose, symbols, a character outside the BMP and
// closing decorations, each part left out or put in at random.
QStringList generatedHeadingLines(int count)
{
    const QStringList openings = {"", " ", "\t", QString::fromUtf8("\u3000\u3000"), QString::fromUtf8("\u00A0"),
                                  QString::fromUtf8("\uFEFF"), "=", "== ", "***", " * ", QString::fromUtf8("\u2028")};
    const QStringList heads = {QString::fromUtf8("第"), "chapter", "CHAP", "Section", QString::fromUtf8("\u017Fec"),
                               "part", "PART", "sec", QString::fromUtf8("\u212A"), "k", QString::fromUtf8("◆"),
                               QString::fromUtf8("§"), QString::fromUtf8("●"), "==", "***", "x", QString::fromUtf8("他")};
    const QStringList numbers = {QString::fromUtf8("十二"), "7", "42", "IV", "x", QString::fromUtf8("百")};
    const QStringList marks = {QString::fromUtf8("章"), QString::fromUtf8("回"), ":", "-", ".", " ", "", "!"};
    const QStringList tails = {QString::fromUtf8(" 重逢"), " The road", QString::fromUtf8("他走了很远的路，"),
                               QString::fromUtf8("𠀀"), " ", "=", "==", "***", "(", "]", QString::fromUtf8("\u3000")};
    QStringList lines;
    // The fixed seed makes one build produce the same lines on every run, so a failure can be
    // repeated. The unsigned arithmetic wraps at 32 bits, which is well defined.
    quint32 seed = 2024;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after very few steps (the lowest just
        // alternates), and the callers take small remainders that depend on them, so the lowest
        // eight are dropped.
        return seed >> 8;
    };
    // About one call in four gives an empty string, which is how a part gets left out.
    const auto pick = [&](const QStringList& from) { return next() % 4 == 0 ? QString() : from[int(next() % from.size())]; };
    for (int i = 0; i < count; ++i) {
        QString line = pick(openings) + pick(heads) + pick(numbers) + pick(marks);
        // Adds none to three tails, and the same one may come up again.
        for (int k = int(next() % 4); k > 0; --k) {
            line += tails[int(next() % tails.size())];
        }
        lines << line;
    }
    return lines;
}

} // namespace

TEST(TxtRecognitionRules, ThePreCheckNeverTurnsAwayALineTheRuleMatches)
{
    struct Case {
        const char* pattern;
        bool caseSensitive;
        bool checked;  // whether the pattern's opening is understood
    };
    // The first five entries must stay first: the stricter counts and the second half of the test
    // pick them by position.
    const Case cases[] = {
        // The rules a new library starts with.
        {R"(^\s*=*\s*第[零一二三四五六七八九十百千万\d]+[章节卷部集回话]\s*.*?=*\s*$)", false, true},
        {R"(^\s*(?:chapter|chap|section|sec|part)\s*[\dIVXLCDM]+\s*[-:.\s].*$)", false, true},
        {R"(^\s*={2,}\s*(.+?)\s*={2,}\s*$)", false, true},
        {R"(^\s*[*]{3,}\s*(.*?)\s*[*]{3,}\s*$)", false, true},
        {R"(^\s*(?:◆|◇|■|□|○|●|◎|※|§|▣|▤)\s*(.*?)\s*$)", false, true},
        // Case, classes, named groups, counted and lazy quantifiers, escapes, no anchor.
        {R"(^\s*(?:chapter|sec)\s*\d+)", true, true},
        {R"(^[^=\s]{2}.*$)", false, true},
        {R"(^\s{0,2}?(?<word>k)\.?)", false, true},
        {R"(^[\u3000 ]*\*\s*x)", false, true},
        {R"(第\d+章)", false, true},
        {R"(Part\s+[IVX]+)", false, true},
        {R"(^.\s*)", false, true},
        {R"(^𠀀)", false, true},
        // Openings left to the expression alone.
        {R"(^(?=x)x|\d)", false, false},
        {R"(^\s*(x)?\1)", false, false},
        {R"(^\s*$)", false, false},
        {R"(^(?:\s*x|y))", false, false},
        {R"(^\bx)", false, false},
    };
    const QStringList lines = generatedHeadingLines(4000);
    for (const Case& c : cases) {
        const QString pattern = QString::fromUtf8(c.pattern);
        SCOPED_TRACE(pattern.toStdString());
        // The pre-check and the expression get the same options; with different case handling the
        // comparison would mean nothing.
        const auto options = TxtRecognitionRules::expressionOptions(c.caseSensitive);
        const auto check = TxtHeadingPreCheck::forPattern(pattern, options);
        ASSERT_EQ(check.has_value(), c.checked);
        if (!check) {
            continue;
        }
        const EcmaRegExp expression(pattern, options);
        int turnedAway = 0;
        int matched = 0;
        for (const QString& line : lines) {
            const bool matches = expression.hasMatch(line);
            matched += matches;
            if (!check->mayMatch(line)) {
                ++turnedAway;
                // The promise goes one way only. Letting a line through that doesn't match costs
                // just a run of the expression, but turning away a matching line would lose a
                // heading.
                ASSERT_FALSE(matches) << "turned away a matching line: " << line.toStdString();
            }
        }
        EXPECT_GT(turnedAway, 0);
        // Compares the element's address with the array, which works because c is a reference; a
        // copy would have an address of its own.
        if (&c < cases + 5) {
            // It must earn its keep: most generated lines start with prose or a wrong word.
            EXPECT_GT(turnedAway, lines.size() / 2);
            // Keeps the test from passing on lines that never match, where turning everything away
            // would look right.
            EXPECT_GT(matched, 10);
        }
    }

    // Through the rules, in order: a line is a heading when an expression matches it with
    // more than space.
    std::vector<TxtRecognitionRule> rules;
    std::vector<EcmaRegExp> expressions;
    for (int i = 0; i < 5; ++i) {
        // The loop index serves as sortOrder and group 0 asks for the whole match, which is what
        // the plain expressions are asked for below.
        rules.push_back(rule(QString::number(i), "chapter", "content", QString::fromUtf8(cases[i].pattern), 0, i));
        expressions.emplace_back(rules.back().pattern, TxtRecognitionRules::expressionOptions(false));
    }
    const TxtRecognitionRules recognition(rules);
    for (const QString& line : lines) {
        bool heading = false;
        for (const EcmaRegExp& expression : expressions) {
            const auto found = expression.match(line);
            heading = heading || (found && !trimTxtWhiteSpace(found->groupText(line, 0)).isEmpty());
        }
        // Only the presence of a title is compared, since chapterTitle strips decorations and may
        // return an empty string for a matching line such as "====".
        ASSERT_EQ(recognition.chapterTitle(line).has_value(), heading) << line.toStdString();
    }
}
