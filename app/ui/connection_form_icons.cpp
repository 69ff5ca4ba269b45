/*
 * Draws the form glyphs as strokes and small shapes, one switch case for each icon. The
 * coordinates are in grid units and are multiplied by the unit that lineIcon passes to the
 * callback. Pen and brush are never set here, so stroke width, colour and fill are whatever the
 * painter arrives with.
 */
#include "app/ui/connection_form_icons.h"

#include "app/ui/line_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

void drawConnectionGlyph(QPainter& p, ConnectionIcon icon, double u)
{
    // Takes grid units and scales them here: with u = 2, the point (12, 12) lands at (24, 24).
    // Direct painter calls below must multiply by u themselves.
    auto line = [&](double x1, double y1, double x2, double y2) { p.drawLine(QPointF(x1 * u, y1 * u), QPointF(x2 * u, y2 * u)); };
    auto rect = [&](double x, double y, double w, double h, double r) {
        p.drawRoundedRect(QRectF(x * u, y * u, w * u, h * u), r * u, r * u);
    };
    switch (icon) {
    case ConnectionIcon::tag: {
        QPainterPath tag;
        tag.moveTo(3.5 * u, 4 * u);
        tag.lineTo(11.5 * u, 4 * u);
        tag.lineTo(20.5 * u, 13 * u);
        tag.lineTo(13 * u, 20.5 * u);
        tag.lineTo(3.5 * u, 11.5 * u);
        tag.closeSubpath();
        p.drawPath(tag);
        p.drawEllipse(QPointF(8 * u, 8.5 * u), 1.4 * u, 1.4 * u);
        break;
    }
    case ConnectionIcon::folder: {
        QPainterPath folder;
        folder.moveTo(3 * u, 6 * u);
        folder.lineTo(9 * u, 6 * u);
        folder.lineTo(11 * u, 8 * u);
        folder.lineTo(21 * u, 8 * u);
        folder.lineTo(21 * u, 19 * u);
        folder.lineTo(3 * u, 19 * u);
        folder.closeSubpath();
        p.drawPath(folder);
        break;
    }
    case ConnectionIcon::person:
        p.drawEllipse(QPointF(12 * u, 8 * u), 3.8 * u, 3.8 * u);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
        // this is the upper half of the ellipse. The box reaches down to 27.5, past the grid, but
        // the shoulders end at its middle, 20.5.
        p.drawArc(QRectF(4.5 * u, 13.5 * u, 15 * u, 14 * u), 0, 180 * 16);
        break;
    case ConnectionIcon::stackedSquares:
        // The two squares are shifted by 4.5 units against each other and overlap from 8 to 16 in
        // both directions.
        rect(8, 3.5, 12.5, 12.5, 2);
        rect(3.5, 8, 12.5, 12.5, 2);
        break;
    case ConnectionIcon::number:
        line(9.5, 4, 7.5, 20);
        line(16.5, 4, 14.5, 20);
        line(4.5, 9, 20, 9);
        line(4, 15, 19.5, 15);
        break;
    case ConnectionIcon::trash:
        line(4, 6.5, 20, 6.5);
        // These three strokes form the handle, which starts and ends on the lid line at 6.5; the
        // body hangs from the same line.
        line(9.5, 6.5, 10, 3.5);
        line(10, 3.5, 14, 3.5);
        line(14, 3.5, 14.5, 6.5);
        rect(6, 6.5, 12, 14, 1.5);
        line(10, 10.5, 10, 17);
        line(14, 10.5, 14, 17);
        break;
    case ConnectionIcon::moreVertical:
        // The dots stand 6.5 units apart, evenly around the centre at 12.
        for (double y : {5.5, 12.0, 18.5}) {
            p.drawEllipse(QPointF(12 * u, y * u), 1.2 * u, 1.2 * u);
        }
        break;
    case ConnectionIcon::plusCircle:
        p.drawEllipse(QPointF(12 * u, 12 * u), 8.5 * u, 8.5 * u);
        line(12, 8, 12, 16);
        line(8, 12, 16, 12);
        break;
    case ConnectionIcon::checkMark:
        line(4.5, 12.5, 9.5, 17.5);
        line(9.5, 17.5, 19.5, 6.5);
        break;
    case ConnectionIcon::backArrow:
        line(19.5, 12, 4.5, 12);
        line(4.5, 12, 10.5, 6);
        line(4.5, 12, 10.5, 18);
        break;
    case ConnectionIcon::error:
        p.drawEllipse(QPointF(12 * u, 12 * u), 8.5 * u, 8.5 * u);
        line(12, 7.5, 12, 13);
        // A point is drawn as wide as the pen, so the dot keeps the weight of the stroke above it.
        p.drawPoint(QPointF(12 * u, 16.5 * u));
        break;
    case ConnectionIcon::grid:
        // Four cells of 7 units with a gap of 2 cover 4 to 20, which leaves a margin of 4 all
        // round.
        rect(4, 4, 7, 7, 1.5);
        rect(13, 4, 7, 7, 1.5);
        rect(4, 13, 7, 7, 1.5);
        rect(13, 13, 7, 7, 1.5);
        break;
    case ConnectionIcon::photo: {
        rect(3.5, 5, 17, 14, 2);
        QPainterPath hills;
        // The ridge starts and ends on the frame's sides, at 3.5 and 20.5. The path stays open, as
        // closing it would add a line across the picture.
        hills.moveTo(3.5 * u, 17 * u);
        hills.lineTo(9 * u, 11.5 * u);
        hills.lineTo(13 * u, 15.5 * u);
        hills.lineTo(15.5 * u, 13 * u);
        hills.lineTo(20.5 * u, 18 * u);
        p.drawPath(hills);
        p.drawEllipse(QPointF(15.5 * u, 9 * u), 1.3 * u, 1.3 * u);
        break;
    }
    case ConnectionIcon::document: {
        QPainterPath page;
        page.moveTo(6 * u, 3.5 * u);
        page.lineTo(14 * u, 3.5 * u);
        page.lineTo(18.5 * u, 8 * u);
        page.lineTo(18.5 * u, 20.5 * u);
        page.lineTo(6 * u, 20.5 * u);
        page.closeSubpath();
        p.drawPath(page);
        line(9, 11, 15.5, 11);
        line(9, 14, 15.5, 14);
        line(9, 17, 13.5, 17);
        break;
    }
    }
}

} // namespace

QIcon connectionIcon(ConnectionIcon icon, int size)
{
    return lineIcon(size, [icon](QPainter& p, double unit) { drawConnectionGlyph(p, icon, unit); });
}
