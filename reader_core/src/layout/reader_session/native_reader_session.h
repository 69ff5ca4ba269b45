#pragma once

#include "platform/shared_future.h"
#include "reader_core/src/layout/page_layout/reader_layout.h"
#include "reader_core/src/layout/reader_pagination/reader_book_pagination.h"
#include "reader_core/src/layout/reader_session/reader_background_slice.h"
#include "reader_core/src/layout/reader_session/reader_direction_probe.h"
#include "reader_core/src/layout/reader_session/reader_footnote.h"
#include "reader_core/src/layout/reader_session/reader_location.h"
#include "reader_core/src/layout/reader_session/reader_scroll_section.h"
#include "reader_core/src/layout/reader_session/reader_section_layouter.h"
#include "reader_core/src/layout/reader_session/reader_selection.h"
#include "reader_core/src/layout/reader_session/reader_session_clock.h"
#include "reader_core/src/publication/publication_toc_item.h"
#include "reader_core/src/search_index/reader_search_match.h"
#include "reader_core/src/search_index/reader_search_segment.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcoroasyncgenerator.h>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

class ReaderAssets;
class ReaderImageIndex;
class ReaderPublication;
class ReaderSelectionText;

namespace detail {
class SearchTask;
}

enum class ReaderSessionPhase { idle, loading, ready, failed, closed };

QString toString(ReaderSessionPhase phase);

// What the session loads and stores per book through its owner.
struct ReaderSessionCallbacks {
    std::function<QCoro::Task<std::optional<ReaderDirectionEvidence>>(ReaderLayoutSettings)> loadDirection;
    std::function<QCoro::Task<std::optional<ReaderPageSpanMap>>()> loadPagination;
    std::function<QCoro::Task<>(ReaderLayoutSettings, ReaderDirectionEvidence)> saveDirection;
    std::function<QCoro::Task<>(ReaderLocation)> saveLocation;
    std::function<QCoro::Task<>(ReaderPageSpanMap)> savePagination;
};

// What the session runs on; every member may stay empty for the real ones.
struct ReaderSessionServices {
    std::shared_ptr<ReaderSessionClock> clock;
    std::shared_ptr<ReaderSectionLayouter> layouter;
    std::shared_ptr<ReaderDirectionProbe> directionProbe;
};

// One layout page of one section, as a spread places it.
struct ReaderSpreadUnit {
    int section = 0;
    int page = 0;
    std::shared_ptr<ReaderLayout> layout;
};

// One open text book: lays sections out, caches and preloads them, moves through the
// book and publishes where the reader stands. Moves and settings changes run one at a
// time on the work chain; preloading and whole-book pagination run between them and
// step aside while a move runs or a caller holds a pause. UI thread only, no locks.
class NativeReaderSession : public QObject {
    Q_OBJECT
public:
    NativeReaderSession(std::shared_ptr<ReaderPublication> publication, ReaderLayoutSettings settings,
                        ReaderSessionCallbacks callbacks, ReaderSessionServices services = {});
    ~NativeReaderSession() override;

    // Queued on the work chain.
    SharedFuture<void> open(std::optional<double> fraction = std::nullopt,
                            std::optional<QString> location = std::nullopt);
    SharedFuture<void> updateSettings(ReaderLayoutSettings settings);
    SharedFuture<bool> nextPage();
    SharedFuture<bool> previousPage();
    SharedFuture<void> goTo(QString location, bool remember = true);
    SharedFuture<void> goToPage(int bookPage);
    SharedFuture<void> goToFraction(double fraction);
    SharedFuture<void> goToSectionFraction(int section, double fraction);
    SharedFuture<void> followLocation(QString location);
    // The coming page (a spread when spreads are on) handed to `build`; none at the ends.
    template <typename R>
    SharedFuture<std::optional<R>> previewPage(bool forward, std::function<R(const ReaderLayoutPage&)> build);

    // Continuous scrolling, queued. A scroll inside one section; dropped when `layout` is
    // no longer the current continuous layout.
    SharedFuture<void> scrollTo(std::shared_ptr<ReaderLayout> layout, double offset);
    // Seamless scrolling; a request made against an older scroll generation is ignored.
    SharedFuture<void> scrollContinuouslyTo(int generation, double position);
    // The page a viewport with its leading edge at `position` shows: the parts of every
    // window section whose layout is cached.
    ReaderLayoutPage scrollPageAt(double position) const;

    // Not queued.
    std::function<void()> pausePrefetch();
    bool prefetchPaused() const { return prefetchPauses_ > 0; }
    SharedFuture<void> prefetchAdjacentSections();
    SharedFuture<void> flush();
    SharedFuture<void> close(bool closePublication = true);

    // In-book search, outside the work chain. The stream is lazy and streams hits in reading
    // order; a new search, cancelSearch, dropping the stream or closing ends it.
    QCoro::AsyncGenerator<ReaderSearchMatch> search(QString query);
    void cancelSearch();

    // ArgumentError "Selection belongs to another document" when the ends lie in two
    // documents; StateError "No element" when the document is not shown.
    ReaderSelection select(const SourceRange& range);
    void clearSelection();
    const std::optional<ReaderSelection>& selection() const { return selection_; }
    // The book's images, made on first use and closed with the session.
    ReaderImageIndex& imageIndex();
    // The note behind a tapped link or footnote marker, or none when the tap is an ordinary
    // link. Outside the work chain; changes no state.
    QCoro::Task<std::optional<ReaderFootnote>> footnote(std::optional<QString> target, const ReaderNode* tapped);

    const std::shared_ptr<ReaderPublication>& publication() const { return publication_; }
    const std::shared_ptr<ReaderAssets>& assets() const { return assets_; }
    const ReaderLayoutSettings& settings() const { return settings_; }
    ReaderSessionPhase phase() const { return phase_; }
    std::exception_ptr error() const { return error_; }
    const std::optional<ReaderLocation>& location() const { return location_; }
    const std::optional<PublicationTocItem>& currentTocItem() const { return currentTocItem_; }
    // The running head before a TXT's first chapter. A library keeps its TXT files under
    // numbered names, so the file's own title is the book's id ("3"): the caller names it.
    void setBookTitle(QString title) { bookTitle_ = std::move(title); }
    const std::shared_ptr<ReaderLayout>& layout() const { return layout_; }
    int sectionIndex() const { return sectionIndex_; }
    int pageIndex() const { return pageIndex_; }
    bool rightToLeft() const { return rightToLeft_; }
    const ReaderBookPagination& pagination() const { return pagination_; }
    int paginationRevision() const { return paginationRevision_; }
    std::optional<int> bookPageNumber() const;
    const QStringList& diagnostics() const { return diagnostics_; }
    const QStringList& history() const { return history_; }
    const std::vector<ReaderSpreadUnit>& spreadUnits() const { return spreadUnits_; }

    const ReaderLayoutPage* page() const;
    QList<PublicationTocItem> toc() const;
    bool isVertical() const;
    bool isDoublePage() const;
    bool atSectionStart() const;
    bool atSectionEnd() const;
    bool atBookStart() const;
    bool atBookEnd() const;
    double sectionFraction() const;
    // Continuous scrolling.
    bool scrolled() const;
    bool seamlessScroll() const;
    double scrollOffset() const { return scrollOffset_; }
    const std::optional<ReaderLayoutPage>& scrollPage() const { return scrollPage_; }
    int scrollGeneration() const { return scrollGeneration_; }
    int scrollAnchorSection() const { return scrollAnchorSection_; }
    double seamlessOffset() const { return seamlessOffset_; }
    bool horizontalScroll() const { return horizontalScroll_; }
    bool reverseScroll() const { return reverseScroll_; }
    double scrollViewportExtent() const;
    std::vector<ReaderScrollSection> scrollSections() const;
    double minScrollPosition() const;
    double maxScrollPosition() const;

    // Section index -> document of every section shown now.
    std::map<int, const ReaderDocument*> visibleDocuments() const;
    // The cached sections, least recently used first, and about how many bytes they hold.
    std::vector<int> cachedSections() const;
    std::size_t cachedLayoutBytes() const;
    // About how many bytes one cached section holds, 0 when it is not cached.
    std::size_t cachedLayoutBytes(int section) const;

signals:
    void changed();

private:
    using LayoutPtr = std::shared_ptr<ReaderLayout>;
    using BuildKey = std::pair<int, int>;  // (generation, section)

    template <typename T>
    SharedFuture<T> enqueue(std::function<QCoro::Task<T>()> operation, bool failSession = true);
    template <typename T>
    static QCoro::Task<> runLink(NativeReaderSession* session, SharedFuture<void> before, Completer<void> link,
                                 Completer<T> done, std::function<QCoro::Task<T>()> operation, bool failSession);
    void operationFailed(std::exception_ptr error, bool failSession);
    void notify();
    void diagnose(const QString& line);
    void checkClosing() const;

    // Opening and closing.
    QCoro::Task<> openOperation(std::optional<double> fraction, std::optional<QString> location);
    QCoro::Task<> flushRun();
    QCoro::Task<> closeRun(bool closePublication);

    // Layouts, cache and preloading.
    QCoro::Task<LayoutPtr> loadLayout(int section, bool prefetch = false);
    QCoro::Task<LayoutPtr> buildLayout(int section, ReaderLayoutSettings settings, int generation);
    // The section's layout or, while it is laid out, its first pages once `enough` holds
    // for them: a jump shows its page without waiting for the rest of a long section.
    QCoro::Task<LayoutPtr> loadLayoutUntil(int section, std::function<bool(const ReaderLayout&)> enough);
    // For loadLayoutUntil: early pages that reach past `page`.
    static std::function<bool(const ReaderLayout&)> holdsPage(int page);
    // The section's page count where the current settings' count has it already.
    std::optional<int> knownPageCount(int section) const;
    // The whole layout replaces the early pages of its build wherever they show.
    void adoptWholeLayout(BuildKey key, const LayoutPtr& built);
    QCoro::Task<> republish(LayoutPtr built);
    ReaderLayoutCheckpoint buildCheckpoint(int generation, BuildKey key,
                                           std::shared_ptr<std::chrono::microseconds> sliceStart);
    QCoro::Task<> buildWait(int generation, BuildKey key, std::shared_ptr<std::chrono::microseconds> sliceStart);
    LayoutPtr takeCached(int section);
    void putCached(int section, LayoutPtr layout);
    void cachePageSpans(int section, std::vector<int> spans);
    void trimLayouts();
    std::vector<int> prefetchCandidates() const;
    // The nearest linear sections after the shown ones and before the current one.
    std::pair<std::optional<int>, std::optional<int>> neighbourSections() const;
    bool nextSectionDue() const;
    std::size_t layoutBytes(const LayoutPtr& layout) const;
    QCoro::Task<> waitForBackgroundWork();
    // A background pause on the clock that closing cuts short.
    QCoro::Task<> backgroundPause(std::chrono::milliseconds duration);
    void wakeBackgroundWork();
    void schedulePrefetch();
    QCoro::Task<> prefetchRun(int generation);
    QCoro::Task<> updateSettingsOperation(ReaderLayoutSettings settings);
    // Lets go of a layout: disposed and freed a few pages per event-loop turn once no one
    // else holds it, so dropping a long section never stalls the loop.
    void retireLayout(LayoutPtr layout);
    // The same for early pages let go of, unless a page of them still shows (whoever
    // replaces the shown layout retires it then).
    void retireEarlyPages(LayoutPtr early);
    static QCoro::Task<> releaseRetired(QPointer<NativeReaderSession> self,
                                        std::shared_ptr<ReaderBackgroundSlice> slice, Completer<void> done);
    QCoro::Task<> waitForReleases();
    // A move waiting for a section's pages goes before letting go of old layouts: on one
    // core their release would take as long again as the pages it waits for.
    static QCoro::Task<> afterDemandedBuilds(QPointer<NativeReaderSession> self);
    void dropDemand(BuildKey key);
    void wakeReleases();

    // Direction.
    bool resolveAutoDirection(const ReaderLayoutSettings& settings);
    ReaderLayoutSettings resolvedSettings() const;
    bool layoutMatchesDirection(const ReaderLayout& layout) const;
    QCoro::Task<> probeOpeningDirection();
    void rememberDirection(int section, bool rtl, const QString& source);
    bool bookDeclaresDirection() const;

    // Navigation.
    QCoro::Task<> navigate(QString location);
    QCoro::Task<> navigateToFraction(double fraction);
    static void checkFraction(double fraction);
    SourcePoint remap(const SourcePoint& point, const ReaderDocument& document) const;
    QCoro::Task<bool> step(int direction);
    QCoro::Task<std::optional<ReaderSpreadUnit>> pageTarget(int direction);
    QCoro::Task<std::optional<ReaderSpreadUnit>> adjacentUnit(ReaderSpreadUnit unit, int direction);
    QCoro::Task<std::optional<int>> nextLinearSection(int from, int direction);
    QCoro::Task<> composeSpread();
    QCoro::Task<std::pair<ReaderLayoutPage, std::vector<ReaderSpreadUnit>>> spreadFor(ReaderSpreadUnit unit);
    QCoro::Task<std::optional<ReaderLayoutPage>> previewBegin(bool forward);
    void previewEnd();
    QCoro::Task<> followOperation(QString location);
    void recordHistory(const std::optional<QString>& before);
    bool spreadMode() const;
    bool isTxt() const;
    bool txtIndexIncomplete() const;

    // Continuous scrolling.
    void resetScrollSections();
    double sectionScrollLength(const ReaderLayout& layout) const;
    void setScrollOffset(double offset);
    QCoro::Task<> ensureScrollRange(int generation, double rangeStart, double rangeEnd, bool prefetch = false);
    QCoro::Task<bool> extendScroll(int generation, int direction, bool prefetch);
    QCoro::Task<> scrollCheckpoint(int generation, bool prefetch);
    QCoro::Task<> moveScroll(int generation, double position);
    QCoro::Task<> prefetchScrollRun(int generation);
    std::vector<int> seamlessPrefetchCandidates() const;
    LayoutPtr cachedLayout(int section) const;

    // Publishing.
    // keepSelection: the pages shown are the same ones (a whole layout taking the early
    // pages' place), so the reader's selection still stands.
    QCoro::Task<> publish(bool keepSelection = false);
    std::optional<SourceRange> fragmentSourceFor(const ReaderLayoutPage& page, const ReaderDocument& document) const;
    QCoro::Task<QString> title(QString startLocation, SourcePoint endPoint);
    double bookFraction(const QString& startLocation) const;
    std::vector<qint64> sectionWeights() const;

    // Whole-book pagination.
    void schedulePagination();
    SharedFuture<void> startPagination();
    void invalidatePagination(bool keepPageSpans = false);
    QCoro::Task<> calculateBookPages();
    QCoro::Task<> paginationPass();
    void paginationCheck(int generation, const SharedFuture<void>& cancel) const;
    QCoro::Task<> waitForReader(int generation, SharedFuture<void> cancel,
                                std::shared_ptr<std::chrono::microseconds> sliceStart);
    bool paginationSeamless(const ReaderLayoutSettings& settings) const;

    // Search.
    static QCoro::AsyncGenerator<ReaderSearchMatch> searchRun(QPointer<NativeReaderSession> self, QString query);
    QCoro::Task<std::vector<ReaderSearchSegment>> buildSearchIndex(int section, int generation,
                                                                  ReaderDocumentPtr* loaded);
    QCoro::Task<bool> searchCheckpoint(int generation);
    bool searchCurrent(int generation) const { return !isClosing_ && generation == searchGeneration_; }
    QCoro::Task<> waitForSearchTasks();
    friend class detail::SearchTask;

    // One-shot timers; an empty function is a timer that is not running.
    static void cancelTimer(std::function<void()>& timer);

    std::shared_ptr<ReaderPublication> publication_;
    std::shared_ptr<ReaderAssets> assets_;
    ReaderLayoutSettings settings_;
    ReaderSessionCallbacks callbacks_;
    std::shared_ptr<ReaderSessionClock> clock_;
    // The one slice per wake that preloading, counting, freeing and searching share.
    std::shared_ptr<ReaderBackgroundSlice> backgroundSlice_;
    std::shared_ptr<ReaderSectionLayouter> layouter_;
    std::shared_ptr<ReaderDirectionProbe> directionProbe_;
    QStringList diagnostics_;

    ReaderSessionPhase phase_ = ReaderSessionPhase::idle;
    std::exception_ptr error_;
    bool isClosing_ = false;
    Completer<void> closing_;  // completed when closing starts
    std::optional<SharedFuture<void>> closeFuture_;
    std::shared_ptr<void> indexSubscription_;

    SharedFuture<void> queue_ = SharedFuture<void>::ready();
    bool busy_ = false;

    LayoutPtr layout_;
    int sectionIndex_ = 0;
    int pageIndex_ = 0;
    std::optional<ReaderLayoutPage> spreadPage_;
    std::vector<ReaderSpreadUnit> spreadUnits_;
    QStringList history_;

    double scrollOffset_ = 0;
    std::optional<ReaderLayoutPage> scrollPage_;
    std::map<int, ReaderScrollSection> scrollSections_;
    int scrollGeneration_ = 0;
    int scrollAnchorSection_ = 0;
    double seamlessOffset_ = 0;
    bool horizontalScroll_ = false;
    bool reverseScroll_ = false;

    std::optional<ReaderLocation> location_;
    int locationStamp_ = 0;  // raised with every published location
    std::optional<PublicationTocItem> currentTocItem_;
    QString bookTitle_;
    SharedFuture<void> locationSaves_ = SharedFuture<void>::ready();
    std::optional<ReaderLocation> unsavedLocation_;
    std::exception_ptr saveError_;
    std::map<int, QList<PublicationTocItem>> tocBySection_;
    struct TocAnchor {
        PublicationTocItem entry;
        int node;
        int offset;
    };
    std::map<int, std::vector<TocAnchor>> tocAnchors_;
    int tocCount_ = -1;

    std::vector<std::pair<int, LayoutPtr>> layouts_;  // least recently used first
    std::map<int, int> layoutStamps_;
    mutable std::map<const ReaderLayout*, std::pair<std::weak_ptr<ReaderLayout>, std::size_t>> layoutSizes_;
    std::map<BuildKey, SharedFuture<LayoutPtr>> pendingLayouts_;
    // The latest early pages of builds in flight, and who waits for more of them.
    std::map<BuildKey, LayoutPtr> earlyLayouts_;
    std::vector<Completer<void>> earlyWaiters_;
    // What the move waiting for early pages needs of which build: the pages that give it
    // let the build step aside at once, so the move shows them before more is laid out.
    std::optional<std::pair<BuildKey, std::function<bool(const ReaderLayout&)>>> earlyWanted_;
    std::set<BuildKey> demandedLayouts_;
    // Completed when no move waits for a build any more, or the session closes.
    std::optional<Completer<void>> demandsSettled_;
    int layoutGeneration_ = 0;
    bool layoutsPinned_ = false;
    std::set<int> keptSections_;
    int prefetchPauses_ = 0;
    std::optional<Completer<void>> backgroundGate_;
    std::function<void()> prefetchTimer_;
    std::optional<SharedFuture<void>> prefetching_;
    bool prefetchAgain_ = false;  // asked for again while the run was in flight
    std::deque<LayoutPtr> retired_;  // waiting to be freed, oldest first
    std::optional<SharedFuture<void>> releasing_;

    bool rightToLeft_ = false;
    bool probedRightToLeft_ = false;
    std::optional<ReaderDirectionEvidence> directionEvidence_;
    std::optional<std::tuple<double, double, double, bool>> directionEnvironment_;  // viewport, root font, dark
    SharedFuture<void> directionSaves_ = SharedFuture<void>::ready();

    ReaderBookPagination pagination_;
    int paginationRevision_ = -1;
    std::optional<SharedFuture<void>> paginationRun_;
    std::function<void()> paginationTimer_;
    Completer<void> paginationCancel_;
    ReaderPageSpanMap pageSpanCache_;
    int pageSpanRevision_ = -1;

    int searchGeneration_ = 0;
    std::map<int, std::vector<ReaderSearchSegment>> searchSegments_;
    std::optional<std::pair<CssEnvironment, QString>> searchEnvironment_;  // and the Chinese mode
    std::optional<Completer<void>> searchCancel_;
    // Index builds and section loads in flight, each done when its task ends; closing
    // waits for them before it closes the publication under them.
    std::map<int, SharedFuture<void>> searchTasks_;
    int nextSearchTask_ = 0;

    std::optional<ReaderSelection> selection_;
    // Plain texts of shown documents; entries of documents no longer shown are dropped.
    std::map<const ReaderDocument*, std::shared_ptr<ReaderSelectionText>> selectionTexts_;
    std::shared_ptr<ReaderImageIndex> imageIndex_;
};

template <typename T>
SharedFuture<T> NativeReaderSession::enqueue(std::function<QCoro::Task<T>()> operation, bool failSession)
{
    if (isClosing_) {
        return SharedFuture<T>::failed(std::make_exception_ptr(StateError(QStringLiteral("Reader session is closing"))));
    }
    Completer<T> done;
    Completer<void> link;
    SharedFuture<void> before = queue_;
    queue_ = link.future();
    runLink<T>(this, before, link, done, std::move(operation), failSession);
    return done.future();
}

template <typename T>
QCoro::Task<> NativeReaderSession::runLink(NativeReaderSession* session, SharedFuture<void> before,
                                           Completer<void> link, Completer<T> done,
                                           std::function<QCoro::Task<T>()> operation, bool failSession)
{
    co_await before;  // a link never fails
    session->busy_ = true;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await operation();
            session->busy_ = false;
            done.complete();
        } else {
            T result = co_await operation();
            session->busy_ = false;
            done.complete(std::move(result));
        }
    } catch (...) {
        session->busy_ = false;
        std::exception_ptr error = std::current_exception();
        session->operationFailed(error, failSession);
        done.completeError(error);
    }
    link.complete();
}

template <typename R>
SharedFuture<std::optional<R>> NativeReaderSession::previewPage(bool forward,
                                                                std::function<R(const ReaderLayoutPage&)> build)
{
    return enqueue<std::optional<R>>([this, forward, build]() -> QCoro::Task<std::optional<R>> {
        return [](NativeReaderSession* self, bool forward,
                  std::function<R(const ReaderLayoutPage&)> build) -> QCoro::Task<std::optional<R>> {
            std::optional<R> result;
            try {
                std::optional<ReaderLayoutPage> coming = co_await self->previewBegin(forward);
                if (coming) {
                    result = build(*coming);
                }
            } catch (...) {
                self->previewEnd();
                throw;
            }
            self->previewEnd();
            co_return result;
        }(this, forward, build);
    });
}
