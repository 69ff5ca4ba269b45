/*
 * Presents horizontally laid out content as vertical columns, keeping painting, hit testing and
 * selection on the same mapping between the two spaces.
 */
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"

#include <QPainter>
#include <QTransform>

QRectF ReaderVerticalFragment::transform(const QRectF& rect) const
{
    if (leftToRight_) {
        return QRectF(QPointF(rect.top(), rect.left()), QPointF(rect.bottom(), rect.right()));
    }
    // With a page width of 600, a line from y 0 to 20 becomes the column from x 580 to 600.
    return QRectF(QPointF(pageWidth_ - rect.bottom(), rect.left()), QPointF(pageWidth_ - rect.top(), rect.right()));
}

void ReaderVerticalFragment::paint(QPainter& canvas) const
{
    canvas.save();
    if (leftToRight_) {
        canvas.setTransform(QTransform(0, 1, 1, 0, 0, 0), true);
    } else {
        // Together these send (x, y) to (pageWidth - y, x), matching `transform`.
        canvas.translate(pageWidth_, 0);
        canvas.rotate(90);
    }
    child_->paint(canvas);
    canvas.restore();
}

std::optional<ReaderHit> ReaderVerticalFragment::hit(QPointF point) const
{
    // The inverse mapping: on a page 600 wide, (590, 60) reaches the child as (60, 10).
    return child_->hit(leftToRight_ ? QPointF(point.y(), point.x()) : QPointF(point.y(), pageWidth_ - point.x()));
}

QList<QRectF> ReaderVerticalFragment::selection(const SourceRange& range) const
{
    QList<QRectF> out;
    for (const QRectF& rect : child_->selection(range)) {
        out.append(transform(rect));
    }
    return out;
}
