#pragma once

#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <functional>

// Keeps long loops on the UI thread to slices of a few milliseconds: `check` runs the
// caller's checkpoint (which may throw to cancel) and gives way to the event loop once
// more than 3 ms have passed. Loops over code units call it every 512 units.
class ReaderRuleWorkBudget {
public:
    using Checkpoint = std::function<QCoro::Task<>()>;

    static constexpr int checkInterval = 512;

    explicit ReaderRuleWorkBudget(Checkpoint checkpoint = {});

    QCoro::Task<> check();

private:
    Checkpoint checkpoint_;
    QElapsedTimer stopwatch_;
};
