#pragma once

#include "platform/tarvo_error.h"

// An FTP reply code the step did not expect: "FTP SIZE failed (550)". `command` is the
// command's verb or the step ("connect", "login").
class FtpException : public TarvoError {
public:
    FtpException(int code, QString command)
        : TarvoError(QStringLiteral("FTP %1 failed (%2)").arg(command).arg(code)), code_(code),
          command_(std::move(command))
    {
    }

    int code() const noexcept { return code_; }
    const QString& command() const noexcept { return command_; }
    // The server does not know the command or its argument: where an older one is tried.
    bool unsupported() const noexcept { return code_ == 500 || code_ == 501 || code_ == 502 || code_ == 504; }
    QString toString() const override { return message(); }

private:
    int code_;
    QString command_;
};
