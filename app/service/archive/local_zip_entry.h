#pragma once

#include <QString>

// One record of a ZIP central directory. Sizes and offset are 64-bit, from the ZIP64 field
// where a 32-bit field holds 0xFFFFFFFF.
struct LocalZipEntry {
    QString name;
    quint16 flags = 0;
    quint16 method = 0;
    // 0: the result is not checked.
    quint32 crc32 = 0;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    qint64 localHeaderOffset = 0;

    bool isDirectory() const { return name.endsWith(u'/'); }
    // Bit 0 of the flags, or the WinZip AES method.
    bool isEncrypted() const { return (flags & 1u) != 0 || method == 99; }
};
