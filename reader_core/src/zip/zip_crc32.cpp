#include "reader_core/src/zip/zip_crc32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

quint32 tableCrc32(quint32 crc, const unsigned char* data, size_t size)
{
    return static_cast<quint32>(crc32_z(crc, data, size));
}

#if defined(__x86_64__)

// x^e mod P for the ZIP polynomial P, bit-reflected and shifted left by one: the factors
// that carry a 128-bit lane forward by four lanes (e = 544, 480) or by one (e = 160, 96).
constexpr long long kFourLanesLow = 0x154442bd4;
constexpr long long kFourLanesHigh = 0x1c6e41596;
constexpr long long kOneLaneLow = 0x1751997d0;
constexpr long long kOneLaneHigh = 0xccaa009e;

// Below this, zlib's table is as quick as setting the lanes up.
constexpr size_t kCrcFoldFrom = 256;

__attribute__((target("pclmul,sse2"))) inline __m128i foldLane(__m128i lane, __m128i factors, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, factors, 0x00),
                                       _mm_clmulepi64_si128(lane, factors, 0x11)),
                         next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i loadLane(const unsigned char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// size is at least 64. Folding keeps a 128-bit value with the same remainder as everything
// read so far; zlib's table then finishes it and the tail.
__attribute__((target("pclmul,sse2"))) quint32 foldedCrc32(quint32 crc, const unsigned char* data, size_t size)
{
    const __m128i fourLanes = _mm_set_epi64x(kFourLanesHigh, kFourLanesLow);
    const __m128i oneLane = _mm_set_epi64x(kOneLaneHigh, kOneLaneLow);
    __m128i x0 = _mm_xor_si128(loadLane(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x1 = loadLane(data + 16);
    __m128i x2 = loadLane(data + 32);
    __m128i x3 = loadLane(data + 48);
    data += 64;
    size -= 64;
    while (size >= 64) {
        x0 = foldLane(x0, fourLanes, loadLane(data));
        x1 = foldLane(x1, fourLanes, loadLane(data + 16));
        x2 = foldLane(x2, fourLanes, loadLane(data + 32));
        x3 = foldLane(x3, fourLanes, loadLane(data + 48));
        data += 64;
        size -= 64;
    }
    __m128i x = foldLane(foldLane(foldLane(x0, oneLane, x1), oneLane, x2), oneLane, x3);
    while (size >= 16) {
        x = foldLane(x, oneLane, loadLane(data));
        data += 16;
        size -= 16;
    }
    unsigned char folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
    // From a zero remainder, which zlib's convention writes as all ones.
    return tableCrc32(tableCrc32(0xFFFFFFFFu, folded, sizeof folded), data, size);
}

const bool crcCanFold = [] {
    __builtin_cpu_init(); // this may run before libgcc's own constructor
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}();

#endif

} // namespace

quint32 zipCrc32(quint32 crc, const char* data, qsizetype size)
{
    if (size <= 0) {
        return crc;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const auto count = static_cast<size_t>(size);
#if defined(__x86_64__)
    if (crcCanFold && count >= kCrcFoldFrom) {
        return foldedCrc32(crc, bytes, count);
    }
#endif
    return tableCrc32(crc, bytes, count);
}
