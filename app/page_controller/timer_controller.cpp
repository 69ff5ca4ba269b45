#include "app/page_controller/timer_controller.h"

#include "app/database_controller/database_controller_reading_log_operations.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "reader_core/src/reading_time/reader_reading_time.h"

#include <QPointer>

#include <algorithm>

TimerController::TimerController(QObject* parent) : TimerController(Clock(), parent)
{
}

TimerController::TimerController(Clock clock, QObject* parent) : QObject(parent), clock_(std::move(clock))
{
}

void TimerController::setTargetSeconds(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    if (seconds != targetSeconds_) {
        targetSeconds_ = seconds;
        emit changed();
    }
}

QCoro::Task<> TimerController::refresh()
{
    QPointer<TimerController> self(this);
    const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
    const qint64 seconds =
        co_await DatabaseControllerReadingLogOperations::readSecondsOn(ReaderReadingTime::dayKey(now.date()));
    if (self && seconds != self->todayReadSeconds_) {
        self->todayReadSeconds_ = seconds;
        emit self->changed();
    }
}

void TimerController::readingRecorded()
{
    if (auto* timer = ControllerRegistry::instance().tryFind<TimerController>()) {
        launchDetached(timer->refresh(), QStringLiteral("today's reading time"));
    }
}
