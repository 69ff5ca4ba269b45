/*
 * Checks how the reading timer turns per-day rows of seconds into today's figure, and how it
 * settles on a target. A fixed clock makes 14 March 2026 today, and the changed signal is counted
 * to show which calls notify listeners.
 */
#include "app/page_controller/timer_controller.h"

#include "app/page_controller/image_reader_reading_time.h"
#include "platform/controller_registry.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"

#include <QSignalSpy>

namespace {

const QDateTime kNoon(QDate(2026, 3, 14), QTime(12, 0));

class TimerControllerTest : public LibraryTest {
protected:
    // Stores the date text exactly as given, which lets a test write a padded key.
    void readTime(const QString& date, qint64 seconds)
    {
        sql(QStringLiteral("INSERT INTO ReadTime (date, time) VALUES (?, ?)"), {date, seconds});
    }
};

TEST_F(TimerControllerTest, TodayIsTheClocksDayOfReadTime)
{
    library();
    readTime("2026-3-14", 725);
    readTime("2026-3-13", 5000);
    readTime("2026-03-14", 7000); // a padded date is another day's key, never today's
    TimerController timer([]() { return kNoon; });
    // Construction reads no rows: the figure is 0 and the target 1800 until a call loads or sets
    // them.
    EXPECT_EQ(timer.todayReadSeconds(), 0);
    EXPECT_EQ(timer.targetSeconds(), 1800);

    QSignalSpy changed(&timer, &TimerController::changed);
    runTask(timer.refresh());
    EXPECT_EQ(timer.todayReadSeconds(), 725);
    EXPECT_EQ(changed.size(), 1);

    // Just past midnight the new day has no row yet: the figure stays until one is written.
    runTask(timer.updateTime(QStringLiteral("2026-3-15")));
    EXPECT_EQ(timer.todayReadSeconds(), 725);
    EXPECT_EQ(changed.size(), 2);

    timer.setTargetSeconds(3600);
    EXPECT_EQ(timer.targetSeconds(), 3600);
    EXPECT_EQ(changed.size(), 3);
    // Setting the same target again sends no signal.
    timer.setTargetSeconds(3600);
    EXPECT_EQ(changed.size(), 3);
}

TEST_F(TimerControllerTest, TheStoredTargetCountsWhenItIsAPositiveNumber)
{
    library();
    TimerController timer([]() { return kNoon; });
    // The same timer is reused, so "0" right after "2400" must bring back 1800 instead of keeping
    // the earlier target.
    for (const auto& [stored, seconds] : {std::pair{"2400", 2400}, {"0", 1800}, {"-600", 1800}, {"half", 1800}}) {
        SCOPED_TRACE(stored);
        setting(QStringLiteral("targetTime"), QString::fromLatin1(stored));
        runTask(timer.initTargetTime());
        EXPECT_EQ(timer.targetSeconds(), seconds);
    }
}

TEST_F(TimerControllerTest, ReaderTickRefreshesTheRegisteredController)
{
    const qint64 id = addBook({{"name", "Comic"}});
    library();
    auto* timer = ControllerRegistry::instance().put(std::make_unique<TimerController>([]() { return kNoon; }));
    QSignalSpy changed(timer, &TimerController::changed);

    ImageReaderReadingTime::Log held = runTask(ImageReaderReadingTime::startLog(id, "Comic", kNoon));
    // Each tick takes the log returned by the step before it.
    held = runTask(ImageReaderReadingTime::tick(id, "Comic", kNoon, held));
    // The timer's refresh is not part of the awaited tick, so the test waits for the signal.
    ASSERT_TRUE(changed.wait(60000));
    EXPECT_EQ(timer->todayReadSeconds(), ImageReaderReadingTime::tickSeconds);

    runTask(ImageReaderReadingTime::tick(id, "Comic", kNoon, held));
    ASSERT_TRUE(changed.wait(60000));
    // The second tick adds to the same day's total.
    EXPECT_EQ(timer->todayReadSeconds(), 2 * ImageReaderReadingTime::tickSeconds);
}

} // namespace
