/*
 * Runs one animated page turn and lets a later request end it early. animateToPage puts a shared
 * Turn into current_ before it suspends and clears it when the animation ends; finish takes that
 * record and jumps to its page, and hasActiveTurn just looks at it.
 */
#include "app/page_controller/smooth_page_turn_controller.h"

#include "app/model/reader_scroll_controller.h"
#include "platform/cubic_bezier_curve.h"

namespace {

constexpr CubicBezierCurve kEaseInOut(0.42, 0.0, 0.58, 1.0);

} // namespace

QCoro::Task<void> SmoothPageTurnController::animateToPage(ReaderScrollController* pageController, int page,
                                                          std::chrono::milliseconds duration)
{
    auto turn = std::make_shared<Turn>(Turn{pageController, page});
    current_ = turn;
    QPointer<SmoothPageTurnController> self(this);
    // The error is held back so that current_ is cleared before the exception leaves.
    std::exception_ptr error;
    // A named curve: g++ 12 may destroy a temporary that lives across a co_await twice.
    AnimationCurve curve = [](double t) { return kEaseInOut(t); };
    try {
        co_await pageController->animateToPage(page, duration, std::move(curve));
    } catch (...) {
        error = std::current_exception();
    }
    // Comparing the pointers, not the page numbers, keeps the end of an old animation from erasing
    // a newer turn, even one to the same page.
    if (self && self->current_ == turn) {
        self->current_.reset();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

bool SmoothPageTurnController::finish(ReaderScrollController* pageController, bool interruptedByPointer)
{
    // Taken before the checks, so that the early returns forget the turn too.
    const std::shared_ptr<Turn> turn = std::move(current_);
    current_.reset();
    if (!turn || !pageController || turn->pageController != pageController || !pageController->hasClients()) {
        return false;
    }
    if (!interruptedByPointer) {
        // A pointer-down stops the animation itself; otherwise a position that no longer
        // scrolls has already arrived.
        const ReaderScrollPosition* position = pageController->singlePosition();
        if (!position || !position->isScrolling()) {
            return false;
        }
    }
    pageController->jumpToPage(turn->page);
    return true;
}

bool SmoothPageTurnController::hasActiveTurn(const ReaderScrollController* pageController) const
{
    return current_ && pageController && current_->pageController == pageController && pageController->hasClients();
}
