#include "app/service/archive/blake2sp_hasher.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace {

QByteArray sample(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = char((i * 131 + 7) & 0xFF);
    }
    return bytes;
}

QByteArray opensslBlake2s(const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_blake2s256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

} // namespace

// The tree itself is checked against the digests real RAR 5 archives record (every entry of
// rar5-blake.rar and rar5-psw-blake.rar is verified by the entry decoder's tests).
TEST(Blake2spHasher, ItsBlake2sWithPlainParametersMatchesOpenSsl)
{
    // Around the block edges, where the last block must be kept back for the final flag.
    for (const int size : {0, 1, 63, 64, 65, 128, 1000}) {
        Blake2spHasher::Blake2s plain(1, 1, 0, 0, 0, false);
        const QByteArray data = sample(size);
        // Fed in uneven pieces, so buffering across calls counts too.
        for (int at = 0; at < size; at += 37) {
            plain.update(reinterpret_cast<const uint8_t*>(data.constData()) + at, size_t(std::min(37, size - at)));
        }
        const auto digest = plain.finish();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(digest.data()), 32), opensslBlake2s(data)) << size;
    }
}
