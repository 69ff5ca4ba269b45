/*
 * Converts between actual and logical page numbers, both counted from 0, with integer division
 * doing the pairing.
 */
#include "app/user_widget/read_widget/simulation/simulated_page_mapping.h"

int SimulatedPageMapping::logicalCount() const
{
    const int n = pageCount < 0 ? 0 : pageCount;
    if (!doublePage) {
        return n;
    }
    if (!firstPageSolo) {
        return (n + 1) / 2;
    }
    // Six pages with the first alone make the spreads {0}, {1, 2}, {3, 4} and {5}: 6 / 2 + 1 = 4.
    return n <= 1 ? n : n / 2 + 1;
}

std::vector<int> SimulatedPageMapping::actualPages(int logical) const
{
    std::vector<int> pages;
    if (logical < 0 || logical >= logicalCount()) {
        return pages;
    }
    if (!doublePage) {
        pages.push_back(logical);
        return pages;
    }
    const int first = !firstPageSolo ? 2 * logical : logical == 0 ? 0 : 2 * logical - 1;
    const int last = firstPageSolo && logical == 0 ? 0 : first + 1;
    for (int a = first; a <= last && a < pageCount; ++a) {
        pages.push_back(a);
    }
    return pages;
}

int SimulatedPageMapping::logicalPageOf(int actual) const
{
    if (!doublePage) {
        return actual;
    }
    if (!firstPageSolo) {
        return actual / 2;
    }
    // Reverses actualPages: page 4 gives (4 - 1) / 2 + 1 = 2, and spread 2 starts at 2 * 2 - 1 =
    // 3.
    return actual <= 0 ? 0 : (actual - 1) / 2 + 1;
}
