#pragma once

#include "platform/tarvo_error.h"

// A failure reported by SQLite: the statement's error message and its result code.
// Constraint violations (a name that exists, a CHECK) arrive as this error.
class DatabaseError : public TarvoError {
public:
    DatabaseError(QString message, int resultCode) : TarvoError(std::move(message)), resultCode_(resultCode) {}

    int resultCode() const noexcept { return resultCode_; }
    bool isConstraintError() const noexcept { return (resultCode_ & 0xff) == 19; }
    QString toString() const override;

private:
    int resultCode_;
};
