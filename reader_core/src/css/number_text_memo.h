#pragma once

#include <QHash>
#include <QString>

#include <bit>

// The text `format` makes of a number, kept per thread for the next ask: a section's
// elements share a few sizes and spacings, and formatting each anew cost more than the
// rest of a cascade. Each format (a distinct callable type) keeps its own texts; a few
// hundred are kept, then the table starts afresh.
template <typename Format>
QString memoisedNumberText(double value, Format format)
{
    thread_local QHash<quint64, QString> known;
    const quint64 bits = std::bit_cast<quint64>(value);
    if (const auto it = known.constFind(bits); it != known.constEnd()) {
        return it.value();
    }
    if (known.size() >= 512) {
        known.clear();
    }
    return known.insert(bits, format(value)).value();
}
