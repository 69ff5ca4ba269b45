/*
 * Places the positioned children set aside by an open block, once that block's height is known.
 * Each child is measured at a width taken from its style, then offset from the block's origin and
 * added as a group to the page where the block began. The block must stay alive and its child list
 * unchanged until the task ends, since the loop holds references across co_await.
 */
#include "reader_core/src/layout/page_layout/containing_block.h"

#include "reader_core/src/css/css_length.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/measured_block.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"

#include <algorithm>
#include <cmath>

namespace detail {

namespace {

std::optional<double> offset(const LayoutBuilder& builder, const CssComputedStyle& style, QStringView property, double em,
                             double reference)
{
    const auto resolved = CssLength::resolve(style[property], builder.settings().environment(), em, reference);
    if (resolved && std::isfinite(*resolved)) {
        return resolved;
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<> ContainingBlock::place(LayoutBuilder& builder, const ContainingBlock& block, double height)
{
    for (const Child& child : block.children) {
        const CssComputedStyle& s = *child.computed;
        const ReaderTextStyle textStyle = builder.textStyleOf(s);
        const double em = textStyle.textStyle.fontSize.value_or(builder.settings().fontSize);
        double width = offset(builder, s, u"width", em, block.width).value_or(0);
        const auto left = offset(builder, s, u"left", em, block.width);
        const auto right = offset(builder, s, u"right", em, block.width);
        // Without a positive width the child fills what left and right leave over, but at least
        // one em: 300 with left 20 and right 30 gives 250.
        if (!(width > 0)) {
            width = std::max(em, block.width - left.value_or(0) - right.value_or(0));
        }
        const MeasuredBlock measured = co_await MeasuredBlock::measure(builder, *child.node, child.computed, width);
        const auto top = offset(builder, s, u"top", em, height);
        const auto bottom = offset(builder, s, u"bottom", em, height);
        const double x = left ? *left : block.width - right.value_or(0) - measured.width;
        // top wins over bottom. With only bottom 10, a child 40 high in a block of height 200
        // starts at 150.
        const double y = top ? *top : bottom ? height - *bottom - measured.height : 0;
        builder.pages()[block.page].fragments.push_back(
            std::make_shared<ReaderGroupFragment>(measured.fragments, QPointF(block.left + x, block.top + y)));
    }
}

} // namespace detail
