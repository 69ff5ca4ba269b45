/*
 * Sorts left-button drags between zooming and paging by watching the application's pointer events
 * without consuming them. A press at the fitted scale records an origin, a mostly horizontal move
 * turns it into a swipe, and the release hands the pager a velocity. A new press, a pinch or an
 * unclean release cancels a running swipe through dropSwipe(). Taps come from the zoomable page
 * and are dropped if their press became a swipe.
 */
#include "app/user_widget/read_widget/novel_image_viewer.h"

#include "app/user_widget/zoom_transformation.h"
#include "app/user_widget/zoomable_page.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QVBoxLayout>

#include <cmath>

NovelImageViewer::NovelImageViewer(QWidget* content, bool reduceVisualEffects, QWidget* parent)
    : QWidget(parent), content_(content), reduceVisualEffects_(reduceVisualEffects)
{
    setAttribute(Qt::WA_TranslucentBackground);
    zoomable_ = new ZoomablePage(content, ZoomablePage::Options{.doubleTapZoomEnabled = true}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(zoomable_);
    zoomable_->onTapUp = [this](const ZoomablePage::TapUp&) {
        // pressPaged_ is cleared on the next press, not on release, so it still holds when the tap
        // is reported after a swipe has ended.
        if (onTap && !pressPaged_) {
            onTap();
        }
    };
    zoomable_->onSecondaryTapUp = [this](const ZoomablePage::TapUp&) {
        if (onSecondaryTap) {
            onSecondaryTap();
        }
    };
    // Watched, not taken: the zoomable page still sees every event.
    qApp->installEventFilter(this);
}

NovelImageViewer::~NovelImageViewer()
{
    qApp->removeEventFilter(this);
}

void NovelImageViewer::resetZoom()
{
    if (reduceVisualEffects_) {
        zoomable_->transformation()->setValue(ZoomMatrix());
    } else {
        zoomable_->animateToIdentity();
    }
}

void NovelImageViewer::dropSwipe(bool cancel)
{
    // The hook is called only if the pager was told of a start, so each cancel has a matching
    // onDragStart. A press that never became a swipe is just forgotten.
    if (paging_ && cancel && onDragCancel) {
        onDragCancel();
    }
    swipeOrigin_.reset();
    paging_ = false;
}

bool NovelImageViewer::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool pointer = type == QEvent::MouseButtonPress || type == QEvent::MouseMove
                         || type == QEvent::MouseButtonRelease || type == QEvent::NativeGesture;
    // An application-wide filter can meet one unaccepted mouse event again at each parent it
    // climbs to, so it goes through once_ instead of straight to filterOnce().
    if (pointer && PointerEventOnce::isWithin(this, watched)) {
        once_.filter(event, [this](QEvent* e) {
            filterOnce(e);
            return false;
        });
    }
    return false;
}

void NovelImageViewer::filterOnce(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return;
        }
        // Ends a swipe whose release never arrived before the new press starts its own.
        dropSwipe(true);
        pressPaged_ = false;
        // The scale is tested at the press: at 1.0 an origin is set, at 1.5 none is, and the moves
        // that follow are left to the zoomable page.
        if (onDragStart && zoomable_->scale() <= fittedScale) {
            swipeOrigin_ = mouse->globalPosition();
        }
        lastSwipePoint_ = mouse->globalPosition();
        velocity_.reset();
        velocity_.addPosition(qint64(mouse->timestamp()), mouse->globalPosition());
        return;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!swipeOrigin_ || !(mouse->buttons() & Qt::LeftButton)) {
            return;
        }
        const QPointF global = mouse->globalPosition();
        velocity_.addPosition(qint64(mouse->timestamp()), global);
        const QPointF d = global - *swipeOrigin_;
        // Measured from the press, not the last move. A travel of (3, 1) starts a swipe; (3, 5)
        // does not, but the origin stays, so reaching (8, 5) later still does.
        if (!paging_ && std::abs(d.x()) >= swipeStart && std::abs(d.x()) > std::abs(d.y())) {
            paging_ = true;
            pressPaged_ = true;
            // Clears what is left of a scale just above 1, so the pager moves an unscaled surface.
            zoomable_->transformation()->setValue(ZoomMatrix());
            onDragStart(*swipeOrigin_);
            // The first update carries the travel from the origin.
            lastSwipePoint_ = *swipeOrigin_;
        }
        if (paging_ && onDragUpdate) {
            // With the origin at x 100, a first move to 97 sends -3 and the next one to 90 sends
            // -7.
            const double dx = global.x() - lastSwipePoint_.x();
            onDragUpdate({QPointF(dx, 0), global, mouse->timestamp(), dx});
        }
        lastSwipePoint_ = global;
        return;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return;
        }
        if (paging_) {
            // Another button still held: the swipe did not end cleanly.
            if (mouse->buttons() != Qt::NoButton) {
                dropSwipe(true);
                return;
            }
            velocity_.addPosition(qint64(mouse->timestamp()), mouse->globalPosition());
            const double vx = velocity_.velocity(qint64(mouse->timestamp())).x();
            // Cleared before the hook, so isPaging() is already false inside it and the
            // dropSwipe() below only forgets the origin.
            paging_ = false;
            if (onDragEnd) {
                onDragEnd({QPointF(vx, 0), vx});
            }
        }
        dropSwipe(false);
        return;
    }
    case QEvent::NativeGesture: {
        // A trackpad pinch turns a swipe into a zoom.
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture || gesture->gestureType() == Qt::RotateNativeGesture) {
            // The origin goes too, so further moves of this press cannot start another swipe.
            dropSwipe(true);
        }
        return;
    }
    default:
        return;
    }
}
