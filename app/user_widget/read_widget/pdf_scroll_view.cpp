/*
 * Lays out a strip of items along one axis and keeps widgets only for those near the viewport.
 * measure() turns item sizes into start offsets and gives the position its scroll range;
 * placeItems() then creates, drops and moves widgets for the current offset. Wheel and drag input
 * only change the position, whose pixelsChanged signal leads back to placeItems(). starts_ and
 * lengths_ must hold one entry per item before anything can be placed.
 */
#include "app/user_widget/read_widget/pdf_scroll_view.h"

#include "app/model/reader_scroll_controller.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

// position_ is built from options_, so options_ has to stay declared before it in the class.
PdfScrollView::PdfScrollView(Options options, ReaderScrollController* controller, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      controller_(controller),
      position_(new ReaderScrollPosition(options_.vertical   ? ReaderAxisDirection::down
                                         : options_.reversed ? ReaderAxisDirection::left
                                                             : ReaderAxisDirection::right,
                                         nullptr, this))
{
    options_.itemCount = std::max(0, options_.itemCount);
    // Items are placed before onScroll runs, so the callback finds the widgets that belong to the
    // new offset.
    connect(position_, &ReaderScrollPosition::pixelsChanged, this, [this] {
        placeItems();
        if (onScroll) {
            onScroll();
        }
    });
    connect(position_, &ReaderScrollPosition::isScrollingChanged, this, [this](bool scrolling) {
        if (!scrolling && onScroll) {
            onScroll();
        }
    });
    if (controller_) {
        controller_->attach(position_);
    }
}

PdfScrollView::~PdfScrollView()
{
    if (controller_) {
        controller_->detach(position_);
    }
}

double PdfScrollView::viewportLength() const
{
    return options_.vertical ? height() : width();
}

// Three items of length 1000 in a viewport of 800 get starts 0, 1000 and 2000 and a largest offset
// of 2200. A strip shorter than the viewport gets 0. Both lists are complete before the position
// is touched, because its signals can call placeItems().
void PdfScrollView::measure()
{
    starts_.clear();
    lengths_.clear();
    double offset = 0;
    const QSizeF viewport(size());
    for (int i = 0; i < options_.itemCount; ++i) {
        const QSizeF item = options_.itemSize ? options_.itemSize(i, viewport) : viewport;
        // Each item takes up at least one pixel of the strip, even when its reported size is zero.
        const double length = std::max(1.0, options_.vertical ? item.height() : item.width());
        starts_.append(offset);
        lengths_.append(length);
        offset += length;
    }
    position_->setViewportDimension(viewportLength());
    position_->setExtents(0.0, std::max(0.0, offset - viewportLength()));
}

void PdfScrollView::relayout()
{
    // The same fraction of the strip stays in view when its length changes.
    const double oldMax = position_->maxScrollExtent();
    // Taken before measure() replaces the extents. At offset 500 of 2000 the fraction is 0.25, so
    // a new maximum of 4000 gives offset 1000.
    const double fraction = oldMax > 0 ? position_->pixels() / oldMax : 0.0;
    const bool first = !position_->hasContentDimensions();
    measure();
    if (first) {
        position_->jumpTo(options_.initialOffset);
    } else {
        position_->jumpTo(fraction * position_->maxScrollExtent());
    }
    // Called directly as well, since item sizes may have changed while the offset stayed the same.
    placeItems();
}

// Every built widget is discarded, so itemBuilder runs again for the items in range at the new
// size.
void PdfScrollView::resizeEvent(QResizeEvent*)
{
    for (const QPointer<QWidget>& item : std::as_const(items_)) {
        delete item.data();
    }
    items_.clear();
    relayout();
}

void PdfScrollView::placeItems()
{
    const double view = viewportLength();
    // Offset signals can arrive before the first measure(); without this test starts_[i] would be
    // read out of range.
    if (view <= 0 || options_.itemCount == 0 || starts_.size() != options_.itemCount) {
        return;
    }
    const double pixels = position_->pixels();
    // With a viewport of 800, buildAhead 2 and offset 1000, the range runs from -600 to 3400. The
    // loops below use the same test, so an item dropped by the first is not rebuilt by the second.
    const double low = pixels - view * options_.buildAhead;
    const double high = pixels + view * (1.0 + options_.buildAhead);
    // Items that left the build range go.
    for (auto it = items_.begin(); it != items_.end();) {
        const int i = it.key();
        // The pointer is null when a widget was deleted elsewhere; its entry is removed here and
        // the item is built anew below.
        if (!it.value() || starts_[i] + lengths_[i] < low || starts_[i] > high) {
            delete it.value().data();
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    const QSizeF viewport(size());
    for (int i = 0; i < options_.itemCount; ++i) {
        if (starts_[i] + lengths_[i] < low || starts_[i] > high) {
            continue;
        }
        QWidget* item = items_.value(i);
        if (!item) {
            item = options_.itemBuilder ? options_.itemBuilder(i, this) : new QWidget(this);
            item->setParent(this);
            item->installEventFilter(this);
            items_.insert(i, item);
            item->show();
        }
        const QSizeF itemSize = options_.itemSize ? options_.itemSize(i, viewport) : viewport;
        const double along = starts_[i] - pixels;
        QRect area;
        if (options_.vertical) {
            const int w = static_cast<int>(std::round(itemSize.width()));
            area = QRect((width() - w) / 2, static_cast<int>(std::round(along)), w, static_cast<int>(std::round(lengths_[i])));
        } else {
            const int w = static_cast<int>(std::round(lengths_[i]));
            // A reversed strip counts from the right edge: in a width of 800, an item of length
            // 300 at offset 0 gets x 500, and a growing offset moves it right.
            const int x = options_.reversed ? static_cast<int>(std::round(width() - along - lengths_[i])) : static_cast<int>(std::round(along));
            area = QRect(x, 0, w, height());
        }
        item->setGeometry(area);
    }
}

// Only built items are searched. Their geometry is in the strip's own coordinates, so the point
// needs no mapping.
int PdfScrollView::itemIndexAt(QPointF point) const
{
    for (auto it = items_.cbegin(); it != items_.cend(); ++it) {
        if (it.value() && it.value()->geometry().contains(point.toPoint())) {
            return it.key();
        }
    }
    return -1;
}

void PdfScrollView::wheelEvent(QWheelEvent* event)
{
    // An ignored wheel event goes on to the parent widget, which can then handle Ctrl with the
    // wheel itself.
    if (event->modifiers() & Qt::ControlModifier || !position_->allowsUserOffset()) {
        event->ignore();
        return;
    }
    const QPoint delta = event->angleDelta();
    // The vertical wheel moves a horizontal strip too.
    double step = delta.y() != 0 ? -delta.y() : -delta.x();
    if (!options_.vertical && options_.reversed) {
        step = -step;
    }
    position_->pointerScroll(step);
    event->accept();
}

bool PdfScrollView::eventFilter(QObject*, QEvent* event)
{
    // Mouse drags on any page move the strip; the press and release still reach the page.
    if (!position_->allowsUserOffset()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            pressed_ = true;
            // Global coordinates are used because the page moves under the pointer during the
            // drag, which would distort positions local to it.
            lastPoint_ = mouse->globalPosition();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (pressed_ && (mouse->buttons() & Qt::LeftButton)) {
            const QPointF delta = mouse->globalPosition() - lastPoint_;
            lastPoint_ = mouse->globalPosition();
            double along = options_.vertical ? -delta.y() : -delta.x();
            // Dragging 10 pixels right gives -10, flipped to +10 when reversed; the larger offset
            // moves the items right, along with the pointer.
            if (!options_.vertical && options_.reversed) {
                along = -along;
            }
            position_->jumpTo(position_->pixels() + along);
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (pressed_) {
            pressed_ = false;
            if (onScroll) {
                onScroll();
            }
        }
        break;
    default:
        break;
    }
    return false;
}
