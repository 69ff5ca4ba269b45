#include "reader_core/src/txt/txt_line_splitter.h"

#include <algorithm>

TxtLineSplitter::TxtLineSplitter(qint64 startOffset, int maxCodeUnits, UnitBytes unitBytes)
    : maxCodeUnits_(maxCodeUnits), recordUnits_(unitBytes == UnitBytes::recorded), lineStart_(startOffset), contentEnd_(startOffset)
{
    if (maxCodeUnits < 2) {
        throw ArgumentError(QStringLiteral("Invalid value for maxCodeUnits: %1").arg(maxCodeUnits));
    }
}

void TxtLineSplitter::grow(qsizetype needed)
{
    // Only the last line, still held by the sink, can share text_: let it have the
    // buffer rather than copy it.
    if (length_ == 0 && !text_.isDetached()) {
        text_ = QString();
    }
    text_.truncate(length_);
    qsizetype size = std::max<qsizetype>(256, text_.capacity());
    while (size < needed) {
        size *= 2;
    }
    text_.resize(size);
    buffer_ = reinterpret_cast<char16_t*>(text_.data());
    room_ = text_.size();
}

TxtLine TxtLineSplitter::takeLine(qint64 endByte, bool continuesNext)
{
    TxtLine line;
    if (length_ != 0 && !recordUnits_) {
        // The indexer reads a line and drops it: lend it the buffer instead of copying.
        text_.truncate(length_);
        line.text = text_;
        room_ = 0;
    } else if (length_ != 0) {
        line.text = QString(reinterpret_cast<const QChar*>(buffer_), length_);
    } else {
        line.text = QStringLiteral("");
    }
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
