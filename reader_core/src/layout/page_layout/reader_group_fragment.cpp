/*
 * Places child fragments in the parent's space by one offset and scale: painting and selection map
 * outwards, hit testing maps the point inwards. The local bounds are settled on construction and
 * screen every hit.
 */
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"

#include <QPainter>

ReaderGroupFragment::ReaderGroupFragment(std::vector<ReaderPaintFragmentPtr> children, QPointF offset,
                                         std::optional<QRectF> localBounds, double scale)
    : children_(std::move(children)), offset_(offset), scale_(scale)
{
    if (localBounds) {
        localBounds_ = *localBounds;
        foldsChildren_ = false;
        return;
    }
    QRectF folded(0, 0, 0, 0);
    for (const auto& child : children_) {
        const QRectF rect = child->bounds();
        // An empty fold is replaced, not united, so the starting rect at the origin does not
        // stretch the bounds.
        folded = fragmentRectEmpty(folded) ? rect : folded.united(rect);
    }
    localBounds_ = folded;
}

QRectF ReaderGroupFragment::transform(const QRectF& rect) const
{
    return QRectF(offset_.x() + rect.left() * scale_, offset_.y() + rect.top() * scale_, rect.width() * scale_,
                  rect.height() * scale_);
}

void ReaderGroupFragment::paint(QPainter& canvas) const
{
    canvas.save();
    // Translating first keeps the offset unscaled, as in transform().
    canvas.translate(offset_);
    canvas.scale(scale_, scale_);
    for (const auto& child : children_) {
        child->paint(canvas);
    }
    canvas.restore();
}

std::optional<ReaderHit> ReaderGroupFragment::hit(QPointF point) const
{
    // A zero scale cannot be inverted below.
    if (!fragmentContains(bounds(), point) || scale_ == 0) {
        return std::nullopt;
    }
    const QPointF local = (point - offset_) / scale_;
    // Reverse of the paint order, so the child painted last, on top, answers first.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        if (auto answer = (*it)->hit(local)) {
            return answer;
        }
    }
    return std::nullopt;
}

QList<QRectF> ReaderGroupFragment::selection(const SourceRange& range) const
{
    QList<QRectF> out;
    for (const auto& child : children_) {
        for (const QRectF& rect : child->selection(range)) {
            out.append(transform(rect));
        }
    }
    return out;
}
