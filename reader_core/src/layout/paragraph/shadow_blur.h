#pragma once

#include <QImage>
#include <QRectF>

#include <functional>

class QPainter;

// Blurred text layers: the drawing is rasterised offscreen at the painter's device
// scale, blurred there and composited back, so a blurred shadow is as sharp as the
// screen allows and everything else stays vector.
namespace ShadowBlur {

// Blurs a premultiplied ARGB image in place with a Gaussian of the sigma in pixels
// (three box passes each way).
void blur(QImage& image, double sigma);

// Runs `draw` into a layer that covers `bounds` (logical units, before the painter's
// transform) and composites it blurred by `sigma` logical units.
void paintBlurred(QPainter& painter, const QRectF& bounds, double sigma, const std::function<void(QPainter&)>& draw);

}  // namespace ShadowBlur
