/*
 * Replaces the 32-bit sizes and offset of a central-directory record with their 64-bit values,
 * walking the record's extra blocks until the one with id 1. The caller's values go in first and
 * come back unchanged when there is no such block.
 */
#include "reader_core/src/zip/zip64_extra_field.h"

#include "reader_core/src/zip/zip_archive.h"

#include "platform/tarvo_error.h"

namespace {

constexpr qint64 kMarker = 0xFFFFFFFFLL;

} // namespace

Zip64Sizes parseZip64ExtraField(const QByteArray& bytes, qsizetype start, qsizetype length, qint64 compressedSize,
                                qint64 uncompressedSize, qint64 localHeaderOffset)
{
    Zip64Sizes sizes{compressedSize, uncompressedSize, localHeaderOffset};
    const qsizetype end = start + length;
    qsizetype pos = start;
    while (pos + 4 <= end && pos + 4 <= bytes.size()) {
        const quint16 id = detail::readLe16(bytes.constData() + pos);
        const quint16 size = detail::readLe16(bytes.constData() + pos + 2);
        const qsizetype dataStart = pos + 4;
        if (dataStart + size > bytes.size()) {
            throw RangeError(QStringLiteral("ZIP64 extra field runs past the end of the central directory"));
        }
        if (id != 1) {
            pos = dataStart + size;
            continue;
        }
        qsizetype field = dataStart;
        const qsizetype blockEnd = dataStart + size;
        // Each 64-bit value is read only when it fits; values are kept as signed 64-bit, a
        // value above the signed range comes back as-is for the caller's bound checks.
        auto take = [&](qint64& value) {
            if (value == kMarker && field + 8 <= blockEnd) {
                value = static_cast<qint64>(detail::readLe64(bytes.constData() + field));
                field += 8;
            }
        };
        // The format fixes this order, and a value without the marker takes no room in the block.
        // With uncompressedSize 500 and the other two at 0xFFFFFFFF, compressedSize comes from
        // data bytes 0 to 7 and localHeaderOffset from bytes 8 to 15.
        take(sizes.uncompressedSize);
        take(sizes.compressedSize);
        take(sizes.localHeaderOffset);
        break;
    }
    return sizes;
}
