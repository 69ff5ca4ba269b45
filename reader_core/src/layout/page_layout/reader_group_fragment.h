#pragma once

#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"

// Children in a space of their own, offset and uniformly scaled in the parent's.
class ReaderGroupFragment : public ReaderPaintFragment {
public:
    // Without localBounds, the children's bounds folded: empty ones only until one is not.
    ReaderGroupFragment(std::vector<ReaderPaintFragmentPtr> children, QPointF offset,
                        std::optional<QRectF> localBounds = std::nullopt, double scale = 1);

    const std::vector<ReaderPaintFragmentPtr>& children() const { return children_; }
    QPointF offset() const { return offset_; }
    double scale() const { return scale_; }
    const QRectF& localBounds() const { return localBounds_; }
    // Whether the local bounds are the children's folded, not given.
    bool foldsChildren() const { return foldsChildren_; }
    QRectF transform(const QRectF& rect) const;

    void paint(QPainter& canvas) const override;
    std::optional<ReaderHit> hit(QPointF point) const override;
    QRectF bounds() const override { return transform(localBounds_); }
    QList<QRectF> selection(const SourceRange& range) const override;
    std::optional<SourceRange> source() const override { return fragmentRange(children_); }

private:
    std::vector<ReaderPaintFragmentPtr> children_;
    QPointF offset_;
    QRectF localBounds_;
    double scale_;
    bool foldsChildren_ = true;
};
