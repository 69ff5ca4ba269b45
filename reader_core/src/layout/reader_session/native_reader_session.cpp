/*
 * Opens a book, moves through it, saves what is outstanding and shuts the session down. A public
 * move wraps a coroutine in enqueue(), which starts it when the one before has ended; the jumps
 * set the layout, section and page, publish them and then record where the reader came from.
 * flush() and close() stay outside that chain because they wait for it. Closing first refuses new
 * work, then drains what runs, saves, and only then takes the layouts, assets and publication
 * apart.
 */
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "platform/broadcast_stream.h"
#include "reader_core/src/image_index/reader_image_index.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/location/txt_location.h"
#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/txt/txt_publication.h"
#include "reader_core/src/txt/txt_source.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;


QString toString(ReaderSessionPhase phase)
{
    switch (phase) {
    case ReaderSessionPhase::idle:
        return QStringLiteral("ReaderSessionPhase.idle");
    case ReaderSessionPhase::loading:
        return QStringLiteral("ReaderSessionPhase.loading");
    case ReaderSessionPhase::ready:
        return QStringLiteral("ReaderSessionPhase.ready");
    case ReaderSessionPhase::failed:
        return QStringLiteral("ReaderSessionPhase.failed");
    case ReaderSessionPhase::closed:
        return QStringLiteral("ReaderSessionPhase.closed");
    }
    // Reached only by a value outside the enum. With no default label above, a compiler can warn
    // when a new phase has no case.
    return {};
}

// Initialisers here read members set before them: assets_ takes publication_, and the slice and
// the default probe take clock_. Members are initialised in the order the class declares them, so
// moving a field there can pass an empty pointer here.
NativeReaderSession::NativeReaderSession(std::shared_ptr<ReaderPublication> publication, ReaderLayoutSettings settings,
                                         ReaderSessionCallbacks callbacks, ReaderSessionServices services)
    : publication_(std::move(publication)), assets_(std::make_shared<ReaderAssets>(publication_)),
      settings_(std::move(settings)), callbacks_(std::move(callbacks)),
      clock_(services.clock ? std::move(services.clock) : ReaderSessionClock::system()),
      backgroundSlice_(std::make_shared<ReaderBackgroundSlice>(clock_, std::chrono::milliseconds(4))),
      layouter_(services.layouter ? std::move(services.layouter)
                                  : std::make_shared<NativeSectionLayouter>(publication_, assets_)),
      directionProbe_(services.directionProbe ? std::move(services.directionProbe)
                                              : std::make_shared<BodyTextDirectionProbe>(clock_))
{
}

// A destructor cannot await, so layouts still cached or waiting to be freed are disposed in one go
// instead of over several event-loop turns.
NativeReaderSession::~NativeReaderSession()
{
    cancelTimer(prefetchTimer_);
    cancelTimer(paginationTimer_);
    for (auto& [section, layout] : layouts_) {
        layout->dispose();
    }
    for (const LayoutPtr& layout : retired_) {
        layout->dispose();
    }
}

void NativeReaderSession::notify()
{
    emit changed();
}

void NativeReaderSession::diagnose(const QString& line)
{
    diagnostics_.append(line);
    qWarning().noquote() << line;
}

// The caller's future gets the error either way, from runLink. With failSession true, the default
// of enqueue(), the whole session turns failed as well, and openOperation accepts a new open from
// there.
void NativeReaderSession::operationFailed(std::exception_ptr error, bool failSession)
{
    if (!failSession) {
        return;
    }
    error_ = error;
    phase_ = ReaderSessionPhase::failed;
    notify();
}

bool NativeReaderSession::isTxt() const
{
    return dynamic_cast<const TxtPublication*>(publication_.get()) != nullptr;
}

bool NativeReaderSession::txtIndexIncomplete() const
{
    const auto* txt = dynamic_cast<const TxtPublication*>(publication_.get());
    return txt && !txt->source()->isComplete();
}

bool NativeReaderSession::bookDeclaresDirection() const
{
    return publication_->metadata().declaredDirection.has_value();
}

// False while no layout is shown, so callers need no null check of their own.
bool NativeReaderSession::spreadMode() const
{
    return layout_ && !layout_->continuousPage() && settings_.seamlessChapters
        && settings_.flowMode != QStringLiteral("scrolled");
}

// ---- Public operations ----

SharedFuture<void> NativeReaderSession::open(std::optional<double> fraction, std::optional<QString> location)
{
    return enqueue<void>([this, fraction, location] { return openOperation(fraction, location); });
}

SharedFuture<void> NativeReaderSession::updateSettings(ReaderLayoutSettings settings)
{
    // The false keeps operationFailed from failing the session: an error in a settings change goes
    // to the caller's future, and phase_ and error_ are left alone there.
    return enqueue<void>([this, settings] { return updateSettingsOperation(settings); }, false);
}

SharedFuture<bool> NativeReaderSession::nextPage()
{
    return enqueue<bool>([this] { return step(1); });
}

SharedFuture<bool> NativeReaderSession::previousPage()
{
    return enqueue<bool>([this] { return step(-1); });
}

SharedFuture<void> NativeReaderSession::goTo(QString location, bool remember)
{
    return enqueue<void>([this, location, remember]() -> QCoro::Task<> {
        // The inner lambda captures nothing and gets its values as parameters, which live in the
        // coroutine's frame. Captures would stay in the closure object and dangle if that went
        // before the coroutine ended. The jumps below follow the same pattern.
        return [](NativeReaderSession* self, QString location, bool remember) -> QCoro::Task<> {
            // Read when the chain reaches this move, not when goTo() is called, so it names the
            // place where the moves queued earlier ended.
            std::optional<QString> before = self->location_ ? std::optional(self->location_->location) : std::nullopt;
            co_await self->navigate(location);
            if (remember) {
                self->recordHistory(before);
            }
        }(this, location, remember);
    });
}

SharedFuture<void> NativeReaderSession::goToPage(int bookPage)
{
    return enqueue<void>([this, bookPage]() -> QCoro::Task<> {
        return [](NativeReaderSession* self, int bookPage) -> QCoro::Task<> {
            std::optional<QString> before = self->location_ ? std::optional(self->location_->location) : std::nullopt;
            // Checked when the move's turn comes, as the revision may change while it is queued.
            // It starts at -1, so a jump by page number fails until it has become 0.
            if (self->paginationRevision_ != 0) {
                throw StateError(QStringLiteral("Book pagination is not complete"));
            }
            // Not a structured binding: clang 14 cannot capture one in the lambda.
            const std::pair<int, int> position = self->pagination_.positionForPage(bookPage);
            const int section = position.first;
            const int page = position.second;
            LayoutPtr layout = co_await self->loadLayoutUntil(section, holdsPage(page));
            self->layout_ = layout;
            self->sectionIndex_ = section;
            // The layout may hold fewer pages than the numbering says: page 7 of a layout with 5
            // pages becomes index 4, and one without pages gives 0.
            self->pageIndex_ = std::clamp(page, 0, std::max(0, int(layout->pages().size()) - 1));
            // A continuous layout is placed by offset: page 3 with a viewport of 800 starts at
            // 2400.
            self->setScrollOffset(layout->continuousPage() ? page * layout->scrollViewport() : 0);
            self->resetScrollSections();
            self->keptSections_.clear();
            self->trimLayouts();
            co_await self->publish();
            // Has to follow publish(), as recordHistory compares the old place with the location
            // the move ended on. A move that throws earlier leaves the history as it was.
            self->recordHistory(before);
        }(this, bookPage);
    });
}

SharedFuture<void> NativeReaderSession::goToFraction(double fraction)
{
    return enqueue<void>([this, fraction]() -> QCoro::Task<> {
        return [](NativeReaderSession* self, double fraction) -> QCoro::Task<> {
            std::optional<QString> before = self->location_ ? std::optional(self->location_->location) : std::nullopt;
            co_await self->navigateToFraction(fraction);
            self->recordHistory(before);
        }(this, fraction);
    });
}

SharedFuture<void> NativeReaderSession::goToSectionFraction(int section, double fraction)
{
    return enqueue<void>([this, section, fraction]() -> QCoro::Task<> {
        return [](NativeReaderSession* self, int section, double fraction) -> QCoro::Task<> {
            checkFraction(fraction);
            if (section < 0 || section >= self->publication_->sections().size()) {
                throw RangeError(QStringLiteral("section out of range: %1").arg(section));
            }
            std::optional<QString> before = self->location_ ? std::optional(self->location_->location) : std::nullopt;
            // With the section's count known (or at its start) the page is known before the
            // section is laid out, and shows as soon as its early pages hold it.
            const std::optional<int> known = fraction == 0 ? std::optional<int>(1) : self->knownPageCount(section);
            // The fraction runs from the first page to the last, hence the minus one: 0.5 of 101
            // known pages gives index 50. Without a known count the 0 is a placeholder, and the
            // whole section is loaded below.
            const int wanted = known ? int(std::lround(fraction * (*known - 1))) : 0;
            LayoutPtr layout;
            if (known) {
                layout = co_await self->loadLayoutUntil(section, holdsPage(wanted));
            } else {
                layout = co_await self->loadLayout(section);
            }
            const int pages = int(layout->pages().size());
            self->layout_ = layout;
            self->sectionIndex_ = section;
            // Early pages cannot be measured by fraction: with 60 of 101 pages laid out, 0.5 would
            // give 30 instead of the wanted 50. A whole layout goes by its own count, which may
            // differ from the known one.
            self->pageIndex_ = layout->partial()
                ? std::min(wanted, pages - 1)
                : std::clamp(int(std::lround(fraction * (pages - 1))), 0, std::max(0, pages - 1));
            self->setScrollOffset(layout->continuousPage() ? fraction * layout->maxScrollOffset() : 0);
            self->resetScrollSections();
            self->keptSections_.clear();
            self->trimLayouts();
            co_await self->publish();
            self->recordHistory(before);
        }(this, section, fraction);
    });
}

SharedFuture<void> NativeReaderSession::followLocation(QString location)
{
    return enqueue<void>([this, location] { return followOperation(location); });
}

void NativeReaderSession::recordHistory(const std::optional<QString>& before)
{
    // Nothing is added before the first location or when the move ended where it began: going from
    // A to B appends A, going from A to A appends nothing.
    if (before && location_ && *before != location_->location) {
        history_.append(*before);
    }
}

// ---- Opening, flushing, closing ----

QCoro::Task<> NativeReaderSession::openOperation(std::optional<double> fraction, std::optional<QString> location)
{
    // A failed session may be opened again, which is why error_ is cleared below.
    if (phase_ != ReaderSessionPhase::idle && phase_ != ReaderSessionPhase::failed) {
        throw StateError(QStringLiteral("Reader session is already open"));
    }
    phase_ = ReaderSessionPhase::loading;
    error_ = nullptr;
    notify();
    if (!indexSubscription_) {
        if (auto* txt = dynamic_cast<TxtPublication*>(publication_.get())) {
            // The listener holds no ownership: the QPointer turns null when the session is
            // destroyed, so a late progress event does nothing.
            QPointer<NativeReaderSession> self(this);
            auto subscription = std::make_shared<BroadcastStream<TxtIndexProgress>::Subscription>(
                txt->source()->progress().listen([self](const TxtIndexProgress&) {
                    if (self && !self->isClosing_) {
                        self->notify();
                        self->schedulePrefetch();
                    }
                }));
            // Kept across a failed open, so that a second open does not listen twice. A
            // shared_ptr<void> still destroys the subscription by its real type when closeRun
            // resets it.
            indexSubscription_ = subscription;
        } else {
            // Other kinds of book have nothing to listen to; any non-null pointer settles the test
            // above for later opens.
            indexSubscription_ = std::make_shared<int>(0);
        }
    }
    if (publication_->sections().isEmpty()) {
        co_await publication_->waitForIndex();
    }
    // Asked for again after the wait, since the list was empty before it. If it still is, the open
    // fails.
    const QList<PublicationSection> sections = publication_->sections();
    if (sections.isEmpty()) {
        throw FormatError(QStringLiteral("Publication has no readable sections"));
    }
    // An empty location and the literal text "null" both count as no location, and the book opens
    // at its first section.
    QString start = location && !location->isEmpty() && *location != QStringLiteral("null")
                        ? *location
                        : sections.front().startLocation();
    rightToLeft_ = resolveAutoDirection(settings_);
    co_await probeOpeningDirection();
    // The fraction wins when both a fraction and a location are given.
    if (fraction) {
        co_await navigateToFraction(*fraction);
    } else {
        co_await navigate(start);
    }
}

SharedFuture<void> NativeReaderSession::flush()
{
    // Not enqueued: flushRun waits for queue_, and as a link of that chain it would wait for
    // itself.
    return share(flushRun());
}

QCoro::Task<> NativeReaderSession::flushRun()
{
    // Each future is copied just before its wait, because the member can be replaced meanwhile.
    // The chain comes first, so that saves started by its moves are waited for too; moves queued
    // after this point are not.
    SharedFuture<void> queue = queue_;
    co_await queue;
    SharedFuture<void> directions = directionSaves_;
    co_await directions;
    SharedFuture<void> saves = locationSaves_;
    co_await saves;
    try {
        if (unsavedLocation_) {
            ReaderLocation retry = *unsavedLocation_;
            if (callbacks_.saveLocation) {
                co_await callbacks_.saveLocation(retry);
            }
            // A newer location may have taken its place during the save, and that one must stay
            // for the next flush. When the save throws, this line is skipped and the location is
            // kept for another try.
            if (unsavedLocation_ == retry) {
                unsavedLocation_.reset();
            }
        }
    } catch (...) {
        saveError_ = std::current_exception();
        throw;
    }
    // Two exception_ptr are equal only when they refer to the same exception object, so an error
    // from anything but the failed save stays.
    if (saveError_ && error_ == saveError_) {
        error_ = nullptr;
    }
    saveError_ = nullptr;
}

SharedFuture<void> NativeReaderSession::close(bool closePublication)
{
    if (closeFuture_) {
        return *closeFuture_;
    }
    Completer<void> done;
    // Set before the coroutine starts, as it runs at once up to its first suspension. A second
    // close() shares this future, and its own closePublication argument has no effect.
    closeFuture_ = done.future();
    [](NativeReaderSession* self, Completer<void> done, bool closePublication) -> QCoro::Task<> {
        try {
            co_await self->closeRun(closePublication);
            done.complete();
        } catch (...) {
            // A failed close gives the session back: enqueue() accepts work, close() can be tried
            // again, and closing_ is replaced because it is already completed. What closeRun has
            // cleared by then, such as the selection, does not come back.
            self->isClosing_ = false;
            self->closing_ = Completer<void>();
            self->closeFuture_.reset();
            self->invalidatePagination();
            self->schedulePagination();
            done.completeError(std::current_exception());
        }
    }(this, done, closePublication);
    return done.future();
}

QCoro::Task<> NativeReaderSession::closeRun(bool closePublication)
{
    if (phase_ == ReaderSessionPhase::closed) {
        co_return;
    }
    // From here enqueue() refuses new work, so the queue_ awaited below ends with the last
    // accepted move.
    isClosing_ = true;
    closing_.complete();
    wakeReleases();
    cancelSearch();
    searchSegments_.clear();
    selection_.reset();
    selectionTexts_.clear();
    if (imageIndex_) {
        // The local copy keeps the index alive for as long as its close is awaited.
        std::shared_ptr<ReaderImageIndex> images = imageIndex_;
        co_await images->close();
    }
    wakeBackgroundWork();
    cancelTimer(paginationTimer_);
    // An earlier close that failed may have completed it already.
    if (!paginationCancel_.isCompleted()) {
        paginationCancel_.complete();
    }
    SharedFuture<void> queue = queue_;
    co_await queue;
    // A failing save throws here, before any layout is retired, so the pages shown are still there
    // when close() hands the session back.
    co_await flushRun();
    co_await waitForSearchTasks();
    // Cleared a second time, since a search task that was still running could have stored segments
    // after the first.
    searchSegments_.clear();
    cancelTimer(prefetchTimer_);
    // Builds are keyed by generation and section, so those still running now belong to an old
    // generation.
    ++layoutGeneration_;
    if (prefetching_) {
        SharedFuture<void> running = *prefetching_;
        co_await running;
    }
    // A section shown from its early pages goes on laying out after the move that showed it.
    while (!pendingLayouts_.empty()) {
        // The loop counts on a finished build, failed or not, taking its entry out of the map.
        // Errors are dropped, as nobody waits to see these pages any more.
        SharedFuture<LayoutPtr> pending = pendingLayouts_.begin()->second;
        try {
            co_await pending;
        } catch (...) {
        }
    }
    earlyLayouts_.clear();
    if (paginationRun_) {
        SharedFuture<void> running = *paginationRun_;
        try {
            co_await running;
        } catch (...) {
        }
    }
    indexSubscription_.reset();
    if (pagination_.phase() == ReaderPaginationPhase::calculating) {
        // The run ended unfinished: nothing is being counted any more.
        pagination_ = ReaderBookPagination::idle();
    }
    for (auto& [section, layout] : layouts_) {
        retireLayout(std::move(layout));
    }
    retireLayout(layout_);
    for (const ReaderSpreadUnit& unit : spreadUnits_) {
        retireLayout(unit.layout);
    }
    // The session's own references must go before waitForReleases(), because a retired layout is
    // freed only once no one else holds it.
    layouts_.clear();
    layoutStamps_.clear();
    layout_.reset();
    spreadPage_.reset();
    spreadUnits_.clear();
    scrollSections_.clear();
    scrollPage_.reset();
    // The graphics go back to the assets as each layout is let go of.
    co_await waitForReleases();
    assets_->dispose();
    if (closePublication) {
        co_await publication_->close();
    }
    // Set after the last step that can throw, so a retry after a failure does not return early at
    // the top.
    phase_ = ReaderSessionPhase::closed;
    notify();
}

// ---- Timers ----

void NativeReaderSession::cancelTimer(std::function<void()>& timer)
{
    if (timer) {
        // Moved out and cleared before the call, so a cancel function that looks at the same timer
        // finds it stopped, and one that sets it anew is not overwritten. The explicit nullptr is
        // needed because a moved-from std::function may still hold a target.
        std::function<void()> cancel = std::move(timer);
        timer = nullptr;
        cancel();
    }
}
