/*
 * Shrinks an image in two passes that share one idea: spans() works out for an axis which source
 * pixels each target pixel covers and with what weight. reduce() averages along every source row
 * into a float buffer, then averages those rows down into the result. Rounding to bytes happens
 * once, at the very end. The four channels are averaged independently, alpha included.
 */
#include "app/service/area_average_resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Span {
    int first = 0;
    std::vector<double> weights; // shares of the source pixels from `first` on, summing to 1
};

std::vector<Span> spans(int source, int target)
{
    std::vector<Span> result(static_cast<size_t>(target));
    const double scale = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
        const double begin = i * scale;
        // Rounding in the product can land just past the source, so the edge is capped.
        const double end = std::min<double>(source, (i + 1) * scale);
        Span& span = result[static_cast<size_t>(i)];
        span.first = static_cast<int>(std::floor(begin));
        for (int s = span.first; s < end && s < source; ++s) {
            const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            span.weights.push_back(covered / scale);
        }
    }
    return result;
}

} // namespace

QImage AreaAverageResize::reduce(const QImage& source, int width, int height)
{
    if (source.isNull() || width < 1 || height < 1) {
        return {};
    }
    const QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
    if (width >= rgba.width() && height >= rgba.height()) {
        return rgba;
    }
    // One side may still ask for enlargement here; capping it gives that axis a scale of 1. A
    // 100x50 image asked for 200x25 comes out as 100x25.
    width = std::min(width, rgba.width());
    height = std::min(height, rgba.height());
    const std::vector<Span> columns = spans(rgba.width(), width);
    const std::vector<Span> rows = spans(rgba.height(), height);
    // Horizontal pass into doubles, one row of the target width per source row.
    std::vector<float> middle(static_cast<size_t>(width) * rgba.height() * 4);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* line = rgba.constScanLine(y);
        float* out = middle.data() + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const Span& span = columns[static_cast<size_t>(x)];
            for (size_t k = 0; k < span.weights.size(); ++k) {
                const uchar* p = line + static_cast<qsizetype>(span.first + static_cast<int>(k)) * 4;
                for (int c = 0; c < 4; ++c) {
                    out[x * 4 + c] += static_cast<float>(span.weights[k] * p[c]);
                }
            }
        }
    }
    QImage result(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        const Span& span = rows[static_cast<size_t>(y)];
        uchar* line = result.scanLine(y);
        for (int x = 0; x < width; ++x) {
            double sums[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < span.weights.size(); ++k) {
                const float* p = middle.data() + (static_cast<size_t>(span.first) + k) * width * 4 + static_cast<size_t>(x) * 4;
                for (int c = 0; c < 4; ++c) {
                    sums[c] += span.weights[k] * p[c];
                }
            }
            for (int c = 0; c < 4; ++c) {
                // The clamp matters because casting a double outside the range of uchar is
                // undefined.
                line[x * 4 + c] = static_cast<uchar>(std::clamp(std::round(sums[c]), 0.0, 255.0));
            }
        }
    }
    return result;
}
