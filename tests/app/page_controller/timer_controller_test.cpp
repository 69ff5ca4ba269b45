#include "app/page_controller/timer_controller.h"

#include "app/service/image_reader_reading_time.h"
#include "platform/controller_registry.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"

#include <QSignalSpy>

namespace {

const QDateTime kNoon(QDate(2026, 3, 14), QTime(12, 0));

class TimerControllerTest : public LibraryTest {
protected:
    void log(qint64 bookId, const QString& date, qint64 duration, const QString& type = QStringLiteral("local"))
    {
        sql(QStringLiteral("INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) "
                           "VALUES (?, 'Book', ?, '', '', ?, ?)"),
            {bookId, type, duration, date});
    }
};

TEST_F(TimerControllerTest, TodayCountsOnlyTheLogsOfTheClocksDay)
{
    library();
    log(1, "2026-3-14", 600);
    log(2, "2026-3-14", 125, "stream");
    log(1, "2026-3-13", 5000);
    log(1, "2026-03-14", 7000); // a padded date is another day's key, never today's
    TimerController timer([]() { return kNoon; });
    EXPECT_EQ(timer.todayReadSeconds(), 0);
    EXPECT_EQ(timer.targetSeconds(), 1800);

    QSignalSpy changed(&timer, &TimerController::changed);
    runTask(timer.refresh());
    EXPECT_EQ(timer.todayReadSeconds(), 725);
    EXPECT_EQ(changed.size(), 1);
    // Nothing new: no notification.
    runTask(timer.refresh());
    EXPECT_EQ(changed.size(), 1);

    // Just past midnight the day is a new one with nothing read yet.
    TimerController nextDay([]() { return QDateTime(QDate(2026, 3, 15), QTime(0, 0, 1)); });
    runTask(nextDay.refresh());
    EXPECT_EQ(nextDay.todayReadSeconds(), 0);

    timer.setTargetSeconds(3600);
    EXPECT_EQ(timer.targetSeconds(), 3600);
    EXPECT_EQ(changed.size(), 2);
    timer.setTargetSeconds(3600);
    EXPECT_EQ(changed.size(), 2);
}

TEST_F(TimerControllerTest, ReaderTickRefreshesTheRegisteredController)
{
    const qint64 id = addBook({{"name", "Comic"}});
    library();
    auto* timer = ControllerRegistry::instance().put(std::make_unique<TimerController>([]() { return kNoon; }));
    QSignalSpy changed(timer, &TimerController::changed);

    ImageReaderReadingTime::Log held = runTask(ImageReaderReadingTime::startLog(id, "Comic", kNoon));
    held = runTask(ImageReaderReadingTime::tick(id, "Comic", kNoon, held));
    ASSERT_TRUE(changed.wait(60000));
    EXPECT_EQ(timer->todayReadSeconds(), ImageReaderReadingTime::tickSeconds);

    runTask(ImageReaderReadingTime::tick(id, "Comic", kNoon, held));
    ASSERT_TRUE(changed.wait(60000));
    EXPECT_EQ(timer->todayReadSeconds(), 2 * ImageReaderReadingTime::tickSeconds);
}

} // namespace
