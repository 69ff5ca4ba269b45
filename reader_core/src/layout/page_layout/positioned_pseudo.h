#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/layout/reader/reader_text_style.h"

#include <cstddef>

class ReaderNode;

namespace detail {

class LayoutBuilder;

// Absolutely positioned ::before and ::after boxes of a finished block: a box with the
// pseudo-element's background and border, and its text in the element's own style,
// placed against the element's padding box on its first column.
class PositionedPseudo {
public:
    static void place(LayoutBuilder& builder, const ReaderNode& element, const ReaderTextStyle& textStyle,
                      size_t startPage, int startColumn, double startY);
};

} // namespace detail
