// The session's section layouts: building, the cache, preloading and settings changes.
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "reader_core/src/document/reader_document_release.h"
#include "reader_core/src/layout/page_layout/page_spans_in_steps.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/publication/reader_publication.h"

#include <QTimer>

#include <algorithm>
#include <cstdlib>

using namespace std::chrono_literals;

namespace {

// trimLayouts evicts while the cache is over this count or over the byte limit. Sections it has to
// spare can still leave the cache above both. prefetchCandidates takes its budget from the same
// number, so preloading does not ask for more sections than the cache would keep.
constexpr size_t kKeptLayouts = 10;
// The layouts of one long chapter can take a hundred megabytes: the cache keeps what fits
// here, the shown sections and their two neighbours always.
constexpr std::size_t kKeptLayoutBytes = std::size_t(48) << 20;
// How long schedulePrefetch waits before a run, unless the next section is due at once.
constexpr auto kPreloadDelay = 16ms;
// The rest between two sections of one preload run, so the event loop gets a turn in between.
constexpr auto kPreloadPause = 16ms;
// Counts all the runs of one prefetchAdjacentSections call, the first included. A reader who keeps
// turning pages therefore gets at most four runs in a row before a fresh one has to be scheduled.
constexpr int kPreloadReruns = 4;
// How often held-back work looks again when there is no gate to wait on.
constexpr auto kBackgroundPoll = 8ms;
// The slice of a build a move waits for, which goes before all background work.
constexpr auto kDemandedSlice = 4ms;
// Steps of freeing a retired layout (a page or a few painters each) per event-loop turn.
constexpr int kReleaseStepsPerTurn = 8;

} // namespace

// Removes the entry as well as returning it, so a caller that wants the section to stay cached has
// to add it again. Adding goes to the back of layouts_, which keeps the vector ordered from the
// longest unused entry to the latest.
NativeReaderSession::LayoutPtr NativeReaderSession::takeCached(int section)
{
    auto found = std::find_if(layouts_.begin(), layouts_.end(), [&](const auto& entry) { return entry.first == section; });
    if (found == layouts_.end()) {
        return nullptr;
    }
    LayoutPtr layout = found->second;
    layouts_.erase(found);
    return layout;
}

// Keeps at most one entry per section. A displaced layout is retired, so its pages are freed in
// slices, unless it is the very layout being put back or the one layout_ still shows.
void NativeReaderSession::putCached(int section, LayoutPtr layout)
{
    LayoutPtr previous = takeCached(section);
    if (previous && previous != layout && previous != layout_) {
        retireLayout(std::move(previous));
    }
    layouts_.emplace_back(section, std::move(layout));
}

std::vector<int> NativeReaderSession::cachedSections() const
{
    std::vector<int> out;
    for (const auto& [section, layout] : layouts_) {
        out.push_back(section);
    }
    return out;
}

// Measures a layout once and remembers the result for as long as that layout lives. trimLayouts
// clears out the entries of layouts that have left the cache.
std::size_t NativeReaderSession::layoutBytes(const LayoutPtr& layout) const
{
    // Keyed by address, so an entry counts only while its own layout lives.
    auto known = layoutSizes_.find(layout.get());
    // A later layout can be allocated at the address of a freed one. The lock then yields null or
    // another pointer, and the stale size is measured afresh instead of being reused.
    if (known != layoutSizes_.end() && known->second.first.lock() == layout) {
        return known->second.second;
    }
    const std::size_t bytes = layouter_->bytesOf(*layout);
    layoutSizes_[layout.get()] = {layout, bytes};
    return bytes;
}

std::size_t NativeReaderSession::cachedLayoutBytes() const
{
    std::size_t total = 0;
    for (const auto& [section, layout] : layouts_) {
        total += layoutBytes(layout);
    }
    return total;
}

std::size_t NativeReaderSession::cachedLayoutBytes(int section) const
{
    const LayoutPtr layout = cachedLayout(section);
    return layout ? layoutBytes(layout) : 0;
}

// Returns the next linear section first and the previous one second; both are empty without a
// layout or in seamless scrolling. A spread can span sections, so the forward search starts after
// its last unit. Example: with sections 1 and 2 on screen and section 3 not linear, the result is
// 4 and 0.
std::pair<std::optional<int>, std::optional<int>> NativeReaderSession::neighbourSections() const
{
    std::pair<std::optional<int>, std::optional<int>> out;
    if (!layout_ || seamlessScroll()) {
        return out;
    }
    const QList<PublicationSection> sections = publication_->sections();
    const int last = spreadUnits_.empty() ? sectionIndex_ : spreadUnits_.back().section;
    for (int section = last + 1; section < sections.size(); ++section) {
        if (sections[section].linear) {
            out.first = section;
            break;
        }
    }
    for (int section = sectionIndex_ - 1; section >= 0; --section) {
        if (sections[section].linear) {
            out.second = section;
            break;
        }
    }
    return out;
}

// Serves a section from the cache, from a build already running, or from a new build that later
// callers can join. A failed build reaches its waiters as the exception. With prefetch set the
// build is not marked as demanded, so it steps aside for moves.
QCoro::Task<NativeReaderSession::LayoutPtr> NativeReaderSession::loadLayout(int section, bool prefetch)
{
    for (;;) {
        LayoutPtr cached = takeCached(section);
        if (cached && layoutMatchesDirection(*cached)) {
            auto stamp = layoutStamps_.find(section);
            // Stamp 0, which buildLayout writes, marks a layout as current. A missing or different
            // stamp means a rebuild, unless the layouts are pinned, when the cached one is used as
            // it is.
            if (layoutsPinned_ || (stamp != layoutStamps_.end() && stamp->second == 0)) {
                // takeCached removed the entry, so this adds no duplicate. It moves the section to
                // the back, where trimLayouts reaches it last among the sections that are not
                // candidates.
                layouts_.emplace_back(section, cached);
                co_return cached;
            }
        }
        if (cached) {
            layoutStamps_.erase(section);
            // The layout on screen loses its cache entry but is not retired: layout_ still needs
            // its pages.
            if (cached != layout_) {
                retireLayout(std::move(cached));
            }
        }
        // The generation is part of the key, so a request made after a settings change cannot join
        // a build begun before it.
        BuildKey key{layoutGeneration_, section};
        if (!prefetch) {
            // A preload of this section may be parked in buildWait behind the gate. Marking the
            // key as demanded and waking the gate lets that same build go on at once, even while
            // prefetching is paused.
            bool added = demandedLayouts_.insert(key).second;
            if (added && backgroundGate_) {
                wakeBackgroundWork();
            }
        }
        SharedFuture<LayoutPtr> build;
        if (auto pending = pendingLayouts_.find(key); pending != pendingLayouts_.end()) {
            build = pending->second;
        } else {
            Completer<LayoutPtr> done;
            build = done.future();
            // Registered before the coroutine starts, because a QCoro task runs at once up to its
            // first suspension. A build that ended straight away would erase its key first, and
            // registering it afterwards would leave a finished build listed as pending.
            pendingLayouts_.emplace(key, build);
            // The lambda captures nothing and takes everything as parameters. Parameters are
            // copied into the coroutine frame, while captures would die with the temporary lambda
            // at the end of this statement.
            [](NativeReaderSession* self, BuildKey key, ReaderLayoutSettings settings,
               Completer<LayoutPtr> done) -> QCoro::Task<> {
                std::exception_ptr failure;
                LayoutPtr built;
                try {
                    built = co_await self->buildLayout(key.second, settings, key.first);
                } catch (...) {
                    failure = std::current_exception();
                }
                // The bookkeeping comes before the completion, so a resumed waiter finds the key
                // no longer pending, its demand gone and the early pages replaced. After a failure
                // built is null, and adoptWholeLayout then just clears up the early pages.
                self->pendingLayouts_.erase(key);
                self->dropDemand(key);
                self->adoptWholeLayout(key, built);
                if (failure) {
                    done.completeError(failure);
                } else {
                    done.complete(built);
                }
            }(this, key, resolvedSettings(), done);
        }
        LayoutPtr built = co_await build;
        // The reading direction can change while the build runs. The next pass then takes the
        // fresh layout out of the cache, finds the mismatch, retires it and builds again with the
        // newly resolved settings.
        if (layoutMatchesDirection(*built)) {
            co_return built;
        }
    }
}

// Loads the document, lays it out in slices, gathers the page spans and then caches all of it in
// one step. The checkpoint can throw LayoutCanceled at any slice border, so nothing is stored
// before the last generation check.
QCoro::Task<NativeReaderSession::LayoutPtr> NativeReaderSession::buildLayout(int section, ReaderLayoutSettings settings,
                                                                             int generation)
{
    // Shared by the checkpoint and buildWait: the one measures the slice from it, the other sets
    // it anew after a wait.
    auto sliceStart = std::make_shared<std::chrono::microseconds>(clock_->now());
    ReaderDocumentPtr document = co_await publication_->loadSection(section);
    // Tested after the document has loaded, since a move may have asked for the section meanwhile.
    // A demanded build skips the queue for the background slice.
    if (!demandedLayouts_.count(BuildKey{generation, section})) {
        co_await backgroundSlice_->enter();
    }
    ReaderLayoutCheckpoint checkpoint = buildCheckpoint(generation, BuildKey{generation, section}, sliceStart);
    // The generation may have changed during the load; this first call then throws before any
    // layout work is done.
    if (auto wait = checkpoint()) {
        co_await std::move(*wait);
    }
    // The engine hands none over for the scrolled flow.
    QPointer<NativeReaderSession> self(this);
    ReaderEarlyPages early = [self, key = BuildKey{generation, section}](std::shared_ptr<ReaderLayout> partial) {
            // Called inside the pass: waiters resume on the next turn of the loop, not here.
            // Pages the waiting move can show end the demand, so the pass gives way at its
            // next checkpoint while the move runs.
            if (self && self->earlyWanted_ && self->earlyWanted_->first == key && self->earlyWanted_->second(*partial)) {
                self->dropDemand(key);
            }
            QTimer::singleShot(0, self, [self, key, partial] {
                if (!self) {
                    return;
                }
                // The build may have ended before this turn of the loop. adoptWholeLayout has then
                // already cleared the key, and storing the pages now would leave an entry behind
                // for a finished build.
                if (!self->pendingLayouts_.count(key)) {
                    self->retireEarlyPages(partial);
                    return;
                }
                // The handover before holds half as many page copies: freed in slices too.
                self->retireEarlyPages(std::exchange(self->earlyLayouts_[key], partial));
                // Taken out of the member first: a resumed loadLayoutUntil pushes its next waiter
                // onto earlyWaiters_, which would upset a loop running over that vector.
                std::vector<Completer<void>> waiters = std::move(self->earlyWaiters_);
                self->earlyWaiters_.clear();
                for (Completer<void>& waiter : waiters) {
                    waiter.complete();
                }
            });
        };
    // Only a move waiting on this build shows early pages: a preload nobody turns into
    // copies none (thousands of page copies, each freed again, in a long section).
    early.wanted = [self, key = BuildKey{generation, section}] {
        return self && self->earlyWanted_ && self->earlyWanted_->first == key;
    };
    LayoutPtr layout = co_await layouter_->layout(document, settings, checkpoint, std::move(early));
    std::vector<int> spans;
    try {
        // Thousands of pages of a long section are looked through a few at a time.
        spans = co_await pageSpansInSteps(layout, checkpoint);
    } catch (...) {
        // A cancel during the span pass leaves a complete layout that nobody will use; it too is
        // freed in slices.
        retireLayout(std::move(layout));
        throw;
    }
    // The last wait is over, so from this check to the return nothing else can run in between.
    // Without it, a layout made with old settings could enter the cache that
    // updateSettingsOperation has just emptied.
    if (layoutGeneration_ != generation) {
        retireLayout(std::move(layout));
        throw detail::LayoutCanceled();
    }
    putCached(section, layout);
    layoutStamps_[section] = 0;
    cachePageSpans(section, std::move(spans));
    co_return layout;
}

// Returns the first early pages that satisfy enough, or the whole layout if that is ready first.
// The caller must therefore expect a partial layout; adoptWholeLayout later swaps in the whole one
// if the pages are still shown. earlyWanted_ holds one request, so a newer call replaces the older
// one.
QCoro::Task<NativeReaderSession::LayoutPtr>
NativeReaderSession::loadLayoutUntil(int section, std::function<bool(const ReaderLayout&)> enough)
{
    Completer<LayoutPtr> whole;
    SharedFuture<LayoutPtr> wholeFuture = whole.future();
    // The full load runs on its own and outlives this call when early pages are returned. Its
    // error travels through the future and is thrown in the loop below if the caller is still
    // waiting.
    [](NativeReaderSession* self, int section, Completer<LayoutPtr> whole) -> QCoro::Task<> {
        try {
            LayoutPtr built = co_await self->loadLayout(section);
            whole.complete(built);
        } catch (...) {
            whole.completeError(std::current_exception());
        }
    }(this, section, whole);
    for (;;) {
        // Cleared on each pass, so no return path leaves a request behind that would make a build
        // go on copying early pages.
        earlyWanted_.reset();
        if (wholeFuture.isDone()) {
            LayoutPtr built = co_await wholeFuture;
            co_return built;
        }
        // Made anew on each pass, because the generation can change while this waits.
        const BuildKey key{layoutGeneration_, section};
        const auto early = earlyLayouts_.find(key);
        if (early != earlyLayouts_.end() && enough(*early->second)) {
            // The move has its page: the rest of the section goes on as background work,
            // which gives way to the next move instead of holding it up.
            dropDemand(early->first);
            LayoutPtr partial = early->second;
            co_return partial;
        }
        earlyWanted_.emplace(key, enough);
        // The demand may have been dropped when an earlier handover was enough for another move.
        // Without it the build would count as background work and step aside for the very move
        // that waits on it.
        if (pendingLayouts_.count(key) && demandedLayouts_.insert(key).second && backgroundGate_) {
            wakeBackgroundWork();
        }
        Completer<void> more;
        earlyWaiters_.push_back(more);
        Completer<void> either;
        // Both the whole build and the next handover call this. The second call must find the
        // completer done and leave it alone, and the loop then looks afresh at which of the two
        // arrived.
        auto settle = [either]() mutable {
            if (!either.isCompleted()) {
                either.complete();
            }
        };
        wholeFuture.then(settle);
        more.future().then(settle);
        SharedFuture<void> next = either.future();
        co_await next;
    }
}

// Page is an index from 0. Example: page 5 needs more than 6 early pages, so 7 pages with indices
// 0 to 6 are the first handover that passes.
std::function<bool(const ReaderLayout&)> NativeReaderSession::holdsPage(int page)
{
    // One page more than asked: the last early page is the one a later handover may redo.
    return [page](const ReaderLayout& early) { return int(early.pages().size()) > page + 1; };
}

// Takes the count from the spans of a built layout first, then from the book's pagination.
// Revision 0 marks each source as current; a source with another revision is passed over, and the
// result is empty when neither knows the section.
std::optional<int> NativeReaderSession::knownPageCount(int section) const
{
    if (pageSpanRevision_ == 0) {
        if (const auto spans = pageSpanCache_.find(section); spans != pageSpanCache_.end()) {
            return int(spans->second.size());
        }
    }
    if (paginationRevision_ == 0) {
        const auto& numbers = pagination_.pageNumbers();
        if (const auto pages = numbers.find(section); pages != numbers.end()) {
            return int(pages->second.size());
        }
    }
    return std::nullopt;
}

// Runs when a build ends and puts the whole layout in place of its early pages wherever they are
// shown. A null built stands for a failed or cancelled build. Without early pages for the key
// there is nothing to swap or free.
void NativeReaderSession::adoptWholeLayout(BuildKey key, const LayoutPtr& built)
{
    const auto early = earlyLayouts_.find(key);
    if (early == earlyLayouts_.end()) {
        return;
    }
    // Early pages of a long section are thousands of page copies: dropping the last hold
    // on them here would free them all in one step, so they are freed in slices instead.
    std::vector<LayoutPtr> replaced{std::move(early->second)};
    earlyLayouts_.erase(early);
    // Early pages from older generations are swept up as well: lookups use the current generation,
    // so no request can find them again.
    for (auto it = earlyLayouts_.begin(); it != earlyLayouts_.end();) {
        if (it->first.first != layoutGeneration_) {
            replaced.push_back(std::move(it->second));
            it = earlyLayouts_.erase(it);
        } else {
            ++it;
        }
    }
    const auto retireReplaced = [&] {
        for (LayoutPtr& layout : replaced) {
            if (layout != built) {
                retireEarlyPages(std::move(layout));
            }
        }
    };
    // Any early pages of this build, not only the latest: a move shows the first handover
    // while the pass goes on handing more over.
    const auto ofThisBuild = [&](int section, const LayoutPtr& layout) {
        return layout && layout->partial() && section == key.second && key.first == layoutGeneration_;
    };
    // The shown layout and the units of a spread are checked separately, since the early pages may
    // appear in a second unit while layout_ belongs to another section.
    bool shown = ofThisBuild(sectionIndex_, layout_);
    for (const ReaderSpreadUnit& unit : spreadUnits_) {
        shown = shown || ofThisBuild(unit.section, unit.layout);
    }
    if (!shown || !built) {
        // When the rest failed or was given up, the early pages stay until the next move,
        // and a turn past them asks for the section again.
        retireReplaced();
        return;
    }
    // The same pages, now with the whole section behind them: the count and the place in
    // the book are published again.
    if (ofThisBuild(sectionIndex_, layout_)) {
        // The exchange moves the old pages into replaced, so this is not their last hold and they
        // are not freed all at once here.
        replaced.push_back(std::exchange(layout_, built));
    }
    for (ReaderSpreadUnit& unit : spreadUnits_) {
        if (ofThisBuild(unit.section, unit.layout)) {
            replaced.push_back(std::exchange(unit.layout, built));
        }
    }
    // Has to follow the exchanges: retireEarlyPages leaves alone whatever is still shown, so an
    // earlier call would skip these pages.
    retireReplaced();
    if (!isClosing_) {
        enqueue<void>([this, built] { return republish(built); }, false);
    }
}

// Runs later as a queued operation, by which time a move may have shown something else. It
// publishes only if the whole layout is still on screen.
QCoro::Task<> NativeReaderSession::republish(LayoutPtr built)
{
    if (layout_ == built || std::any_of(spreadUnits_.begin(), spreadUnits_.end(),
                                        [&](const ReaderSpreadUnit& unit) { return unit.layout == built; })) {
        co_await publish(true);
    }
}

// Makes the function a layout pass calls between its steps. An empty result means go on, a task
// means await it first, and LayoutCanceled means the generation has moved on. Example: a demanded
// build 3 ms into its slice goes on, and at 4 ms it has to wait; other builds ask the shared
// background slice instead.
ReaderLayoutCheckpoint NativeReaderSession::buildCheckpoint(int generation, BuildKey key,
                                                            std::shared_ptr<std::chrono::microseconds> sliceStart)
{
    return [this, generation, key, sliceStart]() -> std::optional<QCoro::Task<>> {
        bool current = generation == layoutGeneration_;
        const bool demanded = demandedLayouts_.count(key) != 0;
        // Being paused or busy holds back just the builds no move waits for. A closing session
        // does not park builds here, as nothing might wake them again.
        bool stepAside = !isClosing_ && current && (prefetchPauses_ > 0 || busy_) && !demanded;
        if (!stepAside) {
            if (!current) {
                throw detail::LayoutCanceled();
            }
            // A build a move waits for keeps a slice of its own: background work steps
            // aside for the move anyway.
            if (demanded ? clock_->now() - *sliceStart < kDemandedSlice : backgroundSlice_->mayContinue()) {
                return std::nullopt;
            }
        }
        return buildWait(generation, key, sliceStart);
    };
}

// Waits out pauses and moves first, then gets a new slice. The generation is tested after both
// waits, because a settings change can happen during either.
QCoro::Task<> NativeReaderSession::buildWait(int generation, BuildKey key,
                                             std::shared_ptr<std::chrono::microseconds> sliceStart)
{
    // A wake is no promise that the way is free: the gate also opens for another section's demand,
    // and the poll simply runs out. The conditions are therefore tested again each time.
    while (!isClosing_ && generation == layoutGeneration_ && (prefetchPauses_ > 0 || busy_)
           && !demandedLayouts_.count(key)) {
        co_await waitForBackgroundWork();
    }
    if (generation != layoutGeneration_) {
        throw detail::LayoutCanceled();
    }
    if (demandedLayouts_.count(key)) {
        if (clock_->now() - *sliceStart < kDemandedSlice) {
            co_return;
        }
        // A sleep of zero hands one turn to the event loop, so input and painting get in between
        // two slices of a demanded build.
        co_await clock_->sleep(0ms);
    } else {
        co_await backgroundSlice_->enter();
    }
    if (generation != layoutGeneration_) {
        throw detail::LayoutCanceled();
    }
    *sliceStart = clock_->now();
}

// A nonzero revision marks the cached spans as outdated. They are cleared when the first new ones
// arrive, and setting the revision to 0 makes the cache count again for knownPageCount.
void NativeReaderSession::cachePageSpans(int section, std::vector<int> spans)
{
    if (pageSpanRevision_ != 0) {
        pageSpanCache_.clear();
        pageSpanRevision_ = 0;
    }
    pageSpanCache_[section] = std::move(spans);
}

// Evicts until both limits hold. Sections that are no preload candidates go first, the longest
// unused leading; candidates follow from the least wanted to the most. Does nothing while the
// layouts are pinned.
void NativeReaderSession::trimLayouts()
{
    if (layoutsPinned_) {
        return;
    }
    std::vector<int> candidates = prefetchCandidates();
    std::set<int> candidateSet(candidates.begin(), candidates.end());
    std::vector<int> order;
    for (const auto& [section, layout] : layouts_) {
        if (!candidateSet.count(section)) {
            order.push_back(section);
        }
    }
    // Candidates come in order of preference, so they are walked backwards. Example: candidates 6,
    // 7, 4 around section 5 are added as 4, 7, 6, although 4 and 6 are spared below when they are
    // neighbours.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        if (std::any_of(layouts_.begin(), layouts_.end(), [&](const auto& entry) { return entry.first == *it; })) {
            order.push_back(*it);
        }
    }
    std::map<int, const ReaderDocument*> visible = visibleDocuments();
    const auto [next, previous] = neighbourSections();
    std::size_t bytes = cachedLayoutBytes();
    for (int section : order) {
        if (layouts_.size() <= kKeptLayouts && bytes <= kKeptLayoutBytes) {
            break;
        }
        // Sections on screen, kept sections and both neighbours are passed over whatever their
        // size, so the loop can end above the limits.
        if (section == sectionIndex_ || keptSections_.count(section) || visible.count(section) || section == next
            || section == previous) {
            continue;
        }
        LayoutPtr evicted = takeCached(section);
        layoutStamps_.erase(section);
        if (evicted) {
            // The minimum keeps the unsigned total from wrapping below zero.
            bytes -= std::min(bytes, layoutBytes(evicted));
            retireLayout(std::move(evicted));
        }
    }
    // Sizes of layouts no longer cached are not asked for again.
    for (auto it = layoutSizes_.begin(); it != layoutSizes_.end();) {
        const bool cached = std::any_of(layouts_.begin(), layouts_.end(),
                                        [&](const auto& entry) { return entry.second.get() == it->first; });
        it = cached ? std::next(it) : layoutSizes_.erase(it);
    }
}

// Maps the shown sections to their documents. In seamless scrolling it adds the cached sections
// that overlap the viewport: at offset 1000 with an extent of 800, those starting before 1800 and
// ending after 1000. The pointers are borrowed and last no longer than the layouts that hold the
// documents.
std::map<int, const ReaderDocument*> NativeReaderSession::visibleDocuments() const
{
    std::map<int, const ReaderDocument*> out;
    if (layout_) {
        out[sectionIndex_] = &layout_->document();
    }
    for (const ReaderSpreadUnit& unit : spreadUnits_) {
        out[unit.section] = &unit.layout->document();
    }
    if (seamlessScroll()) {
        const double end = seamlessOffset_ + scrollViewportExtent();
        for (const auto& [section, placed] : scrollSections_) {
            if (placed.start < end && seamlessOffset_ < placed.end()) {
                if (LayoutPtr layout = cachedLayout(section)) {
                    out[section] = &layout->document();
                }
            }
        }
    }
    return out;
}

// Lists the sections worth preloading, the ones ahead first and then the ones behind, nearest
// first on each side. It goes on ahead until three screens' worth of columns are covered, and one
// screen's worth behind.
std::vector<int> NativeReaderSession::prefetchCandidates() const
{
    std::vector<int> out;
    if (!layout_) {
        return out;
    }
    if (seamlessScroll()) {
        return seamlessPrefetchCandidates();
    }
    const QList<PublicationSection> sections = publication_->sections();
    std::set<int> visible{sectionIndex_};
    for (const ReaderSpreadUnit& unit : spreadUnits_) {
        visible.insert(unit.section);
    }
    // Visible sections use up cache places too: with 2 of them shown, 10 - 2 leaves 8 to preload.
    int budget = std::max(0, int(kKeptLayouts) - int(visible.size()));
    int columns = std::max(1, settings_.columns);
    auto cachedPages = [&](int section) {
        for (const auto& [cachedSection, layout] : layouts_) {
            if (cachedSection == section) {
                return int(layout->pages().size());
            }
        }
        // A section not yet laid out counts as one page. Its true count shows up once it is
        // cached, which is why prefetchRun asks for the candidates again after each load.
        return 1;
    };
    ReaderSpreadUnit last = spreadUnits_.empty() ? ReaderSpreadUnit{sectionIndex_, pageIndex_, layout_} : spreadUnits_.back();
    // The nearest linear section on either side is always a candidate, however many pages
    // are left on this side of it: a turn into it must never wait for its layout.
    int available = int(last.layout->pages().size()) - last.page - 1;
    bool first = true;
    for (int section = last.section + 1;
         section < sections.size() && (first || available < columns * 3) && budget > 0; ++section) {
        if (!sections[section].linear) {
            continue;
        }
        out.push_back(section);
        first = false;
        --budget;
        available += cachedPages(section);
    }
    // Going back, the pages before the current one count, and pageIndex_ is that number.
    available = pageIndex_;
    first = true;
    for (int section = sectionIndex_ - 1; section >= 0 && (first || available < columns) && budget > 0; --section) {
        if (!sections[section].linear) {
            continue;
        }
        out.push_back(section);
        first = false;
        --budget;
        available += cachedPages(section);
    }
    return out;
}

// ---- Letting go of layouts ----

void NativeReaderSession::retireEarlyPages(LayoutPtr early)
{
    // Pages still on screen stay alive here; adoptWholeLayout retires them once the whole layout
    // has taken their place.
    const bool shown = early == layout_ || std::any_of(spreadUnits_.begin(), spreadUnits_.end(),
                                                       [&](const ReaderSpreadUnit& unit) { return unit.layout == early; });
    if (!shown) {
        retireLayout(std::move(early));
    }
}

// Queues a layout for freeing in small steps and starts the release run if none is going. A run
// already under way picks up new entries by itself.
void NativeReaderSession::retireLayout(LayoutPtr layout)
{
    // The same layout can be let go several times, from the cache, layout_ and a spread unit in
    // turn. A second entry in the queue would raise its use count and make it look held elsewhere.
    if (!layout || std::find(retired_.begin(), retired_.end(), layout) != retired_.end()) {
        return;
    }
    retired_.push_back(std::move(layout));
    if (!releasing_) {
        Completer<void> done;
        // Set before the coroutine starts, so a further retireLayout finds a run in progress and
        // does not begin a second one.
        releasing_ = done.future();
        releaseRetired(QPointer<NativeReaderSession>(this), backgroundSlice_, done);
    }
}

// Works through retired_ a few steps per turn, after the builds that moves wait for. The slice is
// held by its own shared pointer and self is tested after the waits, since the session can be
// destroyed during any of them.
QCoro::Task<> NativeReaderSession::releaseRetired(QPointer<NativeReaderSession> self,
                                                  std::shared_ptr<ReaderBackgroundSlice> slice, Completer<void> done)
{
    // A wake later: whoever let go of a layout may still hold it until its step ends.
    co_await slice->nextWake();
    co_await afterDemandedBuilds(self);
    co_await slice->enter();
    int steps = 0;
    // Counts a step and tells whether this turn is over, by the number of steps or by the time
    // used.
    const auto step = [&]() -> bool { return ++steps >= kReleaseStepsPerTurn || !slice->mayContinue(); };
    while (self && !self->retired_.empty()) {
        LayoutPtr layout = std::move(self->retired_.front());
        self->retired_.pop_front();
        // The queue's hold was moved into this variable, so a count of 1 means nobody else owns
        // the layout.
        if (layout.use_count() > 1) {
            // Still shown or held elsewhere: its other owner frees it.
            layout->dispose();
            continue;
        }
        bool more = true;
        while (more) {
            more = layout->releaseSome(1);
            if (step()) {
                mergeFreedBlocks();
                co_await slice->nextWake();
                co_await afterDemandedBuilds(self);
                co_await slice->enter();
                steps = 0;
            }
        }
        layout.reset();  // the layout itself, and its document when it was the last to hold it
        mergeFreedBlocks();
    }
    // No wait lies between finding the queue empty and this reset, so no layout can slip in
    // unnoticed. It comes before the completion, so that waitForReleases sees the run as over.
    if (self) {
        self->releasing_.reset();
    }
    done.complete();
}

// Holds releases back until no demanded build is left, the session closes or it is gone. The test
// is repeated after each wake, because a new demand may have come before this resumes.
QCoro::Task<> NativeReaderSession::afterDemandedBuilds(QPointer<NativeReaderSession> self)
{
    while (self && !self->isClosing_ && !self->demandedLayouts_.empty()) {
        if (!self->demandsSettled_) {
            self->demandsSettled_.emplace();
        }
        // Kept in a local, so the wait does not depend on the member, which wakeReleases resets.
        SharedFuture<void> settled = self->demandsSettled_->future();
        co_await settled;
    }
}

// Taking back a demand has to come with this wake, or releases parked in afterDemandedBuilds would
// sleep on. A key that is not there does no harm: early pages may have ended the demand before the
// build itself does.
void NativeReaderSession::dropDemand(BuildKey key)
{
    demandedLayouts_.erase(key);
    if (demandedLayouts_.empty()) {
        wakeReleases();
    }
}

void NativeReaderSession::wakeReleases()
{
    if (demandsSettled_) {
        // Moved out and reset before completing, so a release that resumes and finds a new demand
        // can set up its own completer.
        Completer<void> settled = std::move(*demandsSettled_);
        demandsSettled_.reset();
        settled.complete();
    }
}

QCoro::Task<> NativeReaderSession::waitForReleases()
{
    // A new run may have started by the time this resumes, hence the loop.
    while (releasing_) {
        SharedFuture<void> running = *releasing_;
        co_await running;
    }
}

// ---- The background gate ----

std::function<void()> NativeReaderSession::pausePrefetch()
{
    // The first pause sets up the gate that background work waits on; pauses nested inside it
    // share that gate.
    if (prefetchPauses_ == 0) {
        backgroundGate_.emplace();
    }
    ++prefetchPauses_;
    cancelTimer(prefetchTimer_);
    QPointer<NativeReaderSession> self(this);
    // Shared by all copies of the returned function, so calling it twice counts once. Example:
    // with two pauses held, ending the first one twice leaves the count at 1 and not at 0.
    auto used = std::make_shared<bool>(false);
    return [self, used] {
        if (*used || !self) {
            return;
        }
        *used = true;
        if (--self->prefetchPauses_ == 0) {
            self->wakeBackgroundWork();
            self->schedulePrefetch();
        }
    };
}

// Lets the waiting work go and look at its conditions again. While a pause still stands, a fresh
// gate is put up first, so work that is not demanded finds something to wait on; a demanded build
// passes.
void NativeReaderSession::wakeBackgroundWork()
{
    std::optional<Completer<void>> gate = std::move(backgroundGate_);
    backgroundGate_.reset();
    if (prefetchPauses_ >= 1) {
        backgroundGate_.emplace();
    }
    if (gate && !gate->isCompleted()) {
        gate->complete();
    }
}

QCoro::Task<> NativeReaderSession::waitForBackgroundWork()
{
    // Without a pause there is no gate, for instance when busy_ alone holds the work back, so the
    // state is polled.
    if (backgroundGate_) {
        SharedFuture<void> gate = backgroundGate_->future();
        co_await gate;
    } else {
        co_await backgroundPause(kBackgroundPoll);
    }
}

QCoro::Task<> NativeReaderSession::backgroundPause(std::chrono::milliseconds duration)
{
    // Close waits for the background runs; it must not wait out their pauses too.
    co_await untilDoneOrCancelled(clock_->sleep(duration), closing_.future());
}

// ---- Preloading ----

void NativeReaderSession::schedulePrefetch()
{
    // A pending timer already covers this request. While paused nothing is scheduled, as the end
    // of the last pause calls here again.
    if (isClosing_ || prefetchPauses_ >= 1 || phase_ != ReaderSessionPhase::ready || prefetchTimer_) {
        return;
    }
    if (nextSectionDue()) {
        prefetchAdjacentSections();
        return;
    }
    prefetchTimer_ = clock_->schedule(kPreloadDelay, [this] {
        // Cleared first, or schedulePrefetch would take the fired timer for a pending one.
        prefetchTimer_ = nullptr;
        prefetchAdjacentSections();
    });
}

// Tells whether the next section should be fetched without the usual delay. Example: with 2
// columns and 20 pages, index 14 leaves 5 pages, below 6, so it is due; index 13 leaves 6 and it
// is not. A section already cached or being built is not due.
bool NativeReaderSession::nextSectionDue() const
{
    if (!layout_ || layout_->continuousPage() || prefetching_) {
        return false;
    }
    const std::optional<int> next = neighbourSections().first;
    if (!next || cachedLayout(*next) || pendingLayouts_.count(BuildKey{layoutGeneration_, *next})) {
        return false;
    }
    // A title page or a chapter's last pages: the next turns enter the next section.
    const ReaderSpreadUnit last = spreadUnits_.empty() ? ReaderSpreadUnit{sectionIndex_, pageIndex_, layout_}
                                                       : spreadUnits_.back();
    const int left = int(last.layout->pages().size()) - last.page - 1;
    return left < std::max(1, settings_.columns) * 3;
}

// Keeps to one run at a time. A call during a run sets prefetchAgain_ and gets the same future,
// which completes after any reruns.
SharedFuture<void> NativeReaderSession::prefetchAdjacentSections()
{
    if (isClosing_ || !layout_) {
        return SharedFuture<void>::ready();
    }
    if (prefetching_) {
        prefetchAgain_ = true;
        return *prefetching_;
    }
    cancelTimer(prefetchTimer_);
    Completer<void> done;
    prefetching_ = done.future();
    [](NativeReaderSession* self, Completer<void> done) -> QCoro::Task<> {
        // A move during a run leaves it preloading around the old place; whoever asked
        // meanwhile waits on it for the new one, so it runs again for them.
        int stamp = self->locationStamp_;
        for (int run = 0; run < kPreloadReruns; ++run) {
            // Cleared before the run, so afterwards it tells whether somebody asked during this
            // run.
            self->prefetchAgain_ = false;
            stamp = self->locationStamp_;
            const int generation = self->layoutGeneration_;
            const int scrolled = self->scrollGeneration_;
            // Errors stop here: the steps after the loop must still reset prefetching_ and
            // complete the future, or later calls would wait on a run that has ended.
            try {
                if (self->seamlessScroll()) {
                    co_await self->prefetchScrollRun(generation);
                } else {
                    co_await self->prefetchRun(generation);
                }
            } catch (...) {
            }
            const bool moved = self->locationStamp_ != stamp || self->layoutGeneration_ != generation
                || self->scrollGeneration_ != scrolled;
            // A rerun needs both a change of place or layout and a request made meanwhile. A move
            // alone is dealt with after the loop.
            if (!moved || !self->prefetchAgain_ || self->isClosing_ || self->prefetchPauses_ >= 1 || self->phase_ != ReaderSessionPhase::ready
                || !self->layout_) {
                break;
            }
        }
        // Reset before scheduling, because nextSectionDue and prefetchAdjacentSections both treat
        // a set future as a run in progress.
        self->prefetching_.reset();
        if (self->locationStamp_ != stamp) {
            self->schedulePrefetch();
        }
        done.complete();
    }(this, done);
    return done.future();
}

// Loads one candidate after another, choosing afresh each time because loaded layouts and moves
// change the list. It ends when all candidates were tried, the cache is full, the generation
// changes or the session closes.
QCoro::Task<> NativeReaderSession::prefetchRun(int generation)
{
    // Remembers failed sections too, so one that cannot be laid out is not asked for again and
    // again within a run.
    std::set<int> tried;
    for (;;) {
        while ((busy_ || prefetchPauses_ >= 1) && !isClosing_ && generation == layoutGeneration_) {
            co_await waitForBackgroundWork();
        }
        if (isClosing_ || generation != layoutGeneration_) {
            co_return;
        }
        std::optional<int> next;
        for (int candidate : prefetchCandidates()) {
            if (!tried.count(candidate)) {
                next = candidate;
                break;
            }
        }
        if (!next) {
            co_return;
        }
        const auto [after, before] = neighbourSections();
        // The two neighbours are loaded whatever the cache already holds, since trimLayouts spares
        // them.
        if (*next != after && *next != before && cachedLayoutBytes() >= kKeptLayoutBytes) {
            // Anything further would only be evicted again.
            co_return;
        }
        tried.insert(*next);
        try {
            co_await loadLayout(*next, true);
        } catch (const detail::LayoutCanceled&) {
            // The settings have changed, so the remaining candidates of this run are outdated as
            // well. Other errors are logged and the next candidate gets its turn.
            co_return;
        } catch (const std::exception& error) {
            diagnose(QStringLiteral("Preload section %1: %2").arg(*next).arg(errorText(error)));
        }
        if (!busy_) {
            trimLayouts();
        }
        co_await backgroundPause(kPreloadPause);
    }
}

// ---- Settings ----

QCoro::Task<> NativeReaderSession::updateSettingsOperation(ReaderLayoutSettings settings)
{
    // Without a location there is nothing to lay out again, so the settings are simply stored for
    // later.
    if (!location_) {
        settings_ = settings;
        co_return;
    }
    // All the state a failed change has to put back. The initialiser fills it by position, so its
    // values must keep the order of the members.
    struct Saved {
        ReaderLayoutSettings settings;
        ReaderSessionPhase phase;
        std::exception_ptr error;
        std::optional<ReaderLocation> location;
        LayoutPtr layout;
        int pageIndex;
        int sectionIndex;
        std::optional<ReaderLayoutPage> spreadPage;
        std::vector<ReaderSpreadUnit> spreadUnits;
        double scrollOffset;
        std::optional<ReaderLayoutPage> scrollPage;
        std::map<int, ReaderScrollSection> scrollSections;
        double seamlessOffset;
        int scrollAnchorSection;
        bool horizontalScroll;
        bool reverseScroll;
        std::vector<std::pair<int, LayoutPtr>> layouts;
        std::map<int, int> stamps;
        std::optional<std::tuple<double, double, double, bool>> environment;
        bool probed;
        std::optional<ReaderDirectionEvidence> evidence;
        bool rightToLeft;
    } saved{settings_,    phase_,       error_,   location_,       layout_,    pageIndex_,
            sectionIndex_, spreadPage_, spreadUnits_, scrollOffset_, scrollPage_, scrollSections_,
            seamlessOffset_, scrollAnchorSection_, horizontalScroll_, reverseScroll_, layouts_, layoutStamps_,
            directionEnvironment_,
            probedRightToLeft_, directionEvidence_, rightToLeft_};
    // Has to come after the state is saved, as it may overwrite the direction environment, the
    // probe result and the evidence.
    bool resolved = resolveAutoDirection(settings);
    ++scrollGeneration_;
    keptSections_.clear();
    cancelTimer(prefetchTimer_);
    // Running builds see the new number at their next checkpoint and cancel themselves.
    ++layoutGeneration_;
    invalidatePagination(saved.settings.hasSamePaginationAs(settings) && pageSpanRevision_ == 0);
    // Dropped without retiring, because saved still holds these layouts for a possible return.
    layouts_.clear();
    layoutStamps_.clear();
    settings_ = settings;
    rightToLeft_ = resolved;
    assets_->punctuationMetrics().clear();
    // A copy, since navigating may replace location_ while the string is in use.
    QString start = location_->location;
    try {
        co_await navigate(start);
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        // Raised a second time, so builds begun with the rejected settings cannot finish into the
        // restored cache.
        ++layoutGeneration_;
        invalidatePagination();
        // These were built for the settings being given up. They are retired before the saved
        // cache takes their place.
        for (auto& [section, layout] : layouts_) {
            retireLayout(std::move(layout));
        }
        layouts_ = saved.layouts;
        layoutStamps_ = saved.stamps;
        settings_ = saved.settings;
        rightToLeft_ = saved.rightToLeft;
        directionEnvironment_ = saved.environment;
        probedRightToLeft_ = saved.probed;
        directionEvidence_ = saved.evidence;
        layout_ = saved.layout;
        pageIndex_ = saved.pageIndex;
        sectionIndex_ = saved.sectionIndex;
        spreadPage_ = saved.spreadPage;
        spreadUnits_ = saved.spreadUnits;
        scrollOffset_ = saved.scrollOffset;
        scrollPage_ = saved.scrollPage;
        scrollSections_ = saved.scrollSections;
        seamlessOffset_ = saved.seamlessOffset;
        scrollAnchorSection_ = saved.scrollAnchorSection;
        horizontalScroll_ = saved.horizontalScroll;
        reverseScroll_ = saved.reverseScroll;
        location_ = saved.location;
        phase_ = saved.phase;
        error_ = saved.error;
        notify();
        schedulePrefetch();
        schedulePagination();
        std::rethrow_exception(failure);
    }
    // The new layouts are in place and the old ones can go. The same layout may come up in the
    // cache, as the shown one and in a spread; retireLayout ignores the repeats.
    for (auto& [section, layout] : saved.layouts) {
        retireLayout(layout);
    }
    retireLayout(saved.layout);
    for (ReaderSpreadUnit& unit : saved.spreadUnits) {
        retireLayout(unit.layout);
    }
}

// ---- Direction ----

bool NativeReaderSession::resolveAutoDirection(const ReaderLayoutSettings& settings)
{
    // With a direction set by hand nothing has to be worked out, and resolvedSettings then passes
    // the settings on unchanged.
    if (settings.readDirection != QStringLiteral("auto")) {
        return false;
    }
    // A chosen writing mode settles it alone: the vertical ones give true, any other gives false,
    // and neither the book nor the probe is asked.
    if (settings.writingMode != QStringLiteral("original")) {
        return settings.writingMode == QStringLiteral("vertical") || settings.writingMode == QStringLiteral("vertical-rl")
            || settings.writingMode == QStringLiteral("vertical-lr");
    }
    std::tuple<double, double, double, bool> environment{settings.viewport.width(), settings.viewport.height(),
                                                         settings.fontSize, settings.isDark};
    // A probe result holds just for the viewport, font size and theme it was found with; a change
    // in any of them discards it.
    if (directionEnvironment_ != environment) {
        directionEnvironment_ = environment;
        probedRightToLeft_ = false;
        directionEvidence_.reset();
    }
    // The book's own declaration goes before the probe, and any value other than "rtl" counts as
    // not right to left.
    if (const auto& declared = publication_->metadata().declaredDirection) {
        return *declared == QStringLiteral("rtl");
    }
    return probedRightToLeft_;
}

// Turns the automatic direction into what a build gets: "rtl", or "auto" when it is not right to
// left. layoutMatchesDirection reads this value back from a finished layout, so the two must
// change together.
ReaderLayoutSettings NativeReaderSession::resolvedSettings() const
{
    if (settings_.readDirection != QStringLiteral("auto")) {
        return settings_;
    }
    bool declared = settings_.writingMode == QStringLiteral("original") && bookDeclaresDirection();
    bool rtl = rightToLeft_;
    return settings_.copyWith([&](ReaderLayoutSettings& copy) {
        copy.readDirection = rtl ? QStringLiteral("rtl") : QStringLiteral("auto");
        copy.declaredDirection = declared;
    });
}

// Tells whether a layout still fits the resolved direction. Example: a horizontal layout built as
// "auto" stops matching once rightToLeft_ turns true, and loadLayout then builds it again.
// Vertical layouts match either way.
bool NativeReaderSession::layoutMatchesDirection(const ReaderLayout& layout) const
{
    if (settings_.readDirection != QStringLiteral("auto") || settings_.writingMode != QStringLiteral("original")
        || layout.isVertical()) {
        return true;
    }
    return (layout.settings().readDirection == QStringLiteral("rtl")) == rightToLeft_;
}

// Finds the direction of a book that does not declare one, first from stored evidence and then by
// probing. It has nothing to do once the direction is known to be right to left.
QCoro::Task<> NativeReaderSession::probeOpeningDirection()
{
    if (settings_.readDirection != QStringLiteral("auto") || settings_.writingMode != QStringLiteral("original")
        || isTxt() || bookDeclaresDirection() || rightToLeft_) {
        co_return;
    }
    std::optional<ReaderDirectionEvidence> stored;
    if (callbacks_.loadDirection) {
        stored = co_await callbacks_.loadDirection(settings_);
    }
    // The session may have begun to close while the stored evidence was loading.
    if (isClosing_) {
        throw detail::LayoutCanceled();
    }
    const QList<PublicationSection> sections = publication_->sections();
    // Stored evidence counts only if its section still exists and has the same path. Otherwise the
    // index might point at a different text, and the book is probed again.
    if (stored && stored->section >= 0 && stored->section < sections.size()
        && sections[stored->section].resource.path == stored->path) {
        directionEvidence_ = stored;
        probedRightToLeft_ = stored->rtl;
        rightToLeft_ = stored->rtl;
        co_return;
    }
    // The probe gets a callback that throws once the session is closing, which lets it stop
    // partway.
    std::optional<ReaderDirectionEvidence> found = co_await directionProbe_->probe(publication_, settings_, [this] {
        if (isClosing_) {
            throw detail::LayoutCanceled();
        }
    });
    if (found) {
        rememberDirection(found->section, found->rtl, found->source);
    }
}

void NativeReaderSession::rememberDirection(int section, bool rtl, const QString& source)
{
    const QList<PublicationSection> sections = publication_->sections();
    // An index out of range is recorded with an empty path.
    QString path = section >= 0 && section < sections.size() ? sections[section].resource.path : QString();
    ReaderDirectionEvidence evidence{section, path, rtl, source};
    directionEvidence_ = evidence;
    probedRightToLeft_ = rtl;
    // Cached layouts are left as they are; loadLayout drops those of the other direction when they
    // are next asked for.
    rightToLeft_ = rtl;
    if (!callbacks_.saveDirection) {
        return;
    }
    // Saves form a chain: each one waits for the one before, so the latest evidence is written
    // last.
    Completer<void> link;
    SharedFuture<void> before = directionSaves_;
    directionSaves_ = link.future();
    // The settings and evidence are passed by value, so a change made while this save waits its
    // turn does not alter what is stored.
    [](NativeReaderSession* self, SharedFuture<void> before, Completer<void> link, ReaderLayoutSettings settings,
       ReaderDirectionEvidence evidence) -> QCoro::Task<> {
        co_await before;
        try {
            co_await self->callbacks_.saveDirection(settings, evidence);
        } catch (const std::exception& error) {
            self->diagnose(QStringLiteral("Direction cache: ") + errorText(error));
        }
        // Reached after a logged error as well, so one failed save does not block the ones behind
        // it.
        link.complete();
    }(this, before, link, settings_, evidence);
}
