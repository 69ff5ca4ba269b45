#pragma once

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

// The icon's shape filled with one colour, for glyphs that follow the text colour.
inline QPixmap tintedIconPixmap(const QIcon& icon, QSize size, qreal devicePixelRatio, const QColor& color)
{
    QPixmap pixmap = icon.pixmap(size, devicePixelRatio);
    if (pixmap.isNull()) {
        return pixmap;
    }
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

// A reader menu button's icon in its colours: the primary colour when highlighted, else
// the text colour, at 38 % when disabled.
inline QIcon readerMenuButtonIcon(const QIcon& icon, const QWidget& button, QSize size, bool highlighted)
{
    QColor color = button.palette().color(highlighted ? QPalette::Highlight : QPalette::ButtonText);
    if (!button.isEnabled()) {
        color.setAlphaF(0.38);
    }
    return QIcon(tintedIconPixmap(icon, size, button.devicePixelRatioF(), color));
}
