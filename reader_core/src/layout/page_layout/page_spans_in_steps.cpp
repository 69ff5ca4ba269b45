/*
 * Collects the span of each page in page order, pausing between batches when the checkpoint asks
 * for it.
 */
#include "reader_core/src/layout/page_layout/page_spans_in_steps.h"

QCoro::Task<std::vector<int>> pageSpansInSteps(std::shared_ptr<const ReaderLayout> layout,
                                               ReaderLayoutCheckpoint checkpoint)
{
    constexpr std::size_t kPagesPerCheck = 32;
    std::vector<int> spans;
    const std::size_t pages = layout->pages().size();
    spans.reserve(pages);
    for (std::size_t page = 0; page < pages; ++page) {
        // First asked at index 31, so a layout of fewer than 32 pages runs through without a wait.
        if (page % kPagesPerCheck == kPagesPerCheck - 1) {
            if (auto wait = passCheckpoint(checkpoint)) {
                co_await std::move(*wait);
            }
        }
        spans.push_back(layout->pageSpan(page));
    }
    co_return spans;
}
