#pragma once

#include "app/errors/http_error.h"

#include <QByteArray>

#include <optional>

// One failed request of a cloud connector's HTTP client. kind() says what it means
// (404 and 410 notFound, 401 loginRefused, 429 throttled, 408 and 5xx transient, 412
// conflict, 405 and 501 unsupported; time-outs and dropped connections transient); a
// connector that knows better (Dropbox's 409 "path/not_found") says so with withKind().
// The transport and the status are the connector's own business; the message names only
// the host and the path, never user info or a header. A cancelled request raises
// CancelledError, never this.
class CloudHttpError : public HttpError {
public:
    enum class Transport { ConnectionTimeout, SendTimeout, ReceiveTimeout, BadResponse, ConnectionError, Unknown };

    CloudHttpError(Transport transport, QString message, std::optional<int> status = std::nullopt,
                   QByteArray responseBody = {}, QString transportError = {},
                   std::optional<int> retryAfterSeconds = std::nullopt)
        : HttpError(std::move(message)), transport_(transport), status_(status), responseBody_(std::move(responseBody)),
          transportError_(std::move(transportError))
    {
        setKind(kindOf(transport_, status_, transportError_, retryAfterSeconds), retryAfterSeconds);
    }

    // The same failure, meaning something else for the caller.
    CloudHttpError withKind(CloudErrorKind kind) const
    {
        CloudHttpError copy = *this;
        copy.setKind(kind, retryAfterSeconds());
        return copy;
    }

    Transport transport() const noexcept { return transport_; }
    // The status of the response that arrived, none when none did.
    std::optional<int> status() const noexcept { return status_; }
    const QByteArray& responseBody() const noexcept { return responseBody_; }
    // The transport's own failure text ("Connection closed", "Socket error: ..."), empty
    // when the failure was ours (a status, a check) rather than the socket's.
    const QString& transportError() const noexcept { return transportError_; }
    // An answer that says "later": 408, 429 or 5xx.
    bool hasTransientStatus() const noexcept
    {
        return transport_ == Transport::BadResponse && status_ &&
               (*status_ == 408 || *status_ == 429 || *status_ >= 500);
    }
    // A time-out or a failed connection, with no answer to judge.
    bool isTransientTransport() const noexcept
    {
        return transport_ == Transport::ConnectionTimeout || transport_ == Transport::SendTimeout ||
               transport_ == Transport::ReceiveTimeout || transport_ == Transport::ConnectionError;
    }

    static CloudErrorKind kindOf(Transport transport, std::optional<int> status, const QString& transportError,
                                 std::optional<int> retryAfterSeconds = std::nullopt)
    {
        if (transport == Transport::BadResponse && status) {
            switch (*status) {
            case 404:
            case 410:
                return CloudErrorKind::notFound;
            case 401:
                return CloudErrorKind::loginRefused;
            case 429:
                return CloudErrorKind::throttled;
            case 412:
                return CloudErrorKind::conflict;
            case 405:
            case 501:
                return CloudErrorKind::unsupported;
            case 408:
                return CloudErrorKind::transient;
            default:
                break;
            }
            if (*status == 503 && retryAfterSeconds) {
                return CloudErrorKind::throttled;
            }
            return *status >= 500 ? CloudErrorKind::transient : CloudErrorKind::other;
        }
        switch (transport) {
        case Transport::ConnectionTimeout:
        case Transport::SendTimeout:
        case Transport::ReceiveTimeout:
        case Transport::ConnectionError:
            return CloudErrorKind::transient;
        case Transport::Unknown:
            // A failure the HTTP stack or the socket reported, as opposed to one of ours.
            return transportError.isEmpty() ? CloudErrorKind::other : CloudErrorKind::transient;
        case Transport::BadResponse:
            break;
        }
        return CloudErrorKind::other;
    }

private:
    Transport transport_;
    std::optional<int> status_;
    QByteArray responseBody_;
    QString transportError_;
};
