#pragma once

#include <QString>

// The white space of TXT text: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
inline bool isTxtWhiteSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000
        || c == 0xFEFF;
}
QString trimTxtWhiteSpace(const QString& text);
// The same as a view into the text, for a caller that only measures it.
QStringView trimmedTxtWhiteSpace(QStringView text);
