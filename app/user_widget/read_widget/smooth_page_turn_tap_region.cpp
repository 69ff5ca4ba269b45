/*
 * Watches mouse events on the whole application and turns an accepted press and its release into a
 * tap. down_ holds the press from acceptance until release, too much travel or a new press; while
 * it is empty, moves and releases do nothing. Events pass on unconsumed.
 */
#include "app/user_widget/read_widget/smooth_page_turn_tap_region.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <cmath>

SmoothPageTurnTapRegion::SmoothPageTurnTapRegion(QWidget* child, QWidget* parent) : QWidget(parent), child_(child)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
    }
    // Presses land on the deepest widget under the pointer: watch them all, keep ours.
    qApp->installEventFilter(this);
}

SmoothPageTurnTapRegion::~SmoothPageTurnTapRegion()
{
    qApp->removeEventFilter(this);
}

bool SmoothPageTurnTapRegion::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
        return false;
    }
    if (!PointerEventOnce::isWithin(this, watched)) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint global = mouse->globalPosition().toPoint();
    if (!once_.firstTime(event)) {
        return false;
    }
    switch (type) {
    case QEvent::MouseButtonPress:
        down_.reset();
        if (mouse->button() == Qt::LeftButton && shouldHandlePointer && shouldHandlePointer(global)) {
            if (onPointerDown) {
                onPointerDown();
            }
            down_ = global;
        }
        break;
    case QEvent::MouseMove:
        // The distance is a straight line: 10 across and 15 down is about 18.03, which ends the
        // tap for good even if the pointer comes back.
        if (down_ && std::hypot(global.x() - down_->x(), global.y() - down_->y()) > kTapSlop) {
            down_.reset();
        }
        break;
    default:
        if (down_ && mouse->button() == Qt::LeftButton) {
            // Cleared before the handler runs, so a handler that leads to further events finds no
            // press pending.
            down_.reset();
            if (onTapUp) {
                onTapUp({global, mapFromGlobal(global)});
            }
        }
        break;
    }
    return false;
}
