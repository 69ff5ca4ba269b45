/*
 * Filters wheel events of the child widget and passes mainly vertical ones to the controller's
 * scroll position as movement along its axis. An event is accepted and stopped only if handleWheel
 * reports that it scrolled; otherwise it travels on.
 */
#include "app/user_widget/read_widget/horizontal_scroll_wheel_listener.h"

#include "app/model/reader_scroll_controller.h"
#include "app/user_widget/read_widget/wheel_scroll_delta.h"

#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

HorizontalScrollWheelListener::HorizontalScrollWheelListener(ReaderScrollController* controller, QWidget* child,
                                                             QObject* parent)
    : QObject(parent), controller_(controller)
{
    if (child) {
        child->installEventFilter(this);
    }
}

bool HorizontalScrollWheelListener::handleWheel(const QWheelEvent& event)
{
    if (!enabled_ || (event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) {
        return false;
    }
    const QPointF delta = wheelScrollDelta(event);
    if (delta.y() == 0 || std::abs(delta.x()) >= std::abs(delta.y())) {
        return false;
    }
    // There may be no position yet, or one without measured content, whose extents could not be
    // used below.
    ReaderScrollPosition* position = controller_ ? controller_->singlePosition() : nullptr;
    if (!position || !position->hasContentDimensions() || !position->allowsUserOffset()) {
        return false;
    }
    const double step = isReversed(position->axisDirection()) ? -delta.y() : delta.y();
    const double current = position->pixels();
    // Tests the move before making it: at a maximum of 1000, a step of 40 is clamped back to 1000,
    // so the wheel is left to others.
    if (std::clamp(current + step, position->minScrollExtent(), position->maxScrollExtent()) == current) {
        return false;
    }
    position->pointerScroll(step);
    return true;
}

bool HorizontalScrollWheelListener::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && handleWheel(*static_cast<QWheelEvent*>(event))) {
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
