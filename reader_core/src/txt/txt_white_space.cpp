#include "reader_core/src/txt/txt_white_space.h"

bool isTxtWhiteSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000
        || c == 0xFEFF;
}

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
