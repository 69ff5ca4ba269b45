/*
 * Puts a filter on a combo box that hands wheel events to the nearest enclosing scroll area while
 * the list is closed.
 */
#include "app/user_widget/closed_choice_wheel.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

class ClosedChoiceWheel : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QComboBox*>(watched);
        if (!box || event->type() != QEvent::Wheel || (box->view() && box->view()->isVisible())) {
            return QObject::eventFilter(watched, event);
        }
        for (QWidget* up = box->parentWidget(); up; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
                QCoreApplication::sendEvent(area->verticalScrollBar(), event);
                break;
            }
        }
        // Consumed even when no scroll area was found, so the box never changes its choice by
        // wheel while closed.
        return true;
    }
};

} // namespace

void passWheelToPage(QComboBox* box)
{
    // StrongFocus takes focus by click and Tab but, unlike WheelFocus, not by wheel.
    box->setFocusPolicy(Qt::StrongFocus);
    box->installEventFilter(new ClosedChoiceWheel(box));
}
