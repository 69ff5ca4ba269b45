#pragma once

#include "reader_core/src/layout/page_layout/inline_text.h"
#include "reader_core/src/layout/page_layout/own_line_painters.h"
#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"

#include <memory>
#include <optional>
#include <utility>

class ReaderTextPainter;
namespace detail {
struct InlinePaintContent;
}

// One line of an inline text. The painter is laid out with the whole text and owned by
// the layout, which disposes it; a line may have a painter of its own for its text alone,
// built when it is painted or hit.
class ReaderTextFragment : public ReaderPaintFragment {
public:
    struct Line {
        std::shared_ptr<ReaderTextPainter> painter;
        QPointF offset;
        QRectF bounds;
        int start = 0;
        int end = 0;
        std::shared_ptr<const detail::InlineText> text;
        // Set when the line paints from a painter of its own, built when painted or hit.
        std::shared_ptr<const OwnLinePainters> linePainters;
        OwnLine ownLine;
        bool clipToBounds = false;
        // The line of `painter` it shows, painted alone and unclipped (its glyphs reach
        // past its box); -1 paints the whole painter, clipped when `clipToBounds`.
        int passLine = -1;
        bool mirrored = false;
        bool vertical = false;
    };

    explicit ReaderTextFragment(Line line) : line_(std::move(line)) {}

    const Line& line() const { return line_; }
    int start() const { return line_.start; }
    int end() const { return line_.end; }
    const detail::InlineText& text() const { return *line_.text; }
    QString displayedText() const { return line_.text->text().mid(line_.start, line_.end - line_.start); }

    void paint(QPainter& canvas) const override;
    std::optional<ReaderHit> hit(QPointF point) const override;
    QRectF bounds() const override { return line_.bounds; }
    QList<QRectF> selection(const SourceRange& range) const override;
    std::optional<SourceRange> source() const override { return line_.text->range(line_.start, line_.end); }
    // The top and bottom of the caret at a selection's start or end, or none.
    std::optional<std::pair<QPointF, QPointF>> selectionEdge(const SourcePoint& point, bool isEnd) const;

protected:
    // Where the line clips when `clipToBounds`.
    virtual QRectF clipRect() const { return line_.bounds; }

private:
    // The painter the line paints from (held while used) and where it paints.
    struct Painting {
        std::shared_ptr<const ReaderTextPainter> painter;
        QPointF offset;
    };
    Painting painting() const;
    // The line's inline objects, in text order, each into its placeholder box.
    void paintObjects(QPainter& canvas, const detail::InlinePaintContent& content, const Painting& painting) const;
    int painterStart() const { return line_.linePainters ? line_.start : 0; }

    Line line_;
};

// One piece of a line laid out in pieces: it clips to the whole line, not to its own box.
// A class of its own, so that ordinary lines (tens of thousands in a long section) keep
// no clip rectangle.
class ReaderTextPieceFragment final : public ReaderTextFragment {
public:
    ReaderTextPieceFragment(Line line, QRectF lineBounds) : ReaderTextFragment(std::move(line)), lineBounds_(lineBounds) {}

protected:
    QRectF clipRect() const override { return lineBounds_; }

private:
    QRectF lineBounds_;
};
