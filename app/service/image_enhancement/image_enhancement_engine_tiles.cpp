/*
 * Doubles an RGBA image in both directions by running it tile by tile through a float model
 * session. floatUpscale drives the work: it gathers a tile with its margin, runFloat wraps that in
 * a tensor and checks what comes back, and the tile's pixels then go to doubled coordinates in one
 * shared output buffer. On request, the first tile is also compared with a CPU session's answer
 * before a pixel is written. Cancellation is tested before and after inference and yields no image
 * rather than a partial one.
 */
#include "app/service/image_enhancement/image_enhancement_engine.h"

#include "platform/tarvo_error.h"

#include <algorithm>
#include <cmath>

namespace {

// tile and margin count source pixels, outputSide counts output pixels. The model takes tile + 2 *
// margin per side and gives back outputSide, so the margin is context only and is absent from the
// output.
struct FloatTileLayout {
    int tile;
    int margin;
    int channels;
    int outputSide;
    const char* output;
};

// acnet reads 192 + 2 * 9 = 210 per side and gives 384; the other layout reads 128 + 2 * 7 = 142
// and gives 256. outputSide must stay at least 2 * tile, because the writer reads that many rows
// and columns from it.
FloatTileLayout floatLayoutOf(ImageEnhancementMethod method)
{
    if (method == ImageEnhancementMethod::acnet) {
        return {192, 9, 1, 384, "output"};
    }
    return {128, 7, 3, 256, "clipped"};
}

// Clamping comes before the cast because converting an out-of-range double to uchar is undefined.
// Halves round away from zero: 127.5 gives 128.
uchar enhancementFloatToByte(double v)
{
    return static_cast<uchar>(std::clamp(std::round(v), 0.0, 255.0));
}

// Samples channel c of straight RGBA at a fractional position, on byte values.
double enhancementBilinearSample(const uchar* src, int width, int height, double sx, double sy, int c)
{
    // Callers clamp sx and sy to the image, so only the right and lower neighbours need a limit.
    // In the last column x1 equals x0 and fx is 0.
    const int x0 = static_cast<int>(std::floor(sx));
    const int y0 = static_cast<int>(std::floor(sy));
    const int x1 = std::min(x0 + 1, width - 1);
    const int y1 = std::min(y0 + 1, height - 1);
    const double fx = sx - x0;
    const double fy = sy - y0;
    const auto p = [&](int x, int y) { return double(src[(qsizetype(y) * width + x) * 4 + c]); };
    return (p(x0, y0) * (1 - fx) + p(x1, y0) * fx) * (1 - fy) + (p(x0, y1) * (1 - fx) + p(x1, y1) * fx) * fy;
}

} // namespace

std::vector<float> ImageEnhancementEngine::runFloat(EnhancementSession& session, const std::vector<float>& input,
                                                    int channels, int side, ImageEnhancementMethod method)
{
    const FloatTileLayout layout = floatLayoutOf(method);
    EnhancementTensor tensor;
    tensor.type = EnhancementTensor::Type::float32;
    tensor.shape = {1, channels, side, side};
    tensor.floats = input;
    EnhancementTensor out = session.run(QStringLiteral("input"), tensor, QLatin1String(layout.output));
    // floatUpscale indexes the result without bounds checks, so a size that differs from the
    // layout must be refused here.
    const size_t expected = size_t(channels) * layout.outputSide * layout.outputSide;
    if (out.type != EnhancementTensor::Type::float32 || out.floats.size() != expected) {
        throw FormatError(QStringLiteral("Invalid enhancement tensor"));
    }
    // Values a little outside 0..1 pass, since the writer clamps them; NaN, infinity or anything
    // beyond -2..3 rejects the tile.
    for (const float v : out.floats) {
        if (!std::isfinite(v) || v < -2.0f || v > 3.0f) {
            throw FormatError(QStringLiteral("Invalid enhancement pixels"));
        }
    }
    // floats is a member, not a local, so without the move it would be copied.
    return std::move(out.floats);
}

std::optional<QByteArray> ImageEnhancementEngine::floatUpscale(EnhancementSession& session,
                                                               ImageEnhancementMethod method,
                                                               const QByteArray& pixels, int width, int height,
                                                               const EnhancementCancelTest& isCancelled,
                                                               const std::optional<QString>& checkReference)
{
    if (width <= 0 || height <= 0 || qint64(width) * height * 4 != pixels.size()) {
        throw ArgumentError(QStringLiteral("Invalid enhancement dimensions"));
    }
    const FloatTileLayout layout = floatLayoutOf(method);
    const bool luma = method == ImageEnhancementMethod::acnet;
    const int T = layout.tile;
    const int M = layout.margin;
    const int S = T + 2 * M;
    const int D = layout.outputSide;
    const auto* src = reinterpret_cast<const uchar*>(pixels.constData());
    // Twice the width, twice the height and 4 bytes per pixel make 16 bytes per source pixel. The
    // buffer can start uninitialized because the tiles together cover it and early exits drop it.
    QByteArray result(qsizetype(width) * height * 16, Qt::Uninitialized);
    auto* dst = reinterpret_cast<uchar*>(result.data());
    std::vector<float> input(size_t(layout.channels) * S * S);
    bool referenceChecked = !checkReference.has_value();
    for (int y0 = 0; y0 < height; y0 += T) {
        for (int x0 = 0; x0 < width; x0 += T) {
            if (isCancelled()) {
                return std::nullopt;
            }
            for (int i = 0; i < S; ++i) {
                // Clamping repeats the border pixels where the margin leaves the image: with y0 =
                // 0 and M = 7, rows -7 to -1 all read row 0. It also fills out tiles larger than
                // what is left of the image.
                const int sy = std::clamp(y0 + i - M, 0, height - 1);
                for (int j = 0; j < S; ++j) {
                    const int sx = std::clamp(x0 + j - M, 0, width - 1);
                    const uchar* p = src + (qsizetype(sy) * width + sx) * 4;
                    const size_t at = size_t(i) * S + j;
                    if (luma) {
                        input[at] = float((0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0);
                    } else {
                        // Interleaved bytes become separate planes: all of channel 0, then 1, then
                        // 2, each S * S floats.
                        for (int k = 0; k < 3; ++k) {
                            input[size_t(k) * S * S + at] = float(p[k] / 255.0);
                        }
                    }
                }
            }
            const std::vector<float> out = runFloat(session, input, layout.channels, S, method);
            if (!referenceChecked) {
                // Set before the comparison, so one tile per call is checked.
                referenceChecked = true;
                std::vector<float> expected;
                // An already open CPU session is borrowed and stays open; one opened just for the
                // comparison is closed on success and on failure.
                if (luma && cpuSession_) {
                    expected = runFloat(*cpuSession_, input, layout.channels, S, method);
                } else {
                    auto reference = this->session(*checkReference, EnhancementProvider::cpu);
                    try {
                        expected = runFloat(*reference, input, layout.channels, S, method);
                    } catch (...) {
                        reference->close();
                        throw;
                    }
                    reference->close();
                }
                if (!outputsAgree(out, expected)) {
                    throw StateError(QStringLiteral("hardware_image_mismatch"));
                }
            }
            if (isCancelled()) {
                return std::nullopt;
            }
            // Tiles at the right and bottom edges write only what lies inside the image: height
            // 300 with T = 128 leaves 44 source rows at y0 = 256, so 88 output rows.
            const int rows = 2 * std::min(T, height - y0);
            const int cols = 2 * std::min(T, width - x0);
            for (int i = 0; i < rows; ++i) {
                // Maps output pixel centres to source positions: with y0 = 0, rows 0, 1 and 2 give
                // -0.25 (clamped to 0), 0.25 and 0.75.
                const double sy = std::clamp((i + 0.5) / 2 + y0 - 0.5, 0.0, double(height - 1));
                uchar* target = dst + (qsizetype(2 * y0 + i) * 2 * width + 2 * x0) * 4;
                for (int j = 0; j < cols; ++j, target += 4) {
                    const double sx = std::clamp((j + 0.5) / 2 + x0 - 0.5, 0.0, double(width - 1));
                    if (luma) {
                        const double y = std::clamp(double(out[size_t(i) * D + j]), 0.0, 1.0) * 255.0;
                        double c0[3];
                        for (int k = 0; k < 3; ++k) {
                            c0[k] = enhancementBilinearSample(src, width, height, sx, sy, k);
                        }
                        // The model supplies brightness only; colour comes from the bilinear
                        // sample, shifted equally in all channels. For a sample of 100, 150, 200
                        // the brightness is 140.75, so a model value of 150.75 gives d = 10 and
                        // 110, 160, 210.
                        const double d = y - (0.299 * c0[0] + 0.587 * c0[1] + 0.114 * c0[2]);
                        for (int k = 0; k < 3; ++k) {
                            target[k] = enhancementFloatToByte(c0[k] + d);
                        }
                    } else {
                        for (int k = 0; k < 3; ++k) {
                            target[k] = enhancementFloatToByte(double(out[size_t(k) * D * D + size_t(i) * D + j]) * 255.0);
                        }
                    }
                    // Alpha never passes through the model; both methods interpolate it.
                    target[3] = enhancementFloatToByte(enhancementBilinearSample(src, width, height, sx, sy, 3));
                }
            }
        }
    }
    // Catches a cancellation that came while the last tile was being written.
    if (isCancelled()) {
        return std::nullopt;
    }
    return result;
}
