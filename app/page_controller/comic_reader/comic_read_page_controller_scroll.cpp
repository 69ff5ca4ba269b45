// The vertical scroll model of ComicReadPageController: item extents (exact from image
// sizes, else estimated), their prefix sums, offset and page lookups, jumps that keep
// correcting for a few frames while estimates become exact, and progress from the offset.
#include "app/page_controller/comic_reader/comic_read_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/service/main_controller.h"
#include "app/model/pager_controller.h"
#include "app/model/reader_scroll_position.h"
#include "platform/background_task.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

using LocalOps = DatabaseControllerLocalLibraryOperations;

namespace {

// Whole physical pixels, so that neighbouring items never overlap or leave a hairline.
double snap(double x, double ratio)
{
    // Zero and negative lengths, or an unknown pixel ratio, pass through unchanged; this also
    // avoids a division by zero.
    if (x <= 0 || ratio <= 0) {
        return x;
    }
    // Rounds up in physical pixels: 100.3 at ratio 2 is 200.6, becomes 201 and returns as 100.5.
    // The small subtraction stops floating-point noise just above a whole number from adding a
    // pixel.
    return std::ceil(x * ratio - 1e-6) / ratio;
}

// An even number of physical pixels: each half of a split image is whole pixels.
double snap2(double x, double ratio)
{
    if (x <= 0 || ratio <= 0) {
        return x;
    }
    const double physical = std::ceil(x * ratio - 1e-6);
    // An odd count gets one more pixel: 100.2 at ratio 1 becomes 101, then 102, so each half is
    // 51.
    return (physical + std::fmod(physical, 2.0)) / ratio;
}

} // namespace

// The fallback timer is bound to this object and is dropped with it. The afterFrame hook has no
// such tie, so steps passed in here need to guard themselves with a QPointer.
void ComicReadPageController::runAfterFrame(std::function<void()> step)
{
    if (afterFrame) {
        afterFrame(std::move(step));
        return;
    }
    QTimer::singleShot(0, this, std::move(step));
}

// Returns null while there is no controller or no single position; the callers in the scroll code
// treat that as a strip not on screen yet.
ReaderScrollPosition* ComicReadPageController::scrollPosition() const
{
    return verticalScrollController_ ? verticalScrollController_->singlePosition() : nullptr;
}

// The cap applies to vertical scrolling only, and only ever narrows: with a limit of 800, a
// viewport of 1400 gives 800 and one of 600 stays 600.
double ComicReadPageController::verticalScrollPageWidth(double viewportWidth) const
{
    if (largeScreenScrollOptimization && readMode == ReadMode::verticalScroll && viewportWidth > scrollOptimizationWidth) {
        return scrollOptimizationWidth;
    }
    return viewportWidth;
}

// Takes in the measurements of the layout and drops the prefix sums only if one of them really
// changed, so repeated calls with equal values cost nothing. A reference extent or pixel ratio of
// zero or less keeps the previous value.
void ComicReadPageController::setDefaultItemHeight(double defaultExtent, double pixelRatio, double referenceExtent)
{
    bool changed = false;
    if (defaultExtent != defaultItemHeight) {
        defaultItemHeight = defaultExtent;
        changed = true;
    }
    if (referenceExtent > 0 && referenceExtent != verticalPageWidth) {
        verticalPageWidth = referenceExtent;
        // The average is expressed in scaled heights, so it is stale as soon as the page width
        // changes.
        updateAverageHeightCache();
        changed = true;
    }
    if (pixelRatio > 0 && pixelRatio != devicePixelRatio) {
        devicePixelRatio = pixelRatio;
        changed = true;
    }
    if (changed) {
        invalidatePrefixHeights();
    }
}

// Returns the length of an item along the scroll direction. In horizontal mode verticalPageWidth
// holds the height of the strip, and the result is a width.
double ComicReadPageController::getItemHeight(int index) const
{
    const double w = verticalPageWidth;
    const double r = devicePixelRatio;
    const bool split = effectiveSplitPage() && shouldSplitImage(index);
    const bool horizontal = readMode == ReadMode::horizontalScroll;
    if (w > 0 && index >= 0 && index < imageDimensions.size() && imageDimensions[index].isKnown()) {
        const double iw = imageDimensions[index].width;
        const double ih = imageDimensions[index].height;
        if (horizontal) {
            return snap(w * iw / ih, r);
        }
        // Each half of a split image has half the width, so scaled to the page it is twice as
        // tall, and the two are stacked: four times in all. At page width 800, a 2000 by 1400
        // image gives two halves of 1120, together 2240.
        return split ? snap2(4.0 * w * ih / iw, r) : snap(w * ih / iw, r);
    }
    // Both values are tested because an average taken before the page width is known is 0 even
    // though images were counted.
    const double estimate = averageHeightCount_ > 0 && averageHeight_ > 0 ? averageHeight_ : defaultItemHeight;
    return split ? snap2(estimate, r) : snap(estimate, r);
}

// Runs a change that may alter item heights while holding the same spot of the same item at the
// top of the view. If the offset is 250 into an item of 1000, and that item then starts at 3400
// with height 1200, the new offset is 3700. The change itself must invalidate the prefix sums, or
// the offset read afterwards is the old one.
void ComicReadPageController::keepScrollAnchor(const std::function<void()>& change)
{
    ReaderScrollPosition* position = isScrollMode(readMode) ? scrollPosition() : nullptr;
    if (!position || imagePaths.isEmpty()) {
        change();
        return;
    }
    const int item = estimateItemAtOffset(position->pixels());
    const double extent = getItemHeight(item);
    const double within = extent > 0 ? (position->pixels() - cumulativeOffset(item)) / extent : 0.0;
    const double before = cumulativeOffset(item) + within * extent;
    change();
    const double after = cumulativeOffset(item) + within * getItemHeight(item);
    if (std::abs(after - before) > 0.5) {
        // The new extents go in before the jump, so the position is moved with the range that
        // matches the changed heights.
        position->setExtents(0.0, computedMaxScrollExtent());
        position->jumpTo(after);
    }
}

// Averages the scaled size of images with usable dimensions, as the estimate for the rest. It
// depends on readMode and verticalPageWidth, so it has to be rerun when either changes. With no
// usable image both fields become 0 and getItemHeight falls back to defaultItemHeight.
void ComicReadPageController::updateAverageHeightCache()
{
    const bool horizontal = readMode == ReadMode::horizontalScroll;
    double sum = 0.0;
    int count = 0;
    for (const ImageDimension& d : imageDimensions) {
        if (d.width >= 1 && d.height > 0) {
            sum += horizontal ? verticalPageWidth * d.width / d.height : verticalPageWidth * d.height / d.width;
            ++count;
        }
    }
    averageHeightCount_ = count;
    averageHeight_ = count > 0 ? sum / count : 0.0;
}

bool ComicReadPageController::hasExactDimension(int index) const
{
    return verticalPageWidth > 0 && index >= 0 && index < imageDimensions.size() && imageDimensions[index].isKnown();
}

// True only when no item length is an estimate: the page width is set, and every image has known
// dimensions. An empty book is not stable.
bool ComicReadPageController::hasStableVerticalItemExtents() const
{
    const qsizetype n = imagePaths.size();
    if (verticalPageWidth <= 0 || n == 0 || imageDimensions.size() < n) {
        return false;
    }
    for (qsizetype i = 0; i < n; ++i) {
        if (!imageDimensions[i].isKnown()) {
            return false;
        }
    }
    return true;
}

// Recomputes the average at once instead of leaving it empty, and marks the prefix sums for
// rebuilding on next use.
void ComicReadPageController::clearHeightCache()
{
    averageHeight_ = 0.0;
    averageHeightCount_ = 0;
    updateAverageHeightCache();
    invalidatePrefixHeights();
}

// Entry i is the offset where item i starts, and the extra last entry is the full length: heights
// 100, 200 and 150 give 0, 100, 300, 450. The work is done lazily, so code that changes any input
// of getItemHeight must invalidate the sums first.
void ComicReadPageController::rebuildPrefixHeights()
{
    if (!prefixHeightsDirty_) {
        return;
    }
    const int n = static_cast<int>(imagePaths.size());
    prefixHeights_.resize(n + 1);
    prefixHeights_[0] = 0.0;
    for (int i = 0; i < n; ++i) {
        prefixHeights_[i + 1] = prefixHeights_[i] + getItemHeight(i);
    }
    prefixHeightsDirty_ = false;
}

// Indexes are clamped, so passing the image count or more gives the full length of the strip, and
// a negative index gives 0.
double ComicReadPageController::cumulativeOffset(int index)
{
    rebuildPrefixHeights();
    const int n = static_cast<int>(imagePaths.size());
    return prefixHeights_[std::clamp(index, 0, n)];
}

// Computed from the item heights, not read from the position, whose own maximum may differ until
// the view has laid out again. It is 0 without a position or when everything fits in the viewport.
double ComicReadPageController::computedMaxScrollExtent()
{
    ReaderScrollPosition* position = scrollPosition();
    if (!position) {
        return 0.0;
    }
    const double extent = cumulativeOffset(static_cast<int>(imagePaths.size())) - position->viewportDimension();
    return extent > 0 ? extent : 0.0;
}

double ComicReadPageController::verticalPageTargetOffset(int index)
{
    const int n = static_cast<int>(imagePaths.size());
    const double maximum = computedMaxScrollExtent();
    // The last image maps to the very end of the strip, so its bottom is shown even if its top
    // cannot reach the top of the view.
    if (index >= n - 1) {
        return maximum;
    }
    if (index < 1) {
        return 0.0;
    }
    return std::clamp(cumulativeOffset(index), 0.0, maximum);
}

int ComicReadPageController::estimateItemAtOffset(double offset)
{
    const int n = static_cast<int>(imagePaths.size());
    if (n == 0) {
        return 0;
    }
    rebuildPrefixHeights();
    int lo = 0;
    int hi = n;
    // Binary search for the first item whose end lies beyond the offset. With sums 0, 100, 300,
    // 450, offset 100 belongs to item 1, since a boundary counts for the later item. Offsets past
    // the end run to 3 and are clamped to item 2.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (offset < prefixHeights_[mid + 1]) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return std::clamp(lo, 0, n - 1);
}

// ---- jumps ---------------------------------------------------------------------------

int ComicReadPageController::markVerticalJumping(std::chrono::milliseconds timeout)
{
    // A new serial retires every earlier jump: its pending corrections and timer callbacks compare
    // their number with this one and stop.
    ++verticalJumpSerial_;
    keepVerticalJumping(verticalJumpSerial_, timeout);
    return verticalJumpSerial_;
}

// Raises the jumping flag, or prolongs it for the jump that is still current. The flag falls when
// the timer runs out without another call.
void ComicReadPageController::keepVerticalJumping(int jumpNumber, std::chrono::milliseconds duration)
{
    if (jumpNumber != verticalJumpSerial_) {
        return;
    }
    isVerticalJumping = true;
    // The timer is reused, so the previous callback is detached first; otherwise each call would
    // add one more handler to the same timeout.
    verticalJumpTimer_.disconnect();
    verticalJumpTimer_.setSingleShot(true);
    connect(&verticalJumpTimer_, &QTimer::timeout, this, [this, jumpNumber] {
        if (jumpNumber != verticalJumpSerial_) {
            return;
        }
        isVerticalJumping = false;
        if (!closed_) {
            emit changed();
        }
    });
    verticalJumpTimer_.start(duration);
}

void ComicReadPageController::jumpToVerticalPage(int virtualPage)
{
    if (closed_) {
        return;
    }
    if (!scrollPosition()) {
        // The strip is not built yet: try again once it is.
        const int number = markVerticalJumping(std::chrono::milliseconds(700));
        QPointer<ComicReadPageController> self(this);
        runAfterFrame([self, number, virtualPage] {
            // Retries once, after one frame. A newer jump wins through the serial, and if there is
            // still no position the request is dropped.
            if (!gone(self) && number == self->verticalJumpSerial_ && self->scrollPosition()) {
                self->jumpToVerticalPage(virtualPage);
            }
        });
        return;
    }
    const int n = static_cast<int>(imagePaths.size());
    const int image = std::clamp(virtualToOriginal(virtualPage), 0, std::max(0, n - 1));
    const int number = markVerticalJumping(std::chrono::milliseconds(700));
    // Page, image path and slider are brought to the target before the strip moves, so the
    // interface does not wait for the corrections.
    syncVerticalJumpState(image, std::clamp(virtualPage, 0, std::max(0, totalPages() - 1)));
    jumpAndCorrectVerticalOffset([this, image] { return verticalPageTargetOffset(image); }, number, 18, 0);
}

// Moves to the target, then repeats after each frame, because items coming into view can replace
// estimates by exact heights and shift everything below. It ends after two steady passes in a row
// or when remaining reaches 0; starting from 18 that is at most 19 passes. A newer jump, closing
// or losing the position ends it earlier.
void ComicReadPageController::jumpAndCorrectVerticalOffset(std::function<double()> target, int jumpNumber, int remaining,
                                                           int stable, std::optional<double> previousTarget,
                                                           std::optional<double> previousMax)
{
    ReaderScrollPosition* position = scrollPosition();
    if (closed_ || !position || jumpNumber != verticalJumpSerial_) {
        return;
    }
    // Each pass renews the flag for 450 ms, so it outlasts the corrections and falls soon after
    // the last one.
    keepVerticalJumping(jumpNumber, std::chrono::milliseconds(450));
    const double t = target();
    const double m = position->maxScrollExtent();
    // The target may lie beyond the maximum the position currently knows. The jump then goes as
    // far as it can, and such a pass does not count as steady.
    const double c = std::clamp(t, 0.0, std::max(0.0, m));
    if (std::abs(position->pixels() - c) > 0.5) {
        position->jumpTo(c);
    }
    // Steady means that target and maximum stayed within half a pixel since the last pass and the
    // position really sits at the target. The first pass has no previous values, so the earliest
    // finish is the third pass.
    const bool steady = previousTarget && std::abs(*previousTarget - t) <= 0.5 && previousMax
                        && std::abs(*previousMax - m) <= 0.5 && t <= m + 0.5 && std::abs(position->pixels() - c) <= 0.5;
    const int nextStable = steady ? stable + 1 : 0;
    if (remaining > 0 && nextStable < 2) {
        QPointer<ComicReadPageController> self(this);
        runAfterFrame([self, target, jumpNumber, remaining, nextStable, t, m] {
            if (self) {
                self->jumpAndCorrectVerticalOffset(target, jumpNumber, remaining - 1, nextStable, t, m);
            }
        });
    }
}

// Updates the reading state for a jump without waiting for scroll events, and writes nothing to
// storage. A progressOverride keeps the slider exactly where it was dragged instead of snapping it
// to the value for the page.
void ComicReadPageController::syncVerticalJumpState(int imageIndex, int virtualPage, std::optional<double> progressOverride)
{
    const int n = static_cast<int>(imagePaths.size());
    const int total = totalPages();
    if (n == 0 || total <= 0) {
        return;
    }
    lastRead = std::clamp(virtualPage, 0, total - 1);
    increaseJumpCount();
    const int source = displayToOriginalIndex(std::clamp(imageIndex, 0, n - 1));
    if (source >= 0 && source < originalImagePaths().size()) {
        currentImagePath = originalImagePaths()[source];
    }
    refreshCurrentBookmarkPage();
    if (progressOverride) {
        progressSliderValue = std::clamp(*progressOverride, 0.0, 1.0);
    } else {
        setSliderFromLastRead();
    }
    emit changed();
}

// ---- scrolling -----------------------------------------------------------------------

void ComicReadPageController::onVerticalScroll()
{
    ReaderScrollPosition* position = scrollPosition();
    if (closed_ || !position) {
        return;
    }
    const int n = static_cast<int>(imagePaths.size());
    const int total = totalPages();
    if (n == 0 || total <= 0) {
        return;
    }
    const int image = std::clamp(estimateItemAtOffset(position->pixels()), 0, n - 1);
    const int page = std::clamp(originalToVirtual(image), 0, total - 1);
    const double maximum = computedMaxScrollExtent();
    // The slider follows every scroll step, but changed() is emitted below only when the page
    // changes.
    progressSliderValue = maximum > 0 ? std::clamp(position->pixels() / maximum, 0.0, 1.0) : 0.0;
    if (page != lastRead) {
        // Direction is judged against the old lastRead, so this has to come before the assignment.
        scrollForward = image >= virtualToOriginal(lastRead);
        lastRead = page;
        increaseJumpCount();
        currentImagePath = originalImagePaths().value(displayToOriginalIndex(image));
        refreshCurrentBookmarkPage();
        followStreamFocus(image, scrollForward);
        emit changed();
    }
    // Called for each scroll step, also within one page, so the final offset is saved even when
    // the page stayed the same.
    scheduleVerticalScrollSettled();
}

void ComicReadPageController::scheduleVerticalScrollSettled()
{
    scrollSettledTimer_.disconnect();
    scrollSettledTimer_.setSingleShot(true);
    connect(&scrollSettledTimer_, &QTimer::timeout, this, [this] {
        if (closed_) {
            return;
        }
        launchDetached(persistVerticalProgress(), QStringLiteral("comic progress"));
        if (onScrollSettled) {
            onScrollSettled();
        }
    });
    // Starting a running timer restarts it, so saving waits for 300 ms without scrolling instead
    // of happening on each step.
    scrollSettledTimer_.start(std::chrono::milliseconds(300));
}

QCoro::Task<> ComicReadPageController::persistVerticalProgress()
{
    if (closed_) {
        co_return;
    }
    QPointer<ComicReadPageController> self(this);
    const int total = totalPages();
    const int page = std::clamp(lastRead, 0, std::max(0, total - 1));
    const int source = displayToOriginalIndex(virtualToOriginal(page));
    const qsizetype count = originalImagePaths().size();
    double percent = 0.0;
    const double maximum = computedMaxScrollExtent();
    // The offset is preferred because the image at the top of the view may not be the last one
    // when the strip has reached its end; the offset still gives 100 there. If everything fits in
    // the viewport, or no view is attached, the image index decides.
    if (ReaderScrollPosition* position = scrollPosition(); position && maximum > 0) {
        percent = std::clamp(position->pixels() / maximum * 100.0, 0.0, 100.0);
    } else {
        percent = count < 2 ? 100.0 : static_cast<double>(source) / static_cast<double>(count - 1) * 100.0;
    }
    if (isStream) {
        co_await updateStreamPage(page, percent);
        co_return;
    }
    const QVariantMap row = progressRow(page, percent);
    co_await LocalOps::updateData(book.bookId, row);
    if (gone(self)) {
        co_return;
    }
}

void ComicReadPageController::scrollVerticalByScreen(bool forward)
{
    ReaderScrollPosition* position = scrollPosition();
    if (!position) {
        return;
    }
    const double viewport = position->viewportDimension();
    const double target = std::clamp(position->pixels() + (forward ? viewport : -viewport), 0.0, computedMaxScrollExtent());
    // Eases in and out: the movement is slow at both ends and symmetric about the middle, with
    // 0.125 of the way done at a quarter of the time and 0.875 at three quarters.
    position->animateTo(target, pageTurnDuration(), [](double t) { return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2; });
}

// A negative fraction scrolls back. The call is ignored while the strip is already moving, so it
// does not cut into a running scroll.
void ComicReadPageController::scrollByPageFraction(double fraction)
{
    ReaderScrollPosition* position = scrollPosition();
    if (!isScrollMode(readMode) || !position || position->isScrolling()) {
        return;
    }
    const double target = std::clamp(position->pixels() + position->viewportDimension() * fraction,
                                     position->minScrollExtent(), computedMaxScrollExtent());
    if (target != position->pixels()) {
        position->jumpTo(target);
    }
}

// Places the strip at lastRead, possibly before any view has been laid out, so missing
// measurements are first filled with provisional ones. Values that are already set are kept.
void ComicReadPageController::placeScrollStrip(std::optional<QSizeF> viewport)
{
    markVerticalJumping();
    const bool horizontal = readMode == ReadMode::horizontalScroll;
    if (verticalPageWidth <= 0) {
        QSizeF size;
        double ratio = 1.0;
        if (viewport) {
            size = *viewport;
        } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
            size = screen->size();
            ratio = screen->devicePixelRatio();
        }
        if (size.width() > 0 && size.height() > 0) {
            devicePixelRatio = devicePixelRatio > 0 ? devicePixelRatio : ratio;
            verticalPageWidth = horizontal ? size.height() : verticalScrollPageWidth(size.width());
            updateAverageHeightCache();
            invalidatePrefixHeights();
        }
    }
    if (defaultItemHeight <= 0 && verticalPageWidth > 0) {
        // Assumes pages 1.4 times as tall as wide: a width of 800 gives 1120, or 2240 when pages
        // are split without smartSplit. In horizontal mode the height is known and divided
        // instead, so 700 gives 500.
        defaultItemHeight = horizontal ? verticalPageWidth / 1.4
                                       : verticalPageWidth * 1.4 * (effectiveSplitPage() && !smartSplit ? 2.0 : 1.0);
        invalidatePrefixHeights();
    }
    const int n = static_cast<int>(imagePaths.size());
    const int image = std::clamp(virtualToOriginal(lastRead), 0, std::max(0, n - 1));
    // For the last image this is the full length of the strip, with no viewport subtracted:
    // computedMaxScrollExtent() would return 0 while no position is attached.
    const double offset = image >= n - 1 ? cumulativeOffset(n) : image < 1 ? 0.0 : cumulativeOffset(image);
    isInitializing = false;
    verticalInitialOffset = offset;
    if (ReaderScrollPosition* position = scrollPosition()) {
        position->jumpTo(offset);
    }
    emit changed();
}

QCoro::Task<> ComicReadPageController::setScrollOptimizationWidth(int width)
{
    // The clamped width is what gets stored, so the saved setting and the one in use agree.
    scrollOptimizationWidth = std::clamp(width, 320, 3840);
    if (mainController_) {
        co_await mainController_->putData(QStringLiteral("comicScrollOptimizationWidth"), QString::number(scrollOptimizationWidth));
    }
    refreshScrollOptimization(largeScreenScrollOptimization);
}

QCoro::Task<> ComicReadPageController::setLargeScreenScrollOptimization(bool on)
{
    largeScreenScrollOptimization = on;
    if (mainController_) {
        co_await mainController_->putData(QStringLiteral("comicLargeScreenScrollOptimization"), on ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // Repositions for on and off alike, since either way the page width may change;
    // setScrollOptimizationWidth does so only while the option is on.
    refreshScrollOptimization(true);
}

void ComicReadPageController::refreshScrollOptimization(bool reposition)
{
    if (closed_) {
        return;
    }
    // Captured now because scrolling during the new layout can change lastRead before the deferred
    // jump runs.
    const int remembered = lastRead;
    const bool vertical = readMode == ReadMode::verticalScroll;
    if (reposition && vertical) {
        clearHeightCache();
    }
    emit changed();
    if (reposition && vertical) {
        QPointer<ComicReadPageController> self(this);
        // The jump waits for a frame so the view can lay out at the new width first. The mode is
        // checked again, as it may have changed in the meantime.
        runAfterFrame([self, remembered] {
            if (!gone(self) && self->readMode == ReadMode::verticalScroll && self->scrollPosition()) {
                self->jumpToPage(remembered, false);
            }
        });
    }
}

// True only while the smooth pager is actually in motion, and never in scroll mode or without an
// attached position.
bool ComicReadPageController::isSmoothPageTurning() const
{
    return pageTurnStyle == PageTurnStyle::smooth && !isScrollMode(readMode) && pageController_
           && pageController_->singlePosition() && pageController_->singlePosition()->isScrolling();
}
