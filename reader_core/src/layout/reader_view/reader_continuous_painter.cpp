/*
 * Builds a fresh page painter on each call, for the page at the view's position or, without one,
 * at the session's own offset.
 */
#include "reader_core/src/layout/reader_view/reader_continuous_painter.h"

ReaderPagePainter detail::ReaderContinuousPainter::painter() const
{
    ReaderPagePainter out;
    if (!source) {
        return out;
    }
    const std::optional<double> pixels = scrollPixels ? scrollPixels() : std::nullopt;
    const double offset = pixels ? *pixels : source->seamlessOffset();
    out.page = source->scrollPageAt(offset);
    out.backgroundColor = Qt::transparent;
    out.selection = source->selectionRange();
    out.selectionColor = selectionColor;
    out.highlights = highlights;
    out.speechRange = speechRange;
    // Painting and semantics never read this; shouldRepaint alone does.
    out.imageRevision = 0;
    return out;
}
