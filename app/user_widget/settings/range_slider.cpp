/*
 * A slider with two handles that proposes values but does not adopt them. Mouse and keyboard input
 * emit `valuesChanged` with the new pair, and the handles move only when the owner passes values
 * back through `setValues`. Each proposed value is limited to the range and snapped to a division
 * on its own, so the owner decides what happens when one handle passes the other.
 */
#include "app/user_widget/settings/range_slider.h"

#include "app/user_widget/desktop_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {
// Leaves room at both ends of the track for the 9 pixel radius of a handle and its focus ring.
constexpr double rangeSliderInset = 14;
constexpr double rangeSliderHandle = 9;
} // namespace

// At least one division is kept because the step is the range divided by it. `maximum` must be
// above `minimum`, since positions are computed by dividing by their difference.
RangeSlider::RangeSlider(double minimum, double maximum, int divisions, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), divisions_(std::max(1, divisions)), start_(minimum),
      end_(maximum)
{
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RangeSlider::setValues(double start, double end)
{
    // Stored as given, without snapping or ordering.
    start_ = start;
    end_ = end;
    if (label_) {
        setAccessibleDescription(label_(start_) + QStringLiteral(" - ") + label_(end_));
    }
    update();
}

void RangeSlider::setLabel(std::function<QString(double)> label)
{
    label_ = std::move(label);
    // Setting the same values again refreshes the accessible description with the new label.
    setValues(start_, end_);
}

double RangeSlider::trackLeft() const
{
    return rangeSliderInset;
}

double RangeSlider::trackRight() const
{
    // Keeps the track at least one pixel long, so that `valueAt` never divides by zero in a very
    // narrow widget.
    return std::max(trackLeft() + 1, width() - rangeSliderInset);
}

double RangeSlider::positionOf(double value) const
{
    // For a range of 0 to 10 at width 228 the track runs from 14 to 214, and the value 5 lies at
    // 114.
    return trackLeft() + (value - minimum_) / (maximum_ - minimum_) * (trackRight() - trackLeft());
}

// With 0 to 10 in 5 divisions the step is 2: 6.7 is 3.35 steps, rounded to 3, which gives 6. A
// value of 12 is first limited to 10.
double RangeSlider::snapped(double value) const
{
    const double step = (maximum_ - minimum_) / divisions_;
    const double clamped = std::clamp(value, minimum_, maximum_);
    return minimum_ + std::round((clamped - minimum_) / step) * step;
}

// The inverse of `positionOf`, then snapped; a pointer beyond either end of the track gives the
// minimum or maximum.
double RangeSlider::valueAt(double x) const
{
    return snapped(minimum_ + (x - trackLeft()) / (trackRight() - trackLeft()) * (maximum_ - minimum_));
}

void RangeSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = DesktopTheme::of(this);
    const QColor primary = DesktopTheme::roleOr(scheme, QStringLiteral("primary"), QStringLiteral("onSurface"));
    const QColor track = DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerHighest"), QStringLiteral("outline"));
    const double y = height() - 14.0;
    painter.setPen(QPen(track, 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(trackLeft(), y), QPointF(trackRight(), y));
    painter.setPen(QPen(primary, 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(positionOf(start_), y), QPointF(positionOf(end_), y));
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const double values[] = {start_, end_};
    for (int i = 0; i < 2; ++i) {
        const QPointF centre(positionOf(values[i]), y);
        painter.setPen(hasFocus() && focused_ == i ? QPen(primary.darker(130), 2) : Qt::NoPen);
        painter.setBrush(primary);
        painter.drawEllipse(centre, rangeSliderHandle, rangeSliderHandle);
        if (label_) {
            painter.setPen(primary);
            const QRectF text(centre.x() - 30, 0, 60, y - rangeSliderHandle - 2);
            painter.drawText(text, Qt::AlignHCenter | Qt::AlignBottom, label_(values[i]));
        }
    }
}

void RangeSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const double x = event->position().x();
    // The nearer handle; on a tie the one the pointer is past.
    const double toStart = std::abs(x - positionOf(start_));
    const double toEnd = std::abs(x - positionOf(end_));
    // The tie matters when both handles lie on one spot, say at 100: a press at 90 takes the start
    // and one at 110 the end, so they can be drawn apart either way.
    dragging_ = toStart < toEnd || (toStart == toEnd && x < positionOf(start_)) ? 0 : 1;
    focused_ = dragging_;
    emit dragStarted();
    // Handles the press as a first move, so a click on the track proposes a value at once, after
    // `dragStarted`.
    mouseMoveEvent(event);
}

void RangeSlider::mouseMoveEvent(QMouseEvent* event)
{
    // A negative index means that no handle is being dragged.
    if (dragging_ < 0) {
        return;
    }
    const double value = valueAt(event->position().x());
    if (dragging_ == 0) {
        emit valuesChanged(value, end_);
    } else {
        emit valuesChanged(start_, value);
    }
}

void RangeSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || dragging_ < 0) {
        return;
    }
    dragging_ = -1;
    emit dragEnded();
}

void RangeSlider::keyPressEvent(QKeyEvent* event)
{
    // The same step that `snapped` uses, so a key press moves a snapped handle by exactly one
    // division.
    const double step = (maximum_ - minimum_) / divisions_;
    double delta = 0;
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Left to the base class, so the keys for moving the focus are not taken by the slider.
        QWidget::keyPressEvent(event);
        return;
    case Qt::Key_Space:
        // One widget holds both handles, so the space bar switches which of them the arrow keys
        // move.
        focused_ = 1 - focused_;
        update();
        return;
    case Qt::Key_Left:
    case Qt::Key_Down:
        delta = -step;
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        delta = step;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    if (focused_ == 0) {
        emit valuesChanged(snapped(start_ + delta), end_);
    } else {
        emit valuesChanged(start_, snapped(end_ + delta));
    }
}
