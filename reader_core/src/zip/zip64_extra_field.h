#pragma once

#include <QByteArray>

// The three sizes of a central-directory record after the ZIP64 extended-information field
// (id 1) has replaced those whose 32-bit field was 0xFFFFFFFF.
struct Zip64Sizes {
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    qint64 localHeaderOffset = 0;
};

// Walks the extra field at [start, start + length) of `bytes`. Fails with a RangeError
// when a block's declared size reaches past the end of the bytes.
Zip64Sizes parseZip64ExtraField(const QByteArray& bytes, qsizetype start, qsizetype length, qint64 compressedSize,
                                qint64 uncompressedSize, qint64 localHeaderOffset);
