#pragma once

#include "reader_core/src/document/source_point.h"

#include <QString>

// Two points of one tree, start not after end.
class SourceRange {
public:
    // ArgumentError "Reversed source range" when start comes after end.
    SourceRange(SourcePoint start, SourcePoint end);
    static SourceRange collapsed(const SourcePoint& point) { return SourceRange(point, point); }

    const SourcePoint& start() const { return start_; }
    const SourcePoint& end() const { return end_; }
    bool isCollapsed() const { return start_ == end_; }
    // The characters covered, concatenated raw: no whitespace folding, no separators.
    QString text() const;

    bool operator==(const SourceRange& other) const { return start_ == other.start_ && end_ == other.end_; }

private:
    SourcePoint start_;
    SourcePoint end_;
};
