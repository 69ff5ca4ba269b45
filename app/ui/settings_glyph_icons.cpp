/*
 * Renders a text symbol, centred in black on transparent, into one icon at single and double
 * resolution.
 */
#include "app/ui/settings_glyph_icons.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

QIcon settingsGlyphIcon(const QString& symbol, int size)
{
    QIcon icon;
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font;
        font.setPixelSize(static_cast<int>(size * scale * 0.8));
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, symbol);
        painter.end();
        // Set after painting, so the text is laid out in device pixels: size 24 at scale 2 means
        // 48 pixels and a 38-pixel font.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}
