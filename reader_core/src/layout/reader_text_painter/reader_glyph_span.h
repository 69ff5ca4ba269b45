#pragma once

#include "reader_core/src/layout/paragraph/inline_span.h"

// The placeholder of an upright glyph of vertical text. Its own style has no decoration;
// `glyphStyle` is the style of the run the glyph belongs to, whose underline the painter draws
// along the glyph's line.
class ReaderGlyphSpan : public PlaceholderSpan {
public:
    explicit ReaderGlyphSpan(TextStyle glyphStyle, PlaceholderAlignment alignment = PlaceholderAlignment::bottom,
                             TextBaseline baseline = TextBaseline::alphabetic,
                             SpanStyle style = std::nullopt)
        : PlaceholderSpan(alignment, baseline, std::move(style)), glyphStyle(std::move(glyphStyle))
    {
    }

    TextStyle glyphStyle;
};
