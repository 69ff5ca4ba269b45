// The session's moves: pages, spreads, jumps, and the location published after each.
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"
#include "reader_core/src/location/txt_location.h"
#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/txt/txt_publication.h"
#include "reader_core/src/txt/txt_source.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

// Counted in UTF-16 code units, on text whose runs of whitespace have already been collapsed.
constexpr int kExcerptLength = 160;

// Contents entries in pre-order, without recursion.
std::vector<const PublicationTocItem*> preorder(const QList<PublicationTocItem>& toc)
{
    // The result points into the given list, so it can be used only while that list's items stay
    // alive and unmoved.
    std::vector<const PublicationTocItem*> out;
    std::vector<const PublicationTocItem*> stack;
    // Pushed last to first, so the first entry is popped first. For A with children A1 and A2,
    // then B, the stack starts as B, A; popping A pushes A2 and A1, and the output is A, A1, A2,
    // B.
    for (auto it = toc.rbegin(); it != toc.rend(); ++it) {
        stack.push_back(&*it);
    }
    while (!stack.empty()) {
        const PublicationTocItem* item = stack.back();
        stack.pop_back();
        out.push_back(item);
        for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) {
            stack.push_back(&*it);
        }
    }
    return out;
}

// Returns null for an index outside the pages, so callers can pass a position that has not been
// checked. The pointer refers into the layout and is good only while the layout lives.
const ReaderLayoutPage* pageAt(const ReaderLayout& layout, int index)
{
    const auto& pages = layout.pages();
    return index >= 0 && index < int(pages.size()) ? &pages[size_t(index)] : nullptr;
}

// Tells whether a page must fill a spread without a partner. In a vertical layout that holds for
// every index; elsewhere an index with no page counts as an ordinary page.
bool standsAlone(const ReaderLayout& layout, int page)
{
    const ReaderLayoutPage* shown = pageAt(layout, page);
    return layout.isVertical() || (shown && shown->fullBleed);
}

} // namespace

// NaN compares false with both bounds, so the finite check is what stops it. Both 0 and 1 are
// accepted.
void NativeReaderSession::checkFraction(double fraction)
{
    if (!std::isfinite(fraction) || fraction < 0 || fraction > 1) {
        throw ArgumentError(QStringLiteral("fraction must be a finite number from 0 to 1"));
    }
}

// ---- Getters ----

const ReaderLayoutPage* NativeReaderSession::page() const
{
    if (!layout_) {
        return nullptr;
    }
    // A continuous layout is shown through the page composed for the scroll position; until one
    // has been made there is nothing to show.
    if (layout_->continuousPage()) {
        return scrollPage_ ? &*scrollPage_ : nullptr;
    }
    // A composed spread takes precedence over the section's own page, which would be only one of
    // its columns.
    if (spreadPage_) {
        return &*spreadPage_;
    }
    return pageAt(*layout_, pageIndex_);
}

QList<PublicationTocItem> NativeReaderSession::toc() const
{
    return publication_->toc();
}

bool NativeReaderSession::isVertical() const
{
    return layout_ && layout_->isVertical();
}

// Answers from the settings and the kind of page, not from how many pages the spread holds: a
// spread whose second column stayed empty still counts as double.
bool NativeReaderSession::isDoublePage() const
{
    const ReaderLayoutPage* shown = page();
    if (!layout_ || !shown || settings_.columns != 2 || shown->fullBleed || layout_->isVertical()) {
        return false;
    }
    // The fragments are tested on the section's own page because spreadFor wraps those outside
    // column 0 in a ReaderGroupFragment, where this cast would not find a vertical fragment.
    const ReaderLayoutPage* own = pageAt(*layout_, pageIndex_);
    return !own || std::none_of(own->fragments.begin(), own->fragments.end(), [](const ReaderPaintFragmentPtr& fragment) {
        return dynamic_cast<const ReaderVerticalFragment*>(fragment.get()) != nullptr;
    });
}

// Scroll positions are compared with half a unit of tolerance, so rounding does not hide an edge.
// In seamless scrolling a section that has not been placed counts as being at its start, and
// likewise at its end.
bool NativeReaderSession::atSectionStart() const
{
    if (seamlessScroll()) {
        auto placed = scrollSections_.find(sectionIndex_);
        return placed == scrollSections_.end() || seamlessOffset_ <= placed->second.start + 0.5;
    }
    if (scrolled()) {
        return scrollOffset_ <= 0.5;
    }
    return pageIndex_ == 0;
}

// When scrolling, the far edge of the viewport decides, not its start. With a section ending at
// 2000 and a viewport of 800, the end is reached from offset 1199.5 on.
bool NativeReaderSession::atSectionEnd() const
{
    if (seamlessScroll()) {
        auto placed = scrollSections_.find(sectionIndex_);
        return placed == scrollSections_.end()
            || seamlessOffset_ + scrollViewportExtent() >= placed->second.end() - 0.5;
    }
    if (scrolled()) {
        return scrollOffset_ >= layout_->maxScrollOffset() - 0.5;
    }
    return layout_ && pageIndex_ >= int(layout_->pages().size()) - 1;
}

// Only linear sections count as earlier content: if everything before the current section is
// non-linear, its start is the start of the book.
bool NativeReaderSession::atBookStart() const
{
    if (!atSectionStart()) {
        return false;
    }
    const QList<PublicationSection> sections = publication_->sections();
    for (int section = 0; section < sectionIndex_ && section < sections.size(); ++section) {
        if (sections[section].linear) {
            return false;
        }
    }
    return true;
}

bool NativeReaderSession::atBookEnd() const
{
    // While a text file is still being indexed, more sections may follow the last known one, so
    // the end cannot be claimed yet.
    if (txtIndexIncomplete() || !layout_) {
        return false;
    }
    const QList<PublicationSection> sections = publication_->sections();
    const auto linearAfter = [&](int from) {
        for (int section = from + 1; section < sections.size(); ++section) {
            if (sections[section].linear) {
                return true;
            }
        }
        return false;
    };
    if (seamlessScroll()) {
        if (scrollSections_.empty()) {
            return false;
        }
        // Several sections can be on screen at once, so the last placed one decides, not the one
        // sectionIndex_ names.
        const ReaderScrollSection& last = scrollSections_.rbegin()->second;
        return last.end() - 0.5 <= seamlessOffset_ + scrollViewportExtent() && !linearAfter(last.section);
    }
    if (scrolled()) {
        return atSectionEnd() && !linearAfter(sectionIndex_);
    }
    // A spread ends at its last page, which may lie in a later section than pageIndex_ does;
    // without a spread the current page stands in for it.
    ReaderSpreadUnit last = spreadUnits_.empty() ? ReaderSpreadUnit{sectionIndex_, pageIndex_, layout_} : spreadUnits_.back();
    // Early pages end where the rest of their section is still being laid out, not where
    // the book ends: a one-section book would end on its first few pages.
    if (last.layout->partial()) {
        return false;
    }
    // Spreads turn past blank pages, so blank pages (or a blank last section) after this
    // one do not keep the book open; a section not laid out yet might have content.
    const bool skipsBlank = spreadMode();
    // Asks whether anything is left to turn to after the given page; passing -1 asks about the
    // whole section. The min keeps the iterator in bounds: page 4 of 5 starts at the end and finds
    // nothing.
    const auto moreAfter = [skipsBlank](const ReaderLayout& layout, int page) {
        const auto& pages = layout.pages();
        if (!skipsBlank) {
            return page < int(pages.size()) - 1;
        }
        return std::any_of(pages.begin() + std::min<std::ptrdiff_t>(page + 1, std::ptrdiff_t(pages.size())), pages.end(),
                           [](const ReaderLayoutPage& later) { return later.hasContent(); });
    };
    if (moreAfter(*last.layout, last.page)) {
        return false;
    }
    for (int section = last.section + 1; section < sections.size(); ++section) {
        if (!sections[section].linear) {
            continue;
        }
        // Only looks up a layout that already exists, since a getter cannot wait for one. Outside
        // spread mode blank pages are not skipped, so the pointer stays null and one later linear
        // section is enough to answer false.
        const LayoutPtr later = skipsBlank ? cachedLayout(section) : nullptr;
        if (!later || moreAfter(*later, -1)) {
            return false;
        }
    }
    return true;
}

// Runs from 0 on the first page to 1 on the last: with 5 pages, index 4 gives 4/4. bookFraction
// divides by the page count instead, so the two differ within a section. One page or none gives 0.
double NativeReaderSession::sectionFraction() const
{
    if (scrolled()) {
        const double most = layout_->maxScrollOffset();
        return most > 0 ? std::clamp(scrollOffset_ / most, 0.0, 1.0) : 0;
    }
    if (!layout_ || layout_->pages().size() <= 1) {
        return 0;
    }
    return double(pageIndex_) / double(layout_->pages().size() - 1);
}

// ---- Moves ----

QCoro::Task<> NativeReaderSession::navigate(QString location)
{
    // Sections held by previewBegin belong to a turn that this jump replaces, so they are let go
    // before layouts are trimmed below.
    keptSections_.clear();
    PublicationPosition position = co_await publication_->resolve(location);
    int section = position.start.section;
    const SourcePoint target = position.start.point;
    // The target may belong to another document object than the early layout's, hence the remap.
    // With 6 early pages, a target on page 4 is accepted at once, while one on page 5 makes the
    // load go on.
    LayoutPtr layout = co_await loadLayoutUntil(section, [this, target](const ReaderLayout& early) {
        const SourcePoint point = early.document().contains(target.node()) ? target : remap(target, early.document());
        // Past its last page the point may still lie on a page not made yet.
        return early.pageFor(point) < int(early.pages().size()) - 1;
    });
    SourcePoint point = position.start.point;
    // pageFor and scrollOffsetFor are given a point in the layout's own document, so a point from
    // the resolver's document is translated first.
    if (!layout->document().contains(point.node())) {
        point = remap(point, layout->document());
    }
    // The position changes only after resolving, loading and remapping have succeeded; if one of
    // them throws, the session still stands at its old page.
    layout_ = layout;
    sectionIndex_ = section;
    pageIndex_ = std::max(0, layout->pageFor(point));
    setScrollOffset(layout->continuousPage() ? layout->scrollOffsetFor(point) : 0);
    resetScrollSections();
    trimLayouts();
    co_await publish();
}

// Carries a point to another document object by the node's index, relying on both having their
// nodes in the same order. An index out of range throws RangeError.
SourcePoint NativeReaderSession::remap(const SourcePoint& point, const ReaderDocument& document) const
{
    const auto& nodes = document.nodes();
    int index = point.node()->documentIndex();
    if (index < 0 || index >= int(nodes.size())) {
        throw RangeError(QStringLiteral("Node index out of range: %1").arg(index));
    }
    const ReaderNode* node = nodes[size_t(index)];
    // Comparing name and text catches documents that no longer match; without it the offset could
    // be applied to unrelated text. Only this one node is compared.
    if (node->name() != point.node()->name() || node->text() != point.node()->text()) {
        throw StateError(QStringLiteral("Source document changed while resolving a location"));
    }
    return SourcePoint(node, point.offset());
}

// Inverse of bookFraction: the fraction is spent over the section weights, and what is left
// becomes a place inside the section reached.
QCoro::Task<> NativeReaderSession::navigateToFraction(double fraction)
{
    checkFraction(fraction);
    // For plain text the source turns the fraction into a location itself, and navigate then does
    // the rest, including publishing.
    if (auto* txt = dynamic_cast<TxtPublication*>(publication_.get())) {
        QString location = co_await txt->source()->locationAtFraction(fraction);
        co_await navigate(location);
        co_return;
    }
    keptSections_.clear();
    std::vector<qint64> weights = sectionWeights();
    double total = 0;
    for (qint64 weight : weights) {
        total += double(weight);
    }
    double remaining = fraction * total;
    int section = 0;
    // With weights 100, 300, 100 and fraction 0.5, remaining starts at 250; section 0 takes 100,
    // and 150 of 300 leaves inside at 0.5 in section 1. Fraction 1 stops at the last section,
    // since the first condition never steps past it, with inside at 1.
    while (section + 1 < int(weights.size()) && remaining >= double(weights[size_t(section)])) {
        remaining -= double(weights[size_t(section)]);
        ++section;
    }
    // The division cannot be by zero, because sectionWeights gives each section at least 1.
    double inside = weights.empty() ? 0 : remaining / double(weights[size_t(section)]);
    // As for a section's fraction: a known count (or the start) shows the page early.
    const std::optional<int> known = inside <= 0 ? std::optional<int>(1) : knownPageCount(section);
    // The clamp matters at the very end: with 10 known pages, inside 0.5 gives page 5, while
    // inside 1 gives 10 and is brought back to 9.
    const int wanted = known ? std::clamp(int(std::floor(inside * *known)), 0, std::max(0, *known - 1)) : 0;
    LayoutPtr layout;
    if (known) {
        layout = co_await loadLayoutUntil(section, holdsPage(wanted));
    } else {
        // Without a page count the wanted page cannot be worked out until the whole section has
        // been laid out.
        layout = co_await loadLayout(section);
    }
    int pages = int(layout->pages().size());
    layout_ = layout;
    sectionIndex_ = section;
    // A partial layout's page count says nothing about the section's length, so the page worked
    // out from the known count is used. A complete layout gives the real count, and the page is
    // worked out again from that.
    pageIndex_ = layout->partial() ? std::min(wanted, pages - 1)
                                   : std::clamp(int(std::floor(inside * pages)), 0, std::max(0, pages - 1));
    if (layout->continuousPage()) {
        // Scaled by the full scroll length, the same measure bookFraction divides by.
        setScrollOffset(inside * layout->scrollLength());
    } else {
        setScrollOffset(0);
    }
    resetScrollSections();
    trimLayouts();
    co_await publish();
}

// Resource sizes stand in for section lengths. The minimum of 1 lets an empty section keep a share
// and keeps the divisions in navigateToFraction safe from zero.
std::vector<qint64> NativeReaderSession::sectionWeights() const
{
    std::vector<qint64> weights;
    const QList<PublicationSection> sections = publication_->sections();
    for (const PublicationSection& section : sections) {
        weights.push_back(std::max<qint64>(section.resource.size, 1));
    }
    return weights;
}

// Moves one screen or page turn, with direction -1 or 1, and returns whether there was anywhere to
// go. Scrolled sections move inside themselves first and fall through to pageTarget only at their
// edge.
QCoro::Task<bool> NativeReaderSession::step(int direction)
{
    if (!layout_) {
        throw StateError(QStringLiteral("Reader session is not open"));
    }
    if (seamlessScroll()) {
        const double before = seamlessOffset_;
        // A step covers nine tenths of the viewport, so some text stays in view as a guide: 720
        // units for a viewport of 800.
        co_await moveScroll(scrollGeneration_, seamlessOffset_ + direction * 0.9 * layout_->scrollViewport());
        // The offset is compared before and after, as the move may end short of what was asked; an
        // unchanged offset reports that no step was made.
        co_return std::abs(seamlessOffset_ - before) > 0.01;
    }
    if (scrolled() && !(direction < 0 ? atSectionStart() : atSectionEnd())) {
        setScrollOffset(scrollOffset_ + direction * 0.9 * layout_->scrollViewport());
        co_await publish();
        keptSections_.clear();
        trimLayouts();
        co_return true;
    }
    std::optional<ReaderSpreadUnit> target = co_await pageTarget(direction);
    if (!target) {
        co_return false;
    }
    layout_ = target->layout;
    sectionIndex_ = target->section;
    pageIndex_ = target->page;
    // Going back into a continuous section lands at its end, so reading backwards continues from
    // there. Going forward starts at its top.
    setScrollOffset(direction < 0 && layout_->continuousPage() ? layout_->maxScrollOffset() : 0);
    // publish composes the spread and trims layouts on the way, so the sections kept by the
    // preview are released only after it.
    co_await publish();
    keptSections_.clear();
    trimLayouts();
    co_return true;
}

// Finds the nearest linear section beyond the given one, which is itself not considered. Running
// off either end gives nullopt.
QCoro::Task<std::optional<int>> NativeReaderSession::nextLinearSection(int from, int direction)
{
    int section = from + direction;
    for (;;) {
        // Read again on each pass, because the list can have grown during the wait for the index.
        const QList<PublicationSection> sections = publication_->sections();
        if (section >= sections.size() && direction > 0 && txtIndexIncomplete()) {
            // The section number is left as it is, so the next pass tries the same one against the
            // longer list.
            co_await publication_->waitForIndex();
            continue;
        }
        if (section < 0 || section >= sections.size()) {
            co_return std::nullopt;
        }
        if (sections[section].linear) {
            co_return section;
        }
        section += direction;
    }
}

// Works out where a turn would land without moving the session, which lets previewBegin show the
// very target that step later takes.
QCoro::Task<std::optional<ReaderSpreadUnit>> NativeReaderSession::pageTarget(int direction)
{
    if (!layout_) {
        throw StateError(QStringLiteral("Reader session is not open"));
    }
    if (spreadMode()) {
        ReaderSpreadUnit unit{sectionIndex_, pageIndex_, layout_};
        // Forward, each page on show has to be passed; backward, a full spread is stepped over.
        // With pages 4 and 5 in two columns, forward goes 5, 6 and lands on 6, while backward goes
        // 3, 2 and lands on 2.
        int steps = direction > 0 ? std::max<int>(1, int(spreadUnits_.size())) : std::max(1, settings_.columns);
        std::optional<ReaderSpreadUnit> reached;
        for (int i = 0; i < steps; ++i) {
            std::optional<ReaderSpreadUnit> next = co_await adjacentUnit(unit, direction);
            if (!next) {
                break;
            }
            bool alone = standsAlone(*next->layout, next->page);
            // A page that stands alone cannot open a spread with the ordinary page already
            // reached. Going back from page 4 with page 2 full-bleed, the turn stops at 3, and the
            // next one shows 2. Met on the first step, such a page is itself the target.
            if (direction < 0 && i >= 1 && alone) {
                break;
            }
            unit = *next;
            reached = unit;
            if (alone) {
                break;
            }
        }
        if (!reached) {
            co_return std::nullopt;
        }
        // Near the end the walk may get no further than the last page on show. With 8 and 9 on
        // screen and nothing after them it reaches 9, which would only show again what is visible,
        // so there is no turn.
        if (direction > 0 && !spreadUnits_.empty()) {
            const ReaderSpreadUnit& last = spreadUnits_.back();
            if (reached->layout == last.layout && reached->page == last.page) {
                co_return std::nullopt;
            }
        }
        co_return reached;
    }
    int page = pageIndex_ + direction;
    LayoutPtr current = layout_;
    if (current->partial() && page >= int(current->pages().size())) {
        // Early pages end where the rest of the section is still being laid out.
        current = co_await loadLayout(sectionIndex_);
    }
    // A continuous layout has no page turns inside the section, so it goes straight to the
    // neighbouring one. The returned unit carries current, which may be the completed layout
    // replacing the partial one.
    if (!current->continuousPage() && page >= 0 && page < int(current->pages().size())) {
        co_return ReaderSpreadUnit{sectionIndex_, page, current};
    }
    std::optional<int> section = co_await nextLinearSection(sectionIndex_, direction);
    if (!section) {
        co_return std::nullopt;
    }
    // Forward, the first page is all the turn shows: the rest of the section follows it as
    // background work.
    LayoutPtr layout;
    if (direction > 0) {
        layout = co_await loadLayoutUntil(*section, holdsPage(0));
    } else {
        // Going back shows the last page, which is known only once the whole section has been laid
        // out.
        layout = co_await loadLayout(*section);
    }
    int target = direction > 0 ? 0 : std::max(0, int(layout->pages().size()) - 1);
    co_return ReaderSpreadUnit{*section, target, layout};
}

// Finds the nearest page with content in the given direction, passing over blank pages and
// non-linear sections; nullopt means the edge of the book. The unit is taken by value, so it stays
// valid across the awaits.
QCoro::Task<std::optional<ReaderSpreadUnit>> NativeReaderSession::adjacentUnit(ReaderSpreadUnit unit, int direction)
{
    LayoutPtr layout = unit.layout;
    int section = unit.section;
    int page = unit.page + direction;
    for (;;) {
        // Bound anew on each pass, since layout may have been replaced and a reference into the
        // old one must not be kept.
        const auto& pages = layout->pages();
        while (page >= 0 && page < int(pages.size())) {
            if (pages[size_t(page)].hasContent()) {
                co_return ReaderSpreadUnit{section, page, layout};
            }
            page += direction;
        }
        if (direction > 0 && layout->partial()) {
            // Early pages end where the rest of the section is still being laid out.
            layout = co_await loadLayout(section);
            // page is kept on purpose: after 6 early pages it is 6, the first page of the complete
            // layout not yet examined.
            continue;
        }
        std::optional<int> next = co_await nextLinearSection(section, direction);
        if (!next) {
            co_return std::nullopt;
        }
        section = *next;
        // No co_await inside a conditional expression: g++ 12 destroys its temporary twice.
        if (direction > 0) {
            layout = co_await loadLayoutUntil(section, holdsPage(0));
        } else {
            layout = co_await loadLayout(section);
        }
        // An empty section gives -1 when going back, so the scan above is skipped and the search
        // moves on to the next section.
        page = direction > 0 ? 0 : int(layout->pages().size()) - 1;
    }
}

// Rebuilds the spread around the current position. Both members are cleared first, so outside
// spread mode page() falls back to the section's page; a pointer taken from page() before this
// call may no longer be valid.
QCoro::Task<> NativeReaderSession::composeSpread()
{
    spreadPage_.reset();
    spreadUnits_.clear();
    if (!spreadMode()) {
        co_return;
    }
    ReaderSpreadUnit position{sectionIndex_, pageIndex_, layout_};
    const ReaderLayoutPage* shown = pageAt(*layout_, pageIndex_);
    if (!shown || !shown->hasContent()) {
        // A blank page is replaced by the next page with content, or the previous one if nothing
        // follows. The session's own position moves along, so the published location matches what
        // is shown. If the book has neither, the blank page stays.
        std::optional<ReaderSpreadUnit> moved = co_await adjacentUnit(position, 1);
        if (!moved) {
            moved = co_await adjacentUnit(position, -1);
        }
        if (moved) {
            position = *moved;
            layout_ = moved->layout;
            sectionIndex_ = moved->section;
            pageIndex_ = moved->page;
        }
    }
    // A section without pages leaves no spread, and spreadFor must not be called, as it indexes
    // the page directly.
    if (!pageAt(*layout_, pageIndex_)) {
        co_return;
    }
    auto [spread, units] = co_await spreadFor(position);
    spreadPage_ = std::move(spread);
    spreadUnits_ = std::move(units);
    trimLayouts();
}

// Lays the given page and its followers side by side on one viewport-sized page, and returns the
// pages used in reading order. The unit must name an existing page.
QCoro::Task<std::pair<ReaderLayoutPage, std::vector<ReaderSpreadUnit>>> NativeReaderSession::spreadFor(
    ReaderSpreadUnit unit)
{
    const ReaderLayoutPage& first = unit.layout->pages()[size_t(unit.page)];
    ReaderLayoutPage spread(settings_.viewport, first.backgroundColor);
    spread.fullBleed = first.fullBleed;
    int columns = std::max(1, settings_.columns);
    int slotCount = standsAlone(*unit.layout, unit.page) ? 1 : columns;
    bool rtl = settings_.readDirection == QStringLiteral("rtl")
        || (settings_.readDirection == QStringLiteral("auto") && rightToLeft_);
    // Distance between column starts: with a content width of 400 and a gap of 40, the second
    // column begins at 440.
    double stride = settings_.contentWidth() + settings_.columnGap;
    std::vector<ReaderSpreadUnit> units;
    ReaderSpreadUnit current = unit;
    for (int slot = 0; slot < slotCount; ++slot) {
        // Only the placing is mirrored for right-to-left: of two slots, the first page goes to
        // column 1 and the second to column 0.
        int column = rtl ? slotCount - 1 - slot : slot;
        const ReaderLayoutPage& shown = current.layout->pages()[size_t(current.page)];
        QPointF offset(stride * column, 0);
        for (const ReaderPaintFragmentPtr& fragment : shown.fragments) {
            // Column 0 needs no shift and shares the page's fragments as they are; the others are
            // wrapped in a group that carries the offset, leaving the fragments in the layout
            // untouched.
            if (column == 0) {
                spread.fragments.push_back(fragment);
            } else {
                spread.fragments.push_back(std::make_shared<ReaderGroupFragment>(
                    std::vector<ReaderPaintFragmentPtr>{fragment}, offset));
            }
        }
        // Added in reading order even when columns are mirrored, because atBookEnd and pageTarget
        // take the last unit as the furthest page shown.
        units.push_back(current);
        // Leaves before looking for another neighbour, which could lay out a section this spread
        // does not need.
        if (slot + 1 == slotCount) {
            break;
        }
        std::optional<ReaderSpreadUnit> next = co_await adjacentUnit(current, 1);
        // A page that stands alone waits for its own turn, and the remaining columns stay empty.
        if (!next || standsAlone(*next->layout, next->page)) {
            break;
        }
        current = *next;
    }
    co_return std::pair<ReaderLayoutPage, std::vector<ReaderSpreadUnit>>(std::move(spread), std::move(units));
}

// Prepares the page a turn would show, without turning. Layouts are pinned before anything else,
// so previewEnd has to follow even when the result is empty, as it is when scrolling or at the
// edge of the book.
QCoro::Task<std::optional<ReaderLayoutPage>> NativeReaderSession::previewBegin(bool forward)
{
    layoutsPinned_ = true;
    if (scrolled()) {
        co_return std::nullopt;
    }
    std::optional<ReaderSpreadUnit> target = co_await pageTarget(forward ? 1 : -1);
    if (!target) {
        co_return std::nullopt;
    }
    keptSections_.clear();
    if (spreadMode()) {
        auto [spread, units] = co_await spreadFor(*target);
        for (const ReaderSpreadUnit& unit : units) {
            // A spread may reach into a following section, so each unit's section is kept until
            // the turn is made or a jump replaces it.
            keptSections_.insert(unit.section);
        }
        co_return std::optional<ReaderLayoutPage>(std::move(spread));
    }
    keptSections_.insert(target->section);
    co_return std::optional<ReaderLayoutPage>(target->layout->pages()[size_t(target->page)]);
}

// Leaves keptSections_ filled, so that a step following the preview still has its sections; step
// clears them once it has published.
void NativeReaderSession::previewEnd()
{
    layoutsPinned_ = false;
    trimLayouts();
}

// Brings a location into view by turning whole spreads where it can, so that pages keep their
// pairing. Nothing happens, not even a publish, if the location is already visible.
QCoro::Task<> NativeReaderSession::followOperation(QString location)
{
    if (!layout_ || scrolled()) {
        co_await navigate(location);
        co_return;
    }
    PublicationPosition position = co_await publication_->resolve(location);
    int section = position.start.section;
    LayoutPtr layout;
    if (section == sectionIndex_) {
        layout = layout_;
    } else {
        // A spread can also show pages of another section; using that unit's layout avoids loading
        // it again.
        for (const ReaderSpreadUnit& unit : spreadUnits_) {
            if (unit.section == section) {
                layout = unit.layout;
                break;
            }
        }
    }
    if (!layout) {
        layout = co_await loadLayout(section);
    }
    SourcePoint point = position.start.point;
    if (!layout->document().contains(point.node())) {
        point = remap(point, layout->document());
    }
    int targetPage = layout->pageFor(point);
    // Reads the session's members on each call, so the same lambda serves again after every turn
    // below. With a spread, any of its pages counts, not just the first.
    auto visible = [&] {
        if (!spreadUnits_.empty()) {
            return std::any_of(spreadUnits_.begin(), spreadUnits_.end(), [&](const ReaderSpreadUnit& unit) {
                return unit.section == section && unit.page == targetPage;
            });
        }
        return sectionIndex_ == section && pageIndex_ == targetPage;
    };
    if (visible()) {
        co_return;
    }
    // Gives the side on which the target lies, by section first and by page only within the same
    // section.
    auto compare = [&] {
        if (section != sectionIndex_) {
            return section < sectionIndex_ ? -1 : 1;
        }
        return targetPage < pageIndex_ ? -1 : (targetPage > pageIndex_ ? 1 : 0);
    };
    const QList<PublicationSection> sections = publication_->sections();
    // Turns go through linear sections only, so a target outside them could never be reached this
    // way and is left to navigate.
    if (spreadMode() && settings_.columns == 2 && section < sections.size() && sections[section].linear) {
        // Fixed before the loop: once compare() gives another value, the target has been reached
        // or passed, and turning on would only lead away from it.
        int direction = compare();
        // Turning spread by spread is bounded by the pages between here and the target.
        while (direction != 0 && !visible() && compare() == direction) {
            std::optional<ReaderSpreadUnit> next = co_await pageTarget(direction);
            if (!next) {
                break;
            }
            layout_ = next->layout;
            sectionIndex_ = next->section;
            pageIndex_ = next->page;
            // Needed after each turn, since visible() and pageTarget both read spreadUnits_. The
            // spreads in between are not published; only the final one is.
            co_await composeSpread();
        }
        if (visible()) {
            co_await publish();
            keptSections_.clear();
            trimLayouts();
            co_return;
        }
    }
    // Takes over when turning does not apply or missed the target; the target page then opens the
    // spread.
    co_await navigate(location);
}

// ---- Publishing ----

std::optional<SourceRange> NativeReaderSession::fragmentSourceFor(const ReaderLayoutPage& page,
                                                                  const ReaderDocument& document) const
{
    // A spread shows pages of several sections; only this document's fragments count.
    std::vector<ReaderPaintFragmentPtr> own;
    for (const ReaderPaintFragmentPtr& fragment : page.fragments) {
        std::optional<SourceRange> range = fragment->source();
        // Both ends must lie in the document, or the combined range could mix nodes of different
        // sections.
        if (range && document.contains(range->start().node()) && document.contains(range->end().node())) {
            own.push_back(fragment);
        }
    }
    return fragmentRange(own);
}

double NativeReaderSession::bookFraction(const QString& startLocation) const
{
    // Fractions are measured at the page start, which never reaches the end: the last
    // page of the book is the whole book read.
    if (atBookEnd()) {
        return 1.0;
    }
    if (const auto* txt = dynamic_cast<const TxtPublication*>(publication_.get())) {
        return txt->source()->fractionFor(startLocation);
    }
    // With weights 100, 300, 100, on page 3 of 6 in section 1, the result is (100 + 300 * 0.5) /
    // 500 = 0.5, the value navigateToFraction turns back into that page.
    std::vector<qint64> weights = sectionWeights();
    double total = 0;
    double before = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        if (int(i) < sectionIndex_) {
            before += double(weights[i]);
        }
        total += double(weights[i]);
    }
    int pages = layout_ ? int(layout_->pages().size()) : 0;
    double inside = pages > 0 ? double(pageIndex_) / pages : 0;
    if (scrolled()) {
        // The lower bound of 1 keeps an empty section from dividing by zero.
        inside = std::clamp(scrollOffset_ / std::max(layout_->scrollLength(), 1.0), 0.0, 1.0);
    }
    double current = sectionIndex_ < int(weights.size()) ? double(weights[size_t(sectionIndex_)]) : 0;
    return total > 0 ? (before + current * inside) / total : 0;
}

// Needs layout_ to be set. The new location is announced first and saved afterwards; the task
// finishes when this location's save has ended, and throws if that save failed.
QCoro::Task<> NativeReaderSession::publish(bool keepSelection)
{
    // Every move lands here; a selection belongs to the page it was made on.
    if (!keepSelection) {
        selection_.reset();
    }
    // Has to come first: it may move layout_, sectionIndex_ and pageIndex_ off a blank page, and
    // everything below reads them.
    co_await composeSpread();
    if (seamlessScroll()) {
        // The sections under the viewport must be in place before a page can be composed from
        // them.
        co_await ensureScrollRange(scrollGeneration_, seamlessOffset_, seamlessOffset_ + scrollViewportExtent());
        scrollPage_ = scrollPageAt(seamlessOffset_);
    }
    const ReaderLayoutPage* shown = page();
    const ReaderDocument& document = layout_->document();
    std::optional<SourceRange> range = shown ? fragmentSourceFor(*shown, document) : std::nullopt;
    // The visible page may hold no sourced fragment of the current section, so its scroll window
    // is tried next, then its last page.
    if (!range && seamlessScroll()) {
        range = layout_->scrollWindow(scrollOffset_).source();
        if (!range && !layout_->pages().empty()) {
            range = layout_->pages().back().source();
        }
    }
    // With nothing to point at, an empty range at the body, or at the root if there is no body,
    // still gives the page a location.
    if (!range) {
        const ReaderNode* body = document.body() ? document.body() : &document.root();
        range = SourceRange::collapsed(SourcePoint(body, 0));
    }
    QString start = publication_->locationFor(sectionIndex_, SourceRange::collapsed(range->start()));
    QString whole = publication_->locationFor(sectionIndex_, *range);
    double fraction = bookFraction(start);
    // A spread's running head names the heading in force on its first page, not the
    // last heading of the page beside it.
    SourcePoint titleEnd = range->end();
    if (spreadPage_) {
        if (const ReaderLayoutPage* first = pageAt(*layout_, pageIndex_)) {
            if (std::optional<SourceRange> own = fragmentSourceFor(*first, document)) {
                titleEnd = own->end();
            }
        }
    }
    // Also sets currentTocItem_, so it must finish before listeners are notified.
    QString chapter = co_await title(start, titleEnd);
    QString excerpt = range->text().simplified().left(kExcerptLength);
    ReaderLocation published{start,
                             whole,
                             sectionIndex_,
                             pageIndex_,
                             int(layout_->pages().size()),
                             int(publication_->sections().size()),
                             fraction,
                             chapter,
                             excerpt};
    location_ = published;
    ++locationStamp_;
    phase_ = ReaderSessionPhase::ready;
    error_ = nullptr;
    notify();
    schedulePrefetch();
    schedulePagination();

    // Marks the location as pending until its save succeeds; a failed save leaves it set.
    unsavedLocation_ = published;
    Completer<void> saved;
    Completer<void> link;
    // Each publish waits for the previous link and leaves its own in its place, so saves run one
    // at a time in publishing order. No await may come between reading and replacing
    // locationSaves_, or two saves could wait on the same link.
    SharedFuture<void> before = locationSaves_;
    locationSaves_ = link.future();
    // The lambda captures nothing and takes all it needs as parameters, which are copied into the
    // coroutine's frame. Captures would be gone with the temporary lambda once the first await
    // suspends.
    [](NativeReaderSession* self, SharedFuture<void> before, Completer<void> link, Completer<void> saved,
       ReaderLocation location) -> QCoro::Task<> {
        co_await before;
        try {
            if (self->callbacks_.saveLocation) {
                co_await self->callbacks_.saveLocation(location);
            }
            // A newer publish may have replaced the pending location while this save ran: if B is
            // published while A is being saved, B must stay marked as unsaved.
            if (self->unsavedLocation_ == location) {
                self->unsavedLocation_.reset();
            }
            self->saveError_ = nullptr;
            saved.complete();
        } catch (...) {
            // The error is kept for the session and also handed to the waiting publish. During
            // closing, listeners are not notified.
            self->saveError_ = std::current_exception();
            self->error_ = self->saveError_;
            if (!self->isClosing_) {
                self->notify();
            }
            saved.completeError(self->saveError_);
        }
        // Completed without an error in either case, so one failed save does not hold up or fail
        // those behind it.
        link.complete();
    }(this, before, link, saved, published);
    SharedFuture<void> outcome = saved.future();
    co_await outcome;
}

// Finds the heading in force at a location and records the matching contents entry in
// currentTocItem_ as a side effect.
QCoro::Task<QString> NativeReaderSession::title(QString startLocation, SourcePoint endPoint)
{
    if (auto* txt = dynamic_cast<TxtPublication*>(publication_.get())) {
        qint64 offset = TxtLocation::parse(startLocation).byteOffset();
        const TxtChapterEntry* chapter = nullptr;
        // Keeps the last chapter starting at or before the offset, relying on ascending order to
        // stop early. With chapters at 0, 500 and 900, offset 700 gives the one at 500.
        for (const TxtChapterEntry& entry : txt->source()->chapters()) {
            if (entry.byteOffset > offset) {
                break;
            }
            chapter = &entry;
        }
        currentTocItem_.reset();
        if (chapter) {
            // The byte offset in the id ties a chapter to its contents entry. If none matches, the
            // title is still returned and currentTocItem_ stays empty.
            QString id = QStringLiteral("txt-%1").arg(chapter->byteOffset);
            QString found = chapter->title;
            for (const PublicationTocItem* item : preorder(publication_->toc())) {
                if (item->id == id) {
                    currentTocItem_ = *item;
                    break;
                }
            }
            co_return found;
        }
        // Used before the first chapter or when there are none; a title made only of spaces counts
        // as missing.
        QString fallback = bookTitle_.trimmed().isEmpty() ? publication_->metadata().title : bookTitle_;
        co_return fallback;
    }

    // Held in a local because entries points into it.
    QList<PublicationTocItem> toc = publication_->toc();
    std::vector<const PublicationTocItem*> entries = preorder(toc);
    // The entries are sorted into sections once and reused while their number stays the same.
    if (tocCount_ != int(entries.size())) {
        tocBySection_.clear();
        tocAnchors_.clear();
        // By path: a manual's thousands of entries against its hundreds of sections.
        const QList<PublicationSection> sections = publication_->sections();
        QHash<QString, int> sectionByPath;
        sectionByPath.reserve(sections.size());
        for (int i = 0; i < sections.size(); ++i) {
            // When several sections share a path, the first one wins.
            if (!sectionByPath.contains(sections[i].resource.path)) {
                sectionByPath.insert(sections[i].resource.path, i);
            }
        }
        for (const PublicationTocItem* entry : entries) {
            if (!entry->href || entry->href->isExternal()) {
                continue;
            }
            int section = sectionByPath.value(entry->href->path, -1);
            if (section < 0) {
                try {
                    // A path that matches no section directly is left to the publication. A
                    // FormatError costs only this one entry, which is reported and skipped.
                    section = (co_await publication_->sectionRange(entry->href->toString())).first;
                } catch (const FormatError& error) {
                    diagnose(QStringLiteral("TOC %1: %2").arg(entry->href->toString(), errorText(error)));
                    continue;
                }
            }
            tocBySection_[section].append(*entry);
        }
        tocCount_ = int(entries.size());
    }
    currentTocItem_.reset();
    // Starts from the last entry of the nearest earlier section that has one: with entries in
    // sections 2 and 5, section 7 inherits the last of 5. This holds unless an anchor below
    // applies.
    for (auto it = tocBySection_.begin(); it != tocBySection_.end() && it->first < sectionIndex_; ++it) {
        if (!it->second.isEmpty()) {
            currentTocItem_ = it->second.back();
        }
    }
    auto own = tocBySection_.find(sectionIndex_);
    if (own != tocBySection_.end()) {
        // Resolved once per section and stored as node index and offset, not as pointers, so the
        // anchors can be applied to whichever document the current layout holds.
        if (!tocAnchors_.count(sectionIndex_)) {
            std::vector<TocAnchor> anchors;
            for (const PublicationTocItem& entry : own->second) {
                try {
                    PublicationPosition target = co_await publication_->resolve(entry.href->toString());
                    anchors.push_back({entry, target.start.point.node()->documentIndex(), target.start.point.offset()});
                } catch (const FormatError& error) {
                    diagnose(QStringLiteral("TOC %1: %2").arg(entry.href->toString(), errorText(error)));
                }
            }
            tocAnchors_[sectionIndex_] = std::move(anchors);
        }
        const auto& nodes = layout_->document().nodes();
        std::optional<SourcePoint> chosen;
        for (const TocAnchor& anchor : tocAnchors_[sectionIndex_]) {
            if (anchor.node < 0 || anchor.node >= int(nodes.size())) {
                continue;
            }
            SourcePoint point(nodes[size_t(anchor.node)], anchor.offset);
            // Picks the furthest anchor not beyond the end point, and the later entry on a tie.
            // Within one node, offsets 10, 40, 40, 90 and an end of 60 give the second entry at
            // 40.
            if (point.compareTo(endPoint) <= 0 && (!chosen || point.compareTo(*chosen) >= 0)) {
                chosen = point;
                currentTocItem_ = anchor.entry;
            }
        }
    }
    QString label = currentTocItem_ ? currentTocItem_->label : publication_->metadata().title;
    co_return label;
}
