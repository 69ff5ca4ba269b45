#pragma once

#include "platform/tarvo_error.h"

// A Cloudreve API refusal: the server's code (or 401 for a refused token) and its message.
class CloudreveException : public TarvoError {
public:
    CloudreveException(int code, QString message) : TarvoError(std::move(message)), code_(code) {}

    int code() const noexcept { return code_; }
    QString toString() const override
    {
        return QStringLiteral("Cloudreve: ") + message() + QStringLiteral(" (") + QString::number(code_) + QLatin1Char(')');
    }

private:
    int code_;
};
