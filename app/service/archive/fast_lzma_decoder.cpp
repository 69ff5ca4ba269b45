/*
 * Decodes the LZMA and LZMA2 data of 7z folders into a circular window and hands finished
 * stretches of it to a sink. The two functions at the end read the coder properties, size the
 * window and drive one FastLzmaDecoder, which pulls packets through a RangeDecoder built anew for
 * each decodeToSink call. Window, probabilities, state and the last four distances outlive a call,
 * so an LZMA2 chunk can go on from the one before it until reset clears them. Bytes leave the
 * window, and its index wraps, in flushOutput alone. Bad data ends in an exception, possibly after
 * part of the output has reached the sink.
 */
#include "app/service/archive/fast_lzma_decoder.h"

#include "platform/tarvo_error.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace detail {

namespace {

constexpr uint32_t kTopValue = 1u << 24;
constexpr int kStates = 12;
constexpr int kMaxPositionStates = 16;

// Each offset is the end of the table before it in the flat array, so resizing one table moves all
// later ones and kProbabilityCount along with it.
constexpr int kIsMatch = 0;
constexpr int kIsRep = kIsMatch + kStates * kMaxPositionStates;
constexpr int kIsRepG0 = kIsRep + kStates;
constexpr int kIsRepG1 = kIsRepG0 + kStates;
constexpr int kIsRepG2 = kIsRepG1 + kStates;
constexpr int kIsRep0Long = kIsRepG2 + kStates;
constexpr int kSlot = kIsRep0Long + kStates * kMaxPositionStates;
constexpr int kShortDistance = kSlot + 4 * 64;
// Slots 4 to 13 need 2^(slot / 2 - 1) entries each: 2 for slot 4, 16 for slot 10, 32 for slot 13,
// 124 in all.
constexpr int kShortDistanceSize = 2 + 2 + 4 + 4 + 8 + 8 + 16 + 16 + 32 + 32;
constexpr int kAlign = kShortDistance + kShortDistanceSize;
// choice, second choice, 16 short tables of 8, 16 medium tables of 8, the long table.
constexpr int kLengthSize = 2 + kMaxPositionStates * 8 * 2 + 256;
constexpr int kMatchLength = kAlign + 16;
constexpr int kRepeatLength = kMatchLength + kLengthSize;
constexpr int kProbabilityCount = kRepeatLength + kLengthSize;

// Start of the reverse tree of each distance slot 4 to 13 inside the short tables.
constexpr std::array<int, 14> kShortDistanceStart = [] {
    std::array<int, 14> starts{};
    int offset = kShortDistance;
    for (int slot = 4; slot < 14; ++slot) {
        starts[slot] = offset;
        offset += 1 << (slot / 2 - 1);
    }
    return starts;
}();

[[noreturn]] void failDistance()
{
    throw FormatError(QStringLiteral("Invalid LZMA distance"));
}

[[noreturn]] void failMatchLength()
{
    throw FormatError(QStringLiteral("Invalid LZMA match length"));
}

[[noreturn]] void failEnd()
{
    throw FormatError(QStringLiteral("Unexpected end of 7z data"));
}

[[noreturn]] void failDecodedSize()
{
    throw FormatError(QStringLiteral("Invalid 7z decoded size"));
}

struct InputBlock {
    const uint8_t* cursor;
    const uint8_t* end;
};

// The cold path of the range decoder: its block is used up. Reading past the end of
// the packed stream is an error, never zeros.
[[gnu::noinline]] InputBlock nextInputBlock(SevenZipByteSource& input, const uint8_t* cursor)
{
    input.cursor = cursor;
    // A source may hand out an empty block, so this loops until there is at least one byte for the
    // caller to read.
    do {
        if (!input.nextBlock()) {
            throw RangeError(QStringLiteral("Index out of range"));
        }
    } while (input.cursor == input.end);
    return {input.cursor, input.end};
}

// The range decoder lives in one local object whose members are all inlined, so the
// compiler keeps range, code and the input cursor in registers across the packet loop.
class RangeDecoder {
public:
    explicit RangeDecoder(SevenZipByteSource& input) : input_(input), cursor_(input.cursor), end_(input.end)
    {
        // The first byte is read and dropped; the next four, high byte first, form the starting
        // code.
        nextByte();
        for (int i = 0; i < 4; ++i) {
            code_ = (code_ << 8) | nextByte();
        }
    }

    // The decoder advances its own copy of the cursor, so input is stale until this is called
    // after the last packet.
    void store(SevenZipByteSource& input) const
    {
        input.cursor = cursor_;
        input.end = end_;
    }

    // Splits the range in proportion to the probability of a zero, in 2048ths, then moves that
    // probability 1/32 of the way towards the bit seen. From 1024 a zero gives 1056 and a one
    // gives 992. The shifts stop moving it at 31 and 2017, so neither part of the range can become
    // empty.
    [[gnu::always_inline]] uint32_t bit(uint16_t& probability)
    {
        normalize();
        const uint32_t p = probability;
        const uint32_t bound = (range_ >> 11) * p;
        if (code_ < bound) {
            range_ = bound;
            probability = static_cast<uint16_t>(p + ((2048 - p) >> 5));
            return 0;
        }
        range_ -= bound;
        code_ -= bound;
        probability = static_cast<uint16_t>(p - (p >> 5));
        return 1;
    }

    // The same bit without a branch on its value: literal bits of data that does not
    // compress are coin tosses, and a mispredicted branch costs more than the selects.
    [[gnu::always_inline]] uint32_t literalBit(uint16_t& probability)
    {
        normalize();
        const uint32_t p = probability;
        const uint32_t bound = (range_ >> 11) * p;
        const uint32_t one = code_ >= bound ? 1u : 0u;
        // The mask is all ones for a one bit and zero otherwise; the xor forms below use it to
        // pick one of two values already computed.
        const uint32_t mask = 0u - one;
        range_ = bound ^ ((bound ^ (range_ - bound)) & mask);
        code_ -= bound & mask;
        const uint32_t ifZero = p + ((2048 - p) >> 5);
        const uint32_t ifOne = p - (p >> 5);
        probability = static_cast<uint16_t>(ifZero ^ ((ifZero ^ ifOne) & mask));
        return one;
    }

    [[gnu::always_inline]] uint32_t tree(uint16_t* table, int bits)
    {
        // The leading 1 marks the depth, so each prefix has its own table entry and entry 0 stays
        // unused. Bits 1, 0, 1 take index through 3, 6 and 13, and 13 - 8 gives 5.
        uint32_t index = 1;
        for (int i = 0; i < bits; ++i) {
            index = (index << 1) | bit(table[index]);
        }
        return index - (1u << bits);
    }

    // Like tree, but the first bit read is the lowest of the result: 1, 1, 0 gives 3. The index
    // still grows in reading order, so the tables are laid out the same way.
    [[gnu::always_inline]] uint32_t reverseTree(uint16_t* table, int bits)
    {
        uint32_t index = 1;
        uint32_t result = 0;
        for (int i = 0; i < bits; ++i) {
            const uint32_t b = bit(table[index]);
            index = (index << 1) | b;
            result |= b << i;
        }
        return result;
    }

    // Bits with a fixed even chance, which touch no table: the range is halved and the upper half
    // means one.
    [[gnu::always_inline]] uint32_t direct(int count)
    {
        uint32_t result = 0;
        for (int i = 0; i < count; ++i) {
            normalize();
            range_ >>= 1;
            // All ones when code >= range, else zero.
            const uint32_t mask = 0u - static_cast<uint32_t>(code_ >= range_);
            code_ -= range_ & mask;
            result = (result << 1) | (mask & 1);
        }
        return result;
    }

    // A match or repeat length: choice bits, then a 3-, 3- or 8-bit tree.
    [[gnu::always_inline]] uint32_t length(uint16_t* table, uint32_t positionState)
    {
        // The three branches cover lengths 2 to 9, 10 to 17 and 18 to 273. The two short trees are
        // chosen by position state, while the long one is shared.
        if (bit(table[0]) == 0) {
            return 2 + tree(table + 2 + positionState * 8, 3);
        }
        if (bit(table[1]) == 0) {
            return 10 + tree(table + 2 + kMaxPositionStates * 8 + positionState * 8, 3);
        }
        return 18 + tree(table + 2 + kMaxPositionStates * 16, 8);
    }

private:
    [[gnu::always_inline]] void normalize()
    {
        // One byte is enough here: from a range of at least 2^24, a step leaves no less than 8192
        // * 31, which is above 2^16. It runs before a bit is read, not after, so the last packet
        // can leave input bytes unread.
        if (range_ < kTopValue) {
            range_ <<= 8;
            code_ = (code_ << 8) | nextByte();
        }
    }

    [[gnu::always_inline]] uint32_t nextByte()
    {
        if (cursor_ == end_) [[unlikely]] {
            const InputBlock block = nextInputBlock(input_, cursor_);
            cursor_ = block.cursor;
            end_ = block.end;
        }
        return *cursor_++;
    }

    SevenZipByteSource& input_;
    const uint8_t* cursor_;
    const uint8_t* end_;
    uint32_t range_ = 0xFFFFFFFFu;
    uint32_t code_ = 0;
};

size_t checkedWindow(qint64 size)
{
    if (size > kMaxLzmaWindow) {
        throw UnsupportedError(QStringLiteral("Unsupported 7z LZMA dictionary size"));
    }
    // A window of zero bytes would leave flushAt_ equal to writeIndex_, and no copy could advance;
    // an empty output therefore still gets one byte.
    return static_cast<size_t>(std::max<qint64>(size, 1));
}

} // namespace

LzmaProperties parseLzmaProperties(uint8_t byte)
{
    LzmaProperties properties;
    // A byte of 93 gives 2, 0 and 3. The largest accepted byte is 224, which gives 4, 4 and 8.
    properties.positionBits = byte / 45;
    properties.literalPositionBits = (byte / 9) % 5;
    properties.literalContextBits = byte % 9;
    if (properties.positionBits > 4) {
        throw FormatError(QStringLiteral("Invalid 7z LZMA properties"));
    }
    return properties;
}

FastLzmaDecoder::FastLzmaDecoder(qint64 windowSize)
    : probabilities_(kProbabilityCount, 1024), windowSize_(checkedWindow(windowSize))
{
    // Allocated in the body because window_ is declared ahead of windowSize_ and would be
    // initialised before the size is known.
    window_ = std::make_unique_for_overwrite<uint8_t[]>(windowSize_);
    reset();
    // The plain reset above leaves the window fields alone, so the first flush point has to be set
    // here.
    flushAt_ = std::min<size_t>(windowSize_, kOutputBlock);
}

// Arguments left out keep their current values, but state, distances and probabilities start over
// on any call. A dictionary reset also forgets the history; no output is lost by it, since both
// sink methods flush before they return.
void FastLzmaDecoder::reset(std::optional<int> literalContextBits, std::optional<int> literalPositionBits,
                            std::optional<int> positionBits, bool resetDictionary)
{
    literalContextBits_ = literalContextBits.value_or(literalContextBits_);
    literalPositionBits_ = literalPositionBits.value_or(literalPositionBits_);
    positionBits_ = positionBits.value_or(positionBits_);
    state_ = 0;
    std::fill(std::begin(reps_), std::end(reps_), 0u);
    // Each context has 0x300 entries: 0x100 for plain literals and two sets of 0x100 for matched
    // ones. With 3 context bits and no position bits that is 8 * 768 = 6144 entries.
    const size_t contexts = size_t(1) << (literalContextBits_ + literalPositionBits_);
    // The list only grows: a reset to fewer contexts keeps the spare tables.
    if (literals_.size() < contexts * 0x300) {
        literals_.resize(contexts * 0x300);
    }
    std::fill(literals_.begin(), literals_.end(), uint16_t(1024));
    std::fill(probabilities_.begin(), probabilities_.end(), uint16_t(1024));
    if (resetDictionary) {
        positionBase_ = 0;
        writeIndex_ = 0;
        flushStart_ = 0;
        flushAt_ = std::min<size_t>(windowSize_, kOutputBlock);
    }
}

// Sends the bytes between flushStart_ and writeIndex_, then sets the next stop. Needs sink_ to be
// set if there is anything to send. With a window of 100000 the stops are 65536 and 100000, after
// which the index returns to 0.
void FastLzmaDecoder::flushOutput()
{
    if (writeIndex_ > flushStart_) {
        sink_->add(window_.get() + flushStart_, static_cast<qint64>(writeIndex_ - flushStart_));
    }
    if (writeIndex_ == windowSize_) {
        // Adding the window size as the index drops to 0 leaves position() unchanged across the
        // wrap.
        positionBase_ += windowSize_;
        writeIndex_ = 0;
    }
    flushStart_ = writeIndex_;
    flushAt_ = std::min<size_t>(windowSize_, writeIndex_ + kOutputBlock);
}

void FastLzmaDecoder::copyToSink(SevenZipByteSource& input, qint64 count, SevenZipChunkSink& sink)
{
    sink_ = &sink;
    while (count > 0) {
        if (input.cursor == input.end && !input.nextBlock()) {
            failEnd();
        }
        // Stops at the flush point, so neither a sink view nor the window end is overrun. flushAt_
        // stays above writeIndex_ between flushes, so take is at least 1 and the loop advances.
        const size_t take = std::min<size_t>(
            {static_cast<size_t>(count), flushAt_ - writeIndex_, static_cast<size_t>(input.end - input.cursor)});
        std::memcpy(window_.get() + writeIndex_, input.cursor, take);
        input.cursor += take;
        writeIndex_ += take;
        count -= static_cast<qint64>(take);
        if (writeIndex_ == flushAt_) {
            flushOutput();
        }
    }
    // Sends the tail that did not reach a flush point.
    flushOutput();
    sink_ = nullptr;
}

void FastLzmaDecoder::decodeToSink(SevenZipByteSource& input, qint64 count, SevenZipChunkSink& sink)
{
    sink_ = &sink;
    // The end is an absolute position counted since the last dictionary reset, so it holds however
    // often the window wraps.
    decodePackets(input, position() + static_cast<uint64_t>(count));
    flushOutput();
    sink_ = nullptr;
}

void FastLzmaDecoder::decodePackets(SevenZipByteSource& input, uint64_t endPosition)
{
    RangeDecoder rc(input);
    uint16_t* const probs = probabilities_.data();
    uint16_t* const literals = literals_.data();
    uint8_t* const window = window_.get();
    const size_t windowSize = windowSize_;
    const uint32_t positionMask = (1u << positionBits_) - 1;
    const uint32_t literalPositionMask = (1u << literalPositionBits_) - 1;
    const int literalShift = 8 - literalContextBits_;
    const int literalContextBits = literalContextBits_;
    uint32_t state = state_;
    uint32_t rep0 = reps_[0], rep1 = reps_[1], rep2 = reps_[2], rep3 = reps_[3];

    // Window indexes live in locals too: stores into the window may alias any member.
    size_t writeIndex = writeIndex_;
    size_t flushAt = flushAt_;
    uint64_t positionBase = positionBase_;
    // Bytes of history: all of the window once it has wrapped.
    uint64_t available = positionBase != 0 ? windowSize : writeIndex;
    // flushOutput works on the members, so the local index goes in first, and the three values it
    // may change are read back afterwards.
    const auto flush = [this, &writeIndex, &flushAt, &positionBase]() {
        writeIndex_ = writeIndex;
        flushOutput();
        writeIndex = writeIndex_;
        flushAt = flushAt_;
        positionBase = positionBase_;
    };

    while (positionBase + writeIndex < endPosition) {
        // The cut to 32 bits is harmless, because the masks use at most the low four bits.
        const uint32_t position = static_cast<uint32_t>(positionBase + writeIndex);
        const uint32_t positionState = position & positionMask;
        if (rc.bit(probs[kIsMatch + state * kMaxPositionStates + positionState]) == 0) {
            // At index 0 of a later round the previous byte is the last one in the window; at the
            // very start there is none and 0 stands in.
            const uint32_t previous = available == 0 ? 0 : window[(writeIndex != 0 ? writeIndex : windowSize) - 1];
            // With 3 context bits, no position bits and a previous byte of 0x41, the context is
            // 0x41 >> 5 = 2.
            const uint32_t context = ((position & literalPositionMask) << literalContextBits) + (previous >> literalShift);
            uint16_t* const table = literals + size_t(context) * 0x300;
            uint32_t symbol = 1;
            // States 7 and up mean the last packet was a match or repeat; a literal always leads
            // back to a state below 7.
            if (state >= 7) {
                if (rep0 >= available) {
                    failDistance();
                }
                // Matched literal: while the bits agree with the byte at rep0, use its tables.
                uint32_t matchByte = window[writeIndex > rep0 ? writeIndex - rep0 - 1 : writeIndex + windowSize - rep0 - 1];
                uint32_t offset = 0x100;
                do {
                    matchByte <<= 1;
                    const uint32_t matchBit = matchByte & offset;
                    const uint32_t b = rc.literalBit(table[offset + matchBit + symbol]);
                    symbol = (symbol << 1) | b;
                    // offset stays 0x100 while the decoded bit equals the match bit and drops to 0
                    // at the first difference. The remaining bits then come from the plain table
                    // in the loop below.
                    offset &= matchBit ^ ~(0u - b);
                } while (symbol < 0x100 && offset != 0);
            }
            // The matched loop reads at least one bit and so leaves symbol at 2 or more; a value
            // of 1 means it did not run.
            if (symbol == 1) {
                // A plain literal: eight bits, unrolled.
                for (int i = 0; i < 8; ++i) {
                    symbol = (symbol << 1) | rc.literalBit(table[symbol]);
                }
            } else {
                while (symbol < 0x100) {
                    symbol = (symbol << 1) | rc.literalBit(table[symbol]);
                }
            }
            window[writeIndex++] = static_cast<uint8_t>(symbol);
            available += available < windowSize ? 1 : 0;
            if (writeIndex == flushAt) {
                flush();
            }
            state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
            continue;
        }
        uint32_t length;
        if (rc.bit(probs[kIsRep + state]) == 0) {
            length = rc.length(probs + kMatchLength, positionState);
            // Lengths 2, 3 and 4 have their own slot tables; 5 and above share the fourth.
            const uint32_t lengthState = std::min<uint32_t>(length - 2, 3);
            const uint32_t slot = rc.tree(probs + kSlot + lengthState * 64, 6);
            uint32_t distance;
            if (slot < 4) {
                distance = slot;
            } else {
                // The slot holds the top two bits and the count of those below. Slot 10 gives 2 <<
                // 4 = 32 plus four tree bits, so 32 to 47. From slot 14 on, the middle bits are
                // direct and the low four use the shared align tree. Slot 63 reaches 0xFFFFFFFF at
                // most, which still fits.
                const int bits = static_cast<int>(slot / 2 - 1);
                distance = (2 | (slot & 1)) << bits;
                if (slot < 14) {
                    distance += rc.reverseTree(probs + kShortDistanceStart[slot], bits);
                } else {
                    distance += rc.direct(bits - 4) << 4;
                    distance += rc.reverseTree(probs + kAlign, 4);
                }
            }
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = distance;
            state = state < 7 ? 7 : 10;
        } else {
            bool shortRepeat = false;
            if (rc.bit(probs[kIsRepG0 + state]) == 0) {
                shortRepeat = rc.bit(probs[kIsRep0Long + state * kMaxPositionStates + positionState]) == 0;
            } else {
                // The chosen distance moves to the front and those ahead of it shift back one
                // place; picking rep2 leaves rep3 as it was.
                uint32_t distance;
                if (rc.bit(probs[kIsRepG1 + state]) == 0) {
                    distance = rep1;
                } else {
                    if (rc.bit(probs[kIsRepG2 + state]) == 0) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            if (shortRepeat) {
                length = 1;
                state = state < 7 ? 9 : 11;
            } else {
                length = rc.length(probs + kRepeatLength, positionState);
                state = state < 7 ? 8 : 11;
            }
        }
        // Checked before any byte is copied, so a match cannot run past the requested count. That
        // also keeps stored and compressed LZMA2 chunks to their declared sizes.
        if (positionBase + writeIndex + length > endPosition) {
            failMatchLength();
        }
        // Since rep0 is one less than the distance, a value equal to available would already point
        // one byte before the history.
        if (rep0 >= available) {
            failDistance();
        }
        available = std::min<uint64_t>(available + length, windowSize);
        size_t source = writeIndex > rep0 ? writeIndex - rep0 - 1 : writeIndex + windowSize - rep0 - 1;
        while (length > 0) {
            // A run ends at the flush point or where the source reaches the window end, whichever
            // comes first, so neither pointer wraps inside a copy.
            const size_t run = std::min<size_t>({length, flushAt - writeIndex, windowSize - source});
            uint8_t* const target = window + writeIndex;
            const uint8_t* const from = window + source;
            if (run <= 16 && (source + 16 <= writeIndex || source >= writeIndex + 16)) {
                // Most matches are short: a call to memcpy costs more than the copy.
                for (size_t i = 0; i < run; ++i) {
                    target[i] = from[i];
                }
            } else if (source + run <= writeIndex || source >= writeIndex + run) {
                std::memcpy(target, from, run);
            } else if (rep0 == 0) {
                // Distance one repeats a single byte.
                std::memset(target, *from, run);
            } else {
                // Overlapping: the copy repeats bytes it has just written.
                for (size_t i = 0; i < run; ++i) {
                    target[i] = from[i];
                }
            }
            writeIndex += run;
            source += run;
            length -= static_cast<uint32_t>(run);
            if (source == windowSize) {
                source = 0;
            }
            if (writeIndex == flushAt) {
                flush();
            }
        }
    }

    // Bytes since the last flush are still pending here; decodeToSink sends them.
    writeIndex_ = writeIndex;
    rc.store(input);
    state_ = state;
    reps_[0] = rep0;
    reps_[1] = rep1;
    reps_[2] = rep2;
    reps_[3] = rep3;
}

void decodeLzmaToSink(const QByteArray& properties, SevenZipByteSource& input, qint64 outSize,
                      SevenZipChunkSink& sink)
{
    if (properties.size() < 5) {
        throw FormatError(QStringLiteral("Invalid 7z LZMA properties"));
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(properties.constData());
    const LzmaProperties parsed = parseLzmaProperties(bytes[0]);
    const qint64 dictionary = qint64(bytes[1]) | (qint64(bytes[2]) << 8) | (qint64(bytes[3]) << 16)
                              | (qint64(bytes[4]) << 24);
    // No distance can reach back further than the output is long, so a window of outSize is
    // enough: a 64 MiB dictionary with 1000 bytes of output takes 1000 bytes. The window limit
    // applies to this smaller number.
    FastLzmaDecoder decoder(std::min(std::max<qint64>(dictionary, 4096), outSize));
    decoder.reset(parsed.literalContextBits, parsed.literalPositionBits, parsed.positionBits, true);
    decoder.decodeToSink(input, outSize, sink);
}

void decodeLzma2ToSink(const QByteArray& properties, SevenZipByteSource& input, qint64 outSize,
                       SevenZipChunkSink& sink)
{
    if (properties.size() != 1 || static_cast<uint8_t>(properties[0]) > 40) {
        throw FormatError(QStringLiteral("Invalid 7z LZMA2 properties"));
    }
    const int d = static_cast<uint8_t>(properties[0]);
    // Sizes alternate between 2 and 3 times a power of two: 24 gives 2 << 23, or 16 MiB, and 25
    // gives 24 MiB. 40 stands for 4 GiB less one byte.
    const qint64 dictionary = d == 40 ? qint64(0xFFFFFFFF) : qint64(2 | (d & 1)) << (d / 2 + 11);
    FastLzmaDecoder decoder(std::min(dictionary, outSize));
    qint64 produced = 0;
    auto readOrFail = [&input]() -> uint32_t {
        const int byte = input.readByte();
        if (byte < 0) {
            failEnd();
        }
        return static_cast<uint32_t>(byte);
    };
    QByteArray chunk;
    while (true) {
        const int control = input.readByte();
        // A zero byte and the end of the input both end the loop; the total checked after it
        // decides whether the data was complete.
        if (control <= 0) {
            break;
        }
        if (control == 1 || control == 2) {
            // Sizes are stored less one, high byte first, so a stored chunk holds 1 to 65536
            // bytes.
            qint64 size = qint64(readOrFail()) << 8;
            size += readOrFail();
            size += 1;
            if (control == 1) {
                decoder.reset(std::nullopt, std::nullopt, std::nullopt, true);
            }
            if (input.remaining() < size) {
                failEnd();
            }
            if (produced + size > outSize) {
                failDecodedSize();
            }
            decoder.copyToSink(input, size, sink);
            produced += size;
            continue;
        }
        if (control < 128) {
            throw FormatError(QStringLiteral("Invalid 7z LZMA2 control byte"));
        }
        // The low five control bits extend the size to 21 bits, up to 2 MiB. Control 129 followed
        // by 0 and 255 gives 65536 + 255 + 1 = 65792.
        qint64 unpacked = qint64(control & 31) << 16;
        unpacked += qint64(readOrFail()) << 8;
        unpacked += readOrFail();
        unpacked += 1;
        qint64 packed = qint64(readOrFail()) << 8;
        packed += readOrFail();
        packed += 1;
        // From 192 the chunk carries new properties, and from 224 it also clears the dictionary.
        // 160 to 191 resets under the old properties, and 128 to 159 carries on with everything.
        if (control >= 192) {
            const LzmaProperties parsed = parseLzmaProperties(static_cast<uint8_t>(readOrFail()));
            decoder.reset(parsed.literalContextBits, parsed.literalPositionBits, parsed.positionBits,
                          control >= 224);
        } else if (control >= 160) {
            decoder.reset();
        }
        if (input.remaining() < packed) {
            failEnd();
        }
        if (produced + unpacked > outSize) {
            failDecodedSize();
        }
        chunk.resize(packed);
        input.read(reinterpret_cast<uint8_t*>(chunk.data()), packed);
        // The chunk gets its own source, so the range decoder cannot read into the next chunk, and
        // input stands after the packed bytes even if some were left unread.
        SevenZipMemorySource chunkSource(reinterpret_cast<const uint8_t*>(chunk.constData()), packed);
        decoder.decodeToSink(chunkSource, unpacked, sink);
        produced += unpacked;
    }
    if (produced != outSize) {
        failDecodedSize();
    }
}

} // namespace detail
