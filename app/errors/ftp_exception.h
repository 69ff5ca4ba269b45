#pragma once

#include "platform/tarvo_error.h"

// An FTP reply code the step did not expect: "FTP SIZE failed (550)". `command` is the
// command's verb or the step ("connect", "login"). The kind follows the code: 530 refuses
// the login, 421 and 425-451 are transient, 500-504 unsupported, and 550 on a command that
// names an existing path (SIZE, RETR, CWD, LIST...) says nothing is there.
class FtpException : public TarvoError {
public:
    FtpException(int code, QString command)
        : TarvoError(QStringLiteral("FTP %1 failed (%2)").arg(command).arg(code), kindOf(code, command)), code_(code),
          command_(std::move(command))
    {
    }

    int code() const noexcept { return code_; }
    const QString& command() const noexcept { return command_; }
    // The server does not know the command or its argument: where an older one is tried.
    bool unsupported() const noexcept { return code_ == 500 || code_ == 501 || code_ == 502 || code_ == 504; }
    QString toString() const override { return message(); }

    static CloudErrorKind kindOf(int code, const QString& command)
    {
        switch (code) {
        case 530:
        case 332:
            return CloudErrorKind::loginRefused;
        case 421:
        case 425:
        case 426:
        case 450:
        case 451:
            return CloudErrorKind::transient;
        case 500:
        case 501:
        case 502:
        case 504:
            return CloudErrorKind::unsupported;
        case 550: {
            // 550 is also "permission denied": only a reading command's means "missing".
            static const char* const reading[] = {"SIZE", "RETR", "MDTM", "CWD",  "LIST",
                                                  "MLSD", "NLST", "DELE", "RMD", "RNFR"};
            for (const char* verb : reading) {
                if (command.compare(QLatin1String(verb), Qt::CaseInsensitive) == 0) {
                    return CloudErrorKind::notFound;
                }
            }
            return CloudErrorKind::other;
        }
        default:
            return CloudErrorKind::other;
        }
    }

private:
    int code_;
    QString command_;
};
