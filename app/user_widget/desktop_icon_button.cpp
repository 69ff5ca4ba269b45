/*
 * Gives tool buttons a common flat look, with hover and focus fills derived from the theme. The
 * constructor sets the icon first and tints it last, because setIconColor recolours the icon the
 * button already holds.
 */
#include "app/user_widget/desktop_icon_button.h"

#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/icon_tint.h"

#include <QPainter>

namespace {

QIcon tinted(const QIcon& icon, const QColor& color)
{
    const QPixmap pixmap = tintedIconPixmap(icon, QSize(20, 20), 1.0, color);
    // An icon that yields no pixmap is kept as it is instead of becoming blank.
    return pixmap.isNull() ? icon : QIcon(pixmap);
}

} // namespace

DesktopIconButton::DesktopIconButton(const QIcon& icon, const QString& tooltip, QWidget* parent) : QToolButton(parent)
{
    setIcon(icon);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    style(this);
    setIconColor(DesktopTheme::of(parent).onSurface());
}

void DesktopIconButton::style(QToolButton* button)
{
    const ColorScheme scheme = DesktopTheme::of(button);
    button->setFixedSize(40, 40);
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // The colours are fixed at this call. The pressed and focus rule stands last, so it wins over
    // hover.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 4px; background: transparent; }"
                                         "QToolButton:hover { background: %1; }"
                                         "QToolButton:pressed, QToolButton:focus { background: %2; }")
                              .arg(DesktopTheme::css(DesktopTheme::withOpacity(scheme.onSurface(), 0.08)),
                                   DesktopTheme::css(DesktopTheme::withOpacity(scheme.onSurface(), 0.12))));
}

void DesktopIconButton::setIconColor(const QColor& color)
{
    // An icon set later is not tinted until this is called again.
    setIcon(tinted(icon(), color));
}
