#pragma once

#include <QString>

#include <exception>

// What a person is told of a failure: its message in their words, never the kind its text
// form carries ("FormatException: ...", "DatabaseException(...) (code 5)"). Archive and
// password failures get their own texts. The full text form goes to the log, under the
// label when one is given, with secrets redacted.
QString userErrorText(const std::exception& error, const QString& label = QString());
QString userErrorText(std::exception_ptr error, const QString& label = QString());

// The system's reasons the app can say itself ("Connection refused", "No such file or
// directory"), written in the current language wherever they stand in the text; anything
// else is left as it is.
QString withReasonsInUsersWords(QString text);
