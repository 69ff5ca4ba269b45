#pragma once

#include <QString>

// One search hit: where to jump, and a short excerpt around the hit.
struct ReaderSearchMatch {
    static constexpr int kContext = 36;

    QString location;
    QString excerpt;
    int matchOffset = 0;
    int matchLength = 0;

    // The excerpt of `text` from kContext code units before the hit to kContext after it,
    // cut at the text's ends; a cut that would split a surrogate pair moves inwards.
    static ReaderSearchMatch around(const QString& text, int start, int length, QString location);

    bool operator==(const ReaderSearchMatch&) const = default;
};
