#include "reader_core/src/layout/reader_text_rule/reader_text_rule_worker.h"

#include "tests/support/async_test.h"

#include <gtest/gtest.h>

namespace {

ReaderTextRule replaceRule(const QString& pattern, const QString& replacement)
{
    ReaderTextRule rule;
    rule.id = QStringLiteral("r");
    rule.name = QStringLiteral("r");
    rule.pattern = pattern;
    rule.regex = true;
    rule.replacement = replacement;
    return rule;
}

std::shared_ptr<const ReaderRuleText> plainText(const QString& text)
{
    const auto style = std::make_shared<const TextStyle>();
    return std::make_shared<const ReaderRuleText>(text, QList<ReaderRuleText::Style>(text.size(), style));
}

} // namespace

TEST(ReaderTextRuleWorker, AppliesRulesAndKeepsStylesOnThisThread)
{
    ReaderTextRuleWorker worker;
    const auto text = plainText(QStringLiteral("one two"));
    ReaderTextRule bold = replaceRule(QStringLiteral("two"), QString());
    bold.replacement.reset();
    bold.bold = true;
    const auto result = runTask(worker.apply(text, {replaceRule(QStringLiteral("o(n)e"), QStringLiteral("[$1]")), bold}, false));
    EXPECT_EQ(result->text(), QStringLiteral("[n] two"));
    EXPECT_EQ(result->styles()[0], text->styles()[0]) << "untouched styles keep their identity";
    EXPECT_EQ(result->styles()[4]->fontWeight, 700);
    EXPECT_EQ(result->styles()[4], result->styles()[6]) << "one decorated style per source style";
    EXPECT_EQ(result->starts()[1], 0u);
    EXPECT_EQ(result->ends()[1], 3u);

    EXPECT_EQ(runTask(worker.apply(text, {replaceRule(QStringLiteral("zzz"), QStringLiteral("y"))}, false)), text);
    EXPECT_EQ(runTask(worker.apply(plainText(QString()), {replaceRule(QStringLiteral("a"), QStringLiteral("b"))}, false))
                  ->text(),
              QString());
}

TEST(ReaderTextRuleWorker, RunawayPatternTimesOutAndTheNextRequestGetsANewWorker)
{
    ReaderTextRuleWorker worker(std::chrono::milliseconds(300));
    const auto text = plainText(QString(40, u'a') + u'!');
    EXPECT_THROW(runTask(worker.apply(text, {replaceRule(QStringLiteral("(.*a){25}x"), QStringLiteral("x"))}, false)),
                 ReaderTextRuleTimeoutError);
    const auto next = runTask(worker.apply(text, {replaceRule(QStringLiteral("!"), QStringLiteral("?"))}, false));
    EXPECT_EQ(next->text(), QString(40, u'a') + u'?');

    worker.dispose();
    try {
        runTask(worker.apply(text, {replaceRule(QStringLiteral("!"), QStringLiteral("?"))}, false));
        FAIL() << "a disposed worker answered";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Text rule worker closed"));
    }
}
