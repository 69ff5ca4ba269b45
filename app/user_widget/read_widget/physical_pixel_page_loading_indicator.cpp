/*
 * Keeps a loading placeholder registered with the page frame around it and shows a centred spinner
 * of its own only while there is none. Parent changes, showing and polishing run updateScope,
 * which moves the registration when the frame differs.
 */
#include "app/user_widget/read_widget/physical_pixel_page_loading_indicator.h"

#include "app/user_widget/read_widget/physical_pixel_page_bounds.h"
#include "app/user_widget/read_widget/physical_pixel_spinner.h"

#include <QEvent>
#include <QResizeEvent>

PhysicalPixelPageLoadingIndicator::PhysicalPixelPageLoadingIndicator(QWidget* parent)
    : QWidget(parent), spinner_(new PhysicalPixelSpinner(this))
{
    updateScope();
}

PhysicalPixelPageLoadingIndicator::~PhysicalPixelPageLoadingIndicator()
{
    if (frame_) {
        frame_->unregisterLoading(this);
    }
}

bool PhysicalPixelPageLoadingIndicator::drawsOwnSpinner() const
{
    // isHidden tells the spinner's own state, so the answer also holds before the page itself is
    // on screen.
    return !spinner_->isHidden();
}

void PhysicalPixelPageLoadingIndicator::updateScope()
{
    PhysicalPixelPageBounds* found = PhysicalPixelPageBounds::maybeOf(this);
    // These events repeat; returning here keeps the placeholder from registering twice with one
    // frame.
    if (found == frame_) {
        return;
    }
    if (frame_) {
        frame_->unregisterLoading(this);
    }
    frame_ = found;
    if (frame_) {
        frame_->registerLoading(this);
    }
    spinner_->setVisible(!frame_);
}

bool PhysicalPixelPageLoadingIndicator::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Polish:
        updateScope();
        break;
    case QEvent::Resize:
        // At a width of 100 the spinner of 32 lands at x = 34.
        spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}
