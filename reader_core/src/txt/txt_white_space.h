#pragma once

#include <QString>

// The white space of TXT text: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isTxtWhiteSpace(char16_t unit);
QString trimTxtWhiteSpace(const QString& text);
