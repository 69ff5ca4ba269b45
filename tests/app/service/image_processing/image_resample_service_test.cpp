/*
 * Exercises a resampling service whose queue and cache are static, so the fixture resets both
 * before and after each test. Simple cases run one request to its end with `runTask` and then read
 * the cache. Queue cases call `holdTasks` first, `start` requests nobody awaits, and wait until
 * `held_` is 4. They can then inspect the started and queued keys while nothing moves, and
 * afterwards open `gate_`. Answers from those requests are collected by name in `answers_`.
 */
#include "app/service/image_resample_service.h"

#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {

QString photoPng()
{
    // At 300 wide, targets below 300 give real work, while 300 and above give no result and an
    // empty marker in the cache.
    return fixturePath(QStringLiteral("image_processing/photo.png")); // 300 x 200
}

QByteArray readFixture(const QString& name)
{
    QFile file(fixturePath(QStringLiteral("image_processing/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Task and name are taken by value because they must live in the coroutine's frame past the first
// suspension; references would dangle once `start` returns. `out` is only borrowed, so the map
// must outlive the coroutine. The entry is written after the await, so its presence means
// "answered", even when it holds no result.
QCoro::Task<> keepAnswer(QCoro::Task<std::optional<QByteArray>> task, QString name,
                         std::map<QString, std::optional<QByteArray>>* out)
{
    std::optional<QByteArray> answer = co_await task;
    (*out)[name] = answer;
}

// Holds every task on its worker until released, so the queue can be looked at.
class ResampleServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ImageResampleService::resetForTesting(); }
    void TearDown() override
    {
        // The hook captures the fixture, so it goes first: tasks that leave the queue from here on
        // neither touch `gate_` nor wait on it.
        ImageResampleService::setWorkerHookForTesting({});
        // Far more permits than tasks held by a test, so every waiting worker gets through however
        // the test ended, including after a failed ASSERT.
        gate_.release(1000);
        processEventsUntil([] { return ImageResampleService::activeTaskCount() == 0; });
        // An answer is handed over by a posted event after its task counts as done: the
        // requests must land here, not in the next test's event loop after this fixture is gone.
        processEventsUntil([this] {
            return std::all_of(tasks_.begin(), tasks_.end(), [](const QCoro::Task<>& t) { return t.isReady(); });
        });
        ImageResampleService::resetForTesting();
    }
    void holdTasks()
    {
        ImageResampleService::setWorkerHookForTesting([this](const QString&) {
            // Counted before blocking, so `held_ == 4` means four workers have reached the gate.
            // The count never goes down.
            ++held_;
            gate_.acquire();
        });
    }
    // Starts a request nobody awaits; its answer lands in `answers_`.
    void start(QCoro::Task<std::optional<QByteArray>> task, const QString& name)
    {
        tasks_.push_back(keepAnswer(std::move(task), name, &answers_));
    }
    bool answered(const QString& name) const { return answers_.count(name) > 0; }

    // Starts without permits, so the first `acquire` already blocks.
    QSemaphore gate_;
    // Atomic because workers raise it while the test thread polls it.
    std::atomic_int held_{0};
    // No entry means no answer yet, an entry without a value means the request ended with no
    // result.
    std::map<QString, std::optional<QByteArray>> answers_;
    // Keeps the handles so that `TearDown` can ask each one whether it has finished.
    std::vector<QCoro::Task<>> tasks_;
};

// Builds the key for ordinary light only; tests of linear light append the suffix themselves.
QString key(int width, ResampleAlgorithm a = ResampleAlgorithm::lanczos)
{
    return ImageResampleService::fileKey(photoPng(), width, a);
}

} // namespace

TEST_F(ResampleServiceTest, ResamplesAFileToThePngOfTheTargetWidthAndCachesIt)
{
    const std::optional<QByteArray> png =
        runTask(ImageResampleService::resample(photoPng(), 120, ResampleAlgorithm::lanczos, false));
    ASSERT_TRUE(png && !png->isEmpty());
    const QImage image = QImage::fromData(*png, "PNG");
    // The height follows the ratio: 200 * 120 / 300 = 80.
    EXPECT_EQ(image.size(), QSize(120, 80));
    EXPECT_EQ(ImageResampleService::getFromCache(key(120)), png);
    EXPECT_FALSE(ImageResampleService::getFromCache(key(120), true)); // linear light is its own entry
    EXPECT_EQ(ImageResampleService::cachedBytes(), png->size());

    const std::optional<QByteArray> linear =
        runTask(ImageResampleService::resample(photoPng(), 120, ResampleAlgorithm::lanczos, true));
    ASSERT_TRUE(linear);
    // Same size and algorithm, so equal bytes would mean the linear flag had no effect.
    EXPECT_NE(*linear, *png);
    EXPECT_TRUE(ImageResampleService::getFromCache(key(120) + QStringLiteral("|linear-srgb")));

    // A JPEG in memory, under the caller's key.
    const std::optional<QByteArray> fromBytes = runTask(ImageResampleService::resampleFromBytes(
        readFixture(QStringLiteral("photo.jpg")), 150, ResampleAlgorithm::bicubic, QStringLiteral("s:1|150|bicubic"), false));
    ASSERT_TRUE(fromBytes);
    EXPECT_EQ(QImage::fromData(*fromBytes).size(), QSize(150, 100));
    // Two PNG requests and one JPEG request; the cache lookups in between start nothing.
    EXPECT_EQ(ImageResampleService::startedKeysForTesting().size(), 3);
}

TEST_F(ResampleServiceTest, ASourceNotWiderThanTheTargetIsMarkedOnceAndAnsweredFromTheCache)
{
    EXPECT_FALSE(runTask(ImageResampleService::resample(photoPng(), 300, ResampleAlgorithm::bilinear, false)));
    // An empty array is a stored marker, unlike a missing entry, which would be `nullopt` and fail
    // this comparison.
    EXPECT_EQ(ImageResampleService::getFromCache(key(300, ResampleAlgorithm::bilinear)), QByteArray());
    EXPECT_FALSE(runTask(ImageResampleService::resample(photoPng(), 300, ResampleAlgorithm::bilinear, false)));
    EXPECT_EQ(ImageResampleService::startedKeysForTesting().size(), 1); // no second decode
    // A marker has no bytes, so it adds nothing to the cache's weight.
    EXPECT_EQ(ImageResampleService::cachedBytes(), 0);

    const QImage small(40, 30, QImage::Format_ARGB32);
    EXPECT_FALSE(runTask(ImageResampleService::resampleFromImage(small, 40, ResampleAlgorithm::lanczos, QStringLiteral("img"), false)));
    EXPECT_EQ(ImageResampleService::getFromCache(QStringLiteral("img")), QByteArray());
    // Still 1: a decoded image's width is known at once, so 40 against 40 is marked without
    // starting a task.
    EXPECT_EQ(ImageResampleService::startedKeysForTesting().size(), 1);
}

TEST_F(ResampleServiceTest, AnImageRequestAnswersADecodedImage)
{
    QImage source(90, 60, QImage::Format_ARGB32);
    source.fill(QColor(200, 10, 10, 128));
    const std::optional<QImage> image =
        runTask(ImageResampleService::resampleFromImage(source, 30, ResampleAlgorithm::lanczos, QStringLiteral("pdf:1"), false));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(30, 20));
    // The source is one uniform colour, so resampling must keep its alpha of 128 unchanged at the
    // centre.
    EXPECT_EQ(image->pixelColor(15, 10).alpha(), 128);
    EXPECT_TRUE(ImageResampleService::getFromCache(QStringLiteral("pdf:1")));
}

TEST_F(ResampleServiceTest, RunsAtMostFourTasksAndOneHeavyAndSharesOneTaskPerKey)
{
    holdTasks();
    // Bicubic counts as heavy, and so does linear light on the next line, while plain lanczos does
    // not. `heavy1` takes a slot, `heavy2` waits for it, 110 to 112 fill the other three slots and
    // 113 queues behind.
    start(ImageResampleService::resample(photoPng(), 100, ResampleAlgorithm::bicubic, false), QStringLiteral("heavy1"));
    start(ImageResampleService::resample(photoPng(), 101, ResampleAlgorithm::lanczos, true), QStringLiteral("heavy2"));
    for (int w = 110; w < 114; ++w) {
        start(ImageResampleService::resample(photoPng(), w, ResampleAlgorithm::lanczos, false), QString::number(w));
    }
    // Joins the task already held for 110, so it shows up in neither list of keys but still gets
    // its own answer.
    start(ImageResampleService::resample(photoPng(), 110, ResampleAlgorithm::lanczos, false), QStringLiteral("110 again"));
    ASSERT_TRUE(processEventsUntil([this] { return held_ == 4; }));
    EXPECT_EQ(ImageResampleService::activeTaskCount(), 4);
    // The second heavy task waits although fewer than four ran when it came.
    EXPECT_EQ(ImageResampleService::startedKeysForTesting(), QStringList({key(100, ResampleAlgorithm::bicubic), key(110), key(111), key(112)}));
    EXPECT_EQ(ImageResampleService::queuedKeysForTesting(),
              QStringList({key(101) + QStringLiteral("|linear-srgb"), key(113)}));

    // Must come before the release: the two queued tasks start later and would otherwise use up
    // permits or block at the gate.
    ImageResampleService::setWorkerHookForTesting({});
    gate_.release(4);
    ASSERT_TRUE(processEventsUntil([this] { return answers_.size() == 7; }));
    EXPECT_TRUE(answers_[QStringLiteral("110")]);
    EXPECT_EQ(answers_[QStringLiteral("110")], answers_[QStringLiteral("110 again")]);
    // Seven requests but six distinct keys, hence six tasks.
    EXPECT_EQ(ImageResampleService::startedKeysForTesting().size(), 6);
}

TEST_F(ResampleServiceTest, AVisiblePagePromotesItsPreloadPastOlderPreloadsButNotPastOlderVisiblePages)
{
    holdTasks();
    for (int w = 100; w < 104; ++w) {
        start(ImageResampleService::resample(photoPng(), w, ResampleAlgorithm::lanczos, false), QString::number(w));
    }
    ASSERT_TRUE(processEventsUntil([this] { return held_ == 4; }));
    start(ImageResampleService::resample(photoPng(), 200, ResampleAlgorithm::lanczos, false), QStringLiteral("current"));
    ImageResampleService::preload({photoPng()}, 201, ResampleAlgorithm::lanczos, false);
    ImageResampleService::preload({photoPng()}, 202, ResampleAlgorithm::lanczos, false);
    // Asks for the key that was queued as a preload, which turns that entry into a visible one
    // without adding a second.
    start(ImageResampleService::resample(photoPng(), 202, ResampleAlgorithm::lanczos, false), QStringLiteral("promoted"));
    EXPECT_EQ(ImageResampleService::queuedKeysForTesting(), QStringList({key(200), key(201), key(202)})); // places kept

    // Tasks starting from now on still stop at the gate, but are no longer counted in `held_`.
    ImageResampleService::setWorkerHookForTesting([this](const QString&) { gate_.acquire(); });
    gate_.release(4);
    ASSERT_TRUE(processEventsUntil([] { return ImageResampleService::startedKeysForTesting().size() == 7; }));
    // Skips the four fillers. 200 was visible first, 202 was promoted past the preload 201, and
    // 201 comes last although it stands before 202 in the queue.
    EXPECT_EQ(ImageResampleService::startedKeysForTesting().mid(4), QStringList({key(200), key(202), key(201)}));
}

TEST_F(ResampleServiceTest, CancellingAnswersQueuedTasksWithNoResultAndLetsRunningTasksFinish)
{
    holdTasks();
    for (int w = 100; w < 104; ++w) {
        start(ImageResampleService::resample(photoPng(), w, ResampleAlgorithm::lanczos, false), QString::number(w));
    }
    ASSERT_TRUE(processEventsUntil([this] { return held_ == 4; }));
    // The last argument marks the request as a preload; 151 below leaves it out and counts as
    // visible, so only 150 falls to `cancelPreloads`.
    start(ImageResampleService::resample(photoPng(), 150, ResampleAlgorithm::lanczos, false, true), QStringLiteral("preload"));
    start(ImageResampleService::resample(photoPng(), 151, ResampleAlgorithm::lanczos, false), QStringLiteral("current"));

    ImageResampleService::cancelPreloads();
    ASSERT_TRUE(processEventsUntil([this] { return answered(QStringLiteral("preload")); }));
    EXPECT_FALSE(answers_[QStringLiteral("preload")]);
    EXPECT_FALSE(ImageResampleService::isPending(key(150)));
    EXPECT_EQ(ImageResampleService::queuedKeysForTesting(), QStringList({key(151)}));

    ImageResampleService::cancelAll();
    // Cleared while four tasks are still held, so the entries found at the end can only have been
    // stored after the cancelling.
    ImageResampleService::clearCache();
    ASSERT_TRUE(processEventsUntil([this] { return answered(QStringLiteral("current")); }));
    EXPECT_FALSE(answers_[QStringLiteral("current")]);
    EXPECT_EQ(ImageResampleService::activeTaskCount(), 4); // running ones go on

    // Four permits are enough with the hook still set, because the queue is empty by now.
    gate_.release(4);
    ASSERT_TRUE(processEventsUntil([this] { return answers_.size() == 6; }));
    for (int w = 100; w < 104; ++w) {
        EXPECT_TRUE(answers_[QString::number(w)]);
        EXPECT_TRUE(ImageResampleService::getFromCache(key(w))); // cached although cancelled around them
    }
}

TEST_F(ResampleServiceTest, TheCacheKeepsItsBoundByDroppingTheLeastRecentlyUsed)
{
    EXPECT_EQ(ImageResampleService::maxCacheSizeMB(), 128);
    const auto a = runTask(ImageResampleService::resample(photoPng(), 100, ResampleAlgorithm::lanczos, false));
    runTask(ImageResampleService::resample(photoPng(), 400, ResampleAlgorithm::lanczos, false)); // a marker
    const auto b = runTask(ImageResampleService::resample(photoPng(), 120, ResampleAlgorithm::lanczos, false));
    runTask(ImageResampleService::resample(photoPng(), 500, ResampleAlgorithm::lanczos, false)); // a newer marker
    ASSERT_TRUE(a && b);
    EXPECT_EQ(ImageResampleService::cachedBytes(), a->size() + b->size());

    // Entries are dropped from the oldest until the bytes fit. With a bound of 0, 100 goes, then
    // the marker 400 on the way to 120, then 120 itself. The total is now 0, so the newer marker
    // 500 survives.
    ImageResampleService::setMaxCacheSize(0);
    EXPECT_EQ(ImageResampleService::cachedBytes(), 0);
    EXPECT_FALSE(ImageResampleService::getFromCache(key(100)));
    EXPECT_FALSE(ImageResampleService::getFromCache(key(120)));
    EXPECT_FALSE(ImageResampleService::getFromCache(key(400)));          // older than the last non-empty entry
    EXPECT_EQ(ImageResampleService::getFromCache(key(500)), QByteArray()); // newer markers stay
    EXPECT_EQ(ImageResampleService::maxCacheSizeMB(), 0);
}

TEST_F(ResampleServiceTest, UnreadableAndUndecodableSourcesAnswerNoResultAndCacheNothing)
{
    EXPECT_FALSE(runTask(ImageResampleService::resample(QStringLiteral("/no/such/file.png"), 10, ResampleAlgorithm::bilinear, false)));
    // A valid PNG signature followed by text, so the format looks right but decoding fails.
    const QByteArray junk("\x89PNG\r\n\x1a\n not really", 20);
    EXPECT_FALSE(runTask(ImageResampleService::resampleFromBytes(junk, 10, ResampleAlgorithm::bilinear, QStringLiteral("junk"), false)));
    // A failure leaves no entry at all, not the empty marker, so it cannot be mistaken for "source
    // not wider than the target".
    EXPECT_FALSE(ImageResampleService::getFromCache(QStringLiteral("junk")));
    // Failed tasks must give their slots back, or the limit of four would shrink with each one.
    EXPECT_EQ(ImageResampleService::activeTaskCount(), 0);
}
