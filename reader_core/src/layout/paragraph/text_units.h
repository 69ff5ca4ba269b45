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

// Whether a code unit leaves every level of a left-to-right paragraph at 0: it is
// neither right-to-left nor a number of Arabic script nor a directional format
// character. Most of a Latin or CJK book's text; surrogates are not looked into.
inline bool staysLeftToRight(char16_t unit)
{
    if (unit < 0x0590) {
        return true;
    }
    if (unit >= 0x2000 && unit < 0x2070) {
        return unit != 0x200F && !(unit >= 0x202A && unit <= 0x202E) && !(unit >= 0x2066 && unit <= 0x2069);
    }
    return (unit >= 0x2070 && unit < 0xD800) || (unit >= 0xF900 && unit < 0xFB1D) || (unit >= 0xFE00 && unit < 0xFE70)
        || (unit >= 0xFF00 && unit < 0xFFF9);
}

}  // namespace detail
