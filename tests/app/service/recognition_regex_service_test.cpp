/*
 * These tests run RecognitionRegexService against a library database that is removed before each
 * test and closed after it. The first two feed whole texts to extractChapters and compare the
 * titles and contents that come back, first for texts without headings and then for texts with
 * them. The last one reads title and author from text and file name, then inserts a rule of its
 * own to show that rule order decides.
 */
#include "app/service/recognition_regex_service.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "tests/support/async_test.h"
#include "tests/support/text_literal.h"
#include "tests/support/removed_library_database.h"

#include <gtest/gtest.h>

#include <QFile>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

// The built-in rules of a new library.
class RecognitionRegexServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A rule inserted by one test would otherwise still be in the database when the next one
        // starts and could change what it finds.
        removeLibraryDatabase();
    }
    void TearDown() override { runTask(DatabaseController::instance().closeDatabase()); }

    QList<TxtChapter> chapters(const QString& text) { return runTask(service.extractChapters(text)); }

    RecognitionRegexService service;
};

} // namespace

TEST_F(RecognitionRegexServiceTest, TextsWithoutHeadingsAreCutIntoNumberedPartsFrom120000Units)
{
    struct Case {
        qsizetype size;
        bool pairAtCut; // a surrogate pair across the 60000-unit offset
        QList<qsizetype> partSizes; // empty: one untitled chapter with the whole text
    };
    // 119999 is one unit below the limit and stays whole. In the last case a cut at 60000 would
    // split the pair, so the first part takes one unit more; the second then runs from 60001 to
    // 120001 and leaves 9999.
    const Case cases[] = {
        {119999, false, {}},
        {120000, false, {60000, 60000}},
        {130000, false, {60000, 60000, 10000}},
        {130000, true, {60001, 60000, 9999}},
    };
    for (const Case& c : cases) {
        QString text(c.size, u'x');
        if (c.pairAtCut) {
            text[59999] = QChar(0xD83D);
            text[60000] = QChar(0xDE00);
        }
        const QList<TxtChapter> result = chapters(text);
        if (c.partSizes.isEmpty()) {
            ASSERT_EQ(result.size(), 1) << c.size;
            EXPECT_EQ(result[0].title, std::nullopt);
            EXPECT_EQ(result[0].content, text);
            continue;
        }
        ASSERT_EQ(result.size(), c.partSizes.size()) << c.size;
        // Joining the parts shows that no unit is lost or doubled at a cut. This works because the
        // text has no space at its ends or cuts for trimming to remove.
        QString joined;
        for (qsizetype i = 0; i < result.size(); ++i) {
            EXPECT_EQ(result[i].title, QString::number(i + 1));
            EXPECT_EQ(result[i].content.size(), c.partSizes[i]) << c.size << " part " << i;
            EXPECT_FALSE(result[i].content.front().isLowSurrogate()) << "no part starts inside a pair";
            joined += result[i].content;
        }
        EXPECT_EQ(joined, text);
    }
    // Parts are trimmed; a part of nothing but space stays, empty.
    const QList<TxtChapter> spaced = chapters(QString(60000, u'a') + QString(60000, u' ') + lit(" b "));
    // The text has 60000 + 60000 + 3 = 120003 units, so it is cut at 60000 and 120000. The middle
    // part is all spaces and the last is " b " before trimming.
    ASSERT_EQ(spaced.size(), 3);
    EXPECT_EQ(spaced[1].content, QString());
    EXPECT_EQ(spaced[2].content, lit("b"));
    ASSERT_EQ(chapters(QString()).size(), 1);
    EXPECT_EQ(chapters(QString())[0].content, QString());
}

TEST_F(RecognitionRegexServiceTest, TheBuiltInRulesFindHeadingsAndSplitAtThem)
{
    // The line ends are mixed on purpose: "\n", "\r\n" and a lone "\r". The lone one must end a
    // line too, or "=== Prologue ===" would not stand on a line of its own and be found. The
    // closing "*** ***" line shows up neither as a chapter nor in the content of the last one.
    const QList<TxtChapter> split =
        chapters(lit("\n\n第十二章 风起\n 风 \r\nChapter 3: The Road\r=== Prologue ===\nend\n*** ***\n"));
    ASSERT_EQ(split.size(), 3);
    EXPECT_EQ(split[0].title, std::nullopt) << "blank lines before the first heading still make a chapter";
    EXPECT_EQ(split[0].content, QString());
    EXPECT_EQ(split[1].title, lit("第十二章 风起"));
    EXPECT_EQ(split[1].content, lit("风"));
    EXPECT_EQ(split[2].title, lit("Prologue")) << "a heading with nothing under it loses its title";
    EXPECT_EQ(split[2].content, lit("end"));

    // A text that starts with a heading gets no untitled chapter in front, so two headings give
    // two chapters.
    const QList<TxtChapter> direct = chapters(lit("Chapter 1: A\none\nChapter 2: B\ntwo"));
    ASSERT_EQ(direct.size(), 2);
    EXPECT_EQ(direct[0].title, lit("Chapter 1: A"));
    EXPECT_EQ(direct[1].content, lit("two"));
    // Both headings have nothing under them, so no chapter is left and the list is empty, unlike
    // the empty text above, which gives one chapter.
    EXPECT_TRUE(chapters(lit("第一章 甲\n第二章 乙\n")).isEmpty());
}

TEST_F(RecognitionRegexServiceTest, TitleAndAuthorComeFromTheFirstFiftyLinesOrTheFileName)
{
    const TxtBookMetadata byName = runTask(service.extractTxtMetadata(lit("just text\n"), lit("/books/Title - Author.txt")));
    EXPECT_EQ(byName.title, lit("Title"));
    EXPECT_EQ(byName.author, lit("Author"));

    const TxtBookMetadata plain = runTask(service.extractTxtMetadata(lit("just text"), lit("/any/where/My Book.txt")));
    EXPECT_EQ(plain.title, lit("My Book"));
    EXPECT_EQ(plain.author, std::nullopt);

    QString lines;
    for (int i = 0; i < 50; ++i) {
        lines += (i == 10 ? lit("作者：某人") : lit("text")) + u'\n';
    }
    const auto labelled = runTask(service.parseTxtMetadata(lines + lit("书名：Late"), lit("x.txt")));
    ASSERT_TRUE(labelled);
    EXPECT_EQ(labelled->author, lit("某人"));
    EXPECT_EQ(labelled->title, std::nullopt) << "line 51 is not read";
    // With no matching rule parseTxtMetadata answers nullopt, while extractTxtMetadata above still
    // made a title from the bare file name.
    EXPECT_EQ(runTask(service.parseTxtMetadata(lit("text"), lit("plain.txt"))), std::nullopt);

    // A rule placed first wins even when a later one also matches.
    runTask(Ops::insertRecognitionRegexRule(
        {{lit("rule_id"), lit("first")}, {lit("target"), lit("title")}, {lit("source"), lit("content")},
         {lit("pattern"), lit("^(Big) (Book)$")}, {lit("groupIndex"), 2}, {lit("enabled"), 1}, {lit("caseSensitive"), 0},
         {lit("sortOrder"), -1}, {lit("createTime"), lit("2024-01-01T00:00:00")}}));
    EXPECT_EQ(runTask(service.parseTxtMetadata(lit("书名：Other\nbig book"), lit("a.b.txt")))->title, lit("book"));
    // Just the part after the last dot goes. A name that is nothing but an extension becomes
    // empty, and a final dot with nothing after it is kept.
    EXPECT_EQ(RecognitionRegexService::withoutLastExtension(lit("a.b.txt")), lit("a.b"));
    EXPECT_EQ(RecognitionRegexService::withoutLastExtension(lit(".txt")), QString());
    EXPECT_EQ(RecognitionRegexService::withoutLastExtension(lit("name.")), lit("name."));

    const std::vector<TxtRecognitionRule> all = runTask(service.loadNativeRules());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().ruleId, lit("first"));
    EXPECT_EQ(all.back().target, lit("chapter"));
}
