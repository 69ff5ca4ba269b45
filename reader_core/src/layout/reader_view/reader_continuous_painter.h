#pragma once

#include "reader_core/src/layout/reader_view/reader_continuous_source.h"
#include "reader_core/src/layout/reader_view/reader_page_painter.h"

#include <functional>

namespace detail {

// Paints the seamless scroll page at the current scroll offset; it repaints on every
// scroll notification, so it never skips a repaint.
class ReaderContinuousPainter {
public:
    const ReaderContinuousSource* source = nullptr;
    // The scroll view's position in pixels, none before it has one.
    std::function<std::optional<double>()> scrollPixels;
    QColor selectionColor;
    ReaderPagePainter::Highlights highlights;
    std::shared_ptr<const SourceRange> speechRange;

    ReaderPagePainter painter() const;
    void paint(QPainter& canvas, QSizeF size) const { painter().paint(canvas, size); }
    bool shouldRepaint(const ReaderContinuousPainter&) const { return true; }
    std::vector<ReaderPagePainter::SemanticsNode> semantics(QSizeF size) const { return painter().semantics(size); }
};

} // namespace detail
