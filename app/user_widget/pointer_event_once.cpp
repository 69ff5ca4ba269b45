#include "app/user_widget/pointer_event_once.h"

#include <QInputEvent>
#include <QSinglePointEvent>

bool PointerEventOnce::firstTime(const QEvent* event)
{
    const auto* input = dynamic_cast<const QInputEvent*>(event);
    if (!input) {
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
