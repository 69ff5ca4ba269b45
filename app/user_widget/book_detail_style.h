#pragma once

#include <QColor>
#include <QGradientStops>
#include <QLinearGradient>
#include <QRectF>
#include <QString>

// The colours the book details are drawn in, all made from the book's own colour.
namespace BookDetailStyle {

// WCAG relative luminance above 0.5 counts as light (0.5 itself is dark).
bool isLight(const QColor& colour);
// Black or white with alpha 0x64, whichever stands out on the colour.
QColor dividerColor(const QColor& pageColour);
// A text colour readable on the colour.
QColor contrastingTextColor(const QColor& pageColour);
// The colour the details are painted in: the book's colour, made darker (a dark colour)
// or lighter (a light one) only as far as its texts need to stand 4.5:1 from every ground
// it gives them. The side of 0.5 it counts on stays the book colour's.
QColor readablePageColor(const QColor& pageColour);
// The reading panel's text: black at alpha 150 on light colours, white at alpha 200 on
// dark, more opaque where the panel needs it.
QColor panelTextColor(const QColor& pageColour);
// The start button's label: the page colour, moved as far as it must be to read on the
// button's fill.
QColor startLabelColor(const QColor& pageColour);
// The start button's fill: black at alpha 100 on light colours, white at alpha 200 on dark.
QColor contrastingButtonColor(const QColor& pageColour);
// The reading panel: 0.07 darker on light colours, 0.08 lighter on dark ones (of the
// readable page colour, as are the bar and the gradient below).
QColor progressPanelColor(const QColor& pageColour);
// The download bar inside the start button, saturation kept within 0.35..0.78.
QColor buttonProgressColor(const QColor& pageColour);
// The colour's HSL lightness moved by `delta`, within 0..1.
QColor shiftLightness(const QColor& colour, double delta);
// Bottom-left to top-right: darker by 0.04, the colour at 0.58, lighter by 0.05.
QLinearGradient backgroundGradient(const QColor& pageColour, const QRectF& rect);
// The page colour of a file type (compared upper-cased); grey for any other.
QColor colorForExtension(const QString& extension);
// A tag's named colour; any other name (also "") gives `primary`.
QColor tagColorFromName(const QString& name, const QColor& primary);

} // namespace BookDetailStyle
