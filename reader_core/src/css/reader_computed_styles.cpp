/*
 * Computes element styles on demand and keeps them by node address, filling in missing ancestors
 * first because each style is computed from its parent's.
 */
#include "reader_core/src/css/reader_computed_styles.h"

#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/document/reader_node.h"

#include <vector>

ReaderComputedStyles::ReaderComputedStyles(std::shared_ptr<ReaderStyleSheet> sheet, CssEnvironment environment)
    : sheet_(std::move(sheet)), environment_(environment)
{
}

CssComputedStylePtr ReaderComputedStyles::of(const ReaderNode& element)
{
    if (const auto known = styles_.find(&element); known != styles_.end()) {
        return known->second;
    }
    std::vector<const ReaderNode*> chain;
    for (const ReaderNode* node = &element; node && !styles_.contains(node); node = node->parent()) {
        chain.push_back(node);
    }
    // The chain holds at least the element itself, as the lookup above failed. The walk stopped at
    // a known ancestor or past the root, so at() finds its entry.
    const ReaderNode* top = chain.back()->parent();
    CssComputedStylePtr parent = top ? styles_.at(top) : nullptr;
    for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
        parent = sheet_->compute(**node, environment_, parent);
        styles_.emplace(*node, parent);
    }
    return parent;
}
