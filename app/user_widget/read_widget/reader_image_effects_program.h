#pragma once

#include "app/model/reader_image_effects.h"

#include <QImage>
#include <QRectF>

#include <array>

// The effect program: draws the source rectangle of an image into a destination of its
// own size through the enabled effects. It runs on the CPU in one pass over the
// destination (nearest texel sampling, the colour steps folded into one affine matrix,
// gamma through a table), so a full page costs a few milliseconds.
//
// Its inputs are 22 floats, in this order: destination width and height, image width and
// height, source left, top, width and height, the 11 parameters in enumeration order (each
// its effective value, neutral when its effect is off), the tint colour's red, green and
// blue over 255. Every effect leaves the picture unchanged at its neutral values.
class ReaderImageEffectsProgram {
public:
    using Inputs = std::array<float, 22>;

    static Inputs inputs(QSizeF destination, QSize image, QRectF source, const ReaderImageEffects& effects);
    // The destination image (rounded to whole pixels), ARGB32. A null image when the sizes
    // are empty or the destination is beyond the decoding limit.
    static QImage run(const QImage& image, const Inputs& inputs, bool invertColors = false);
};
