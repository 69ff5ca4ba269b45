#pragma once

#include <QString>

// One record of a ZIP central directory. Sizes and offset are 64-bit, from the ZIP64 field
// where a 32-bit field holds 0xFFFFFFFF.
struct ZipEntry {
    QString name;
    quint16 flags = 0;
    quint16 method = 0;
    // 0: the result is not checked (encrypted entries only).
    quint32 crc32 = 0;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    qint64 localHeaderOffset = 0;
    // Where the room of this entry ends: the next local header in file order, or the central
    // directory. Its header and data must fit before it, so entries that overlap (one stream
    // claimed by several records) are refused instead of written again and again. Equal to
    // localHeaderOffset for a record that shares its offset with an earlier one.
    qint64 roomEnd = 0;

    static constexpr quint16 stored = 0;
    static constexpr quint16 deflated = 8;
    static constexpr quint16 winZipAes = 99;

    bool isDirectory() const { return name.endsWith(QLatin1Char('/')); }
    // Bit 0 of the flags, or the WinZip AES method.
    bool isEncrypted() const { return (flags & 0x1) != 0 || method == winZipAes; }
};
