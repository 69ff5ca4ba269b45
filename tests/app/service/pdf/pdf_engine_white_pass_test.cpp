#include "app/service/pdf/pdf_engine_white_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

namespace {

using Kernel = PdfEngineWhitePass::Kernel;

const Kernel whitePassWideKernels[] = {Kernel::sse2, Kernel::avx2, Kernel::best};

const char* whitePassKernelName(Kernel kernel)
{
    switch (kernel) {
    case Kernel::plain:
        return "plain";
    case Kernel::sse2:
        return "sse2";
    case Kernel::avx2:
        return "avx2";
    case Kernel::best:
        return "best";
    }
    return "?";
}

// Pixels as a page has them: long runs of paper and of ink, glyph edges between, and the
// partial values that reach the extremes of the arithmetic.
quint32 whitePassPagePixel(int x, int y)
{
    const int band = (x / 16 + y) % 5;
    if (band == 0) {
        return 0; // paper
    }
    if (band == 1) {
        return 0xFF000000u | quint32(x * 7 + y); // ink
    }
    const quint32 partial[] = {0x00FFFFFFu, 0x01FFFFFFu, 0x7F808080u, 0x80FF00FFu, 0xFE010203u, 0xFFFFFFFFu, 0x40101010u,
                               0x00000000u, 0xFF000000u, 0x20FFFFFFu, 0xC0C0C0C0u};
    const quint32 p = partial[(x * 3 + y * 5) % std::size(partial)];
    // A band of edges among paper, and one of edges among ink, so lines are mixed both ways.
    if (band == 2 && x % 4 != 0) {
        return 0;
    }
    if (band == 3 && x % 3 != 0) {
        return 0xFF204060u;
    }
    return p;
}

} // namespace

TEST(PdfEngineWhitePass, OnePixelIsItsColourOverWhite)
{
    struct Case {
        quint32 in;
        bool premultiplied;
        quint32 out;
    };
    const Case cases[] = {
        {0x00000000u, false, 0xFFFFFFFFu}, // paper
        {0x00123456u, false, 0xFFFFFFFFu}, // paper keeping a colour
        {0xFF123456u, false, 0xFF123456u}, // ink
        {0x80000000u, false, 0xFF7F7F7Fu}, // half black
        {0x80FF0000u, false, 0xFFFF7F7Fu}, // half red: 128 + 127
        {0x01FFFFFFu, false, 0xFFFFFFFFu},
        {0xFE000000u, false, 0xFF010101u},
        {0x80800000u, true, 0xFFFF7F7Fu},  // half red, premultiplied
        {0x80000000u, true, 0xFF7F7F7Fu},
        {0x40FFFFFFu, true, 0xFFFFFFFFu},  // out of range for premultiplied: held at 255
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PdfEngineWhitePass::pixel(c.in, c.premultiplied), c.out) << std::hex << c.in << " " << c.premultiplied;
        quint32 row = c.in;
        PdfEngineWhitePass::rows(reinterpret_cast<uchar*>(&row), 4, 1, 1, c.premultiplied, Kernel::plain);
        EXPECT_EQ(row, c.out) << std::hex << c.in;
    }
}

TEST(PdfEngineWhitePass, WideKernelsGiveThePlainPixelsForEveryColourAndAlpha)
{
    // Every channel value under every alpha, each pair in all three colour channels.
    std::vector<quint32> every;
    for (quint32 a = 0; a < 256; ++a) {
        for (quint32 c = 0; c < 256; ++c) {
            every.push_back(a << 24 | c << 16 | (255 - c) << 8 | (c * 37 & 0xFF));
        }
    }
    for (const bool premultiplied : {false, true}) {
        std::vector<quint32> plain = every;
        PdfEngineWhitePass::rows(reinterpret_cast<uchar*>(plain.data()), qsizetype(plain.size()) * 4, int(plain.size()), 1,
                                 premultiplied, Kernel::plain);
        for (const Kernel kernel : whitePassWideKernels) {
            if (!PdfEngineWhitePass::runs(kernel)) {
                continue;
            }
            std::vector<quint32> wide = every;
            PdfEngineWhitePass::rows(reinterpret_cast<uchar*>(wide.data()), qsizetype(wide.size()) * 4, int(wide.size()), 1,
                                     premultiplied, kernel);
            for (size_t i = 0; i < every.size(); ++i) {
                ASSERT_EQ(wide[i], plain[i]) << whitePassKernelName(kernel) << " premultiplied " << premultiplied << " pixel "
                                             << std::hex << every[i];
            }
        }
    }
}

TEST(PdfEngineWhitePass, WideKernelsGiveThePlainPixelsAtAnyWidthAndStrideAndLeaveThePaddingAlone)
{
    struct Shape {
        int width;
        int height;
        int padding; // bytes after each row's pixels
    };
    // Widths around the 4-, 8- and 16-pixel steps, odd strides, a page-wide row.
    const Shape shapes[] = {{1, 3, 0},  {2, 2, 4},  {3, 2, 4},  {4, 2, 0},  {7, 3, 8},   {8, 2, 0},   {9, 4, 12}, {15, 3, 4},
                            {16, 2, 0}, {17, 3, 4}, {31, 5, 0}, {33, 2, 20}, {47, 6, 60}, {1240, 3, 0}};
    for (const Shape& shape : shapes) {
        const qsizetype stride = qsizetype(shape.width) * 4 + shape.padding;
        std::vector<uchar> page(size_t(stride * shape.height) + 32);
        for (size_t i = 0; i < page.size(); ++i) {
            page[i] = uchar(i * 11 + 5); // the padding and the bytes after the last row
        }
        for (int y = 0; y < shape.height; ++y) {
            for (int x = 0; x < shape.width; ++x) {
                const quint32 p = whitePassPagePixel(x, y);
                std::memcpy(page.data() + y * stride + x * 4, &p, 4);
            }
        }
        for (const bool premultiplied : {false, true}) {
            // Unaligned on purpose: the shared page's rows need not start on a vector boundary.
            std::vector<uchar> plain = page;
            PdfEngineWhitePass::rows(plain.data() + 4, stride, shape.width, shape.height - 1, premultiplied, Kernel::plain);
            for (size_t i = 0; i < page.size(); ++i) {
                const qsizetype at = qsizetype(i) - 4;
                const bool pixel = at >= 0 && at < stride * (shape.height - 1) && at % stride < shape.width * 4;
                if (!pixel) {
                    ASSERT_EQ(plain[i], page[i]) << "byte " << i << " outside the rows, width " << shape.width;
                } else if (at % 4 == 3) {
                    ASSERT_EQ(plain[i], 255) << "alpha at byte " << i << ", width " << shape.width;
                }
            }
            for (const Kernel kernel : whitePassWideKernels) {
                if (!PdfEngineWhitePass::runs(kernel)) {
                    continue;
                }
                std::vector<uchar> wide = page;
                PdfEngineWhitePass::rows(wide.data() + 4, stride, shape.width, shape.height - 1, premultiplied, kernel);
                ASSERT_EQ(wide, plain) << whitePassKernelName(kernel) << " width " << shape.width << " padding " << shape.padding
                                       << " premultiplied " << premultiplied;
            }
        }
    }
}
