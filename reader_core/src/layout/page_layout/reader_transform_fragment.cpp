/*
 * Shows a group through a matrix: painting applies the matrix to the canvas, while the group's
 * selection rectangles are mapped one by one to upright bounding rectangles in the parent's space.
 */
#include "reader_core/src/layout/page_layout/reader_transform_fragment.h"

#include <QPainter>

#include <algorithm>

QRectF ReaderTransformFragment::transform(const QRectF& rect) const
{
    // All four corners are needed, since a rotation or skew can make any of them the outermost.
    const QPointF corners[4] = {matrix_.map(rect.topLeft()), matrix_.map(rect.topRight()),
                                matrix_.map(rect.bottomRight()), matrix_.map(rect.bottomLeft())};
    double left = corners[0].x();
    double right = left;
    double top = corners[0].y();
    double bottom = top;
    for (const QPointF& corner : corners) {
        left = std::min(left, corner.x());
        right = std::max(right, corner.x());
        top = std::min(top, corner.y());
        bottom = std::max(bottom, corner.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

void ReaderTransformFragment::paint(QPainter& canvas) const
{
    canvas.save();
    // `true` combines the matrix with the canvas's current transform; replacing that would lose
    // the placement set by the parents.
    canvas.setTransform(matrix_.toTransform(), true);
    group_->paint(canvas);
    canvas.restore();
}

QList<QRectF> ReaderTransformFragment::selection(const SourceRange& range) const
{
    QList<QRectF> out;
    for (const QRectF& rect : group_->selection(range)) {
        out.append(transform(rect));
    }
    return out;
}
