#pragma once

#include "reader_core/src/css/css_computed_style.h"

#include <qcoro/qcorotask.h>

class ReaderNode;

namespace detail {

class LayoutBuilder;

// A flex container whose only content is one element: the child measured and aligned
// inside it. Any other flex container lays out as an ordinary block.
class FlexLayout {
public:
    // True when it laid the content out; false leaves it to the caller.
    static QCoro::Task<bool> singleChild(LayoutBuilder& builder, const ReaderNode& container, CssComputedStylePtr style);
};

} // namespace detail
