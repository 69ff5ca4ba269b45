#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"

#include <qcoro/qcorotask.h>

#include <vector>

class ReaderNode;

namespace detail {

class LayoutBuilder;

// Floats leave the flow: measured on their own, placed at the left or right edge beside
// earlier floats at or below the flow position, and recorded as areas that lines wrap
// around and later blocks clear. The flow position itself does not move.
class FloatPlacement {
public:
    static QCoro::Task<> place(LayoutBuilder& builder, const ReaderNode& node, CssComputedStylePtr style);
    // Raises the flow position past the floats that "clear" names.
    static void clear(LayoutBuilder& builder, const CssComputedStyle& style);
    // Raises the flow position to the bottom of every float (a flow root, a measured block).
    static void contain(LayoutBuilder& builder);
    // A block wider than its box that holds floats: laid out at its own width, scaled down.
    static QCoro::Task<> wideBlock(LayoutBuilder& builder, const ReaderNode& node, CssComputedStylePtr style,
                                   double declaredWidth);

    // An img or svg, or an element whose children are only such elements and blank text.
    static bool pureImageContainer(const ReaderNode& node);
    // The right edge the fragments reach with their text unwrapped.
    static double preferredWidth(const std::vector<ReaderPaintFragmentPtr>& fragments);
    static bool containsFloat(LayoutBuilder& builder, const ReaderNode& node);
};

} // namespace detail
