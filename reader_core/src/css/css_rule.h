#pragma once

#include "reader_core/src/css/css_declaration.h"
#include "reader_core/src/css/css_selector_weight.h"
#include "reader_core/src/css_syntax/css_syntax_tree.h"

#include <memory>
#include <vector>

namespace detail {

// One selector of a rule set with the rule's declarations (shared by all selectors of
// the set) and the media lists of the @media blocks and @imports around it, outermost
// first. Its position in the sheet's rule list is its order in the cascade.
struct CssRule {
    std::shared_ptr<const CssSelector> selector;
    std::shared_ptr<const std::vector<CssDeclaration>> declarations;
    std::vector<std::shared_ptr<const CssMediaQueryList>> media;
    CssSelectorWeight specificity;
};

} // namespace detail
