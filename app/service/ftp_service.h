#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

// An FTP sync target over one control connection, as far as signing in and opening the
// folder go. Every wait ends at the time-out.
class FtpService {
public:
    explicit FtpService(std::chrono::milliseconds timeout = std::chrono::seconds(30)) : timeout_(timeout) {}
    virtual ~FtpService() = default;

    // True when the server takes the sign-in and the folder of `address`; a malformed
    // address, a refusal, a socket failure or the time-out is false.
    virtual QCoro::Task<bool> connect(QString address, QString account, QString password);

private:
    std::chrono::milliseconds timeout_;
};
