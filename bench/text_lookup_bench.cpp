// Cost of reading one localized text, which every page pays for each label it shows.
// BM_FixedText: an accessor without arguments with the English table in force (the
// registry remembers its last resolution, so this is one hash lookup by key).
// BM_ArgumentText: an accessor with three integers written into its pattern.
// BM_LoadLocale: putting a language in force again once its table is built.
#include "app/generated/l10n.h"
#include "platform/locale_code.h"

#include <benchmark/benchmark.h>

namespace {

void BM_FixedText(benchmark::State& state)
{
    S::load(LocaleCode(QStringLiteral("en"), std::nullopt, QStringLiteral("US")));
    const S& s = S::current();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.bookRoomPage());
    }
}
BENCHMARK(BM_FixedText);

void BM_ArgumentText(benchmark::State& state)
{
    S::load(LocaleCode(QStringLiteral("en"), std::nullopt, QStringLiteral("US")));
    const S& s = S::current();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.seriesReadingTimeHours(12, 34, 56));
    }
}
BENCHMARK(BM_ArgumentText);

void BM_LoadLocale(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(S::load(LocaleCode(QStringLiteral("en"), std::nullopt, QStringLiteral("US"))));
    }
}
BENCHMARK(BM_LoadLocale);

} // namespace
