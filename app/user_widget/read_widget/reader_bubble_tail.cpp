/*
 * Fills the closed triangle but strokes only the open path along its two slanted sides, so no line
 * crosses the base.
 */
#include "app/user_widget/read_widget/reader_bubble_tail.h"

#include <QPainter>
#include <QPainterPath>

void ReaderBubbleTail::paint(QPainter& canvas, QColor fill, QColor border) const
{
    QPainterPath sides;
    sides.moveTo(baseStart);
    sides.lineTo(tip);
    sides.lineTo(baseEnd);
    QPainterPath triangle = sides;
    triangle.closeSubpath();
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.fillPath(triangle, fill);
    // Width 0 makes a cosmetic pen: one device pixel at any canvas scale.
    canvas.setPen(QPen(border, 0));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawPath(sides);
    canvas.restore();
}
