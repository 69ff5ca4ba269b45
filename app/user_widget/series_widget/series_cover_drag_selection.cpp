/*
 * Turns mouse events on the surface into a range selection that is reported through a callback.
 * The event filter recognises a horizontal drag and drives begin(), move() and end(); a timer
 * repeats the range update while the view scrolls under a resting pointer. An anchor index marks a
 * running selection, and both the mouse and the timer go through updateRange().
 */
#include "app/user_widget/series_widget/series_cover_drag_selection.h"

#include "app/user_widget/series_widget/series_book_selection.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

SeriesCoverDragSelection::SeriesCoverDragSelection(QWidget* surface, QScrollArea* scroll, IndexAt indexAt, Selected selected,
                                                   Changed changed)
    : QObject(surface), surface_(surface), scroll_(scroll), indexAt_(std::move(indexAt)), selected_(std::move(selected)),
      changed_(std::move(changed)), timer_(new QTimer(this))
{
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, &SeriesCoverDragSelection::stepAutoScroll);
    surface->installEventFilter(this);
}

void SeriesCoverDragSelection::setOrderedIds(const QList<qint64>& ids)
{
    // Setting the same list again leaves the drag running, which matters because changed_ may
    // rebuild the page and set the ids in the middle of a drag.
    if (ids != ids_) {
        end();
        dragging_ = false;
    }
    ids_ = ids;
}

void SeriesCoverDragSelection::begin(QPoint at)
{
    end();
    if (ids_.isEmpty()) {
        return;
    }
    const int index = indexAt_(at, true);
    if (index < 0 || index >= ids_.size()) {
        return; // a drag from the spacing or past the last cover selects nothing
    }
    anchor_ = index;
    // A snapshot for the whole drag. Each range is worked out against it, so going from anchor 2
    // to 5 and back to 3 returns covers 4 and 5 to their earlier state.
    base_ = selected_ ? selected_() : QList<qint64>();
    lastPoint_ = at;
    updateRange(at);
}

void SeriesCoverDragSelection::move(QPoint at)
{
    if (!anchor_ || !surface_) {
        return;
    }
    lastPoint_ = at;
    updateRange(at);
    if (!scroll_) {
        return;
    }
    // The surface lies somewhere inside the scroll view's content.
    const double y = surface_->mapTo(scroll_->viewport(), at).y();
    speed_ = seriesAutoScrollSpeed(y, scroll_->viewport()->height());
    if (speed_ != 0) {
        if (!timer_->isActive()) {
            timer_->start();
        }
    } else {
        timer_->stop();
    }
}

void SeriesCoverDragSelection::end()
{
    anchor_.reset();
    last_.reset();
    base_.clear();
    speed_ = 0;
    timer_->stop();
}

void SeriesCoverDragSelection::updateRange(QPoint at)
{
    if (!anchor_ || ids_.isEmpty()) {
        return;
    }
    // A negative answer from indexAt_ stays below zero and is ignored; one past the end becomes
    // the last cover.
    const int index = std::clamp(indexAt_(at, false), -1, int(ids_.size()) - 1);
    if (index < 0 || index == last_) {
        return;
    }
    // Stored before the callback, since changed_ may lead to setOrderedIds() and end(), which
    // reset it.
    last_ = index;
    const QList<qint64> next = seriesDragRange(base_, ids_, *anchor_, index);
    if (changed_) {
        changed_(next); // may rebuild the page, and with it this control's ids
    }
}

void SeriesCoverDragSelection::stepAutoScroll()
{
    // If changed_ ended the drag inside move(), that call can still start the timer afterwards;
    // the missing anchor stops it on the first tick.
    if (!scroll_ || !anchor_) {
        timer_->stop();
        return;
    }
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int target = std::clamp(int(std::lround(bar->value() + speed_)), bar->minimum(), bar->maximum());
    // The view is at its end. A later move() starts the timer again if the pointer is still near
    // an edge.
    if (target == bar->value()) {
        timer_->stop();
        return;
    }
    const int moved = target - bar->value();
    bar->setValue(target);
    // The pointer holds still on the screen, so it now lies over other covers.
    lastPoint_.ry() += moved;
    updateRange(lastPoint_);
}

bool SeriesCoverDragSelection::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != surface_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The press is only remembered and passed on, as it may yet become a tap.
            pressAt_ = mouse->position().toPoint();
            dragging_ = false;
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton) || !pressAt_ || ids_.isEmpty()) {
            return false;
        }
        const QPoint at = mouse->position().toPoint();
        if (!dragging_) {
            // With a drag distance of 10, a movement of (12, 5) starts a drag, while (12, 15) is
            // too steep and (8, 0) too short.
            const QPoint moved = at - *pressAt_;
            // The press menu and the tap give up at the same distance.
            if (std::abs(moved.x()) < QApplication::startDragDistance() || std::abs(moved.x()) < std::abs(moved.y())) {
                return false;
            }
            // Set even if begin() finds no cover, so such a drag selects nothing but its later
            // moves and its release are still consumed.
            dragging_ = true;
            begin(*pressAt_); // from where the pointer went down
            move(at);
            return false; // the others see the move that ends their press
        }
        move(at);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        pressAt_.reset();
        if (!dragging_) {
            return false;
        }
        dragging_ = false;
        end();
        return true; // a drag is no tap
    }
    default:
        return false;
    }
}
