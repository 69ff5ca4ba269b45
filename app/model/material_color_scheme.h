#pragma once

#include "app/model/color_scheme.h"

// The Material 3 "tonal spot" scheme of a seed colour at standard contrast: tonal
// palettes of the seed's hue (primary chroma 36, secondary 16, tertiary hue + 60 at 24,
// neutral 6, neutral variant 8, error hue 25 at 84), each role a fixed tone of one.
class MaterialColorScheme {
public:
    static ColorScheme fromSeed(QColor seed, Brightness brightness);
};
