#pragma once

#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_text_rule/reader_rule_text.h"
#include "reader_core/src/layout/reader_text_rule/reader_rule_work_budget.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule.h"

#include <qcoro/qcorotask.h>

#include <chrono>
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
    explicit ReaderTextRuleWorker(std::chrono::milliseconds timeout = std::chrono::seconds(5));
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
