#pragma once

#include "reader_core/src/css/css_computed_style.h"

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <vector>

class ReaderNode;

namespace detail {

class LayoutBuilder;

// An open block that absolutely (and, on purpose, fixed) positioned descendants are
// placed against: they are set aside while it lays out and placed when it closes, on the
// page where it began.
struct ContainingBlock {
    struct Child {
        const ReaderNode* node = nullptr;
        CssComputedStylePtr computed;
    };

    std::vector<Child> children;
    size_t page = 0;   // index of the page being filled when the block opened
    double left = 0;   // page x of its content edge
    double top = 0;    // page y of the flow position when it opened
    double width = 0;  // its content width

    // Measures each child and paints it on the block's page, `height` being the block's.
    static QCoro::Task<> place(LayoutBuilder& builder, const ContainingBlock& block, double height);
};

} // namespace detail
