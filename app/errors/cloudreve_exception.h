#pragma once

#include "platform/tarvo_error.h"

// A Cloudreve API refusal: the server's code (or 401 for a refused token) and its message.
// The kind follows the code: 401 and 40020 (a token refused) refuse the login; 404, 40044
// and 40078 (no such object, parent or file) say nothing is there.
class CloudreveException : public TarvoError {
public:
    CloudreveException(int code, QString message) : TarvoError(std::move(message), kindOf(code)), code_(code) {}

    int code() const noexcept { return code_; }
    QString toString() const override
    {
        return QStringLiteral("Cloudreve: ") + message() + QStringLiteral(" (") + QString::number(code_) + QLatin1Char(')');
    }

    static CloudErrorKind kindOf(int code)
    {
        switch (code) {
        case 401:
        case 40020:
            return CloudErrorKind::loginRefused;
        case 404:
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
