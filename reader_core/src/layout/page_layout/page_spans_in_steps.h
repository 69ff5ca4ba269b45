#pragma once

#include "reader_core/src/layout/page_layout/reader_layout.h"
#include "reader_core/src/layout/page_layout/reader_layout_checkpoint.h"

#include <memory>
#include <vector>

// ReaderLayout::pageSpans with `checkpoint` asked every few pages: each page's fragments
// are looked through for content, and a section of thousands of pages in one go holds the
// thread for tens of milliseconds.
QCoro::Task<std::vector<int>> pageSpansInSteps(std::shared_ptr<const ReaderLayout> layout,
                                               ReaderLayoutCheckpoint checkpoint);
