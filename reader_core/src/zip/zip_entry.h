#pragma once

#include <QString>

// One record of a ZIP central directory.
struct ZipEntry {
    QString name;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc32 = 0;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    qint64 localHeaderOffset = 0;

    static constexpr quint16 stored = 0;
    static constexpr quint16 deflated = 8;

    bool isDirectory() const { return name.endsWith(QLatin1Char('/')); }
    bool isEncrypted() const { return (flags & 0x1) != 0; }
};
