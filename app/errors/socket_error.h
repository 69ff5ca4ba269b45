#pragma once

#include "platform/tarvo_error.h"

// A TCP connection failed or ended under a step (transient: another try may work). The
// text names the peer, never what was sent.
class SocketError : public TarvoError {
public:
    SocketError(QString message, QString host, int port)
        : TarvoError(std::move(message), CloudErrorKind::transient), host_(std::move(host)), port_(port)
    {
    }

    const QString& host() const noexcept { return host_; }
    int port() const noexcept { return port_; }
    QString toString() const override
    {
        return QStringLiteral("SocketException: %1 (address: %2, port: %3)").arg(message(), host_).arg(port_);
    }

private:
    QString host_;
    int port_;
};
