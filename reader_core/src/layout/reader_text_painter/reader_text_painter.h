#pragma once

#include "reader_core/src/layout/paragraph/text_painter.h"
#include "reader_core/src/layout/reader_text_painter/reader_underline.h"

#include <QPointF>
#include <QSizeF>

#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// How a reader text painter lays out and where it puts underlines.
struct ReaderTextPainterOptions {
    std::optional<int> maxLines;
    std::optional<StrutStyle> strutStyle;
    TextAlign textAlign = TextAlign::start;
    double textScaleFactor = 1;
    double underlineOffset = 0;  // extra distance between the text and its underlines
    bool verticalUnderline = false;  // an upright glyph: `paint` draws no underline
    // The layout's shaped runs; a painter without one keeps its own for its paint layers.
    std::shared_ptr<ShapingCache> shapingCache;
    // Let go of right after its layout: see `TextPainter::setShortLived`.
    bool shortLived = false;
};

// The painter of book text. It lays out as `TextPainter` does but paints differently: text
// shadows as layers beneath the text that never shadow decorations, outlines
// (`ReaderTextSpan::stroke`) as a layer above, and underlines of its own, collected per line,
// joined, one thickness and distance per line, snapped to device pixels. Underlines of
// vertical text go along a column's side (`paintColumnUnderline`) or below an upright glyph
// (`paintVerticalUnderline`). Layers cost a full layout each and are built on the first paint
// after a layout, only when some span needs them.
class ReaderTextPainter : public TextPainter {
public:
    using Options = ReaderTextPainterOptions;

    explicit ReaderTextPainter(std::shared_ptr<const InlineSpan> text, TextDirection direction = TextDirection::ltr,
                               Options options = {});
    ~ReaderTextPainter() override;

    double underlineOffset() const { return underlineOffset_; }
    bool verticalUnderline() const { return verticalUnderline_; }

    void setPlaceholderDimensions(std::vector<PlaceholderDimensions> dimensions) override;
    void layout(double minWidth = 0, double maxWidth = std::numeric_limits<double>::infinity()) override;
    void justifyLine(int line) override;

    using TextPainter::paint;
    void paint(QPainter& canvas, QPointF offset) const override { paint(canvas, offset, true, true); }
    // `shiftUnderline` false leaves `underlineOffset` out (ink measurement of single glyphs).
    void paint(QPainter& canvas, QPointF offset, bool paintUnderline, bool shiftUnderline) const;
    // One laid-out line with its layers and underlines, where `paint` puts it: a line whose
    // glyphs reach past its box paints alone, unclipped, without a painter of its own.
    void paintLine(QPainter& canvas, QPointF offset, int line) const;
    // The underlines of a vertical column line, along the side of its glyphs; `mirrored` draws
    // them above instead, growing upwards.
    void paintColumnUnderline(QPainter& canvas, QPointF offset, bool mirrored, double centreY) const;
    // The underlines of an upright glyph, called in the glyph's turned frame with the glyph
    // box's size (width and height exchanged).
    void paintVerticalUnderline(QPainter& canvas, QSizeF size) const;

    void dispose() override;

    // What the last paint built; empty before it.
    const std::vector<detail::ReaderUnderline>& underlines() const { return underlines_; }
    int shadowLayerCount() const { return int(shadowLayers_.size()); }
    bool hasBaseLayer() const { return baseLayer_ != nullptr; }
    bool hasOutlineLayer() const { return outlineLayer_ != nullptr; }

protected:
    void letGoOfShaping() const override;

private:
    // Lines [first, last) with their layers and underlines.
    void paintLayers(QPainter& canvas, QPointF offset, int first, int last, bool paintUnderline, bool shiftUnderline) const;
    void ensureLayers() const;
    void disposePaintLayers() const;
    std::unique_ptr<TextPainter> layer(std::shared_ptr<const InlineSpan> span) const;
    void collectUnderlines() const;
    static void paintSegment(QPainter& canvas, const detail::ReaderUnderline& u, double x0, double x1, double y);

    double underlineOffset_;
    bool verticalUnderline_;
    std::optional<std::vector<PlaceholderDimensions>> placeholderDimensions_;

    // Built lazily by the first paint after a layout.
    mutable std::unique_ptr<TextPainter> outlineLayer_;
    mutable std::unique_ptr<TextPainter> baseLayer_;
    mutable std::vector<detail::ReaderUnderline> underlines_;
    mutable std::vector<std::pair<QPointF, std::unique_ptr<TextPainter>>> shadowLayers_;
    mutable bool layersReady_ = false;
};
