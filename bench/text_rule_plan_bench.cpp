// Rule work of a long chapter.
// BM_TwentyRegexRules: 20 regular-expression rules (replacements and restyles) applied
// to 1 MB of text as the worker thread applies them (bytes/s of text; the rules are
// decoded once, so compiled expressions are reused across iterations as in the worker).
#include "reader_core/src/layout/reader_text_rule/rule_plan.h"

#include <benchmark/benchmark.h>

namespace {

QList<ReaderTextRule> twentyRules()
{
    QList<ReaderTextRule> rules;
    const char* patterns[] = {"\\bthe\\b", "qu[a-z]+", "(\\w+)ing\\b", "[0-9]{2,}", "fox|dog", "\\s{2,}",
                              "^Chapter \\d+", "lazy", "(b)rown", "o{2}", "\\bjump(s|ed)\\b", "[A-Z][a-z]+",
                              "over", "ll", "\\.$", "x\\w", "\\bis\\b", "ab+c", "(?:per|re)form", "e\\b"};
    int i = 0;
    for (const char* pattern : patterns) {
        ReaderTextRule rule;
        rule.id = QString::number(i);
        rule.name = rule.id;
        rule.pattern = QString::fromLatin1(pattern);
        rule.regex = true;
        if (i % 2 == 0) {
            rule.replacement = QStringLiteral("<$1>");
        } else {
            rule.bold = true;
        }
        rules.append(rule);
        ++i;
    }
    return ReaderTextRule::decode(ReaderTextRule::encode(rules));
}

detail::RulePlan megabytePlan()
{
    const QString line = QStringLiteral("Chapter 12 The quick brown fox jumps over the lazy dog, performing 42 feats.\n");
    detail::RulePlan plan;
    while (plan.text.size() < 512 * 1024) {
        plan.text += line;
    }
    for (qsizetype i = 0; i < plan.text.size(); ++i) {
        plan.styles.append(static_cast<std::uint32_t>(i / 200 % 4));
        plan.starts.append(static_cast<std::uint32_t>(i));
        plan.ends.append(static_cast<std::uint32_t>(i + 1));
    }
    return plan;
}

void BM_TwentyRegexRules(benchmark::State& state)
{
    const QList<ReaderTextRule> rules = twentyRules();
    const detail::RulePlan plan = megabytePlan();
    for (auto _ : state) {
        benchmark::DoNotOptimize(plan.apply(rules, 4, false));
    }
    state.SetBytesProcessed(state.iterations() * plan.text.size() * 2);
}

} // namespace

BENCHMARK(BM_TwentyRegexRules)->Unit(benchmark::kMillisecond);
