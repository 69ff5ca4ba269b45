#include "app/ui/image_blur.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace {

// One horizontal and one vertical running-mean pass; three of them come close to a
// Gaussian of the given sigma.
void boxBlurPass(QImage& image, int radius)
{
    if (radius < 1) {
        return;
    }
    const int w = image.width();
    const int h = image.height();
    QList<int> line;
    auto blurLine = [radius, &line](auto pixelAt, int length) {
        line.resize(length * 4);
        for (int i = 0; i < length; ++i) {
            const QRgb p = *pixelAt(i);
            line[i * 4] = qAlpha(p);
            line[i * 4 + 1] = qRed(p);
            line[i * 4 + 2] = qGreen(p);
            line[i * 4 + 3] = qBlue(p);
        }
        const int window = 2 * radius + 1;
        int sums[4] = {0, 0, 0, 0};
        for (int k = -radius; k <= radius; ++k) {
            const int i = std::clamp(k, 0, length - 1);
            for (int c = 0; c < 4; ++c) {
                sums[c] += line[i * 4 + c];
            }
        }
        for (int i = 0; i < length; ++i) {
            *pixelAt(i) = qRgba(sums[1] / window, sums[2] / window, sums[3] / window, sums[0] / window);
            const int out = std::clamp(i - radius, 0, length - 1);
            const int in = std::clamp(i + radius + 1, 0, length - 1);
            for (int c = 0; c < 4; ++c) {
                sums[c] += line[in * 4 + c] - line[out * 4 + c];
            }
        }
    };
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        blurLine([row](int x) { return row + x; }, w);
    }
    for (int x = 0; x < w; ++x) {
        blurLine([&image, x](int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; }, h);
    }
}

} // namespace

QImage ImageBlur::quarter(const QImage& source)
{
    const QSize small((source.width() + 3) / 4, (source.height() + 3) / 4);
    return source.scaled(small.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage ImageBlur::blurQuarter(QImage small, double sigma)
{
    const int radius = std::max(1, int(std::round(sigma / 4 * 0.9)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(small, radius);
    }
    return small;
}

QImage ImageBlur::gaussian(const QImage& source, double sigma)
{
    return blurQuarter(quarter(source), sigma).scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
