// Splitting a 50 MB Chinese TXT book into chapters with the built-in chapter rules, the way
// the TXT-to-EPUB conversion does, beside `grep -cE` of the Chinese chapter pattern over
// the same file. It tells whether the split can stay on the calling thread: ms = one whole
// split, grep_ms = grep's count of the heading lines. The book repeats
// tests/fixtures/txt/cjk-story.utf8.txt under numbered chapter headings;
// TARVO_TXT_SPLIT_BENCH_MB changes its size.
#include "app/database_controller/database_controller_migrations.h"
#include "app/service/recognition_regex_service.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

QString makeBook(qint64 megabytes)
{
    const QString path = QDir::temp().filePath(QStringLiteral("tarvo-txt-split-%1.txt").arg(megabytes));
    if (QFileInfo(path).size() >= megabytes * 1024 * 1024) {
        return path;
    }
    QFile story(QStringLiteral(TARVO_TEST_FIXTURES "/txt/cjk-story.utf8.txt"));
    story.open(QIODevice::ReadOnly);
    const QByteArray block = story.readAll();
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    int n = 0;
    while (file.size() < megabytes * 1024 * 1024) {
        file.write(QString::fromUtf8("第%1章　远方\n").arg(++n).toUtf8());
        file.write(block);
    }
    return path;
}

std::vector<TxtRecognitionRule> chapterRules()
{
    std::vector<TxtRecognitionRule> rules;
    for (const QVariantMap& row : detail::DatabaseControllerMigrations::defaultRecognitionRegexRules()) {
        if (row.value(QStringLiteral("target")) == QLatin1String("chapter")) {
            rules.push_back(TxtRecognitionRule::fromMap(row));
        }
    }
    return rules;
}

void BM_TxtChapterSplit(benchmark::State& state)
{
    const qint64 megabytes = qEnvironmentVariableIntValue("TARVO_TXT_SPLIT_BENCH_MB") > 0
                                 ? qEnvironmentVariableIntValue("TARVO_TXT_SPLIT_BENCH_MB")
                                 : 50;
    const QString path = makeBook(megabytes);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(file.readAll());
    const TxtRecognitionRules rules(chapterRules());
    qsizetype chapters = 0;
    double ms = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        chapters = RecognitionRegexService::chaptersOf(rules, text).size();
        ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
    }
    QElapsedTimer grepTimer;
    grepTimer.start();
    QProcess grep;
    grep.start(QStringLiteral("grep"),
               {QStringLiteral("-cE"), QString::fromUtf8("^\\s*=*\\s*第[零一二三四五六七八九十百千万0-9]+[章节卷部集回话]\\s*.*=*\\s*$"), path});
    grep.waitForFinished(-1);
    state.counters["grep_ms"] = grepTimer.nsecsElapsed() / 1e6;
    state.counters["grep_headings"] = QString::fromLatin1(grep.readAllStandardOutput()).trimmed().toDouble();
    state.counters["ms"] = ms;
    state.counters["chapters"] = static_cast<double>(chapters);
    state.counters["MB"] = static_cast<double>(megabytes);
}

} // namespace

BENCHMARK(BM_TxtChapterSplit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
