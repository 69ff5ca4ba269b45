/*
 * Drives StartupGuard through its public calls: steps that return, hang or throw, the watchdog,
 * the final states, the deferred changed signal, disposal and framework error reports. The
 * constructor's first duration limits a single step and its second limits the whole startup, so a
 * test shortens the one it wants to fire and leaves the other at hangDeadline. Small coroutines in
 * the anonymous namespace serve as step actions. Tests either run a step's task to its end with
 * runTask or turn the event loop until the guard reports a failure, and then read the recorded
 * stage and error.
 */
#include "app/service/startup_guard.h"

#include "platform/async_timers.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

// Captures the debug console for one test.
class ConsoleCapture {
public:
    // The sink holds a pointer to this object, so the capture has to stay where it was built for
    // as long as the sink is set.
    ConsoleCapture() { setDiagnosticsSink([this](const QString& line) { lines << line; }); }
    // The destructor body runs before the members are destroyed, so the sink is gone before the
    // list it writes to.
    ~ConsoleCapture() { setDiagnosticsSink(nullptr); }
    QStringList lines;
};

// The parameters are taken by value because the coroutine outlives the call: they live in its
// frame across the suspension.
QCoro::Task<int> answerAfter(std::chrono::milliseconds wait, int value)
{
    co_await delay(wait);
    co_return value;
}

// Turns a shared future into a task that a step can await. The frame keeps its own copy of the
// future while it is suspended.
QCoro::Task<> waitFor(SharedFuture<void> future)
{
    co_await future;
}

// Throws only after a suspension, so the error arrives through the awaited task and not from the
// call that created it.
QCoro::Task<> failAfter(std::chrono::milliseconds wait, QString message)
{
    co_await delay(wait);
    throw FormatError(message);
}

// Runs steps one after the other as the preparation does, recording which ran. Each
// step's task is named before it is awaited: g++ 12 destroys temporaries of a co_await
// expression twice.
QCoro::Task<> runSequence(StartupGuard* guard, QStringList* ran, SharedFuture<void> hang)
{
    auto first = guard->step(QStringLiteral("first"), [ran]() {
        ran->append(QStringLiteral("first"));
        return nextEventLoopTurn();
    });
    co_await std::move(first);
    auto stuck = guard->step(QStringLiteral("stuck"), [ran, hang]() {
        ran->append(QStringLiteral("stuck"));
        return waitFor(hang);
    });
    // When the hang outlasts the step limit, this await throws and the coroutine ends here. That
    // is why "after" is never requested, let alone run.
    co_await std::move(stuck);
    auto after = guard->step(QStringLiteral("after"), [ran]() {
        ran->append(QStringLiteral("after"));
        return nextEventLoopTurn();
    });
    co_await std::move(after);
}

// Gives an empty string when nothing has failed, so a comparison reports a mismatch instead of
// dereferencing an empty failure.
QString failureStage(const StartupGuard& guard)
{
    return guard.failure() ? guard.failure()->stage() : QString();
}

} // namespace

TEST(StartupGuard, StepGivesBackTheActionsResultAndLeavesTheActiveSet)
{
    StartupGuard guard(hangDeadline, hangDeadline);
    guard.start();
    const int value = runTask(guard.step(QStringLiteral("preferences"), []() { return answerAfter(5ms, 7); }));
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(guard.activeSteps().isEmpty());
    // The current stage is the last one entered and outlives its step, while the active set is
    // already empty. The watchdog falls back on it between steps.
    EXPECT_EQ(guard.currentStage(), QStringLiteral("preferences"));
    // The end of a step does not end the startup; that takes complete() or a failure.
    EXPECT_TRUE(guard.isRunning());
}

TEST(StartupGuard, StepThatNeverEndsFailsAfterItsLimitWithItsOwnStageAndLaterStepsDoNotRun)
{
    ConsoleCapture console;
    // Only the step limit is short, so the timeout below has to come from the step and not from
    // the watchdog.
    StartupGuard guard(60ms, hangDeadline);
    guard.start();
    Completer<void> hang;
    QStringList ran;
    EXPECT_THROW(runTask(runSequence(&guard, &ran, hang.future())), TimeoutError);
    EXPECT_EQ(ran, (QStringList{QStringLiteral("first"), QStringLiteral("stuck")}));
    ASSERT_TRUE(guard.isFailed());
    EXPECT_EQ(guard.failure()->stage(), QStringLiteral("stuck"));
    // The limit is printed as hours, minutes, seconds and six decimals: 60 ms becomes
    // 0:00:00.060000.
    EXPECT_TRUE(guard.failure()->errorText().startsWith(QStringLiteral("TimeoutException after 0:00:00.060000: ")));
    EXPECT_TRUE(guard.activeSteps().isEmpty());
    ASSERT_FALSE(console.lines.isEmpty());
    EXPECT_TRUE(console.lines.first().startsWith(QStringLiteral("Application startup failed: Stage: stuck\n")));

    // The abandoned action is not cancelled; its late end changes nothing.
    hang.complete();
    // Lets the abandoned action resume and finish, so that a wrong reaction to its late end would
    // show in the next check.
    drainEvents();
    EXPECT_EQ(guard.failure()->stage(), QStringLiteral("stuck"));
}

TEST(StartupGuard, StepErrorsAreRecordedUnderTheStepAndRethrown)
{
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> action;
        QString expectedText;
    };
    // The second action contains no co_await or co_return, so it is an ordinary function and
    // throws while it is being called, before the guard has any task to await. Both ways must end
    // in the same kind of record.
    const std::vector<Case> cases = {
        {"thrown later", []() { return failAfter(5ms, QStringLiteral("broken")); },
         QStringLiteral("FormatException: broken")},
        {"thrown before the task exists",
         []() -> QCoro::Task<> { throw StateError(QStringLiteral("no task")); },
         QStringLiteral("Bad state: no task")},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        ConsoleCapture console;
        StartupGuard guard(hangDeadline, hangDeadline);
        guard.start();
        try {
            runTask(guard.step(QStringLiteral("app-settings"), entry.action));
            // Reached only if the step returned normally. It records a failure without throwing,
            // so the catch below does not swallow it.
            ADD_FAILURE() << "the step did not throw";
        } catch (const TarvoError& error) {
            EXPECT_EQ(error.toString(), entry.expectedText);
        }
        ASSERT_TRUE(guard.isFailed());
        EXPECT_EQ(guard.failure()->stage(), QStringLiteral("app-settings"));
        // The report opens with the stage line, the error text and an empty line, for example
        // "Stage: app-settings", "FormatException: broken", and then a blank line before the rest.
        EXPECT_TRUE(guard.failure()->diagnostics().startsWith(
            QStringLiteral("Stage: app-settings\n") + entry.expectedText + QStringLiteral("\n\n")));
    }
}

TEST(StartupGuard, WatchdogNamesTheLastEnteredStageWhenNoStepRuns)
{
    struct Case {
        const char* name;
        bool waitingForFirstPage;
        QString expectedStage;
    };
    const std::vector<Case> cases = {
        {"between two steps", false, QStringLiteral("background-paths")},
        {"while the first page is built", true, QStringLiteral("app-first-frame")},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        StartupGuard guard(hangDeadline, 80ms);
        guard.start();
        // This step runs to its end, so the active set is empty when the watchdog fires and the
        // stage has to come from the last one entered.
        runTask(guard.step(QStringLiteral("background-paths"), []() { return nextEventLoopTurn(); }));
        if (entry.waitingForFirstPage) {
            // Moves the current stage on to "app-first-frame" without starting a step.
            guard.waitingFor();
        }
        ASSERT_TRUE(processEventsUntil([&]() { return guard.isFailed(); }));
        EXPECT_EQ(guard.failure()->stage(), entry.expectedStage);
        EXPECT_EQ(guard.failure()->errorText(),
                  QStringLiteral("TimeoutException after 0:00:00.080000: Application startup did not finish"));
    }
}

TEST(StartupGuard, WatchdogNamesParallelStepsInStartOrder)
{
    StartupGuard guard(hangDeadline, 80ms);
    guard.start();
    Completer<void> settings;
    Completer<void> library;
    // A step starts when it is called, not when it is awaited: both names are active below
    // although neither task has been awaited. This one starts first, despite its variable's name,
    // and so leads the joined stage "local-library, settings".
    auto second = guard.step(QStringLiteral("local-library"), [f = library.future()]() { return waitFor(f); });
    auto first = guard.step(QStringLiteral("settings"), [f = settings.future()]() { return waitFor(f); });
    EXPECT_EQ(guard.activeSteps(), (QStringList{QStringLiteral("local-library"), QStringLiteral("settings")}));
    ASSERT_TRUE(processEventsUntil([&]() { return guard.isFailed(); }));
    EXPECT_EQ(failureStage(guard), QStringLiteral("local-library, settings"));

    // Both steps fail with the watchdog's error once their actions end.
    settings.complete();
    library.complete();
    // The actions themselves ended normally, yet the steps throw, because the guard had failed in
    // the meantime. Awaiting them in the opposite order does not change the recorded stage.
    EXPECT_THROW(runTask(std::move(first)), TimeoutError);
    EXPECT_THROW(runTask(std::move(second)), TimeoutError);
    EXPECT_EQ(failureStage(guard), QStringLiteral("local-library, settings"));
}

TEST(StartupGuard, FirstFailureStaysAndLaterStepsThrowItWithoutRunning)
{
    StartupGuard guard(hangDeadline, 60ms);
    guard.start();
    ASSERT_TRUE(processEventsUntil([&]() { return guard.isFailed(); }));
    // "bootstrap" is the stage of a started guard that has not entered any step.
    EXPECT_EQ(failureStage(guard), QStringLiteral("bootstrap"));

    // A second failure with another error type makes it visible which one is kept: the step below
    // has to throw the watchdog's TimeoutError, not this StateError.
    guard.fail(QStringLiteral("uncaught-startup"), std::make_exception_ptr(StateError(QStringLiteral("late"))), {});
    bool ran = false;
    EXPECT_THROW(runTask(guard.step(QStringLiteral("secure-storage"),
                                    [&ran]() {
                                        ran = true;
                                        return nextEventLoopTurn();
                                    })),
                 TimeoutError);
    EXPECT_FALSE(ran);
    EXPECT_EQ(failureStage(guard), QStringLiteral("bootstrap"));
}

TEST(StartupGuard, FinalStatesIgnoreCompleteFailAndStart)
{
    {
        StartupGuard guard(hangDeadline, hangDeadline);
        // A failure is accepted even though start() was never called.
        guard.fail(QStringLiteral("bootstrap"), std::make_exception_ptr(StateError(QStringLiteral("x"))), {});
        guard.complete();
        EXPECT_FALSE(guard.isCompleted());
        EXPECT_TRUE(guard.isFailed());
    }
    {
        // The watchdog would be due at 60 ms and the check comes after 150 ms, so a timer left
        // running would have failed the guard by then.
        StartupGuard guard(hangDeadline, 60ms);
        guard.start();
        guard.complete();
        guard.fail(QStringLiteral("uncaught-startup"), std::make_exception_ptr(StateError(QStringLiteral("x"))), {});
        EXPECT_TRUE(guard.isCompleted());
        EXPECT_FALSE(guard.isFailed());
        // The watchdog was cancelled with the completion: a timer due after it fires first.
        runTask(delay(150ms));
        EXPECT_FALSE(guard.isFailed());
    }
    {
        StartupGuard guard(hangDeadline, 60ms);
        // Completing first makes the later start() a no-op: no watchdog is armed, and the 150 ms
        // wait passes without a failure.
        guard.complete();
        guard.start();
        runTask(delay(150ms));
        EXPECT_FALSE(guard.isFailed());
    }
}

TEST(StartupGuard, FailureNotifiesLaterAndNotAfterDisposal)
{
    StartupGuard guard(hangDeadline, hangDeadline);
    QSignalSpy spy(&guard, &StartupGuard::changed);
    guard.fail(QStringLiteral("bootstrap"), std::make_exception_ptr(StateError(QStringLiteral("x"))), {});
    EXPECT_EQ(spy.count(), 0); // deferred, never re-entrant
    drainEvents();
    EXPECT_EQ(spy.count(), 1);

    StartupGuard disposed(hangDeadline, hangDeadline);
    QSignalSpy disposedSpy(&disposed, &StartupGuard::changed);
    disposed.fail(QStringLiteral("bootstrap"), std::make_exception_ptr(StateError(QStringLiteral("x"))), {});
    // Disposal falls between the failure and its deferred signal, so the pending notification has
    // to be dropped when the loop turns.
    disposed.dispose();
    drainEvents();
    EXPECT_EQ(disposedSpy.count(), 0);
}

TEST(StartupGuard, DisposedGuardRefusesSteps)
{
    StartupGuard guard(hangDeadline, hangDeadline);
    guard.dispose();
    try {
        runTask(guard.step(QStringLiteral("system-ui"), []() { return nextEventLoopTurn(); }));
        ADD_FAILURE() << "the step ran";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Startup guard disposed"));
    }
    // The refusal goes to the caller alone and is not recorded as a startup failure.
    EXPECT_FALSE(guard.isFailed());
}

TEST(StartupGuard, FrameworkErrorsFailOnlyForFrameLayers)
{
    using Layer = FrameworkErrorReport::Layer;
    struct Case {
        Layer layer;
        bool fails;
    };
    // Each layer gets a fresh guard, because a failed guard stays failed and would hide the result
    // of the next case.
    for (const Case entry : {Case{Layer::building, true}, Case{Layer::rendering, true},
                             Case{Layer::scheduling, true}, Case{Layer::other, false}}) {
        StartupGuard guard(hangDeadline, hangDeadline);
        guard.reportFrameworkError({std::make_exception_ptr(StateError(QStringLiteral("paint"))), {}, entry.layer});
        EXPECT_EQ(guard.isFailed(), entry.fails);
        if (entry.fails) {
            // The stage is fixed for these reports: no step was entered here and the guard was not
            // even started.
            EXPECT_EQ(guard.failure()->stage(), QStringLiteral("qt-first-frame"));
            EXPECT_FALSE(guard.failure()->stackTrace().isEmpty()); // the current stack stands in
        }
    }
}
