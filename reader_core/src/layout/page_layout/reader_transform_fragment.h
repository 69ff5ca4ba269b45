#pragma once

#include "reader_core/src/layout/page_layout/reader_group_fragment.h"

#include <QMatrix4x4>

// A group under a CSS transform; the creator gives the inverse too.
class ReaderTransformFragment : public ReaderPaintFragment {
public:
    ReaderTransformFragment(std::shared_ptr<const ReaderGroupFragment> group, QMatrix4x4 matrix, QMatrix4x4 inverse)
        : group_(std::move(group)), matrix_(matrix), inverse_(inverse)
    {
    }

    const ReaderGroupFragment& group() const { return *group_; }
    const QMatrix4x4& matrix() const { return matrix_; }
    // The bounding rectangle of the four corners through the matrix (perspective divided).
    QRectF transform(const QRectF& rect) const;

    void paint(QPainter& canvas) const override;
    std::optional<ReaderHit> hit(QPointF point) const override { return group_->hit(inverse_.map(point)); }
    QRectF bounds() const override { return transform(group_->bounds()); }
    QList<QRectF> selection(const SourceRange& range) const override;
    std::optional<SourceRange> source() const override { return group_->source(); }

private:
    std::shared_ptr<const ReaderGroupFragment> group_;
    QMatrix4x4 matrix_;
    QMatrix4x4 inverse_;
};
