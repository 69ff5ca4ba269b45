// Progress, jumps and reading time of ComicReadPageController.
#include "app/page_controller/comic_reader/comic_read_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/service/main_controller.h"
#include "app/page_controller/image_reader_reading_time.h"
#include "app/model/pager_controller.h"
#include "app/model/reader_scroll_position.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <cmath>

using LocalOps = DatabaseControllerLocalLibraryOperations;

// Picks the one page to record out of the pages on show. A pendingChapterPage is honoured only if
// it is among them, and it is cleared either way, so a stale request cannot affect a later update.
// With pages 4 and 5 on show the result is normally 5, but 4 if 4 was pending. An empty list falls
// back to lastRead.
int ComicReadPageController::chapterPageForDisplay(const QList<int>& shownPages)
{
    const std::optional<int> pending = pendingChapterPage;
    pendingChapterPage.reset();
    if (pending && shownPages.contains(*pending)) {
        return *pending;
    }
    const int last = shownPages.isEmpty() ? lastRead : shownPages.back();
    return std::clamp(last, 0, std::max(0, totalPages() - 1));
}

// Takes the list by value, because the coroutine needs its own copy once it suspends.
QCoro::Task<> ComicReadPageController::updatePage(QList<int> shownPages)
{
    if (closed_) {
        co_return;
    }
    QPointer<ComicReadPageController> self(this);
    const int page = chapterPageForDisplay(shownPages);
    const int source = virtualToOriginalImage(page);
    const QStringList& originals = originalImagePaths();
    currentImagePath = source < originals.size() ? originals[source] : QString();
    // Has to run before lastRead is overwritten: comparing page with the old lastRead is what
    // tells a forward turn from a backward one.
    followStreamFocus(source, page >= lastRead);
    lastRead = page;
    increaseJumpCount();
    refreshCurrentBookmarkPage();

    const qsizetype count = originals.size();
    // Percent is measured on original images, not virtual pages. With 10 images, source 4 gives
    // 44.4 and source 9 gives 100. A book of one image or none counts as complete, which also
    // avoids dividing by zero.
    const double percent = count < 2 ? 100.0 : static_cast<double>(source) / static_cast<double>(count - 1) * 100.0;
    setSliderFromLastRead();
    const QVariantMap row = progressRow(page, percent);
    // The view follows the page at once; the write comes after.
    emit changed();
    if (isStream) {
        co_await updateStreamPage(page, percent);
        co_return;
    }
    co_await LocalOps::updateData(book.bookId, row);
    if (gone(self)) {
        co_return;
    }
    emit changed();
}

// Builds the columns to store and also sets book.finishedDate in memory. A book already marked
// read stays read when the reader goes back. With 100 images, source 97 gives 97.98 and is still
// reading, while source 98 gives 98.99 and is read, so the last page need not be reached. The
// stored percent is truncated.
QVariantMap ComicReadPageController::progressRow(int page, double percent)
{
    const QString status = percent > 98.0 || book.readStatus == QLatin1String("read") ? QStringLiteral("read") : QStringLiteral("reading");
    QVariantMap row;
    row.insert(QStringLiteral("lastRead"), QString::number(page));
    row.insert(QStringLiteral("readPercent"), static_cast<int>(percent));
    row.insert(QStringLiteral("readStatus"), status);
    // Remembered as stored: a finished book keeps the date it was first finished, instead
    // of taking a new one on every later page past the end.
    if (status == QLatin1String("read") && book.finishedDate.isEmpty()) {
        book.finishedDate = now().toString(Qt::ISODateWithMs);
        row.insert(QStringLiteral("finishedDate"), book.finishedDate);
    }
    return row;
}

// The meaning of page depends on the layout: a spread index in two-page view, otherwise a virtual
// page. Spread 3 stands for pages 6 and 7. Callers holding a virtual page should go through
// jumpToVirtualPage, which converts it.
void ComicReadPageController::jumpToPage(int page, bool animate)
{
    if (closed_) {
        return;
    }
    if (isScrollMode(readMode)) {
        dropStreamReadsOutside(page, false);
        jumpToVerticalPage(page);
        return;
    }
    const int total = totalPages();
    const bool twoUp = isLandscape();
    const auto clampPage = [total](int p) { return std::clamp(p, 0, std::max(0, total - 1)); };
    dropStreamReadsOutside(clampPage(twoUp ? 2 * page : page), twoUp);
    // A remote book's pager jumps straight there: a turn through every page between
    // would ask the server for each of them.
    const bool far = isStream && pageController_ && std::abs(std::lround(pageController_->currentPage()) - page) > 1;
    if (isSimulatedTurn()) {
        const int target = clampPage(twoUp ? 2 * page : page);
        if (simulatedJumpHandler) {
            simulatedJumpHandler(target);
        }
        QList<int> shown{target};
        if (twoUp) {
            // With an odd page count the last spread has one page: for 7 pages, spread 3 gives 6
            // and a clamped 6.
            shown.append(clampPage(target + 1));
        }
        launchUpdate(shown);
        return;
    }
    if (pageTurnStyle == PageTurnStyle::smooth) {
        // The pager records the pages when it settles; without a view it only remembers.
        const int target = std::clamp(page, 0, std::max(0, displayCount() - 1));
        if (pageController_ && pageController_->isAttached()) {
            emit pagerJumpRequested(target, animate && !far);
        } else if (pageController_) {
            pageController_->showPage(target);
        }
        return;
    }
    QList<int> shown{clampPage(twoUp ? 2 * page : page)};
    if (twoUp) {
        shown.append(clampPage(2 * page + 1));
    }
    launchUpdate(shown);
}

// Starts updatePage without waiting for it, so the jump methods stay ordinary functions and return
// before the progress is written.
void ComicReadPageController::launchUpdate(QList<int> shownPages)
{
    launchDetached(updatePage(std::move(shownPages)), QStringLiteral("comic progress"));
}

void ComicReadPageController::jumpToVirtualPage(int virtualPage)
{
    if (isLandscape()) {
        // Without this, chapterPageForDisplay would record the second page of the spread. Jumping
        // to page 6 opens spread 3, and the pending value makes 6 the recorded page instead of 7.
        pendingChapterPage = virtualPage;
        lastRead = virtualPage;
        // The smooth pager records pages when it settles, and a pager already resting on the
        // wanted spread has nothing to settle. The update is therefore launched here directly,
        // which also consumes the pending page.
        if (pageTurnStyle == PageTurnStyle::smooth && !isSimulatedTurn() && pageController_ && pageController_->isAttached()
            && std::lround(pageController_->currentPage()) == virtualPage / 2) {
            launchUpdate({virtualPage});
            return;
        }
        jumpToPage(virtualPage / 2, false);
        return;
    }
    jumpToPage(virtualPage, false);
}

// Takes a page number counted from 1, so number 5 becomes virtual page 4. A number out of range
// throws before any state changes, and with no pages at all every number is out of range.
void ComicReadPageController::goToPageNumber(int number)
{
    const int total = totalPages();
    if (number < 1 || number > total) {
        throw RangeError(QStringLiteral("Invalid value: Not in inclusive range 1..%1: %2 (page)").arg(total).arg(number));
    }
    if (number != lastRead + 1) {
        recordJumpBackPage();
    }
    jumpToVirtualPage(number - 1);
}

namespace {

// Half away from zero.
int roundHalfAway(double x)
{
    return static_cast<int>(std::lround(x));
}

} // namespace

// In two-page view the result is the second page of the chosen spread, the page normally recorded
// for it. With 10 pages, fraction 0.5 picks spread 2 of 0 to 4, hence page 5. With 9 pages,
// fraction 1 gives 9, clamped to 8.
int ComicReadPageController::progressBarPageForFraction(double fraction) const
{
    const double x = std::clamp(fraction, 0.0, 1.0);
    const int total = totalPages();
    if (total <= 0) {
        return 0;
    }
    if (isLandscape()) {
        const int spreads = (total + 1) / 2;
        const int spread = roundHalfAway(x * (spreads - 1));
        return std::clamp(2 * spread + 1, 0, total - 1);
    }
    return roundHalfAway(x * (total - 1));
}

void ComicReadPageController::jumpToProgress(double fraction)
{
    const int total = totalPages();
    if (closed_ || total <= 0) {
        return;
    }
    const double x = std::clamp(fraction, 0.0, 1.0);
    if (isScrollMode(readMode)) {
        const int page = progressBarPageForFraction(x);
        if (page != lastRead) {
            recordJumpBackPage();
        }
        dropStreamReadsOutside(page, false);
        const int n = static_cast<int>(imagePaths.size());
        const int number = markVerticalJumping(std::chrono::milliseconds(700));
        syncVerticalJumpState(std::clamp(virtualToOriginal(page), 0, std::max(0, n - 1)), page, x);
        // The target is the exact fraction of the strip, not the top of a page. It is recomputed
        // on every correction, since the maximum extent moves as estimated heights become exact.
        jumpAndCorrectVerticalOffset([this, x] { return x * computedMaxScrollExtent(); }, number, 18, 0);
        return;
    }
    const bool twoUp = isLandscape();
    const int target = twoUp ? roundHalfAway(x * ((total + 1) / 2 - 1)) : progressBarPageForFraction(x);
    // Compared in the same unit as target, so moving within the spread on show leaves the
    // jump-back page alone.
    const int current = twoUp ? lastRead / 2 : lastRead;
    if (target != current) {
        recordJumpBackPage();
    }
    jumpToPage(target, true);
}

ReaderProgressRange ComicReadPageController::progressBarRange()
{
    const int total = totalPages();
    if (!mainController_ || !mainController_->usesChapterProgressBar() || total <= 0) {
        return ReaderProgressRange::full;
    }
    const std::optional<ChapterPages> chapter = currentChapter();
    if (!chapter) {
        return ReaderProgressRange::empty;
    }
    const int images = static_cast<int>(originalImagePaths().size());
    // The blank page of two-page view belongs to the first chapter.
    const int a = chapter->first == 0 ? 0 : std::clamp(originalImageToVirtual(chapter->first), 0, total - 1);
    // The chapter ends one page before the next chapter's first page, or at the last page of the
    // book. The lower bound a keeps the range from turning inside out.
    const int b = std::clamp((chapter->last + 1 >= images ? total : originalImageToVirtual(chapter->last + 1)) - 1, a, total - 1);
    ReaderScrollPosition* position = isScrollMode(readMode) ? scrollPosition() : nullptr;
    if (position) {
        const double extent = computedMaxScrollExtent();
        if (extent <= 0) {
            return ReaderProgressRange::empty;
        }
        const double start = std::clamp(cumulativeOffset(virtualToOriginal(a)), 0.0, extent);
        // The viewport height is subtracted because the chapter's end is reached when its bottom
        // meets the bottom of the view. For a chapter from 2000 to 5000, a viewport of 1000 and an
        // extent of 9000, the range is 2000/9000 to 4000/9000. A chapter shorter than the viewport
        // collapses to its start.
        const double end = std::clamp(cumulativeOffset(virtualToOriginal(b) + 1) - position->viewportDimension(), start, extent);
        return {start / extent, end / extent};
    }
    if (!isLandscape() || isScrollMode(readMode)) {
        return ReaderProgressRange::pages(total, a, b);
    }
    // The reader publishes single pages (the second page of the spread on show) but jumps
    // by spreads. A last page that opens a spread shared with the next chapter leaves that
    // spread to the next chapter.
    const int firstSpread = a / 2;
    // With 10 pages, a chapter on pages 4 to 6 ends at spread 2, because page 6 shares spread 3
    // with page 7. A chapter ending on page 7 keeps spread 3, and one ending on the book's last
    // page always keeps its spread.
    const int lastSpread = std::clamp(b == total - 1 ? b / 2 : (b - 1) / 2, firstSpread, std::max(firstSpread, (total - 1) / 2));
    const int spreads = (total + 1) / 2;
    const auto pageFraction = [total](int page) { return total < 2 ? 0.0 : double(std::clamp(page, 0, total - 1)) / (total - 1); };
    const auto spreadFraction = [spreads](int spread) { return spreads < 2 ? 0.0 : double(spread) / (spreads - 1); };
    return {pageFraction(2 * firstSpread + 1), pageFraction(2 * lastSpread + 1), spreadFraction(firstSpread),
            spreadFraction(lastSpread)};
}

void ComicReadPageController::goToChapter(bool next)
{
    if (const std::optional<int> target = chapterTargetPage(next)) {
        recordJumpBackPage();
        jumpToVirtualPage(*target);
    }
}

// Must be called before lastRead moves, since lastRead is the page to return to. Resetting
// jumpCount starts a new count of page changes since the jump.
void ComicReadPageController::recordJumpBackPage()
{
    const int total = totalPages();
    if (total <= 0) {
        return;
    }
    jumpBackPage = std::clamp(lastRead, 0, total - 1);
    jumpCount = 0;
    emit changed();
}

void ComicReadPageController::jumpBack()
{
    const int total = totalPages();
    if (total <= 0) {
        return;
    }
    const int target = std::clamp(jumpBackPage, 0, total - 1);
    // 20 is the ceiling in increaseJumpCount, so the page update caused by this jump leaves the
    // count there. jumpBackPage is kept as it was; the page being left is not recorded.
    jumpCount = 20;
    emit changed();
    jumpToPage(isLandscape() ? target / 2 : target, true);
}

void ComicReadPageController::increaseJumpCount()
{
    if (jumpCount < 20) {
        ++jumpCount;
    }
}

// ---- reading time --------------------------------------------------------------------

QString ComicReadPageController::dateText(const QDate& date)
{
    // Month and day are not padded: 5 March 2024 becomes 2024-3-5, so these strings do not sort in
    // date order.
    return QStringLiteral("%1-%2-%3").arg(date.year()).arg(date.month()).arg(date.day());
}

QCoro::Task<> ComicReadPageController::createReadingLog(std::optional<QDateTime> time)
{
    QPointer<ComicReadPageController> self(this);
    const ImageReaderReadingTime::Log log = co_await ImageReaderReadingTime::startLog(book.bookId, book.name, time.value_or(now()), isStream);
    // The controller may be destroyed while the log is being started, so members are touched only
    // after this check.
    if (!self) {
        co_return;
    }
    readingLogId = log.id;
    readingLogDate = log.date;
}

QCoro::Task<> ComicReadPageController::fetchData()
{
    QPointer<ComicReadPageController> self(this);
    // Named first: g++ 12 mishandles braced temporaries in a co_await expression.
    ImageReaderReadingTime::Log held;
    held.id = readingLogId;
    held.date = readingLogDate;
    const ImageReaderReadingTime::Log log = co_await ImageReaderReadingTime::tick(book.bookId, book.name, now(), held, isStream);
    if (!self) {
        co_return;
    }
    // Whatever log the tick returns replaces the held one, id and date together, and is what the
    // next tick passes in.
    readingLogId = log.id;
    readingLogDate = log.date;
}
