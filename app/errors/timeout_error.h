#pragma once

#include <QString>

#include <chrono>
#include <exception>

// Something did not finish within its limit. The text form names the limit, as
// "TimeoutException after 0:00:30.000000: <message>".
class TimeoutError : public std::exception {
public:
    TimeoutError(QString message, std::chrono::milliseconds duration)
        : message_(std::move(message)), duration_(duration) {}

    const QString& message() const noexcept { return message_; }
    std::chrono::milliseconds duration() const noexcept { return duration_; }
    QString toString() const;
    const char* what() const noexcept override;

private:
    QString message_;
    std::chrono::milliseconds duration_;
    mutable QByteArray what_;
};
