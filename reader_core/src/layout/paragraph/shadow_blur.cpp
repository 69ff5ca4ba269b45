#include "reader_core/src/layout/paragraph/shadow_blur.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ShadowBlur {

namespace {

// Device pixels a blur layer may cover; a larger layer is clipped to the painter's
// clip and then to this bound so a huge shadow cannot exhaust memory.
constexpr qint64 maxLayerPixels = qint64(4096) * 4096;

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
        if (i < 0 || i >= length) {
            return;
        }
        const quint32 p = src[i * stride];
        for (int c = 0; c < 4; ++c) {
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

void paintBlurred(QPainter& painter, const QRectF& bounds, double sigma, const std::function<void(QPainter&)>& draw)
{
    const QTransform device = painter.deviceTransform();
    const double scale = std::sqrt(std::abs(device.determinant()));
    if (scale <= 0 || bounds.isEmpty()) {
        return;
    }
    const double margin = std::ceil(3 * sigma) + 1;
    QRect area = device.mapRect(bounds.adjusted(-margin, -margin, margin, margin)).toAlignedRect();
    if (painter.hasClipping()) {
        const QRectF clip = device.mapRect(painter.clipBoundingRect());
        area = area.intersected(clip.toAlignedRect().adjusted(-int(margin * scale), -int(margin * scale),
                                                              int(margin * scale), int(margin * scale)));
    }
    if (area.isEmpty() || qint64(area.width()) * area.height() > maxLayerPixels) {
        return;
    }
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(device * QTransform::fromTranslate(-area.left(), -area.top()));
        draw(p);
    }
    blur(layer, sigma * scale);
    painter.save();
    painter.resetTransform();
    // The painter's device transform may hold a device-pixel ratio; undo it as well.
    const QTransform base = painter.deviceTransform();
    painter.setTransform(base.inverted());
    painter.drawImage(area.topLeft(), layer);
    painter.restore();
}

}  // namespace ShadowBlur
