#include "app/service/separable_resampler.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

namespace {

// A plain scalar resampler written from the arithmetic, with every row filtered into one
// full intermediate image (no ring): what the real one must give bit for bit.
double referenceKernel(ResampleAlgorithm a, double x)
{
    const double t = std::fabs(x);
    if (a == ResampleAlgorithm::bilinear) {
        return t < 1 ? 1 - t : 0;
    }
    if (a == ResampleAlgorithm::bicubic) {
        return t < 1 ? (7 * t * t * t - 12 * t * t + 16.0 / 3) / 6
                     : t < 2 ? (-(7.0 / 3) * t * t * t + 12 * t * t - 20 * t + 32.0 / 3) / 6 : 0;
    }
    if (x == 0) {
        return 1;
    }
    if (t >= 3) {
        return 0;
    }
    const double px = M_PI * x;
    return std::sin(px) / px * (std::sin(px / 3) / (px / 3));
}

struct Taps {
    int first;
    std::vector<float> w;
};

std::vector<Taps> referenceTaps(int s, int d, ResampleAlgorithm a)
{
    const int support = a == ResampleAlgorithm::bilinear ? 1 : a == ResampleAlgorithm::bicubic ? 2 : 3;
    const double scale = double(s) / d;
    double widen = 1;
    if (a == ResampleAlgorithm::bicubic) {
        widen = 1 + 0.35 * std::min(1.0, std::max(0.0, scale - 1));
    }
    const double effective = std::max(1.0, scale) * widen;
    const double radius = support * effective;
    std::vector<Taps> out;
    for (int i = 0; i < d; ++i) {
        const double center = (i + 0.5) * scale - 0.5;
        Taps t{std::max(0, int(std::floor(center - radius))), {}};
        const int last = std::min(s - 1, int(std::ceil(center + radius)));
        double sum = 0;
        for (int j = t.first; j <= last; ++j) {
            const double v = referenceKernel(a, (j - center) / effective);
            t.w.push_back(float(v));
            sum += v;
        }
        if (sum != 0) {
            for (float& w : t.w) {
                w = float(w * (1 / sum));
            }
        }
        out.push_back(t);
    }
    return out;
}

uchar roundByte(double v)
{
    return uchar(std::min(255.0, std::max(0.0, std::round(v))));
}

QByteArray reference(const QByteArray& src, int sw, int sh, int dw, ResampleAlgorithm a, bool linear)
{
    const int dh = int(std::round(double(sh) * dw / sw));
    const auto hx = referenceTaps(sw, dw, a);
    const auto vy = referenceTaps(sh, dh, a);
    auto value = [&](int x, int y, int c) -> float {
        const auto* p = reinterpret_cast<const uchar*>(src.constData()) + (y * sw + x) * 4;
        if (!linear || c == 3) {
            return p[c];
        }
        const double v = p[c] / 255.0;
        const float lin = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        return lin * float(p[3]);
    };
    std::vector<float> mid(size_t(dw) * sh * 4);
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < dw; ++x) {
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (size_t k = 0; k < hx[x].w.size(); ++k) {
                    sum += double(hx[x].w[k]) * value(hx[x].first + int(k), y, c);
                }
                mid[(size_t(y) * dw + x) * 4 + c] = float(sum);
            }
        }
    }
    QByteArray out(dw * dh * 4, 0);
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            double sums[4] = {};
            for (int c = 0; c < 4; ++c) {
                for (size_t k = 0; k < vy[y].w.size(); ++k) {
                    sums[c] += double(vy[y].w[k]) * mid[(size_t(vy[y].first + int(k)) * dw + x) * 4 + c];
                }
            }
            auto* p = reinterpret_cast<uchar*>(out.data()) + (y * dw + x) * 4;
            p[3] = roundByte(sums[3]);
            for (int c = 0; c < 3; ++c) {
                if (linear) {
                    const double v = std::min(1.0, std::max(0.0, sums[c] / sums[3]));
                    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
                    p[c] = p[3] == 0 ? 0 : roundByte(e * p[3]);
                } else {
                    p[c] = std::min(roundByte(sums[c]), p[3]);
                }
            }
        }
    }
    return out;
}

// Noise with some transparency; premultiplied unless straight.
QByteArray noise(int w, int h, bool straight, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(w * h * 4, 0);
    for (int i = 0; i < w * h; ++i) {
        const int a = random() % 4 == 0 ? int(random() % 256) : 255;
        for (int c = 0; c < 3; ++c) {
            const int v = int(random() % 256);
            bytes[i * 4 + c] = char(straight ? v : v * a / 255);
        }
        bytes[i * 4 + 3] = char(a);
    }
    return bytes;
}

} // namespace

TEST(SeparableResamplerTest, MatchesThePlainReferenceBitForBit)
{
    struct Case {
        int w, h, target;
        ResampleAlgorithm algorithm;
        bool linear;
    };
    const Case cases[] = {
        {37, 23, 11, ResampleAlgorithm::bilinear, false}, {37, 23, 11, ResampleAlgorithm::bicubic, false},
        {37, 23, 11, ResampleAlgorithm::lanczos, false},  {64, 90, 48, ResampleAlgorithm::bicubic, false},
        {64, 90, 20, ResampleAlgorithm::lanczos, true},   {64, 90, 20, ResampleAlgorithm::bilinear, true},
        {50, 31, 33, ResampleAlgorithm::bicubic, true},   {9, 40, 4, ResampleAlgorithm::lanczos, false},
        {20, 20, 30, ResampleAlgorithm::lanczos, false}, // enlarging keeps the kernel's own width
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        const QByteArray source = noise(c.w, c.h, c.linear, seed++);
        const auto result = SeparableResampler::resample(source, c.w, c.h, c.target, c.algorithm, c.linear);
        ASSERT_TRUE(result) << c.w << "x" << c.h << "->" << c.target;
        const QByteArray expected = reference(source, c.w, c.h, c.target, c.algorithm, c.linear);
        EXPECT_EQ(result->width, c.target);
        EXPECT_EQ(result->height, int(std::round(double(c.h) * c.target / c.w)));
        EXPECT_TRUE(result->pixels == expected)
            << resampleAlgorithmName(c.algorithm).toStdString() << (c.linear ? " linear " : " ") << c.w << "x" << c.h;
    }
}

TEST(SeparableResamplerTest, KernelsAndWideningHaveTheirWorkedValues)
{
    EXPECT_DOUBLE_EQ(SeparableResampler::kernel(ResampleAlgorithm::bilinear, 0), 1);
    EXPECT_DOUBLE_EQ(SeparableResampler::kernel(ResampleAlgorithm::bicubic, 0), 16.0 / 18);
    EXPECT_DOUBLE_EQ(SeparableResampler::kernel(ResampleAlgorithm::lanczos, 0), 1);
    EXPECT_EQ(SeparableResampler::kernel(ResampleAlgorithm::bilinear, 1), 0);
    EXPECT_EQ(SeparableResampler::kernel(ResampleAlgorithm::bicubic, -2), 0);
    EXPECT_EQ(SeparableResampler::kernel(ResampleAlgorithm::lanczos, 3), 0);
    EXPECT_GT(SeparableResampler::kernel(ResampleAlgorithm::lanczos, 2.9), -1);
    EXPECT_DOUBLE_EQ(SeparableResampler::widening(ResampleAlgorithm::bicubic, 1.5), 1.175);
    EXPECT_DOUBLE_EQ(SeparableResampler::widening(ResampleAlgorithm::bicubic, 4), 1.35);
    EXPECT_DOUBLE_EQ(SeparableResampler::widening(ResampleAlgorithm::lanczos, 4), 1);
}

TEST(SeparableResamplerTest, WorkedSizesAndGreys)
{
    // Black and white, opaque, to one pixel: both weights are 0.5.
    const QByteArray pair("\x00\x00\x00\xff\xff\xff\xff\xff", 8);
    for (ResampleAlgorithm a : {ResampleAlgorithm::bilinear, ResampleAlgorithm::bicubic, ResampleAlgorithm::lanczos}) {
        const auto plain = SeparableResampler::resample(pair, 2, 1, 1, a, false);
        const auto linear = SeparableResampler::resample(pair, 2, 1, 1, a, true);
        ASSERT_TRUE(plain && linear);
        EXPECT_EQ(uchar(plain->pixels[0]), 128);
        EXPECT_EQ(uchar(linear->pixels[0]), 188);
        EXPECT_EQ(uchar(linear->pixels[3]), 255);
    }
    EXPECT_EQ(SeparableResampler::targetHeight(1000, 2999, 500), 1500);
    EXPECT_EQ(SeparableResampler::targetHeight(10, 1, 5), 1);
    EXPECT_FALSE(SeparableResampler::targetHeight(10, 1, 4)); // rounds to 0
    EXPECT_FALSE(SeparableResampler::resample(pair, 2, 1, 0, ResampleAlgorithm::bilinear, false));

    // One row high: the vertical pass leaves the row as the horizontal pass made it.
    const QByteArray row = noise(10, 1, false, 9);
    const auto thin = SeparableResampler::resample(row, 10, 1, 5, ResampleAlgorithm::lanczos, false);
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->height, 1);

    // Fully transparent stays all zeros in linear light.
    const QByteArray clear(16 * 16 * 4, 0);
    const auto none = SeparableResampler::resample(clear, 16, 16, 7, ResampleAlgorithm::lanczos, true);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->pixels, QByteArray(none->pixels.size(), 0));
}

TEST(SeparableResamplerTest, ColourNeverPassesAlphaAtAHalfTransparentEdge)
{
    // Opaque white next to almost clear black: the kernels overshoot at the step.
    const int w = 40;
    const int h = 8;
    QByteArray bytes(w * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool opaque = (x / 5) % 2 == 0;
            char* p = bytes.data() + (y * w + x) * 4;
            p[0] = p[1] = p[2] = char(opaque ? 255 : 0);
            p[3] = char(opaque ? 255 : 20);
        }
    }
    for (ResampleAlgorithm a : {ResampleAlgorithm::bicubic, ResampleAlgorithm::lanczos}) {
        for (bool linear : {false, true}) {
            const auto result = SeparableResampler::resample(bytes, w, h, 17, a, linear);
            ASSERT_TRUE(result);
            for (qsizetype i = 0; i < result->pixels.size(); i += 4) {
                const auto* p = reinterpret_cast<const uchar*>(result->pixels.constData()) + i;
                ASSERT_LE(p[0], p[3]) << i;
                ASSERT_LE(p[1], p[3]) << i;
                ASSERT_LE(p[2], p[3]) << i;
            }
        }
    }
}

TEST(SeparableResamplerTest, HostileSizesGiveNoResultWithoutTouchingMemory)
{
    const QByteArray small(64, 0);
    // Sizes the buffer cannot hold, sizes whose products overflow, sizes past the bound.
    EXPECT_FALSE(SeparableResampler::resample(small, 100000, 100000, 10, ResampleAlgorithm::lanczos, false));
    EXPECT_FALSE(SeparableResampler::resample(small, INT_MAX, INT_MAX, INT_MAX - 1, ResampleAlgorithm::bilinear, false));
    EXPECT_FALSE(SeparableResampler::resample(small, 4, 4, INT_MAX, ResampleAlgorithm::bilinear, false));
    EXPECT_FALSE(SeparableResampler::resample(small, -4, 4, 2, ResampleAlgorithm::bilinear, false));
    EXPECT_FALSE(SeparableResampler::resample(small, 5, 4, 2, ResampleAlgorithm::bilinear, false)); // one pixel short
    EXPECT_TRUE(SeparableResampler::resample(small, 4, 4, 2, ResampleAlgorithm::bilinear, false));
    // A cancelled run stops at its first row block.
    std::atomic_bool cancel{true};
    EXPECT_FALSE(SeparableResampler::resample(noise(8, 8, false, 3), 8, 8, 4, ResampleAlgorithm::bilinear, false, &cancel));
}
