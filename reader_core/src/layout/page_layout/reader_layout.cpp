/*
 * Answers how many reader pages a page counts for and which page shows a location, and takes the
 * layout apart again. Locations are looked up through a per-page cache built on first use under a
 * lock. Teardown goes either through dispose at once or through releaseSome in slices; both share
 * disposed_ and disposedPainters_, so the graphics are released only once whichever comes first.
 */
#include "reader_core/src/layout/page_layout/reader_layout.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document_release.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"

#include <algorithm>
#include <iterator>

ReaderLayout::ReaderLayout(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                           std::vector<ReaderLayoutPage> pages, std::vector<std::shared_ptr<ReaderTextPainter>> painters,
                           QList<ReaderGraphicPtr> graphics, std::shared_ptr<ReaderAssets> assets, QStringList warnings,
                           QString writingMode)
    : document_(std::move(document)), settings_(std::move(settings)), pages_(std::move(pages)),
      painters_(std::move(painters)), graphics_(std::move(graphics)), assets_(std::move(assets)),
      warnings_(std::move(warnings)), writingMode_(std::move(writingMode))
{
}

ReaderLayout::~ReaderLayout()
{
    // What points into the tree goes first; the tree itself, often the last reference to
    // a long section, is freed off the UI thread.
    reach_.clear();
    continuousPage_.reset();
    painters_.clear();
    pages_.clear();
    releaseDocumentAside(std::move(document_));
}

bool ReaderLayout::isVertical() const
{
    return writingMode_ == QLatin1String("vertical-rl") || writingMode_ == QLatin1String("vertical-lr");
}

std::vector<int> ReaderLayout::pageSpans() const
{
    std::vector<int> spans;
    spans.reserve(pages_.size());
    for (std::size_t page = 0; page < pages_.size(); ++page) {
        spans.push_back(pageSpan(page));
    }
    return spans;
}

int ReaderLayout::pageSpan(std::size_t index) const
{
    const int columns = settings_.columns;
    // A scrolled layout's windows always count whole.
    const bool seamless = settings_.seamlessChapters && !continuousPage_;
    // An index past the last page throws std::out_of_range.
    const ReaderLayoutPage& page = pages_.at(index);
    if (seamless && !page.hasContent()) {
        return 0;
    }
    if (isVertical()) {
        return columns;
    }
    // With two columns in seamless chapters, an ordinary horizontal page counts 1, a full-bleed or
    // vertical one 2 and an empty one 0. Otherwise each page counts 2.
    return seamless && !page.fullBleed ? 1 : columns;
}

// Tries three answers in turn: the first page that really shows the point, then the first page
// whose source ends at or after it, then the last page. Without pages the result is -1.
int ReaderLayout::pageFor(const SourcePoint& point) const
{
    if (!document_->contains(point.node())) {
        throw ArgumentError(QStringLiteral("Location belongs to another section"));
    }
    // The method is const but fills the cache, so concurrent callers have to take turns.
    const std::lock_guard lock(reachLock_);
    // Pages appended after an earlier lookup change the count, which makes the cache be built
    // again.
    if (reach_.size() != pages_.size()) {
        reach_.assign(pages_.size(), {});
        const ReaderDocument* owner = ReaderDocument::ownerOf(point.node());
        for (size_t i = 0; i < pages_.size(); ++i) {
            PageReach& reach = reach_[i];
            for (const auto& fragment : pages_[i].fragments) {
                ReaderLayoutPage::anyShownRange(*fragment, [&](const SourceRange& range) {
                    if (ReaderDocument::ownerOf(range.start().node()) == owner) {
                        if (!reach.first || range.start().compareTo(*reach.first) < 0) {
                            reach.first = range.start();
                        }
                        if (!reach.last || range.end().compareTo(*reach.last) > 0) {
                            reach.last = range.end();
                        }
                    }
                    // Never accepting a range keeps the walk going through the rest of the
                    // fragment.
                    return false;
                });
            }
            if (const auto source = pages_[i].source()) {
                reach.end = source->end();
            }
        }
    }
    for (size_t i = 0; i < pages_.size(); ++i) {
        const PageReach& reach = reach_[i];
        // The span is half-open: one from 10 to 50 holds 10 but not 50. First and last are set by
        // the same range, so checking first covers both.
        if (!reach.first || reach.first->compareTo(point) > 0 || reach.last->compareTo(point) <= 0) {
            continue;
        }
        // The span may have gaps between its ranges, so the fragments themselves decide.
        for (const auto& fragment : pages_[i].fragments) {
            if (ReaderLayoutPage::showsPoint(*fragment, point)) {
                return int(i);
            }
        }
    }
    // Reached for a point no page shows, such as one in a gap or at the very end of the section.
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (reach_[i].end && reach_[i].end->compareTo(point) >= 0) {
            return int(i);
        }
    }
    return int(pages_.size()) - 1;
}

void ReaderLayout::dispose(bool painters)
{
    if (disposed_) {
        return;
    }
    disposed_ = true;
    for (const auto& painter : painters_) {
        if (painters) {
            painter->dispose();
        }
    }
    // Counts the painters as dealt with even when they were spared, so a later releaseSome drops
    // its references without disposing what partial layouts still use.
    disposedPainters_ = painters_.size();
    if (assets_ && !graphics_.isEmpty()) {
        assets_->release(graphics_);
    }
}

// Works in a fixed order over as many calls as needed: dispose the painters, free the pages, free
// the continuous page, and free the painters last. With 20 painters, disposing takes three steps
// (8, 8 and 4) and freeing them three more. Releasing the graphics costs no step.
bool ReaderLayout::releaseSome(int steps)
{
    constexpr int kPaintersPerStep = 8;
    constexpr std::size_t kFragmentsPerStep = 64;
    if (!disposed_) {
        disposed_ = true;
        disposedPainters_ = 0;
        if (assets_ && !graphics_.isEmpty()) {
            assets_->release(graphics_);
        }
    }
    for (; steps > 0 && disposedPainters_ < painters_.size(); --steps) {
        for (int i = 0; i < kPaintersPerStep && disposedPainters_ < painters_.size(); ++i) {
            painters_[disposedPainters_++]->dispose();
        }
    }
    for (; steps > 0 && !pages_.empty(); --steps) {
        // The page's fragments go through a list of over a kilobyte, which glibc serves only
        // after merging the small blocks freed since (the page before): without it they pile
        // up till a later big request merges hundreds of pages in one go.
        constexpr std::size_t kMergingList = 1024 / sizeof(ReaderPaintFragmentPtr) + 8;
        std::vector<ReaderPaintFragmentPtr>& fragments = pages_.back().fragments;
        std::vector<ReaderPaintFragmentPtr> taken;
        taken.reserve(std::max(fragments.size(), kMergingList));
        std::move(fragments.begin(), fragments.end(), std::back_inserter(taken));
        pages_.pop_back();
    }
    if (continuousPage_) {
        std::vector<ReaderPaintFragmentPtr>& fragments = continuousPage_->fragments;
        for (; steps > 0 && !fragments.empty(); --steps) {
            fragments.resize(fragments.size() - std::min(fragments.size(), kFragmentsPerStep));
        }
        // Steps left over here mean the fragments are gone; dropping the emptied page is a step of
        // its own.
        if (steps > 0) {
            continuousPage_.reset();
            --steps;
        }
    }
    for (; steps > 0 && !painters_.empty(); --steps) {
        painters_.resize(painters_.size() - std::min(painters_.size(), std::size_t(kPaintersPerStep)));
    }
    // The document is not counted; it stays until the destructor hands it over.
    return !painters_.empty() || !pages_.empty() || continuousPage_.has_value();
}
