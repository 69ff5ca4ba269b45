#pragma once

#include "platform/tarvo_error.h"

// A request that failed on the way (no connection, refused address, time-out, TLS) or
// answered with a status its caller does not take.
class HttpError : public TarvoError {
public:
    using TarvoError::TarvoError;
    QString toString() const override;
};
