/*
 * Rasterises a drawing into an offscreen image in device pixels, blurs it with repeated box
 * averages and draws it back pixel for pixel. paintBlurred runs the whole path; renderLayer and
 * composite are its two halves, joined by a Layer whose null image means there is nothing to draw.
 * Both halves need the same device transform, because the layer's place and size are fixed in
 * device pixels when it is rendered.
 */
#include "reader_core/src/layout/paragraph/shadow_blur.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ShadowBlur {

namespace {

// Device pixels a blur layer may cover; a larger layer is clipped to the painter's
// clip and then to this bound so a huge shadow cannot exhaust memory.
constexpr int maxLayerSide = 4096;
constexpr qint64 maxLayerPixels = qint64(maxLayerSide) * maxLayerSide;

// A running sum gains the pixel entering the window and loses the one leaving, so the cost per
// pixel does not grow with the radius. src and dst must not overlap: a source pixel is read again
// after its output is written. With radius 1, a channel of 0, 255, 0 becomes 85, 85, 85.
void boxPass(const quint32* src, quint32* dst, int length, int stride, int radius)
{
    if (radius <= 0) {
        for (int i = 0; i < length; ++i) {
            dst[i * stride] = src[i * stride];
        }
        return;
    }
    const int window = 2 * radius + 1;
    quint32 sum[4] = {0, 0, 0, 0};
    auto add = [&](int i, int sign) {
        // Pixels past either end count as transparent while the divisor stays the full window, so
        // ink fades towards the image's edges.
        if (i < 0 || i >= length) {
            return;
        }
        const quint32 p = src[i * stride];
        for (int c = 0; c < 4; ++c) {
            // A sign of -1 wraps to the largest quint32, and unsigned arithmetic turns the product
            // into a subtraction.
            sum[c] += quint32(sign) * ((p >> (c * 8)) & 0xFF);
        }
    };
    for (int i = -radius; i <= radius; ++i) {
        add(i, 1);
    }
    for (int i = 0; i < length; ++i) {
        quint32 out = 0;
        for (int c = 0; c < 4; ++c) {
            out |= ((sum[c] + quint32(window / 2)) / quint32(window)) << (c * 8);
        }
        dst[i * stride] = out;
        add(i - radius, -1);
        add(i + radius + 1, 1);
    }
}

}  // namespace

// A sigma of 2 gives 1.56, rounded to radius 2; below about 0.87 the radius is 0 and the pixels
// stay as they are.
void blur(QImage& image, double sigma)
{
    if (sigma <= 0 || image.isNull()) {
        return;
    }
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // Three boxes whose combined variance is sigma squared.
    const int radius = std::max(0, int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    const int w = image.width();
    const int h = image.height();
    std::vector<quint32> scratch(size_t(std::max(w, h)));
    std::vector<quint32> line(size_t(std::max(w, h)));
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int pass = 0; pass < 3; ++pass) {
            boxPass(row, scratch.data(), w, 1, radius);
            std::copy_n(scratch.data(), w, row);
        }
    }
    const int stride = int(image.bytesPerLine() / 4);
    auto* bits = reinterpret_cast<quint32*>(image.bits());
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
            // Each column is gathered into a contiguous line, so the passes run with stride 1 as
            // they do for rows.
            line[size_t(y)] = bits[y * stride + x];
        }
        for (int pass = 0; pass < 3; ++pass) {
            boxPass(line.data(), scratch.data(), h, 1, radius);
            std::copy_n(scratch.data(), h, line.data());
        }
        for (int y = 0; y < h; ++y) {
            bits[y * stride + x] = line[size_t(y)];
        }
    }
}

Layer renderLayer(QPainter& painter, const QRectF& bounds, double sigma, const std::function<void(QPainter&)>& draw)
{
    Layer out;
    const QTransform device = painter.deviceTransform();
    // The determinant is an area factor, so its root is the mean linear scale: doubling both axes
    // gives 4, hence 2.
    const double scale = std::sqrt(std::abs(device.determinant()));
    if (scale <= 0 || bounds.isEmpty()) {
        return out;
    }
    const double margin = std::ceil(3 * sigma) + 1;
    const int deviceMargin = int(std::ceil(margin * scale));
    // Ink beyond what shows never paints, but its blur reaches in by the margin.
    const QRect area = device.mapRect(bounds.adjusted(-margin, -margin, margin, margin))
                           .toAlignedRect()
                           .intersected(visibleArea(painter).adjusted(-deviceMargin, -deviceMargin, deviceMargin,
                                                                      deviceMargin));
    // An area over the pixel limit also yields the null layer, and its shadow is not drawn.
    if (area.isEmpty() || qint64(area.width()) * area.height() > maxLayerPixels) {
        return out;
    }
    out.image = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
    out.image.fill(Qt::transparent);
    {
        // This painter must end before blur writes to the image it paints on.
        QPainter p(&out.image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(device * QTransform::fromTranslate(-area.left(), -area.top()));
        draw(p);
    }
    if (sigma > 0) {
        blur(out.image, sigma * scale);
    }
    out.topLeft = area.topLeft();
    out.device = device;
    return out;
}

QRect visibleArea(QPainter& painter)
{
    QRect area(-maxLayerSide, -maxLayerSide, 3 * maxLayerSide, 3 * maxLayerSide);
    if (const QPaintDevice* target = painter.device()) {
        QRect whole(0, 0, target->width(), target->height());
        if (target->devType() != QInternal::Image) {
            // Widgets and pixmaps measure in logical units; the base transform scales them.
            painter.save();
            painter.resetTransform();
            whole = painter.deviceTransform().mapRect(whole);
            painter.restore();
        }
        area = area.intersected(whole);
    }
    if (painter.hasClipping()) {
        // The clip's bounds are logical, so they go through the full device transform; rounding
        // outwards keeps partly covered pixels.
        area = area.intersected(painter.deviceTransform().mapRect(painter.clipBoundingRect()).toAlignedRect());
    }
    return area;
}

void composite(QPainter& painter, const Layer& layer)
{
    if (layer.image.isNull()) {
        return;
    }
    painter.save();
    painter.resetTransform();
    // The painter's device transform may hold a device-pixel ratio; undo it as well.
    const QTransform base = painter.deviceTransform();
    // With a base scale of 2 the world transform becomes 0.5, and together they leave one image
    // pixel per device pixel.
    painter.setTransform(base.inverted());
    painter.drawImage(layer.topLeft, layer.image);
    painter.restore();
}

void paintBlurred(QPainter& painter, const QRectF& bounds, double sigma, const std::function<void(QPainter&)>& draw)
{
    composite(painter, renderLayer(painter, bounds, sigma, draw));
}

}  // namespace ShadowBlur
