/*
 * Blurs an image by shrinking it, running box passes over its rows and columns, and scaling it
 * back up. gaussian() does all of this; a caller that changes sigma often can keep the result of
 * quarter() and pass it to blurQuarter() each time. The pixel code relies on the 32-bit
 * premultiplied format that quarter() produces.
 */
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
    // Raw pointers into the line and the pixels: an accessor per channel and pixel (with
    // its detach check) was most of a blur's cost.
    QList<int> line;
    auto blurLine = [radius, &line](QRgb* first, qsizetype step, int length) {
        // The pass writes into the line it reads, so the original channel values are copied out
        // first.
        line.resize(length * 4);
        int* values = line.data();
        for (int i = 0; i < length; ++i) {
            const QRgb p = first[i * step];
            values[i * 4] = qAlpha(p);
            values[i * 4 + 1] = qRed(p);
            values[i * 4 + 2] = qGreen(p);
            values[i * 4 + 3] = qBlue(p);
        }
        const int window = 2 * radius + 1;
        int sums[4] = {0, 0, 0, 0};
        // Positions beyond an end count as the edge pixel, so the window holds the same number of
        // values everywhere.
        for (int k = -radius; k <= radius; ++k) {
            const int i = std::clamp(k, 0, length - 1);
            for (int c = 0; c < 4; ++c) {
                sums[c] += values[i * 4 + c];
            }
        }
        // Sliding the sums keeps the cost per pixel independent of the radius. For the values 10,
        // 20, 60 and radius 1 the sums are 40, 90 and 140, which gives 13, 30 and 46.
        for (int i = 0; i < length; ++i) {
            first[i * step] = qRgba(sums[1] / window, sums[2] / window, sums[3] / window, sums[0] / window);
            const int out = std::clamp(i - radius, 0, length - 1);
            const int in = std::clamp(i + radius + 1, 0, length - 1);
            for (int c = 0; c < 4; ++c) {
                sums[c] += values[in * 4 + c] - values[out * 4 + c];
            }
        }
    };
    auto* pixels = reinterpret_cast<QRgb*>(image.bits());
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    for (int y = 0; y < h; ++y) {
        blurLine(pixels + y * stride, 1, w);
    }
    for (int x = 0; x < w; ++x) {
        blurLine(pixels + x, stride, h);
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
    // Sigma shrinks with the image: 16 becomes 4, times 0.9 is 3.6, so the radius is 4 and the
    // window 9 pixels. Because of the minimum of 1, even a tiny sigma blurs a little.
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
