#pragma once

#include "app/model/continuous_reading_item.h"

// Which end of its book a reader stands at; a reader in the middle has none. `both`: the
// first page is also the last, or a scroll view that hardly scrolls.
enum class ContinuousReadingBoundary { start, end, both };

// A neighbour book to open.
struct ContinuousReadingTarget {
    int index = 0; // in the context's items
    ContinuousReadingItem item;
    bool previous = false; // before the open book
};
