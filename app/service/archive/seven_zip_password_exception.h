#pragma once

#include "platform/tarvo_error.h"

// A 7z folder needs a password that was not given, or the given one did not decode it.
// Callers compare by type; pages show archiveErrorMessage instead of the text form.
class SevenZipPasswordException : public TarvoError {
public:
    explicit SevenZipPasswordException(bool missingPassword)
        : TarvoError(missingPassword ? QStringLiteral("7z password required")
                                     : QStringLiteral("7z password is incorrect or encrypted data is corrupt")),
          missingPassword_(missingPassword) {}

    bool missingPassword() const noexcept { return missingPassword_; }
    QString toString() const override { return message(); }

private:
    bool missingPassword_;
};
