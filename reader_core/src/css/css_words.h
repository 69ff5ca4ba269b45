#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <optional>

// Splits a value into words at white space, or at `separator` when one is given; quotes,
// escapes and parentheses keep their content together, so "1px solid rgb(0, 0, 0)" gives
// three words.
QStringList splitCssWords(QStringView text, std::optional<QChar> separator = std::nullopt);

// The text trimmed and without one pair of surrounding quotes.
QString cssUnquote(QStringView text);

// Whether the property's value holds names that keep their case (font families, counter
// and animation names, custom properties), so that its keywords are not lowered.
bool cssValueKeepsCase(QStringView property);

// The value with its keywords in ASCII lower case, as CSS compares them: strings, url()
// references, custom property names and hashes keep their case.
QString cssLowerKeywords(const QString& value);
