#pragma once

#include "reader_core/src/layout/paragraph/text_painter.h"

#include <QPointF>
#include <QSet>

#include <memory>

class ReaderTextPainter;
class ShapingCache;
namespace detail {
class InlineText;
}

// Where a line that paints from a painter of its own sits in its pass, and what of it that
// painter lays out.
struct OwnLine {
    QPointF passOrigin;  // the line's left and baseline in the pass's painter
    int end = 0;  // before a line feed that ends the line
    bool justified = false;  // stretched to the pass's width, as a line that is not the last
};

// The painters the lines of one pass paint alone from (justified lines, lines whose glyphs
// reach past their box, lines with layers). A long paragraph has tens of thousands of such
// lines, so a line keeps only its `OwnLine` and a share of this; its painter is built when
// the line is painted or hit, and only the last few built stay for the next paint.
class OwnLinePainters {
public:
    struct Source {
        QSet<int> guarded;  // spaces laid out as no-break spaces
        double width = 0;  // what justified lines are stretched to
        TextDirection direction = TextDirection::ltr;
        double underlineOffset = 0;
        std::shared_ptr<ShapingCache> shapingCache;
    };
    // A line's painter, held by the caller while it paints (painting other lines may let
    // it go), and what moves it onto the pass's line.
    struct Built {
        std::shared_ptr<const ReaderTextPainter> painter;
        QPointF delta;
    };

    explicit OwnLinePainters(Source source) : source_(std::move(source)) {}
    ~OwnLinePainters();
    OwnLinePainters(const OwnLinePainters&) = delete;
    OwnLinePainters& operator=(const OwnLinePainters&) = delete;

    // The painter of the line from `start` of `text`, the pass's text.
    Built painter(const detail::InlineText& text, int start, const OwnLine& line) const;
    // Bytes the lines' built painters hold now.
    size_t heldBytes() const;

private:
    Source source_;
};
