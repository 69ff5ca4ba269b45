/*
 * Scales an RGBA image to a target width in two one-dimensional passes. contributions works out,
 * for each target column and row, which source samples count and how much; resample filters source
 * rows horizontally on demand into a small ring of float rows and blends those vertically into the
 * output. With linearLight the blending is done on linear intensities weighted by alpha, and the
 * result is encoded back to sRGB; otherwise the byte values are blended as they are. Bad sizes,
 * too short a buffer and a cancel all give no result.
 */
#include "app/service/separable_resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

const std::array<float, 256>& srgbTable()
{
    // Built once on first use; C++ makes the initialisation of a local static safe between
    // threads.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

// Clamping matters because the negative weights of some kernels can push a sum below 0 or above
// 255.
uchar toByte(double value)
{
    return static_cast<uchar>(std::clamp(std::round(value), 0.0, 255.0));
}

// Rows of this many target rows run between two looks at the cancel flag.
constexpr int kRowBlock = 16;

} // namespace

double SeparableResampler::kernel(ResampleAlgorithm algorithm, double x)
{
    const double t = std::abs(x);
    switch (algorithm) {
    case ResampleAlgorithm::bilinear:
        return t < 1 ? 1 - t : 0;
    case ResampleAlgorithm::bicubic:
        // The Mitchell-Netravali cubic with B = C = 1/3. It gives 8/9 at 0 and 1/18 at distance 1,
        // where both pieces meet, and reaches 0 at 2. Since a neighbour's weight is not 0 at
        // distance 1, bicubic softens slightly even at scale 1.
        if (t < 1) {
            return (7 * t * t * t - 12 * t * t + 16.0 / 3) / 6;
        }
        if (t < 2) {
            return (-(7.0 / 3) * t * t * t + 12 * t * t - 20 * t + 32.0 / 3) / 6;
        }
        return 0;
    case ResampleAlgorithm::lanczos:
        // sin(px) / px would be 0 / 0 here; its limit is 1.
        if (x == 0) {
            return 1;
        }
        if (t >= 3) {
            return 0;
        }
        {
            const double px = std::numbers::pi * x;
            return std::sin(px) / px * (std::sin(px / 3) / (px / 3));
        }
    }
    return 0;
}

// The distance at which the kernel falls to 0, in kernel units; it has to match the cut-offs in
// kernel, or contributions would drop samples that still carry weight.
int SeparableResampler::support(ResampleAlgorithm algorithm)
{
    switch (algorithm) {
    case ResampleAlgorithm::bilinear:
        return 1;
    case ResampleAlgorithm::bicubic:
        return 2;
    case ResampleAlgorithm::lanczos:
        return 3;
    }
    return 1;
}

// Extra blur for bicubic when shrinking, growing with the scale up to a factor of 2: 1.0 at scale
// 1, 1.175 at 1.5, and 1.35 from 2 on. Enlarging is left at 1.
double SeparableResampler::widening(ResampleAlgorithm algorithm, double scale)
{
    return algorithm == ResampleAlgorithm::bicubic ? 1 + 0.35 * std::clamp(scale - 1, 0.0, 1.0) : 1.0;
}

float SeparableResampler::srgbToLinear(int byte)
{
    return srgbTable()[std::clamp(byte, 0, 255)];
}

double SeparableResampler::encodeLinear(double c)
{
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

std::vector<SeparableResampler::Contribution> SeparableResampler::contributions(int sourceSize, int targetSize,
                                                                                ResampleAlgorithm algorithm)
{
    std::vector<Contribution> result;
    if (sourceSize < 1 || targetSize < 1) {
        return result;
    }
    result.reserve(static_cast<size_t>(targetSize));
    const double scale = static_cast<double>(sourceSize) / targetSize;
    // When shrinking, the kernel is stretched over the source so that each source sample is
    // weighed; when enlarging it keeps its own width.
    const double effective = std::max(scale, 1.0) * widening(algorithm, scale);
    const double radius = support(algorithm) * effective;
    for (int i = 0; i < targetSize; ++i) {
        // Pixel centres lie at half positions, so both images line up at their edges. Shrinking 4
        // samples to 2 with bilinear gives scale 2 and centre 0.5 for i = 0; samples 0 to 3 get
        // 0.75, 0.75, 0.25 and 0, each then divided by 1.75.
        const double center = (i + 0.5) * scale - 0.5;
        const int first = std::max(0, static_cast<int>(std::floor(center - radius)));
        const int last = std::min(sourceSize - 1, static_cast<int>(std::ceil(center + radius)));
        Contribution c;
        c.start = first;
        double sum = 0;
        for (int k = 0; first + k <= last; ++k) {
            const double w = kernel(algorithm, (first + k - center) / effective);
            c.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        // Weights are brought to a sum of 1, so a flat area keeps its brightness, also at the
        // borders where part of the kernel falls outside the image.
        if (sum != 0) {
            const double inverse = 1 / sum;
            for (float& w : c.weights) {
                w = static_cast<float>(w * inverse);
            }
        }
        result.push_back(std::move(c));
    }
    return result;
}

std::optional<int> SeparableResampler::targetHeight(int width, int height, int targetWidth)
{
    if (width < 1 || height < 1 || targetWidth < 1) {
        return std::nullopt;
    }
    const double h = std::round(static_cast<double>(height) * targetWidth / width);
    // Checked while still a double, so the cast to int cannot overflow. 1000 x 1500 at width 300
    // gives 450; 10000 x 10 at width 100 rounds to 0 and gives none.
    if (h < 1 || h > kMaxPixels) {
        return std::nullopt;
    }
    return static_cast<int>(h);
}

std::optional<SeparableResampler::Result> SeparableResampler::resample(const QByteArray& rgba, int width, int height,
                                                                       int targetWidth, ResampleAlgorithm algorithm,
                                                                       bool linearLight, const std::atomic_bool* cancel)
{
    const std::optional<int> th = targetHeight(width, height, targetWidth);
    if (!th) {
        return std::nullopt;
    }
    const int w = targetWidth;
    const int h = *th;
    const qint64 sourcePixels = static_cast<qint64>(width) * height;
    const qint64 targetPixels = static_cast<qint64>(w) * h;
    // The pixel counts are 64-bit, as a product of two ints may not fit an int. Rows are read as
    // packed, width * 4 bytes each, without padding.
    if (sourcePixels > kMaxPixels || targetPixels > kMaxPixels || rgba.size() < sourcePixels * 4) {
        return std::nullopt;
    }
    const std::vector<Contribution> horizontal = contributions(width, w, algorithm);
    const std::vector<Contribution> vertical = contributions(height, h, algorithm);
    // The longest vertical window sets the number of rows in the ring, so the rows of one window
    // never share a slot.
    size_t taps = 1;
    for (const Contribution& c : vertical) {
        taps = std::max(taps, c.weights.size());
    }
    const size_t rowFloats = static_cast<size_t>(w) * 4;
    std::vector<float> ring(taps * rowFloats);
    std::vector<float> scratch(linearLight ? static_cast<size_t>(width) * 4 : 0);
    const std::array<float, 256>& table = srgbTable();
    const auto* source = reinterpret_cast<const uchar*>(rgba.constData());

    const auto filterRow = [&](int row) {
        const uchar* bytes = source + static_cast<qint64>(row) * width * 4;
        if (linearLight) {
            for (int x = 0; x < width; ++x) {
                const uchar* p = bytes + static_cast<qsizetype>(x) * 4;
                const float a = p[3];
                float* s = scratch.data() + static_cast<size_t>(x) * 4;
                // Colour is weighted by its alpha before blending, so the hidden colour of a
                // transparent pixel does not bleed into its neighbours.
                s[0] = table[p[0]] * a;
                s[1] = table[p[1]] * a;
                s[2] = table[p[2]] * a;
                s[3] = a;
            }
        }
        float* out = ring.data() + (static_cast<size_t>(row) % taps) * rowFloats;
        for (int x = 0; x < w; ++x) {
            const Contribution& c = horizontal[static_cast<size_t>(x)];
            double sums[4] = {0, 0, 0, 0};
            const size_t n = c.weights.size();
            if (linearLight) {
                const float* in = scratch.data() + static_cast<size_t>(c.start) * 4;
                for (size_t k = 0; k < n; ++k) {
                    const double weight = c.weights[k];
                    for (int ch = 0; ch < 4; ++ch) {
                        sums[ch] += weight * in[k * 4 + ch];
                    }
                }
            } else {
                const uchar* in = bytes + static_cast<qsizetype>(c.start) * 4;
                for (size_t k = 0; k < n; ++k) {
                    const double weight = c.weights[k];
                    for (int ch = 0; ch < 4; ++ch) {
                        sums[ch] += weight * in[k * 4 + ch];
                    }
                }
            }
            for (int ch = 0; ch < 4; ++ch) {
                // Kept as float, neither rounded nor clamped, so overshoot and fractions survive
                // until the vertical pass.
                out[static_cast<size_t>(x) * 4 + ch] = static_cast<float>(sums[ch]);
            }
        }
    };

    Result result;
    result.width = w;
    result.height = h;
    result.pixels = QByteArray(static_cast<qsizetype>(targetPixels * 4), Qt::Uninitialized);
    auto* target = reinterpret_cast<uchar*>(result.pixels.data());
    int next = 0;
    for (int y = 0; y < h; ++y) {
        // Also looked at for y = 0, so a flag set beforehand stops the work before a row is
        // filtered. Relaxed order is enough, as no other data is read on the strength of the flag.
        if (cancel && y % kRowBlock == 0 && cancel->load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        const Contribution& c = vertical[static_cast<size_t>(y)];
        const int n = static_cast<int>(c.weights.size());
        // Windows only move down, so each row is filtered at most once. For 8 rows to 4 with
        // bilinear the windows are 0-3, 0-5, 2-7 and 4-7 and the ring has 6 slots: the third
        // window adds rows 6 and 7, which replace rows 0 and 1, no longer needed.
        for (int r = std::max(c.start, next); r < c.start + n; ++r) {
            filterRow(r);
        }
        uchar* out = target + static_cast<qint64>(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            double sums[4] = {0, 0, 0, 0};
            for (int k = 0; k < n; ++k) {
                const float* in = ring.data() + (static_cast<size_t>(c.start + k) % taps) * rowFloats + static_cast<size_t>(x) * 4;
                const double weight = c.weights[static_cast<size_t>(k)];
                for (int ch = 0; ch < 4; ++ch) {
                    sums[ch] += weight * in[ch];
                }
            }
            uchar* p = out + static_cast<qsizetype>(x) * 4;
            const uchar alpha = toByte(sums[3]);
            p[3] = alpha;
            if (linearLight) {
                for (int ch = 0; ch < 3; ++ch) {
                    // Dividing by the alpha sum undoes the weighting before encoding, and the
                    // encoded colour is then premultiplied. The test on the rounded alpha also
                    // guards the division: a sum below 0.5 never gets that far.
                    p[ch] = alpha == 0 ? 0 : toByte(encodeLinear(std::clamp(sums[ch] / sums[3], 0.0, 1.0)) * alpha);
                }
            } else {
                // Premultiplied: a colour above its alpha (kernel overshoot at a
                // half-transparent edge) would blend wrongly.
                for (int ch = 0; ch < 3; ++ch) {
                    p[ch] = std::min(toByte(sums[ch]), alpha);
                }
            }
        }
        next = std::max(next, c.start + n);
    }
    return result;
}
