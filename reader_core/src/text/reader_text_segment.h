#pragma once

#include "reader_core/src/document/source_point.h"
#include "reader_core/src/document/source_range.h"
#include "reader_core/src/text/source_point_runs.h"

#include <QList>
#include <QString>

// One block of visible text with, for every UTF-16 code unit, the source points before
// and after the character it came from (kept as runs, a few per paragraph).
class ReaderTextSegment {
public:
    // ArgumentError unless both lists have one entry per code unit.
    ReaderTextSegment(QString text, QList<SourcePoint> starts, QList<SourcePoint> ends);
    ReaderTextSegment(QString text, SourcePointRuns starts, SourcePointRuns ends);

    const QString& text() const { return text_; }
    // The points before and after code unit `unit`; RangeError outside the text.
    SourcePoint start(int unit) const { return starts_.at(unit); }
    SourcePoint end(int unit) const { return ends_.at(unit); }
    // Every unit's point, spelled out.
    QList<SourcePoint> starts() const;
    QList<SourcePoint> ends() const;

    // The source range of code units [start, end); RangeError outside 0 <= start <= end <= length.
    SourceRange range(int start, int end) const;

private:
    QString text_;
    SourcePointRuns starts_;
    SourcePointRuns ends_;
};
