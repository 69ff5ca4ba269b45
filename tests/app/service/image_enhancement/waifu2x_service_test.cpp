#include "app/service/image_enhancement/waifu2x_service.h"

#include "app/service/image_enhancement/image_enhancement_preloader.h"
#include "app/service/image_enhancement/image_enhancement_worker.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <QBuffer>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr auto kSharpen = ImageEnhancementMethod::sharpen;

// A worker that holds each job until the test lets it go, and records the job's width,
// which names the page. It answers the pixels it got (a sharpen job's output size).
struct JobGate {
    QSemaphore proceed;
    std::atomic<int> threads{0};
    QMutex mutex;
    QList<int> widths;
    QList<int> started() { QMutexLocker lock(&mutex); return widths; }
};

WorkerEntry gatedWorker(std::shared_ptr<JobGate> gate)
{
    return [gate](WorkerPort& port, WorkerMessage) {
        ++gate->threads;
        port.send(QStringLiteral("ready"));
        while (const auto message = port.receive()) {
            const QVariantList list = message->toList();
            if (list.value(0).toString() == QLatin1String("close")) {
                return;
            }
            if (list.value(0).userType() == QMetaType::QString) {
                continue; // a cancel of a job already answered
            }
            const qint64 id = list.value(0).toLongLong();
            const EnhancementWorkerRequest request = EnhancementWorkerRequest::fromMessage(list.value(1).toMap());
            {
                QMutexLocker lock(&gate->mutex);
                gate->widths.append(request.width);
            }
            bool cancelled = false;
            while (!cancelled && !gate->proceed.tryAcquire(1, 5)) {
                if (port.isStopRequested()) {
                    return;
                }
                if (const auto next = port.tryReceive()) {
                    cancelled = next->toList().value(0).toString() == QLatin1String("cancel");
                }
            }
            QVariantMap reply{{QStringLiteral("id"), id}};
            if (!cancelled) {
                reply.insert(QStringLiteral("pixels"), request.pixels);
            }
            port.send(reply);
        }
    };
}

QImage page(int width, int height = 16)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(QColor(40, 120, 200));
    return image;
}

QByteArray pngOf(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// A request in flight; the test spins the loop while the gate decides.
template <typename T>
struct Pending {
    bool done = false;
    T value{};
};

template <typename T>
QCoro::Task<> collectInto(QCoro::Task<T> task, std::shared_ptr<Pending<T>> into)
{
    into->value = co_await std::move(task);
    into->done = true;
}

template <typename T>
std::shared_ptr<Pending<T>> startTask(QCoro::Task<T> task)
{
    auto into = std::make_shared<Pending<T>>();
    collectInto(std::move(task), into);
    return into;
}

std::shared_ptr<Pending<QImage>> startImage(int width, bool preload = false, int generation = -1)
{
    return startTask(Waifu2xService::enhanceFromImage(page(width), QStringLiteral("k") + QString::number(width),
                                                  generation < 0 ? Waifu2xService::generation() : generation, kSharpen,
                                                  preload));
}

class Waifu2xServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Waifu2xService::resetForTesting();
        Waifu2xService::setWorkerEntry(gatedWorker(gate));
    }
    void TearDown() override
    {
        gate->proceed.release(100);
        Waifu2xService::resetForTesting();
        ASSERT_TRUE(processEventsUntil([] { return Waifu2xService::isIdle(); }));
        runTask(Waifu2xService::releaseWorker());
        Waifu2xService::setWorkerEntry(&enhancementWorkerMain);
    }
    bool jobsStarted(int count)
    {
        return processEventsUntil([&] { return gate->started().size() >= count; });
    }

    std::shared_ptr<JobGate> gate = std::make_shared<JobGate>();
};

} // namespace

TEST(Waifu2xServiceSizes, SourceBoundsAndPdfWidths)
{
    const struct {
        int w, h;
        QSize expected;
    } cases[] = {
        {4000, 3000, {1182, 886}}, {16, 16, {16, 16}}, {1000, 100'000, {20, 2048}},
        {500, 100'000, {10, 2048}}, {1024, 1024, {1024, 1024}}, {1, 5'000'000, {1, 2048}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Waifu2xService::sourceSize(c.w, c.h), c.expected) << c.w << "x" << c.h;
    }
    EXPECT_THROW(Waifu2xService::sourceSize(0, 10), ArgumentError);
    EXPECT_EQ(Waifu2xService::pdfSourceWidth(3000, 600, 800), 886);
    EXPECT_EQ(Waifu2xService::pdfSourceWidth(500, 600, 800), 500);
    EXPECT_THROW(Waifu2xService::pdfSourceWidth(3000, 0, 800), ArgumentError);
    EXPECT_EQ(Waifu2xService::startDelay(false), std::chrono::milliseconds(80));
    EXPECT_EQ(Waifu2xService::startDelay(true), std::chrono::milliseconds(350));
}

// The real worker end to end: a large page is bounded while it is decoded, sharpened at
// twice the bounded size, and cached; a tiny or oversized source is a cached failure.
TEST(Waifu2xServiceSizes, FilesAreBoundedEnhancedAndCached)
{
    Waifu2xService::resetForTesting();
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.jpg"));
    QImage photo(4000, 3000, QImage::Format_RGB32);
    photo.fill(QColor(90, 90, 90));
    ASSERT_TRUE(photo.save(big, "JPG", 80));
    const QString narrow = dir.filePath(QStringLiteral("narrow.png"));
    ASSERT_TRUE(page(15, 400).save(narrow));
    const QString huge = dir.filePath(QStringLiteral("huge.png"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngOf(page(16)));
        file.write(QByteArray(Waifu2xService::kMaxSourceBytes, '\0'));
    }
    const int generation = Waifu2xService::generation();

    const QImage enhanced = runTask(Waifu2xService::enhanceImageFromFile(big, QStringLiteral("waifu2x:big"), generation, kSharpen));
    EXPECT_EQ(enhanced.size(), QSize(2364, 1772));
    EXPECT_EQ(Waifu2xService::getDecodedFromCache(QStringLiteral("waifu2x:big"), kSharpen).size(), QSize(2364, 1772));
    // Asked only as an image, it has no PNG until someone wants bytes.
    EXPECT_EQ(Waifu2xService::getFromCache(QStringLiteral("waifu2x:big"), kSharpen), std::nullopt);
    const auto png = runTask(Waifu2xService::enhanceFromFile(big, QStringLiteral("waifu2x:big"), generation, kSharpen));
    ASSERT_TRUE(png);
    EXPECT_EQ(QImage::fromData(*png).size(), QSize(2364, 1772));
    EXPECT_EQ(Waifu2xService::getFromCache(QStringLiteral("waifu2x:big"), kSharpen), png);
    EXPECT_FALSE(Waifu2xService::hasCachedResult(QStringLiteral("waifu2x:big"), ImageEnhancementMethod::acnet));

    const QImage small = runTask(
        Waifu2xService::enhanceImageFromBytes(pngOf(page(16)), QStringLiteral("s16"), generation, kSharpen));
    EXPECT_EQ(small.size(), QSize(32, 32));
    EXPECT_EQ(small.pixelColor(16, 16), QColor(40, 120, 200)); // a flat page stays flat

    for (const QString& path : {narrow, huge}) {
        EXPECT_TRUE(runTask(Waifu2xService::enhanceImageFromFile(path, path, generation, kSharpen)).isNull());
        EXPECT_TRUE(Waifu2xService::hasCachedResult(path, kSharpen));
        EXPECT_EQ(Waifu2xService::getFromCache(path, kSharpen), QByteArray());
    }
    EXPECT_TRUE(Waifu2xService::workerHasThread());
    runTask(Waifu2xService::releaseWorker());
    EXPECT_FALSE(Waifu2xService::workerHasThread());
    Waifu2xService::clearCache();
}

TEST_F(Waifu2xServiceTest, ForegroundFirstAndAtMostFourWaiting)
{
    const auto first = startImage(20);
    ASSERT_TRUE(jobsStarted(1));
    const auto preload = startImage(21, true);
    const auto f1 = startImage(22);
    const auto f2 = startImage(23);
    const auto f3 = startImage(24);
    ASSERT_EQ(Waifu2xService::waitingCount(), 4);
    // Three foreground and a preload waiting: a fifth foreground request takes the
    // preload's place, while another preload is refused.
    const auto f4 = startImage(25);
    const auto refusedPreload = startImage(26, true);
    drainEvents();
    EXPECT_TRUE(preload->done && preload->value.isNull());
    EXPECT_TRUE(refusedPreload->done && refusedPreload->value.isNull());
    // Four foreground tasks waiting: one more is refused.
    const auto refused = startImage(27);
    drainEvents();
    EXPECT_TRUE(refused->done && refused->value.isNull());

    gate->proceed.release(5);
    ASSERT_TRUE(processEventsUntil([&] { return f4->done; }));
    for (const auto& r : {first, f1, f2, f3, f4}) {
        EXPECT_TRUE(r->done);
        EXPECT_EQ(r->value.height(), 32);
    }
    // Sharpen jobs come at twice the page's width.
    EXPECT_EQ(gate->started(), (QList<int>{40, 44, 46, 48, 50}));
}

TEST_F(Waifu2xServiceTest, ForegroundCancelsARunningPreloadAndSharesWaitingTasks)
{
    const int generation = Waifu2xService::generation();
    const auto preload = startTask(Waifu2xService::enhanceFromBytes(pngOf(page(30)), QStringLiteral("p"), generation, kSharpen));
    ASSERT_TRUE(jobsStarted(1));
    const int foreground = Waifu2xService::foregroundCount();
    const auto shown = startImage(31);
    drainEvents();
    EXPECT_TRUE(preload->done);
    EXPECT_FALSE(preload->value);
    EXPECT_EQ(Waifu2xService::foregroundCount(), foreground + 1);

    // A waiting preload for one key is joined by the page shown: one job, two answers.
    const QByteArray bytes = pngOf(page(32));
    const auto asBytes = startTask(Waifu2xService::enhanceFromBytes(bytes, QStringLiteral("same"), generation, kSharpen));
    const auto asImage = startTask(Waifu2xService::enhanceImageFromBytes(bytes, QStringLiteral("same"), generation, kSharpen));
    gate->proceed.release(3);
    ASSERT_TRUE(processEventsUntil([&] { return asBytes->done && asImage->done && shown->done; }));
    ASSERT_TRUE(asBytes->value);
    EXPECT_EQ(QImage::fromData(*asBytes->value).size(), QSize(64, 32));
    EXPECT_EQ(asImage->value.size(), QSize(64, 32));
    EXPECT_EQ(gate->started(), (QList<int>{60, 62, 64}));
    // The cancelled preload's result was never cached.
    EXPECT_FALSE(Waifu2xService::hasCachedResult(QStringLiteral("p"), kSharpen));
}

TEST_F(Waifu2xServiceTest, GenerationsDropOlderWork)
{
    const int old = Waifu2xService::generation();
    const auto preload = startImage(40, true);
    ASSERT_TRUE(jobsStarted(1));
    const auto waiting = startImage(41, false);
    const int current = Waifu2xService::nextGeneration();
    drainEvents();
    EXPECT_TRUE(preload->done && preload->value.isNull());
    EXPECT_TRUE(waiting->done && waiting->value.isNull());
    const auto stale = startImage(42, false, old);
    EXPECT_TRUE(stale->done && stale->value.isNull());

    const auto fresh = startImage(43, false, current);
    gate->proceed.release(2);
    ASSERT_TRUE(processEventsUntil([&] { return fresh->done; }));
    EXPECT_FALSE(fresh->value.isNull());
    EXPECT_FALSE(Waifu2xService::hasCachedResult(QStringLiteral("k40"), kSharpen));
    EXPECT_TRUE(Waifu2xService::hasCachedResult(QStringLiteral("k43"), kSharpen));
    // The cancelled job never reached a reply, or was answered and dropped.
    EXPECT_EQ(gate->started().value(0), 80);
    EXPECT_EQ(gate->started().last(), 86);

    Waifu2xService::cancelAll();
    EXPECT_NE(Waifu2xService::generation(), current);
    ASSERT_TRUE(processEventsUntil([] { return !Waifu2xService::workerHasThread(); }));
    EXPECT_TRUE(Waifu2xService::hasCachedResult(QStringLiteral("k43"), kSharpen)); // a new generation keeps the cache
}

TEST_F(Waifu2xServiceTest, CacheKeepsItsBoundsOverAHundredPages)
{
    gate->proceed.release(1000);
    qint64 peak = 0;
    for (int i = 0; i < 100; ++i) {
        const QString key = QStringLiteral("page") + QString::number(i);
        // 300 x 300 pages: 600 x 600 results of 1.44 MB each, over budget after 23.
        QImage source = page(300, 300);
        source.setPixelColor(i, i, Qt::white);
        const auto bytes = runTask(Waifu2xService::enhanceFromImage(source, key, Waifu2xService::generation(), kSharpen, true));
        EXPECT_FALSE(bytes.isNull()) << i;
        peak = std::max(peak, Waifu2xService::cacheBytes());
        EXPECT_LE(Waifu2xService::cacheEntries(), Waifu2xService::kMaxCacheEntries);
    }
    EXPECT_LE(peak, Waifu2xService::kMaxCacheBytes);
    // Recent pages keep their PNG; the oldest are gone, a dropped image comes back from PNG.
    EXPECT_FALSE(Waifu2xService::hasCachedResult(QStringLiteral("page0"), kSharpen));
    ASSERT_TRUE(Waifu2xService::hasCachedResult(QStringLiteral("page99"), kSharpen));
    EXPECT_TRUE(Waifu2xService::getFromCache(QStringLiteral("page99"), kSharpen).has_value());
    const QString middle = QStringLiteral("page%1").arg(100 - Waifu2xService::cacheEntries());
    ASSERT_TRUE(Waifu2xService::hasCachedResult(middle, kSharpen));
    EXPECT_TRUE(Waifu2xService::getDecodedFromCache(middle, kSharpen).isNull());
    EXPECT_EQ(runTask(Waifu2xService::decodeCachedImage(middle, kSharpen)).size(), QSize(600, 600));

    // Sixty-five tiny results: the entry bound evicts the oldest though bytes are spare.
    Waifu2xService::clearCache();
    for (int i = 0; i < 65; ++i) {
        runTask(Waifu2xService::enhanceFromImage(page(16), QStringLiteral("tiny") + QString::number(i),
                                                 Waifu2xService::generation(), kSharpen));
    }
    EXPECT_EQ(Waifu2xService::cacheEntries(), 64);
    EXPECT_FALSE(Waifu2xService::hasCachedResult(QStringLiteral("tiny0"), kSharpen));
    EXPECT_TRUE(Waifu2xService::hasCachedResult(QStringLiteral("tiny1"), kSharpen));
}

TEST_F(Waifu2xServiceTest, MemoryPressureStopsWorkAndEmptiesTheCache)
{
    gate->proceed.release(1);
    runTask(Waifu2xService::enhanceFromImage(page(50), QStringLiteral("kept"), Waifu2xService::generation(), kSharpen));
    const auto running = startImage(51);
    ASSERT_TRUE(jobsStarted(2));
    QTemporaryDir dir;
    const struct {
        const char* text;
        bool fires;
    } cases[] = {
        {"some avg10=2.00 avg60=1.00 avg300=0.50 total=100\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", false},
        {"garbage", false},
        {"some avg10=abc avg60=1.00", false},
        {"some avg10=25.50 avg60=3.00 avg300=1.00 total=900\n", true},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QStringLiteral("memory"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();
        EXPECT_EQ(Waifu2xService::checkMemoryPressure(path), c.fires) << c.text;
    }
    drainEvents();
    EXPECT_TRUE(running->done && running->value.isNull());
    EXPECT_EQ(Waifu2xService::cacheEntries(), 0);
    EXPECT_FALSE(Waifu2xService::checkMemoryPressure(dir.filePath(QStringLiteral("absent"))));

    // The watch reads the source it is given (tests give none: the host's own pressure
    // would stop their work whenever the machine is busy).
    // The stopped job may still take a turn of the gate before its worker ends.
    gate->proceed.release(100);
    runTask(Waifu2xService::enhanceFromImage(page(52), QStringLiteral("watched"), Waifu2xService::generation(), kSharpen));
    ASSERT_EQ(Waifu2xService::cacheEntries(), 1);
    Waifu2xService::setMemoryPressureSource(dir.filePath(QStringLiteral("memory")));
    EXPECT_TRUE(processEventsUntil([] { return Waifu2xService::cacheEntries() == 0; }));
    Waifu2xService::setMemoryPressureSource(QString());
}

namespace {

// Page jobs that record their start and wait until the test completes them.
struct ScriptedPages {
    QList<int> started;
    QList<Completer<void>> gates;

    QList<ImageEnhancementPreloader::PageJob> jobs(int count, int failing = -1)
    {
        QList<ImageEnhancementPreloader::PageJob> list;
        for (int i = 0; i < count; ++i) {
            list.append([this, i, failing]() -> QCoro::Task<> {
                started.append(i);
                Completer<void> gate;
                gates.append(gate);
                co_await gate.future();
                if (i == failing) {
                    throw StateError(QStringLiteral("page failed"));
                }
            });
        }
        return list;
    }
    // Lets the newest job end.
    void finishLatest() { gates.last().complete(); }
};

} // namespace

TEST_F(Waifu2xServiceTest, PreloaderWaitsForTheShownPageAndSkipsFailures)
{
    const auto shown = startImage(60);
    ASSERT_TRUE(jobsStarted(1));
    ImageEnhancementPreloader preloader;
    ScriptedPages pages;
    const SharedFuture<void> done = preloader.run({}, pages.jobs(3, 1), QVariantList{1, 5});
    drainEvents();
    EXPECT_TRUE(pages.started.isEmpty()); // the service is busy with the page shown
    gate->proceed.release(1);
    ASSERT_TRUE(processEventsUntil([&] { return pages.started.size() == 1; }));
    pages.finishLatest();
    ASSERT_TRUE(processEventsUntil([&] { return pages.started.size() == 2; }));
    pages.finishLatest(); // fails; the next page goes on
    ASSERT_TRUE(processEventsUntil([&] { return pages.started.size() == 3; }));
    // The same request again while running: one more pass after this one.
    EXPECT_FALSE(preloader.run({}, pages.jobs(3), QVariantList{1, 5}).isDone());
    pages.finishLatest();
    ASSERT_TRUE(processEventsUntil([&] { return pages.started.size() == 4; }));
    EXPECT_EQ(pages.started, (QList<int>{0, 1, 2, 0}));
    for (int i = 0; i < 3; ++i) {
        pages.finishLatest();
        processEventsUntil([&] { return pages.started.size() == 5 + i || done.isDone(); });
    }
    ASSERT_TRUE(processEventsUntil([&] { return done.isDone(); }));
    EXPECT_EQ(pages.started, (QList<int>{0, 1, 2, 0, 1, 2}));
    EXPECT_FALSE(preloader.isRunning());
    EXPECT_TRUE(shown->done);
}

TEST_F(Waifu2xServiceTest, PreloaderRunsEndOnANewRequestOrACancel)
{
    ImageEnhancementPreloader preloader;
    ScriptedPages first;
    const SharedFuture<void> firstDone = preloader.run({}, first.jobs(3), QVariantList{1});
    ASSERT_TRUE(processEventsUntil([&] { return first.started.size() == 1; }));
    ScriptedPages second;
    const SharedFuture<void> secondDone = preloader.run({}, second.jobs(3), QVariantList{2});
    ASSERT_TRUE(processEventsUntil([&] { return second.started.size() == 1; }));
    first.finishLatest();
    ASSERT_TRUE(processEventsUntil([&] { return firstDone.isDone(); }));
    EXPECT_EQ(first.started, QList<int>{0}); // superseded before its next page

    Waifu2xService::cancelPreloads();
    second.finishLatest();
    ASSERT_TRUE(processEventsUntil([&] { return secondDone.isDone(); }));
    EXPECT_EQ(second.started, QList<int>{0});

    // The reader's own test ends a run as well; a page the shown page interrupted is redone.
    bool wanted = true;
    ScriptedPages third;
    const SharedFuture<void> thirdDone = preloader.run([&] { return wanted; }, third.jobs(3), QVariantList{3});
    ASSERT_TRUE(processEventsUntil([&] { return third.started.size() == 1; }));
    gate->proceed.release(1);
    runTask(Waifu2xService::enhanceFromImage(page(61), QStringLiteral("fg"), Waifu2xService::generation(), kSharpen));
    third.finishLatest();
    ASSERT_TRUE(processEventsUntil([&] { return third.started.size() == 2; }));
    EXPECT_EQ(third.started, (QList<int>{0, 0}));
    wanted = false;
    third.finishLatest();
    ASSERT_TRUE(processEventsUntil([&] { return thirdDone.isDone(); }));
    EXPECT_EQ(third.started.size(), 2);
}
