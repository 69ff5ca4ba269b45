/*
 * Tracks the previewed page and marks it settled once it has stayed the same for the settle time.
 * show() starts the wait and tick() ends it. The clock is held just while waiting, with timing_
 * recording that hold.
 */
#include "app/user_widget/read_widget/reader_progress_preview_controller.h"

#include "platform/animation_clock.h"

ReaderProgressPreviewController::ReaderProgressPreviewController(AnimationClock* clock, QObject* parent)
    : QObject(parent), clock_(clock ? clock : AnimationClock::defaultClock())
{
    connect(clock_, &AnimationClock::tick, this, &ReaderProgressPreviewController::tick);
}

ReaderProgressPreviewController::~ReaderProgressPreviewController()
{
    stopTimer();
}

void ReaderProgressPreviewController::show(int page, const std::function<void()>& rebuild)
{
    // Showing a page after hide() counts as a change even if the number is the same.
    const bool changed = !(visible_ && page == page_);
    visible_ = true;
    page_ = page;
    if (changed) {
        settled_ = false;
        if (rebuild) {
            rebuild();
        }
    } else if (settled_ && settledPage_ == page) {
        return;
    }
    // Each call for an unsettled page moves the settle moment on.
    stopTimer();
    timing_ = true;
    started_ = clock_ ? clock_->nowMs() : 0;
    timedPage_ = page;
    rebuild_ = rebuild;
    if (clock_) {
        clock_->acquire();
    }
}

void ReaderProgressPreviewController::hide(const std::function<void()>& rebuild)
{
    stopTimer();
    if (!visible_) {
        return;
    }
    visible_ = false;
    settled_ = false;
    if (rebuild) {
        rebuild();
    }
}

void ReaderProgressPreviewController::dispose()
{
    stopTimer();
}

// Can be called repeatedly: timing_ lets each acquire() be matched by one release().
void ReaderProgressPreviewController::stopTimer()
{
    if (timing_ && clock_) {
        clock_->release();
    }
    timing_ = false;
}

void ReaderProgressPreviewController::tick()
{
    if (!timing_ || !clock_ || clock_->nowMs() - started_ < settleMs) {
        return;
    }
    // Stopped before the callback, which may call show() and start a new wait.
    stopTimer();
    if (visible_ && page_ == timedPage_) {
        settledPage_ = timedPage_;
        settled_ = true;
        // Called through a copy, since a show() inside it assigns rebuild_.
        if (const std::function<void()> rebuild = rebuild_) {
            rebuild();
        }
    }
}
