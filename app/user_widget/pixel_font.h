#pragma once

#include <QFont>

// The base font at a size in pixels and a weight (100 to 900), as painted figures and
// labels are set.
inline QFont pixelFont(const QFont& base, int pixels, int weight)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}
