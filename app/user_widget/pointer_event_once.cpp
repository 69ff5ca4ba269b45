/*
 * Recognises a repeated input event by comparing type, timestamp and global position with the last
 * one remembered. Only one event is kept, so repeats must arrive before the next input event.
 */
#include "app/user_widget/pointer_event_once.h"

#include <QInputEvent>
#include <QSinglePointEvent>
#include <QWidget>

bool PointerEventOnce::firstTime(const QEvent* event)
{
    const auto* input = dynamic_cast<const QInputEvent*>(event);
    if (!input) {
        // Events that are not input count as new and leave the remembered one untouched.
        return true;
    }
    const auto* point = dynamic_cast<const QSinglePointEvent*>(event);
    const QPointF global = point ? point->globalPosition() : QPointF();
    if (event->type() == type_ && input->timestamp() == timestamp_ && global == global_) {
        return false;
    }
    type_ = event->type();
    timestamp_ = input->timestamp();
    global_ = global;
    return true;
}

bool PointerEventOnce::filter(QEvent* event, const std::function<bool(QEvent*)>& handle)
{
    if (!firstTime(event)) {
        return answer_;
    }
    answer_ = handle(event);
    return answer_;
}

bool PointerEventOnce::isWithin(const QWidget* owner, const QObject* watched)
{
    // An object that is not a widget gives null here, and so false.
    const auto* widget = qobject_cast<const QWidget*>(watched);
    return widget && (widget == owner || owner->isAncestorOf(widget));
}
