/*
 * Supplies the settings pictures as black strokes on a 24-unit grid. settingsIcon passes lineIcon
 * the size and a callback; when called with a painter and a unit, the callback runs
 * drawSettingsGlyph, which multiplies its grid coordinates by that unit. No pen is set here, so
 * the line style is whatever the painter arrives with.
 */
#include "app/ui/settings_icons.h"

#include "app/ui/line_icon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

void drawSettingsGlyph(QPainter& p, SettingsIcon icon, double u)
{
    const QColor ink(Qt::black);
    // Scales its own arguments, so callers pass plain grid units. Shapes drawn straight through
    // the painter must multiply every coordinate by u themselves.
    auto line = [&](double x1, double y1, double x2, double y2) { p.drawLine(QPointF(x1 * u, y1 * u), QPointF(x2 * u, y2 * u)); };
    switch (icon) {
    case SettingsIcon::globe:
        p.drawEllipse(QPointF(12 * u, 12 * u), 8.5 * u, 8.5 * u);
        p.drawEllipse(QPointF(12 * u, 12 * u), 3.8 * u, 8.5 * u);
        line(3.5, 12, 20.5, 12);
        break;
    case SettingsIcon::paintBrush: {
        QPainterPath handle;
        handle.moveTo(20 * u, 4 * u);
        handle.lineTo(10.5 * u, 13.5 * u);
        p.drawPath(handle);
        QPainterPath tip;
        tip.moveTo(10.5 * u, 13.5 * u);
        tip.quadTo(6 * u, 12.5 * u, 5.5 * u, 17 * u);
        tip.quadTo(5.2 * u, 19.5 * u, 3.5 * u, 20.5 * u);
        tip.quadTo(9.5 * u, 21 * u, 10.5 * u, 17 * u);
        tip.closeSubpath();
        p.drawPath(tip);
        break;
    }
    case SettingsIcon::book:
        p.drawRoundedRect(QRectF(5 * u, 3.5 * u, 14 * u, 17 * u), 1.5 * u, 1.5 * u);
        line(8.5, 3.5, 8.5, 20.5);
        break;
    case SettingsIcon::waveform: {
        const double heights[] = {4, 10, 16, 8, 13, 6, 3};
        // The bars stand 2.8 units apart, from x 3.5 to 20.3, and are centred on y 12. For i = 2
        // the height 16 gives a bar from y 4 to 20 at x 9.1. The loop bound has to match the
        // length of heights.
        for (int i = 0; i < 7; ++i) {
            const double x = 3.5 + i * 2.8;
            line(x, 12 - heights[i] / 2, x, 12 + heights[i] / 2);
        }
        break;
    }
    case SettingsIcon::shieldLock: {
        QPainterPath shield;
        shield.moveTo(12 * u, 3 * u);
        shield.lineTo(19.5 * u, 6 * u);
        shield.quadTo(19.5 * u, 17 * u, 12 * u, 21 * u);
        shield.quadTo(4.5 * u, 17 * u, 4.5 * u, 6 * u);
        shield.closeSubpath();
        p.drawPath(shield);
        p.drawRect(QRectF(9.5 * u, 11.5 * u, 5 * u, 4 * u));
        p.drawArc(QRectF(10.3 * u, 8.5 * u, 3.4 * u, 5 * u), 0, 180 * 16);
        break;
    }
    case SettingsIcon::syncArrows:
    case SettingsIcon::refresh: {
        // Arc angles are sixteenths of a degree, counter-clockwise from three o'clock. This arc
        // runs from 30 to 180 degrees and is shared by both icons; the line pair after it forms
        // the arrowhead at its right end.
        p.drawArc(QRectF(4.5 * u, 4.5 * u, 15 * u, 15 * u), 30 * 16, 150 * 16);
        line(19, 5, 18.5, 9);
        line(18.5, 9, 14.8, 8.2);
        if (icon == SettingsIcon::syncArrows) {
            // From 210 to 360 degrees, the first arc turned by half a circle, which leaves two
            // gaps and room for a second arrowhead.
            p.drawArc(QRectF(4.5 * u, 4.5 * u, 15 * u, 15 * u), 210 * 16, 150 * 16);
            line(5, 19, 5.5, 15);
            line(5.5, 15, 9.2, 15.8);
        } else {
            // Starting at 180 degrees, where the first arc ended, makes one continuous 300-degree
            // ring with a single gap on the right.
            p.drawArc(QRectF(4.5 * u, 4.5 * u, 15 * u, 15 * u), 180 * 16, 150 * 16);
        }
        break;
    }
    case SettingsIcon::cloud:
    case SettingsIcon::cloudDown: {
        QPainterPath cloud;
        cloud.moveTo(7 * u, 17 * u);
        // Negative spans run clockwise: up the left lobe, over the top, then down the right lobe.
        // arcTo joins the current point to the start of its arc with a straight line, so the lobes
        // form one outline, and closing the path draws the flat base at y 17.
        cloud.arcTo(QRectF(2.5 * u, 9 * u, 8 * u, 8 * u), 270, -180);
        cloud.arcTo(QRectF(6.5 * u, 4 * u, 10 * u, 10 * u), 180, -150);
        cloud.arcTo(QRectF(14 * u, 8.5 * u, 8 * u, 8.5 * u), 90, -180);
        cloud.closeSubpath();
        p.drawPath(cloud);
        if (icon == SettingsIcon::cloudDown) {
            line(12, 11, 12, 21);
            line(9.5, 18.5, 12, 21);
            line(14.5, 18.5, 12, 21);
        }
        break;
    }
    case SettingsIcon::magnifier:
        p.drawEllipse(QPointF(10.5 * u, 10.5 * u), 6 * u, 6 * u);
        line(15, 15, 20.5, 20.5);
        break;
    case SettingsIcon::archiveBox:
        p.drawRect(QRectF(3.5 * u, 4.5 * u, 17 * u, 4.5 * u));
        p.drawRect(QRectF(5 * u, 9 * u, 14 * u, 11 * u));
        line(10, 12.5, 14, 12.5);
        break;
    case SettingsIcon::textFormat:
        line(5, 20, 10.5, 5);
        line(10.5, 5, 16, 20);
        line(7, 14.5, 14, 14.5);
        line(17, 9, 20.5, 9);
        line(18.75, 7.25, 18.75, 10.75);
        break;
    case SettingsIcon::documentSearch: {
        QPainterPath page;
        page.moveTo(13 * u, 3.5 * u);
        page.lineTo(5 * u, 3.5 * u);
        page.lineTo(5 * u, 20.5 * u);
        page.lineTo(10 * u, 20.5 * u);
        p.drawPath(page);
        line(13, 3.5, 18.5, 9);
        line(18.5, 9, 18.5, 11);
        p.drawEllipse(QPointF(15 * u, 15.5 * u), 3 * u, 3 * u);
        line(17.2, 17.7, 20, 20.5);
        break;
    }
    case SettingsIcon::padlock:
        p.drawRoundedRect(QRectF(5 * u, 10.5 * u, 14 * u, 10 * u), 2 * u, 2 * u);
        p.drawArc(QRectF(8 * u, 3.5 * u, 8 * u, 12 * u), 0, 180 * 16);
        line(12, 14.5, 12, 16.5);
        break;
    case SettingsIcon::wrench: {
        line(4.5, 19.5, 12.5, 11.5);
        // The arc covers 270 degrees from -40 to 230 and leaves a 90-degree opening at the bottom.
        // The handle's upper end at (12.5, 11.5) meets the ring near its 225-degree point.
        p.drawArc(QRectF(11 * u, 3.5 * u, 9.5 * u, 9.5 * u), -40 * 16, 270 * 16);
        break;
    }
    case SettingsIcon::info:
        p.drawEllipse(QPointF(12 * u, 12 * u), 8.5 * u, 8.5 * u);
        line(12, 11, 12, 16.5);
        // The fill is switched on after the ring is drawn, so that ink fills the dot and not the
        // whole disc.
        p.setBrush(ink);
        p.drawEllipse(QPointF(12 * u, 7.8 * u), 0.5 * u, 0.5 * u);
        break;
    case SettingsIcon::speedometer:
        // Sweeping 220 degrees from -20 takes both ends of the dial a little below its centre.
        p.drawArc(QRectF(3.5 * u, 5 * u, 17 * u, 17 * u), -20 * 16, 220 * 16);
        line(12, 13.5, 16, 9);
        break;
    case SettingsIcon::speaker: {
        QPainterPath body;
        body.moveTo(4 * u, 9.5 * u);
        body.lineTo(8 * u, 9.5 * u);
        body.lineTo(12.5 * u, 5 * u);
        body.lineTo(12.5 * u, 19 * u);
        body.lineTo(8 * u, 14.5 * u);
        body.lineTo(4 * u, 14.5 * u);
        body.closeSubpath();
        p.drawPath(body);
        p.drawArc(QRectF(11 * u, 8 * u, 7 * u, 8 * u), -60 * 16, 120 * 16);
        break;
    }
    case SettingsIcon::play: {
        QPainterPath triangle;
        triangle.moveTo(8 * u, 5 * u);
        triangle.lineTo(19 * u, 12 * u);
        triangle.lineTo(8 * u, 19 * u);
        triangle.closeSubpath();
        p.drawPath(triangle);
        break;
    }
    case SettingsIcon::quote:
        p.setBrush(ink);
        p.drawEllipse(QPointF(8 * u, 10 * u), 2.5 * u, 2.5 * u);
        p.drawEllipse(QPointF(16 * u, 10 * u), 2.5 * u, 2.5 * u);
        p.setBrush(Qt::NoBrush);
        line(10.5, 10, 8, 17);
        line(18.5, 10, 16, 17);
        break;
    case SettingsIcon::locationPin: {
        QPainterPath pin;
        pin.moveTo(12 * u, 21 * u);
        pin.quadTo(5 * u, 13.5 * u, 5 * u, 9.5 * u);
        // The arc begins at (5, 9.5), exactly where the left curve ended, and goes clockwise over
        // the top to (19, 9.5), from where the last curve returns to the tip.
        pin.arcTo(QRectF(5 * u, 2.5 * u, 14 * u, 14 * u), 180, -180);
        pin.quadTo(19 * u, 13.5 * u, 12 * u, 21 * u);
        p.drawPath(pin);
        p.drawEllipse(QPointF(12 * u, 9.5 * u), 2.5 * u, 2.5 * u);
        break;
    }
    case SettingsIcon::chevronDown:
        line(6, 9, 12, 15);
        line(12, 15, 18, 9);
        break;
    case SettingsIcon::chevronUp:
        line(6, 15, 12, 9);
        line(12, 9, 18, 15);
        break;
    }
}

} // namespace

QIcon settingsIcon(SettingsIcon icon, int size)
{
    // The icon is captured by value, so the callback does not depend on this call's parameters.
    return lineIcon(size, [icon](QPainter& painter, double unit) { drawSettingsGlyph(painter, icon, unit); });
}
