/*
 * Wraps one fragment and narrows its painting, hits, bounds and selection to a rectangle in the
 * child's own coordinates.
 */
#pragma once

#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"

// Content of which nothing outside the clip is painted, hit or selected.
class ReaderClippedFragment : public ReaderPaintFragment {
public:
    // The child must not be null, as it is dereferenced unchecked.
    ReaderClippedFragment(ReaderPaintFragmentPtr child, QRectF clipRect)
        : child_(std::move(child)), clipRect_(clipRect)
    {
    }

    const ReaderPaintFragment& child() const { return *child_; }
    const QRectF& clipRect() const { return clipRect_; }

    void paint(QPainter& canvas) const override;
    std::optional<ReaderHit> hit(QPointF point) const override
    {
        return fragmentContains(clipRect_, point) ? child_->hit(point) : std::nullopt;
    }
    QRectF bounds() const override { return child_->bounds().intersected(clipRect_); }
    QList<QRectF> selection(const SourceRange& range) const override;
    // Still the child's whole range, including source whose content lies outside the clip.
    std::optional<SourceRange> source() const override { return child_->source(); }

private:
    ReaderPaintFragmentPtr child_;
    QRectF clipRect_;
};
