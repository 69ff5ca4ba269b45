/*
 * Times each slice with one stopwatch, started at construction and again after each yield.
 */
#include "reader_core/src/layout/reader_text_rule/reader_rule_work_budget.h"

#include "platform/async_timers.h"

ReaderRuleWorkBudget::ReaderRuleWorkBudget(Checkpoint checkpoint) : checkpoint_(std::move(checkpoint))
{
    stopwatch_.start();
}

QCoro::Task<> ReaderRuleWorkBudget::check()
{
    if (checkpoint_) {
        co_await checkpoint_();
    }
    if (stopwatch_.nsecsElapsed() > 3'000'000) {
        co_await nextEventLoopTurn();
        // Restarted after the turn, so time spent on other events does not count.
        stopwatch_.restart();
    }
}
