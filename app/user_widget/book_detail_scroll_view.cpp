/*
 * Turns left-button drags on the viewport into scrolling of the content or movement of the
 * enclosing sheet route. The event filter measures each mouse step and passes it to applyUserDrag,
 * which scrolls while there is content above and gives the remainder to dragSheet. Once dragSheet
 * has taken hold of a route, sheet_ stays set and further steps reach the sheet first, until the
 * release passes the last velocity to endDrag.
 */
#include "app/user_widget/book_detail_scroll_view.h"

#include "app/ui/library/book_cover_transition.h"
#include "platform/animation_clock.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// Pixels the pointer must travel from the press before it counts as a drag.
constexpr double kDetailDragSlop = 4;

detail::BookCoverDetailRoute* detailScrollRoute(QWidget* widget)
{
    // The search starts at the parent, so the widget itself is not tested.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* route = qobject_cast<detail::BookCoverDetailRoute*>(w)) {
            return route;
        }
    }
    return nullptr;
}

} // namespace

BookDetailScrollView::BookDetailScrollView(QWidget* child, QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("bookDetailScrollView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(child);
    viewport()->setAutoFillBackground(false);
    // This must follow setWidget(), which turns background filling on for the child.
    child->setAutoFillBackground(false);
    viewport()->installEventFilter(this);
}

void BookDetailScrollView::scrollBy(double delta)
{
    // Fractions of a pixel add up over a drag instead of being lost.
    remainder_ += delta;
    // Truncation goes towards zero, so both directions behave alike: two steps of 0.6 scroll one
    // pixel and leave 0.2, two of -0.6 scroll one back and leave -0.2.
    const int whole = int(std::trunc(remainder_));
    remainder_ -= whole;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(std::clamp(bar->value() - whole, bar->minimum(), bar->maximum()));
}

void BookDetailScrollView::applyUserDrag(double delta)
{
    const double offset = verticalScrollBar()->value();
    const double top = verticalScrollBar()->minimum();
    // Steps that stay within the content end here. Below, without a sheet, delta is therefore
    // positive, which the clamp needs for its bounds to be in order.
    if (!sheet_ && (delta <= 0 || offset - delta >= top)) {
        scrollBy(delta);
        return;
    }
    // At offset 10 a step of 30 uses 10 to reach the top and leaves 20 for the sheet.
    const double taken = sheet_ ? 0.0 : std::clamp(offset - top, 0.0, delta);
    if (taken > 0) {
        remainder_ = 0;
        verticalScrollBar()->setValue(int(top));
    }
    const double rest = dragSheet(delta - taken);
    // Something is left when the sheet meets an end of its range. Pushed up past fully open, it
    // lets the content scroll on within the same step.
    if (rest != 0) {
        scrollBy(rest);
    }
}

double BookDetailScrollView::dragSheet(double delta)
{
    detail::BookCoverDetailRoute* route = sheet_ ? sheet_.data() : detailScrollRoute(this);
    if (!route || route->isPopped()) {
        // Shown elsewhere: nothing moves and the content does not overscroll either.
        return 0;
    }
    if (!sheet_) {
        sheet_ = route;
        // The height is fixed for the whole drag, and at least 1 because it is a divisor.
        sheetHeight_ = std::max(1, route->sheet()->height());
        route->dragStart();
    }
    const double before = route->animationValue();
    // With height 800 and value 0.95, a step of -60 would give 1.025 and is held at 1. The sheet
    // takes -40 and -20 is returned.
    const double after = std::clamp(before - delta / sheetHeight_, 0.0, 1.0);
    route->dragUpdate(delta);
    return delta - (before - after) * sheetHeight_;
}

bool BookDetailScrollView::endDrag(double velocity)
{
    if (!sheet_) {
        return false;
    }
    // The drag state is cleared before the route hears of the release, so isDraggingSheet() is
    // already false during dragEnd.
    QPointer<detail::BookCoverDetailRoute> route = sheet_;
    sheet_.clear();
    sheetHeight_ = 0;
    // The sheet speaks in finger movement: positive downwards.
    route->dragEnd(-velocity);
    return true;
}

bool BookDetailScrollView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != viewport()) {
        return QScrollArea::eventFilter(watched, event);
    }
    const bool isMouse = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
                         event->type() == QEvent::MouseButtonRelease;
    if (!isMouse) {
        return QScrollArea::eventFilter(watched, event);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const double now = AnimationClock::defaultClock()->nowMs();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton) {
            break;
        }
        pressed_ = true;
        dragging_ = false;
        lastY_ = mouse->globalPosition().y();
        lastMs_ = now;
        velocity_ = 0;
        remainder_ = 0;
        return true;
    case QEvent::MouseMove: {
        if (!pressed_ || !(mouse->buttons() & Qt::LeftButton)) {
            break;
        }
        const double y = mouse->globalPosition().y();
        // lastY_ stays at the press position until the threshold is reached, so the first step
        // covers the whole distance and no movement is lost.
        if (!dragging_ && std::abs(y - lastY_) < kDetailDragSlop) {
            return true;
        }
        dragging_ = true;
        // Moves with the same timestamp keep the previous velocity instead of dividing by zero. 12
        // pixels in 16 ms give 750 pixels per second.
        if (now > lastMs_) {
            velocity_ = (y - lastY_) / (now - lastMs_) * 1000.0;
        }
        applyUserDrag(y - lastY_);
        lastY_ = y;
        lastMs_ = now;
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!pressed_ || mouse->button() != Qt::LeftButton) {
            break;
        }
        pressed_ = false;
        if (dragging_) {
            dragging_ = false;
            // A finger moving down scrolls towards the start: negative scroll velocity.
            endDrag(-velocity_);
        }
        return true;
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}
