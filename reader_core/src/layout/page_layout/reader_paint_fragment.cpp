/*
 * Merges the source ranges of a list of fragments into one, and holds the containment and
 * emptiness tests that fragments share for their rectangles.
 */
#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"

std::optional<SourceRange> fragmentRange(const std::vector<ReaderPaintFragmentPtr>& fragments)
{
    std::optional<SourcePoint> start;
    std::optional<SourcePoint> end;
    for (const auto& fragment : fragments) {
        const auto range = fragment->source();
        if (!range) {
            continue;
        }
        if (!start || range->start().compareTo(*start) < 0) {
            start = range->start();
        }
        if (!end || range->end().compareTo(*end) > 0) {
            end = range->end();
        }
    }
    // `start` and `end` are first set by the same range, so one test covers both.
    if (!start) {
        return std::nullopt;
    }
    return SourceRange(*start, *end);
}

bool fragmentContains(const QRectF& rect, QPointF point)
{
    // Of boxes spanning x 0 to 10 and 10 to 20, only the second contains x = 10.
    return rect.left() <= point.x() && point.x() < rect.right() && rect.top() <= point.y() && point.y() < rect.bottom();
}

bool fragmentRectEmpty(const QRectF& rect) { return rect.width() <= 0 || rect.height() <= 0; }
