#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/css/css_environment.h"

// Whether the style draws any border: some side has a style other than none or hidden
// and a width above zero (a missing width is medium), or "border-image-source" names an
// image. The border-image longhands that every "border" shorthand resets ("100%", "1",
// "stretch") are not a border of their own, so "border: 0" and "border: none" draw none.
bool cssDrawsBorder(const CssComputedStyle& style, const CssEnvironment& environment);
