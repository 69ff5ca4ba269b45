/*
 * Lays out a node by itself in a nested builder, keeps the result as a block of fragments with its
 * own origin, and sets such a block into the columns of the outer builder. Whether the nested
 * layout succeeds or throws, the nested builder is handed back to the outer one. flow cuts a tall
 * block into slices: it gathers the extents of the pieces that must stay whole, looks for a cut
 * that none of them straddles, and has slice take from each fragment what lies in the band. A
 * piece taller than a column is shrunk together with what overlaps it.
 */
#include "reader_core/src/layout/page_layout/measured_block.h"

#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/reader_box_fragment.h"
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_transform_fragment.h"
#include "reader_core/src/layout/page_layout/stable_sort_in_steps.h"

#include <algorithm>

namespace detail {

namespace {

// A piece may reach this far past a cut without counting as cut, so that rounding does not push a
// line to the next column.
constexpr double kEpsilon = 0.01;
constexpr size_t kFragmentsBetweenCheckpoints = 512;

// The older property counts only where the newer one is absent: a break-before of "auto" hides a
// page-break-before of "always".
bool forcedBreak(const CssComputedStyle& style, QStringView property, QStringView legacy)
{
    auto value = style[property];
    if (!value) {
        value = style[legacy];
    }
    return value && (*value == u"always" || *value == u"page" || *value == u"left" || *value == u"right");
}

// The vertical extent of a piece or a fragment: all a cut between lines looks at, and half
// the bytes of a rectangle for the hundreds of thousands of a big table.
struct Band {
    double top;
    double bottom;
};

// MeasuredBlock::atomicBounds, each handed to `out`. Groups nest only as deep as measured
// blocks do; walked with a stack all the same, of the groups open around the fragment met.
template <typename Out>
void forAtomicBounds(const ReaderPaintFragment& fragment, Out&& out)
{
    struct Open {
        const ReaderGroupFragment* group;
        size_t next;
    };
    std::vector<Open> open;
    // A rectangle is in the coordinates of the innermost open group, so the transforms are applied
    // from the last group opened out to the first.
    const auto mapped = [&](QRectF rect) {
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            rect = it->group->transform(rect);
        }
        return rect;
    };
    for (const ReaderPaintFragment* met = &fragment;;) {
        if (met) {
            // A transformed fragment counts as one piece with its outer bounds; its contents are
            // not walked.
            if (dynamic_cast<const ReaderTransformFragment*>(met)) {
                out(mapped(met->bounds()));
            } else if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(met)) {
                open.push_back({group, 0});
            } else if (met->source()) {
                // A fragment that is no group and has no source, such as a plain background, is
                // not reported, so a cut may pass through it.
                out(mapped(met->bounds()));
            }
            met = nullptr;
        }
        if (open.empty()) {
            return;
        }
        Open& inner = open.back();
        if (inner.next < inner.group->children().size()) {
            // The index moves on before the child is visited, so when the child is done the walk
            // goes on with its next sibling.
            met = inner.group->children()[inner.next++].get();
        } else {
            open.pop_back();
        }
    }
}

} // namespace

// The caller decides the place and width of the block, so the node's own float, width and margins
// must not act a second time inside it. The changes are made to a copy of the values; the style
// passed in stays as it is.
CssComputedStylePtr MeasuredBlock::isolatedStyle(const CssComputedStyle& style)
{
    CssValueMap values = style.values();
    values.set(QStringLiteral("float"), std::make_shared<CssValue>(QStringLiteral("none")));
    values.set(QStringLiteral("width"), std::make_shared<CssValue>(QStringLiteral("auto")));
    for (const char* margin : {"margin-top", "margin-bottom", "margin-left", "margin-right"}) {
        values.set(QString::fromLatin1(margin), std::make_shared<CssValue>(QStringLiteral("0")));
    }
    return std::make_shared<CssComputedStyle>(std::move(values), style.declared(), style.decorationLines());
}

QCoro::Task<MeasuredBlock> MeasuredBlock::measure(LayoutBuilder& builder, const ReaderNode& node, CssComputedStylePtr style,
                                                  double width, bool decorate)
{
    co_return co_await measureIsolated(builder, node, isolatedStyle(*style), width, decorate);
}

QCoro::Task<MeasuredBlock> MeasuredBlock::measureIsolated(LayoutBuilder& builder, const ReaderNode& node,
                                                          CssComputedStylePtr isolated, double width, bool decorate,
                                                          bool restPainters)
{
    LayoutBuilder nested(builder, width, true, decorate);
    try {
        co_await nested.render(node, std::move(isolated));
    } catch (...) {
        // The outer builder takes over what the nested one leaves behind before the failure goes
        // on to the caller.
        builder.adoptGivenUp(nested);
        throw;
    }
    MeasuredBlock block;
    block.fragments = nested.page().fragments;
    block.width = width;
    // A layout that ends above its own start gives a block without height, not one that would move
    // the flow back up.
    block.height = std::max(0.0, nested.y());
    block.declaredExtent = nested.declaredExtent();
    builder.adopt(nested, restPainters);
    co_return block;
}

QCoro::Task<> MeasuredBlock::borderImageBlock(LayoutBuilder& builder, const ReaderNode& node, CssComputedStylePtr style)
{
    LayoutBuilder nested(builder, builder.width(), false, true);
    // At the top of a column the break is already there; another would leave an empty column.
    if (forcedBreak(*style, u"break-before", u"page-break-before") && builder.y() > 0) {
        builder.advanceColumn();
    }
    try {
        co_await nested.render(node, style);
    } catch (...) {
        builder.adoptGivenUp(nested);
        throw;
    }
    MeasuredBlock block;
    block.fragments = nested.page().fragments;
    block.width = builder.width();
    block.height = nested.y();
    builder.adopt(nested);
    co_await flow(builder, block, true);
    if (forcedBreak(*style, u"break-after", u"page-break-after") && builder.y() > 0) {
        builder.advanceColumn();
    }
}

std::vector<QRectF> MeasuredBlock::atomicBounds(const ReaderPaintFragmentPtr& fragment)
{
    std::vector<QRectF> out;
    forAtomicBounds(*fragment, [&](const QRectF& rect) { out.push_back(rect); });
    return out;
}

// Answers the part of a fragment inside the band, or null when it lies outside; touching an edge
// counts as outside. A fragment that needs no cutting comes back as the same pointer, which the
// group case relies on to tell whether anything has changed.
ReaderPaintFragmentPtr MeasuredBlock::slice(const ReaderPaintFragmentPtr& fragment, double top, double bottom)
{
    const QRectF bounds = fragment->bounds();
    if (bounds.bottom() <= top || bounds.top() >= bottom) {
        return nullptr;
    }
    if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(fragment.get())) {
        // Recursion as deep as groups nest, which the layout bounds (measured blocks nest
        // only a few levels).
        const double scale = group->scale() > 0 ? group->scale() : 1;
        // The band is taken into the children's coordinates: with offset 10 and scale 0.5, a band
        // of 20 to 60 becomes 20 to 100.
        const double innerTop = (top - group->offset().y()) / scale;
        const double innerBottom = (bottom - group->offset().y()) / scale;
        std::vector<ReaderPaintFragmentPtr> kept;
        bool whole = group->foldsChildren();
        for (const auto& child : group->children()) {
            if (auto cut = slice(child, innerTop, innerBottom)) {
                // Compared before `cut` is moved away. One child cut or left out is enough to need
                // a new group.
                whole = whole && cut == child;
                kept.push_back(std::move(cut));
            } else {
                whole = false;
            }
        }
        if (kept.empty()) {
            return nullptr;
        }
        // A group the band holds whole is the same group: a big grid's cells are not copied.
        if (whole) {
            return fragment;
        }
        return std::make_shared<ReaderGroupFragment>(std::move(kept), group->offset(), std::nullopt, group->scale());
    }
    if (const auto* box = dynamic_cast<const ReaderBoxFragment*>(fragment.get())) {
        const ReaderBoxFragment::Box& values = box->box();
        if (!values.borderImage) {
            if (bounds.top() >= top && bounds.bottom() <= bottom) {
                return fragment;
            }
            // The part shares the box's values and differs only in its rectangle, which is cut to
            // the band.
            return std::make_shared<ReaderBoxFragment>(box->sharedBox(),
                                                       QRectF(QPointF(bounds.left(), std::max(bounds.top(), top)),
                                                              QPointF(bounds.right(), std::min(bounds.bottom(), bottom))));
        }
        // A border image is fitted to its whole box, so a shorter box would distort it. The whole
        // fragment is kept and clipped instead. On a side where the box really ends, the clip
        // opens to the paint bounds, so that an image reaching outside the box is not cut off
        // there.
        const QRectF paint = values.borderImage->paintBounds(bounds, values.border.widths());
        const QRectF clip(QPointF(paint.left(), bounds.top() >= top ? paint.top() : top),
                          QPointF(paint.right(), bounds.bottom() <= bottom ? paint.bottom() : bottom));
        return std::make_shared<ReaderClippedFragment>(fragment, clip);
    }
    // Anything else is kept whole, even where it crosses the band; flow chooses its cuts so that
    // pieces are not parted.
    return fragment;
}

// `block` is held by reference across the waits, so the caller must keep it until the task is
// done.
QCoro::Task<> MeasuredBlock::flow(LayoutBuilder& builder, const MeasuredBlock& block, bool keepEdges)
{
    if (!builder.paginated()) {
        builder.page().fragments.push_back(std::make_shared<ReaderGroupFragment>(
            block.fragments, QPointF(builder.columnLeft() + builder.leftInset(), builder.y())));
        builder.space(block.height);
        co_return;
    }
    const double total = block.height;
    const double column = builder.settings().contentHeight();
    // A block that fits a column asks for its full height first. A taller one has to be cut anyway
    // and starts where the column stands.
    if (total <= column) {
        builder.room(total);
    }
    // A big table holds a hundred thousand fragments: walking them all between two
    // checkpoints would hold the thread as long as the table took to measure.
    std::vector<Band> pieces;
    std::vector<Band> bounds;
    bounds.reserve(block.fragments.size());
    for (size_t i = 0; i < block.fragments.size(); ++i) {
        if (i % kFragmentsBetweenCheckpoints == kFragmentsBetweenCheckpoints - 1) {
            if (auto wait = passCheckpoint(builder.checkpoint())) {
                co_await std::move(*wait);
            }
        }
        forAtomicBounds(*block.fragments[i], [&](const QRectF& rect) { pieces.push_back({rect.top(), rect.bottom()}); });
        const QRectF rect = block.fragments[i]->bounds();
        bounds.push_back({rect.top(), rect.bottom()});
    }
    if (keepEdges && !pieces.empty()) {
        // Stretches the first piece to the block's top and the last to its bottom, so that no cut
        // falls between an edge and the content beside it. This must come before the sort, while
        // the pieces are still in document order.
        pieces.front().top = 0;
        pieces.back().bottom = std::max(pieces.back().bottom, total);
    }
    // Slices go down the block: pieces and fragments are met by their tops, and the ones
    // above a slice are let go, so a slice costs what lies near it, not the whole block.
    co_await stableSortInSteps(builder.checkpoint(), pieces, [](const Band& a, const Band& b) { return a.top < b.top; });
    std::vector<size_t> byTop(block.fragments.size());
    for (size_t i = 0; i < block.fragments.size(); ++i) {
        byTop[i] = i;
    }
    co_await stableSortInSteps(builder.checkpoint(), byTop, [&](size_t a, size_t b) { return bounds[a].top < bounds[b].top; });
    size_t nextPiece = 0;
    size_t nextFragment = 0;
    std::vector<Band> livePieces;
    std::vector<size_t> liveFragments;  // in paint order
    // For a cut at 100, a piece from 90 to 110 straddles it; one from 90 to 100.005 does not,
    // being within the tolerance.
    const auto straddles = [](const Band& piece, double end, double start) {
        return piece.top < end - kEpsilon && piece.bottom > end + kEpsilon && piece.bottom > start;
    };
    // What may reach into [start, reach): admitted by top, dropped once above start.
    const auto admit = [&](double start, double reach) {
        while (nextPiece < pieces.size() && pieces[nextPiece].top < reach) {
            livePieces.push_back(pieces[nextPiece++]);
        }
        std::erase_if(livePieces, [&](const Band& piece) { return piece.bottom <= start; });
        bool added = false;
        while (nextFragment < byTop.size() && bounds[byTop[nextFragment]].top < reach) {
            liveFragments.push_back(byTop[nextFragment++]);
            added = true;
        }
        if (added) {
            // Fragments come in by their tops but must be painted in block order, which is the
            // order of their indices.
            std::sort(liveFragments.begin(), liveFragments.end());
        }
        std::erase_if(liveFragments, [&](size_t i) { return bounds[i].bottom <= start; });
    };
    double start = 0;
    while (start < total) {
        if (auto wait = passCheckpoint(builder.checkpoint())) {
            co_await std::move(*wait);
        }
        // The first try takes all that is left of the column: 800 high with 300 used, it ends 500
        // below `start`.
        double end = std::min(total, start + column - builder.y());
        admit(start, end);
        // Moving the cut up can bring it into a piece that ended above the old one, so the pieces
        // are tried until none moves it. With pieces 60 to 90 and 80 to 105 and a cut at 100, the
        // second pulls it to 80, which now lies in the first and goes on to 60.
        for (bool moved = true; moved && end > start;) {
            moved = false;
            for (const Band& piece : livePieces) {
                if (!(end > start)) {
                    break;
                }
                if (straddles(piece, end, start)) {
                    const double pulled = std::max(start, piece.top);
                    moved = moved || pulled != end;
                    end = pulled;
                }
            }
        }
        double scale = 1;
        if (!(end > start + kEpsilon)) {
            // Nothing fits below what the column already holds. The same `start` is tried again in
            // the next, empty one.
            if (builder.y() > 0) {
                builder.advanceColumn();
                continue;
            }
            // Not even an empty column takes the next piece: only the band of pieces that
            // straddle the column end is shrunk to one column; slicing then goes on.
            end = std::min(total, start + column);
            admit(start, end);
            for (bool grew = true; grew;) {
                grew = false;
                // Walked by index because admit changes the vector inside the loop. Each growth
                // may reach further pieces, so the walk is repeated until the end stands still.
                for (size_t k = 0; k < livePieces.size(); ++k) {
                    if (straddles(livePieces[k], end, start + kEpsilon)) {
                        end = livePieces[k].bottom;
                        grew = true;
                        admit(start, end);
                    }
                }
            }
            end = std::min(end, total);
            // Without an end beyond `start` the outer loop would not come to an end, so the rest
            // of the block is taken at once.
            if (!(end > start)) {
                end = total;
            }
            // A piece from 0 to 1000 in a column of 800 is scaled by 0.8 and fills it exactly. A
            // band that already fits is not enlarged.
            scale = std::min(1.0, column / (end - start));
            builder.warn(QStringLiteral("Unsplittable layout fitted to page: ") + QString::number(scale));
        }
        admit(start, end);
        std::vector<ReaderPaintFragmentPtr> kept;
        for (const size_t i : liveFragments) {
            if (auto cut = slice(block.fragments[i], start, end)) {
                kept.push_back(std::move(cut));
            }
        }
        if (!kept.empty()) {
            // The group scales its children about the block's origin, so `start` lands at start *
            // scale; taking that off puts the top of the slice at the column's current height.
            builder.page().fragments.push_back(std::make_shared<ReaderGroupFragment>(
                std::move(kept), QPointF(builder.columnLeft() + builder.leftInset(), builder.pageY(builder.y()) - start * scale),
                std::nullopt, scale));
        }
        // The column is used up by the scaled height, while `start` below moves on in the block's
        // own unscaled measure.
        builder.space((end - start) * scale);
        start = end;
        // No new column after the last slice: what follows the block goes on right below it.
        if (end < total) {
            builder.advanceColumn();
        }
    }
}

} // namespace detail
