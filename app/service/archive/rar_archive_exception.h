#pragma once

#include "platform/tarvo_error.h"

#include <QString>

// Why a RAR operation failed. The order is stored and compared by index.
enum class RarError {
    passwordRequired,
    passwordOrCorrupt,
    unsupported,
    solidUnsupported,
    nestedArchive,
    multiVolume,
    resourceLimit,
    invalidArchive,
    cancelled,
    noImages,
    readFailed,
};

// The value's bare name ("invalidArchive").
QString rarErrorName(RarError kind);
// The value's text form ("RarError.invalidArchive").
QString rarErrorText(RarError kind);

// An error of the RAR reader. Callers test its kind, never its text.
class RarArchiveException : public TarvoError {
public:
    explicit RarArchiveException(RarError kind, QString message = {})
        : TarvoError(std::move(message)), kind_(kind) {}

    RarError kind() const noexcept { return kind_; }
    // "RAR invalidArchive: Truncated RAR".
    QString toString() const override;

private:
    RarError kind_;
};
