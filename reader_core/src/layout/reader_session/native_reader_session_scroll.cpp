// The scrolled flow: the offset inside one section's continuous page, and the seamless
// scroll that lays neighbouring sections end to end on one axis.
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/publication/reader_publication.h"

#include <algorithm>
#include <cmath>

namespace {

// Ties preloading to a memory budget. extendScroll stops preloading when this many layouts are
// cached and none can be evicted, and seamlessPrefetchCandidates subtracts the visible sections
// from it: with 3 visible, up to 7 others stay candidates.
constexpr size_t kKeptScrollLayouts = 10;

} // namespace

// ---- Getters ----

bool NativeReaderSession::scrolled() const
{
    return layout_ && layout_->continuousPage().has_value();
}

bool NativeReaderSession::seamlessScroll() const
{
    return scrolled() && settings_.seamlessChapters;
}

// Depends on horizontalScroll_, which resetScrollSections takes from the anchor layout, so one
// axis holds for the whole run.
double NativeReaderSession::scrollViewportExtent() const
{
    return horizontalScroll_ ? settings_.viewport.width() : settings_.viewport.height();
}

std::vector<ReaderScrollSection> NativeReaderSession::scrollSections() const
{
    std::vector<ReaderScrollSection> out;
    for (const auto& [section, placed] : scrollSections_) {
        out.push_back(placed);
    }
    return out;
}

// The map is ordered by section index and the sections lie end to end, so the first entry has the
// lowest start. It goes negative once a section is placed in front of the anchor, which sits at 0.
double NativeReaderSession::minScrollPosition() const
{
    return scrollSections_.empty() ? 0 : scrollSections_.begin()->second.start;
}

double NativeReaderSession::maxScrollPosition() const
{
    if (scrollSections_.empty()) {
        return 0;
    }
    const ReaderScrollSection& last = scrollSections_.rbegin()->second;
    // The last position puts the viewport's far edge on the end of the run. A run shorter than the
    // viewport falls back to the minimum: sections from -500 to 300 in a viewport of 1000 would
    // give -700, so -500 is returned. This keeps the bounds of the clamp in moveScroll in order.
    return std::max(minScrollPosition(), last.end() - scrollViewportExtent());
}

// Only looks in the cache and returns null on a miss. It never starts a load, so scrollPageAt can
// call it while composing a page.
NativeReaderSession::LayoutPtr NativeReaderSession::cachedLayout(int section) const
{
    for (const auto& [cached, layout] : layouts_) {
        if (cached == section) {
            return layout;
        }
    }
    return nullptr;
}

// ---- Queued requests ----

SharedFuture<void> NativeReaderSession::scrollTo(std::shared_ptr<ReaderLayout> layout, double offset)
{
    return enqueue<void>([this, layout, offset]() -> QCoro::Task<> {
        // The captures are passed on as parameters because a coroutine frame copies its parameters
        // but not the captures of its lambda, which could be gone by the time it resumes.
        return [](NativeReaderSession* self, std::shared_ptr<ReaderLayout> layout, double offset) -> QCoro::Task<> {
            // By the time the request runs, the layout it was measured in may have been replaced.
            // Its offset would mean nothing in the new one, so it is dropped without an error.
            if (layout != self->layout_ || !self->scrolled()) {
                co_return;
            }
            if (self->seamlessScroll()) {
                auto placed = self->scrollSections_.find(self->sectionIndex_);
                // Turns an offset inside the section into a position on the run: a section
                // starting at 2400 with offset 150 gives 2550. moveScroll does its own check for
                // finite values.
                const double start = placed == self->scrollSections_.end() ? 0 : placed->second.start;
                co_await self->moveScroll(self->scrollGeneration_, start + offset);
                co_return;
            }
            // std::clamp hands a NaN back unchanged, so it has to be stopped before the clamp.
            if (!std::isfinite(offset)) {
                throw ArgumentError(QStringLiteral("offset must be a finite number"));
            }
            const double clamped = std::clamp(offset, 0.0, layout->maxScrollOffset());
            // Moves smaller than a hundredth of a unit end here and publish nothing.
            if (std::abs(clamped - self->scrollOffset_) < 0.01) {
                co_return;
            }
            self->setScrollOffset(clamped);
            co_await self->publish();
        }(this, layout, offset);
    });
}

SharedFuture<void> NativeReaderSession::scrollContinuouslyTo(int generation, double position)
{
    return enqueue<void>([this, generation, position] { return moveScroll(generation, position); });
}

// ---- State ----

void NativeReaderSession::resetScrollSections()
{
    // Raised even when the new layout is not seamless: positions held by queued moves and running
    // preloads refer to the old run and must no longer match.
    ++scrollGeneration_;
    scrollSections_.clear();
    if (!seamlessScroll()) {
        return;
    }
    scrollAnchorSection_ = sectionIndex_;
    // The anchor section starts at 0, so at this moment the position on the run equals the offset
    // inside the section.
    seamlessOffset_ = scrollOffset_;
    // Must be set before sectionScrollLength is called below, which compares each layout with this
    // axis.
    horizontalScroll_ = layout_->horizontalScroll();
    reverseScroll_ = layout_->reverseScroll();
    scrollSections_[sectionIndex_] = ReaderScrollSection{sectionIndex_, 0, sectionScrollLength(*layout_)};
}

double NativeReaderSession::sectionScrollLength(const ReaderLayout& layout) const
{
    // A section that scrolls across the window's axis stands for one viewport.
    if (layout.horizontalScroll() != horizontalScroll_) {
        return scrollViewportExtent();
    }
    return layout.seamlessScrollLength();
}

void NativeReaderSession::setScrollOffset(double offset)
{
    if (!scrolled()) {
        scrollOffset_ = 0;
        scrollPage_.reset();
        return;
    }
    const double plain = layout_->maxScrollOffset();
    double largest = plain;
    if (seamlessScroll()) {
        // The section may scroll until its end meets the leading edge; the next fills the rest.
        largest = std::max(largest, layout_->seamlessScrollLength() - 1);
    }
    scrollOffset_ = std::clamp(offset, 0.0, largest);
    const int pages = int(layout_->pages().size());
    const double viewport = layout_->scrollViewport();
    // At the end of the section the last page is reported, since dividing can fall short. With
    // three pages, a viewport of 800 and a maximum of 1500, 1500 / 800 rounds down to page 1
    // although the end is in view.
    if (plain > 0 && scrollOffset_ >= plain - 0.5) {
        pageIndex_ = std::max(0, pages - 1);
    } else if (viewport > 0) {
        pageIndex_ = std::clamp(int(std::floor(scrollOffset_ / viewport)), 0, std::max(0, pages - 1));
    } else {
        pageIndex_ = 0;
    }
    scrollPage_ = layout_->scrollWindow(scrollOffset_);
}

// ---- Seamless scrolling ----

QCoro::Task<> NativeReaderSession::moveScroll(int generation, double position)
{
    // A move made for an earlier run ends quietly, because its position counts from another
    // origin.
    if (!seamlessScroll() || generation != scrollGeneration_) {
        co_return;
    }
    if (!std::isfinite(position)) {
        throw ArgumentError(QStringLiteral("position must be a finite number"));
    }
    // The run has to grow before the clamp, or the position would stop at the edge of the sections
    // placed so far.
    co_await ensureScrollRange(generation, position, position + scrollViewportExtent());
    position = std::clamp(position, minScrollPosition(), maxScrollPosition());
    ReaderScrollSection target = scrollSections_.rbegin()->second;
    for (const auto& [section, placed] : scrollSections_) {
        // The first section ending after the position wins, so a shared border belongs to the
        // later one: with sections 0 to 1000 and 1000 to 1800, position 1000 is offset 0 of the
        // second. If none qualifies, the last section stays the target.
        if (placed.end() > position) {
            target = placed;
            break;
        }
    }
    LayoutPtr layout = co_await loadLayout(target.section);
    layout_ = layout;
    sectionIndex_ = target.section;
    seamlessOffset_ = position;
    // Reads layout_ for its limits and page count, so the new layout must already be in place.
    setScrollOffset(position - target.start);
    co_await publish();
    trimLayouts();
}

// Returns normally only if the work may go on, and otherwise throws LayoutCanceled, which unwinds
// through all the nested scroll coroutines. Preloading first waits here while the session is busy
// or preloading is paused; a direct request does not wait.
QCoro::Task<> NativeReaderSession::scrollCheckpoint(int generation, bool prefetch)
{
    if (prefetch) {
        while ((busy_ || prefetchPauses_ >= 1) && !isClosing_ && generation == scrollGeneration_) {
            co_await waitForBackgroundWork();
        }
    }
    if (generation != scrollGeneration_ || (prefetch && isClosing_)) {
        throw detail::LayoutCanceled();
    }
}

// Grows the run until it covers the range, then loads the layouts that overlap it. A false from
// extendScroll ends the growth in that direction, so the range may stay partly uncovered, as at
// either end of the book.
QCoro::Task<> NativeReaderSession::ensureScrollRange(int generation, double rangeStart, double rangeEnd, bool prefetch)
{
    if (scrollSections_.empty()) {
        co_return;
    }
    while (scrollSections_.rbegin()->second.end() < rangeEnd) {
        if (!co_await extendScroll(generation, 1, prefetch)) {
            break;
        }
    }
    while (scrollSections_.begin()->second.start > rangeStart) {
        if (!co_await extendScroll(generation, -1, prefetch)) {
            break;
        }
    }
    // Works on a copy because the awaits below let other work add to or clear scrollSections_
    // during the loop.
    const std::vector<ReaderScrollSection> sections = scrollSections();
    for (const ReaderScrollSection& placed : sections) {
        if (placed.end() <= rangeStart || placed.start >= rangeEnd) {
            continue;
        }
        if (prefetch) {
            // Asked again for each section, since the reader may have scrolled during the previous
            // load. A section that is neither visible nor a candidate is not loaded ahead.
            const std::vector<int> candidates = prefetchCandidates();
            if (!visibleDocuments().count(placed.section)
                && std::find(candidates.begin(), candidates.end(), placed.section) == candidates.end()) {
                continue;
            }
        }
        co_await scrollCheckpoint(generation, prefetch);
        co_await loadLayout(placed.section, prefetch);
    }
}

// Places one more linear section at the chosen end of the run. True means the run has grown,
// perhaps through someone else, and the caller should measure again; false means there is nothing
// to add or the preload budget is used up.
QCoro::Task<bool> NativeReaderSession::extendScroll(int generation, int direction, bool prefetch)
{
    co_await scrollCheckpoint(generation, prefetch);
    if (prefetch) {
        const std::map<int, const ReaderDocument*> visible = visibleDocuments();
        const std::vector<int> candidates = prefetchCandidates();
        const bool evictable = std::any_of(layouts_.begin(), layouts_.end(), [&](const auto& entry) {
            return !visible.count(entry.first)
                && std::find(candidates.begin(), candidates.end(), entry.first) == candidates.end();
        });
        if (layouts_.size() >= std::max(kKeptScrollLayouts, visible.size()) && !evictable) {
            co_return false;
        }
    }
    // Remembered before the load so that growth by another coroutine can be noticed afterwards.
    const int edge = direction < 0 ? scrollSections_.begin()->first : scrollSections_.rbegin()->first;
    int candidate = edge + direction;
    for (;;) {
        const QList<PublicationSection> sections = publication_->sections();
        // A TXT book may gain sections while it is indexed, so a forward request waits and tries
        // the same index again. Preloading does not wait and takes the current end as final.
        if (candidate >= sections.size() && direction > 0 && txtIndexIncomplete() && !prefetch) {
            co_await publication_->waitForIndex();
            continue;
        }
        if (candidate < 0 || candidate >= sections.size()) {
            co_return false;
        }
        if (sections[candidate].linear) {
            break;
        }
        // Sections that are not linear are passed over, so neighbours on the run need not have
        // consecutive indexes.
        candidate += direction;
    }
    LayoutPtr layout = co_await loadLayout(candidate, prefetch);
    // The run may have been reset during the load. Without this second check, the edge lookups
    // below could meet an empty map.
    co_await scrollCheckpoint(generation, prefetch);
    // Preloading and a request may both have extended meanwhile.
    const int now = direction < 0 ? scrollSections_.begin()->first : scrollSections_.rbegin()->first;
    if (now != edge) {
        co_return true;
    }
    const ReaderScrollSection& from = scrollSections_.at(edge);
    const double extent = sectionScrollLength(*layout);
    // New sections attach outside the run, so those already placed never move. Before a start of
    // 0, an extent of 1200 begins at -1200; after an end of 900, the next begins at 900.
    const double start = direction < 0 ? from.start - extent : from.end();
    scrollSections_[candidate] = ReaderScrollSection{candidate, start, extent};
    if (prefetch) {
        trimLayouts();
    }
    co_return true;
}

QCoro::Task<> NativeReaderSession::prefetchScrollRun(int generation)
{
    const int scrollGeneration = scrollGeneration_;
    const double extent = scrollViewportExtent();
    try {
        // Covers one viewport behind the position and four from it onward: at 2000 with a viewport
        // of 800, from 1200 to 5200.
        co_await ensureScrollRange(scrollGeneration, seamlessOffset_ - extent, seamlessOffset_ + 4 * extent, true);
        if (!isClosing_ && generation == layoutGeneration_ && scrollGeneration == scrollGeneration_) {
            trimLayouts();
            notify();
        }
    } catch (const detail::LayoutCanceled&) {
    } catch (const std::exception& error) {
        diagnose(QStringLiteral("Preload scroll chapters: ") + errorText(error));
    }
}

// Picks from the same window as prefetchScrollRun, nearest start first. The pointers into
// scrollSections_ hold because nothing here suspends or changes the map.
std::vector<int> NativeReaderSession::seamlessPrefetchCandidates() const
{
    const std::map<int, const ReaderDocument*> visible = visibleDocuments();
    const double extent = scrollViewportExtent();
    std::vector<const ReaderScrollSection*> near;
    for (const auto& [section, placed] : scrollSections_) {
        if (!visible.count(section) && placed.end() > seamlessOffset_ - extent
            && placed.start < seamlessOffset_ + 4 * extent) {
            near.push_back(&placed);
        }
    }
    std::stable_sort(near.begin(), near.end(), [&](const ReaderScrollSection* a, const ReaderScrollSection* b) {
        return std::abs(a->start - seamlessOffset_) < std::abs(b->start - seamlessOffset_);
    });
    // Subtracted as int because size_t would wrap around: 12 visible sections give -2, and so a
    // budget of 0.
    const size_t budget = size_t(std::max(0, int(kKeptScrollLayouts) - int(visible.size())));
    std::vector<int> out;
    for (size_t i = 0; i < near.size() && i < budget; ++i) {
        out.push_back(near[i]->section);
    }
    return out;
}

// Composes one viewport from the parts of the sections it cuts through. A section whose layout is
// not cached is left out, so its strip stays empty.
ReaderLayoutPage NativeReaderSession::scrollPageAt(double position) const
{
    const QSizeF viewport = settings_.viewport;
    const QRectF whole(QPointF(), viewport);
    const double extent = scrollViewportExtent();
    ReaderLayoutPage page(viewport);
    int shown = 0;
    bool fullBleed = false;
    for (const auto& [section, placed] : scrollSections_) {
        if (placed.start >= position + extent || placed.end() <= position) {
            continue;
        }
        LayoutPtr layout = cachedLayout(section);
        if (!layout || !layout->continuousPage()) {
            continue;
        }
        const ReaderLayoutPage& continuous = *layout->continuousPage();
        double offset = placed.start - position;
        if (reverseScroll_) {
            // Mirrors the strip for reversed scrolling. In a viewport of 800, a section 300 long
            // that starts 100 after the position moves from 100 to 800 - 100 - 300 = 400.
            offset = extent - offset - placed.extent;
        }
        const QRectF strip = horizontalScroll_ ? QRectF(offset, 0, placed.extent, viewport.height())
                                               : QRectF(0, offset, viewport.width(), placed.extent);
        const QRectF band = strip.intersected(whole);
        // Backgrounds are laid out over the full strip and then cut to its visible band, so they
        // do not rescale as the section scrolls in.
        for (const auto& background : continuous.backgroundFragments(strip)) {
            page.fragments.push_back(std::make_shared<ReaderClippedFragment>(background, band));
        }
        QPointF shift = horizontalScroll_ ? QPointF(offset, 0) : QPointF(0, offset);
        if (reverseScroll_ && layout->horizontalScroll()) {
            // Aligns the right edges of content and strip: an extent of 1000 and a page width of
            // 900 shift the content by 100.
            shift.rx() += placed.extent - continuous.size.width();
        }
        const QMarginsF insets = layout->insets();
        // Content stays clear of the insets, while the backgrounds above fill the whole band.
        const QRectF clip = band.marginsRemoved(insets);
        for (const ReaderPaintFragmentPtr& fragment : continuous.fragments) {
            auto moved = std::make_shared<ReaderGroupFragment>(std::vector<ReaderPaintFragmentPtr>{fragment}, shift);
            auto clipped = std::make_shared<ReaderClippedFragment>(moved, clip);
            const QRectF bounds = clipped->bounds();
            if (bounds.width() > 1e-10 && bounds.height() > 1e-10) {
                page.fragments.push_back(std::move(clipped));
            }
        }
        ++shown;
        fullBleed = continuous.fullBleed;
    }
    // With several sections in view they may disagree, so the flag is taken over only from a
    // single one.
    if (shown == 1) {
        page.fullBleed = fullBleed;
    }
    return page;
}
