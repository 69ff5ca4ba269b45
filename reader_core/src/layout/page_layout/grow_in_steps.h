#pragma once

#include "reader_core/src/layout/page_layout/reader_layout_checkpoint.h"

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace detail {

// About this many bytes of a table are filled between two checkpoints.
inline constexpr std::size_t growStepBytes = 256 * 1024;

// `items.assign(size, T{})`, with the work between two checkpoints bounded: the room is
// reserved untouched and filled a step at a time, the checkpoint asked before each step
// but the first. A long section's per-node table is tens of megabytes of fresh pages,
// which take a fault each when first written: in one step that holds the thread for
// milliseconds.
template <typename T>
QCoro::Task<> assignInSteps(const ReaderLayoutCheckpoint& checkpoint, std::vector<T>& items, std::size_t size)
{
    constexpr std::size_t step = std::max<std::size_t>(1, growStepBytes / sizeof(T));
    items.clear();
    items.reserve(size);
    while (items.size() < size) {
        if (!items.empty()) {
            if (auto wait = passCheckpoint(checkpoint)) {
                co_await std::move(*wait);
            }
        }
        items.resize(std::min(size, items.size() + step));
    }
}

} // namespace detail
