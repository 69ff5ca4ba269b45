/*
 * Applies text rules on a separate thread, so that a slow search does not hold up the UI thread,
 * and rebuilds the styled text from the answer. `apply` swaps styles for table indexes and queues
 * a request; `requestBody` starts the thread if needed, posts the request and waits for the reply
 * or the time limit; `runTextRules` answers on the other side, and `apply` turns the returned
 * indexes back into styles. The shared State can outlive the worker object while a job still runs.
 */
#include "reader_core/src/layout/reader_text_rule/reader_text_rule_worker.h"

#include "platform/serial_chain.h"
#include "platform/shared_future.h"
#include "platform/worker_thread.h"
#include "reader_core/src/layout/reader_text_rule/rule_plan.h"

#include <QHash>
#include <QStringList>
#include <QTimer>

namespace {

// Styles travel as table indexes and rules as JSON, so no TextStyle object or compiled expression
// is shared between the threads.
struct TextRuleRequest {
    detail::RulePlan plan;
    std::uint32_t styleTableSize = 0;
    QString rulesJson;
    bool inHeading = false;
};

const QString closedMessage = QStringLiteral("Text rule worker closed");

} // namespace

Q_DECLARE_METATYPE(TextRuleRequest)

void ReaderTextRuleWorker::runTextRules(WorkerPort& port, WorkerMessage first)
{
    // The whole request is bounded, not each search: the work stops as soon as the host
    // gives up (it stops the port). A host that never does is covered by a deadline of
    // our own, well after the host's, so that the host's limit always comes first.
    const std::chrono::milliseconds limit(2 * first.toLongLong() + 1000);
    // Completes `startPort` on the host, which posts no request before this arrives.
    port.send(QStringLiteral("ready"));
    std::optional<QString> lastJson;
    QList<ReaderTextRule> rules;
    while (const auto message = port.receive()) {
        const auto request = message->value<TextRuleRequest>();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const EcmaRegExp::StopCheck stop = [&port, deadline] {
            return port.isStopRequested() || std::chrono::steady_clock::now() >= deadline;
        };
        try {
            // Decoding only when the text differs also keeps the compiled expressions from one
            // request to the next. `lastJson` is set after a successful decode, so a text that
            // fails is tried again.
            if (request.rulesJson != lastJson) {
                rules = ReaderTextRule::decode(request.rulesJson);
                lastJson = request.rulesJson;
            }
            const auto result = request.plan.apply(rules, request.styleTableSize, request.inHeading, stop);
            // No result travels as an invalid QVariant, on which `apply` hands back the text it
            // was given.
            port.send(result ? QVariant::fromValue(*result) : QVariant());
        } catch (const std::exception& error) {
            // The string list marks a failure: `requestBody` tells it from a plan by its type and
            // throws the first entry.
            port.send(QStringList{errorText(error), QString()});
        }
    }
}

// There is one reply slot, so requests must run one at a time through `queue`. `generation` counts
// stops, which lets a start that was suspended meanwhile see that its thread is gone.
struct ReaderTextRuleWorker::State {
    std::chrono::milliseconds timeout;
    Entry entry;
    LimitTimer limitTimer;
    std::unique_ptr<WorkerThread> thread;
    bool started = false;
    std::optional<Completer<void>> startPort;
    std::optional<Completer<QVariant>> replyPort;
    SerialChain queue;
    bool closed = false;
    int generation = 0;
};

namespace {

using State = ReaderTextRuleWorker::State;

// Fails whoever still waits and returns the state to "not started", so that the next request can
// start a new thread unless the worker is closed.
void stopWorker(State& state)
{
    ++state.generation;
    if (state.thread) {
        // A thread still in a search notices the stop within about a millisecond; the UI
        // thread never waits for it.
        state.thread->abandon();
        // Ownership passes to the event loop; letting the unique_ptr delete the object would
        // destroy it on the spot.
        state.thread.release()->deleteLater();
    }
    state.started = false;
    for (auto* port : {&state.startPort}) {
        if (*port && !(*port)->isCompleted()) {
            (*port)->completeError(StateError(closedMessage));
        }
        port->reset();
    }
    if (state.replyPort && !state.replyPort->isCompleted()) {
        state.replyPort->completeError(StateError(closedMessage));
    }
    state.replyPort.reset();
}

void deliver(const std::weak_ptr<State>& weak, const QVariant& message)
{
    const auto state = weak.lock();
    if (!state) {
        return;
    }
    // The message's content is not looked at: while a start is pending, the first message counts
    // as "ready", and later ones answer the open request. With neither port open, the message is
    // dropped.
    if (state->startPort && !state->startPort->isCompleted()) {
        state->startPort->complete();
    } else if (state->replyPort && !state->replyPort->isCompleted()) {
        state->replyPort->complete(message);
    }
}

void fail(const std::weak_ptr<State>& weak, const QString& reason)
{
    if (const auto state = weak.lock()) {
        for (auto* port : {&state->startPort}) {
            if (*port && !(*port)->isCompleted()) {
                (*port)->completeError(StateError(reason));
            }
        }
        if (state->replyPort && !state->replyPort->isCompleted()) {
            state->replyPort->completeError(StateError(reason));
        }
    }
}

// Sets `startPort` before the thread runs, so that its first message finds someone waiting.
QCoro::Task<> startWorker(std::shared_ptr<State> state)
{
    const int generation = state->generation;
    Completer<void> started;
    state->startPort = started;
    state->thread = WorkerThread::start(state->entry, QStringLiteral("reader-text-rules"),
                                        static_cast<qlonglong>(state->timeout.count()));
    // The state owns the thread, so a strong pointer in the thread's own connections would keep
    // both alive for good.
    const std::weak_ptr<State> weak = state;
    QObject::connect(state->thread.get(), &WorkerThread::messageReceived, state->thread.get(),
                     [weak](const QVariant& message) { deliver(weak, message); });
    QObject::connect(state->thread.get(), &WorkerThread::failed, state->thread.get(),
                     [weak](const QString& reason) { fail(weak, reason); });
    // A thread that ends without a word must still wake its waiter, above all during the start,
    // which has no time limit. After an earlier failure this finds the ports completed and does
    // nothing.
    QObject::connect(state->thread.get(), &WorkerThread::finished, state->thread.get(),
                     [weak] { fail(weak, closedMessage); });
    try {
        co_await started.future();
    } catch (...) {
        state->startPort.reset();
        throw;
    }
    state->startPort.reset();
    // The worker may have been disposed of while this was suspended.
    if (state->closed || state->generation != generation) {
        throw StateError(closedMessage);
    }
    state->started = true;
}

QCoro::Task<QVariant> requestBody(std::shared_ptr<State> state, TextRuleRequest request)
{
    // Checked when the job's turn comes, since the worker may have been closed while the job was
    // queued.
    if (state->closed) {
        throw StateError(closedMessage);
    }
    if (!state->started) {
        try {
            co_await startWorker(state);
        } catch (...) {
            // A failed start is not kept: the next request tries again.
            stopWorker(*state);
            throw;
        }
    }
    Completer<QVariant> reply;
    state->replyPort = reply;
    state->thread->post(QVariant::fromValue(std::move(request)));
    // The timer holds its own request's reply, so one that fires after the answer finds it
    // completed and cannot touch a later request.
    state->limitTimer(state->timeout, state->thread.get(), [reply]() mutable {
        if (!reply.isCompleted()) {
            reply.completeError(ReaderTextRuleTimeoutError(QStringLiteral("Text rule worker timed out")));
        }
    });
    QVariant answer;
    try {
        answer = co_await reply.future();
    } catch (const ReaderTextRuleTimeoutError&) {
        // The old thread may still be searching, and a late answer from it would be taken for the
        // next request's, so it is given up.
        stopWorker(*state);
        throw;
    } catch (...) {
        if (state->replyPort) {
            state->replyPort.reset();
        }
        throw;
    }
    state->replyPort.reset();
    if (answer.typeId() == QMetaType::QStringList) {
        const QStringList failure = answer.toStringList();
        throw StateError(failure.value(0));
    }
    co_return answer;
}

} // namespace

ReaderTextRuleWorker::ReaderTextRuleWorker(std::chrono::milliseconds timeout, Entry entry, LimitTimer limitTimer)
    : state_(std::make_shared<State>())
{
    state_->timeout = timeout;
    state_->entry = std::move(entry);
    state_->limitTimer = limitTimer ? std::move(limitTimer)
                                    : [](std::chrono::milliseconds limit, QObject* context, std::function<void()> expire) {
                                          QTimer::singleShot(limit, context, std::move(expire));
                                      };
}

ReaderTextRuleWorker::~ReaderTextRuleWorker()
{
    dispose();
}

// `closed` is set first, so that jobs woken by the stop, or still queued, see it. A second call
// finds nothing left to stop.
void ReaderTextRuleWorker::dispose()
{
    state_->closed = true;
    stopWorker(*state_);
}

QCoro::Task<std::shared_ptr<const ReaderRuleText>> ReaderTextRuleWorker::apply(
    std::shared_ptr<const ReaderRuleText> text, QList<ReaderTextRule> rules, bool inHeading,
    ReaderRuleWorkBudget::Checkpoint checkpoint)
{
    const bool anyActive = std::any_of(rules.begin(), rules.end(),
                                       [inHeading](const ReaderTextRule& rule) { return rule.isActiveFor(inHeading); });
    if (text->text().isEmpty() || !anyActive) {
        co_return text;
    }
    ReaderRuleWorkBudget budget(std::move(checkpoint));
    QList<ReaderRuleText::Style> table;
    // Keyed by object, not by value: styles A, A, B give the table [A, B] and the indexes 0, 0, 1.
    QHash<const TextStyle*, std::uint32_t> indexes;
    TextRuleRequest request;
    request.plan.text = text->text();
    request.plan.styles.reserve(text->text().size());
    for (qsizetype i = 0; i < text->styles().size(); ++i) {
        if (i % ReaderRuleWorkBudget::checkInterval == 0) {
            co_await budget.check();
        }
        const ReaderRuleText::Style& style = text->styles()[i];
        auto found = indexes.constFind(style.get());
        if (found == indexes.constEnd()) {
            found = indexes.insert(style.get(), static_cast<std::uint32_t>(table.size()));
            table.append(style);
        }
        request.plan.styles.append(*found);
    }
    request.plan.starts = text->starts();
    request.plan.ends = text->ends();
    request.styleTableSize = static_cast<std::uint32_t>(table.size());
    request.rulesJson = ReaderTextRule::encode(rules);
    request.inHeading = inHeading;

    const std::shared_ptr<State> state = state_;
    // `requestBody` takes its arguments by value, so its coroutine owns them even after this
    // lambda is gone.
    std::function<QCoro::Task<QVariant>()> job = [state, request]() { return requestBody(state, request); };
    const QVariant reply = co_await state->queue.run<QVariant>(std::move(job));
    // The caller may have cancelled during the wait, so its checkpoint runs before the result is
    // built.
    co_await budget.check();
    if (!reply.isValid()) {
        co_return text;
    }
    const auto plan = reply.value<detail::RulePlan>();
    const auto tableSize = static_cast<std::uint32_t>(table.size());
    for (qsizetype k = 0; k < plan.applied.size(); ++k) {
        if (k % ReaderRuleWorkBudget::checkInterval == 0) {
            co_await budget.check();
        }
        const auto [styleIndex, ruleIndex] = plan.applied[k];
        // Entry k becomes table index tableSize + k and may refer only to styles before it. With
        // two styles, entry 0 makes index 2 and entry 1 may build on it, which is how several
        // rules stack on one style.
        if (styleIndex >= tableSize + k || ruleIndex >= static_cast<std::uint32_t>(rules.size())) {
            throw StateError(QStringLiteral("Text rule worker sent a broken plan"));
        }
        // `ruleIndex` counts in the worker's decoded list, which has the order of `rules` because
        // encoding and decoding keep it.
        table.append(std::make_shared<const TextStyle>(rules[ruleIndex].applyStyle(*table[styleIndex])));
    }
    QList<ReaderRuleText::Style> styles;
    styles.reserve(plan.styles.size());
    for (qsizetype i = 0; i < plan.styles.size(); ++i) {
        if (i % ReaderRuleWorkBudget::checkInterval == 0) {
            co_await budget.check();
        }
        if (plan.styles[i] >= static_cast<std::uint32_t>(table.size())) {
            throw StateError(QStringLiteral("Text rule worker sent a broken plan"));
        }
        // Code units with the same index share one style object, as the identity lookup above
        // expects when the result is passed in again.
        styles.append(table[plan.styles[i]]);
    }
    co_return std::make_shared<const ReaderRuleText>(plan.text, std::move(styles), plan.starts, plan.ends);
}
