/*
 * Maps the formats to their qualified names in a switch without a default, so a compiler can warn
 * about a missing enumerator; other values give a null string.
 */
#include "reader_core/src/publication/reader_book_format.h"

QString toString(ReaderBookFormat format)
{
    switch (format) {
    case ReaderBookFormat::epub:
        return QStringLiteral("ReaderBookFormat.epub");
    case ReaderBookFormat::txt:
        return QStringLiteral("ReaderBookFormat.txt");
    case ReaderBookFormat::mobi:
        return QStringLiteral("ReaderBookFormat.mobi");
    case ReaderBookFormat::markdown:
        return QStringLiteral("ReaderBookFormat.markdown");
    }
    return {};
}
