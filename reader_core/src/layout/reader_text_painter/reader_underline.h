#pragma once

#include "reader_core/src/layout/paragraph/text_style.h"

#include <QColor>

#include <limits>

namespace detail {

// One underline segment in the painter's space; after collection every segment of a line has
// the line's largest font size, so the whole line shares one thickness and distance.
struct ReaderUnderline {
    double left = 0;
    double right = 0;
    double baseline = 0;
    double fontSize = 0;
    QColor color;
    TextDecorationStyle style = TextDecorationStyle::solid;
    double thickness = 1;
    double glyphTop = std::numeric_limits<double>::infinity();
    double glyphBottom = -std::numeric_limits<double>::infinity();
};

}  // namespace detail
