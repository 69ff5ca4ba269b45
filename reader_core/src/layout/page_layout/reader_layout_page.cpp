/*
 * Decides what a page shows, where it lies in the document, what a point hits, and how the page is
 * painted. Questions about content and location descend through wrappers and groups to the leaves
 * by way of wrapped(), while painting and hit testing leave the descent to the fragments
 * themselves. The order of the fragments matters: painting goes forward over the background, hit
 * testing backward.
 */
#include "reader_core/src/layout/page_layout/reader_layout_page.h"

#include "reader_core/src/layout/page_layout/reader_box_fragment.h"
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_transform_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"

#include "reader_core/src/document/reader_document.h"

#include <QPainter>

// Groups are not unwrapped here because they may have several children; callers handle them
// separately. A new wrapper type has to be added here, or the walks treat it as a leaf.
const ReaderPaintFragment* ReaderLayoutPage::wrapped(const ReaderPaintFragment& fragment)
{
    if (const auto* clipped = dynamic_cast<const ReaderClippedFragment*>(&fragment)) {
        return &clipped->child();
    }
    if (const auto* vertical = dynamic_cast<const ReaderVerticalFragment*>(&fragment)) {
        return &vertical->child();
    }
    if (const auto* transformed = dynamic_cast<const ReaderTransformFragment*>(&fragment)) {
        return &transformed->group();
    }
    return nullptr;
}

// A clip with empty bounds hides whatever it holds, so it is ruled out before its child is looked
// at. A group counts as soon as one child does, and an empty group does not.
bool ReaderLayoutPage::hasContent(const ReaderPaintFragment& fragment)
{
    // Containers nest only as deep as the layout made them, never as deep as the book.
    if (dynamic_cast<const ReaderClippedFragment*>(&fragment) && fragmentRectEmpty(fragment.bounds())) {
        return false;
    }
    if (const ReaderPaintFragment* inner = wrapped(fragment)) {
        return hasContent(*inner);
    }
    // Boxes are settled before the leaf test below, so a box with just a colour stays without
    // content even if it has a source and a size.
    if (const auto* box = dynamic_cast<const ReaderBoxFragment*>(&fragment)) {
        return box->box().backgroundGraphic != nullptr;
    }
    if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(&fragment)) {
        for (const auto& child : group->children()) {
            if (hasContent(*child)) {
                return true;
            }
        }
        return false;
    }
    // A leaf needs both a source and a visible area.
    return fragment.source().has_value() && !fragmentRectEmpty(fragment.bounds());
}

// Stops at the first range the test accepts. A caller that wants to see the whole fragment, as
// pageFor does, passes a test that collects and answers false.
bool ReaderLayoutPage::anyShownRange(const ReaderPaintFragment& fragment,
                                     const std::function<bool(const SourceRange&)>& test)
{
    if (const ReaderPaintFragment* inner = wrapped(fragment)) {
        return anyShownRange(*inner, test);
    }
    if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(&fragment)) {
        for (const auto& child : group->children()) {
            if (anyShownRange(*child, test)) {
                return true;
            }
        }
        return false;
    }
    const auto range = fragment.source();
    return range && test(*range);
}

// Ranges include their start and exclude their end: 10 to 20 shows 10 but not 20, so a point where
// two ranges meet belongs to the later one.
bool ReaderLayoutPage::showsPoint(const ReaderPaintFragment& fragment, const SourcePoint& point)
{
    const ReaderDocument* owner = ReaderDocument::ownerOf(point.node());
    return anyShownRange(fragment, [&](const SourceRange& range) {
        return ReaderDocument::ownerOf(range.start().node()) == owner && range.start().compareTo(point) <= 0
            && range.end().compareTo(point) > 0;
    });
}

bool ReaderLayoutPage::hasContent() const
{
    for (const auto& fragment : fragments) {
        if (hasContent(*fragment)) {
            return true;
        }
    }
    return false;
}

// Spans from the earliest start to the latest end, whatever order the fragments come in: 10 to 20
// and 5 to 12 give 5 to 20. Gaps between them are covered too, so a point inside the result need
// not be shown on the page.
std::optional<SourceRange> ReaderLayoutPage::source() const
{
    std::optional<SourcePoint> start;
    std::optional<SourcePoint> end;
    for (const auto& fragment : fragments) {
        const auto range = fragment->source();
        if (!range) {
            continue;
        }
        if (!start) {
            start = range->start();
            end = range->end();
            continue;
        }
        // The first fragment with a source settles the document; ranges from another one have no
        // place in this span.
        if (ReaderDocument::ownerOf(range->start().node()) != ReaderDocument::ownerOf(start->node())) {
            continue;
        }
        if (range->start().compareTo(*start) < 0) {
            start = range->start();
        }
        if (range->end().compareTo(*end) > 0) {
            end = range->end();
        }
    }
    if (!start) {
        return std::nullopt;
    }
    return SourceRange(*start, *end);
}

std::optional<ReaderHit> ReaderLayoutPage::hit(QPointF point) const
{
    // The fragment painted last lies on top, so it is asked first.
    for (auto it = fragments.rbegin(); it != fragments.rend(); ++it) {
        if (auto answer = (*it)->hit(point)) {
            return answer;
        }
    }
    return std::nullopt;
}

void ReaderLayoutPage::paint(QPainter& canvas) const
{
    paintBackground(canvas, QRectF(QPointF(0, 0), size));
    for (const auto& fragment : fragments) {
        fragment->paint(canvas);
    }
}

std::vector<std::shared_ptr<ReaderBoxFragment>> ReaderLayoutPage::backgroundFragments(const QRectF& rect) const
{
    std::vector<std::shared_ptr<ReaderBoxFragment>> out;
    // The shared backgrounds take precedence; the plain colour is used only when there are none.
    // With neither, the list is empty and nothing is painted.
    if (backgrounds && !backgrounds->empty()) {
        for (const ReaderPageBackground& background : *backgrounds) {
            out.push_back(background.fragment(rect));
        }
    } else if (backgroundColor) {
        ReaderBoxFragment::Box box;
        box.bounds = rect;
        box.backgroundColor = backgroundColor;
        box.backgroundAlignment = QPointF(-1, -1);
        out.push_back(std::make_shared<ReaderBoxFragment>(std::move(box)));
    }
    return out;
}

void ReaderLayoutPage::paintBackground(QPainter& canvas, const QRectF& rect) const
{
    for (const auto& fragment : backgroundFragments(rect)) {
        fragment->paint(canvas);
    }
}
