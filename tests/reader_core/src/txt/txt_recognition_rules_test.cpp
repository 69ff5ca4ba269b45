#include "reader_core/src/txt/txt_recognition_rules.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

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
    const QVariantMap row{{"rule_id", "r1"}, {"target", "title"}, {"source", "content"}, {"pattern", "^(.+)$"},
                          {"groupIndex", QVariant()}, {"enabled", qint64(2)}, {"createTime", "2024"}};
    const auto parsed = TxtRecognitionRule::fromMap(row);
    EXPECT_EQ(parsed.groupIndex, 1);
    EXPECT_FALSE(parsed.enabled);
    EXPECT_FALSE(parsed.caseSensitive);
    EXPECT_EQ(TxtRecognitionRule::fromMap(parsed.toMap()), parsed);
    EXPECT_TRUE(TxtRecognitionRule::fromMap({{"rule_id", "r"}, {"target", "t"}, {"source", "s"}, {"pattern", "p"}}).enabled);
    EXPECT_THROW(TxtRecognitionRule::fromMap({{"rule_id", 1}, {"target", "t"}, {"source", "s"}, {"pattern", "p"}}),
                 ArgumentError);
    EXPECT_THROW(TxtRecognitionRule::fromMap(
                     {{"rule_id", "r"}, {"target", "t"}, {"source", "s"}, {"pattern", "p"}, {"sortOrder", "1"}}),
                 ArgumentError);
}

TEST(TxtRecognitionRules, TriesRulesInSortOrderAndSkipsBrokenOnes)
{
    auto late = rule("late", "title", "content", "^(.+)$", 1, 2);
    auto first = rule("first", "title", "content", "^Title: (.+)$", 1, 0);
    auto second = rule("second", "title", "fileName", "^(.+)$", 1, 0);
    auto broken = rule("broken", "title", "content", "^(", 1, -1);
    auto disabled = rule("disabled", "title", "content", "^(.+)$", 1, -5);
    disabled.enabled = false;
    const TxtRecognitionRules rules({late, first, second, broken, disabled});
    EXPECT_EQ(rules.size(), 3);
    // "first" finds nothing, so the file-name rule answers before "late" sees the lines.
    EXPECT_EQ(rules.metadata("title", {"Chapter 1", "text"}, "My Book"), "My Book");
    EXPECT_EQ(rules.metadata("title", {"x", "Title:  Found  "}, "file"), "Found");
    EXPECT_EQ(rules.metadata("author", {"x"}, "file"), std::nullopt);

    QStringList lines(50, "nothing");
    lines << "Title: Too Late";
    const TxtRecognitionRules onlyContent({first});
    EXPECT_EQ(onlyContent.metadata("title", lines, "f"), std::nullopt);
}

TEST(TxtRecognitionRules, GroupsFallBackToTheWholeMatchAndBlankResultsGoOn)
{
    const TxtRecognitionRules rules({rule("g3", "author", "content", "by (\\w+)", 3, 0),
                                     rule("blank", "title", "content", "^T:(\\s*)$", 1, 0),
                                     rule("fallback", "title", "content", "^T:(.*)$", 1, 1)});
    EXPECT_EQ(rules.metadata("author", {"written by Ann"}, "f"), "by Ann");
    EXPECT_EQ(rules.metadata("title", {"T:   ", "T: Real"}, "f"), "Real");
}

TEST(TxtRecognitionRules, ChapterHeadingsLoseTheirDecorations)
{
    const TxtRecognitionRules rules({rule("eq", "chapter", "content", "^\\s*(=+.*=+)\\s*$", 1, 0),
                                     rule("cn", "chapter", "content",
                                          "^\\s*=*\\s*第[零一二三四五六七八九十百千万\\d]+[章节卷部集回话]\\s*.*?=*\\s*$", 0, 1),
                                     rule("other", "chapter", "fileName", "^(.+)$", 1, 2)});
    EXPECT_EQ(rules.chapterTitle("== Chapter One =="), "Chapter One");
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
    ASSERT_EQ(rules.size(), 2);
    const QString hostile = QString(40, QLatin1Char('a')) + QLatin1Char('!');
    EXPECT_EQ(rules.chapterTitle(hostile), std::nullopt);
    EXPECT_EQ(rules.size(), 1) << "the runaway rule is not tried on the next line";
    EXPECT_EQ(rules.chapterTitle("Chapter 7"), "Chapter 7");
    EXPECT_EQ(rules.chapterTitle("aaaa"), std::nullopt) << "its matches are gone with it";
}
