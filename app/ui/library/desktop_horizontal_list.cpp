/*
 * Shows a row of widgets that scrolls sideways by animated pages, with a clickable band over each
 * end that has more to show. The hidden horizontal scroll bar holds the position and the range. A
 * click computes a target and animates the bar towards it; the bar's signals then drive
 * `updateScrollState`, which shows or hides the bands. `target_` carries the destination of a
 * running move and is -1 once a move has finished.
 */
#include "app/ui/library/desktop_horizontal_list.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_theme.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>

namespace {

// The band at one end: the surface colour fading out towards the middle, a chevron
// against the outer edge.
class HorizontalScrollOverlay : public QToolButton {
public:
    HorizontalScrollOverlay(bool isLeading, QWidget* parent) : QToolButton(parent), isLeading_(isLeading)
    {
        setObjectName(isLeading ? QStringLiteral("desktop-horizontal-list-left")
                                : QStringLiteral("desktop-horizontal-list-right"));
        setToolTip(isLeading ? S::texts().previousPage() : S::texts().nextPage());
        setCursor(Qt::PointingHandCursor);
        setAutoRaise(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = DesktopTheme::of(this);
        QColor surface = scheme.surface();
        // The gradient starts at the outer edge, so the two bands mirror each other: nearly opaque
        // there, 0.74 at the middle and clear at the inner edge, where the row shows through.
        QLinearGradient band(isLeading_ ? 0 : width(), 0, isLeading_ ? width() : 0, 0);
        surface.setAlphaF(0.98f);
        band.setColorAt(0, surface);
        surface.setAlphaF(0.74f);
        band.setColorAt(0.5, surface);
        surface.setAlphaF(0);
        band.setColorAt(1, surface);
        painter.fillRect(rect(), band);
        QPen pen(scheme.primary(), 2.5);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        const double cx = isLeading_ ? 18 : width() - 18;
        const double cy = height() / 2.0;
        // The sign of `d` turns the chevron. The leading one runs through x = 24, 12, 24 and
        // points left; the trailing one has its tip 12 from the right edge and points right.
        const double d = isLeading_ ? 6 : -6;
        painter.drawPolyline(QList<QPointF>{{cx + d, cy - 12}, {cx - d, cy}, {cx + d, cy + 12}});
    }

private:
    bool isLeading_;
};

} // namespace

DesktopHorizontalList::DesktopHorizontalList(const QList<QWidget*>& children, int height, int spacing,
                                             QMargins padding, QWidget* parent)
    : QWidget(parent), list_(new QScrollArea(this)), left_(new HorizontalScrollOverlay(true, this)),
      right_(new HorizontalScrollOverlay(false, this)), animation_(new QVariantAnimation(this)), height_(height)
{
    setObjectName(QStringLiteral("desktopHorizontalList"));
    list_->setObjectName(QStringLiteral("desktop-horizontal-list"));
    list_->setFrameShape(QFrame::NoFrame);
    // Switched off only for display: the bar still keeps the range and value that the paging reads
    // and sets.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setWidgetResizable(false);
    list_->viewport()->setAutoFillBackground(false);
    // Created without a parent because `setWidget` hands it to the scroll area; adding the
    // children to its layout makes the row their parent, so they are deleted with it.
    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(spacing);
    layout->setContentsMargins(padding);
    // Together with `setWidgetResizable(false)` this holds the row at its natural width instead of
    // squeezing it into the viewport, which is what gives the bar a range.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    for (QWidget* child : children) {
        layout->addWidget(child);
    }
    list_->setWidget(row);
    // The scroll area fills what it is given; the row shows what lies beneath.
    row->setAutoFillBackground(false);
    setFixedHeight(height);
    animation_->setDuration(240);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { list_->horizontalScrollBar()->setValue(value.toInt()); });
    // Stopping a move early does not emit `finished`, so the target is cleared only when a move
    // reaches its end.
    connect(animation_, &QVariantAnimation::finished, this, [this]() { target_ = -1; });
    connect(list_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &DesktopHorizontalList::updateScrollState);
    connect(list_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &DesktopHorizontalList::updateScrollState);
    connect(left_, &QToolButton::clicked, this, [this]() { scrollByPage(false); });
    connect(right_, &QToolButton::clicked, this, [this]() { scrollByPage(true); });
    left_->hide();
    right_->hide();
}

// Asks for the row's full width, at which nothing needs to scroll.
QSize DesktopHorizontalList::sizeHint() const
{
    return {list_->widget() ? list_->widget()->sizeHint().width() : 0, height_};
}

int DesktopHorizontalList::offset() const
{
    return list_->horizontalScrollBar()->value();
}

int DesktopHorizontalList::maxOffset() const
{
    return list_->horizontalScrollBar()->maximum();
}

// For a step of 400 and a maximum of 1000, a press at 0 aims at 400, a second press during that
// move at 800, and a third is clamped to 1000.
int DesktopHorizontalList::pageTarget(bool forward) const
{
    // A move still running counts from where it is going, so quick presses add up
    // without ever passing an end.
    const int from = target_ >= 0 ? target_ : offset();
    const int step = int(list_->viewport()->width() * pageFraction);
    return std::clamp(from + (forward ? step : -step), 0, maxOffset());
}

// The target is worked out first, while `target_` still names the previous destination. The new
// move starts from the offset reached so far, so an interrupted one continues without a jump.
void DesktopHorizontalList::scrollByPage(bool forward)
{
    const int target = pageTarget(forward);
    animation_->stop();
    target_ = target;
    animation_->setStartValue(offset());
    animation_->setEndValue(target);
    animation_->start();
}

// Runs on each scroll step, so it returns early unless a band has to appear or vanish. For a
// maximum of 300, offset 0 shows only the right band, 150 both and 300 only the left. Offsets are
// whole numbers, so the 0.5 margins simply separate 0 from 1.
void DesktopHorizontalList::updateScrollState()
{
    const double max = maxOffset();
    const double at = offset();
    const bool overflow = max > 0.5;
    const bool back = at > 0.5;
    const bool forward = at < max - 0.5;
    if (overflow == hasOverflow_ && back == canScrollBack_ && forward == canScrollForward_) {
        return;
    }
    hasOverflow_ = overflow;
    canScrollBack_ = back;
    canScrollForward_ = forward;
    left_->setVisible(hasOverflow_ && canScrollBack_);
    right_->setVisible(hasOverflow_ && canScrollForward_);
    placeOverlays();
}

// Raising keeps the bands above the scroll area, which covers the whole widget and would otherwise
// take their clicks.
void DesktopHorizontalList::placeOverlays()
{
    left_->setGeometry(0, 0, overlayWidth, height());
    right_->setGeometry(width() - overlayWidth, 0, overlayWidth, height());
    left_->raise();
    right_->raise();
}

// The scroll area is resized first so that the state is read from the new viewport. The bands are
// placed here explicitly because `updateScrollState` skips that when its flags are unchanged, yet
// the right band depends on the width.
void DesktopHorizontalList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    list_->setGeometry(rect());
    placeOverlays();
    updateScrollState();
}

void DesktopHorizontalList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateScrollState();
}
