/*
 * Trims from both ends with isTxtWhiteSpace, the second scan stopping at the first one's result,
 * so text of white space alone gives an empty view.
 */
#include "reader_core/src/txt/txt_white_space.h"

QStringView trimmedTxtWhiteSpace(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTxtWhiteSpace(text.at(start).unicode())) {
        ++start;
    }
    while (end > start && isTxtWhiteSpace(text.at(end - 1).unicode())) {
        --end;
    }
    return text.sliced(start, end - start);
}

QString trimTxtWhiteSpace(const QString& text)
{
    const QStringView trimmed = trimmedTxtWhiteSpace(text);
    // Untrimmed text is returned as the same implicitly shared string, without a new buffer.
    return trimmed.size() == text.size() ? text : trimmed.toString();
}
