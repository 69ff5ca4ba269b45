/*
 * Measures how well two colours stand apart and adjusts an ink until it reads on its ground.
 * readableOn tries candidates in order of least change, first opacity and then lightness, and
 * tests each through reads, which blends the ink onto the ground before measuring.
 */
#include "app/model/readable_colour.h"

#include <algorithm>
#include <cmath>

namespace ReadableColour {

namespace {

double linear(double channel)
{
    // Undoes the sRGB curve, since luminance is a weighted sum of linear light.
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

bool reads(const QColor& ink, const QColor& ground, double ratio)
{
    // Contrast ignores alpha, so a translucent ink has to be blended first.
    return contrast(over(ink, ground), ground) >= ratio;
}

} // namespace

double luminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Lighter over darker makes the argument order irrelevant; white and black give 1.05 / 0.05 =
    // 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& ground)
{
    const QColor t = top.toRgb();
    const QColor g = ground.toRgb();
    const double a = t.alphaF();
    return QColor::fromRgbF(float(t.redF() * a + g.redF() * (1 - a)), float(t.greenF() * a + g.greenF() * (1 - a)),
                            float(t.blueF() * a + g.blueF() * (1 - a)));
}

QColor readableOn(const QColor& ink, const QColor& ground, double ratio)
{
    QColor colour = ink.toRgb();
    if (reads(colour, ground, ratio)) {
        return colour;
    }
    // The least opacity that reads keeps as much of the intended lightness as it can.
    for (int alpha = colour.alpha() + 1; alpha <= 255; ++alpha) {
        colour.setAlpha(alpha);
        if (reads(colour, ground, ratio)) {
            return colour;
        }
    }
    // On a mid grey of #808080 black reaches about 5.3 and white about 3.9, so the ink is
    // darkened.
    const bool darker = contrast(Qt::black, ground) >= contrast(Qt::white, ground);
    const QColor hsl = colour.toHsl();
    for (int step = 1; step <= 100; ++step) {
        const double lightness = std::clamp(hsl.lightnessF() + (darker ? -0.01 : 0.01) * step, 0.0, 1.0);
        colour = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), float(lightness), 1.0f).toRgb();
        // Black or white ends the search even when the ratio is out of reach, as no further step
        // could help.
        if (reads(colour, ground, ratio) || lightness <= 0.0 || lightness >= 1.0) {
            return colour;
        }
    }
    return colour;
}

} // namespace ReadableColour
