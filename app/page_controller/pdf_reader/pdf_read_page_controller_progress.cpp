// Progress, jumps, bookmarks, menus and the view controllers of PdfReadPageController.
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/service/main_controller.h"
#include "app/model/reader_chapter_pages.h"
#include "app/page_controller/reader_mark_store.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/page_controller/smooth_page_turn_controller.h"
#include "app/model/pager_controller.h"
#include "app/page_controller/stream_book_controller.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/cubic_bezier_curve.h"
#include "platform/tarvo_error.h"

#include <algorithm>
#include <cmath>

using LocalOps = DatabaseControllerLocalLibraryOperations;
using StreamOps = DatabaseControllerStreamLibraryOperations;

namespace {

// The usual "ease" curve, a quick start with a long slow finish, shared by animated jumps and
// whole-screen scrolls.
constexpr CubicBezierCurve kScrollEase(0.25, 0.1, 0.25, 1.0);

} // namespace

// ---- progress ---------------------------------------------------------------------------------

double PdfReadPageController::applyProgress(int virtualPage)
{
    // Updates the in-memory position and returns the percentage for progressRow. The page is
    // clamped first, and an empty document gives page 0.
    const int total = totalPages();
    const int page = std::clamp(virtualPage, 0, std::max(total - 1, 0));
    currentPage_ = page;
    increaseJumpCount();
    // The first page counts as 0 and the last as 100, hence the division by total - 1: index 2 of
    // 5 pages gives 50. With fewer than two pages the result is fixed at 100, which also avoids
    // dividing by zero.
    const double percent = total >= 2 ? static_cast<double>(currentPage_) / (total - 1) * 100.0 : 100.0;
    progressSlider_ = std::clamp(percent / 100.0, 0.0, 1.0);
    // Bookmarks are matched by the virtual page number written as text. The reset comes first so
    // that moving to a page without a bookmark clears the previous match.
    currentBookmarkPage_.reset();
    const QString key = QString::number(page);
    for (const QVariantMap& bookmark : bookmarks_) {
        if (bookmark.value(QStringLiteral("bookmark_cfi")).toString() == key) {
            currentBookmarkPage_ = page;
            break;
        }
    }
    if (settings_.edgeTrim) {
        launchDetached(triggerTrimDetection(), QStringLiteral("PDF edge trimming"));
    }
    triggerSmoothPreload();
    return percent;
}

QVariantMap PdfReadPageController::progressRow(double percent, const QString& bookStatus, const QString& finishedDate)
{
    const QString status = percent > 98.0 || bookStatus == QLatin1String("read") ? QStringLiteral("read") : QStringLiteral("reading");
    // Built by insert: g++ 12 mishandles literal-keyed initializer lists in coroutines.
    QVariantMap row;
    row.insert(QStringLiteral("lastRead"), QString::number(currentPage_));
    // The stored percentage is cut, not rounded, while the status uses the full value. At 98.4 the
    // row therefore holds 98 together with "read".
    row.insert(QStringLiteral("readPercent"), static_cast<int>(percent));
    row.insert(QStringLiteral("readStatus"), status);
    // The finish date is written at most once by this controller. The flag is needed because the
    // date passed in is not updated here and would still look empty at the next page turn.
    if (status == QLatin1String("read") && finishedDate.isEmpty() && !finishedDateWritten_) {
        finishedDateWritten_ = true;
        const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
        row.insert(QStringLiteral("finishedDate"), now.toString(Qt::ISODate));
    }
    return row;
}

QCoro::Task<> PdfReadPageController::updatePage(int virtualPage, qint64 bookId)
{
    if (isStream_) {
        co_await updateStreamPage(virtualPage);
        co_return;
    }
    QPointer<PdfReadPageController> self(this);
    // The position changes in memory before the database is waited for, so other methods see the
    // new page at once. Listeners are told only after the write has finished.
    const double percent = applyProgress(virtualPage);
    const QVariantMap row = progressRow(percent, book_.readStatus, book_.finishedDate);
    co_await LocalOps::updateData(bookId, row);
    if (!self || closed_) {
        co_return;
    }
    emit changed();
}

QCoro::Task<> PdfReadPageController::updateStreamPage(int virtualPage)
{
    // Without a stored stream book there is no row to update, and the position is left untouched
    // as well.
    if (!streamBook_ || !streamBook_->streamBookId) {
        co_return;
    }
    QPointer<PdfReadPageController> self(this);
    // The id is copied before the wait, because streamBook_ may have been cleared by the time the
    // write returns. It is tested again below for the same reason.
    const qint64 id = *streamBook_->streamBookId;
    const double percent = applyProgress(virtualPage);
    const QString status = streamBook_->readStatus.isEmpty() ? QStringLiteral("unread") : streamBook_->readStatus;
    const QVariantMap row = progressRow(percent, status, streamBook_->finishedDate);
    // Unlike updatePage, this tells listeners before the write, so the view does not wait for the
    // database.
    emit changed();
    co_await StreamOps::updateStreamBook(id, row);
    if (!self || !streamBook_) {
        co_return;
    }
    // A book server hears of the page too, once the reader pauses.
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        co_await stream->syncKomgaReadProgress(*streamBook_, virtualPage, status == QLatin1String("read"));
    }
}

// QCoro tasks start running when they are called, so applyProgress has normally set currentPage_
// before this returns; only the database part continues detached. onVerticalScroll relies on that
// to avoid storing the same page twice.
void PdfReadPageController::storeProgress(int virtualPage)
{
    if (isStream_) {
        launchDetached(updateStreamPage(virtualPage), QStringLiteral("PDF progress"));
    } else {
        launchDetached(updatePage(virtualPage, book_.bookId), QStringLiteral("PDF progress"));
    }
}

// A view in landscape reports only a spread, which would lose the exact page asked for. If page 5
// was requested and the spread of 4 and 5 reports 4, both have the same display index and 5 is
// returned. The pending target is used up by the first call even if it does not match, so it
// cannot affect a later turn.
int PdfReadPageController::progressPageForDisplay(int virtualPage)
{
    const std::optional<int> target = pendingTargetPage_;
    pendingTargetPage_.reset();
    if (!target) {
        return virtualPage;
    }
    return pageToDisplayIndex(*target) == pageToDisplayIndex(virtualPage) ? *target : virtualPage;
}

void PdfReadPageController::onPageChanged(int displayIndex)
{
    if (closed_) {
        return;
    }
    // In landscape the index counts spreads and must become a page first; in portrait it is
    // already the virtual page.
    int page = isLandscape() ? displayIndexToFirstPage(displayIndex) : displayIndex;
    page = progressPageForDisplay(page);
    storeProgress(page);
    // The render service works with original page numbers, so the page is converted, and clamped
    // beforehand because the reported index may lie outside the document.
    renderService_->evictDistantPages(virtualToOriginal(std::clamp(page, 0, std::max(totalPages() - 1, 0))));
}

// ---- jumps ------------------------------------------------------------------------------------

void PdfReadPageController::jumpToPage(int virtualPage, bool animate, bool preserveTargetPage)
{
    if (closed_) {
        return;
    }
    // Renders still waiting belong to the place being left, so they are cancelled before the
    // position changes.
    renderService_->cancelPendingRenders();
    const int total = totalPages();
    const int target = std::clamp(virtualPage, 0, std::max(total - 1, 0));
    // The exact target matters only where one display index covers several pages. In the other
    // cases the field is cleared, so a target left by an earlier jump cannot be picked up by this
    // one.
    pendingTargetPage_ = preserveTargetPage && isLandscape() ? std::optional<int>(target) : std::nullopt;
    currentPage_ = target;
    progressSlider_ = total >= 2 ? std::clamp(static_cast<double>(target) / (total - 1), 0.0, 1.0) : 0.0;
    if (settings_.pageTurnStyle == PdfPageTurnStyle::none) {
        animate = false;
    }
    if (isScrollMode()) {
        if (ReaderScrollPosition* position = scrollController_ ? scrollController_->singlePosition() : nullptr) {
            const double extent = position->maxScrollExtent();
            // The offset is the page's share of the scroll range: index 25 of 101 pages with an
            // extent of 8000 gives 2000. onVerticalScroll uses the inverse, so the two must change
            // together.
            const double offset = std::clamp(total >= 2 ? static_cast<double>(target) / (total - 1) * extent : 0.0, 0.0, std::max(extent, 0.0));
            if (animate) {
                position->animateTo(offset, pageTurnDuration(), [](double t) { return kScrollEase(t); });
            } else {
                position->jumpTo(offset);
            }
        }
        scheduleJumpUpdate();
        return;
    }
    // Simulated turns have no pager, as initPageController creates none. The callback moves the
    // view instead, and the page is stored here directly.
    if (isSimulatedTurn()) {
        if (simulatedJumpCallback) {
            simulatedJumpCallback(target);
        }
        storeProgress(target);
        return;
    }
    const int display = isLandscape() ? pageToDisplayIndex(target) : target;
    PagerController* pager = pageController_;
    // Going from page 4 to page 5 of the same spread leaves the pager's index as it was, so
    // onPageChanged would not run. The pager's position can be fractional during a turn, hence the
    // rounding before the comparison.
    if (pendingTargetPage_ && pager && pager->isAttached() && std::lround(pager->currentPage()) == display) {
        // The view will report no change: the exact page is stored here.
        pendingTargetPage_.reset();
        storeProgress(target);
    }
    if (pager) {
        // Only an attached pager is animated; one without a view yet is simply given the page to
        // show.
        if (animate && pager->isAttached()) {
            launchDetached(smoothTurns_->animateToPage(pager, display, pageTurnDuration()), QStringLiteral("PDF page turn"));
        } else {
            pager->showPage(display);
        }
    }
    scheduleJumpUpdate();
}

// The zero timer puts the signal off until control is back in the event loop, so listeners run
// after the jump has finished. Having this as context drops the timer if the controller is
// destroyed first.
void PdfReadPageController::scheduleJumpUpdate()
{
    QPointer<PdfReadPageController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && !self->closed_) {
            emit self->changed();
        }
    });
}

// Counts page updates since recordJumpBackPage set it to 0, and stops at 20. jumpBack sets it
// straight to that limit.
void PdfReadPageController::increaseJumpCount()
{
    if (jumpCount_ < 20) {
        ++jumpCount_;
    }
}

// Has to run before jumpToPage, which overwrites currentPage_ with the target; called afterwards
// it would record the destination instead of the place left.
void PdfReadPageController::recordJumpBackPage()
{
    const int total = totalPages();
    if (total < 1) {
        return;
    }
    jumpBackPage_ = std::clamp(currentPage_, 0, total - 1);
    jumpCount_ = 0;
    emit changed();
}

void PdfReadPageController::jumpBack()
{
    const int total = totalPages();
    if (total < 1) {
        return;
    }
    // The total may have shrunk since the page was recorded, so it is clamped again before use.
    const int target = std::clamp(jumpBackPage_, 0, total - 1);
    jumpCount_ = 20;
    emit changed();
    jumpToPage(target, false);
}

// Takes the number a reader sees, counted from 1, so 12 leads to index 11. Numbers outside the
// document throw RangeError, which includes every number when there are no pages.
void PdfReadPageController::goToPageNumber(int number)
{
    const int total = totalPages();
    if (number < 1 || number > total) {
        throw RangeError(QStringLiteral("Invalid value: Not in inclusive range 1..%1: %2 (page)").arg(total).arg(number));
    }
    // Asking for the page already shown keeps the earlier return point.
    if (number != currentPage_ + 1) {
        recordJumpBackPage();
    }
    jumpToPage(number - 1, false, true);
}

// Chapters are found among original pages, and only the result is converted to a virtual page. If
// the current chapter covers 10 to 24, next gives 25, while previous looks up the chapter holding
// page 9 and takes its first page. Nothing is returned past the last chapter or before the first.
std::optional<int> PdfReadPageController::chapterTargetPage(bool next) const
{
    if (totalPages() < 1) {
        return std::nullopt;
    }
    const auto [first, last] = ReaderChapterPages::fromStarts(virtualToOriginal(currentPage_), pageCount_, outlineStartPages_);
    int page = 0;
    if (next) {
        page = last + 1;
        if (page >= pageCount_) {
            return std::nullopt;
        }
    } else {
        if (first == 0) {
            return std::nullopt;
        }
        page = ReaderChapterPages::fromStarts(first - 1, pageCount_, outlineStartPages_).first;
    }
    return originalToVirtual(page);
}

void PdfReadPageController::goToChapter(bool next)
{
    const std::optional<int> target = chapterTargetPage(next);
    if (!target) {
        return;
    }
    // The return point is recorded only once a target is known, so a failed chapter step leaves it
    // alone.
    recordJumpBackPage();
    jumpToPage(*target, false, true);
}

ReaderProgressRange PdfReadPageController::progressBarRange() const
{
    const MainController* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main || !main->usesChapterProgressBar()) {
        return ReaderProgressRange::full;
    }
    const int total = totalPages();
    if (total <= 1) {
        return ReaderProgressRange::empty;
    }
    const auto [first, last] = ReaderChapterPages::fromStarts(virtualToOriginal(currentPage_), pageCount_, outlineStartPages_);
    const int start = std::clamp(originalToVirtual(first), 0, total - 1);
    // The end is found from the start of the next chapter, not from last itself, because one
    // original page may be split into several virtual ones. If the next chapter starts at virtual
    // page 20, the range ends at 19 and includes each part of the last page.
    const int end = last + 1 < pageCount_ ? originalToVirtual(last + 1) - 1 : total - 1;
    // The end is kept at or after start, so the range always holds at least one page.
    return ReaderProgressRange::pages(total, start, std::clamp(end, start, total - 1));
}

// ---- smooth turns -----------------------------------------------------------------------------

bool PdfReadPageController::isSmoothPageTurning() const
{
    if (settings_.pageTurnStyle != PdfPageTurnStyle::smooth || isScrollMode() || !pageController_) {
        return false;
    }
    // This asks whether the view is moving at all, whereas hasActiveSmoothPageTurn asks whether
    // smoothTurns_ has a turn in progress for this pager.
    const ReaderScrollPosition* position = pageController_->singlePosition();
    return position && position->isScrolling();
}

bool PdfReadPageController::hasActiveSmoothPageTurn() const
{
    if (settings_.pageTurnStyle != PdfPageTurnStyle::smooth || isScrollMode() || !pageController_) {
        return false;
    }
    return smoothTurns_->hasActiveTurn(pageController_);
}

// Returns false without touching the pager when the style, mode or missing controller rules out a
// smooth turn.
bool PdfReadPageController::finishSmoothPageTurn(bool interruptedByPointer)
{
    if (settings_.pageTurnStyle != PdfPageTurnStyle::smooth || isScrollMode() || !pageController_) {
        return false;
    }
    return smoothTurns_->finish(pageController_, interruptedByPointer);
}

// ---- bookmarks --------------------------------------------------------------------------------

QCoro::Task<> PdfReadPageController::reloadBookmarks(bool stream, qint64 id)
{
    // The list is replaced only after the rows have arrived, so the old bookmarks stay visible
    // during the wait. The controller may be gone by then, hence the test before the assignment.
    QPointer<PdfReadPageController> self(this);
    const SqlRows rows = co_await ReaderMarkStore::bookmarks(stream, id);
    if (!self) {
        co_return;
    }
    QList<QVariantMap> sorted;
    for (const auto& row : rows) {
        sorted.append(row);
    }
    // Sorted by position in the book. The stable sort keeps the store's order for equal
    // percentages, and a row without a percentage counts as 0 and moves to the front.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return a.value(QStringLiteral("percent")).toDouble() < b.value(QStringLiteral("percent")).toDouble();
    });
    bookmarks_ = sorted;
    emit changed();
}

QCoro::Task<> PdfReadPageController::getBookmark(qint64 bookId)
{
    co_await reloadBookmarks(false, bookId);
}

QCoro::Task<> PdfReadPageController::getStreamBookmark(qint64 streamBookId)
{
    co_await reloadBookmarks(true, streamBookId);
}

// For a stream book with an id, the call is passed on and bookId is ignored. For a local book the
// reload is detached, so bookmarks_ may still be the old list when this task completes.
QCoro::Task<> PdfReadPageController::addBookmark(qint64 bookId, QString title, QString key, double percent)
{
    if (isStream_ && streamBook_ && streamBook_->streamBookId) {
        co_await addStreamBookmark(*streamBook_->streamBookId, title, key, percent);
        co_return;
    }
    co_await ReaderMarkStore::addBookmark(false, bookId, title, key, QString(), percent);
    launchDetached(getBookmark(bookId), QStringLiteral("PDF bookmarks"));
}

// Waits for the reload too, so when the task completes without error the new bookmark has been
// read back.
QCoro::Task<> PdfReadPageController::addStreamBookmark(qint64 streamBookId, QString title, QString key, double percent)
{
    co_await ReaderMarkStore::addBookmark(true, streamBookId, title, key, QString(), percent);
    co_await getStreamBookmark(streamBookId);
}

// Chooses between stream and local book in the same way as addBookmark, and the local list is
// again refreshed in the background.
QCoro::Task<> PdfReadPageController::removeBookmark(QString key, qint64 bookId)
{
    if (isStream_ && streamBook_ && streamBook_->streamBookId) {
        co_await removeStreamBookmark(key, *streamBook_->streamBookId);
        co_return;
    }
    co_await ReaderMarkStore::removeBookmark(false, bookId, key);
    launchDetached(getBookmark(bookId), QStringLiteral("PDF bookmarks"));
}

QCoro::Task<> PdfReadPageController::removeStreamBookmark(QString key, qint64 streamBookId)
{
    co_await ReaderMarkStore::removeBookmark(true, streamBookId, key);
    co_await getStreamBookmark(streamBookId);
}

// ---- menus ------------------------------------------------------------------------------------

void PdfReadPageController::showMenu()
{
    // An open menu of either kind is closed by the first call. From the closed state, the
    // automatic page turn menu opens while turning is running, and the reading menu otherwise; a
    // callback that is not set counts as not running.
    if (showReadMenu_ || showAutoPageTurnMenu_) {
        showReadMenu_ = false;
        showAutoPageTurnMenu_ = false;
    } else if (autoPageTurnRunning && autoPageTurnRunning()) {
        showAutoPageTurnMenu_ = true;
    } else {
        showReadMenu_ = true;
    }
    emit changed();
}

// Clears the other flag as well, so the two menus are never left open together.
void PdfReadPageController::openAutoPageTurnMenu()
{
    showReadMenu_ = false;
    showAutoPageTurnMenu_ = true;
    emit changed();
}

void PdfReadPageController::switchAutoPageTurnMenuToReadMenu()
{
    showAutoPageTurnMenu_ = false;
    showReadMenu_ = true;
    emit changed();
}

// ---- view controllers -------------------------------------------------------------------------

void PdfReadPageController::initPageController()
{
    // A pending target belongs to the view being replaced and must not be applied to the first
    // page the new one reports.
    pendingTargetPage_.reset();
    // Both old controllers are deleted in every mode, and at most one new one is made. Other
    // methods test these pointers to learn which kind of view is in use, so a leftover would
    // mislead them.
    if (isScrollMode()) {
        delete pageController_.data();
        delete scrollController_.data();
        scrollController_ = new ReaderScrollController(this);
        return;
    }
    delete scrollController_.data();
    delete pageController_.data();
    if (isSimulatedTurn()) {
        return;
    }
    // The pager starts at the current position, which in landscape has to be a spread index
    // instead of a page.
    pageController_ = new PagerController(isLandscape() ? pageToDisplayIndex(currentPage_) : currentPage_, this);
}

double PdfReadPageController::estimatedTotalHeight(QSizeF window) const
{
    const int total = totalPages();
    if (total < 1) {
        return 0;
    }
    // The first page stands in for all the others, so the result is only an estimate. If its size
    // is unknown, the proportions of an A4 sheet are used.
    const QSizeF size = getReadingPageSize(0);
    const double tall = size.width() > 0 ? size.height() / size.width() : 1.414;
    const double wide = size.height() > 0 ? size.width() / size.height() : 0.707;
    // Before the window has a size, 400 is taken for the fixed side. Ten pages of 600 by 800 then
    // give about 5333 in vertical mode.
    if (window.isEmpty()) {
        return (settings_.readMode == PdfReadMode::horizontalScroll ? wide : tall) * 400 * total;
    }
    // In horizontal scrolling the length runs along the width: a window 1000 high with pages of
    // 0.75 width to height gives 7500 for ten pages.
    if (settings_.readMode == PdfReadMode::horizontalScroll) {
        return window.height() * wide * total;
    }
    return verticalScrollPageWidth(static_cast<int>(window.width())) * tall * total;
}

void PdfReadPageController::scrollByPageFraction(double fraction)
{
    ReaderScrollPosition* position = scrollController_ ? scrollController_->singlePosition() : nullptr;
    // A step is refused while the view is still moving, so small scrolls do not pile up or break
    // off a running animation.
    if (closed_ || !position || position->isScrolling()) {
        return;
    }
    // A negative fraction scrolls back. From 1000 with a viewport of 800, a fraction of 0.5 leads
    // to 1400, held within the scroll limits; at an edge the target equals the position and no
    // jump is made.
    const double target = std::clamp(position->pixels() + position->viewportDimension() * fraction, position->minScrollExtent(),
                                      position->maxScrollExtent());
    if (target != position->pixels()) {
        position->jumpTo(target);
    }
}

void PdfReadPageController::scrollVerticalByScreen(bool forward)
{
    ReaderScrollPosition* position = scrollController_ ? scrollController_->singlePosition() : nullptr;
    if (closed_ || !position) {
        return;
    }
    const double step = forward ? position->viewportDimension() : -position->viewportDimension();
    // The step is measured from where the view is now, even in the middle of an animation, so a
    // second call during one goes a full screen from that point, not from the earlier target.
    const double target = std::clamp(position->pixels() + step, 0.0, std::max(position->maxScrollExtent(), 0.0));
    position->animateTo(target, pageTurnDuration(), [](double t) { return kScrollEase(t); });
}

void PdfReadPageController::onVerticalScroll()
{
    ReaderScrollPosition* position = scrollController_ ? scrollController_->singlePosition() : nullptr;
    // Without a scroll range there is no fraction to compute, and the division below would be by
    // zero.
    if (closed_ || !position || position->maxScrollExtent() <= 0) {
        return;
    }
    const int total = totalPages();
    const double fraction = std::clamp(position->pixels() / position->maxScrollExtent(), 0.0, 1.0);
    progressSlider_ = fraction;
    // The inverse of the offset in jumpToPage: 2000 of 8000 is 0.25, which in 101 pages rounds to
    // index 25.
    const int page = std::clamp(static_cast<int>(std::lround(fraction * (total - 1))), 0, std::max(total - 1, 0));
    // The slider follows each scroll event, but progress is stored only when the page changes,
    // which spares a database write for every small movement.
    if (page != currentPage_) {
        storeProgress(page);
    }
}
