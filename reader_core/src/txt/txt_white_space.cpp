#include "reader_core/src/txt/txt_white_space.h"

QString trimTxtWhiteSpace(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTxtWhiteSpace(text.at(start).unicode())) {
        ++start;
    }
    while (end > start && isTxtWhiteSpace(text.at(end - 1).unicode())) {
        --end;
    }
    return start == 0 && end == text.size() ? text : text.mid(start, end - start);
}
