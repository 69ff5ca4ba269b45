#pragma once

#include <QImage>
#include <QRectF>
#include <QTransform>

#include <functional>

class QPainter;

// Blurred text layers: the drawing is rasterised offscreen at the painter's device
// scale, blurred there and composited back, so a blurred shadow is as sharp as the
// screen allows and everything else stays vector.
namespace ShadowBlur {

// Blurs a premultiplied ARGB image in place with a Gaussian of the sigma in pixels
// (three box passes each way).
void blur(QImage& image, double sigma);

// A drawing rasterised in device pixels, blurred or not, kept to composite again while
// the painter's device transform stays the same.
struct Layer {
    QImage image;
    QPoint topLeft;
    QTransform device;
};

// Runs `draw` into a layer that covers `bounds` (logical units, before the painter's
// transform) where the device shows it, and blurs it by `sigma` logical units (none for
// 0). Empty when nothing of it falls on the device or its clip.
Layer renderLayer(QPainter& painter, const QRectF& bounds, double sigma, const std::function<void(QPainter&)>& draw);
void composite(QPainter& painter, const Layer& layer);

// What the painter's device and clip show, in device pixels.
QRect visibleArea(QPainter& painter);

void paintBlurred(QPainter& painter, const QRectF& bounds, double sigma, const std::function<void(QPainter&)>& draw);

}  // namespace ShadowBlur
