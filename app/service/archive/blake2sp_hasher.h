#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

// BLAKE2sp: eight BLAKE2s-256 leaves over the 64-byte blocks of the input taken in turn,
// and a root BLAKE2s over their digests, with the tree parameters of the published
// definition. OpenSSL offers BLAKE2s only with the plain parameter block, so the tree
// parameters need this compression of our own; OpenSSL's BLAKE2s-256 is its test oracle.
class Blake2spHasher {
public:
    Blake2spHasher();

    void update(const char* data, qsizetype size);
    // The 32-byte digest; the hasher is spent afterwards.
    QByteArray finish();

    // One BLAKE2s-256 state; public for the plain-parameter check against OpenSSL.
    class Blake2s {
    public:
        // fanout 1 and depth 1 give plain BLAKE2s-256.
        Blake2s(uint8_t fanout, uint8_t depth, uint32_t nodeOffset, uint8_t nodeDepth, uint8_t innerLength,
                bool lastNode);
        void update(const uint8_t* data, size_t size);
        std::array<uint8_t, 32> finish();

    private:
        void compress(const uint8_t* block, bool last);

        std::array<uint32_t, 8> h_{};
        std::array<uint8_t, 64> buffer_{};
        size_t buffered_ = 0;
        uint64_t counter_ = 0;
        bool lastNode_ = false;
    };

private:
    std::array<Blake2s, 8> leaves_;
    uint64_t position_ = 0;
};
