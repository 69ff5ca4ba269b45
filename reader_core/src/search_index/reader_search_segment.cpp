/*
 * Leads a search offset back to the document: runAt finds the run by binary search, point turns
 * the offset into a node position.
 */
#include "reader_core/src/search_index/reader_search_segment.h"

#include <algorithm>
#include <stdexcept>

SourcePoint ReaderSearchRun::point(const ReaderDocument& document, int offset) const
{
    const ReaderNode* target = document.nodes().at(static_cast<size_t>(node));
    // With start 10 and nodeOffset 4, offset 12 becomes 6; an atomic run has just one position.
    return SourcePoint(target, atomic ? nodeOffset : offset - start + nodeOffset);
}

const ReaderSearchRun& ReaderSearchSegment::runAt(int offset) const
{
    const auto found = std::upper_bound(runs.begin(), runs.end(), offset,
                                        [](int value, const ReaderSearchRun& run) { return value < run.end; });
    if (found == runs.end()) {
        throw std::out_of_range("search offset beyond the segment's runs");
    }
    return *found;
}
