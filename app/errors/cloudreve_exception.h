#pragma once

#include "platform/tarvo_error.h"

// A Cloudreve API refusal: the server's code (or 401 for a refused token) and its message.
// The kind follows the code: 401 and 40020 (a token refused), 40026 and 40027 (a captcha
// asked for) and 203 (a second sign-in step asked for) refuse the login; 404, 40016, 40044
// and 40078 (no such object, path, file or parent) say nothing is there.
class CloudreveException : public TarvoError {
public:
    CloudreveException(int code, QString message) : TarvoError(std::move(message), kindOf(code)), code_(code) {}

    int code() const noexcept { return code_; }
    // A sign-in that e-mail and password cannot finish: the site asks for a captcha
    // (40026, 40027) or the account for its second step (203, "not fully successful").
    bool needsToken() const noexcept { return code_ == 40026 || code_ == 40027 || code_ == 203; }
    QString toString() const override
    {
        return QStringLiteral("Cloudreve: ") + message() + QStringLiteral(" (") + QString::number(code_) + QLatin1Char(')');
    }

    static CloudErrorKind kindOf(int code)
    {
        switch (code) {
        case 401:
        case 40020:
        case 40026:
        case 40027:
        case 203:
            return CloudErrorKind::loginRefused;
        case 404:
        case 40016:
        case 40044:
        case 40078:
            return CloudErrorKind::notFound;
        default:
            return CloudErrorKind::other;
        }
    }

private:
    int code_;
};
