#pragma once

#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"
#include "reader_core/src/layout/reader_assets/reader_graphic.h"

#include <QRectF>

#include <memory>
#include <optional>
#include <vector>

class QPainter;
class TextPainter;
class ReaderTextPainter;

namespace detail {

struct InlinePaintContent;
struct InlinePaintBox;

// What painting needs of one object sitting in a placeholder of a line: its kind is the
// first of these whose fields are set, in this order.
struct InlinePaintObject {
    int index = 0;  // its placeholder's code unit in the text

    // A box-edge spacer: the start or end padding and border of an inline box.
    const InlinePaintBox* edgeBox = nullptr;
    bool startEdge = false;
    // An ideographic space: `painter` paints one U+3000.
    bool spaceGlyph = false;
    // An upright glyph in a vertical line.
    std::shared_ptr<const ReaderTextPainter> glyphPainter;
    bool verticalLr = false;
    int quarterTurns = 0;
    std::optional<QRectF> inkBounds;
    // An image.
    ReaderGraphicPtr graphic;
    std::optional<ReaderCornerRadii> cornerRadius;
    // A script object (superscript, subscript): `painter` with `scriptText`.
    std::shared_ptr<const TextPainter> painter;
    std::shared_ptr<const InlinePaintContent> scriptText;
    // A horizontal ruby.
    std::shared_ptr<const TextPainter> rubyBase;
    std::shared_ptr<const TextPainter> rubyText;
    // A vertical ruby: fragments with the block's top-left corner as origin.
    std::optional<std::vector<ReaderPaintFragmentPtr>> block;

    // Paints into the placeholder rectangle in the canvas's current space; scripts inside
    // scripts are walked with a stack of their own.
    void paint(QPainter& canvas, const QRectF& rect, bool paintUnderline = true) const;

private:
    // One object alone; a script's own objects are handed back to be painted next.
    void paintOne(QPainter& canvas, const QRectF& rect, bool paintUnderline,
                  std::vector<std::pair<const InlinePaintObject*, QRectF>>& next) const;
};

} // namespace detail
