#pragma once

#include "app/model/book.h"
#include "app/page_controller/continuous_reading_service.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Stands in for the book opener of continuous reading: lets the slide finish and records
// which local book would have opened (`ContinuousReadingService::setLocalOpener`).
inline std::optional<qint64>& nextOpened()
{
    static std::optional<qint64> id;
    return id;
}

inline QCoro::Task<> recordNextOpen(QPointer<QWidget>, QString, Book book, ContinuousReadingService::Transition,
                                    std::function<QCoro::Task<>()> slide)
{
    if (slide) {
        co_await slide();
    }
    nextOpened() = book.bookId;
}
