/*
 * Turns a source point into a caret line in page space. The walker goes through the fragment trees
 * with an explicit stack and hands each leaf over with its chain of ancestors. The search asks
 * text leaves for a caret, then carries it outwards through that chain, where a clip may reject
 * it. The visitor's return value steers the walk: go on, leave a subtree, or stop.
 */
#include "reader_core/src/layout/reader_view/reader_selection_edge.h"

#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/page_layout/reader_transform_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"

namespace detail {

namespace {

constexpr int keepWalking = -1;
// Ends the whole walk, unlike a depth of 0 or more, which ends one subtree.
constexpr int stopWalking = -2;

// A slack of 0.1 on each side, so that rounding does not push a caret on the very edge outside.
QRectF grown(const QRectF& rect)
{
    return rect.adjusted(-0.1, -0.1, 0.1, 0.1);
}

// Closed containment: a caret on the right or bottom edge of a line still belongs to it.
bool containsClosed(const QRectF& rect, QPointF p)
{
    return p.x() >= rect.left() && p.x() <= rect.right() && p.y() >= rect.top() && p.y() <= rect.bottom();
}

} // namespace

void walkFragments(const std::vector<ReaderPaintFragmentPtr>& fragments, bool enterVertical,
                   const std::function<int(const ReaderPaintFragment& leaf,
                                           const std::vector<const ReaderPaintFragment*>& ancestors)>& visit)
{
    struct Entry {
        const ReaderPaintFragment* fragment;
        int depth;
    };
    std::vector<Entry> stack;
    // Pushed in reverse so that the first fragment is popped first; the order matters because the
    // search takes the first match.
    for (auto it = fragments.rbegin(); it != fragments.rend(); ++it) {
        stack.push_back({it->get(), 0});
    }
    std::vector<const ReaderPaintFragment*> ancestors;
    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        // An entry's depth equals its number of ancestors, so this drops what is left of the
        // branch just finished.
        ancestors.resize(static_cast<size_t>(entry.depth));
        const ReaderPaintFragment* fragment = entry.fragment;
        std::vector<const ReaderPaintFragment*> children;
        if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(fragment)) {
            for (const auto& child : group->children()) {
                children.push_back(child.get());
            }
        } else if (const auto* clipped = dynamic_cast<const ReaderClippedFragment*>(fragment)) {
            children.push_back(&clipped->child());
        } else if (const auto* transformed = dynamic_cast<const ReaderTransformFragment*>(fragment)) {
            children.push_back(&transformed->group());
        } else if (const auto* vertical = dynamic_cast<const ReaderVerticalFragment*>(fragment);
                   vertical && enterVertical) {
            children.push_back(&vertical->child());
        } else {
            const int skip = visit(*fragment, ancestors);
            if (skip == stopWalking) {
                return;
            }
            if (skip >= 0) {
                // Pending entries deeper than `skip` are the rest of that ancestor's subtree. With
                // a clip at depth 1, returning 1 from a leaf at depth 2 drops the leaf's waiting
                // siblings but keeps those of the clip.
                while (!stack.empty() && stack.back().depth > skip) {
                    stack.pop_back();
                }
            }
            continue;
        }
        ancestors.push_back(fragment);
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            stack.push_back({*it, entry.depth + 1});
        }
    }
}

std::optional<ReaderSelectionEdge> ReaderSelectionEdge::find(const std::vector<ReaderPaintFragmentPtr>& fragments,
                                                             const SourcePoint& point, bool atEnd)
{
    std::optional<ReaderSelectionEdge> found;
    walkFragments(fragments, true, [&](const ReaderPaintFragment& leaf, const auto& ancestors) {
        const auto* text = dynamic_cast<const ReaderTextFragment*>(&leaf);
        if (!text) {
            return keepWalking;
        }
        const auto caret = text->selectionEdge(point, atEnd);
        if (!caret) {
            return keepWalking;
        }
        ReaderSelectionEdge edge{caret->first, caret->second};
        // A caret outside its own line's bounds is not accepted, and a later fragment may still
        // supply one.
        if (!containsClosed(grown(text->bounds()), edge.center())) {
            return keepWalking;
        }
        // Up through the ancestors into page space; a clip that hides the caret makes its
        // whole subtree give nothing.
        for (int k = static_cast<int>(ancestors.size()) - 1; k >= 0; --k) {
            const ReaderPaintFragment* ancestor = ancestors[static_cast<size_t>(k)];
            if (const auto* clipped = dynamic_cast<const ReaderClippedFragment*>(ancestor)) {
                if (!containsClosed(grown(clipped->clipRect()), edge.center())) {
                    // k is the clip's own depth, so the walker leaves out the remainder of what it
                    // clips.
                    return k;
                }
            } else if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(ancestor)) {
                // Scale first, then offset: with offset (10, 20) and scale 2, the point (3, 4)
                // maps to (16, 28).
                edge = edge.map([group](QPointF p) { return group->offset() + p * group->scale(); });
            } else if (const auto* transformed = dynamic_cast<const ReaderTransformFragment*>(ancestor)) {
                edge = edge.map([transformed](QPointF p) { return transformed->matrix().map(p); });
            } else if (const auto* vertical = dynamic_cast<const ReaderVerticalFragment*>(ancestor)) {
                const double w = vertical->pageWidth();
                const bool swap = vertical->leftToRight();
                // The child is laid out as horizontal lines, so x runs down the column and y
                // across columns. With a width of 300, (40, 10) becomes (290, 40), or (10, 40)
                // when columns run left to right.
                edge = edge.map([w, swap](QPointF p) { return swap ? QPointF(p.y(), p.x()) : QPointF(w - p.y(), p.x()); });
            }
        }
        found = edge;
        return stopWalking;
    });
    return found;
}

} // namespace detail
