/*
 * Runs the caller's drawing code on a transparent pixmap and returns the result as an icon.
 */
#include "app/ui/line_icon.h"

#include <QPainter>
#include <QPixmap>

QIcon lineIcon(int size, const std::function<void(QPainter& painter, double unit)>& draw)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Coordinates stay in logical size despite the doubled pixels: at size 48 a unit is 2 and the
    // pen 3.6 wide.
    const double unit = size / 24.0;
    painter.setPen(QPen(Qt::black, 1.8 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    draw(painter, unit);
    painter.end();
    return QIcon(pixmap);
}
