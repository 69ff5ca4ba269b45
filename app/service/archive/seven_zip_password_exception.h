#pragma once

#include "platform/tarvo_error.h"

// The 7z reader's password error: callers compare it by type and show their own texts.
class SevenZipPasswordException : public TarvoError {
public:
    explicit SevenZipPasswordException(bool missingPassword);

    // True when a folder needs a password and none was given; false when decoding with
    // the given password failed.
    bool missingPassword() const noexcept { return missingPassword_; }
    QString toString() const override;

private:
    bool missingPassword_;
};
