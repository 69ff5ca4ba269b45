#pragma once

#include "reader_core/src/document/source_point.h"
#include "reader_core/src/document/source_range.h"

#include <QList>
#include <QString>

// One block of visible text with, for every UTF-16 code unit, the source points before
// and after the character it came from.
class ReaderTextSegment {
public:
    // ArgumentError unless both lists have one entry per code unit.
    ReaderTextSegment(QString text, QList<SourcePoint> starts, QList<SourcePoint> ends);

    const QString& text() const { return text_; }
    const QList<SourcePoint>& starts() const { return starts_; }
    const QList<SourcePoint>& ends() const { return ends_; }

    // The source range of code units [start, end); RangeError outside 0 <= start <= end <= length.
    SourceRange range(int start, int end) const;

private:
    QString text_;
    QList<SourcePoint> starts_;
    QList<SourcePoint> ends_;
};
