/*
 * Keeps the bounds, source range, width and text flag of a line that was laid out only to be
 * counted, without any glyphs to draw. Code that walks fragments can still ask for bounds() and
 * source(), but paint(), hit() and selection() throw StateError, so pages holding these fragments
 * must not reach drawing or input handling.
 */
#pragma once

#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"

#include "platform/tarvo_error.h"

namespace detail {

// What a counting layout records instead of a text line: geometry and source only.
class CountedTextFragment : public ReaderPaintFragment {
public:
    CountedTextFragment(QRectF bounds, std::optional<SourceRange> source, double width, bool hasText)
        : bounds_(bounds), source_(std::move(source)), width_(width), hasText_(hasText)
    {
    }

    // Stored separately from the bounds; nothing here makes the two widths agree.
    double width() const { return width_; }
    bool hasText() const { return hasText_; }

    void paint(QPainter&) const override { throw StateError(QStringLiteral("Counted text cannot be painted")); }
    std::optional<ReaderHit> hit(QPointF) const override
    {
        throw StateError(QStringLiteral("Counted text cannot be hit tested"));
    }
    QRectF bounds() const override { return bounds_; }
    QList<QRectF> selection(const SourceRange&) const override
    {
        throw StateError(QStringLiteral("Counted text cannot be selected"));
    }
    std::optional<SourceRange> source() const override { return source_; }

private:
    QRectF bounds_;
    std::optional<SourceRange> source_;
    double width_;
    bool hasText_;
};

} // namespace detail
