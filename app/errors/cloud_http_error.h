#pragma once

#include "app/errors/http_error.h"

#include <QByteArray>

#include <optional>

// One failed request of a cloud connector's HTTP client. The kind and the status decide
// retries; the message names only the host and the path, never user info or a header.
class CloudHttpError : public HttpError {
public:
    enum class Kind { ConnectionTimeout, SendTimeout, ReceiveTimeout, BadResponse, Cancelled, ConnectionError, Unknown };

    CloudHttpError(Kind kind, QString message, std::optional<int> status = std::nullopt, QByteArray responseBody = {},
                   QString transportError = {})
        : HttpError(std::move(message)), kind_(kind), status_(status), responseBody_(std::move(responseBody)),
          transportError_(std::move(transportError))
    {
    }

    Kind kind() const noexcept { return kind_; }
    // The status of the response that arrived, none when none did.
    std::optional<int> status() const noexcept { return status_; }
    const QByteArray& responseBody() const noexcept { return responseBody_; }
    // The transport's own failure text ("Connection closed", "Socket error: ..."), empty
    // when the failure was ours (a status, a check) rather than the socket's.
    const QString& transportError() const noexcept { return transportError_; }
    bool isCancelled() const noexcept { return kind_ == Kind::Cancelled; }
    // An answer that says "later": 408, 429 or 5xx.
    bool hasTransientStatus() const noexcept
    {
        return kind_ == Kind::BadResponse && status_ && (*status_ == 408 || *status_ == 429 || *status_ >= 500);
    }
    // A time-out or a failed connection, with no answer to judge.
    bool isTransientTransport() const noexcept
    {
        return kind_ == Kind::ConnectionTimeout || kind_ == Kind::SendTimeout || kind_ == Kind::ReceiveTimeout ||
               kind_ == Kind::ConnectionError;
    }

private:
    Kind kind_;
    std::optional<int> status_;
    QByteArray responseBody_;
    QString transportError_;
};
