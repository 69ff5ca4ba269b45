/*
 * Follows a scroll controller and reports how far its content must shift to meet the physical
 * pixel grid. A scroll movement, a change of attached positions or a resize ends in place, which
 * fits the child to this widget and emits the current shift. The child is not moved by it: the
 * listener to shiftChanged applies it.
 */
#include "app/user_widget/read_widget/pixel_snapped_scroll_transform.h"

#include "app/model/reader_scroll_controller.h"

#include <cmath>

PixelSnappedScrollTransform::PixelSnappedScrollTransform(ReaderScrollController* controller, Qt::Orientation axis,
                                                         double devicePixelRatio, bool reverse, QWidget* child,
                                                         QWidget* parent)
    : QWidget(parent), controller_(controller), axis_(axis), ratio_(devicePixelRatio), reverse_(reverse), child_(child)
{
    if (child) {
        child->setParent(this);
    }
    if (controller && ratio_ > 0) {
        const auto follow = [this] {
            // Run again at each attachment change, so positions already connected come up once
            // more; the unique connection keeps place from running twice per scroll step.
            for (ReaderScrollPosition* position : controller_->positions()) {
                connect(position, &ReaderScrollPosition::pixelsChanged, this, &PixelSnappedScrollTransform::place,
                        Qt::UniqueConnection);
            }
            place();
        };
        connect(controller, &ReaderScrollController::attachmentChanged, this, follow);
        follow();
    }
}

double PixelSnappedScrollTransform::shiftFor(double offset, double devicePixelRatio, bool reverse)
{
    if (!(devicePixelRatio > 0)) {
        return 0.0;
    }
    const double d = offset * devicePixelRatio;
    // An offset of 10.3 at a ratio of 2 is 20.6 physical pixels. Forward, the shift is (20.6 - 21)
    // / 2 = -0.2, and offset minus shift is 10.5, or 21 physical pixels. Reversed, it is (20 -
    // 20.6) / 2 = -0.3, and offset plus shift is 10, or 20 physical pixels.
    const double s = reverse ? (std::floor(d) - d) / devicePixelRatio : (d - std::ceil(d)) / devicePixelRatio;
    return s == 0.0 ? 0.0 : s; // no negative zero
}

double PixelSnappedScrollTransform::currentShift() const
{
    // Without a controller or a single position there is no offset to snap, and the shift is 0.
    ReaderScrollPosition* position = controller_ ? controller_->singlePosition() : nullptr;
    return position ? shiftFor(position->pixels(), ratio_, reverse_) : 0.0;
}

void PixelSnappedScrollTransform::resizeEvent(QResizeEvent*)
{
    place();
}

void PixelSnappedScrollTransform::place()
{
    if (!child_) {
        return;
    }
    child_->setGeometry(rect());
    emit shiftChanged(currentShift());
}
