/*
 * Draws simple line glyphs with QPainter and wraps them in a QIcon. desktopGlyphIcon prepares a
 * transparent pixmap for each scale, and drawGlyph strokes the chosen shape on it in coordinates
 * relative to the size.
 */
#include "app/user_widget/desktop_glyph.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

void drawGlyph(QPainter& painter, DesktopGlyph glyph, const QColor& color, double size)
{
    // At size 20 a unit is 0.83 px, so the 2-unit pen is about 1.7 px wide and keeps its
    // proportion at any size.
    const double u = size / 24.0; // drawn on a 24-unit grid
    QPen pen(color, 2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (glyph) {
    case DesktopGlyph::pencil: {
        QPainterPath body;
        body.moveTo(4 * u, 20 * u);
        body.lineTo(5 * u, 15.5 * u);
        body.lineTo(15.5 * u, 5 * u);
        body.lineTo(19 * u, 8.5 * u);
        body.lineTo(8.5 * u, 19 * u);
        body.closeSubpath();
        painter.drawPath(body);
        painter.drawLine(QPointF(13 * u, 7.5 * u), QPointF(16.5 * u, 11 * u));
        break;
    }
    case DesktopGlyph::trashCan: {
        painter.drawLine(QPointF(4 * u, 7 * u), QPointF(20 * u, 7 * u));
        painter.drawLine(QPointF(9.5 * u, 4 * u), QPointF(14.5 * u, 4 * u));
        QPainterPath can;
        can.moveTo(6 * u, 7 * u);
        can.lineTo(7 * u, 20 * u);
        can.lineTo(17 * u, 20 * u);
        can.lineTo(18 * u, 7 * u);
        painter.drawPath(can);
        painter.drawLine(QPointF(10 * u, 10.5 * u), QPointF(10 * u, 16.5 * u));
        painter.drawLine(QPointF(14 * u, 10.5 * u), QPointF(14 * u, 16.5 * u));
        break;
    }
    case DesktopGlyph::checkMark: {
        pen.setWidthF(2.6 * u);
        // The painter holds its own copy of the pen, so the wider one must be set again.
        painter.setPen(pen);
        QPainterPath check;
        check.moveTo(5 * u, 12.5 * u);
        check.lineTo(10 * u, 17.5 * u);
        check.lineTo(19.5 * u, 7 * u);
        painter.drawPath(check);
        break;
    }
    }
}

} // namespace

QIcon desktopGlyphIcon(DesktopGlyph glyph, const QColor& color, int size)
{
    QIcon icon;
    // A size of 20 yields pixmaps of 20 and 40 px, which gives QIcon a sharper source for
    // high-density screens.
    for (const double scale : {1.0, 2.0}) {
        QPixmap pixmap(static_cast<int>(size * scale), static_cast<int>(size * scale));
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        drawGlyph(painter, glyph, color, size * scale);
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
