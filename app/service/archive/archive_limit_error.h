#pragma once

#include "platform/tarvo_error.h"

// An archive whose claims pass what a reader takes on: a directory too large, an entry too
// large. Its text form is the message alone ("Archive directory too large"); pages show
// the localized text of archiveErrorMessage.
class ArchiveLimitError : public FormatError {
public:
    enum class Kind { directory, entry };

    explicit ArchiveLimitError(Kind kind)
        : FormatError(kind == Kind::directory ? QStringLiteral("Archive directory too large")
                                              : QStringLiteral("Archive entry too large")),
          kind_(kind)
    {
    }

    Kind kind() const noexcept { return kind_; }
    QString toString() const override { return message(); }

private:
    Kind kind_;
};
