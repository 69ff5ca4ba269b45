#pragma once

#include <vector>

// Actual pages (the owner's page list) against the logical pages the curl view turns: one
// page each, or spreads of two, optionally with the first page alone.
struct SimulatedPageMapping {
    int pageCount = 0;
    bool doublePage = false;
    bool firstPageSolo = false;

    int logicalCount() const;
    // The actual pages of a logical page, in reading order; empty when there are none.
    std::vector<int> actualPages(int logical) const;
    int logicalPageOf(int actual) const;
    bool operator==(const SimulatedPageMapping&) const = default;
};
