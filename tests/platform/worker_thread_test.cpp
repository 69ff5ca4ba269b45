/*
 * Runs real threads and checks what reaches their owner through WorkerThread, WorkerRequestChannel
 * and runWorkerJob. A worker function talks through its WorkerPort, and the owner hears of it by
 * the signals messageReceived, failed and finished, for which the tests turn the event loop with
 * processEventsUntil. The channel puts ids on top of the messages so that replies find their
 * requests, and runWorkerJob reduces a worker to one awaited answer or exception. Flags shared
 * with a running worker are atomics, and the tests wait on them before they let captured locals
 * go.
 */
#include "platform/worker_request_channel.h"
#include "platform/worker_thread.h"

#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

// Echoes each message back with the worker's count, until told "stop".
void echoWorker(WorkerPort& port, WorkerMessage first)
{
    port.send(QVariantMap{{QStringLiteral("hello"), first}});
    int count = 0;
    // An empty result from receive() ends the worker as well, so it does not depend on seeing
    // "stop".
    while (auto message = port.receive()) {
        if (message->toString() == QLatin1String("stop")) {
            return;
        }
        port.send(QVariantMap{{QStringLiteral("n"), ++count}, {QStringLiteral("echo"), *message}});
    }
}

// Collects one worker's signals in order of arrival. record() captures it by reference, so it is
// declared before the worker and thus destroyed after it.
struct Received {
    QVariantList messages;
    QStringList errors;
    int ends = 0;
};

void record(WorkerThread* worker, Received& into)
{
    // These connections name no receiver object, so each lambda runs directly on the thread that
    // emits the signal. The plain lists in Received have no lock and rely on that being the test's
    // thread.
    QObject::connect(worker, &WorkerThread::messageReceived, [&into](const QVariant& m) { into.messages << m; });
    QObject::connect(worker, &WorkerThread::failed, [&into](const QString& e) { into.errors << e; });
    QObject::connect(worker, &WorkerThread::finished, [&into]() { ++into.ends; });
}

} // namespace

TEST(WorkerThread, KeepsMessageOrderInBothDirectionsAndReportsItsEnd)
{
    Received received;
    auto worker = WorkerThread::start(echoWorker, QStringLiteral("echo"), QStringLiteral("first"));
    // The worker may already have sent its greeting by now. It is still counted below, so nothing
    // may be delivered before the event loop turns in processEventsUntil.
    record(worker.get(), received);
    for (int i = 0; i < 200; ++i) {
        worker->post(i);
    }
    // Posted behind the 200 numbers, so the worker answers all of them before it returns: one
    // greeting and 200 replies make 201 messages.
    worker->post(QStringLiteral("stop"));
    ASSERT_TRUE(processEventsUntil([&] { return received.ends == 1; }));

    ASSERT_EQ(received.messages.size(), 201);
    EXPECT_EQ(received.messages.first().toMap().value("hello").toString(), "first");
    for (int i = 0; i < 200; ++i) {
        // The greeting takes place 0, so the answer to post(0) is at index 1, with n = 1 and echo
        // = 0.
        const QVariantMap reply = received.messages.at(i + 1).toMap();
        EXPECT_EQ(reply.value("n").toInt(), i + 1);
        EXPECT_EQ(reply.value("echo").toInt(), i);
    }
    EXPECT_TRUE(received.errors.isEmpty());
    EXPECT_FALSE(worker->isRunning());
    EXPECT_TRUE(worker->ended().isDone());
}

TEST(WorkerThread, AnUncaughtErrorReachesTheOwnerAsTextThenTheEnd)
{
    Received received;
    auto worker = WorkerThread::start(
        [](WorkerPort& port, WorkerMessage) {
            port.send(1);
            throw FormatError(QStringLiteral("Broken header"));
        },
        QStringLiteral("failing"));
    record(worker.get(), received);
    // The end is the last signal expected, so once it is counted the message and the error must
    // have come in.
    ASSERT_TRUE(processEventsUntil([&] { return received.ends == 1; }));
    EXPECT_EQ(received.messages, QVariantList{1});
    // The signal carries the errorText() form with its prefix, not the bare message.
    EXPECT_EQ(received.errors, QStringList{"FormatException: Broken header"});
}

TEST(WorkerThread, ATerminatedWorkerDeliversNothingMoreAndIsNotWaitedFor)
{
    Received received;
    std::atomic<bool> release{false};
    std::atomic<bool> sawStop{false};
    std::atomic<bool> sentAfter{false};
    auto worker = WorkerThread::start(
        [&](WorkerPort& port, WorkerMessage) {
            port.send(QStringLiteral("before"));
            // The loop looks at release alone and not at isStopRequested(), so the worker is
            // certain to be still running when terminate() is called.
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            sawStop = port.isStopRequested();
            port.send(QStringLiteral("after"));
            sentAfter = true;
        },
        QStringLiteral("blocked"));
    record(worker.get(), received);
    ASSERT_TRUE(processEventsUntil([&] { return received.messages.size() == 1; }));

    worker->terminate();
    // release is still false here and the worker still loops, so ended() is done without the
    // thread having finished.
    EXPECT_TRUE(worker->ended().isDone());
    release = true;
    // Setting sentAfter is the last thing the worker does with the captured locals, so after this
    // wait they may go out of scope. sawStop was stored earlier and is final too.
    ASSERT_TRUE(processEventsUntil([&] { return sentAfter.load(); }));
    EXPECT_TRUE(sawStop);
    // Gives a wrongly delivered "after" the chance to arrive; without it the next check could pass
    // too early.
    drainEvents();
    EXPECT_EQ(received.messages, QVariantList{QStringLiteral("before")});
    // finished stays silent after terminate(), although ended() is done.
    EXPECT_EQ(received.ends, 0);
}

TEST(WorkerThread, DestroyingTheHandleWhileTheWorkerIsStuckIsSafe)
{
    // Destroyed as it is, or abandoned first (then the handle does not wait at all).
    for (const bool abandon : {false, true}) {
        std::atomic<bool> release{false};
        // The worker outlives the block with its handle, so it shares ownership of stuck and sent.
        // release is captured by reference and must live until the worker has left its loop, which
        // the wait for sent makes sure of.
        auto stuck = std::make_shared<std::atomic<bool>>(false);
        auto sent = std::make_shared<std::atomic<bool>>(false);
        {
            auto worker = WorkerThread::start(
                [&release, stuck, sent](WorkerPort& port, WorkerMessage) {
                    *stuck = true;
                    while (!release) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    port.send(QStringLiteral("late"));
                    *sent = true;
                },
                QStringLiteral("abandoned"));
            ASSERT_TRUE(processEventsUntil([&] { return stuck->load(); }));
            // Without abandon() the handle is destroyed while the worker still loops. release is
            // set only after the block, so a destructor that waited for the thread without limit
            // would hang here.
            if (abandon) {
                worker->abandon();
                // The thread itself still loops at this point; isRunning() tells only that the
                // handle has let go of it.
                EXPECT_FALSE(worker->isRunning());
            }
        }
        // The abandoned worker finishes after its owner is gone; its message goes nowhere.
        release = true;
        ASSERT_TRUE(processEventsUntil([&] { return sent->load(); }));
        drainEvents();
    }
}

TEST(WorkerThread, ALargeBufferCrossesWithoutACopy)
{
    QByteArray buffer(64 * 1024 * 1024, 'x');
    // Taken before the buffer is moved, and expected again in the worker and in the echo. Copies
    // of a QByteArray share their data and constData() does not detach, so another address would
    // mean that the 64 MiB were copied.
    const char* original = buffer.constData();
    std::atomic<const char*> seenByWorker{nullptr};
    QVariant echoed;
    auto worker = WorkerThread::start(
        [&seenByWorker](WorkerPort& port, WorkerMessage first) {
            const QByteArray bytes = first.toByteArray();
            seenByWorker = bytes.constData();
            port.send(first);
        },
        QStringLiteral("buffer"), QVariant(std::move(buffer)));
    QObject::connect(worker.get(), &WorkerThread::messageReceived, [&](const QVariant& m) { echoed = m; });
    ASSERT_TRUE(processEventsUntil([&] { return echoed.isValid(); }));
    EXPECT_EQ(seenByWorker.load(), original);
    EXPECT_EQ(echoed.toByteArray().constData(), original);
}

TEST(WorkerRequestChannel, MatchesRepliesByIdAndFailsPendingRequestsWhenTheWorkerDies)
{
    auto worker = WorkerThread::start(
        [](WorkerPort& port, WorkerMessage) {
            std::vector<QVariantMap> held;
            while (auto message = port.receive()) {
                QVariantMap request = message->toMap();
                if (request.value("operation") == "die") {
                    throw StateError(QStringLiteral("gone"));
                }
                held.push_back(request);
                // A single request gets no answer until a second one joins it. The test further
                // down uses this to keep a request pending while the worker dies.
                if (held.size() == 2) {
                    // Answer out of order: the second request first.
                    for (auto it = held.rbegin(); it != held.rend(); ++it) {
                        port.send(QVariantMap{{"id", it->value("id")}, {"value", it->value("argument")}});
                    }
                    held.clear();
                }
            }
        },
        QStringLiteral("requests"));
    WorkerRequestChannel channel(std::move(worker));

    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame. The
    // named variable keeps them alive until runTask() returns.
    auto both = [&]() -> QCoro::Task<QStringList> {
        // Both requests must go out at the call, not at co_await, as the worker replies only once
        // it holds two. The reply for "b" is sent first, so matching by arrival would hand "b" to
        // first and swap the result.
        auto first = channel.request({{"operation", "get"}, {"argument", "a"}});
        auto second = channel.request({{"operation", "get"}, {"argument", "b"}});
        const QVariantMap a = co_await first;
        const QVariantMap b = co_await second;
        co_return QStringList{a.value("value").toString(), b.value("value").toString()};
    };
    EXPECT_EQ(runTask(both()), (QStringList{"a", "b"}));

    auto dying = [&]() -> QCoro::Task<QString> {
        auto pending = channel.request({{"operation", "get"}, {"argument", "never"}});
        // The worker holds the request above without having answered it when "die" arrives. Its
        // throw must then wake the waiting request with a WorkerGoneError whose reason is the
        // error's text form.
        channel.post({{"operation", "die"}});
        try {
            co_await pending;
        } catch (const WorkerGoneError& error) {
            co_return error.reason();
        }
        co_return QString();
    };
    EXPECT_EQ(runTask(dying()), "Bad state: gone");
    EXPECT_FALSE(channel.isOpen());
    // A request made after the worker's death fails as well, where it could otherwise wait forever
    // for a reply.
    EXPECT_THROW(runTask(channel.request({{"operation", "get"}})), WorkerGoneError);
}

TEST(RunWorkerJob, AnswersWithTheFirstMessageAndRethrowsTheJobsOwnException)
{
    const QVariant answer = runTask(runWorkerJob(
        [](WorkerPort& port, WorkerMessage first) { port.send(first.toInt() * 2); }, QStringLiteral("double"), 21));
    EXPECT_EQ(answer.toInt(), 42);
    try {
        // The exception itself crosses to the caller with its type and bare message, whereas the
        // failed signal carries only text.
        runTask(runWorkerJob([](WorkerPort&, WorkerMessage) { throw RangeError(QStringLiteral("too far")); },
                             QStringLiteral("failing")));
        FAIL() << "expected the job's error";
    } catch (const RangeError& error) {
        EXPECT_EQ(error.message(), "too far");
    }
    // A job that returns without sending leaves nothing to answer with, so the waiting caller gets
    // WorkerGoneError.
    EXPECT_THROW(runTask(runWorkerJob([](WorkerPort&, WorkerMessage) {}, QStringLiteral("silent"))), WorkerGoneError);
}

TEST(RunWorkerJob, AJobRunsOnAParkedThreadWhichDropsTheNameOfItsLastJob)
{
    // Thread starts cost more than small jobs: a finished job's thread waits for the next.
    auto threadOf = [](const QString& name) {
        // gettid() returns the kernel's thread id, the same number that names the directories in
        // /proc/self/task, so the two can be compared.
        const QVariant id = runTask(runWorkerJob(
            [](WorkerPort& port, WorkerMessage) { port.send(qint64(gettid())); }, name));
        return id.toLongLong();
    };
    auto parked = [] {
        QSet<qint64> ids;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            // A thread may end between the listing and this open, in which case it is skipped. The
            // kernel ends comm with a newline, hence trimmed().
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "worker-idle") {
                ids.insert(tid.toLongLong());
            }
        }
        return ids;
    };
    const qint64 first = threadOf(QStringLiteral("first-job"));
    QSet<qint64> idle;
    // The answer can arrive before the thread has taken its idle name, so this has to be waited
    // for. idle keeps the snapshot of the last poll.
    EXPECT_TRUE(processEventsUntil([&] {
        idle = parked();
        return idle.contains(first);
    }));
    // Earlier tests may have left other parked threads, and any of them may take the second job.
    // So the check asks for a thread from the snapshot, not for the first one again.
    EXPECT_TRUE(idle.contains(threadOf(QStringLiteral("second-job"))));
}
