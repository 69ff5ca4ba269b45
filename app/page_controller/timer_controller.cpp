/*
 * Caches two numbers, today's read seconds and the daily target, and announces them through
 * `changed`. Detached coroutines fill them, the seconds from the day's database row and the target
 * from a stored setting. After a reader writes time, the static entry point finds the registered
 * controller and has it read the row again, so no seconds are added up here.
 */
#include "app/page_controller/timer_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/service/main_controller.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QPointer>

#include <algorithm>

TimerController::TimerController(QObject* parent) : TimerController(Clock(), parent)
{
    launchDetached(refresh(), QStringLiteral("today's reading time"));
    launchDetached(initTargetTime(), QStringLiteral("daily reading target"));
}

TimerController::TimerController(Clock clock, QObject* parent) : QObject(parent), clock_(std::move(clock))
{
}

qint64 TimerController::targetFromSetting(const QString& stored)
{
    // " 2400 " gives 2400; "abc", "0" and "-5" all give 1800.
    bool ok = false;
    const qint64 seconds = stored.trimmed().toLongLong(&ok);
    return ok && seconds > 0 ? seconds : defaultTargetSeconds;
}

QDateTime TimerController::now() const
{
    // The public constructor passes an empty clock, which means system time.
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

void TimerController::setTargetSeconds(qint64 seconds)
{
    seconds = seconds > 0 ? seconds : defaultTargetSeconds;
    if (seconds != targetSeconds_) {
        targetSeconds_ = seconds;
        emit changed();
    }
}

QCoro::Task<> TimerController::updateTime(QString dayKey)
{
    // The query can outlast the controller, so the pointer is checked before any member is touched
    // again.
    QPointer<TimerController> self(this);
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryReadTime(dayKey);
    if (!self) {
        co_return;
    }
    if (!rows.isEmpty()) {
        // A negative stored time counts as 0.
        self->todayReadSeconds_ = std::max<qint64>(0, rows.first().value(QStringLiteral("time")).toLongLong());
    }
    emit self->changed();
}

QCoro::Task<> TimerController::refresh()
{
    const QString key = DatabaseControllerReadingLogOperations::dayKey(now().date());
    co_await updateTime(key);
}

QCoro::Task<> TimerController::initTargetTime()
{
    QPointer<TimerController> self(this);
    // Without a registered main controller the target stays as it is and nothing is signalled.
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        co_return;
    }
    const QString stored = co_await main->getData(QStringLiteral("targetTime"), QStringLiteral("1800"));
    if (self) {
        self->targetSeconds_ = targetFromSetting(stored);
        emit self->changed();
    }
}

void TimerController::readingRecorded(std::optional<QString> dayKey)
{
    // With no controller registered the call does nothing; the next one reads the row when it is
    // constructed.
    if (auto* timer = ControllerRegistry::instance().tryFind<TimerController>()) {
        if (dayKey) {
            launchDetached(timer->updateTime(*dayKey), QStringLiteral("today's reading time"));
        } else {
            launchDetached(timer->refresh(), QStringLiteral("today's reading time"));
        }
    }
}
