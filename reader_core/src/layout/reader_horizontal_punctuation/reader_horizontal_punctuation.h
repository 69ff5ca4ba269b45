#pragma once

#include <QString>

// Punctuation of books typeset for vertical writing, rewritten for horizontal layout: the
// full-width full stop between the parts of a transliterated foreign name becomes a middle
// dot, and a pair of full-width vertical bars used as a dash inside a sentence becomes two
// em dashes. Every change replaces one code unit by one, so callers map results index by
// index.
class ReaderHorizontalPunctuation {
public:
    ReaderHorizontalPunctuation() = delete;

    // The text with the replacements, of the same length; the given text itself when
    // nothing changes.
    static QString adapt(const QString& text);

private:
    // Whether the bar pair starting at `index` is a dash inside a complete sentence.
    static bool narrativeDash(const QString& text, int index);
};
