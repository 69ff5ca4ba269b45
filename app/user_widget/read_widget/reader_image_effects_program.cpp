/*
 * Turns an image and a set of effect values into a new picture, pixel by pixel. inputs() flattens
 * the geometry, the parameters and the tint into one float array, and run() reads that array back
 * by the same fixed positions, so the two must change together. Before the pixel loop, run() folds
 * the linear colour steps into a matrix and an offset and prepares tables for gamma, source
 * columns and the vignette. Each destination pixel then goes through sampling, sharpening, matrix,
 * clamp, gamma, shade and inversion, in that order.
 */
#include "app/user_widget/read_widget/reader_image_effects_program.h"

#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Matrix = std::array<float, 9>; // row-major 3 x 3
using Vector = std::array<float, 3>;

// The weights add up to 1, so the luma of a grey is that grey and the mixes built on them leave
// greys in place unless a tint is applied.
constexpr Vector kLuma = {0.2126f, 0.7152f, 0.0722f};
// The gamma table has one entry more than this, so both 0 and 1 fall exactly on an entry.
constexpr int kGammaSteps = 4096;

Matrix identity()
{
    return {1, 0, 0, 0, 1, 0, 0, 0, 1};
}

// The product applies `b` first and `a` second, so a later colour step is always multiplied on the
// left.
Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        }
    }
    return out;
}

Vector transform(const Matrix& m, const Vector& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// keep × I + weight × (column × luma row): the colour blended with its luma, the luma
// carried by `column` (grey for (1, 1, 1), a tint otherwise).
Matrix lumaMix(float keep, float weight, const Vector& column)
{
    Matrix m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[r * 3 + c] = (r == c ? keep : 0.0f) + weight * column[r] * kLuma[c];
        }
    }
    return m;
}

// Rotates colours around the grey axis. Each row adds up to c + 3t = 1, so greys keep their value.
// At 120 degrees c is -0.5 and both s and t are 0.5, which moves pure red (1, 0, 0) to pure green
// (0, 1, 0).
Matrix hueRotation(float degrees)
{
    const float a = degrees * float(M_PI) / 180.0f;
    const float c = std::cos(a);
    const float s = std::sin(a) * std::sqrt(1.0f / 3.0f);
    const float t = (1.0f - c) / 3.0f;
    return {c + t, t - s, t + s, t + s, c + t, t - s, t - s, t + s, c + t};
}

// Rises from 0 at `e0` to 1 at `e1` with flat ends. The edges must differ because their distance
// is the divisor; run() passes edges 0.5 apart.
float smoothstep(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

} // namespace

ReaderImageEffectsProgram::Inputs ReaderImageEffectsProgram::inputs(QSizeF destination, QSize image, QRectF source,
                                                                    const ReaderImageEffects& effects)
{
    Inputs in{};
    in[0] = float(destination.width());
    in[1] = float(destination.height());
    in[2] = float(image.width());
    in[3] = float(image.height());
    in[4] = float(source.left());
    in[5] = float(source.top());
    in[6] = float(source.width());
    in[7] = float(source.height());
    for (int i = 0; i < kReaderImageParameterCount; ++i) {
        const auto p = ReaderImageParameter(i);
        // An effect that is off yields its neutral value here, so run() needs no on/off flags.
        in[8 + i] = float(effects.effective(p, ReaderImageEffects::neutral(p)));
    }
    const QRgb tint = effects.tintColor();
    in[19] = float(qRed(tint)) / 255.0f;
    in[20] = float(qGreen(tint)) / 255.0f;
    in[21] = float(qBlue(tint)) / 255.0f;
    return in;
}

QImage ReaderImageEffectsProgram::run(const QImage& image, const Inputs& in, bool invertColors)
{
    const int dw = int(std::lround(in[0]));
    const int dh = int(std::lround(in[1]));
    // The product is widened to 64 bits before the comparison, so large sides cannot overflow int.
    // The negated tests on the source size also reject NaN, which `<= 0` would let through.
    if (image.isNull() || dw <= 0 || dh <= 0 || qint64(dw) * dh * 4 > ReaderImageDecoder::kMaxImageBytes ||
        !(in[6] > 0) || !(in[7] > 0)) {
        return {};
    }
    // The loop reads rows as QRgb, which fits these two 32-bit layouts; premultiplied, indexed and
    // other formats are converted first.
    const QImage source = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32);
    const int w = source.width();
    const int h = source.height();

    const float brightness = in[8], contrast = in[9], monoStrength = in[10], monoContrast = in[11];
    const float gamma = in[12], sharpen = in[13], hue = in[14], saturation = in[15], tintStrength = in[16];
    const float shadowStrength = in[17], shadowRadius = in[18];
    const Vector tint = {in[19], in[20], in[21]};

    // Brightness and contrast, monochrome and tone are affine in the colour: one matrix
    // and one offset do all three.
    Matrix m = identity();
    Vector offset = {0, 0, 0};
    for (float& v : m) {
        v *= contrast;
    }
    // Contrast pivots on mid-grey. With contrast 1.2 and brightness 0.1 the offset is 0.5 - 0.6 +
    // 0.1 = 0, and 0.5 becomes 0.6, which is mid-grey plus the brightness.
    offset.fill(0.5f - 0.5f * contrast + brightness);
    // Monochrome: (1 - s) c + s ((luma - 0.5) k + 0.5).
    const Matrix mono = lumaMix(1.0f - monoStrength, monoStrength * monoContrast, {1, 1, 1});
    m = multiply(mono, m);
    // The offset so far belongs to a step before monochrome, so it has to pass through the new
    // matrix as well; only then is the constant part of monochrome added.
    offset = transform(mono, offset);
    for (float& v : offset) {
        v += monoStrength * (0.5f - 0.5f * monoContrast);
    }
    const Matrix saturate = lumaMix(saturation, 1.0f - saturation, {1, 1, 1});
    // Read from right to left: hue, then saturation, then tint. All three are purely linear and
    // add no constant of their own, but the collected offset still has to go through them.
    const Matrix tone = multiply(lumaMix(1.0f - tintStrength, tintStrength, tint), multiply(saturate, hueRotation(hue)));
    m = multiply(tone, m);
    offset = transform(tone, offset);

    std::vector<float> gammaTable;
    // At gamma 1 the table stays empty, and the pixel loop takes that as the sign to skip the
    // lookup. Otherwise pow() runs once per table entry instead of once per channel; gamma 2 maps
    // 0.25 to 0.5.
    if (gamma != 1.0f) {
        gammaTable.resize(kGammaSteps + 1);
        for (int i = 0; i <= kGammaSteps; ++i) {
            gammaTable[size_t(i)] = std::pow(float(i) / kGammaSteps, 1.0f / gamma);
        }
    }

    std::vector<int> columns(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) {
        // Samples at the pixel's centre. With a 100 wide source at left 0 drawn 50 wide, x = 0
        // gives 0.5 × 2 = 1, so column 1. The clamp repeats the border column where the source
        // rectangle reaches past the image.
        columns[size_t(x)] = std::clamp(int(std::floor(in[4] + (x + 0.5f) * in[6] / float(dw))), 0, w - 1);
    }
    std::vector<float> vignetteX(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) {
        const float u = (x + 0.5f) / float(dw) - 0.5f;
        vignetteX[size_t(x)] = u * u;
    }

    QImage out(dw, dh, QImage::Format_ARGB32);
    if (out.isNull()) {
        return {};
    }
    const float inv255 = 1.0f / 255.0f;
    for (int y = 0; y < dh; ++y) {
        const int sy = std::clamp(int(std::floor(in[5] + (y + 0.5f) * in[7] / float(dh))), 0, h - 1);
        const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(sy));
        // At the image border the row itself stands in for the missing neighbour. Neighbours are
        // source texels, so the reach of sharpening does not depend on the drawing scale.
        const auto* up = reinterpret_cast<const QRgb*>(source.constScanLine(std::max(0, sy - 1)));
        const auto* down = reinterpret_cast<const QRgb*>(source.constScanLine(std::min(h - 1, sy + 1)));
        auto* target = reinterpret_cast<QRgb*>(out.scanLine(y));
        const float v = (y + 0.5f) / float(dh) - 0.5f;
        for (int x = 0; x < dw; ++x) {
            const int sx = columns[size_t(x)];
            const QRgb p = row[sx];
            Vector c = {qRed(p) * inv255, qGreen(p) * inv255, qBlue(p) * inv255};
            if (sharpen != 0.0f) {
                const QRgb l = row[std::max(0, sx - 1)], r = row[std::min(w - 1, sx + 1)];
                const QRgb u = up[sx], d = down[sx];
                const Vector around = {(qRed(l) + qRed(r) + qRed(u) + qRed(d)) * 0.25f * inv255,
                                       (qGreen(l) + qGreen(r) + qGreen(u) + qGreen(d)) * 0.25f * inv255,
                                       (qBlue(l) + qBlue(r) + qBlue(u) + qBlue(d)) * 0.25f * inv255};
                for (int i = 0; i < 3; ++i) {
                    // Adds the difference from the mean of the four neighbours, so flat areas stay
                    // as they are. The result may leave 0..1 and is clamped only after the matrix.
                    c[i] += sharpen * (c[i] - around[i]);
                }
            }
            Vector o = transform(m, c);
            float shade = 1.0f;
            if (shadowStrength != 0.0f) {
                // The factor 2 scales the distance to 1 at the corners: (0.25 + 0.25) × 2 = 1.
                // With strength 0.4 and radius 0.5 a corner is shaded to 0.6, while the centre
                // keeps its full value.
                const float distance = std::sqrt((vignetteX[size_t(x)] + v * v) * 2.0f);
                shade = 1.0f - shadowStrength * smoothstep(shadowRadius, shadowRadius + 0.5f, distance);
            }
            int channel[3];
            for (int i = 0; i < 3; ++i) {
                // The clamp also keeps the table index below within 0..kGammaSteps.
                float value = std::clamp(o[i] + offset[i], 0.0f, 1.0f);
                if (!gammaTable.empty()) {
                    value = gammaTable[size_t(value * kGammaSteps + 0.5f)];
                }
                value *= shade;
                // Inversion comes after the shade, so a darkened border turns bright in an
                // inverted picture.
                if (invertColors) {
                    value = 1.0f - value;
                }
                channel[i] = int(value * 255.0f + 0.5f);
            }
            target[x] = qRgba(channel[0], channel[1], channel[2], qAlpha(p));
        }
    }
    return out;
}
