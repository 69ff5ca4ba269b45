/*
 * Paints and selects a child fragment through a clip rectangle, giving the painter back with its
 * earlier clip.
 */
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"

#include <QPainter>

void ReaderClippedFragment::paint(QPainter& canvas) const
{
    canvas.save();
    canvas.setClipRect(clipRect_, Qt::IntersectClip);
    child_->paint(canvas);
    canvas.restore();
}

QList<QRectF> ReaderClippedFragment::selection(const SourceRange& range) const
{
    QList<QRectF> out;
    for (const QRectF& rect : child_->selection(range)) {
        const QRectF clipped = rect.intersected(clipRect_);
        // A rect wholly outside the clip is dropped.
        if (!fragmentRectEmpty(clipped)) {
            out.append(clipped);
        }
    }
    return out;
}
