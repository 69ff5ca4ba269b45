#include "reader_core/src/txt/txt_line_splitter.h"

#include <algorithm>

TxtLineSplitter::TxtLineSplitter(qint64 startOffset, int maxCodeUnits, UnitBytes unitBytes)
    : maxCodeUnits_(maxCodeUnits), recordUnits_(unitBytes == UnitBytes::recorded), lineStart_(startOffset), contentEnd_(startOffset)
{
    if (maxCodeUnits < 2) {
        throw ArgumentError(QStringLiteral("Invalid value for maxCodeUnits: %1").arg(maxCodeUnits));
    }
}

void TxtLineSplitter::grow()
{
    text_.resize(std::max<size_t>(256, text_.size() * 2));
}

TxtLine TxtLineSplitter::takeLine(qint64 endByte, bool continuesNext)
{
    TxtLine line;
    line.text = QString(reinterpret_cast<const QChar*>(text_.data()), length_);
    line.startByte = lineStart_;
    line.contentEnd = line.text.isEmpty() ? lineStart_ : contentEnd_;
    line.endByte = endByte;
    if (recordUnits_) {
        line.unitBytes = std::move(units_);
        line.unitBytes.push_back(static_cast<quint64>(line.contentEnd));
    }
    line.continuesPrevious = continuesPrevious_;
    line.continuesNext = continuesNext;

    length_ = 0;
    units_.clear();
    continuesPrevious_ = continuesNext;
    lineStart_ = endByte;
    contentEnd_ = endByte;
    return line;
}
