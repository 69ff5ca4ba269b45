/*
 * Compresses points as they are appended, extending the last run or opening a new one, and finds a
 * point again by binary search over the runs' first units.
 */
#include "reader_core/src/text/source_point_runs.h"

#include "platform/tarvo_error.h"

#include <algorithm>

void SourcePointRuns::append(const SourcePoint& point)
{
    if (!runs_.empty()) {
        Run& last = runs_.back();
        const int length = count_ - last.unit;
        if (point.node() == last.node) {
            // A run of one unit takes its step from the second.
            if (length == 1 && (point.offset() == last.offset || point.offset() == last.offset + 1)) {
                last.step = point.offset() - last.offset;
                ++count_;
                return;
            }
            // Offsets 5, 5 fix step 0, so a third 5 extends the run while a 6 opens a new one.
            if (length > 1 && point.offset() == last.offset + last.step * length) {
                ++count_;
                return;
            }
        }
    }
    runs_.push_back(Run{point.node(), count_, point.offset(), 1});
    ++count_;
}

void SourcePointRuns::removeLast()
{
    if (count_ == 0) {
        return;
    }
    --count_;
    // The last run goes once its first unit is removed, so no run is left empty.
    if (runs_.back().unit == count_) {
        runs_.pop_back();
    }
}

SourcePoint SourcePointRuns::at(int unit) const
{
    if (unit < 0 || unit >= count_) {
        throw RangeError(QStringLiteral("Code unit %1 outside 0..%2").arg(unit).arg(count_ - 1));
    }
    // The first run starts at unit 0, so there is a run before `after`.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), unit,
                                        [](int value, const Run& run) { return value < run.unit; });
    const Run& run = *(after - 1);
    return SourcePoint(run.node, run.offset + run.step * (unit - run.unit));
}
