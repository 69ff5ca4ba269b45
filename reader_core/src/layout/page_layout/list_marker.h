#pragma once

#include <QString>

#include <unordered_map>

class CssComputedStyle;
class ReaderNode;

namespace detail {

// The marker a list item shows: its text with the gap after it ("•", "3.", "iv."), or
// empty for "none". Unknown numbered styles count in decimal; unknown others are discs.
QString listMarkerText(const QString& type, int number);

// The numbers of the list items of a pass, one counter per list: an ordered list starts at
// its "start" (counting down from its item count when "reversed"), an item's "value"
// sets its own number and the ones after it. Each item costs one step; a reversed list
// counts its items once.
class ListCounters {
public:
    int next(const ReaderNode& item);
    // Forgets up to `lists` counters, the number forgotten: a long section's thousands of
    // lists take a millisecond to free at once.
    size_t forgetSome(size_t lists);

private:
    struct Counter {
        int next = 1;
        int step = 1;
    };
    std::unordered_map<const ReaderNode*, Counter> counters_;
};

} // namespace detail
