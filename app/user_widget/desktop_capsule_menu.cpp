/*
 * Lays controls out in a row and paints a translucent, outlined pill behind them. The layout's
 * size constraint ties the widget's size to its content, so a child added later widens the pill,
 * and each resize cuts a new mask to match.
 */
#include "app/user_widget/desktop_capsule_menu.h"

#include "app/user_widget/desktop_icon_button.h"
#include "app/user_widget/desktop_theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

DesktopCapsuleMenu::DesktopCapsuleMenu(const QList<QWidget*>& children, int spacing, QWidget* parent)
    : QWidget(parent), row_(new QHBoxLayout(this))
{
    row_->setContentsMargins(4, 4, 4, 4);
    row_->setSpacing(spacing);
    row_->setSizeConstraint(QLayout::SetFixedSize);
    for (QWidget* child : children) {
        addChild(child);
    }
}

void DesktopCapsuleMenu::addChild(QWidget* child)
{
    // Plain tool buttons get the shared icon button style here; a DesktopIconButton and other
    // kinds of widget are added as they come.
    if (auto* button = qobject_cast<QToolButton*>(child); button && !qobject_cast<DesktopIconButton*>(child)) {
        DesktopIconButton::style(button);
    }
    row_->addWidget(child);
}

void DesktopCapsuleMenu::resizeEvent(QResizeEvent* event)
{
    // The content is clipped to the pill; the mask reaches a pixel further so the
    // outline's smoothed edge is kept.
    QPainterPath pill;
    // At a height of 40 the path is 42 high with a radius of 21, so its ends stay half circles.
    const double radius = height() / 2.0 + 1;
    pill.addRoundedRect(QRectF(rect()).adjusted(-1, -1, 1, 1), radius, radius);
    setMask(QRegion(pill.toFillPolygon().toPolygon()));
    QWidget::resizeEvent(event);
}

void DesktopCapsuleMenu::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = DesktopTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so the 1 px outline is not cut at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2.0;
    painter.setBrush(DesktopTheme::withOpacity(
        DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerHighest"), QStringLiteral("surface")), 0.72));
    painter.setPen(QPen(DesktopTheme::withOpacity(scheme.role(QStringLiteral("outlineVariant")), 0.6), 1));
    painter.drawRoundedRect(box, radius, radius);
}
