#pragma once

#include "reader_core/src/document/source_point.h"

#include <utility>
#include <vector>

// One source point per code unit of a text, stored as runs: a run is a node and a first
// offset that the following units step on by one (or repeat). The text of a paragraph
// mostly comes from one text node in order, so it takes a run or two instead of a point
// per code unit.
class SourcePointRuns {
public:
    SourcePointRuns() = default;
    SourcePointRuns(const SourcePointRuns&) = default;
    SourcePointRuns& operator=(const SourcePointRuns&) = default;
    // Leaves the source empty, not with a count and no runs.
    SourcePointRuns(SourcePointRuns&& other) noexcept
        : runs_(std::move(other.runs_)), count_(std::exchange(other.count_, 0))
    {
    }
    SourcePointRuns& operator=(SourcePointRuns&& other) noexcept
    {
        runs_ = std::move(other.runs_);
        count_ = std::exchange(other.count_, 0);
        return *this;
    }

    int size() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    // The point of the next code unit.
    void append(const SourcePoint& point);
    void removeLast();
    // The point of code unit `unit`, 0 <= unit < size().
    SourcePoint at(int unit) const;

private:
    struct Run {
        const ReaderNode* node;
        int unit;
        int offset;
        // 1 when the offsets step on, 0 when they repeat.
        int step;
    };
    std::vector<Run> runs_;
    int count_ = 0;
};
