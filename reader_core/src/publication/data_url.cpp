/*
 * Splits a data URL at its first comma and decodes the rest as base64 or percent-encoding,
 * depending on how the part before it ends.
 */
#include "reader_core/src/publication/data_url.h"

#include "platform/tarvo_error.h"

QByteArray decodeDataUrl(const QString& url)
{
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (comma < 0) {
        throw FormatError(QStringLiteral("Invalid data URI"));
    }
    // Skips the five characters of "data:". In "data:text/plain;base64,SGk=" the comma is at 22,
    // leaving "text/plain;base64".
    const QString meta = url.mid(5, comma - 5);
    const QString data = url.mid(comma + 1);
    if (meta.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) {
        QByteArray ascii;
        ascii.reserve(data.size());
        for (const QChar ch : data) {
            if (ch.unicode() > 0x7F) {
                throw FormatError(QStringLiteral("Invalid data URI"));
            }
            // Whitespace is dropped here because the strict decoding below would reject it.
            if (!ch.isSpace()) {
                ascii += static_cast<char>(ch.unicode());
            }
        }
        auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            throw FormatError(QStringLiteral("Invalid data URI"));
        }
        return *decoded;
    }
    return QByteArray::fromPercentEncoding(data.toUtf8());
}
