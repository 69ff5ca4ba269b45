/*
 * Tracks the attached scroll positions and turns page numbers into offsets of whole viewports for
 * paged views. The page methods go through singlePosition(), so they act only while exactly one
 * live position is attached. Positions are held weakly and not owned.
 */
#include "app/model/reader_scroll_controller.h"

#include "platform/tarvo_error.h"

void ReaderScrollController::attach(ReaderScrollPosition* position)
{
    if (!position || positions().contains(position)) {
        return;
    }
    positions_.append(position);
    // The QPointer is already null when destroyed is emitted, so listeners that call positions()
    // no longer get the dying object.
    connect(position, &QObject::destroyed, this, &ReaderScrollController::attachmentChanged);
    emit attachmentChanged();
}

void ReaderScrollController::detach(ReaderScrollPosition* position)
{
    if (positions_.removeAll(position) > 0) {
        emit attachmentChanged();
    }
}

QList<ReaderScrollPosition*> ReaderScrollController::positions() const
{
    QList<ReaderScrollPosition*> alive;
    for (const QPointer<ReaderScrollPosition>& p : positions_) {
        if (p) {
            alive.append(p.data());
        }
    }
    return alive;
}

ReaderScrollPosition* ReaderScrollController::singlePosition() const
{
    const QList<ReaderScrollPosition*> alive = positions();
    return alive.size() == 1 ? alive.front() : nullptr;
}

double ReaderScrollController::page() const
{
    ReaderScrollPosition* position = singlePosition();
    // A viewport that has not been set is 0 and cannot be divided by.
    if (!position || position->viewportDimension() <= 0) {
        return 0.0;
    }
    return position->pixels() / position->viewportDimension();
}

SharedFuture<AnimationOutcome> ReaderScrollController::animateToPage(int page, std::chrono::milliseconds duration,
                                                                     AnimationCurve curve)
{
    ReaderScrollPosition* position = singlePosition();
    if (!position) {
        // Reported through the future, whereas jumpToPage() silently does nothing in the same
        // state.
        return SharedFuture<AnimationOutcome>::failed(
            std::make_exception_ptr(StateError(QStringLiteral("The page view is not attached"))));
    }
    // With a viewport of 800, page 3 is offset 2400.
    return position->animateTo(page * position->viewportDimension(), duration, std::move(curve));
}

void ReaderScrollController::jumpToPage(int page)
{
    if (ReaderScrollPosition* position = singlePosition()) {
        position->jumpTo(page * position->viewportDimension());
    }
}
