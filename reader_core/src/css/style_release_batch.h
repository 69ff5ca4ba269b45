#pragma once

#include "reader_core/src/css/reader_style_sheet.h"

namespace detail {

// Erases up to one batch of a style table's entries and counts them as style steps;
// answers how many it erased. Freeing a long section's styles goes batch by batch
// between checkpoints.
template <typename Table>
int eraseStyleBatch(Table& table)
{
    constexpr int kBatch = 256;
    int erased = 0;
    for (auto it = table.begin(); it != table.end() && erased < kBatch; ++erased) {
        it = table.erase(it);
    }
    countStyleSteps(quint64(erased));
    return erased;
}

} // namespace detail
