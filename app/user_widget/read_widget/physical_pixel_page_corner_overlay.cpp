/*
 * Shows one badge at a page's top right, either through the page frame around it or by itself.
 * Parent changes and showing lead to updateScope, which looks the frame up and registers the badge
 * with it. Without a frame, placeOwnBadge takes the badge as a child and moves this widget into
 * its parent's corner.
 */
#include "app/user_widget/read_widget/physical_pixel_page_corner_overlay.h"

#include "app/user_widget/read_widget/physical_pixel_page_bounds.h"

#include <QEvent>

PhysicalPixelPageCornerOverlay::PhysicalPixelPageCornerOverlay(QWidget* badge, QWidget* parent)
    : QWidget(parent), badge_(badge)
{
    updateScope();
    // updateScope places the badge only when a known frame is lost; with no frame from the start
    // it has to happen here.
    if (!frame_) {
        placeOwnBadge();
    }
}

PhysicalPixelPageCornerOverlay::~PhysicalPixelPageCornerOverlay()
{
    if (frame_) {
        frame_->unregisterCornerOverlay(this);
    }
    delete badge_.data();
}

void PhysicalPixelPageCornerOverlay::setBadge(QWidget* badge)
{
    if (badge == badge_) {
        return;
    }
    QWidget* old = badge_;
    badge_ = badge;
    if (frame_) {
        frame_->registerCornerOverlay(this, badge);
    } else {
        placeOwnBadge();
    }
    // The old badge goes last, once the new one has been registered or placed.
    delete old;
}

void PhysicalPixelPageCornerOverlay::updateScope()
{
    PhysicalPixelPageBounds* found = PhysicalPixelPageBounds::maybeOf(this);
    if (found != frame_) {
        if (frame_) {
            frame_->unregisterCornerOverlay(this);
        }
        frame_ = found;
        if (!frame_) {
            placeOwnBadge();
        }
    }
    if (frame_) {
        resize(0, 0);
        frame_->registerCornerOverlay(this, badge_);
    }
}

void PhysicalPixelPageCornerOverlay::placeOwnBadge()
{
    if (!badge_) {
        return;
    }
    badge_->setParent(this);
    badge_->adjustSize();
    badge_->move(0, 0);
    badge_->show();
    resize(badge_->size());
    // A host 600 wide, a badge 40 wide and an inset of 4 give x = 556.
    if (QWidget* host = parentWidget()) {
        move(host->width() - PhysicalPixelPageBounds::kCornerInset - width(), PhysicalPixelPageBounds::kCornerInset);
    }
}

bool PhysicalPixelPageCornerOverlay::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        updateScope();
        if (!frame_) {
            placeOwnBadge();
        }
    }
    return QWidget::event(event);
}
