/*
 * Draws the layers of a cell as separate static steps that keep no state, so the caller decides
 * their order and passes the same geometry to each. The cover and the corner tag restore the
 * painter when they are done, while the check box and the ring leave their own pen and brush set
 * on it.
 */
#include "app/ui/library/library_cover_painter.h"

#include "app/ui/library/cover_image.h"

#include <QPainter>
#include <QPainterPath>

void LibraryCoverPainter::paintCover(QPainter& painter, const QRectF& rect, const QImage& image, const QString& name,
                                     QColor fill)
{
    QPainterPath clip;
    clip.addRoundedRect(rect, 6, 6);
    painter.save();
    // Replaces any clip the painter had until the restore below; it rounds the corners of the
    // picture and of the plain fill alike.
    painter.setClipPath(clip);
    if (!image.isNull()) {
        CoverResampledImage::paint(painter, rect, image, CoverFit::cover, Qt::AlignCenter);
    } else {
        painter.fillRect(rect, fill);
        // Black on light fills and white on the rest, so the name stays readable on whichever
        // colour is passed.
        painter.setPen(fill.lightnessF() > 0.6 ? Qt::black : Qt::white);
        painter.drawText(rect.adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, name);
    }
    painter.restore();
}

void LibraryCoverPainter::paintCheckBox(QPainter& painter, const QRectF& inner, bool selected)
{
    const QRectF box(inner.right() - checkInset - checkSize, inner.top() + checkInset, checkSize, checkSize);
    painter.setPen(QPen(Qt::gray, 1));
    painter.setBrush(selected ? QColor(Qt::green).darker(130) : QColor(0, 0, 0, int(255 * 0.54)));
    painter.drawEllipse(box);
    if (selected) {
        QPen tick(Qt::white, 2);
        tick.setCapStyle(Qt::RoundCap);
        painter.setPen(tick);
        const QPointF c = box.center();
        painter.drawPolyline(QList<QPointF>{c + QPointF(-5, 0), c + QPointF(-1.5, 3.5), c + QPointF(5, -3.5)});
    }
}

void LibraryCoverPainter::paintRing(QPainter& painter, const QRectF& cell, QColor colour)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, 2));
    // The 2 px pen is centred on its path, so an inset of 1 keeps the whole stroke inside the
    // cell.
    painter.drawRoundedRect(cell.adjusted(1, 1, -1, -1), 8, 8);
}

QRectF LibraryCoverPainter::paintCornerTag(QPainter& painter, const QRectF& inner, const QString& tag, QColor fill,
                                           double leading, const std::function<void(QPainter&, const QRectF&)>& backdrop)
{
    // The text width plus 12 leaves 6 on each side of the centred label; a text of 30 with a
    // leading of 16 gives a chip of 58.
    const qreal width = painter.fontMetrics().horizontalAdvance(tag) + leading + 12;
    const QRectF chip(inner.right() - 7 - width, inner.top() + 7, width, 20);
    painter.save();
    if (backdrop) {
        QPainterPath shape;
        shape.addRoundedRect(chip, 5, 5);
        // Intersects, unlike the cover's clip, so a clip the caller has set still bounds the
        // backdrop.
        painter.setClipPath(shape, Qt::IntersectClip);
        backdrop(painter, chip);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(chip, 5, 5);
    painter.setPen(Qt::white);
    painter.drawText(chip.adjusted(leading, 0, 0, 0), Qt::AlignCenter, tag);
    painter.restore();
    return chip;
}
