#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/css/css_environment.h"

#include <memory>
#include <unordered_map>

class ReaderNode;
class ReaderStyleSheet;

// Computed styles of one document's elements on demand, each from its parent's, kept for
// the life of this object: for lookups that need a few styles without a layout.
class ReaderComputedStyles {
public:
    ReaderComputedStyles(std::shared_ptr<ReaderStyleSheet> sheet, CssEnvironment environment);

    // Computes the missing ancestors first, walking up without recursion.
    CssComputedStylePtr of(const ReaderNode& element);

private:
    std::shared_ptr<ReaderStyleSheet> sheet_;
    CssEnvironment environment_;
    std::unordered_map<const ReaderNode*, CssComputedStylePtr> styles_;
};
