/*
 * Turns left and right arrow keys and vertical wheel movement on the attached widgets into
 * page-turn callbacks. It works as an event filter: handled events stop here, the rest go on to
 * the widget. Wheel events also pass a time lock, shared by all attached widgets, so one spin does
 * not turn many pages.
 */
#include "app/user_page/reader_page_turn_keyboard_listener.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>

ReaderPageTurnKeyboardListener::ReaderPageTurnKeyboardListener(QObject* parent) : QObject(parent) {}

void ReaderPageTurnKeyboardListener::attach(QWidget* widget)
{
    widget->installEventFilter(this);
}

qint64 ReaderPageTurnKeyboardListener::now() const
{
    if (clock) {
        return clock();
    }
    // Shared by all listeners and started on first use; only differences between its readings
    // matter.
    static QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

bool ReaderPageTurnKeyboardListener::handleWheel(const QWheelEvent& event)
{
    const QPoint delta = event.angleDelta().isNull() ? event.pixelDelta() : event.angleDelta();
    // The toolkit reports "up" as a positive angle; the callbacks speak of the content.
    const int vertical = -delta.y();
    if (vertical == 0 || (event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) {
        return false;
    }
    // Mostly sideways or exactly diagonal movement is left to the widget: (30, 120) may turn a
    // page, (120, 120) does not.
    if (std::abs(delta.x()) >= std::abs(delta.y())) {
        return false;
    }
    const std::function<void()>& callback = vertical > 0 ? onWheelDown : onWheelUp;
    // Tested before lastWheel_ is written, so a refused turn starts no lock.
    if (!callback || (wheelTurns && !wheelTurns())) {
        return false;
    }
    const qint64 at = now();
    const bool locked = lastWheel_ && at - *lastWheel_ < wheelLock;
    // Locked events renew the lock too. With a wheelLock of 200, events at 0, 150 and 300 turn one
    // page, and the next turn needs a pause of 200 after the last event.
    lastWheel_ = at;
    if (!locked) {
        callback();
    }
    return true;
}

bool ReaderPageTurnKeyboardListener::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Left && key->key() != Qt::Key_Right) {
            break;
        }
        // Releases, repeats of a held key and arrows without a callback turn nothing but are still
        // consumed, so the widget never sees them.
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) {
            const std::function<void()>& callback = key->key() == Qt::Key_Left ? onLeftArrow : onRightArrow;
            if (callback) {
                callback();
            }
        }
        return true;
    }
    case QEvent::Wheel:
        if (handleWheel(*static_cast<QWheelEvent*>(event))) {
            event->accept();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
