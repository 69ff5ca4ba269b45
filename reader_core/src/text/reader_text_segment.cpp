#include "reader_core/src/text/reader_text_segment.h"

#include "platform/tarvo_error.h"

ReaderTextSegment::ReaderTextSegment(QString text, QList<SourcePoint> starts, QList<SourcePoint> ends)
    : text_(std::move(text)), starts_(std::move(starts)), ends_(std::move(ends))
{
    if (starts_.size() != text_.size() || ends_.size() != text_.size())
        throw ArgumentError(QStringLiteral("Text and source offsets must have the same UTF-16 length"));
}

SourceRange ReaderTextSegment::range(int start, int end) const
{
    const int length = static_cast<int>(text_.size());
    if (start < 0 || start > end || end > length)
        throw RangeError(QStringLiteral("Segment range %1..%2 outside 0..%3").arg(start).arg(end).arg(length));
    if (start < end)
        return SourceRange(starts_[start], ends_[end - 1]);
    if (length == 0)
        throw RangeError(QStringLiteral("Empty segment has no range"));
    const SourcePoint point = start < length ? starts_[start] : ends_[length - 1];
    return SourceRange::collapsed(point);
}
