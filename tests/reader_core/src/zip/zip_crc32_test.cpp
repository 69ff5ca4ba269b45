#include "reader_core/src/zip/zip_crc32.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <zlib.h>

#include <gtest/gtest.h>

namespace {

quint32 zlibCrc(quint32 crc, const char* data, qsizetype size)
{
    return static_cast<quint32>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

QByteArray noise(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(11);
    for (char& byte : bytes) {
        byte = static_cast<char>(random.bounded(256));
    }
    return bytes;
}

// Lengths around the point where folding starts and around each lane and block edge, at
// every alignment, from a fresh start and from an earlier value.
TEST(ZipCrc32, AgreesWithZlibAtEveryLengthAlignmentAndStart)
{
    const QByteArray bytes = noise(70000);
    const qsizetype lengths[] = {0, 1, 15, 16, 63, 64, 65, 255, 256, 257, 271, 272, 319, 320, 321, 1000, 4096, 65536};
    for (const quint32 start : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
        for (const qsizetype length : lengths) {
            for (qsizetype offset = 0; offset < 16; ++offset) {
                const char* at = bytes.constData() + offset;
                ASSERT_EQ(zipCrc32(start, at, length), zlibCrc(start, at, length))
                    << "start " << start << " length " << length << " offset " << offset;
            }
        }
    }
}

TEST(ZipCrc32, ContinuesAcrossPiecesAsInOneCall)
{
    const QByteArray bytes = noise(300000);
    const quint32 whole = zlibCrc(0, bytes.constData(), bytes.size());
    for (const qsizetype piece : {1, 100, 256, 4099, 262144}) {
        quint32 crc = 0;
        for (qsizetype done = 0; done < bytes.size(); done += piece) {
            crc = zipCrc32(crc, bytes.constData() + done, std::min(piece, bytes.size() - done));
        }
        EXPECT_EQ(crc, whole) << "pieces of " << piece;
    }
}

// Zeros and all-ones lanes cancel in the folding if a factor is wrong.
TEST(ZipCrc32, AgreesWithZlibOnUniformData)
{
    for (const char fill : {'\0', '\xFF'}) {
        const QByteArray bytes(5000, fill);
        EXPECT_EQ(zipCrc32(0, bytes.constData(), bytes.size()), zlibCrc(0, bytes.constData(), bytes.size()));
    }
}

} // namespace
