#pragma once

#include <QString>

// Small questions about UTF-16 code units that shaping, breaking and layout all ask.
namespace detail {

// A code unit that ends a line: line feed, carriage return, the separators, and friends.
// The information separators U+001C to U+001E end a paragraph for bidi, so a line too.
inline bool isLineControl(char16_t unit)
{
    return unit == u'\n' || unit == u'\r' || unit == 0x2028 || unit == 0x2029 || unit == u'\f' || unit == 0x0B
        || unit == 0x85 || (unit >= 0x1C && unit <= 0x1E);
}

// The code point starting at i; a lone surrogate stands for itself.
inline char32_t codePointAt(const QString& text, int i)
{
    const char16_t unit = text.at(i).unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
        return QChar::surrogateToUcs4(unit, text.at(i + 1).unicode());
    }
    return unit;
}

}  // namespace detail
