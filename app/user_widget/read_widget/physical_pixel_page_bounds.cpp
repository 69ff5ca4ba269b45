/*
 * Stacks a page, a spinner and a column of badges in one widget and fits the page into it. Widgets
 * inside the page find their frame with maybeOf() and register there. Each change to the
 * registrations queues a zero-delay timer on the frame, which then updates the spinner or rebuilds
 * the badge column. layoutLayers() does all the positioning and runs again after a resize, a
 * change of fit or alignment, a badge update or a layout request.
 */
#include "app/user_widget/read_widget/physical_pixel_page_bounds.h"

#include "app/user_widget/read_widget/physical_pixel_page_corner_overlay.h"
#include "app/user_widget/read_widget/physical_pixel_page_loading_indicator.h"
#include "app/user_widget/read_widget/physical_pixel_spinner.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

PhysicalPixelPageBounds::PhysicalPixelPageBounds(QWidget* content, BoxFit fit, QWidget* parent)
    : QWidget(parent), content_(content), fit_(fit), spinner_(new PhysicalPixelSpinner(this)), corner_(new QWidget(this))
{
    if (content) {
        content->setParent(this);
    }
    spinner_->hide();
    auto* column = new QVBoxLayout(corner_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The column takes the size its badges ask for, which layoutLayers() needs to place it from
    // the right edge.
    column->setSizeConstraint(QLayout::SetFixedSize);
    corner_->hide();
    // The order of these calls puts the spinner above the page and the badges above both.
    spinner_->raise();
    corner_->raise();
}

// Left to QWidget's own child cleanup, the page would be deleted after loaders_ and badges_ are
// gone, and unregistering would touch destroyed vectors.
PhysicalPixelPageBounds::~PhysicalPixelPageBounds()
{
    // The page goes first, while its placeholders and badges can still unregister here.
    delete content_.data();
}

void PhysicalPixelPageBounds::setFit(BoxFit fit)
{
    fit_ = fit;
    layoutLayers();
}

void PhysicalPixelPageBounds::setAlignment(BoxAlignment alignment)
{
    if (alignment == alignment_) {
        return;
    }
    alignment_ = alignment;
    layoutLayers();
}

// Walks up from the widget until a parent is a frame whose content is the branch just climbed. The
// content itself therefore finds its frame, while a frame passed in starts the search above
// itself.
PhysicalPixelPageBounds* PhysicalPixelPageBounds::maybeOf(const QWidget* widget)
{
    // Only the page content is inside the frame's scope: its corner column and spinner are not.
    for (const QWidget* child = widget; child; child = child->parentWidget()) {
        auto* frame = qobject_cast<PhysicalPixelPageBounds*>(child->parentWidget());
        if (frame && frame->content() == child) {
            return frame;
        }
    }
    return nullptr;
}

// Registering twice counts once. The stored pointers are only compared, never dereferenced, but
// each placeholder must unregister or the count stays too high.
void PhysicalPixelPageBounds::registerLoading(PhysicalPixelPageLoadingIndicator* placeholder)
{
    if (std::find(loaders_.begin(), loaders_.end(), placeholder) == loaders_.end()) {
        loaders_.push_back(placeholder);
        scheduleLoadingUpdate();
    }
}

void PhysicalPixelPageBounds::unregisterLoading(PhysicalPixelPageLoadingIndicator* placeholder)
{
    const auto found = std::find(loaders_.begin(), loaders_.end(), placeholder);
    if (found != loaders_.end()) {
        loaders_.erase(found);
        scheduleLoadingUpdate();
    }
}

void PhysicalPixelPageBounds::registerCornerOverlay(PhysicalPixelPageCornerOverlay* overlay, QWidget* badge)
{
    const auto found = std::find_if(badges_.begin(), badges_.end(), [overlay](const auto& entry) { return entry.first == overlay; });
    if (found != badges_.end()) {
        if (found->second == badge) {
            return;
        }
        // Replacing the badge in its entry keeps the overlay's place in the column; a new overlay
        // goes to the bottom.
        found->second = badge;
    } else {
        badges_.emplace_back(overlay, badge);
    }
    scheduleOverlayUpdate();
}

void PhysicalPixelPageBounds::unregisterCornerOverlay(PhysicalPixelPageCornerOverlay* overlay)
{
    const auto found = std::find_if(badges_.begin(), badges_.end(), [overlay](const auto& entry) { return entry.first == overlay; });
    if (found != badges_.end()) {
        badges_.erase(found);
        scheduleOverlayUpdate();
    }
}

bool PhysicalPixelPageBounds::spinnerVisible() const
{
    // isHidden() reads the spinner's own flag, so the answer holds even while the window around it
    // is not shown.
    return !spinner_->isHidden();
}

// Reads the layout, not badges_, so a registration appears here only once its queued update has
// run.
std::vector<QWidget*> PhysicalPixelPageBounds::cornerBadges() const
{
    std::vector<QWidget*> shown;
    for (int i = 0; i < corner_->layout()->count(); ++i) {
        if (QWidget* badge = corner_->layout()->itemAt(i)->widget()) {
            shown.push_back(badge);
        }
    }
    return shown;
}

void PhysicalPixelPageBounds::scheduleLoadingUpdate()
{
    // After the current frame; the timer dies with the frame.
    QTimer::singleShot(0, this, [this] {
        // The count is read when the timer fires. Two placeholders registered together make the
        // first callback see 2 and the second return early, and one that comes and goes before the
        // timer fires causes no flicker.
        const int count = int(loaders_.size());
        if (count == loadingCount_) {
            return;
        }
        loadingCount_ = count;
        spinner_->setVisible(count != 0);
        emit loadingCountChanged(count);
    });
}

void PhysicalPixelPageBounds::scheduleOverlayUpdate()
{
    QTimer::singleShot(0, this, [this] {
        QLayout* column = corner_->layout();
        while (QLayoutItem* item = column->takeAt(0)) {
            // Deletes only the layout item; the badge widget itself lives on and can be added
            // again below.
            delete item;
        }
        for (const auto& [overlay, badge] : badges_) {
            // A badge deleted by its owner reads as null and is skipped, though its entry stays
            // until the overlay unregisters.
            if (badge) {
                column->addWidget(badge);
                badge->show();
            }
        }
        corner_->setVisible(column->count() > 0);
        // Every queued update raises the version, so three registrations in a row add 3. Layout
        // comes before the signal so that listeners find the column in place.
        ++overlayVersion_;
        layoutLayers();
        emit overlayVersionChanged(overlayVersion_);
    });
}

QSize PhysicalPixelPageBounds::sizeHint() const
{
    return content_ ? content_->sizeHint() : QSize();
}

// A 707 by 1000 page at width 400 gives 565, rounded down. The product is taken in 64 bits so that
// large sizes cannot overflow int. Without content the result is -1, the height of an invalid
// QSize.
int PhysicalPixelPageBounds::heightForWidth(int width) const
{
    // A page in a vertical list is exactly the list's width; its height follows the content.
    const QSize natural = sizeHint();
    if (natural.width() <= 0 || natural.height() <= 0) {
        return content_ && content_->hasHeightForWidth() ? content_->heightForWidth(width) : natural.height();
    }
    return int(qint64(natural.height()) * width / natural.width());
}

void PhysicalPixelPageBounds::resizeEvent(QResizeEvent*)
{
    layoutLayers();
}

bool PhysicalPixelPageBounds::event(QEvent* event)
{
    // The page's shape changed (say, its size became known): fit it again.
    if (event->type() == QEvent::LayoutRequest) {
        layoutLayers();
    }
    return QWidget::event(event);
}

void PhysicalPixelPageBounds::layoutLayers()
{
    const QRectF box(QPointF(0, 0), QSizeF(size()));
    if (content_) {
        const QSize natural = content_->sizeHint();
        // Content without a usable size hint has no shape to keep and simply fills the frame.
        if (natural.width() <= 0 || natural.height() <= 0) {
            content_->setGeometry(rect());
        } else {
            const QSizeF input(natural);
            const FittedSizes fitted = applyBoxFit(fit_, input, box.size());
            // An empty source would mean dividing by zero in the scales below.
            if (fitted.source.isEmpty()) {
                content_->setGeometry(QRect());
            } else {
                // Scale the whole content so its fitted part lands on the destination.
                const double sx = fitted.destination.width() / fitted.source.width();
                const double sy = fitted.destination.height() / fitted.source.height();
                const QRectF destination = alignment_.inscribe(fitted.destination, box);
                // Suppose the fitted source is the middle 100 by 100 of a 100 by 200 page, with
                // its top at 50, and the destination is a whole 100 by 100 frame. Both scales are
                // 1, so the page is placed at y -50 with its full height, and the frame clips what
                // sticks out.
                const QRectF source = alignment_.inscribe(fitted.source, QRectF(QPointF(0, 0), input));
                const QRectF whole(destination.left() - source.left() * sx, destination.top() - source.top() * sy,
                                   input.width() * sx, input.height() * sy);
                content_->setGeometry(whole.toRect());
            }
        }
    }
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    // The column must have its new size before the move, which counts back from the right edge: a
    // frame 400 wide and a column 60 wide give x 336.
    corner_->adjustSize();
    corner_->move(width() - kCornerInset - corner_->width(), kCornerInset);
}
