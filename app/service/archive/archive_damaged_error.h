#pragma once

#include "platform/tarvo_error.h"

// An archive whose own records disagree: a directory that does not hold the entries its
// end record counts, or entries whose data overlap or lie where no entry starts.
class ArchiveDamagedError : public FormatError {
public:
    explicit ArchiveDamagedError(const QString& what) : FormatError(QStringLiteral("Damaged archive: ") + what) {}
    QString toString() const override { return message(); }
};
