/*
 * Draws a rounded text chip whose fill and border blend from the colours last shown to those its
 * state calls for. The selection, hover and focus handlers set a flag and then call restyle(),
 * which takes the shown colours as the new start and restarts the transition; each tick mixes
 * start and target and repaints. Targets are worked out afresh from the flags and the theme, so a
 * flag must change before restyle() runs. A click goes to the callback and leaves the selection
 * alone, which changes through setSelected().
 */
#include "app/user_widget/desktop_selection_chip.h"

#include "app/user_widget/color_lerp.h"
#include "app/user_widget/desktop_theme.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int chipPaddingX = 16;
constexpr int chipPaddingY = 10;
constexpr double chipRadius = 8;
constexpr double chipBorderWidth = 1.5;
using Curves::easeOutCubic;

} // namespace

DesktopSelectionChip::DesktopSelectionChip(const QString& label, bool selected, std::function<void()> onTap,
                                           std::optional<QColor> selectedColor, QWidget* parent)
    : QAbstractButton(parent),
      onTap_(std::move(onTap)),
      selectedColor_(selectedColor),
      selected_(selected),
      transition_(new AnimationController(std::chrono::milliseconds(160), nullptr, this))
{
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
    // Checkable so accessibility reads the selected state; a tap never toggles it.
    setCheckable(true);
    setChecked(selected);
    setAccessibleName(label);
    // Start, shown and target colours begin equal and the transition sits at its end, so the first
    // paint is already settled and does not fade in.
    shownFill_ = fromFill_ = targetFill();
    shownBorder_ = fromBorder_ = targetBorder();
    transition_->setValue(1.0);
    connect(transition_, &AnimationController::valueChanged, this, [this](double value) {
        const double t = easeOutCubic(value);
        shownFill_ = lerpColor(fromFill_, targetFill(), t);
        shownBorder_ = lerpColor(fromBorder_, targetBorder(), t);
        update();
    });
    // QAbstractButton emits clicked for the space key as well as the mouse, so both reach onTap_.
    connect(this, &QAbstractButton::clicked, this, [this]() {
        if (onTap_) {
            onTap_();
        }
    });
}

DesktopSelectionChip::~DesktopSelectionChip() = default;

QColor DesktopSelectionChip::accent() const
{
    return selectedColor_.value_or(DesktopTheme::of(this).primary());
}

QColor DesktopSelectionChip::targetFill() const
{
    const ColorScheme scheme = DesktopTheme::of(this);
    const QColor highest = DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerHighest"), QStringLiteral("surface"));
    if (selected_) {
        return DesktopTheme::withOpacity(accent(), 0.15);
    }
    // Hover raises the same colour from half to full opacity. A selected chip has returned above,
    // so hover does not alter its fill.
    return hovered_ ? highest : DesktopTheme::withOpacity(highest, 0.5);
}

QColor DesktopSelectionChip::targetBorder() const
{
    if (selected_) {
        return accent();
    }
    if (keyboardFocused_) {
        return DesktopTheme::of(this).primary();
    }
    // Transparent, but with the accent's red, green and blue, so this end of a fade to the
    // selected border differs from the other in alpha alone.
    return DesktopTheme::withOpacity(accent(), 0.0);
}

void DesktopSelectionChip::setSelected(bool selected)
{
    if (selected_ == selected) {
        return;
    }
    selected_ = selected;
    setChecked(selected);
    restyle();
}

void DesktopSelectionChip::restyle()
{
    // Starting from what is on screen lets an interrupted fade turn round without a jump. The copy
    // comes before the restart because a tick overwrites the shown colours.
    fromFill_ = shownFill_;
    fromBorder_ = shownBorder_;
    transition_->forward(0.0);
    // minimumSizeHint() measures with the current weight, which selection changes, so the layout
    // has to ask again.
    updateGeometry();
    update();
}

QFont DesktopSelectionChip::labelFont() const
{
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(selected_ ? QFont::DemiBold : QFont::Normal);
    return f;
}

QSize DesktopSelectionChip::sizeHint() const
{
    QFont bold = labelFont();
    bold.setWeight(QFont::DemiBold); // the widest form, so selecting does not shift neighbours
    const QFontMetrics metrics(bold);
    // A label 60 pixels wide asks for 60 + 2 * 16 + 1 = 93 pixels.
    return {metrics.horizontalAdvance(text()) + 2 * chipPaddingX + 1, metrics.height() + 2 * chipPaddingY};
}

QSize DesktopSelectionChip::minimumSizeHint() const
{
    const QFontMetrics metrics(labelFont());
    // Room for the ellipsis alone: a layout may squeeze the chip this far, and paintEvent() then
    // cuts the label.
    return {2 * chipPaddingX + metrics.horizontalAdvance(QStringLiteral("…")), metrics.height() + 2 * chipPaddingY};
}

void DesktopSelectionChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so half its width would fall outside the widget. With 1.5
    // the inset is 0.75, and in a chip 100 wide the stroke covers exactly 0 to 100.
    const double inset = chipBorderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(shownBorder_, chipBorderWidth));
    painter.setBrush(shownFill_);
    painter.drawRoundedRect(box, chipRadius, chipRadius);

    const QFont font = labelFont();
    painter.setFont(font);
    painter.setPen(selected_ ? accent() : DesktopTheme::of(this).onSurface());
    const QRect textArea = rect().adjusted(chipPaddingX, 0, -chipPaddingX, 0);
    const QString shown = QFontMetrics(font).elidedText(text(), Qt::ElideRight, textArea.width());
    painter.drawText(textArea, Qt::AlignCenter, shown);
}

void DesktopSelectionChip::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    restyle();
    QAbstractButton::enterEvent(event);
}

void DesktopSelectionChip::leaveEvent(QEvent* event)
{
    hovered_ = false;
    restyle();
    QAbstractButton::leaveEvent(event);
}

void DesktopSelectionChip::focusInEvent(QFocusEvent* event)
{
    // Focus gained by a mouse click leaves this false, so clicking does not bring up the focus
    // border.
    keyboardFocused_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                       event->reason() == Qt::ShortcutFocusReason;
    restyle();
    QAbstractButton::focusInEvent(event);
}

void DesktopSelectionChip::focusOutEvent(QFocusEvent* event)
{
    keyboardFocused_ = false;
    restyle();
    QAbstractButton::focusOutEvent(event);
}

void DesktopSelectionChip::changeEvent(QEvent* event)
{
    // New theme colours apply at once. Start and target become equal, so a transition still
    // running has nothing left to blend.
    if (event->type() == QEvent::PaletteChange) {
        shownFill_ = fromFill_ = targetFill();
        shownBorder_ = fromBorder_ = targetBorder();
        update();
    }
    QAbstractButton::changeEvent(event);
}
