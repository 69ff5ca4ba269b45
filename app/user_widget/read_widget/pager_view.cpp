/*
 * Turns pointer drags into a scroll offset and keeps a few page widgets placed around it. Offset
 * changes come in through pixelsChanged, which places the items and then reports the rounded page.
 * Mouse events arrive by a filter on the application and feed the same beginDrag, dragBy, endDrag
 * and cancelDrag that another surface may call. A drag works from the offset and page saved at its
 * start, and its end hands a target page to settleOn.
 */
#include "app/user_widget/read_widget/pager_view.h"

#include "app/model/pager_controller.h"
#include "app/model/reader_scroll_position.h"
#include "platform/cubic_bezier_curve.h"

#include <QApplication>
#include <QMouseEvent>

#include <cmath>

PagerView::PagerView(PagerController* controller, int itemCount, bool rightToLeft,
                     std::function<QWidget*(int, QWidget*)> itemBuilder, AnimationClock* clock, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      position_(new ReaderScrollPosition(rightToLeft ? ReaderAxisDirection::left : ReaderAxisDirection::right, clock, this)),
      itemCount_(std::max(0, itemCount)),
      rightToLeft_(rightToLeft),
      builder_(std::move(itemBuilder))
{
    clock_.start();
    const int initial = std::clamp(controller_->initialPage(), 0, std::max(0, itemCount_ - 1));
    // Starting from the initial page keeps the first layout on it from counting as a page change.
    reportedPage_ = initial;
    connect(position_, &ReaderScrollPosition::pixelsChanged, this, [this] {
        // Items are placed before the page is reported, so onPageChanged finds the new page's item
        // built.
        placeItems();
        reportPage();
    });
    connect(position_, &ReaderScrollPosition::isScrollingChanged, this, [this](bool scrolling) {
        if (onScrollingChanged) {
            onScrollingChanged(scrolling);
        }
    });
    // Page items receive the mouse events over them, so the pager listens at the application and
    // eventFilter narrows that to its own subtree.
    qApp->installEventFilter(this);
    controller_->attach(position_);
}

PagerView::~PagerView()
{
    qApp->removeEventFilter(this);
    // The controller may be gone first. position_ is a child of this widget and still exists here,
    // so this is the time to detach it.
    if (controller_) {
        controller_->detach(position_);
    }
}

int PagerView::settleTarget(int startPage, double pixels, double viewport, double velocity, int itemCount)
{
    if (viewport <= 0 || itemCount <= 0) {
        return 0;
    }
    const double page = pixels / viewport;
    int target = 0;
    // With a viewport of 800 and an offset of 1000 the page is 1.25: velocity 500 gives 2, -500
    // gives 1, and 100 rounds to 1.
    if (velocity > kFlingVelocity) {
        // The small margin keeps an offset a rounding error past page 2 from being taken to page
        // 3.
        target = static_cast<int>(std::ceil(page - 1e-9));
    } else if (velocity < -kFlingVelocity) {
        target = static_cast<int>(std::floor(page + 1e-9));
    } else {
        target = static_cast<int>(std::lround(page));
    }
    target = std::clamp(target, startPage - 1, startPage + 1);
    // The range clamp comes last because the step clamp alone allows -1 when the drag started on
    // page 0.
    return std::clamp(target, 0, itemCount - 1);
}

void PagerView::setItemCount(int itemCount)
{
    itemCount_ = std::max(0, itemCount);
    // Before the first resize there is no viewport; resizeEvent then sets the extents from
    // itemCount_.
    if (position_->viewportDimension() > 0) {
        const double last = std::max(0, itemCount_ - 1) * position_->viewportDimension();
        position_->setExtents(0.0, last);
        // A running settle goes on unless its page is gone.
        if (position_->pixels() > last) {
            position_->jumpTo(last);
        }
    }
    placeItems();
}

void PagerView::beginDrag()
{
    if (dragging_) {
        cancelDrag();
    }
    // This also stops the settle that cancelDrag has just started, so the new drag begins at the
    // offset now shown.
    position_->stopAnimation();
    dragging_ = true;
    dragStartPixels_ = position_->pixels();
    dragTravel_ = 0.0;
    dragStartPage_ = static_cast<int>(std::lround(dragStartPixels_ / std::max(1.0, position_->viewportDimension())));
    position_->setScrolling(true);
}

void PagerView::dragBy(double delta)
{
    if (!dragging_) {
        return;
    }
    dragTravel_ += delta;
    // From offset 800, a travel of -100 asks for 900 left to right and for 700 right to left.
    position_->jumpTo(dragStartPixels_ - direction() * dragTravel_);
}

void PagerView::endDrag(double velocity)
{
    if (!dragging_) {
        return;
    }
    dragging_ = false;
    // Offsets grow against the pointer's motion (with it, right to left).
    settleOn(settleTarget(dragStartPage_, position_->pixels(), position_->viewportDimension(), -direction() * velocity,
                          itemCount_));
}

void PagerView::cancelDrag()
{
    if (!dragging_) {
        return;
    }
    dragging_ = false;
    // The count may have shrunk during the drag, so the start page is clamped again.
    settleOn(std::clamp(dragStartPage_, 0, std::max(0, itemCount_ - 1)));
}

void PagerView::settleOn(int page)
{
    static const CubicBezierCurve easeOut(0.0, 0.0, 0.58, 1.0);
    const QPointer<PagerView> self(this);
    SharedFuture<AnimationOutcome> settled = position_->animateTo(
        page * position_->viewportDimension(), std::chrono::milliseconds(kSettleMs), [](double t) { return easeOut(t); });
    settled.then([self] {
        // A new drag may have begun before this runs, and scrolling must then stay on.
        if (self && !self->dragging_) {
            self->position_->setScrolling(false);
        }
    });
}

void PagerView::resizeEvent(QResizeEvent*)
{
    // The page stays when the viewport changes size.
    const double page = position_->viewportDimension() > 0 ? position_->pixels() / position_->viewportDimension()
                                                            : std::clamp(controller_->initialPage(), 0, std::max(0, itemCount_ - 1));
    // The page had to be read with the old width: page 2 is offset 1600 at width 800 and 2000 at
    // width 1000.
    position_->setViewportDimension(width());
    position_->setExtents(0.0, std::max(0, itemCount_ - 1) * static_cast<double>(width()));
    position_->jumpTo(std::round(page) * width());
    // A change of height alone leaves the offset as it was, but the items still need their new
    // geometry.
    placeItems();
}

void PagerView::placeItems()
{
    const double w = width();
    if (w <= 0 || itemCount_ == 0) {
        return;
    }
    const double page = position_->pixels() / w;
    // At page 2.3 this keeps items 1 to 4, at rest on page 2 items 1 to 3.
    const int first = std::max(0, static_cast<int>(std::floor(page)) - 1);
    const int last = std::min(itemCount_ - 1, static_cast<int>(std::ceil(page)) + 1);
    for (auto it = items_.begin(); it != items_.end();) {
        if (it.key() < first || it.key() > last || !it.value()) {
            if (it.value()) {
                // The item may be the receiver of the mouse event being handled, so it must
                // outlive this call.
                it.value()->deleteLater();
            }
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = first; i <= last; ++i) {
        QPointer<QWidget> item = items_.value(i);
        if (!item) {
            item = builder_(i, this);
            items_.insert(i, item);
            item->show();
        }
        // At width 800 and offset 1000, item 2 goes to x 600, or to -600 right to left.
        const double x = direction() * (i * w - position_->pixels());
        item->setGeometry(static_cast<int>(std::lround(x)), 0, width(), height());
    }
}

void PagerView::reportPage()
{
    if (position_->viewportDimension() <= 0) {
        return;
    }
    const int page = static_cast<int>(std::lround(position_->pixels() / position_->viewportDimension()));
    if (page != reportedPage_) {
        // Stored before the callback, so a move made inside it does not report the same page
        // again.
        reportedPage_ = page;
        if (onPageChanged) {
            onPageChanged(page);
        }
    }
}

bool PagerView::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !isVisible() || !(widget == this || isAncestorOf(widget))) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Items move with the drag, so points are taken in the pager's own coordinates, which stay
    // still.
    const QPointF point = mapFromGlobal(mouse->globalPosition());
    switch (type) {
    case QEvent::MouseButtonPress:
        if (mouse->button() == Qt::LeftButton && dragEnabled_) {
            // A drag whose release never came settles back first.
            cancelDrag();
            pressed_ = true;
            pressPoint_ = point;
            lastPoint_ = point;
            velocity_.reset();
            velocity_.addPosition(clock_.elapsed(), point);
        }
        return false;
    case QEvent::MouseMove: {
        if (!pressed_ || !(mouse->buttons() & Qt::LeftButton)) {
            return false;
        }
        const QPointF delta = point - pressPoint_;
        velocity_.addPosition(clock_.elapsed(), point);
        if (!dragging_) {
            // A move of 10 across and 12 down is left to the item; 10 and 10 starts a drag.
            if (std::abs(delta.x()) < kDragSlop || std::abs(delta.x()) < std::abs(delta.y())) {
                return false;
            }
            beginDrag();
            lastPoint_ = pressPoint_;
        }
        dragBy(point.x() - lastPoint_.x());
        lastPoint_ = point;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!pressed_ || mouse->button() != Qt::LeftButton) {
            return false;
        }
        pressed_ = false;
        if (!dragging_) {
            // Without a drag the release goes on to the item, which can complete its click.
            return false;
        }
        velocity_.addPosition(clock_.elapsed(), point);
        endDrag(velocity_.velocity(clock_.elapsed()).x());
        return true;
    }
    default:
        return false;
    }
}
