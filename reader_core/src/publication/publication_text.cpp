/*
 * Turns resource bytes into text after a look at the first two: a UTF-16 mark selects a loop that
 * joins byte pairs, anything else goes to Qt's UTF-8 decoder.
 */
#include "reader_core/src/publication/publication_text.h"

#include "platform/tarvo_error.h"

#include <QStringDecoder>

QString decodePublicationText(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    if (bytes.size() >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
        if (bytes.size() % 2 != 0) {
            throw FormatError(QStringLiteral("Truncated UTF-16 resource"));
        }
        const bool little = data[0] == 0xFF;
        // The mark itself uses up one unit: 6 bytes give 2 characters, and a lone mark gives an
        // empty text.
        QString text(bytes.size() / 2 - 1, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        for (qsizetype i = 2; i < bytes.size(); i += 2) {
            *out++ = little ? char16_t(data[i] | (data[i + 1] << 8)) : char16_t((data[i] << 8) | data[i + 1]);
        }
        return text;
    }
    // Stateless makes a sequence cut off at the end count as an error; ConvertInitialBom leaves
    // the mark in the text, to be removed below.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FormatError(QStringLiteral("Invalid UTF-8 data"));
    }
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    return text;
}
