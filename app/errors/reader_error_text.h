#pragma once

#include <QString>

#include <exception>

// What a reading page says about a failure: the message once, without the kind prefixes
// that errors pick up as they cross workers ("Bad state: FormatException: ..."), and the
// book's name where the message names a file path (often a temporary copy).
QString readerErrorText(std::exception_ptr error, const QString& bookName);
QString readerErrorText(const QString& text, const QString& bookName);

// The message alone, for places that show a failure without a book: "Bad state: No voice"
// reads "No voice", "DatabaseException(database is locked) (code 5)" reads "database is
// locked". Everything after the kind prefixes stays as it is.
QString withoutErrorKind(QString message);
