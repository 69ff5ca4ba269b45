#include "reader_core/src/layout/reader_text_rule/reader_text_rule_worker.h"

#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <map>

namespace {

// Threads of this process named "reader-text-rules" (the kernel keeps 15 bytes), with
// the CPU time each has used, in seconds.
std::map<QString, double> ruleThreadCpu()
{
    std::map<QString, double> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "reader-text-rul"
            || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // Fields after the parenthesised name; utime and stime are the 14th and 15th.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) {
            out[tid] = (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
        }
    }
    return out;
}

// Waits until every rule thread alive now has ended, or has used `budget` more CPU
// seconds; gives back the most CPU any of them used meanwhile. The 60 s wait only
// catches a hang: the answer is CPU time, never a race with the clock.
double cpuUntilRuleThreadsEnd(double budget)
{
    const auto before = ruleThreadCpu();
    double most = 0;
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < hang) {
        const auto now = ruleThreadCpu();
        bool alive = false;
        for (const auto& [tid, cpu] : before) {
            const auto found = now.find(tid);
            if (found != now.end()) {
                alive = true;
                most = std::max(most, found->second - cpu);
            }
        }
        if (!alive || most > budget) {
            break;
        }
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return most;
}

// A host limit that runs out at once for the first request and never for later ones, so
// the test decides which request times out, not the machine's load.
ReaderTextRuleWorker::LimitTimer firstRequestTimesOut()
{
    return [calls = std::make_shared<int>(0)](std::chrono::milliseconds, QObject* context,
                                              std::function<void()> expire) {
        if ((*calls)++ == 0) {
            QTimer::singleShot(0, context, std::move(expire));
        }
    };
}

// Nested quantifiers that backtrack for minutes on a run of "a" without an "x".
ReaderTextRule runawayRule();

std::shared_ptr<const ReaderRuleText> plainText(const QString& text);

// Four segments of runaway work, between object replacement characters.
QString segmentedRunawayText()
{
    const QString segment = QString(40, u'a') + u'!';
    return QStringList{segment, segment, segment, segment}.join(QChar(0xFFFC));
}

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

ReaderTextRule runawayRule()
{
    return replaceRule(QStringLiteral("(.*a){25}x"), QStringLiteral("x"));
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
    ReaderTextRuleWorker worker(std::chrono::milliseconds(300), ReaderTextRuleWorker::runTextRules,
                                firstRequestTimesOut());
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

TEST(ReaderTextRuleWorker, AbandonedRunawayWorkStopsUsingCpuWithinTheLimit)
{
    ReaderTextRuleWorker worker(std::chrono::milliseconds(300), ReaderTextRuleWorker::runTextRules,
                                firstRequestTimesOut());
    // Two rules over four segments: each search alone would run for many seconds.
    const QList<ReaderTextRule> rules{runawayRule(), runawayRule()};
    EXPECT_THROW(runTask(worker.apply(plainText(segmentedRunawayText()), rules, false)), ReaderTextRuleTimeoutError);
    EXPECT_LT(cpuUntilRuleThreadsEnd(2.0), 1.0) << "the given-up thread kept searching";
    EXPECT_TRUE(ruleThreadCpu().empty());

    const auto next = runTask(worker.apply(plainText(QStringLiteral("warm")),
                                           {replaceRule(QStringLiteral("w"), QStringLiteral("W"))}, false));
    EXPECT_EQ(next->text(), QStringLiteral("Warm"));
}

TEST(ReaderTextRuleWorker, ConcurrentRequestsAreServedOneAfterAnother)
{
    ReaderTextRuleWorker worker;
    std::vector<QCoro::Task<std::shared_ptr<const ReaderRuleText>>> tasks;
    for (int i = 0; i < 4; ++i) {
        tasks.push_back(worker.apply(plainText(QStringLiteral("item %1").arg(i)),
                                     {replaceRule(QStringLiteral("\\d"), QStringLiteral("<%1>").arg(i))}, false));
    }
    // Each caller gets the answer to its own request, never a neighbour's.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(runTask(std::move(tasks[size_t(i)]))->text(), QStringLiteral("item <%1>").arg(i));
    }
}

TEST(ReaderTextRuleWorker, DisposeFailsTheRequestWaitingForItsReplyAndStopsTheWork)
{
    ReaderTextRuleWorker worker(std::chrono::seconds(120));
    runTask(worker.apply(plainText(QStringLiteral("warm")), {replaceRule(QStringLiteral("w"), QStringLiteral("W"))}, false));
    auto pending = worker.apply(plainText(segmentedRunawayText()), {runawayRule()}, false);
    // The request is posted once the queue lets it through.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    worker.dispose();
    try {
        runTask(std::move(pending));
        FAIL() << "a disposed worker answered";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Text rule worker closed"));
    }
    EXPECT_LT(cpuUntilRuleThreadsEnd(2.0), 1.0);
}

TEST(ReaderTextRuleWorker, AFailedStartFailsItsRequestAndTheNextOneStartsAgain)
{
    int starts = 0;
    ReaderTextRuleWorker worker(std::chrono::seconds(5), [&starts](WorkerPort& port, WorkerMessage first) {
        if (++starts == 1) {
            throw FormatError(QStringLiteral("no thread for you"));
        }
        ReaderTextRuleWorker::runTextRules(port, std::move(first));
    });
    const auto text = plainText(QStringLiteral("one"));
    const QList<ReaderTextRule> rules{replaceRule(QStringLiteral("one"), QStringLiteral("two"))};
    try {
        runTask(worker.apply(text, rules, false));
        FAIL() << "the failed start answered";
    } catch (const StateError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("no thread for you"))) << error.message().toStdString();
    }
    EXPECT_EQ(runTask(worker.apply(text, rules, false))->text(), QStringLiteral("two"));
    EXPECT_EQ(starts, 2);
}
