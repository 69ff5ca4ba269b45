/*
 * Turns an error's text into one line for the reader, dropping technical prefixes and putting the
 * book's name in place of paths. The exception overload passes the result of errorText() to the
 * string overload. That one cleans the first non-empty line with withoutErrorKind(), then appends
 * the other lines.
 */
#include "app/errors/reader_error_text.h"

#include "platform/tarvo_error.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QStringList& kindPrefixes()
{
    static const QStringList prefixes{QStringLiteral("Bad state: "), QStringLiteral("FormatException: "),
                                      QStringLiteral("Unsupported operation: "), QStringLiteral("RangeError: "),
                                      QStringLiteral("Invalid argument(s): "), QStringLiteral("HttpException: "),
                                      QStringLiteral("Exception: ")};
    return prefixes;
}

bool isPath(const QString& text)
{
    static const QRegularExpression path(QStringLiteral(R"(^(?:[A-Za-z]:)?[/\\]\S)"));
    return path.match(text).hasMatch();
}

} // namespace

QString withoutErrorKind(QString message)
{
    message = message.trimmed();
    // The database's text form wraps SQLite's words: "DatabaseException(database is locked) (code 5)".
    static const QRegularExpression database(QStringLiteral(R"(DatabaseException\((.*)\) \(code -?\d+\))"));
    // Prefixes can be nested in any order, so passes repeat until one strips nothing. "Exception:
    // FormatException: bad" loses "Exception: " in the first pass and, as that prefix is tested
    // last, "FormatException: " only in the second.
    for (bool stripped = true; stripped;) {
        stripped = false;
        if (const QRegularExpressionMatch wrapped = database.match(message); wrapped.hasMatch()) {
            message.replace(wrapped.capturedStart(), wrapped.capturedLength(), wrapped.captured(1).trimmed());
            stripped = true;
        }
        for (const QString& prefix : kindPrefixes()) {
            if (message.startsWith(prefix)) {
                message = message.mid(prefix.size()).trimmed();
                stripped = true;
            }
        }
    }
    return message;
}

QString readerErrorText(const QString& text, const QString& bookName)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString message = withoutErrorKind(lines.isEmpty() ? QString() : lines.takeFirst());
    // A path inside the message (or on a line of its own) becomes the book's name.
    static const QRegularExpression embedded(QStringLiteral(R"((?:[A-Za-z]:)?[/\\][^\s"':,;()]*[/\\][^\s"':,;()]*)"));
    bool named = false;
    // A match needs two separators, so "/books/a.epub" is replaced while "and/or" stays.
    if (message.contains(embedded)) {
        message.replace(embedded, bookName);
        named = true;
    }
    for (const QString& line : lines) {
        if (isPath(line.trimmed())) {
            // A path line adds the name only if no path was replaced or named before; otherwise,
            // or with an empty name, the line is dropped.
            if (!named && !bookName.isEmpty()) {
                message += QStringLiteral(" (%1)").arg(bookName);
                named = true;
            }
        } else {
            message += QLatin1Char(' ') + line.trimmed();
        }
    }
    return message;
}

QString readerErrorText(std::exception_ptr error, const QString& bookName)
{
    return readerErrorText(errorText(error), bookName);
}
