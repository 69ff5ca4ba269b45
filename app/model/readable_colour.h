#pragma once

#include <QColor>

// Text colours made to read on what they are drawn on, by WCAG's contrast ratio.
namespace ReadableColour {

// WCAG 2.0 relative luminance of the colour, alpha ignored (0 black, 1 white).
double luminance(const QColor& colour);
// WCAG's contrast ratio of two colours, alpha ignored (1 to 21).
double contrast(const QColor& a, const QColor& b);
// `top` drawn over the opaque `ground`, as one opaque colour.
QColor over(const QColor& top, const QColor& ground);
// `ink` as it should be drawn on the opaque `ground` to stand `ratio` from it: unchanged
// when it does; else more opaque, and when even opaque it falls short, with its HSL
// lightness moved towards black or white, whichever stands further from the ground.
QColor readableOn(const QColor& ink, const QColor& ground, double ratio = 4.5);

} // namespace ReadableColour
