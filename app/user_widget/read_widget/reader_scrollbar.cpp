/*
 * Draws a thin thumb over one side of a scrolling view and turns presses and drags on it into
 * scroll values. The outer widget holds the view, the fade timer and the arithmetic between scroll
 * range and pixels; the inner strip paints the thumb and passes mouse positions back to it.
 * Scrolling and pointer activity go through wake(), which restarts the fade when the thumb is not
 * permanent, and then place(), which sets the strip's geometry and visibility.
 */
#include "app/user_widget/read_widget/reader_scrollbar.h"

#include <QAbstractScrollArea>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace detail {

// The strip along the side that holds the thumb; it paints nothing else.
class ReaderScrollbarThumb : public QWidget {
public:
    explicit ReaderScrollbarThumb(ReaderScrollbar* owner) : QWidget(owner), owner_(owner)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setMouseTracking(true);
    }

    bool hovered() const { return hovered_; }
    bool dragging() const { return grabbed_.has_value(); }

    // The thumb in the strip's own coordinates, set in from the sides by the margin. When nothing
    // can scroll, thumbSpan gives size 0 and the rectangle is empty, which painting and
    // thumbShown() test for.
    QRectF thumbInStrip() const
    {
        const bool vertical = !horizontal();
        const double length = vertical ? height() : width();
        const auto [start, size] = owner_->thumbSpan(length);
        const double side = ReaderScrollbar::margin;
        const double across = ReaderScrollbar::thickness;
        return vertical ? QRectF(side, start, across, size) : QRectF(start, side, size, across);
    }

protected:
    bool horizontal() const { return owner_->edge() == Qt::TopEdge || owner_->edge() == Qt::BottomEdge; }
    double along(const QPointF& point) const { return horizontal() ? point.x() : point.y(); }

    void paintEvent(QPaintEvent*) override
    {
        const QRectF thumb = thumbInStrip();
        if (thumb.isEmpty()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor colour = palette().color(QPalette::WindowText);
        colour.setAlphaF(dragging() || hovered_ ? 0.6 : 0.35);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        const double radius = ReaderScrollbar::thickness / 2.0;
        painter.drawRoundedRect(thumb, radius, radius);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        const QRectF thumb = thumbInStrip();
        const double at = along(event->position());
        const double start = horizontal() ? thumb.left() : thumb.top();
        const double end = horizontal() ? thumb.right() : thumb.bottom();
        if (at >= start && at <= end) {
            // Keeping the distance from the thumb's leading edge stops the thumb from jumping
            // under the pointer when the drag begins.
            grabbed_ = at - start;
        } else {
            owner_->pageTowards(at);
        }
        owner_->wake();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (grabbed_) {
            owner_->dragTo(along(event->position()), *grabbed_);
            owner_->wake();
        }
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        grabbed_.reset();
        owner_->wake();
        update();
        event->accept();
    }
    void enterEvent(QEnterEvent*) override
    {
        hovered_ = true;
        owner_->wake();
        update();
    }
    void leaveEvent(QEvent*) override
    {
        hovered_ = false;
        owner_->wake();
        update();
    }

private:
    ReaderScrollbar* owner_;
    // Pixels between the thumb's leading edge and the press, set while the thumb is held. A press
    // beside the thumb leaves it empty, so moving after a page step does not drag.
    std::optional<double> grabbed_;
    bool hovered_ = false;
};

} // namespace detail

// config_ is declared before bar_, so it is already filled when bar_ reads the controller from it;
// the moved-from parameter is not read.
ReaderScrollbar::ReaderScrollbar(Config config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), bar_(config_.controller)
{
    setObjectName(QStringLiteral("reader-scrollbar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The platform's own bars stay off in either case: the thumb is drawn here.
    const auto barsOff = [](QObject* object) {
        // The object may be the scroll area itself or something inside it, such as its scroll bar,
        // so the walk goes up the parents and stops at the nearest area.
        for (; object; object = object->parent()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(object)) {
                area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                return;
            }
        }
    };
    barsOff(config_.child);
    barsOff(config_.controller);
    if (config_.child) {
        layout->addWidget(config_.child);
    }
    thumb_ = new detail::ReaderScrollbarThumb(this);
    // A non-interactive strip lets presses and hovering through to the view underneath.
    thumb_->setAttribute(Qt::WA_TransparentForMouseEvents, !isInteractive());
    fade_.setSingleShot(true);
    fade_.setInterval(fadeDelayMs);
    // A thumb that is hovered or held gets another full delay instead of fading, so it cannot
    // vanish under the pointer.
    connect(&fade_, &QTimer::timeout, this, [this] {
        if (thumb_->hovered() || thumb_->dragging()) {
            fade_.start();
            return;
        }
        awake_ = false;
        place();
    });
    if (bar_) {
        // A new value goes through wake() so that scrolling shows the thumb; a new range merely
        // places it again and does not wake a faded one.
        connect(bar_, &QScrollBar::valueChanged, this, &ReaderScrollbar::wake);
        connect(bar_, &QScrollBar::rangeChanged, this, &ReaderScrollbar::place);
    }
    place();
}

ReaderScrollbar::Config ReaderScrollbar::contentsScrollbar(QAbstractScrollArea* list)
{
    Config config;
    config.controller = list->verticalScrollBar();
    config.enabled = true;
    config.child = list;
    config.thumbVisibility = true;
    config.interactive = true;
    config.orientation = Qt::RightEdge;
    return config;
}

void ReaderScrollbar::setScrollbarEnabled(bool enabled)
{
    if (config_.enabled != enabled) {
        config_.enabled = enabled;
        place();
    }
}

Qt::Edge ReaderScrollbar::edge() const
{
    if (config_.orientation) {
        return *config_.orientation;
    }
    if (bar_ && bar_->orientation() == Qt::Horizontal) {
        return Qt::BottomEdge;
    }
    return layoutDirection() == Qt::RightToLeft ? Qt::LeftEdge : Qt::RightEdge;
}

// Start and size of the thumb along the strip. With a length of 400, a range of 0 to 1500 and a
// page of 500, the size is 400 * 500 / 2000 = 100; at value 750 the fraction is 0.5 and the start
// is 0.5 * 300 = 150. Long content stops at minThumbLength, and a strip shorter than that is
// filled completely.
std::pair<double, double> ReaderScrollbar::thumbSpan(double length) const
{
    if (!bar_ || bar_->maximum() <= bar_->minimum() || length <= 0) {
        return {0, 0};
    }
    const double range = bar_->maximum() - bar_->minimum();
    const double page = std::max(1, bar_->pageStep());
    const double size = std::min(length, std::max<double>(minThumbLength, length * page / (range + page)));
    double fraction = std::clamp((bar_->value() - bar_->minimum()) / range, 0.0, 1.0);
    if (bar_->invertedAppearance()) {
        fraction = 1.0 - fraction;
    }
    return {fraction * (length - size), size};
}

bool ReaderScrollbar::thumbShown() const
{
    return !thumb_->isHidden() && !thumb_->thumbInStrip().isEmpty();
}

QRect ReaderScrollbar::thumbRect() const
{
    return thumbShown() ? thumb_->thumbInStrip().translated(thumb_->pos()).toAlignedRect() : QRect();
}

// The inverse of thumbSpan: the travel is the length less the thumb's size. In a strip of 400 with
// a thumb of 100 and a range of 0 to 1500, a pointer at 250 that grabbed 50 px into the thumb
// gives 200 / 300, so value 1000.
void ReaderScrollbar::dragTo(double along, double grabbed)
{
    if (!bar_) {
        return;
    }
    const bool vertical = edge() == Qt::LeftEdge || edge() == Qt::RightEdge;
    const double length = vertical ? thumb_->height() : thumb_->width();
    const double size = thumbSpan(length).second;
    // A thumb as long as the strip has no travel, and the division below would be by zero.
    if (length - size <= 0) {
        return;
    }
    double fraction = std::clamp((along - grabbed) / (length - size), 0.0, 1.0);
    if (bar_->invertedAppearance()) {
        fraction = 1.0 - fraction;
    }
    bar_->setValue(bar_->minimum() + static_cast<int>(std::lround(fraction * (bar_->maximum() - bar_->minimum()))));
}

void ReaderScrollbar::pageTowards(double along)
{
    if (!bar_) {
        return;
    }
    const bool vertical = edge() == Qt::LeftEdge || edge() == Qt::RightEdge;
    const QRectF thumb = thumb_->thumbInStrip();
    const bool before = along < (vertical ? thumb.top() : thumb.left());
    // On a normal bar a press before the thumb goes back a page; on an inverted one the same press
    // goes forward. setValue keeps the result within the range.
    const bool forward = before == bar_->invertedAppearance();
    bar_->setValue(bar_->value() + (forward ? bar_->pageStep() : -bar_->pageStep()));
}

void ReaderScrollbar::wake()
{
    // A permanent thumb needs no timer, but place() still runs to repaint it at the new value.
    if (!config_.thumbVisibility.value_or(false)) {
        awake_ = true;
        fade_.start();
    }
    place();
}

void ReaderScrollbar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// The strip is thickness plus both margins, 6 + 2 * 2 = 10 px wide. It lies outside the layout, so
// this has to run after a resize or a change of range, value or enabled state.
void ReaderScrollbar::place()
{
    const int strip = thickness + 2 * margin;
    QRect area = rect();
    switch (edge()) {
    case Qt::LeftEdge:
        area.setWidth(strip);
        break;
    case Qt::RightEdge:
        // QRect::right() is one less than left plus width, hence the + 1: in a width of 300 the
        // strip starts at 290 and ends at 299.
        area.setLeft(area.right() + 1 - strip);
        break;
    case Qt::TopEdge:
        area.setHeight(strip);
        break;
    case Qt::BottomEdge:
        area.setTop(area.bottom() + 1 - strip);
        break;
    }
    thumb_->setGeometry(area);
    const bool scrollable = bar_ && bar_->maximum() > bar_->minimum();
    const bool shown = config_.enabled && scrollable && (config_.thumbVisibility.value_or(false) || awake_);
    thumb_->setVisible(shown);
    if (shown) {
        // The child is a sibling of the strip, so the strip is raised to stay above it.
        thumb_->raise();
        thumb_->update();
    }
}
