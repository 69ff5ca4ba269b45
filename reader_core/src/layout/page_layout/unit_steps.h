#pragma once

#include "reader_core/src/layout/page_layout/reader_layout_checkpoint.h"

#include <QStringView>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <utility>

namespace detail {

// Code units walked through a UnitSteps on this thread so far: what tests bound a
// paragraph's preparation by, in place of a clock.
quint64 steppedUnits();

// The work of a paragraph's passes over its code units (weighing them against the faces,
// the blank checks, the rewrites), a bounded stretch between two checkpoint asks whatever
// the paragraph's length. One budget per thread runs through all the passes, of one
// paragraph and the next, nested layouts too: a pass that ends mid-step leaves the rest of
// it to the next, which asks once the step is spent.
class UnitSteps {
public:
    static constexpr int unitsPerStep = 8192;

    // The checkpoint must outlive the steps.
    explicit UnitSteps(const ReaderLayoutCheckpoint& checkpoint) : checkpoint_(checkpoint) {}

    // The checkpoint's answer once a step's units are spent; the next step begins.
    std::optional<QCoro::Task<>> ask();
    // Takes the stretch of `text` from `from` toward `to` that the step has room for, at
    // least one unit, and answers where it ends; a surrogate pair is never cut.
    int take(QStringView text, int from, int to);
    // Counts work that is no stretch of a text, a unit per item (a style run).
    void spend(int units);

private:
    const ReaderLayoutCheckpoint& checkpoint_;
};

// How many code units at the start of `text` pass `test`, walked a stretch per step; stops
// at the first that fails.
template <typename Test>
QCoro::Task<int> passingPrefixInSteps(UnitSteps& steps, QStringView text, Test test)
{
    for (int from = 0; from < int(text.size());) {
        if (auto wait = steps.ask()) {
            co_await std::move(*wait);
        }
        const int to = steps.take(text, from, int(text.size()));
        for (int i = from; i < to; ++i) {
            if (!test(text[i].unicode())) {
                co_return i;
            }
        }
        from = to;
    }
    co_return int(text.size());
}

// Whether every code unit of `text` passes `test`, walked a stretch per step; stops at the
// first that fails.
template <typename Test>
QCoro::Task<bool> allUnitsInSteps(UnitSteps& steps, QStringView text, Test test)
{
    const int passing = co_await passingPrefixInSteps(steps, text, std::move(test));
    co_return passing == int(text.size());
}

// Where the units `test` keeps begin and end in `text`: from the first it keeps to just
// past the last, the whole text walked a stretch per step. Empty at 0 when it keeps none.
template <typename Test>
QCoro::Task<std::pair<int, int>> keptStretchInSteps(UnitSteps& steps, QStringView text, Test test)
{
    int first = -1;
    int last = -1;
    for (int from = 0; from < int(text.size());) {
        if (auto wait = steps.ask()) {
            co_await std::move(*wait);
        }
        const int to = steps.take(text, from, int(text.size()));
        for (int i = from; i < to; ++i) {
            if (test(text[i].unicode())) {
                first = first < 0 ? i : first;
                last = i;
            }
        }
        from = to;
    }
    co_return first < 0 ? std::pair(0, 0) : std::pair(first, last + 1);
}

// Calls `visit(run, from, to)` for the units of each of a text's style runs in order, a
// stretch of a run per call and as many calls per step as the step has room for.
template <typename Runs, typename Visit>
QCoro::Task<> unitsOfRunsInSteps(UnitSteps& steps, QStringView text, const Runs& runs, Visit visit)
{
    for (const auto& run : runs) {
        for (int from = run.start; from < run.end;) {
            if (auto wait = steps.ask()) {
                co_await std::move(*wait);
            }
            const int to = steps.take(text, from, run.end);
            visit(run, from, to);
            from = to;
        }
    }
}

// Where `unit` first is in [from, to) of `text`, or -1; the units it reads are counted
// (`scannedUnits`), so a test can tell a search that reads past `to`.
int indexInStretch(QStringView text, int from, int to, char16_t unit);
quint64 scannedUnits();

// Whether `text` holds the code unit `unit`, looked for a stretch per step.
QCoro::Task<bool> containsInSteps(UnitSteps& steps, QStringView text, char16_t unit);

} // namespace detail
