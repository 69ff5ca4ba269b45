#pragma once

#include "platform/tarvo_error.h"

// A refusal of the sign-in flow or of the token broker, carrying one code
// ("INVALID_OAUTH_RESULT", "TOKEN_OUT_OF_SYNC", ...). Pages turn codes into the user's words;
// the code never carries a token.
class CloudOAuthException : public TarvoError {
public:
    explicit CloudOAuthException(QString code) : TarvoError(code), code_(std::move(code)) {}

    const QString& code() const noexcept { return code_; }
    QString toString() const override { return QStringLiteral("CloudOAuthException: ") + code_; }

private:
    QString code_;
};
