/*
 * Turns ARGB32 pixels opaque by putting white under them, writing the result over the same memory.
 * The entry point settles on one kernel, and a wider loop passes what is left of a row to a
 * narrower one: sixteen pixels, eight, four, then single ones through the scalar formula. Opaque
 * pixels keep their value and clear ones become white whatever their colour bytes hold, so uniform
 * runs skip the arithmetic. The kernels must agree to the last bit, so a change to the rounding
 * belongs in all of them.
 */
#include "app/service/pdf/pdf_engine_white_pass.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// The AVX2 functions carry their own target attribute, so they are built even when the rest of the
// program is not compiled for AVX2; a processor check has to come before any call to them.
#define TARVO_WHITE_PASS_AVX2 1
#endif

namespace {

inline void whitePassPlainRow(quint32* pixel, quint32* const end, bool premultiplied)
{
    // Stops on equality alone, so `end` must not lie before `pixel`; an empty row does nothing.
    for (; pixel != end; ++pixel) {
        const quint32 a = *pixel >> 24;
        if (a == 255) {
            continue;
        }
        *pixel = a == 0 ? 0xFFFFFFFFu : PdfEngineWhitePass::pixel(*pixel, premultiplied);
    }
}

#ifdef __SSE2__
// Four pixels on white. For x = c * a, (x + 128 + ((x + 128) >> 8)) >> 8 is x / 255 rounded,
// exactly, over the whole range, in 16 bits.
inline __m128i whitePassFour(__m128i four, bool premultiplied)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i low = _mm_unpacklo_epi8(four, zero); // two pixels, a channel to 16 bits
    const __m128i high = _mm_unpackhi_epi8(four, zero);
    // The last of a pixel's four words is its alpha (blue, green, red, alpha in memory); selector
    // 0xFF copies it over all four, so each channel meets its own pixel's alpha.
    const __m128i alphaLow = _mm_shufflehi_epi16(_mm_shufflelo_epi16(low, 0xFF), 0xFF);
    const __m128i alphaHigh = _mm_shufflehi_epi16(_mm_shufflelo_epi16(high, 0xFF), 0xFF);
    __m128i colour = four;
    if (!premultiplied) {
        const __m128i half = _mm_set1_epi16(128);
        // With c = 100 and a = 128: 12800 + 128 = 12928, adding 12928 >> 8 = 50 gives 12978, and
        // >> 8 gives 50. The largest case, 255 * 255, reaches 65407 and still fits an unsigned
        // 16-bit word.
        __m128i timesLow = _mm_add_epi16(_mm_mullo_epi16(low, alphaLow), half);
        __m128i timesHigh = _mm_add_epi16(_mm_mullo_epi16(high, alphaHigh), half);
        timesLow = _mm_srli_epi16(_mm_add_epi16(timesLow, _mm_srli_epi16(timesLow, 8)), 8);
        timesHigh = _mm_srli_epi16(_mm_add_epi16(timesHigh, _mm_srli_epi16(timesHigh, 8)), 8);
        colour = _mm_packus_epi16(timesLow, timesHigh);
    }
    const __m128i under = _mm_packus_epi16(_mm_sub_epi16(full, alphaLow), _mm_sub_epi16(full, alphaHigh));
    // The saturating add is the cap at 255. The alpha byte went through the same sums and comes
    // out short for straight pixels (a = 128 gives 64 + 127 = 191), so it is forced to 255 last.
    return _mm_or_si128(_mm_adds_epu8(colour, under), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

// Opaque runs stay, clear ones become white, the rest is worked out.
inline void whitePassSse2Row(quint32* pixel, quint32* const end, bool premultiplied)
{
    const __m128i opaque = _mm_set1_epi32(255);
    for (; end - pixel >= 4; pixel += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
        const __m128i alpha = _mm_srli_epi32(four, 24);
        const __m128i clear = _mm_cmpeq_epi32(alpha, _mm_setzero_si128());
        const int opaqueLanes = _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, opaque));
        const int clearLanes = _mm_movemask_epi8(clear);
        if (opaqueLanes == 0xFFFF) {
            continue;
        }
        // When each lane is either opaque or clear, the clear mask is all ones just where white
        // belongs, so one OR finishes the four.
        const __m128i white = (opaqueLanes | clearLanes) == 0xFFFF ? _mm_or_si128(four, clear)
                                                                  : whitePassFour(four, premultiplied);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), white);
    }
    // At most three pixels are left here.
    whitePassPlainRow(pixel, end, premultiplied);
}
#endif

#ifdef TARVO_WHITE_PASS_AVX2
// Eight pixels on white, as whitePassFour; unpacking and packing both work within each
// 128-bit half, so the pixels come back in their order.
__attribute__((target("avx2"))) inline __m256i whitePassEight(__m256i eight, bool premultiplied)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi16(255);
    const __m256i low = _mm256_unpacklo_epi8(eight, zero);
    const __m256i high = _mm256_unpackhi_epi8(eight, zero);
    const __m256i alphaLow = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(low, 0xFF), 0xFF);
    const __m256i alphaHigh = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(high, 0xFF), 0xFF);
    __m256i colour = eight;
    if (!premultiplied) {
        const __m256i half = _mm256_set1_epi16(128);
        __m256i timesLow = _mm256_add_epi16(_mm256_mullo_epi16(low, alphaLow), half);
        __m256i timesHigh = _mm256_add_epi16(_mm256_mullo_epi16(high, alphaHigh), half);
        timesLow = _mm256_srli_epi16(_mm256_add_epi16(timesLow, _mm256_srli_epi16(timesLow, 8)), 8);
        timesHigh = _mm256_srli_epi16(_mm256_add_epi16(timesHigh, _mm256_srli_epi16(timesHigh, 8)), 8);
        colour = _mm256_packus_epi16(timesLow, timesHigh);
    }
    const __m256i under = _mm256_packus_epi16(_mm256_sub_epi16(full, alphaLow), _mm256_sub_epi16(full, alphaHigh));
    return _mm256_or_si256(_mm256_adds_epu8(colour, under), _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
}

// Eight pixels in place: ink stays, paper is written white, anything else worked out.
__attribute__((target("avx2"))) inline void whitePassEightInPlace(quint32* pixel, __m256i eight, bool premultiplied)
{
    const __m256i alpha = _mm256_srli_epi32(eight, 24);
    // All 32 mask bits set read as -1: eight opaque pixels, left without a write.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, _mm256_set1_epi32(255))) == -1) {
        return;
    }
    // Ink mixed with paper needs no case of its own: alpha 255 puts nothing under the colour and
    // alpha 0 puts 255, so the full formula keeps the one and whitens the other.
    const __m256i out = _mm256_testz_si256(alpha, alpha) ? _mm256_set1_epi32(-1) : whitePassEight(eight, premultiplied);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel), out);
}

// Sixteen pixels (a cache line) are tested at once, and a run that is all paper or all ink
// costs one test; a mixed line is worked out eight pixels at a time.
__attribute__((target("avx2"))) void whitePassAvx2Rows(uchar* bits, qsizetype stride, int width, int height,
                                                         bool premultiplied)
{
    const __m256i opaque = _mm256_set1_epi32(255);
    const __m256i white = _mm256_set1_epi32(-1);
    for (int y = 0; y < height; ++y) {
        // Only `width` pixels are touched; padding up to the next stride keeps its bytes.
        auto* pixel = reinterpret_cast<quint32*>(bits + y * stride);
        quint32* const end = pixel + width;
        for (; end - pixel >= 16; pixel += 16) {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel));
            const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel + 8));
            // The AND has alpha 255 only where both pixels of a pair have it, so one comparison
            // answers for all sixteen.
            const __m256i allAlpha = _mm256_srli_epi32(_mm256_and_si256(first, second), 24);
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(allAlpha, opaque)) == -1) {
                continue;
            }
            // The OR has alpha 0 only where both pixels are clear; the shift drops the colour
            // bytes, which do not count.
            const __m256i anyAlpha = _mm256_srli_epi32(_mm256_or_si256(first, second), 24);
            if (_mm256_testz_si256(anyAlpha, anyAlpha)) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel), white);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel + 8), white);
                continue;
            }
            // Each half is tested again, so ink in one and paper in the other still avoids the
            // arithmetic.
            whitePassEightInPlace(pixel, first, premultiplied);
            whitePassEightInPlace(pixel + 8, second, premultiplied);
        }
        // Fewer than sixteen remain, so one step of eight is enough: a width of 31 goes as 16, 8,
        // 4 and three single pixels.
        if (end - pixel >= 8) {
            whitePassEightInPlace(pixel, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel)), premultiplied);
            pixel += 8;
        }
        whitePassSse2Row(pixel, end, premultiplied);
    }
}
#endif

} // namespace

quint32 PdfEngineWhitePass::pixel(quint32 argb, bool premultiplied)
{
    const quint32 a = argb >> 24;
    const quint32 under = 255 - a;
    quint32 out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        quint32 c = (argb >> shift) & 0xFF;
        if (!premultiplied) {
            // Adding 127 rounds to the nearest; 255 is odd, so there are no ties and the vector
            // formula gives the same result.
            c = (c * a + 127) / 255; // a constant divisor: a multiply and a shift
        }
        // The cap matters for a premultiplied colour above its alpha: c = 200 with a = 100 gives
        // 200 + 155 = 355, which would spill into the neighbouring byte.
        out |= std::min<quint32>(c + under, 255) << shift;
    }
    return out;
}

bool PdfEngineWhitePass::runs(Kernel kernel)
{
    switch (kernel) {
    case Kernel::plain:
    case Kernel::best:
        return true;
    case Kernel::sse2:
#ifdef __SSE2__
        return true;
#else
        return false;
#endif
    case Kernel::avx2:
#ifdef TARVO_WHITE_PASS_AVX2
    {
        // The processor is asked once; later calls reuse the answer.
        static const bool avx2 = __builtin_cpu_supports("avx2");
        return avx2;
    }
#else
        return false;
#endif
    }
    return false;
}

void PdfEngineWhitePass::rows(uchar* bits, qsizetype stride, int width, int height, bool premultiplied, Kernel kernel)
{
    if (kernel == Kernel::best) {
        kernel = runs(Kernel::avx2) ? Kernel::avx2 : runs(Kernel::sse2) ? Kernel::sse2 : Kernel::plain;
    }
    // A kernel asked for by name that cannot run here becomes `plain`, not the next widest, so no
    // unsupported instruction is reached.
    if (!runs(kernel)) {
        kernel = Kernel::plain;
    }
#ifdef TARVO_WHITE_PASS_AVX2
    if (kernel == Kernel::avx2) {
        whitePassAvx2Rows(bits, stride, width, height, premultiplied);
        return;
    }
#endif
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(bits + y * stride);
#ifdef __SSE2__
        if (kernel == Kernel::sse2) {
            whitePassSse2Row(row, row + width, premultiplied);
            continue;
        }
#endif
        whitePassPlainRow(row, row + width, premultiplied);
    }
}
