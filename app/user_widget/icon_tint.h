#pragma once

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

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
