#pragma once

#include "platform/tarvo_error.h"

#include <QString>

#include <chrono>

// Something did not finish within its limit (a transient failure: another try may work).
// The text form names the limit, as "TimeoutException after 0:00:30.000000: <message>".
class TimeoutError : public TarvoError {
public:
    TimeoutError(QString message, std::chrono::milliseconds duration)
        : TarvoError(std::move(message), CloudErrorKind::transient), duration_(duration) {}

    std::chrono::milliseconds duration() const noexcept { return duration_; }
    QString toString() const override;

private:
    std::chrono::milliseconds duration_;
};
