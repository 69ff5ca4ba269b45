#pragma once

#include "reader_core/src/document/source_range.h"

#include <QString>

// The session's current selection: its range and its text after script conversion.
struct ReaderSelection {
    SourceRange range;
    QString text;
};
