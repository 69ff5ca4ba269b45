#pragma once

#include "reader_core/src/layout/paragraph/line_breaker.h"
#include "reader_core/src/layout/paragraph/paragraph_content.h"
#include "reader_core/src/layout/paragraph/shadow_blur.h"
#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "reader_core/src/layout/paragraph/text_painter.h"

#include <QList>

#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace detail {

// A slice of a shaped run on one line, at its x in the painter's space.
struct LinePiece {
    int run = 0;
    int start = 0;
    int end = 0;
    double x = 0;
    double width = 0;
    bool rtl = false;
};

struct PaintLine {
    LineRange range;
    LineMetrics metrics;
    std::vector<LinePiece> pieces;  // visual order, left to right
    bool justified = false;
};

// A piece's glyphs placed from the painter's origin, for every layer that paints them.
struct PieceGlyphs {
    QList<quint32> glyphs;
    QList<QPointF> positions;
};

// A stroked or blurred layer of a piece and what it was drawn with.
struct BlurredPiece {
    ShadowBlur::Layer layer;
    QPointF origin;
    QRgb color = 0;
    double sigma = 0;
    bool stroke = false;
    double strokeWidth = 0;
    bool slant = false;
    bool embolden = false;
};

// Everything a painter computes: the flattened text, its shaping (kept across layouts
// until the text changes) and the lines of the last layout.
struct TextPainterState {
    ParagraphContent content;
    // In the state itself: a count makes a painter for every pass of every paragraph.
    std::optional<ShapedParagraph> shaped;
    std::optional<LineBreaker> breaker;
    std::vector<PaintLine> lines;
    std::vector<double> extra;   // justification per code unit
    std::vector<double> prefix;  // advances and justification before each code unit
    double width = 0;
    double height = 0;
    double maxIntrinsic = 0;
    double minIntrinsic = 0;
    bool laidOut = false;
    bool exceeded = false;
    // What painting the same layout again reuses; cleared whenever positions change.
    // Keyed by line, piece and, for blurred layers, the shadow.
    mutable std::map<std::pair<int, int>, PieceGlyphs> pieceGlyphs;
    mutable std::map<std::tuple<int, int, int>, BlurredPiece> blurred;
    mutable qint64 blurredPixels = 0;

    void forgetPaintCaches()
    {
        pieceGlyphs.clear();
        blurred.clear();
        blurredPixels = 0;
    }

    double span(int from, int to) const { return prefix[size_t(to)] - prefix[size_t(from)]; }
    // The visual left and right of code units [from, to) inside a piece.
    std::pair<double, double> extent(const LinePiece& piece, int from, int to) const
    {
        if (piece.rtl) {
            return {piece.x + span(to, piece.end), piece.x + span(from, piece.end)};
        }
        return {piece.x + span(piece.start, from), piece.x + span(piece.start, to)};
    }
};

}  // namespace detail
