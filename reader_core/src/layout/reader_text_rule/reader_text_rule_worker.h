#pragma once

#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"
#include "reader_core/src/layout/reader_text_rule/reader_rule_text.h"
#include "reader_core/src/layout/reader_text_rule/reader_rule_work_budget.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

// A request that ran past the worker's time limit; the worker was replaced.
class ReaderTextRuleTimeoutError : public StateError {
public:
    using StateError::StateError;
};

// Applies text rules on a long-lived worker thread "reader-text-rules", one request at
// a time. Only the text and integer style indexes cross; styles stay on this thread. A
// request that overruns the time limit gives the worker up, and the next one starts a
// fresh worker.
class ReaderTextRuleWorker {
public:
    // What runs on the worker thread; its first message is the time limit in milliseconds.
    using Entry = std::function<void(WorkerPort& port, WorkerMessage first)>;
    // The worker's own entry: applies each request's rules, answering the plan, null for
    // no change, or [error text, ""].
    static void runTextRules(WorkerPort& port, WorkerMessage first);

    // Starts the host's limit on one request: `expire` runs on `context`'s thread once
    // `limit` has passed. The default is a single-shot timer.
    using LimitTimer = std::function<void(std::chrono::milliseconds limit, QObject* context,
                                          std::function<void()> expire)>;

    // Another `entry` stands in for the worker's own in tests, and another `limitTimer`
    // decides when a request runs out, so a slow machine never trips the limit.
    explicit ReaderTextRuleWorker(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                  Entry entry = runTextRules, LimitTimer limitTimer = {});
    ~ReaderTextRuleWorker();
    ReaderTextRuleWorker(const ReaderTextRuleWorker&) = delete;
    ReaderTextRuleWorker& operator=(const ReaderTextRuleWorker&) = delete;

    // The given object itself when nothing is to be done or nothing changed.
    QCoro::Task<std::shared_ptr<const ReaderRuleText>> apply(std::shared_ptr<const ReaderRuleText> text,
                                                             QList<ReaderTextRule> rules, bool inHeading,
                                                             ReaderRuleWorkBudget::Checkpoint checkpoint = {});
    // Closes the worker for good; waiting and later requests fail.
    void dispose();

    struct State;

private:
    std::shared_ptr<State> state_;
};
