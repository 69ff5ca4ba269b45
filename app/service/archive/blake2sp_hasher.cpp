/*
 * Computes a BLAKE2sp digest from input that may arrive in pieces of any size. The outer update
 * deals 64-byte stretches to eight leaf states in turn, guided by the running position; each leaf
 * buffers and compresses its own share. The outer finish closes the leaves in order and feeds
 * their digests to a root state. Finishing changes the states, so a hasher serves one message.
 */
#include "app/service/archive/blake2sp_hasher.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::array<uint32_t, 8> kIv = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                         0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

// Row by row, the order in which a round takes the sixteen message words. Each row is a
// permutation of 0 to 15, so every word enters once per round, and the ten rows make the ten
// rounds.
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// The bit count must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined.
constexpr uint32_t rotr(uint32_t value, int bits)
{
    return (value >> bits) | (value << (32 - bits));
}

// Assembles the word byte by byte, so the result does not depend on the host's byte order: 01 02
// 03 04 gives 0x04030201.
uint32_t load32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr int kLeaves = 8;
constexpr int kBlock = 64;

} // namespace

Blake2spHasher::Blake2s::Blake2s(uint8_t fanout, uint8_t depth, uint32_t nodeOffset, uint8_t nodeDepth,
                                 uint8_t innerLength, bool lastNode)
    : lastNode_(lastNode)
{
    // The parameter block: digest length 32, no key, the tree shape, no leaf length, salt
    // or personalisation.
    const uint32_t words[8] = {32u | (uint32_t(fanout) << 16) | (uint32_t(depth) << 24), 0, nodeOffset,
                               (uint32_t(nodeDepth) << 16) | (uint32_t(innerLength) << 24), 0, 0, 0, 0};
    // The tree shape enters the digest only here. For the leaves and the root the first word is
    // 0x02080020: depth 2, fanout 8, digest length 32.
    for (int i = 0; i < 8; ++i) {
        h_[i] = kIv[i] ^ words[i];
    }
}

// counter_ must already include this block's bytes, so both callers advance it first.
void Blake2spHasher::Blake2s::compress(const uint8_t* block, bool last)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = load32(block + 4 * i);
    }
    uint32_t v[16];
    std::copy(h_.begin(), h_.end(), v);
    std::copy(kIv.begin(), kIv.end(), v + 8);
    v[12] ^= uint32_t(counter_);
    v[13] ^= uint32_t(counter_ >> 32);
    if (last) {
        // Inverting this word marks the final block of a state; the next one is inverted as well
        // only for the last node of a tree level.
        v[14] = ~v[14];
        if (lastNode_) {
            v[15] = ~v[15];
        }
    }
    auto g = [&v](int a, int b, int c, int d, uint32_t x, uint32_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + y;
        v[d] = rotr(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 7);
    };
    // The first four calls mix the columns of the 4 by 4 state, the next four its diagonals. The
    // diagonal calls use the column results, so the two groups cannot be swapped.
    for (const auto& s : kSigma) {
        g(0, 4, 8, 12, m[s[0]], m[s[1]]);
        g(1, 5, 9, 13, m[s[2]], m[s[3]]);
        g(2, 6, 10, 14, m[s[4]], m[s[5]]);
        g(3, 7, 11, 15, m[s[6]], m[s[7]]);
        g(0, 5, 10, 15, m[s[8]], m[s[9]]);
        g(1, 6, 11, 12, m[s[10]], m[s[11]]);
        g(2, 7, 8, 13, m[s[12]], m[s[13]]);
        g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) {
        h_[i] ^= v[i] ^ v[i + 8];
    }
}

void Blake2spHasher::Blake2s::update(const uint8_t* data, size_t size)
{
    // A full block stays buffered until more input shows it is not the last one.
    while (size > 0) {
        if (buffered_ == kBlock) {
            counter_ += kBlock;
            compress(buffer_.data(), false);
            buffered_ = 0;
        }
        const size_t take = std::min(size, size_t(kBlock) - buffered_);
        std::memcpy(buffer_.data() + buffered_, data, take);
        buffered_ += take;
        data += take;
        size -= take;
    }
}

std::array<uint8_t, 32> Blake2spHasher::Blake2s::finish()
{
    // Only real bytes are counted, not the zero padding, so a message and the same message with
    // zeros appended give different digests. Empty input still compresses one block of zeros, with
    // a count of 0.
    counter_ += buffered_;
    std::fill(buffer_.begin() + buffered_, buffer_.end(), 0);
    compress(buffer_.data(), true);
    std::array<uint8_t, 32> out{};
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b) {
            out[4 * i + b] = uint8_t(h_[i] >> (8 * b));
        }
    }
    return out;
}

// The node offset numbers the leaves 0 to 7, so equal data in two leaves gives different digests;
// only leaf 7 carries the last-node mark.
Blake2spHasher::Blake2spHasher()
    : leaves_{Blake2s(kLeaves, 2, 0, 0, 32, false), Blake2s(kLeaves, 2, 1, 0, 32, false),
              Blake2s(kLeaves, 2, 2, 0, 32, false), Blake2s(kLeaves, 2, 3, 0, 32, false),
              Blake2s(kLeaves, 2, 4, 0, 32, false), Blake2s(kLeaves, 2, 5, 0, 32, false),
              Blake2s(kLeaves, 2, 6, 0, 32, false), Blake2s(kLeaves, 2, 7, 0, 32, true)}
{
}

void Blake2spHasher::update(const char* data, qsizetype size)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    while (size > 0) {
        const qsizetype inBlock = qsizetype(position_ % kBlock);
        const qsizetype take = std::min<qsizetype>(size, kBlock - inBlock);
        // At position 500 the stretch belongs to leaf 7 (500 / 64) with 52 bytes already in it, so
        // at most 12 are taken; position 512 starts again at leaf 0.
        leaves_[(position_ / kBlock) % kLeaves].update(bytes, size_t(take));
        position_ += uint64_t(take);
        bytes += take;
        size -= take;
    }
}

QByteArray Blake2spHasher::finish()
{
    // The root sits alone at node depth 1, so it has offset 0 and is the last node of its level.
    Blake2s root(kLeaves, 2, 0, 1, 32, true);
    // Leaves that received no input take part too: a message under 64 bytes fills only leaf 0, yet
    // the root still hashes 8 * 32 = 256 bytes.
    for (Blake2s& leaf : leaves_) {
        const std::array<uint8_t, 32> digest = leaf.finish();
        root.update(digest.data(), digest.size());
    }
    const std::array<uint8_t, 32> digest = root.finish();
    return QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size()));
}
