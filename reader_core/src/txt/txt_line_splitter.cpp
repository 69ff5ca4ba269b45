#include "reader_core/src/txt/txt_line_splitter.h"

TxtLineSplitter::TxtLineSplitter(qint64 startOffset, int maxCodeUnits)
    : maxCodeUnits_(maxCodeUnits), lineStart_(startOffset), contentEnd_(startOffset)
{
    if (maxCodeUnits < 2) {
        throw ArgumentError(QStringLiteral("Invalid value for maxCodeUnits: %1").arg(maxCodeUnits));
    }
}

void TxtLineSplitter::append(const TxtScalar& scalar)
{
    if (scalar.codePoint > 0xFFFF) {
        text_ += QChar(QChar::highSurrogate(scalar.codePoint));
        text_ += QChar(QChar::lowSurrogate(scalar.codePoint));
        units_.push_back(static_cast<quint64>(scalar.startByte));
        units_.push_back(static_cast<quint64>(scalar.startByte));
    } else {
        text_ += QChar(static_cast<char16_t>(scalar.codePoint));
        units_.push_back(static_cast<quint64>(scalar.startByte));
    }
    contentEnd_ = scalar.endByte;
}

TxtLine TxtLineSplitter::takeLine(qint64 endByte, bool continuesNext)
{
    TxtLine line;
    line.text = std::move(text_);
    line.startByte = lineStart_;
    line.contentEnd = line.text.isEmpty() ? lineStart_ : contentEnd_;
    line.endByte = endByte;
    line.unitBytes = std::move(units_);
    line.unitBytes.push_back(static_cast<quint64>(line.contentEnd));
    line.continuesPrevious = continuesPrevious_;
    line.continuesNext = continuesNext;

    text_ = QString();
    units_.clear();
    continuesPrevious_ = continuesNext;
    lineStart_ = endByte;
    contentEnd_ = endByte;
    return line;
}
