#pragma once

#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"

// Content laid out horizontally, turned into the columns of a vertically written page:
// "vertical-rl" turns it a quarter clockwise (the first line is the rightmost column),
// "vertical-lr" swaps the axes.
class ReaderVerticalFragment : public ReaderPaintFragment {
public:
    ReaderVerticalFragment(ReaderPaintFragmentPtr child, double pageWidth, bool leftToRight)
        : child_(std::move(child)), pageWidth_(pageWidth), leftToRight_(leftToRight)
    {
    }

    const ReaderPaintFragment& child() const { return *child_; }
    double pageWidth() const { return pageWidth_; }
    bool leftToRight() const { return leftToRight_; }
    QRectF transform(const QRectF& rect) const;

    void paint(QPainter& canvas) const override;
    std::optional<ReaderHit> hit(QPointF point) const override;
    QRectF bounds() const override { return transform(child_->bounds()); }
    QList<QRectF> selection(const SourceRange& range) const override;
    std::optional<SourceRange> source() const override { return child_->source(); }

private:
    ReaderPaintFragmentPtr child_;
    double pageWidth_;
    bool leftToRight_;
};
