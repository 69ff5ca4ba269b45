#pragma once

#include "reader_core/src/layout/paragraph/inline_span.h"
#include "reader_core/src/layout/reader/reader_text_style.h"

#include <optional>

// A text span of book text that may carry an outline (-webkit-text-stroke), which
// `ReaderTextPainter` paints as a layer above the text.
class ReaderTextSpan : public TextSpan {
public:
    explicit ReaderTextSpan(QString text = {}, SpanStyle style = std::nullopt,
                            std::vector<std::shared_ptr<const InlineSpan>> children = {},
                            std::optional<ReaderTextStroke> stroke = std::nullopt)
        : TextSpan(std::move(text), std::move(style), std::move(children)), stroke(std::move(stroke))
    {
    }

    std::optional<ReaderTextStroke> stroke;
};
