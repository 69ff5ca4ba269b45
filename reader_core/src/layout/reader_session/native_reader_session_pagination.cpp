// Whole-book pagination: counts every linear section's pages between the session's moves.
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "reader_core/src/document/reader_document_release.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/page_layout/page_spans_in_steps.h"
#include "reader_core/src/mobi/mobi_publication.h"
#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/txt/txt_publication.h"
#include "reader_core/src/txt/txt_source.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// The count starts 250 ms after it is scheduled and reports progress about every 500 ms. Working 4
// ms and then pausing 12 ms keeps it to roughly a quarter of the reader's thread.
constexpr auto kPaginationStart = 250ms;
constexpr auto kPaginationNotice = 500ms;
constexpr auto kPaginationPause = 12ms;
constexpr auto kWorkSlice = 4ms;

// Lets the publication drop its parsed copy of a section (each format keeps a few).
void releaseParsedSection(ReaderPublication& publication, int section)
{
    // A publication of another format is left as it is.
    if (auto* epub = dynamic_cast<EpubPublication*>(&publication)) {
        epub->releaseSection(section);
    } else if (auto* mobi = dynamic_cast<MobiPublication*>(&publication)) {
        mobi->releaseSection(section);
    } else if (auto* txt = dynamic_cast<TxtPublication*>(&publication)) {
        txt->source()->releaseBlock(section);
    }
}

} // namespace

std::optional<int> NativeReaderSession::bookPageNumber() const
{
    // A non-zero revision means the counts belong to earlier settings, so no number is given
    // rather than an outdated one.
    if (paginationRevision_ != 0) {
        return std::nullopt;
    }
    return pagination_.pageFor(sectionIndex_, pageIndex_);
}

bool NativeReaderSession::paginationSeamless(const ReaderLayoutSettings& settings) const
{
    // Scrolled flow ignores the seamless setting.
    return settings.seamlessChapters && settings.flowMode != QStringLiteral("scrolled");
}

void NativeReaderSession::schedulePagination()
{
    // Arms the timer just for an idle count with a layout present. An armed timer is left alone,
    // so repeated calls do not keep putting off the start.
    if (isClosing_ || !layout_ || paginationRun_ || pagination_.phase() != ReaderPaginationPhase::idle
        || paginationTimer_) {
        return;
    }
    paginationTimer_ = clock_->schedule(kPaginationStart, [this] {
        // Cleared first, so that the timer no longer counts as pending once it has fired.
        paginationTimer_ = nullptr;
        startPagination();  // its outcome lives in `pagination`
    });
}

// Callers share one run: a second call while counting gets the same future, and a finished,
// current count gives one that is already done. A session that is not open is reported through a
// failed future, not a throw.
SharedFuture<void> NativeReaderSession::startPagination()
{
    if (isClosing_ || !layout_) {
        return SharedFuture<void>::failed(std::make_exception_ptr(StateError(QStringLiteral("Reader session is not open"))));
    }
    cancelTimer(paginationTimer_);
    if (pagination_.phase() == ReaderPaginationPhase::ready && paginationRevision_ == 0) {
        return SharedFuture<void>::ready();
    }
    if (paginationRun_) {
        return *paginationRun_;
    }
    Completer<void> done;
    paginationRun_ = done.future();
    // The lambda captures nothing and takes its state as parameters, which live in the coroutine
    // frame; captures would die with the temporary lambda at the first suspension.
    [](NativeReaderSession* self, Completer<void> done) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await self->calculateBookPages();
        } catch (...) {
            failure = std::current_exception();
        }
        // Reset before the future completes, so a waiter that calls startPagination again gets a
        // new run instead of this finished one. The run can also end before the lambda returns,
        // which is why the function returns done's future and not the member.
        self->paginationRun_.reset();
        if (failure) {
            done.completeError(failure);
        } else {
            done.complete();
        }
    }(this, done);
    return done.future();
}

void NativeReaderSession::invalidatePagination(bool keepPageSpans)
{
    // Order matters. Completing the old signal marks the running pass as cancelled, the wake lets
    // a sleeping pass notice it, and the fresh completer then serves the next pass. The old pass
    // holds the old future, so it cannot mistake the new signal for its own.
    if (!paginationCancel_.isCompleted()) {
        paginationCancel_.complete();
    }
    wakeBackgroundWork();
    paginationCancel_ = Completer<void>();
    pagination_ = ReaderBookPagination::idle();
    // Page spans are kept when the caller knows they still hold, which lets the next pass skip
    // counting those sections.
    if (!keepPageSpans) {
        pageSpanCache_.clear();
    }
    cancelTimer(paginationTimer_);
}

QCoro::Task<> NativeReaderSession::calculateBookPages()
{
    // Repeats passes until one finishes, the session closes or a real error occurs. The run
    // survives a cancellation, so whoever awaits its future gets the result for the later
    // settings.
    while (!isClosing_) {
        try {
            co_await paginationPass();
            co_return;
        } catch (const detail::LayoutCanceled&) {
            // Settings moved on or the session closes: the loop starts over or ends.
        } catch (...) {
            if (isClosing_) {
                co_return;
            }
            // The failure goes two ways: into the pagination state for listeners, and by rethrow
            // into the future returned by startPagination.
            pagination_ = pagination_.failedWith(std::current_exception());
            notify();
            throw;
        }
    }
}

void NativeReaderSession::paginationCheck(int generation, const SharedFuture<void>& cancel) const
{
    // Called after suspensions, since the session can close, the count can be invalidated or the
    // layout generation can move on while the coroutine sleeps.
    if (isClosing_ || cancel.isDone() || generation != layoutGeneration_) {
        throw detail::LayoutCanceled();
    }
}

QCoro::Task<> NativeReaderSession::waitForReader(int generation, SharedFuture<void> cancel,
                                                 std::shared_ptr<std::chrono::microseconds> sliceStart)
{
    // The condition is tested again after each wake, because a wake does not promise that the
    // reader is idle.
    while (busy_ || prefetchPauses_ >= 1) {
        paginationCheck(generation, cancel);
        co_await waitForBackgroundWork();
    }
    paginationCheck(generation, cancel);
    // With 1.5 ms of the 4 ms used, the count just queues for the shared slice and goes on; with 5
    // ms used, it takes the 12 ms pause below and starts a new slice.
    if (clock_->now() - *sliceStart < kWorkSlice) {
        // Only the wake's shared slice is spent: the count goes on at the next wake.
        co_await backgroundSlice_->enter();
        paginationCheck(generation, cancel);
        co_return;
    }
    // Its own slice spent (and any wait longer than one counts as that), the count pauses
    // as it always did, so it takes no more of the reader's thread than a slice a pause.
    co_await backgroundPause(kPaginationPause);
    paginationCheck(generation, cancel);
    // The pause may end in a wake whose slice another task has used.
    co_await backgroundSlice_->enter();
    paginationCheck(generation, cancel);
    *sliceStart = clock_->now();
}

QCoro::Task<> NativeReaderSession::paginationPass()
{
    while ((busy_ || prefetchPauses_ >= 1) && !isClosing_) {
        co_await waitForBackgroundWork();
    }
    if (isClosing_) {
        co_return;
    }
    auto stamp = layoutStamps_.find(sectionIndex_);
    // A section shown from its early pages is still being laid out with today's settings:
    // laying it out again would throw that work away and move the reader.
    const bool building = pendingLayouts_.count(BuildKey{layoutGeneration_, sectionIndex_}) != 0;
    // A stamp of 0 marks a layout made with the current settings. Otherwise the shown section is
    // refreshed first, through the session's queue, so that the count and the screen agree.
    if (!building && (stamp == layoutStamps_.end() || stamp->second != 0)) {
        SharedFuture<void> refresh = enqueue<void>([this] { return updateSettingsOperation(settings_); }, false);
        try {
            co_await refresh;
        } catch (...) {
            if (isClosing_) {
                co_return;
            }
            throw;
        }
    }
    // Read after the refresh, so that changes made while waiting for it do not cancel this pass at
    // its first check.
    const int generation = layoutGeneration_;
    const SharedFuture<void> cancel = paginationCancel_.future();
    const ReaderLayoutSettings resolved = resolvedSettings();
    // Shared, because waitForReader resets the start and the checkpoint below must see the new
    // value.
    auto slice = std::make_shared<std::chrono::microseconds>(clock_->now());
    std::chrono::microseconds noticed = clock_->now();
    const int columns = std::max(1, resolved.columns);
    const bool seamless = paginationSeamless(resolved);

    pagination_ = ReaderBookPagination::calculating(0, 0);
    notify();
    auto check = [&] { paginationCheck(generation, cancel); };
    // An empty result means carry on without suspending, which spares the counting loops a
    // coroutine at each step. A cancelled pass throws here, even in the middle of a section.
    ReaderLayoutCheckpoint yieldToReader = [this, generation, cancel, slice]() -> std::optional<QCoro::Task<>> {
        paginationCheck(generation, cancel);
        if (busy_ || prefetchPauses_ != 0 || clock_->now() - *slice >= kWorkSlice || !backgroundSlice_->mayContinue()) {
            return waitForReader(generation, cancel, slice);
        }
        return std::nullopt;
    };

    if (txtIndexIncomplete()) {
        // A failed index leaves the sections found so far to count.
        try {
            co_await untilDoneOrCancelled(publication_->waitForIndex(), cancel);
        } catch (...) {
        }
    }
    // The catch above also swallows a cancellation, so it is raised again here before the section
    // list is read.
    check();
    std::vector<int> toCount;
    const QList<PublicationSection> sections = publication_->sections();
    for (int i = 0; i < sections.size(); ++i) {
        if (sections[i].linear) {
            toCount.push_back(i);
        }
    }

    std::optional<ReaderPageSpanMap> stored;
    if (callbacks_.loadPagination) {
        stored = co_await callbacks_.loadPagination();
    }
    check();
    // Equal size plus a non-empty entry for each linear section means the keys match exactly. For
    // linear sections 0, 1 and 3, a stored map of 0, 1 and 2 has the right size but fails on 3,
    // and the book is counted afresh.
    if (stored && stored->size() == toCount.size()
        && std::all_of(toCount.begin(), toCount.end(), [&](int section) {
               auto found = stored->find(section);
               return found != stored->end() && !found->second.empty();
           })) {
        pagination_ = ReaderBookPagination::complete(*stored, columns, seamless);
        paginationRevision_ = 0;
        notify();
        co_return;
    }

    ReaderPageSpanMap counted;
    int done = 0;
    // The next section to count is parsed on the publication's worker while this one is
    // counted here, so the parse does not wait out the counting's pauses. A run never
    // ends with that parse in flight: closing would close the publication under it.
    SharedFuture<ReaderDocumentPtr> ahead;
    int aheadSection = -1;
    // Parsing ahead is worthwhile just for a section with no current spans, no cached layout and
    // no layout being built.
    const auto needsParse = [&](int section) {
        const bool spansKnown = pageSpanRevision_ == 0 && pageSpanCache_.count(section) != 0;
        return !spansKnown && !cachedLayout(section) && !pendingLayouts_.count(BuildKey{generation, section});
    };
    std::exception_ptr stopped;
    try {
        for (std::size_t place = 0; place < toCount.size(); ++place) {
            const int section = toCount[place];
            if (auto wait = yieldToReader()) {
                co_await std::move(*wait);
            }
            std::vector<int> spans;
            auto cachedSpans = pageSpanCache_.find(section);
            // Known spans are taken as they are, so a pass that restarts with its spans kept
            // resumes quickly.
            if (pageSpanRevision_ == 0 && cachedSpans != pageSpanCache_.end()) {
                spans = cachedSpans->second;
            } else {
                LayoutPtr layout;
                for (const auto& [cachedSection, cachedLayout] : layouts_) {
                    if (cachedSection == section) {
                        layout = cachedLayout;
                    }
                }
                if (!layout) {
                    // A layout already being built is awaited instead of parsing and counting the
                    // same section a second time.
                    auto pending = pendingLayouts_.find(BuildKey{generation, section});
                    if (pending != pendingLayouts_.end()) {
                        // A failed preload build only means this section is counted here.
                        SharedFuture<LayoutPtr> build = pending->second;
                        try {
                            layout = co_await build;
                        } catch (const detail::LayoutCanceled&) {
                            // Cancellation must reach calculateBookPages to restart the pass;
                            // treating it as a failed build would go on counting with old
                            // settings.
                            throw;
                        } catch (...) {
                            layout = nullptr;
                        }
                        co_await backgroundSlice_->enter();
                    }
                }
                check();
                // The stamp is looked up after the waits above. A layout from older settings has
                // other page breaks, so its section is counted from the document instead.
                auto fresh = layoutStamps_.find(section);
                if (layout && fresh != layoutStamps_.end() && fresh->second == 0) {
                    spans = co_await pageSpansInSteps(layout, yieldToReader);
                } else {
                    std::exception_ptr failure;
                    ReaderDocumentPtr document;
                    try {
                        // The exchange empties the holder, so the cleanup after the loop deals
                        // just with a parse that nobody claimed.
                        if (aheadSection == section && ahead.isValid()) {
                            SharedFuture<ReaderDocumentPtr> parsed = std::exchange(ahead, {});
                            document = co_await parsed;
                        } else {
                            document = co_await publication_->loadSection(section);
                        }
                        // Started once this section's document has arrived. With sections 0, 1 and
                        // 3 to count, section 3 is parsed while section 1 is counted.
                        if (place + 1 < toCount.size() && needsParse(toCount[place + 1])) {
                            aheadSection = toCount[place + 1];
                            ahead = share(publication_->loadSection(aheadSection));
                        }
                        co_await backgroundSlice_->enter();
                        if (auto wait = yieldToReader()) {
                            co_await std::move(*wait);
                        }
                        spans = co_await layouter_->countPages(document, resolved, yieldToReader);
                    } catch (...) {
                        // Held back so that the parsed section is released on failure as well as
                        // on success.
                        failure = std::current_exception();
                    }
                    // Counting a whole book must not keep the whole book parsed.
                    if (!cachedLayout(section) && !pendingLayouts_.count(BuildKey{generation, section})) {
                        releaseParsedSection(*publication_, section);
                    }
                    releaseDocumentAside(std::move(document));
                    if (failure) {
                        std::rethrow_exception(failure);
                    }
                }
                // Comes before the cache is written, so spans counted for outdated settings do not
                // get in.
                check();
                // Spans left from an earlier revision are dropped together before the first new
                // one is stored; after that, revision 0 vouches for the whole cache.
                if (pageSpanRevision_ != 0) {
                    pageSpanCache_.clear();
                    pageSpanRevision_ = 0;
                }
                pageSpanCache_[section] = spans;
            }
            counted[section] = std::move(spans);
            ++done;
            check();
            pagination_ = ReaderBookPagination::calculating(done, int(toCount.size()));
            // Trimming waits while the session is busy with an operation of its own.
            if (!busy_) {
                trimLayouts();
            }
            // The progress value moves with each section, but listeners are told at most once per
            // notice interval, so a book of many short sections does not flood them.
            if (clock_->now() - noticed >= kPaginationNotice) {
                notify();
                noticed = clock_->now();
            }
        }
    } catch (...) {
        // Kept and rethrown later, because a coroutine cannot await inside a catch handler and the
        // parse ahead must be awaited first.
        stopped = std::current_exception();
    }
    // Reached after a failure or cancellation, and also when the section parsed ahead turned out
    // to have a layout or spans by its turn. An error from this parse is dropped, since its result
    // is not needed.
    if (ahead.isValid()) {
        SharedFuture<ReaderDocumentPtr> parsing = std::exchange(ahead, {});
        try {
            co_await parsing;
        } catch (...) {
        }
        // Nobody counts that section now: the parse must not stay held by the publication.
        if (!cachedLayout(aheadSection) && !pendingLayouts_.count(BuildKey{generation, aheadSection})) {
            releaseParsedSection(*publication_, aheadSection);
        }
    }
    if (stopped) {
        std::rethrow_exception(stopped);
    }
    check();
    // The result and its revision are set before the save, so page numbers are available while the
    // store is still being written; listeners are notified after it.
    pagination_ = ReaderBookPagination::complete(counted, columns, seamless);
    paginationRevision_ = 0;
    if (callbacks_.savePagination) {
        // A refused store must not throw away a correct count: keep it, note the error.
        try {
            co_await callbacks_.savePagination(counted);
        } catch (...) {
            diagnose(QStringLiteral("Pagination save: ") + errorText(std::current_exception()));
        }
    }
    notify();
}
