#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"

#include <qcoro/qcorotask.h>

#include <vector>

class ReaderNode;

namespace detail {

class LayoutBuilder;

// Content laid out on its own by a nested builder: fragments in coordinates whose origin
// is the block's top-left corner, poured into the flow whole or cut between its atomic
// pieces (text lines, images, transformed boxes) at column ends.
struct MeasuredBlock {
    std::vector<ReaderPaintFragmentPtr> fragments;
    double width = 0;
    double height = 0;
    // Right edge of the widest block with a declared, non-percentage width.
    double declaredExtent = 0;

    // Lays the element out at `width` in a nested builder, neither floating nor applying
    // its own width and margins.
    static QCoro::Task<MeasuredBlock> measure(LayoutBuilder& builder, const ReaderNode& node, CssComputedStylePtr style,
                                              double width, bool decorate = true);
    // The same with the style made by isolatedStyle already (a table's cells of one style
    // share it). With `restPainters` its text lets go of its shaping until painted.
    static QCoro::Task<MeasuredBlock> measureIsolated(LayoutBuilder& builder, const ReaderNode& node,
                                                      CssComputedStylePtr isolated, double width, bool decorate = true,
                                                      bool restPainters = false);
    static CssComputedStylePtr isolatedStyle(const CssComputedStyle& style);
    // Pours the block into the builder's flow. With `keepEdges` the block's top edge stays
    // with its first piece and its bottom edge with its last.
    static QCoro::Task<> flow(LayoutBuilder& builder, const MeasuredBlock& block, bool keepEdges = false);
    // An element with a border image: laid out whole, then cut, so that its border image
    // is drawn once around the whole box.
    static QCoro::Task<> borderImageBlock(LayoutBuilder& builder, const ReaderNode& node, CssComputedStylePtr style);

    // The rectangles a cut must not pass through, in the fragment's parent space.
    static std::vector<QRectF> atomicBounds(const ReaderPaintFragmentPtr& fragment);
    // The part of a fragment within the band; none when nothing of it lies there.
    static ReaderPaintFragmentPtr slice(const ReaderPaintFragmentPtr& fragment, double top, double bottom);
};

} // namespace detail
