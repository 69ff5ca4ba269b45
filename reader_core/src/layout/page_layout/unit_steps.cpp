/*
 * Meters work over text with a step budget shared by the whole thread: take() hands out the next
 * stretch and charges it, ask() yields a checkpoint task once the budget is used up. Walks ask
 * before each take, because only ask() resets the count; without it take() would creep on by one
 * unit or surrogate pair at a time.
 */
#include "reader_core/src/layout/page_layout/unit_steps.h"

#include <algorithm>

namespace detail {

namespace {
thread_local quint64 steppedUnitCount = 0;
// Units taken since the step began.
thread_local int spent = 0;
thread_local quint64 scannedUnitCount = 0;
} // namespace

int indexInStretch(QStringView text, int from, int to, char16_t unit)
{
    const qsizetype at = text.sliced(from, to - from).indexOf(QChar(unit));
    // A hit is charged up to and including itself, so a match at offset 4 costs 5; a miss costs
    // the whole stretch.
    scannedUnitCount += quint64(at < 0 ? to - from : at + 1);
    return at < 0 ? -1 : from + int(at);
}

quint64 scannedUnits()
{
    return scannedUnitCount;
}

quint64 steppedUnits()
{
    return steppedUnitCount;
}

std::optional<QCoro::Task<>> UnitSteps::ask()
{
    if (spent < unitsPerStep) {
        return std::nullopt;
    }
    spent = 0;
    return passCheckpoint(checkpoint_);
}

int UnitSteps::take(QStringView text, int from, int to)
{
    int end = std::min(to, from + std::max(1, unitsPerStep - spent));
    // The pair may overrun the budget by one: with 8191 spent, a pair brings it to 8193, which
    // ask() still sees as used up.
    if (end < to && text[end - 1].isHighSurrogate() && text[end].isLowSurrogate()) {
        ++end;
    }
    spend(end - from);
    return end;
}

void UnitSteps::spend(int units)
{
    spent += units;
    steppedUnitCount += quint64(std::max(0, units));
}

bool UnitSteps::roomFor(int units) const
{
    // Comparing with the remainder avoids a sum that could overflow; zero units fit even a used-up
    // step.
    return units == 0 || (spent < unitsPerStep && units <= unitsPerStep - spent);
}

namespace {
QCoro::Task<bool> containsWalk(UnitSteps& steps, QStringView text, char16_t unit)
{
    // Testing for "differs from unit" makes the walk stop at the first match, so a failed walk
    // means the unit is present.
    const bool without = co_await allUnitsWalk(steps, text, [unit](char16_t c) { return c != unit; });
    co_return !without;
}
} // namespace

StepAnswer<bool> containsInSteps(UnitSteps& steps, QStringView text, char16_t unit)
{
    const int length = int(text.size());
    if (steps.roomFor(length)) {
        steps.spend(length);
        return text.contains(QChar(unit));
    }
    return containsWalk(steps, text, unit);
}

} // namespace detail
