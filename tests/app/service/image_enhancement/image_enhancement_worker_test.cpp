/*
 * Checks the worker that runs enhancement jobs on a thread of its own while the caller keeps its
 * event loop going. Jobs are started with start, which records the end in an Outcome, and the
 * tests process events until it is done. GatedFactory stops a model run in the middle of a tile,
 * so that a cancel or a close arrives at a known moment. Other tests replace the thread's entry
 * function to make it die or send wrong replies, and count threads to see when a new one was
 * needed.
 */
#include "app/service/image_enhancement/image_enhancement_worker.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/image_enhancement/enhancement_test_support.h"
#include "tests/support/async_test.h"

#include <QSemaphore>
#include <QVariantList>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Pixels = std::optional<QByteArray>;

// A job in flight, awaited without blocking the test's event loop.
struct Outcome {
    // Set last, so pixels and error are final once it is true. A cancelled job ends with no pixels
    // and an empty error.
    bool done = false;
    Pixels pixels;
    QString error;
};

// A coroutine that goes on after its caller has returned, so it takes the task and the shared
// outcome by value. A TarvoError becomes text here, as nobody awaits this task.
QCoro::Task<> collect(QCoro::Task<Pixels> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->pixels = co_await std::move(task);
    } catch (const TarvoError& e) {
        outcome->error = e.message();
    }
    outcome->done = true;
}

QCoro::Task<> collectClose(QCoro::Task<> task, std::shared_ptr<Outcome> outcome)
{
    co_await std::move(task);
    outcome->done = true;
}

// Starts a job and returns at once; the caller has to process events for it to finish. The worker
// must outlive the job. If hook is given, it receives the function that cancels the job and must
// stay valid until then.
std::shared_ptr<Outcome> start(ImageEnhancementWorker& worker, EnhancementWorkerRequest request,
                               ImageEnhancementWorker::CancelHook* hook = nullptr)
{
    auto outcome = std::make_shared<Outcome>();
    collect(worker.run(std::move(request), [hook](ImageEnhancementWorker::CancelHook h) { if (hook) *hook = std::move(h); },
                       [] { return false; }),
            outcome);
    return outcome;
}

EnhancementWorkerRequest sharpenRequest(int width, int height, QByteArray pixels = {})
{
    EnhancementWorkerRequest request;
    request.method = ImageEnhancementMethod::sharpen;
    request.width = width;
    request.height = height;
    // Empty pixels ask for noise of the right size.
    request.pixels = pixels.isEmpty() ? noiseImage(width, height, 3) : pixels;
    return request;
}

EnhancementWorkerRequest acnetRequest(int width, int height, const QString& directory)
{
    EnhancementWorkerRequest request;
    request.method = ImageEnhancementMethod::acnet;
    request.width = width;
    request.height = height;
    request.pixels = noiseImage(width, height, 4, true, true);
    // The directory is where the engine keeps its markers, so each test passes its own temporary
    // folder.
    request.modelFiles = EnhancementModelFiles{testModel("acnet_hdn0_2x.onnx"), testModel("acnet_hdn0_2x.onnx"), directory};
    return request;
}

// Model sessions that hold each tile until the test lets it go.
struct TileGate {
    // Released by the session when a tile begins; the test takes it to know that the worker is
    // inside a run.
    QSemaphore started;
    // The session waits here, so a tile ends only after the test has released a permit.
    QSemaphore proceed;
    std::atomic<int> runs{0};
    // Counts entries into gatedEntry, and so the threads started.
    std::atomic<int> threads{0};
};

class GatedFactory : public EnhancementSessionFactory {
public:
    explicit GatedFactory(std::shared_ptr<TileGate> gate) : gate_(std::move(gate)) {}
    QStringList availableProviders() override { return {QStringLiteral("CPU")}; }
    std::unique_ptr<EnhancementSession> create(const QString&, EnhancementProvider, int, int) override
    {
        // The session holds the gate itself and does not depend on the factory staying alive.
        auto gate = gate_;
        return std::make_unique<ScriptedSession>([gate](const EnhancementTensor&) {
            // Counted before started is released, so a test that saw the signal also sees the new
            // count.
            ++gate->runs;
            gate->started.release();
            gate->proceed.acquire();
            return floatTensor(384 * 384, 0.5f);
        });
    }

private:
    std::shared_ptr<TileGate> gate_;
};

WorkerEntry gatedEntry(std::shared_ptr<TileGate> gate)
{
    // Runs on the worker thread and hands over to the normal worker loop, with only the session
    // factory replaced.
    return [gate](WorkerPort& port, WorkerMessage) {
        ++gate->threads;
        runEnhancementWorker(port, {std::make_shared<GatedFactory>(gate), {}, {}});
    };
}

bool waitUntilStarted(TileGate& gate)
{
    // tryAcquire does not block, so the event loop goes on handling the worker's messages during
    // the wait.
    return processEventsUntil([&] { return gate.started.tryAcquire(); });
}

} // namespace

TEST(ImageEnhancementWorkerTest, RunsSharpenAndModelJobsAndReportsMetrics)
{
    QTemporaryDir folder;
    ImageEnhancementWorker worker;
    QByteArray halfWhite;
    for (int i = 0; i < 16; ++i) {
        halfWhite.append("\xff\xff\xff\x80", 4);
    }
    const auto sharpened = start(worker, sharpenRequest(4, 4, halfWhite));
    ASSERT_TRUE(processEventsUntil([&] { return sharpened->done; }));
    ASSERT_TRUE(sharpened->pixels) << sharpened->error.toStdString();
    // Sharpening leaves the flat white as it is, then premultiplying gives 255 * 128 / 255 = 128,
    // hex 80, in each colour.
    EXPECT_EQ(sharpened->pixels->toHex(), QByteArray("80808080").repeated(16));
    QVariantMap metrics = worker.lastMetrics();
    EXPECT_EQ(metrics.value(QStringLiteral("method")).toString(), QLatin1String("sharpen"));
    EXPECT_EQ(metrics.value(QStringLiteral("backend")).toString(), QLatin1String("CPU"));
    EXPECT_EQ(metrics.value(QStringLiteral("width")).toInt(), 4);
    // Sharpen uses no model and loads no session.
    EXPECT_EQ(metrics.value(QStringLiteral("sessionsCreated")).toInt(), 0);
    EXPECT_TRUE(metrics.contains(QStringLiteral("workerMs")));

    const auto upscaled = start(worker, acnetRequest(30, 20, folder.path()));
    ASSERT_TRUE(processEventsUntil([&] { return upscaled->done; }));
    ASSERT_TRUE(upscaled->pixels) << upscaled->error.toStdString();
    // Twice the width and height, four bytes per pixel.
    EXPECT_EQ(upscaled->pixels->size(), 60 * 40 * 4);
    metrics = worker.lastMetrics();
    EXPECT_EQ(metrics.value(QStringLiteral("method")).toString(), QLatin1String("acnet"));
    // Not an exact number: a machine with hardware may load a second session to compare with the
    // CPU.
    EXPECT_GE(metrics.value(QStringLiteral("sessionsCreated")).toInt(), 1);
    // The metrics give the size of the input, not the 40 rows of the result.
    EXPECT_EQ(metrics.value(QStringLiteral("height")).toInt(), 20);
    runTask(worker.close());
    EXPECT_FALSE(worker.hasThread());
}

// A cancel lands between two tiles: the first tile's run is the only one.
TEST(ImageEnhancementWorkerTest, CancelStopsAJobMidPageAndTheThreadGoesOn)
{
    QTemporaryDir folder;
    auto gate = std::make_shared<TileGate>();
    ImageEnhancementWorker worker(gatedEntry(gate));
    ImageEnhancementWorker::CancelHook cancel;
    const auto job = start(worker, acnetRequest(400, 400, folder.path()), &cancel);
    // From here the first tile is known to be running, and the hook must have been handed out.
    ASSERT_TRUE(waitUntilStarted(*gate));
    ASSERT_TRUE(cancel);
    // Cancel before letting the tile go; the other way round, more tiles could run before the
    // cancel arrived.
    cancel();
    // More permits than one, so a worker that wrongly went on would finish and show up in runs
    // instead of hanging the test.
    gate->proceed.release(100);
    ASSERT_TRUE(processEventsUntil([&] { return job->done; }));
    EXPECT_FALSE(job->pixels);
    EXPECT_EQ(job->error, QString());
    EXPECT_EQ(gate->runs.load(), 1);

    const auto next = start(worker, sharpenRequest(8, 8));
    ASSERT_TRUE(processEventsUntil([&] { return next->done; }));
    EXPECT_TRUE(next->pixels);
    // The cancel did not cost the thread: the sharpen job ran on the same one.
    EXPECT_EQ(gate->threads.load(), 1);
    runTask(worker.close());
}

TEST(ImageEnhancementWorkerTest, CloseWhileBusyEndsTheJobThenTheThread)
{
    QTemporaryDir folder;
    auto gate = std::make_shared<TileGate>();
    ImageEnhancementWorker worker(gatedEntry(gate));
    const auto job = start(worker, acnetRequest(400, 400, folder.path()));
    ASSERT_TRUE(waitUntilStarted(*gate));
    auto closed = std::make_shared<Outcome>();
    collectClose(worker.close(), closed);
    // False at once, although the old thread is still held inside its tile and ends only after the
    // release below.
    EXPECT_FALSE(worker.hasThread());
    gate->proceed.release(100);
    ASSERT_TRUE(processEventsUntil([&] { return job->done && closed->done; }));
    EXPECT_FALSE(job->pixels);
    // Closing stops the job after the current tile, as a cancel does.
    EXPECT_EQ(gate->runs.load(), 1);

    // The next job waits for the shutdown and starts a fresh thread.
    const auto next = start(worker, sharpenRequest(8, 8));
    ASSERT_TRUE(processEventsUntil([&] { return next->done; }));
    EXPECT_TRUE(next->pixels);
    EXPECT_EQ(gate->threads.load(), 2);
    runTask(worker.close());
}

// A thread that ends or fails under a job fails that job; the next job gets a new thread.
TEST(ImageEnhancementWorkerTest, ADeadThreadFailsItsJobAndIsReplaced)
{
    const struct {
        const char* name;
        bool throws;
        const char* error;
    } cases[] = {{"ends", false, "Enhancement worker exited"}, {"dies in native code", true, "Bad state: killed in the driver"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared because the entry function runs on the worker's threads, more than one over the
        // test.
        auto threads = std::make_shared<std::atomic<int>>(0);
        const bool throws = c.throws;
        ImageEnhancementWorker worker([threads, throws](WorkerPort& port, WorkerMessage first) {
            // Only the first thread misbehaves; later ones run the real worker.
            if (++*threads > 1) {
                enhancementWorkerMain(port, first);
                return;
            }
            // The worker expects this greeting before it sends a job. The job is then taken and
            // never answered, so the thread's end is all the caller learns.
            port.send(QStringLiteral("ready"));
            port.receive(); // the job
            if (throws) {
                // StateError puts "Bad state: " before its text, which is why the expected error
                // has it.
                throw StateError(QStringLiteral("killed in the driver"));
            }
        });
        const auto job = start(worker, sharpenRequest(8, 8));
        ASSERT_TRUE(processEventsUntil([&] { return job->done; }));
        EXPECT_FALSE(job->pixels);
        EXPECT_EQ(job->error, QLatin1String(c.error));
        // The dead thread is dropped without a call to close().
        EXPECT_FALSE(worker.hasThread());

        const auto next = start(worker, sharpenRequest(8, 8));
        ASSERT_TRUE(processEventsUntil([&] { return next->done; }));
        EXPECT_TRUE(next->pixels) << next->error.toStdString();
        EXPECT_EQ(threads->load(), 2);
        runTask(worker.close());
    }
}

TEST(ImageEnhancementWorkerTest, RepliesOfEarlierJobsAreDropped)
{
    ImageEnhancementWorker worker([](WorkerPort& port, WorkerMessage) {
        port.send(QStringLiteral("ready"));
        while (const auto message = port.receive()) {
            // A message is a list that begins with the word close or with the number of the job.
            const QVariantList job = message->toList();
            if (job.value(0).toString() == QLatin1String("close")) {
                return;
            }
            const qint64 id = job.value(0).toLongLong();
            // An answer under the number before the current job's. Both its pixels and its metrics
            // must be ignored.
            port.send(QVariantMap{{QStringLiteral("id"), id - 1}, {QStringLiteral("pixels"), QByteArray("stale")},
                                  {QStringLiteral("metrics"), QVariantMap{{QStringLiteral("method"), QStringLiteral("old")}}}});
            // Carries no metrics, so anything found in lastMetrics below could only come from the
            // dropped answer.
            port.send(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("pixels"), QByteArray("fresh")}});
        }
    });
    const auto job = start(worker, sharpenRequest(8, 8));
    ASSERT_TRUE(processEventsUntil([&] { return job->done; }));
    EXPECT_EQ(job->pixels.value_or("(none)"), QByteArray("fresh"));
    EXPECT_TRUE(worker.lastMetrics().isEmpty());
    runTask(worker.close());
}

TEST(ImageEnhancementWorkerTest, AModelJobWithoutFilesFailsAndClosesTheThread)
{
    ImageEnhancementWorker worker;
    // Only the method is changed, so the request names a model method but has no model files.
    EnhancementWorkerRequest request = sharpenRequest(8, 8);
    request.method = ImageEnhancementMethod::waifu2x;
    const auto job = start(worker, request);
    ASSERT_TRUE(processEventsUntil([&] { return job->done; }));
    EXPECT_EQ(job->error, QLatin1String("Enhancement model files missing"));
    // A failed job closes the thread, unlike a cancelled one, which leaves it for the next job.
    EXPECT_FALSE(worker.hasThread());
}
