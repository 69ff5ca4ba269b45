/*
 * Derives keys from passwords, decrypts CBC data and turns plain checksums into their keyed form,
 * using OpenSSL for the primitives. The RAR 5 derivation yields three values: the AES key for
 * aesCbcDecrypt, the HMAC key that both tweak functions take, and a check value to compare with
 * the stored one. The RAR 4 derivation yields the key and the IV together. No state is kept
 * between calls, so a caller that needs the same key again has to hold on to it.
 */
#include "app/service/archive/rar_crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace RarCrypto {

namespace {

// These deleters let unique_ptr free the OpenSSL contexts on every way out, exceptions included.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

using Digest = std::array<unsigned char, 32>;

Digest hmacSha256(const QByteArray& key, const unsigned char* data, size_t size)
{
    Digest out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()), data, size, out.data(), &length);
    return out;
}

} // namespace

Rar4Key deriveRar4Key(const QString& password, const QByteArray& salt)
{
    constexpr int rounds = 0x40000;
    QByteArray raw;
    // Each UTF-16 unit goes in low byte first, so "A" adds 41 00; a character outside the basic
    // plane adds its two surrogates.
    for (QChar c : password) {
        raw.append(static_cast<char>(c.unicode() & 0xFF));
        raw.append(static_cast<char>(c.unicode() >> 8));
    }
    raw.append(salt);

    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    std::unique_ptr<EVP_MD_CTX, DigestFree> copy(EVP_MD_CTX_new());
    EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr);
    Rar4Key result;
    result.iv.resize(16);
    unsigned char digest[SHA_DIGEST_LENGTH];
    unsigned int length = 0;
    for (int i = 0; i < rounds; ++i) {
        EVP_DigestUpdate(context.get(), raw.constData(), static_cast<size_t>(raw.size()));
        // The round number as three little-endian bytes; the last round, 0x3FFFF, gives FF FF 03.
        const unsigned char counter[3] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
                                          static_cast<unsigned char>(i >> 16)};
        EVP_DigestUpdate(context.get(), counter, 3);
        // True every 16384 rounds, from round 0 to round 245760, which makes 16 IV bytes. Each is
        // the last byte of the SHA-1 over all input so far. Finalizing ends a context, so it is
        // done on a copy and the running hash goes on.
        if (i % (rounds / 16) == 0) {
            EVP_MD_CTX_copy_ex(copy.get(), context.get());
            EVP_DigestFinal_ex(copy.get(), digest, &length);
            result.iv[i / (rounds / 16)] = static_cast<char>(digest[19]);
        }
    }
    EVP_DigestFinal_ex(context.get(), digest, &length);
    result.key.resize(16);
    // The key is the first four digest words, each in little-endian order.
    for (int word = 0; word < 4; ++word) {
        // Reverses the bytes within a word: key bytes 0 to 3 are digest bytes 3, 2, 1, 0.
        for (int byte = 0; byte < 4; ++byte) {
            result.key[word * 4 + byte] = static_cast<char>(digest[word * 4 + 3 - byte]);
        }
    }
    return result;
}

Rar5Key deriveRar5Key(const QString& password, const QByteArray& salt, int log2Count)
{
    const QByteArray passwordBytes = password.toUtf8();
    QByteArray first = salt;
    // The big-endian block number 1 of PBKDF2. One block gives 32 bytes, which is all that is
    // needed.
    first.append('\0').append('\0').append('\0').append('\x01');
    Digest u = hmacSha256(passwordBytes, reinterpret_cast<const unsigned char*>(first.constData()),
                          static_cast<size_t>(first.size()));
    Digest acc = u;
    const qint64 rounds = qint64(1) << log2Count;
    Rar5Key result;
    auto take = [&acc]() { return QByteArray(reinterpret_cast<const char*>(acc.data()), 32); };
    // acc holds the XOR of i HMAC values when round i begins, so the tests come before the next
    // HMAC. With log2Count 15 the key is taken at 32768 values, hashKey at 32784, and the loop
    // ends with 32800 in acc for the check value.
    for (qint64 i = 1; i < rounds + 32; ++i) {
        if (i == rounds) {
            result.key = take();
        } else if (i == rounds + 16) {
            result.hashKey = take();
        }
        u = hmacSha256(passwordBytes, u.data(), u.size());
        for (size_t k = 0; k < acc.size(); ++k) {
            acc[k] ^= u[k];
        }
    }
    if (rounds == 1) {
        // Not reachable with real archives (the count is at least 2^0 only in theory).
        result.key = result.key.isEmpty() ? take() : result.key;
    }
    result.checkValue = QByteArray(8, '\0');
    // Folds 32 bytes into 8: byte 0 is the XOR of bytes 0, 8, 16 and 24.
    for (int k = 0; k < 32; ++k) {
        result.checkValue[k % 8] = static_cast<char>(result.checkValue[k % 8] ^ static_cast<char>(acc[k]));
    }
    return result;
}

bool checkValueIntact(const QByteArray& stored12)
{
    if (stored12.size() != 12) {
        return false;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(stored12.constData()), 8, digest);
    // Compares the digest's first four bytes with stored bytes 8 to 11. This tells whether the
    // stored value is undamaged, not whether a password is right.
    return std::equal(digest, digest + 4, reinterpret_cast<const unsigned char*>(stored12.constData()) + 8);
}

QByteArray aesCbcDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& data)
{
    if (data.size() % 16 != 0 || iv.size() != 16) {
        throw std::invalid_argument("AES block size");
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
    // Any key that is not 16 bytes is used as AES-256, so it must have 32.
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    EVP_DecryptInit_ex(context.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(iv.constData()));
    // With padding on, OpenSSL would hold back the last block; with it off, one update yields all
    // the data and no final call is needed.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    QByteArray out(data.size(), Qt::Uninitialized);
    int written = 0;
    if (data.size() > 0) {
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                          reinterpret_cast<const unsigned char*>(data.constData()), static_cast<int>(data.size()));
    }
    return out;
}

quint32 tweakCrc32(const QByteArray& hashKey, quint32 crc)
{
    const unsigned char raw[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                  static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
    const Digest digest = hmacSha256(hashKey, raw, 4);
    quint32 result = 0;
    for (int i = 0; i < 32; ++i) {
        // Byte i of the digest lands in byte i mod 4 of the result, which XORs eight little-endian
        // words into one.
        result ^= static_cast<quint32>(digest[i]) << ((i & 3) * 8);
    }
    return result;
}

QByteArray tweakBlake2(const QByteArray& hashKey, const QByteArray& digest)
{
    const Digest mac = hmacSha256(hashKey, reinterpret_cast<const unsigned char*>(digest.constData()),
                                  static_cast<size_t>(digest.size()));
    return QByteArray(reinterpret_cast<const char*>(mac.data()), static_cast<qsizetype>(mac.size()));
}

} // namespace RarCrypto
