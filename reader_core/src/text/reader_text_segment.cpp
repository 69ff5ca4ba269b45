/*
 * Ties each code unit of a block's text to source points, so that a span of text can be turned
 * back into a range in the document. Point lists passed in are compressed into runs and expanded
 * again only when a whole list is asked for; range reads just the one or two points it needs.
 */
#include "reader_core/src/text/reader_text_segment.h"

#include "platform/tarvo_error.h"

namespace {

SourcePointRuns runsOf(const QList<SourcePoint>& points)
{
    SourcePointRuns runs;
    for (const SourcePoint& point : points)
        runs.append(point);
    return runs;
}

QList<SourcePoint> pointsOf(const SourcePointRuns& runs)
{
    QList<SourcePoint> points;
    points.reserve(runs.size());
    for (int unit = 0; unit < runs.size(); ++unit)
        points.append(runs.at(unit));
    return points;
}

} // namespace

ReaderTextSegment::ReaderTextSegment(QString text, QList<SourcePoint> starts, QList<SourcePoint> ends)
    : ReaderTextSegment(std::move(text), runsOf(starts), runsOf(ends))
{
}

ReaderTextSegment::ReaderTextSegment(QString text, SourcePointRuns starts, SourcePointRuns ends)
    : text_(std::move(text)), starts_(std::move(starts)), ends_(std::move(ends))
{
    // Compares the members, since the parameters have been moved from by now.
    if (starts_.size() != text_.size() || ends_.size() != text_.size())
        throw ArgumentError(QStringLiteral("Text and source offsets must have the same UTF-16 length"));
}

QList<SourcePoint> ReaderTextSegment::starts() const
{
    return pointsOf(starts_);
}

QList<SourcePoint> ReaderTextSegment::ends() const
{
    return pointsOf(ends_);
}

SourceRange ReaderTextSegment::range(int start, int end) const
{
    const int length = static_cast<int>(text_.size());
    if (start < 0 || start > end || end > length)
        throw RangeError(QStringLiteral("Segment range %1..%2 outside 0..%3").arg(start).arg(end).arg(length));
    if (start < end)
        return SourceRange(starts_.at(start), ends_.at(end - 1));
    if (length == 0)
        throw RangeError(QStringLiteral("Empty segment has no range"));
    // An empty range sits before its unit, or after the last unit at the text's end: with length
    // 3, range(1, 1) takes starts_ 1 and range(3, 3) takes ends_ 2.
    const SourcePoint point = start < length ? starts_.at(start) : ends_.at(length - 1);
    return SourceRange::collapsed(point);
}
