// Scroll geometry of a layout in the scrolled flow: lengths along the scroll axis,
// windows cut out of the continuous page, and the offset of a location.

#include "reader_core/src/layout/page_layout/reader_layout.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_transform_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"

#include <algorithm>
#include <cmath>

namespace {

// The reference points into the layout's own optional, so it is good only until the page is
// replaced or reset.
const ReaderLayoutPage& requireContinuous(const std::optional<ReaderLayoutPage>& page)
{
    if (!page) {
        throw StateError(QStringLiteral("Layout has no continuous page"));
    }
    return *page;
}

// The bounds, in the fragment's parent space, of the first leaf inside it whose source
// ends after the point. Containers are walked with a stack of their own.
std::optional<QRectF> firstLineAfter(const ReaderPaintFragment& root, const SourcePoint& point)
{
    // One container or leaf on the path from the root, with the index of the child to visit next.
    struct Frame {
        const ReaderPaintFragment* fragment;
        size_t next;
    };
    // Null means the children are used up. A wrapper counts as a container with a single child.
    const auto childOf = [](const ReaderPaintFragment& fragment, size_t index) -> const ReaderPaintFragment* {
        if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(&fragment)) {
            return index < group->children().size() ? group->children()[index].get() : nullptr;
        }
        return index == 0 ? ReaderLayoutPage::wrapped(fragment) : nullptr;
    };
    const auto isContainer = [](const ReaderPaintFragment& fragment) {
        return dynamic_cast<const ReaderGroupFragment*>(&fragment) || ReaderLayoutPage::wrapped(fragment);
    };
    // Takes a rectangle from inside a container to the space around it. A clip moves nothing but
    // cuts the rectangle to its visible part.
    const auto mapUp = [](const ReaderPaintFragment& fragment, const QRectF& rect) {
        if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(&fragment)) {
            return group->transform(rect);
        }
        if (const auto* transform = dynamic_cast<const ReaderTransformFragment*>(&fragment)) {
            return transform->transform(rect);
        }
        if (const auto* vertical = dynamic_cast<const ReaderVerticalFragment*>(&fragment)) {
            return vertical->transform(rect);
        }
        if (const auto* clipped = dynamic_cast<const ReaderClippedFragment*>(&fragment)) {
            return rect.intersected(clipped->clipRect());
        }
        return rect;
    };

    std::vector<Frame> stack{{&root, 0}};
    std::optional<QRectF> result;
    bool returning = false;
    while (!stack.empty()) {
        const Frame frame = stack.back();
        // Once a leaf is found, what remains on the stack is its chain of ancestors; each maps the
        // rectangle one level further out.
        if (returning && result) {
            stack.pop_back();
            if (isContainer(*frame.fragment)) {
                result = mapUp(*frame.fragment, *result);
            }
            continue;
        }
        if (!isContainer(*frame.fragment)) {
            stack.pop_back();
            const auto range = frame.fragment->source();
            // An empty result sends the walk back to the parent, which goes on with its next
            // child.
            result.reset();
            if (range && range->end().compareTo(point) > 0) {
                result = frame.fragment->bounds();
            }
            returning = true;
            continue;
        }
        if (const ReaderPaintFragment* child = childOf(*frame.fragment, frame.next)) {
            // Advanced before the push, which may move the stack's storage; frame is a copy and is
            // unaffected.
            ++stack.back().next;
            stack.push_back({child, 0});
            returning = false;
            continue;
        }
        stack.pop_back();
        result.reset();
        returning = true;
    }
    return result;
}

} // namespace

void ReaderLayout::setContinuousPage(ReaderLayoutPage page, bool horizontalScroll, bool reverseScroll,
                                     std::optional<double> contentLength)
{
    continuousPage_ = std::move(page);
    horizontalScroll_ = horizontalScroll;
    reverseScroll_ = reverseScroll;
    continuousContentLength_ = contentLength;
}

// A length of 2500 with a viewport of 800 gives four windows, at 0, 800, 1600 and 2400; a length
// of 0 still gives one. The continuous page must be set first, since it settles the axis and the
// insets and the windows are cut from it.
void ReaderLayout::addScrollWindows(double length)
{
    const double count = std::ceil(length / scrollViewport());
    if (!std::isfinite(count)) {
        throw StateError(QStringLiteral("Scroll window count is not finite"));
    }
    // The cap keeps the conversion to int in range.
    const int n = std::max(1, int(std::min(count, 1e6)));
    for (int i = 0; i < n; ++i) {
        pages_.push_back(scrollWindow(i * scrollViewport()));
    }
}

QMarginsF ReaderLayout::insets() const
{
    return continuousPage_ && continuousPage_->fullBleed ? QMarginsF() : settings_.padding;
}

// Measured without the insets, as the viewport is, so the two can be subtracted.
double ReaderLayout::scrollLength() const
{
    if (!continuousPage_) {
        return 0;
    }
    const QMarginsF m = insets();
    return horizontalScroll_ ? continuousPage_->size.width() - m.left() - m.right()
                             : continuousPage_->size.height() - m.top() - m.bottom();
}

double ReaderLayout::scrollViewport() const
{
    const QMarginsF m = insets();
    return horizontalScroll_ ? settings_.viewport.width() - m.left() - m.right()
                             : settings_.viewport.height() - m.top() - m.bottom();
}

double ReaderLayout::maxScrollOffset() const { return std::max(0.0, scrollLength() - scrollViewport()); }

double ReaderLayout::seamlessScrollLength() const
{
    const ReaderLayoutPage& page = requireContinuous(continuousPage_);
    const QMarginsF m = insets();
    const double along = horizontalScroll_ ? m.left() + m.right() : m.top() + m.bottom();
    // Without a background or full bleed, the given content length can stand in for the page's
    // own. For a scroll length of 800, content of 120 and insets of 20 on both sides, a bare page
    // answers 160 and one with a background 840.
    const bool bare = !page.fullBleed && (!page.backgrounds || page.backgrounds->empty()) && !page.backgroundColor;
    if (bare) {
        return std::max(1.0, continuousContentLength_.value_or(scrollLength()) + along);
    }
    return scrollLength() + along;
}

// Cuts out a window by shifting the continuous page's fragments, clipping them to the area inside
// the insets and leaving out those that fall outside. The fragments are shared with the continuous
// page, not copied.
ReaderLayoutPage ReaderLayout::scrollWindow(double offset, bool tile) const
{
    const ReaderLayoutPage& continuous = requireContinuous(continuousPage_);
    const QMarginsF m = insets();
    // With a length of 2500 and a viewport of 800, a tile at 2400 is 100 long and one past the end
    // 0; a full window keeps its 800.
    const double a = tile ? std::max(0.0, std::min(scrollViewport(), scrollLength() - offset)) : scrollViewport();
    double x = offset;
    if (horizontalScroll_ && reverseScroll_) {
        // Offsets count from the right end here: for a length of 2500 and a window of 800, offset
        // 0 becomes x 1700.
        x = continuous.size.width() - m.left() - m.right() - a - x;
    }
    const QPointF shift = horizontalScroll_ ? QPointF(-x, 0) : QPointF(0, -x);
    const QSizeF viewport = settings_.viewport;
    const QRectF window(m.left(), m.top(), horizontalScroll_ ? a : viewport.width() - m.left() - m.right(),
                        horizontalScroll_ ? viewport.height() - m.top() - m.bottom() : a);
    // The clip window starts at the insets, so a tile is moved back by them to begin at its own
    // origin.
    const QPointF placement = tile ? QPointF(-m.left(), -m.top()) : QPointF();
    ReaderLayoutPage page = tile ? ReaderLayoutPage(window.size()) : ReaderLayoutPage(viewport, continuous.backgroundColor);
    if (!tile) {
        page.backgrounds = continuous.backgrounds;
    }
    page.fullBleed = continuous.fullBleed;

    // A fragment waiting to be placed, with the offset and scale gathered from the groups around
    // it.
    struct Pending {
        ReaderPaintFragmentPtr fragment;
        QPointF offset;
        double scale;
    };
    std::vector<Pending> pending;
    // Pushed in reverse, here and for children below, so that popping yields paint order.
    for (auto it = continuous.fragments.rbegin(); it != continuous.fragments.rend(); ++it) {
        pending.push_back({*it, QPointF(), 1});
    }
    while (!pending.empty()) {
        const Pending item = std::move(pending.back());
        pending.pop_back();
        if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(item.fragment.get())) {
            // A group's offset is scaled by its parents: offset 100 and scale 2 around a group at
            // 10 give 120. Opening groups lets their children be kept or dropped one by one; other
            // containers stay whole.
            const QPointF inner = item.offset + group->offset() * item.scale;
            const double scale = item.scale * group->scale();
            for (auto child = group->children().rbegin(); child != group->children().rend(); ++child) {
                pending.push_back({*child, inner, scale});
            }
            continue;
        }
        auto placed = std::make_shared<ReaderGroupFragment>(std::vector<ReaderPaintFragmentPtr>{item.fragment},
                                                            item.offset + shift, std::nullopt, item.scale);
        const QRectF cut = placed->bounds().intersected(window);
        // Drops fragments that merely touch the window's edge, whose overlap has no real area.
        if (cut.width() > 1e-10 && cut.height() > 1e-10) {
            // A fragment that crosses a window's edge goes into both neighbours, and the clip
            // shows in each just its own part.
            page.fragments.push_back(std::make_shared<ReaderGroupFragment>(
                std::vector<ReaderPaintFragmentPtr>{std::make_shared<ReaderClippedFragment>(placed, window)}, placement));
        }
    }
    return page;
}

double ReaderLayout::scrollOffsetFor(const SourcePoint& point) const
{
    if (!continuousPage_) {
        return 0;
    }
    // A point at or before the first content needs no search and goes to the start.
    if (const auto source = continuousPage_->source(); source && source->start().compareTo(point) >= 0) {
        return 0;
    }
    std::optional<QRectF> line;
    for (const auto& fragment : continuousPage_->fragments) {
        // Fragments are tried in paint order and the first match wins, without comparing positions
        // on the page.
        if ((line = firstLineAfter(*fragment, point))) {
            break;
        }
    }
    // No line ends after the point, so it lies at or past the end of the content.
    if (!line) {
        return maxScrollOffset();
    }
    const QMarginsF m = insets();
    // Measures from the edge where scrolling starts. In reverse, a page 2540 wide with a right
    // inset of 20 and a line whose right edge is at 1000 gives 1520.
    const double position = !horizontalScroll_ ? line->top() - m.top()
        : reverseScroll_                       ? continuousPage_->size.width() - line->right() - m.right()
                                               : line->left() - m.left();
    // In seamless chapters even a line near the end can be brought to the start of the viewport,
    // so the limit is one unit short of the section rather than a whole viewport. Both limits are
    // at least 0, as the clamp requires.
    const double limit = settings_.seamlessChapters ? std::max(0.0, seamlessScrollLength() - 1) : maxScrollOffset();
    return std::clamp(position, 0.0, limit);
}
