/*
 * Exercises the detection service from its queue down to its worker thread. Most tests use a
 * scripted worker that holds each answer until a semaphore permit is released, which lets them fix
 * the order of events and inspect the queue between steps. Results come back through the event
 * loop, so the tests pump events while they wait. One test runs a large page through the real
 * worker entry, and the last ones drive the worker thread and its wrapper directly.
 */
#include "app/service/image_enhancement/bubble_detection_service.h"

#include "platform/tarvo_error.h"
#include "tests/app/service/image_enhancement/bubble_test_support.h"
#include "tests/app/service/image_enhancement/enhancement_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QVariantList>

#include <atomic>

namespace {

// A bubble worker that answers one fixed bubble per request, each only once the test
// lets it through the gate.
struct GatedBubbleWorker {
    // One permit lets one answer out. Permits add up, so releasing 1000 in advance leaves the gate
    // open for a whole test. Shared ownership keeps the semaphore alive for the worker thread.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>(0);
    // Raised before the gate is tried, so a test can tell that a request has reached the worker
    // while its answer is still held back.
    std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);

    WorkerEntry entry() const
    {
        return [gate = gate, started = started](WorkerPort& port, WorkerMessage) {
            port.send(QStringLiteral("ready"));
            while (const auto message = port.receive()) {
                const QVariantList list = message->toList();
                // A message is a list headed by either a command word or a request id. An id
                // turned into text matches neither word and falls through to the work below.
                const QString head = list.value(0).toString();
                if (head == QLatin1String("close")) {
                    return;
                }
                if (head == QLatin1String("cancel")) {
                    continue;
                }
                ++*started;
                // Waiting in steps of 20 ms lets a stop or close end the thread even if no permit
                // ever comes.
                while (!gate->tryAcquire(1, 20)) {
                    if (port.isStopRequested()) {
                        return;
                    }
                    // Messages other than "close" are taken and dropped here. A cancel therefore
                    // does not end the wait, and the scheme holds only while the sender has one
                    // request out at a time.
                    if (const auto next = port.tryReceive(); next && next->toList().value(0).toString() == "close") {
                        return;
                    }
                }
                BubbleRegion region;
                region.rect = {0.25, 0.25, 0.75, 0.75};
                region.maskWidth = 2;
                region.maskHeight = 2;
                region.mask = QByteArray(4, char(255));
                region.score = 0.9;
                // The id is sent back so that the reply can be matched to its request.
                port.send(QVariantMap{{QStringLiteral("id"), list.value(0)},
                                      {QStringLiteral("regions"), bubbleRegionsToMessage({region})},
                                      {QStringLiteral("metrics"), QVariantMap()}});
            }
        };
    }
};

// The path need not exist, because the gated worker does not read the request's payload.
QCoro::Task<BubbleModelFile> fakeBubbleModel()
{
    co_return BubbleModelFile{QStringLiteral("/nonexistent/model.onnx"), QStringLiteral("/nonexistent")};
}

QImage smallPage()
{
    // No discs are needed: the gated worker returns its fixed region whatever the page shows.
    return discPage(40, 60, {});
}

class BubbleServiceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The gate opens first so that a request still held there can finish. Events are drained
        // last, while the members they may refer to still exist.
        worker.gate->release(1000);
        runTask(service.close());
        drainEvents();
    }
    GatedBubbleWorker worker;
    // Must be declared after the worker, since its initialiser calls worker.entry() and members
    // are built in order of declaration.
    BubbleDetectionService service{worker.entry(), &fakeBubbleModel};
};

} // namespace

TEST_F(BubbleServiceTest, FourWaitAtMostAndTheShownPageGoesBeforePreloads)
{
    auto a = service.detectFromImage(smallPage(), false, "a");
    // Until "a" has reached the worker it could still count as waiting, and the numbers below
    // would be off by one.
    ASSERT_TRUE(processEventsUntil([&] { return worker.started->load() == 1; }));
    auto b = service.detectFromImage(smallPage(), true, "b");
    auto c = service.detectFromImage(smallPage(), true, "c");
    auto d = service.detectFromImage(smallPage(), true, "d");
    auto e = service.detectFromImage(smallPage(), true, "e");
    // The running "a" is not counted: b, c, d and e fill the queue.
    EXPECT_EQ(service.waitingCount(), 4);
    // Full: a preload is dropped at once, a shown page pushes out the oldest preload.
    auto f = service.detectFromImage(smallPage(), true, "f");
    ASSERT_TRUE(f.isDone());
    // A dropped request completes with an empty result and does not throw.
    EXPECT_TRUE(runAwait(f).isEmpty());
    // The queue is now c, d, e and g. The oldest preload, "b", gave up its place.
    auto g = service.detectFromImage(smallPage(), false, "g");
    ASSERT_TRUE(b.isDone());
    EXPECT_TRUE(runAwait(b).isEmpty());
    // Joining a waiting preload in the foreground shares its task and moves it forward.
    auto e2 = service.detectFromImage(smallPage(), false, "e");
    const auto idle1 = service.whenIdle();
    const auto idle2 = service.whenIdle();

    worker.gate->release(1);
    EXPECT_FALSE(runAwait(a).isEmpty());
    // Foreground tasks first, in arrival order: the joined "e", then "g"; then the preloads.
    worker.gate->release(1);
    // Waiting for any of the three makes a wrong order show up in the next check and not as a
    // timeout.
    ASSERT_TRUE(processEventsUntil([&] { return g.isDone() || e.isDone() || c.isDone(); }));
    // One permit completes both callers of "e", because they share a single run.
    EXPECT_TRUE(e.isDone() && e2.isDone());
    worker.gate->release(1);
    ASSERT_TRUE(processEventsUntil([&] { return g.isDone() || c.isDone(); }));
    EXPECT_TRUE(g.isDone());
    EXPECT_FALSE(c.isDone());
    // The preloads c and d are still waiting, so the service is not idle yet.
    EXPECT_FALSE(idle1.isDone());
    worker.gate->release(10);
    runAwait(idle1);
    EXPECT_TRUE(idle2.isDone());
    EXPECT_FALSE(runAwait(d).isEmpty());
    // With nothing queued or running, the task is already complete when it is returned.
    EXPECT_TRUE(service.whenIdle().isDone());
}

TEST_F(BubbleServiceTest, TheCacheKeepsSixteenResultsAndRefreshesWhatIsRead)
{
    worker.gate->release(1000);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(runAwait(service.detectFromImage(smallPage(), false, QString::number(i))).regions.size(), 1);
    }
    // Reading "0" leaves "1" as the oldest entry, so storing "16" as the seventeenth result evicts
    // "1".
    ASSERT_TRUE(service.getCached("0")); // now the most recently used
    runAwait(service.detectFromImage(smallPage(), false, "16"));
    EXPECT_TRUE(service.getCached("0"));
    EXPECT_FALSE(service.getCached("1"));
    // 16 detections and one more. The lookups through getCached start no work.
    EXPECT_EQ(worker.started->load(), 17);
    // A cached key is answered without work.
    const auto again = service.detectFromImage(smallPage(), false, "16");
    EXPECT_TRUE(again.isDone());
    EXPECT_EQ(worker.started->load(), 17);
    EXPECT_EQ(runAwait(again).width, 40);
}

TEST_F(BubbleServiceTest, AFailedKeyAnswersEmptyUntilCleared)
{
    worker.gate->release(1000);
    const QByteArray garbage("not an image at all");
    EXPECT_THROW(runAwait(service.detectFromBytes(garbage, false, "bad")), TarvoError);
    // The key is remembered as failed, so the same bytes are not decoded again and the caller gets
    // an empty result at once, without an exception.
    const auto second = service.detectFromBytes(garbage, false, "bad");
    ASSERT_TRUE(second.isDone());
    EXPECT_TRUE(runAwait(second).isEmpty());
    service.clear();
    // The exception is back, which shows that clear also forgets failed keys.
    EXPECT_THROW(runAwait(service.detectFromBytes(garbage, false, "bad")), TarvoError);
}

TEST_F(BubbleServiceTest, ClearingWhileATaskRunsAnswersEmptyAndCachesNothing)
{
    auto a = service.detectFromImage(smallPage(), false, "a");
    auto b = service.detectFromImage(smallPage(), true, "b");
    // No permit has been released, so "a" is certain to be still running when the service is
    // cleared.
    ASSERT_TRUE(processEventsUntil([&] { return worker.started->load() == 1; }));
    // Taken before the clear, so it checks that a waiter from the old generation is still
    // released.
    const auto idle = service.whenIdle();
    service.clear();
    EXPECT_EQ(service.generation(), 1);
    EXPECT_TRUE(runAwait(a).isEmpty());
    EXPECT_TRUE(runAwait(b).isEmpty());
    runAwait(idle);
    // A result that belongs to an earlier generation must not enter the cache.
    EXPECT_FALSE(service.getCached("a"));
    // The next detection starts a new worker thread.
    worker.gate->release(1000);
    EXPECT_FALSE(runAwait(service.detectFromImage(smallPage(), false, "a")).isEmpty());
}

TEST(BubbleServiceModelTest, ALargePageIsAnalysedAt1600AndReportsItsOwnSize)
{
    const QImage page = discPage(4000, 3000, {{{1000, 1000}, 250}, {{3000, 2000}, 300}});
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    page.save(&buffer, "PNG");
    const auto input = BubbleDetectionService::decodeBytes(png);
    ASSERT_TRUE(input);
    // The longer side is cut from 4000 to 1600, a factor of 0.4, which takes 3000 to 1200. The
    // source size is kept beside it.
    EXPECT_EQ(input->width, 1600);
    EXPECT_EQ(input->height, 1200);
    EXPECT_EQ(input->sourceWidth, 4000);
    EXPECT_EQ(input->pixels.size(), 1600 * 1200 * 4);

    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/page.png");
    ASSERT_TRUE(page.save(path));
    const QString model = bubbleTestModel();
    BubbleDetectionService::ModelFileSource source = [model, dir = folder.path()]() -> QCoro::Task<BubbleModelFile> {
        co_return BubbleModelFile{model, dir};
    };
    // Uses the real worker entry and the generated model, so decoding, inference and the reply
    // messages are covered together.
    BubbleDetectionService service(&bubbleWorkerMain, source);
    const BubbleDetectionResult result = runAwait(service.detectFromFile(path, false, "page"));
    EXPECT_EQ(result.width, 4000);
    EXPECT_EQ(result.height, 3000);
    ASSERT_EQ(result.regions.size(), 2);
    EXPECT_GT(result.byteSize, 0);
    const BubbleRegion& first = result.regions[0];
    // The order of the regions is not fixed, so the centre of either disc is accepted, as
    // fractions of the page.
    EXPECT_TRUE(first.contains({0.25, 1000 / 3000.0}) || first.contains({0.75, 2000 / 3000.0}));
    runTask(service.close());
}

// ---- the worker -----------------------------------------------------------------------------

namespace {

// Sessions that wait for the test before they answer, so a second request can arrive
// while the first runs.
struct HeldFactory : EnhancementSessionFactory {
    std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>(0);
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
    QStringList availableProviders() override { return {QStringLiteral("CPU")}; }
    std::unique_ptr<EnhancementSession> create(const QString&, EnhancementProvider, int, int) override
    {
        return std::make_unique<ScriptedSession>([release = release, running = running](const EnhancementTensor&) {
            // Counted before blocking, so the test knows that a session is inside its run.
            ++*running;
            release->acquire();
            EnhancementTensor out = floatTensor(size_t(BubbleDetectionDecoder::kLogitCount), -5.0f);
            out.shape = {1, 1024, 768, 3};
            return out;
        });
    }
};

BubbleWorkerRequest smallRequest()
{
    // The model path is only a label here, since the factory that receives it ignores its
    // arguments.
    return {straightPixels(smallPage()), {QStringLiteral("model"), QStringLiteral("/nonexistent")}, 40, 60};
}

} // namespace

TEST(BubbleWorkerTest, ASecondRequestWhileOneRunsEndsTheThread)
{
    auto factory = std::make_shared<HeldFactory>();
    auto thread = WorkerThread::start(
        [factory](WorkerPort& port, WorkerMessage) { runBubbleWorker(port, {factory, {}, QStringLiteral("os")}); },
        QStringLiteral("BubbleDetectionWorker"));
    QString failure;
    QList<QVariant> replies;
    QObject::connect(thread.get(), &WorkerThread::failed, [&](const QString& text) { failure = text; });
    QObject::connect(thread.get(), &WorkerThread::messageReceived, [&](const QVariant& m) { replies.append(m); });
    // Posting straight to the thread bypasses the wrapper class, so two requests can be
    // outstanding at once.
    thread->post(QVariantList{1, smallRequest().toMessage()});
    // The second request must arrive during the first run. Posted earlier, it might be read before
    // inference has begun.
    ASSERT_TRUE(processEventsUntil([&] { return factory->running->load() == 1; }));
    thread->post(QVariantList{2, smallRequest().toMessage()});
    thread->post(QVariantList{QStringLiteral("cancel"), 7}); // another id: changes nothing
    drainEvents();
    // The refusal can surface only after the blocked session returns. Spare permits keep any
    // further run from hanging the test.
    factory->release->release(10);
    ASSERT_TRUE(processEventsUntil([&] { return !failure.isEmpty(); }));
    EXPECT_TRUE(failure.contains(QStringLiteral("Concurrent bubble inference"))) << failure.toStdString();
    // The first request was answered (cancelled by the refusal: no regions).
    ASSERT_GE(replies.size(), 2);
    // Index 0 is expected to be the "ready" message, so the first answer is at index 1.
    EXPECT_EQ(replies[1].toMap().value(QStringLiteral("id")).toInt(), 1);
}

TEST(BubbleWorkerTest, ADeadThreadFailsItsRequestAndTheNextRunStartsAFreshOne)
{
    auto lives = std::make_shared<std::atomic<int>>(0);
    const WorkerEntry entry = [lives](WorkerPort& port, WorkerMessage) {
        port.send(QStringLiteral("ready"));
        // Counts thread starts. The first thread waits for a message before it throws, so the
        // crash hits a request that has already been posted.
        if (++*lives == 1) {
            port.receive();
            throw StateError(QStringLiteral("inference crashed"));
        }
        while (const auto message = port.receive()) {
            const QVariantList list = message->toList();
            if (list.value(0).toString() == QLatin1String("close")) {
                return;
            }
            port.send(QVariantMap{{QStringLiteral("id"), list.value(0)}, {QStringLiteral("regions"), QVariantList()}});
        }
    };
    BubbleDetectionWorker worker(entry);
    // Discards the cancel callback it is handed, so nothing can cancel these runs.
    const auto noCancel = [](std::function<void()>) {};
    const auto never = [] { return false; };
    try {
        runTask(worker.run(smallRequest(), noCancel, never));
        ADD_FAILURE();
    } catch (const TarvoError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("inference crashed"))) << e.message().toStdString();
    }
    // The dead thread is let go, which is what allows the next run to start another.
    EXPECT_FALSE(worker.hasThread());
    const auto regions = runTask(worker.run(smallRequest(), noCancel, never));
    // An empty list is still an answer: the optional must hold a value even though no bubble was
    // found.
    ASSERT_TRUE(regions);
    EXPECT_TRUE(regions->isEmpty());
    EXPECT_EQ(lives->load(), 2);
    runTask(worker.close());
    runTask(worker.close()); // nothing running: the last shutdown, which never fails
}
