#include "reader_core/src/reading_time/reader_reading_time.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Both clocks under the test's hand: the wall clock can jump, the monotonic one only grows.
struct Clocks {
    QDateTime wall;
    std::chrono::microseconds elapsed{0};

    ReaderReadingTime make()
    {
        return ReaderReadingTime([this] { return wall; }, [this] { return elapsed; });
    }
    void pass(std::chrono::microseconds duration)
    {
        elapsed += duration;
        wall = wall.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    }
};

QDateTime at(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

} // namespace

TEST(ReaderReadingTime, SplitsActiveTimeAtMidnight)
{
    Clocks clocks{at(2024, 3, 5, 23, 59, 30)};
    ReaderReadingTime time = clocks.make();
    time.setActive(true);
    clocks.pass(70s);
    auto slices = time.snapshot();
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0].date, "2024-3-5");
    EXPECT_EQ(slices[0].seconds, 30);
    EXPECT_EQ(slices[0].startTime, at(2024, 3, 5, 23, 59, 30));
    EXPECT_EQ(slices[1].date, "2024-3-6");
    EXPECT_EQ(slices[1].seconds, 40);
    EXPECT_EQ(slices[1].endTime, at(2024, 3, 6, 0, 0, 40));
    EXPECT_EQ(ReaderReadingTime::dayKey(QDate(2024, 11, 12)), "2024-11-12");
}

TEST(ReaderReadingTime, CarriesPartsOfASecondAndCountsOnlyActiveTime)
{
    Clocks clocks{at(2024, 6, 1, 10, 0, 0)};
    ReaderReadingTime time = clocks.make();
    time.setActive(true);
    clocks.pass(600ms);
    EXPECT_TRUE(time.snapshot().empty());
    clocks.pass(600ms);
    auto slices = time.snapshot();
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].seconds, 1);

    time.setActive(false);
    clocks.pass(1h);
    time.setActive(true);
    clocks.pass(1800ms);  // with the 0.2 s carried: exactly 2 more
    EXPECT_EQ(time.snapshot()[0].seconds, 3);
}

TEST(ReaderReadingTime, AWallClockJumpChangesNeitherLengthNorDay)
{
    Clocks clocks{at(2024, 6, 1, 10, 0, 0)};
    ReaderReadingTime time = clocks.make();
    time.setActive(true);
    clocks.elapsed += 10s;
    clocks.wall = clocks.wall.addSecs(-3600);
    auto slices = time.snapshot();
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].seconds, 10);
    EXPECT_EQ(slices[0].date, "2024-6-1");
}

TEST(ReaderReadingTime, CommitKeepsTimeCountedSinceTheSnapshotAndRefusesASecondCommit)
{
    Clocks clocks{at(2024, 6, 1, 10, 0, 0)};
    ReaderReadingTime time = clocks.make();
    time.setActive(true);
    clocks.pass(20s);
    auto first = time.snapshot();
    clocks.pass(5s);
    time.commit(first);
    auto rest = time.snapshot();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].seconds, 5);
    EXPECT_EQ(rest[0].startTime, first[0].endTime);
    try {
        time.commit(first);
        FAIL() << "committed twice";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), "Reading time snapshot has already been committed");
    }
    time.commit(rest);
    EXPECT_TRUE(time.snapshot().empty() || time.snapshot()[0].seconds == 0);
}

TEST(ReaderReadingTime, ABackwardMonotonicClockIsAnError)
{
    Clocks clocks{at(2024, 6, 1, 10, 0, 0)};
    clocks.elapsed = 10s;
    ReaderReadingTime time = clocks.make();
    time.setActive(true);
    clocks.elapsed = 5s;
    EXPECT_THROW(time.snapshot(), StateError);
}
