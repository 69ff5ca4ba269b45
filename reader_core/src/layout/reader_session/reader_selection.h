#pragma once

#include "reader_core/src/document/source_range.h"

#include <QString>

// The reader's current selection: its location, its text in the reader's script mode, and
// the unconverted source range.
struct ReaderSelection {
    QString location;
    QString text;
    SourceRange range;
};
