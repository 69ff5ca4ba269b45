/*
 * Reads and writes 16, 32 and 64-bit integers lowest byte first, byte by byte, so the result
 * depends on neither the machine's byte order nor the alignment of the data.
 */
#pragma once

#include <QByteArray>

// Little-endian fields of ZIP records. Callers check the bounds first.
namespace ZipBytes {

inline quint16 u16(const char* data)
{
    // Plain char may be signed; without the cast a byte such as 0xFF would spread ones over the
    // upper bits. Bytes 34 12 give 0x1234.
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    return static_cast<quint16>(b[0] | (b[1] << 8));
}

inline quint32 u32(const char* data)
{
    const auto* b = reinterpret_cast<const unsigned char*>(data);
    // Each byte is widened before its shift, so the top one can't run into the sign bit of int.
    return static_cast<quint32>(b[0]) | (static_cast<quint32>(b[1]) << 8) | (static_cast<quint32>(b[2]) << 16) |
           (static_cast<quint32>(b[3]) << 24);
}

inline quint64 u64(const char* data)
{
    return static_cast<quint64>(u32(data)) | (static_cast<quint64>(u32(data + 4)) << 32);
}

inline quint16 u16(const QByteArray& bytes, qsizetype pos) { return u16(bytes.constData() + pos); }
inline quint32 u32(const QByteArray& bytes, qsizetype pos) { return u32(bytes.constData() + pos); }
inline quint64 u64(const QByteArray& bytes, qsizetype pos) { return u64(bytes.constData() + pos); }

// Overwrites bytes in place, so the array must already reach past pos + 1; the append functions
// grow it instead.
inline void putU16(QByteArray& bytes, qsizetype pos, quint16 value)
{
    bytes[pos] = static_cast<char>(value & 0xFF);
    bytes[pos + 1] = static_cast<char>(value >> 8);
}

inline void putU32(QByteArray& bytes, qsizetype pos, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[pos + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

inline void appendU16(QByteArray& bytes, quint16 value)
{
    bytes.append(static_cast<char>(value & 0xFF));
    bytes.append(static_cast<char>(value >> 8));
}

inline void appendU32(QByteArray& bytes, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

inline void appendU64(QByteArray& bytes, quint64 value)
{
    // Low half first, matching the order u64 reads.
    appendU32(bytes, static_cast<quint32>(value & 0xFFFFFFFFu));
    appendU32(bytes, static_cast<quint32>(value >> 32));
}

} // namespace ZipBytes
