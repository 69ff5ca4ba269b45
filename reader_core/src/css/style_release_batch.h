#pragma once

#include "reader_core/src/css/reader_style_sheet.h"

#include <utility>
#include <vector>

namespace detail {

// Erases up to one batch of a style table's entries and counts them as style steps;
// answers how many it erased. Freeing a long section's styles goes batch by batch
// between checkpoints.
template <typename Table>
int eraseStyleBatch(Table& table)
{
    constexpr int kBatch = 64;
    const auto valueOf = [](auto it) -> auto& {
        if constexpr (requires { it.value(); }) {
            return it.value();
        } else {
            return it->second;
        }
    };
    using Value = std::remove_reference_t<decltype(valueOf(table.begin()))>;
    // The batch is moved out and let go together. Its list is over a kilobyte, which glibc
    // serves only after merging the small blocks freed since (those of the batch before):
    // without it they pile up till the next big free merges the whole release in one go.
    std::vector<Value> taken;
    if (!table.empty()) {
        taken.reserve(kBatch);
    }
    for (auto it = table.begin(); it != table.end() && int(taken.size()) < kBatch;) {
        taken.push_back(std::move(valueOf(it)));
        it = table.erase(it);
    }
    const int erased = int(taken.size());
    countStyleSteps(quint64(erased));
    return erased;
}

} // namespace detail
