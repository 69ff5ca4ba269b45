/*
 * Searches a publication section by section and yields matches as the caller asks for them.
 * searchRun gets a section's text segments from a cache or from buildSearchIndex, runs the pattern
 * over them and turns each hit into a source location. Every suspension may outlast the session or
 * the search, so the coroutines hold a guarded pointer and compare their generation after
 * resuming. cancelSearch raises that generation, and waitForSearchTasks waits for the loads and
 * index builds still registered.
 */
#include "reader_core/src/chinese_conversion/reader_chinese_conversion.h"
#include "reader_core/src/css/reader_computed_styles.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/document/source_range.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/search_index/reader_search_index.h"
#include "reader_core/src/search_index/reader_search_pattern.h"

namespace {

// Spreads out the pauses in a section with many hits: searchRun gives way after match 64, 128 and
// so on.
constexpr int kMatchesPerCheckpoint = 64;

} // namespace

// One index build or section load of a search. It holds a guarded pointer, not a
// reference into the session: a task may end after its session is gone.
class detail::SearchTask {
public:
    explicit SearchTask(NativeReaderSession* session) : session_(session), id_(session->nextSearchTask_++)
    {
        // Registers a future that the destructor completes, so waitForSearchTasks sees the task
        // end on every path, including exceptions and early returns.
        session->searchTasks_.emplace(id_, done_.future());
    }
    ~SearchTask()
    {
        if (session_) {
            session_->searchTasks_.erase(id_);
        }
        done_.complete();
    }
    SearchTask(const SearchTask&) = delete;
    SearchTask& operator=(const SearchTask&) = delete;

private:
    QPointer<NativeReaderSession> session_;
    int id_;
    Completer<void> done_;
};

QCoro::Task<> NativeReaderSession::waitForSearchTasks()
{
    while (!searchTasks_.empty()) {
        // Copies the entry, since the task's destructor removes it from the map during the wait.
        // The erase by id afterwards does nothing if it is already gone.
        const auto [id, running] = *searchTasks_.begin();
        co_await running;
        searchTasks_.erase(id);
    }
}

void NativeReaderSession::cancelSearch()
{
    ++searchGeneration_;
    if (searchCancel_ && !searchCancel_->isCompleted()) {
        // Wakes a search that is waiting for the TXT index, which would otherwise notice the new
        // generation only when the index moves on.
        searchCancel_->complete();
    }
    searchCancel_.reset();
}

QCoro::AsyncGenerator<ReaderSearchMatch> NativeReaderSession::search(QString query)
{
    return searchRun(QPointer<NativeReaderSession>(this), std::move(query));
}

QCoro::Task<bool> NativeReaderSession::searchCheckpoint(int generation)
{
    // Guards the wait below: the session may be destroyed before the wake arrives, and this must
    // then give false without touching members.
    QPointer<NativeReaderSession> self(this);
    // The wake's slice is shared with preloading and counting.
    co_await backgroundSlice_->nextWake();
    co_return self && self->searchCurrent(generation);
}

QCoro::AsyncGenerator<ReaderSearchMatch> NativeReaderSession::searchRun(QPointer<NativeReaderSession> self,
                                                                         QString query)
{
    // Nothing runs before the first listen: the generator starts suspended.
    if (!self) {
        co_return;
    }
    // A new search replaces the running one. The generation is read after this call, because the
    // call raises it.
    self->cancelSearch();
    const int generation = self->searchGeneration_;
    if (query.isEmpty() || self->isClosing_) {
        co_return;
    }
    const std::pair<CssEnvironment, QString> key{self->settings_.environment(), self->settings_.chineseConversion};
    // Cached text depends on the styles that hide elements and on the Chinese conversion, so a
    // change in either drops all segments.
    if (self->searchEnvironment_ != key) {
        self->searchSegments_.clear();
        self->searchEnvironment_ = key;
    }
    self->searchCancel_ = Completer<void>();
    const ReaderSearchPattern pattern(query);
    // Shared ownership keeps the publication usable across awaits even if the session goes away.
    const std::shared_ptr<ReaderPublication> publication = self->publication_;

    for (int section = 0; self && self->searchCurrent(generation); ++section) {
        if (section >= publication->sections().size()) {
            // A TXT book still indexing may grow; the others are complete.
            if (!self->txtIndexIncomplete()) {
                co_return;
            }
            // Taken before the wait, because cancelSearch resets searchCancel_ and a later search
            // puts a new one in its place.
            const SharedFuture<void> cancelled = self->searchCancel_->future();
            co_await untilDoneOrCancelled(publication->waitForIndex(), cancelled);
            if (!self || !self->searchCurrent(generation) || cancelled.isDone()) {
                co_return;
            }
            // Offsets the loop's increment so that the same index is tried again: 5 becomes 4,
            // then 5.
            --section;
            continue;
        }
        // Filled by a fresh index build. With cached segments it stays null until the first match,
        // so a cached section without hits is not loaded again.
        ReaderDocumentPtr document;
        if (!self->searchSegments_.contains(section)) {
            std::vector<ReaderSearchSegment> built = co_await self->buildSearchIndex(section, generation, &document);
            if (!self || !self->searchCurrent(generation)) {
                co_return;
            }
            self->searchSegments_[section] = std::move(built);
        }
        // A copy: a later search may clear the cache while this one waits.
        const std::vector<ReaderSearchSegment> segments = self->searchSegments_[section];
        int matches = 0;
        for (const ReaderSearchSegment& segment : segments) {
            for (const auto& [start, length] : pattern.find(segment.text)) {
                // Checked for each match, since the caller may leave the generator suspended at
                // the yield for any length of time.
                if (!self || !self->searchCurrent(generation)) {
                    co_return;
                }
                if (!document) {
                    detail::SearchTask task(self.data());
                    document = co_await publication->loadSection(section);
                    if (!self || !self->searchCurrent(generation)) {
                        co_return;
                    }
                }
                const SourcePoint from = segment.runAt(start).point(*document, start);
                const int end = start + length;
                // The end is looked up through the last matched character. A match at 10 of length
                // 4 ends at 14, but run 13 is asked for it, because 14 may already belong to the
                // next run.
                const SourcePoint to = segment.runAt(end - 1).point(*document, end);
                QString location = publication->locationFor(section, SourceRange(from, to));
                co_yield ReaderSearchMatch::around(segment.text, start, length, std::move(location));
                if (++matches % kMatchesPerCheckpoint == 0) {
                    if (!self || !co_await self->searchCheckpoint(generation)) {
                        co_return;
                    }
                }
            }
        }
        if (!self || !co_await self->searchCheckpoint(generation)) {
            co_return;
        }
    }
}

// Gives an empty list when the search is no longer current. The caller checks the generation
// before storing, so that list never reaches the cache as a section without text.
QCoro::Task<std::vector<ReaderSearchSegment>> NativeReaderSession::buildSearchIndex(int section, int generation,
                                                                                    ReaderDocumentPtr* loaded)
{
    QPointer<NativeReaderSession> self(this);
    detail::SearchTask task(this);
    const std::shared_ptr<ReaderPublication> publication = publication_;
    // Copied before the first await, as another search may change searchEnvironment_ meanwhile.
    // searchRun sets it before calling here.
    const CssEnvironment environment = searchEnvironment_->first;
    const QString mode = searchEnvironment_->second;
    ReaderDocumentPtr document = co_await publication->loadSection(section);
    if (!self || !searchCurrent(generation)) {
        co_return std::vector<ReaderSearchSegment>{};
    }
    std::shared_ptr<ReaderStyleSheet> sheet = co_await ReaderStyleSheet::load(publication, *document);
    if (!self || !searchCurrent(generation)) {
        co_return std::vector<ReaderSearchSegment>{};
    }
    auto styles = std::make_shared<ReaderComputedStyles>(sheet, environment);
    auto hidden = [styles](const ReaderNode& element) {
        const CssComputedStylePtr style = styles->of(element);
        return style->hidden() || !style->visible();
    };
    auto checkpoint = [self, generation]() -> QCoro::Task<bool> {
        // Takes its values as parameters, which the coroutine frame keeps, so it does not depend
        // on the lambda's captures after suspending.
        return [](QPointer<NativeReaderSession> session, int current) -> QCoro::Task<bool> {
            if (!session) {
                co_return false;
            }
            co_return co_await session->searchCheckpoint(current);
        }(self, generation);
    };
    std::vector<ReaderSearchSegment> segments = co_await ReaderSearchIndex::build(document, checkpoint, hidden);
    if (!self || !searchCurrent(generation)) {
        co_return std::vector<ReaderSearchSegment>{};
    }
    for (ReaderSearchSegment& segment : segments) {
        // Converted before caching, so the pattern and the excerpts both work on text in the
        // chosen script.
        segment.text = ReaderChineseConversion::convert(segment.text, mode);
    }
    *loaded = document;
    co_return segments;
}
