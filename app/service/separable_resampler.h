#pragma once

#include "app/model/resample_algorithm.h"

#include <QByteArray>

#include <atomic>
#include <optional>
#include <vector>

// Two-pass separable resampling of 8-bit RGBA with a triangle, Mitchell or Lanczos3
// kernel, optionally in linear light. Pure pixel work for a worker thread: nothing is
// shared but a constant table. Weights are 32-bit floats, intermediate rows 32-bit floats
// in a ring of `taps` rows, sums doubles, rounding half away from zero.
class SeparableResampler {
public:
    // Sources and results above this many pixels are refused (no result), so a hostile
    // size never reaches an allocation.
    static constexpr qint64 kMaxPixels = 256LL * 1024 * 1024 / 4;

    struct Result {
        QByteArray pixels; // premultiplied RGBA, rows packed
        int width = 0;
        int height = 0;
    };
    struct Contribution {
        int start = 0;
        std::vector<float> weights;
    };

    // `rgba` holds width x height pixels, premultiplied, or straight when `linearLight`.
    // The target height is height x targetWidth / width rounded half away from zero. No
    // result for sizes below 1, a short buffer, a size past the bound, or when `cancel` is
    // set between row blocks.
    static std::optional<Result> resample(const QByteArray& rgba, int width, int height, int targetWidth,
                                          ResampleAlgorithm algorithm, bool linearLight,
                                          const std::atomic_bool* cancel = nullptr);
    static std::optional<int> targetHeight(int width, int height, int targetWidth);

    static double kernel(ResampleAlgorithm algorithm, double x);
    static int support(ResampleAlgorithm algorithm);
    // 1, or for bicubic 1 + 0.35 x clamp(scale - 1, 0, 1).
    static double widening(ResampleAlgorithm algorithm, double scale);
    static std::vector<Contribution> contributions(int sourceSize, int targetSize, ResampleAlgorithm algorithm);
    // The sRGB decoding of a byte (IEC 61966-2-1), and its inverse for a value in 0..1.
    static float srgbToLinear(int byte);
    static double encodeLinear(double value);
};
