#pragma once

#include <QString>

// Converts Chinese text between simplified and traditional characters, one code unit at a
// time by fixed tables: no phrase rules, and the result has the input's length, so offsets
// into converted text are offsets into the original as well.
class ReaderChineseConversion {
public:
    // mode "traditional" or "simplified"; any other mode returns `text` itself, unshared.
    static QString convert(const QString& text, const QString& mode);
};
