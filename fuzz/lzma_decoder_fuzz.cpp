// Byte 0 picks LZMA (even) or LZMA2 (odd), bytes 1 to 5 are the coder properties,
// bytes 6 and 7 the output size in KiB units of 4; the rest is the compressed stream.
#include "app/service/archive/fast_lzma_decoder.h"
#include "platform/tarvo_error.h"

#include <cstdint>

namespace {

struct NullSink : detail::SevenZipChunkSink {
    void add(const uint8_t*, qint64) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) {
        return 0;
    }
    const bool lzma2 = data[0] & 1;
    const QByteArray properties(reinterpret_cast<const char*>(data + 1), lzma2 ? 1 : 5);
    const qint64 outSize = (qint64(data[6]) | (qint64(data[7]) << 8)) * 4;
    detail::SevenZipMemorySource input(data + 8, qint64(size - 8));
    NullSink sink;
    try {
        if (lzma2) {
            detail::decodeLzma2ToSink(properties, input, outSize, sink);
        } else {
            detail::decodeLzmaToSink(properties, input, outSize, sink);
        }
    } catch (const TarvoError&) {
    }
    return 0;
}
