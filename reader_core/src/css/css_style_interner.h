#pragma once

#include "reader_core/src/css/css_computed_style.h"

#include <cstddef>
#include <unordered_map>

// One shared copy of each distinct computed style. The elements of a long section share a
// few hundred styles between them (every paragraph of the body text, every code span), and
// one map of properties per element held through a pass costs kilobytes each.
class CssStyleInterner {
public:
    // A style equal to this one seen before, else this one, kept from now on. A hash that
    // many unequal styles share (a hostile book's) stops being filled, so a call compares
    // with a bounded number of styles.
    CssComputedStylePtr intern(CssComputedStylePtr style);
    CssStyleInterner() = default;
    CssStyleInterner(const CssStyleInterner&) = delete;
    CssStyleInterner& operator=(const CssStyleInterner&) = delete;
    // What is still kept goes at once, counted as style steps.
    ~CssStyleInterner();
    void clear();
    // Lets go of a batch of the styles kept (a hostile section keeps one per element);
    // answers whether any were left to let go of.
    bool releaseBatch();
    std::size_t size() const { return styles_.size(); }

private:
    static constexpr std::size_t kMostAlike = 8;
    std::unordered_multimap<std::size_t, CssComputedStylePtr> styles_;
};
