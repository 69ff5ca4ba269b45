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
