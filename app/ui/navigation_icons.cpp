/*
 * Draws the navigation and mount-type icons as strokes instead of loading images. A request goes
 * through navigationIcon to lineIcon, which calls drawIcon back with a prepared painter and the
 * size of one grid unit. Positions and lengths are given on a 24-unit grid and multiplied by that
 * unit, so one set of shapes serves different sizes. The mount types add no shapes of their own:
 * their enum is mapped to the navigation one.
 */
#include "app/ui/navigation_icons.h"

#include "app/ui/line_icon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Expects a painter with the pen set and no brush, so that closed shapes come out as outlines. At
// size 48 the unit is 2, which puts the grid's centre, 12 * u, at 24.
void drawIcon(QPainter& p, NavigationIcon icon, double u)
{
    const QColor ink(Qt::black);
    switch (icon) {
    case NavigationIcon::book:
    case NavigationIcon::bookFilled: {
        QPainterPath cover;
        cover.moveTo(5 * u, 5.5 * u);
        cover.quadTo(5 * u, 3.5 * u, 7 * u, 3.5 * u);
        cover.lineTo(19 * u, 3.5 * u);
        cover.lineTo(19 * u, 17 * u);
        cover.lineTo(7 * u, 17 * u);
        cover.quadTo(5 * u, 17 * u, 5 * u, 19 * u);
        cover.closeSubpath();
        if (icon == NavigationIcon::bookFilled) {
            p.setBrush(ink);
        }
        p.drawPath(cover);
        // QPainter fills open paths too, so the brush has to go before the pages are drawn, or the
        // filled book would lose their outline look.
        p.setBrush(Qt::NoBrush);
        QPainterPath pages;
        // Starts where the cover's lower left curve ends, at (5, 19), and finishes on its lower
        // right corner, (19, 17), so the two outlines meet.
        pages.moveTo(5 * u, 19 * u);
        pages.quadTo(5 * u, 20.5 * u, 7 * u, 20.5 * u);
        pages.lineTo(19 * u, 20.5 * u);
        pages.lineTo(19 * u, 17 * u);
        p.drawPath(pages);
        break;
    }
    case NavigationIcon::tag: {
        QPainterPath tag;
        tag.moveTo(3.5 * u, 4.5 * u);
        tag.lineTo(11.5 * u, 3.5 * u);
        tag.lineTo(20.5 * u, 12.5 * u);
        tag.lineTo(12.5 * u, 20.5 * u);
        tag.lineTo(3.5 * u, 11.5 * u);
        tag.closeSubpath();
        p.drawPath(tag);
        p.drawEllipse(QPointF(8 * u, 8 * u), 1.4 * u, 1.4 * u);
        break;
    }
    case NavigationIcon::barChart:
        p.drawLine(QPointF(4 * u, 20 * u), QPointF(20 * u, 20 * u));
        p.drawRect(QRectF(5.5 * u, 12 * u, 3 * u, 8 * u));
        p.drawRect(QRectF(10.5 * u, 5 * u, 3 * u, 15 * u));
        p.drawRect(QRectF(15.5 * u, 9 * u, 3 * u, 11 * u));
        break;
    case NavigationIcon::gear: {
        const QPointF c(12 * u, 12 * u);
        QPainterPath teeth;
        for (int i = 0; i < 16; ++i) {
            // Sixteen points, 22.5 degrees apart, alternate between radius 9 and 7 and form eight
            // teeth. Point 0 lies at (21, 12), point 1 at about (18.5, 14.7) and point 4 at (12,
            // 21), since y grows downwards.
            const double a = i * M_PI / 8.0;
            const double r = (i % 2 == 0 ? 9.0 : 7.0) * u;
            const QPointF point(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
            if (i == 0) {
                teeth.moveTo(point);
            } else {
                teeth.lineTo(point);
            }
        }
        teeth.closeSubpath();
        p.drawPath(teeth);
        p.drawEllipse(c, 3 * u, 3 * u);
        break;
    }
    case NavigationIcon::padlock:
        p.drawRoundedRect(QRectF(5 * u, 10.5 * u, 14 * u, 10 * u), 2 * u, 2 * u);
        // The upper half of an ellipse 8 wide and 12 high. Its ends lie at half height, 3.5 + 6 =
        // 9.5, and the two short lines below carry them down to the body at 10.5.
        p.drawArc(QRectF(8 * u, 3.5 * u, 8 * u, 12 * u), 0, 180 * 16);
        p.drawLine(QPointF(8 * u, 9.5 * u), QPointF(8 * u, 10.5 * u));
        p.drawLine(QPointF(16 * u, 9.5 * u), QPointF(16 * u, 10.5 * u));
        p.drawLine(QPointF(12 * u, 14.5 * u), QPointF(12 * u, 16.5 * u));
        break;
    case NavigationIcon::folder: {
        QPainterPath folder;
        folder.moveTo(3.5 * u, 6 * u);
        folder.lineTo(9.5 * u, 6 * u);
        folder.lineTo(11.5 * u, 8 * u);
        folder.lineTo(20.5 * u, 8 * u);
        folder.lineTo(20.5 * u, 19 * u);
        folder.lineTo(3.5 * u, 19 * u);
        folder.closeSubpath();
        p.drawPath(folder);
        break;
    }
    case NavigationIcon::cloud:
    case NavigationIcon::cloudDownload: {
        QPainterPath cloud;
        cloud.moveTo(7 * u, 18 * u);
        // Angles are in plain degrees here, not in the sixteenths drawArc takes. This arc runs
        // clockwise from the bottom of the left circle, (6.5, 18), round its left side to the top,
        // (6.5, 10).
        cloud.arcTo(QRectF(2.5 * u, 10 * u, 8 * u, 8 * u), 270, -180);
        // Begins exactly where the first arc ended and stops at about (15.8, 7.5). The next arcTo
        // adds the line from there to its own start, (18, 9.5).
        cloud.arcTo(QRectF(6.5 * u, 5 * u, 10 * u, 10 * u), 180, -150);
        cloud.arcTo(QRectF(14 * u, 9.5 * u, 8 * u, 8.5 * u), 90, -180);
        // The last arc ends at (18, 18), level with the starting point, so closing the path draws
        // the flat base.
        cloud.closeSubpath();
        p.drawPath(cloud);
        if (icon == NavigationIcon::cloudDownload) {
            p.drawLine(QPointF(12 * u, 10 * u), QPointF(12 * u, 15.5 * u));
            p.drawLine(QPointF(9.8 * u, 13.3 * u), QPointF(12 * u, 15.5 * u));
            p.drawLine(QPointF(14.2 * u, 13.3 * u), QPointF(12 * u, 15.5 * u));
        }
        break;
    }
    case NavigationIcon::antenna:
        p.drawLine(QPointF(12 * u, 11 * u), QPointF(12 * u, 20.5 * u));
        p.drawEllipse(QPointF(12 * u, 10 * u), 1.2 * u, 1.2 * u);
        // Both arc pairs are centred on the dot at (12, 10), with radii 4 and 7.5. Each arc covers
        // 60 degrees about the horizontal: 30 to -30 on the right, 150 to 210 on the left.
        p.drawArc(QRectF(8 * u, 6 * u, 8 * u, 8 * u), 30 * 16, -60 * 16);
        p.drawArc(QRectF(8 * u, 6 * u, 8 * u, 8 * u), 150 * 16, 60 * 16);
        p.drawArc(QRectF(4.5 * u, 2.5 * u, 15 * u, 15 * u), 30 * 16, -60 * 16);
        p.drawArc(QRectF(4.5 * u, 2.5 * u, 15 * u, 15 * u), 150 * 16, 60 * 16);
        break;
    case NavigationIcon::arrowsUpDown:
        p.drawLine(QPointF(8 * u, 4 * u), QPointF(8 * u, 19 * u));
        p.drawLine(QPointF(4.5 * u, 7.5 * u), QPointF(8 * u, 4 * u));
        p.drawLine(QPointF(11.5 * u, 7.5 * u), QPointF(8 * u, 4 * u));
        p.drawLine(QPointF(16 * u, 5 * u), QPointF(16 * u, 20 * u));
        p.drawLine(QPointF(12.5 * u, 16.5 * u), QPointF(16 * u, 20 * u));
        p.drawLine(QPointF(19.5 * u, 16.5 * u), QPointF(16 * u, 20 * u));
        break;
    case NavigationIcon::collections:
        p.drawRoundedRect(QRectF(7.5 * u, 3.5 * u, 13 * u, 13 * u), 1.5 * u, 1.5 * u);
        // Only the left and lower edges of the rear shape are drawn, each 2.5 units away from the
        // front square, so no line crosses it.
        p.drawLine(QPointF(5 * u, 6.5 * u), QPointF(5 * u, 19 * u));
        p.drawLine(QPointF(5 * u, 19 * u), QPointF(17.5 * u, 19 * u));
        break;
    case NavigationIcon::archiveBox:
        p.drawRect(QRectF(3.5 * u, 4.5 * u, 17 * u, 4 * u));
        p.drawRect(QRectF(5 * u, 8.5 * u, 14 * u, 11 * u));
        p.drawLine(QPointF(10 * u, 12 * u), QPointF(14 * u, 12 * u));
        break;
    }
}

} // namespace

QIcon navigationIcon(NavigationIcon icon, int size)
{
    return lineIcon(size, [icon](QPainter& painter, double unit) { drawIcon(painter, icon, unit); });
}

QIcon mountTypeIcon(MountTypeIcon icon, int size)
{
    switch (icon) {
    case MountTypeIcon::antenna:
        return navigationIcon(NavigationIcon::antenna, size);
    case MountTypeIcon::arrowsUpDown:
        return navigationIcon(NavigationIcon::arrowsUpDown, size);
    case MountTypeIcon::book:
        return navigationIcon(NavigationIcon::book, size);
    case MountTypeIcon::collections:
        return navigationIcon(NavigationIcon::collections, size);
    case MountTypeIcon::cloudDownload:
        return navigationIcon(NavigationIcon::cloudDownload, size);
    case MountTypeIcon::archiveBox:
        return navigationIcon(NavigationIcon::archiveBox, size);
    case MountTypeIcon::folder:
        return navigationIcon(NavigationIcon::folder, size);
    // Shares the return after the switch, which also catches a value that matches no case, so
    // every path yields an icon.
    case MountTypeIcon::cloud:
        break;
    }
    return navigationIcon(NavigationIcon::cloud, size);
}
