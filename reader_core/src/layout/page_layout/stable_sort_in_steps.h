#pragma once

#include "reader_core/src/layout/page_layout/reader_layout_checkpoint.h"

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace detail {

// std::stable_sort's order, with the work between two checkpoints bounded: runs of
// `stableSortRun` sorted alone, then merged pairwise, a checkpoint after each. A big
// table's grid holds a quarter of a million pieces, interleaved within each row.
inline constexpr std::size_t stableSortRun = 4096;

template <typename T, typename Less>
QCoro::Task<> stableSortInSteps(const ReaderLayoutCheckpoint& checkpoint, std::vector<T>& items, Less less)
{
    if (std::is_sorted(items.begin(), items.end(), less)) {
        co_return;
    }
    const std::size_t n = items.size();
    const auto at = [&](std::size_t i) { return items.begin() + std::ptrdiff_t(std::min(n, i)); };
    for (std::size_t i = 0; i < n; i += stableSortRun) {
        std::stable_sort(at(i), at(i + stableSortRun), less);
        if (auto wait = passCheckpoint(checkpoint)) {
            co_await std::move(*wait);
        }
    }
    for (std::size_t width = stableSortRun; width < n; width *= 2) {
        for (std::size_t i = 0; i + width < n; i += 2 * width) {
            std::inplace_merge(at(i), at(i + width), at(i + 2 * width), less);
            if (auto wait = passCheckpoint(checkpoint)) {
                co_await std::move(*wait);
            }
        }
    }
}

} // namespace detail
