#pragma once

#include "app/service/archive/seven_zip_byte_source.h"
#include "app/service/archive/seven_zip_chunk_sink.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace detail {

struct LzmaProperties {
    int literalContextBits = 3;
    int literalPositionBits = 0;
    int positionBits = 2;
};

// pb = byte / 45, lp = (byte / 9) mod 5, lc = byte mod 9; pb above 4 is refused.
LzmaProperties parseLzmaProperties(uint8_t byte);

// Windows beyond this are refused rather than allocated.
inline constexpr qint64 kMaxLzmaWindow = qint64(1) << 30;

// The LZMA decoder. It never looks for an end marker: every call stops after exactly
// the number of bytes asked for. The window doubles as the output buffer: the sink
// gets views of it, at most 64 KiB at a time, valid only during the call.
class FastLzmaDecoder {
public:
    static constexpr qint64 kOutputBlock = 65536;

    explicit FastLzmaDecoder(qint64 windowSize);

    void reset(std::optional<int> literalContextBits = std::nullopt,
               std::optional<int> literalPositionBits = std::nullopt,
               std::optional<int> positionBits = std::nullopt, bool resetDictionary = false);
    // A fresh range decoder over input, then packets until count more bytes are out.
    void decodeToSink(SevenZipByteSource& input, qint64 count, SevenZipChunkSink& sink);
    // Bytes that enter the window unchanged (an LZMA2 stored chunk).
    void copyToSink(SevenZipByteSource& input, qint64 count, SevenZipChunkSink& sink);

    uint64_t position() const { return positionBase_ + writeIndex_; }

private:
    void flushOutput();
    void decodePackets(SevenZipByteSource& input, uint64_t endPosition);

    // Probability tables, one flat array; offsets below.
    std::vector<uint16_t> probabilities_;
    std::vector<uint16_t> literals_;
    int literalContextBits_ = 3;
    int literalPositionBits_ = 0;
    int positionBits_ = 2;
    uint32_t reps_[4] = {0, 0, 0, 0};
    uint32_t state_ = 0;

    // Left uninitialised: nothing is read before it is written, and a window sized for
    // the whole dictionary costs only the pages the stream reaches.
    std::unique_ptr<uint8_t[]> window_;
    size_t windowSize_;
    size_t writeIndex_ = 0;   // position modulo the window size
    uint64_t positionBase_ = 0;  // position of window index 0 in the current round
    size_t flushStart_ = 0;
    size_t flushAt_ = 0;
    SevenZipChunkSink* sink_ = nullptr;
};

// The LZMA and LZMA2 coders of a 7z folder: exactly outSize bytes reach the sink.
void decodeLzmaToSink(const QByteArray& properties, SevenZipByteSource& input, qint64 outSize,
                      SevenZipChunkSink& sink);
void decodeLzma2ToSink(const QByteArray& properties, SevenZipByteSource& input, qint64 outSize,
                       SevenZipChunkSink& sink);

} // namespace detail
