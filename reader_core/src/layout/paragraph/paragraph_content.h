#pragma once

#include "reader_core/src/layout/paragraph/inline_span.h"
#include "reader_core/src/layout/paragraph/text_style.h"

#include <QString>

#include <vector>

namespace detail {

// Spans nested deeper than this are left out of a paragraph (a guard against hostile trees).
inline constexpr int maxSpanDepth = 256;

// A piece of text of one span with its effective style (font sizes already scaled).
struct StyleRun {
    int start = 0;
    int end = 0;
    const InlineSpan* span = nullptr;
    TextStyle style;
};

// One placeholder of the span tree: its code unit, span and the run holding it.
struct PlaceholderRun {
    int position = 0;
    const PlaceholderSpan* span = nullptr;
    int styleRun = -1;
    PlaceholderDimensions dimensions;
};

// The span tree flattened: the text, its style runs in order and its placeholders.
struct ParagraphContent {
    QString text;
    std::vector<StyleRun> styleRuns;
    std::vector<PlaceholderRun> placeholders;
    TextStyle rootStyle;

    // Walks the tree in pre-order; each span's style is merged over the inherited one.
    static ParagraphContent flatten(const InlineSpan* root, double textScale);
};

}  // namespace detail
