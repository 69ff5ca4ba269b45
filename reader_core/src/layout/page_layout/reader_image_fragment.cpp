/*
 * Draws one image and answers hits and selections for it as a single unit: a hit in its bounds
 * gives the start of its source, and a selection that overlaps the source gives the whole
 * rectangle.
 */
#include "reader_core/src/layout/page_layout/reader_image_fragment.h"

#include "reader_core/src/document/reader_document.h"

#include <QPainter>
#include <QTransform>

void ReaderImageFragment::paint(QPainter& canvas) const
{
    const QRectF& rect = image_.bounds;
    if (!image_.rotated) {
        image_.graphic->paint(canvas, rect, ReaderGraphicFit::contain, image_.cornerRadius);
        return;
    }
    canvas.save();
    canvas.translate(rect.topLeft());
    // Swaps x and y, so a local point (10, 0) lands at (0, 10) from the rectangle's corner.
    if (image_.leftToRight) {
        canvas.setTransform(QTransform(0, 1, 1, 0, 0, 0), true);
    } else {
        // The quarter turn sends local (x, y) to (y, -x); moving down by the height first brings
        // that back inside the rectangle.
        canvas.translate(0, rect.height());
        canvas.rotate(-90);
    }
    // Width and height trade places: bounds of 30 by 100 are filled by a 100 by 30 drawing.
    image_.graphic->paint(canvas, QRectF(0, 0, rect.height(), rect.width()), ReaderGraphicFit::contain,
                          image_.cornerRadius);
    canvas.restore();
}

std::optional<ReaderHit> ReaderImageFragment::hit(QPointF point) const
{
    if (!fragmentContains(image_.bounds, point)) {
        return std::nullopt;
    }
    return ReaderHit(image_.source.start(), image_.href, image_.graphic, image_.footnoteNode);
}

QList<QRectF> ReaderImageFragment::selection(const SourceRange& range) const
{
    // The owners are compared first, so positions are ordered only within one document. A range
    // that ends exactly where the image starts does not select it.
    if (ReaderDocument::ownerOf(range.start().node()) == ReaderDocument::ownerOf(image_.source.start().node())
        && range.start().compareTo(image_.source.end()) < 0 && range.end().compareTo(image_.source.start()) > 0) {
        return {image_.bounds};
    }
    return {};
}
