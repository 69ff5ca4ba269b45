#pragma once

#include "reader_core/src/layout/page_layout/reader_layout_checkpoint.h"

#include <QStringView>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <optional>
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
    // Whether `units` fit in what is left of the step: a walk over them asks nothing, and
    // takes them in one stretch.
    bool roomFor(int units) const;

private:
    const ReaderLayoutCheckpoint& checkpoint_;
};

// A walk's answer: given at once when the step has room for the whole text, so the walk
// asks no checkpoint and makes no coroutine frame (a paragraph makes several walks, tens
// of thousands of paragraphs a count), else the walk's task to await.
template <typename T>
class StepAnswer {
public:
    StepAnswer(T value) : value_(std::move(value)) {}
    StepAnswer(QCoro::Task<T> task) : task_(std::move(task)) {}

    bool await_ready()
    {
        if (value_) {
            return true;
        }
        awaiter_.emplace(task_->operator co_await());
        return awaiter_->await_ready();
    }
    void await_suspend(std::coroutine_handle<> awaiting) { awaiter_->await_suspend(awaiting); }
    T await_resume() { return value_ ? std::move(*value_) : awaiter_->await_resume(); }

private:
    std::optional<T> value_;
    std::optional<QCoro::Task<T>> task_;
    std::optional<decltype(std::declval<const QCoro::Task<T>&>().operator co_await())> awaiter_;
};

template <typename Test>
int passingPrefixOf(QStringView text, int from, int to, Test& test)
{
    for (int i = from; i < to; ++i) {
        if (!test(text[i].unicode())) {
            return i;
        }
    }
    return to;
}

template <typename Test>
QCoro::Task<int> passingPrefixWalk(UnitSteps& steps, QStringView text, Test test)
{
    for (int from = 0; from < int(text.size());) {
        if (auto wait = steps.ask()) {
            co_await std::move(*wait);
        }
        const int to = steps.take(text, from, int(text.size()));
        const int passing = passingPrefixOf(text, from, to, test);
        if (passing < to) {
            co_return passing;
        }
        from = to;
    }
    co_return int(text.size());
}

// How many code units at the start of `text` pass `test`, walked a stretch per step; stops
// at the first that fails.
template <typename Test>
StepAnswer<int> passingPrefixInSteps(UnitSteps& steps, QStringView text, Test test)
{
    const int length = int(text.size());
    if (steps.roomFor(length)) {
        steps.spend(length);
        return passingPrefixOf(text, 0, length, test);
    }
    return passingPrefixWalk(steps, text, std::move(test));
}

template <typename Test>
QCoro::Task<bool> allUnitsWalk(UnitSteps& steps, QStringView text, Test test)
{
    const int passing = co_await passingPrefixWalk(steps, text, std::move(test));
    co_return passing == int(text.size());
}

// Whether every code unit of `text` passes `test`, walked a stretch per step; stops at the
// first that fails.
template <typename Test>
StepAnswer<bool> allUnitsInSteps(UnitSteps& steps, QStringView text, Test test)
{
    const int length = int(text.size());
    if (steps.roomFor(length)) {
        steps.spend(length);
        return passingPrefixOf(text, 0, length, test) == length;
    }
    return allUnitsWalk(steps, text, std::move(test));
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
StepAnswer<bool> containsInSteps(UnitSteps& steps, QStringView text, char16_t unit);

} // namespace detail
