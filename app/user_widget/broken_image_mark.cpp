/*
 * Outlines the two halves of a split frame, every measure scaled from the given size, and restores
 * the painter's state afterwards.
 */
#include "app/user_widget/broken_image_mark.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>

void paintBrokenImageMark(QPainter& painter, const QRectF& box, double size, const QColor& color)
{
    // For size 40 the frame is 40 by 32, starting 20 left of and 16 above the centre; the gap is
    // 4, so each half moves 2.
    const QRectF frame(box.center() - QPointF(size / 2, size * 0.4), QSizeF(size, size * 0.8));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The line stays 1.5 thick up to size 24.
    painter.setPen(QPen(color, std::max(1.5, size / 16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // The frame torn along a zigzag from top to bottom, its halves pulled apart.
    const double gap = size / 10;
    // Fractions of the frame, shared by both halves so that their torn edges match.
    const QPointF tear[] = {{0.55, 0}, {0.45, 0.3}, {0.6, 0.55}, {0.5, 1}};
    for (const int side : {-1, 1}) {
        QPolygonF half;
        const double corner = side < 0 ? 0 : 1;
        half << QPointF(frame.left() + frame.width() * tear[0].x(), frame.top());
        half << QPointF(frame.left() + frame.width() * corner, frame.top());
        half << QPointF(frame.left() + frame.width() * corner, frame.bottom());
        half << QPointF(frame.left() + frame.width() * tear[3].x(), frame.bottom());
        // Goes back up the tear; drawPolygon closes the outline to the first point.
        for (int i = 2; i >= 1; --i) {
            half << QPointF(frame.left() + frame.width() * tear[i].x(), frame.top() + frame.height() * tear[i].y());
        }
        half.translate(side * gap / 2, 0);
        painter.drawPolygon(half);
    }
    painter.restore();
}
