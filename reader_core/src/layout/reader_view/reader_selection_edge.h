#pragma once

#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"

#include <functional>

namespace detail {

// The caret line of a source point on a page, in page space: `start` is its upper end in
// the line's own space, `end` its lower end.
class ReaderSelectionEdge {
public:
    QPointF start;
    QPointF end;

    QPointF center() const { return (start + end) / 2.0; }
    ReaderSelectionEdge map(const std::function<QPointF(QPointF)>& f) const { return {f(start), f(end)}; }

    // The first edge of the point among the fragments in list order, or none. atEnd picks
    // the edge after the character that ends at the point, else before the one starting there.
    static std::optional<ReaderSelectionEdge> find(const std::vector<ReaderPaintFragmentPtr>& fragments,
                                                   const SourcePoint& point, bool atEnd);
};

// Walks fragment trees depth first without recursion, handing each leaf to `visit` with
// its ancestors (outermost first). A vertical-text fragment is a leaf unless
// `enterVertical`. `visit` returns the ancestor depth whose subtree is done (the walk skips
// the rest of it), or -1 to go on; a depth of 0 or less on a top-level leaf ends that
// top-level fragment.
void walkFragments(const std::vector<ReaderPaintFragmentPtr>& fragments, bool enterVertical,
                   const std::function<int(const ReaderPaintFragment& leaf,
                                           const std::vector<const ReaderPaintFragment*>& ancestors)>& visit);

} // namespace detail
