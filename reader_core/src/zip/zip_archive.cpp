/*
 * Opens an archive by loading its central directory, then extracts entries on demand through the
 * records found there. Extraction first locates the data through the local header, then copies or
 * inflates it, and returns it only when size and CRC-32 match the record. The little-endian
 * readers here also serve the directory and ZIP64 parsers; they check no bounds, so callers must
 * make sure the bytes exist.
 */
#include "reader_core/src/zip/zip_archive.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/zip/zip_central_directory.h"
#include "reader_core/src/zip/zip_crc32.h"
#include "reader_core/src/zip/zip_entry_error.h"
#include "reader_core/src/zip/zip_inflater.h"

#include <algorithm>

namespace detail {

quint16 readLe16(const char* data)
{
    const auto* b = reinterpret_cast<const uchar*>(data);
    return static_cast<quint16>(b[0] | (b[1] << 8));
}

quint32 readLe32(const char* data)
{
    const auto* b = reinterpret_cast<const uchar*>(data);
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<quint32>(b[0]) | (static_cast<quint32>(b[1]) << 8) | (static_cast<quint32>(b[2]) << 16)
           | (static_cast<quint32>(b[3]) << 24);
}

quint64 readLe64(const char* data)
{
    return static_cast<quint64>(readLe32(data)) | (static_cast<quint64>(readLe32(data + 4)) << 32);
}

} // namespace detail

using detail::readLe16;
using detail::readLe32;

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
// Past this an entry's buffer grows as it inflates.
constexpr qint64 kMaxReserve = 256LL * 1024 * 1024;

} // namespace

ZipArchive ZipArchive::open(const QString& path, const DirectoryFilter& filter)
{
    ZipArchive archive(RandomAccessFile::open(path));
    ZipCentralDirectory directory = ZipCentralDirectory::read(archive.file_, path, INT64_MAX, filter);
    // The parse keeps the entries before a damaged record, but an archive opened here is refused
    // as a whole.
    if (directory.truncated) {
        throw FormatError(QStringLiteral("Truncated ZIP directory entry"), path);
    }
    archive.entries_ = std::move(directory.entries);
    return archive;
}

qint64 ZipArchive::dataOffset(const ZipEntry& entry) const
{
    const QByteArray local = file_.read(entry.localHeaderOffset, 30);
    if (local.size() < 30 || readLe32(local.constData()) != kLocalHeader) {
        throw ZipEntryError(QStringLiteral("Missing ZIP local header"), entry.name);
    }
    // The name and extra lengths come from the local header, since they may differ from those in
    // the directory. An offset of 1000 with an 8-byte name and 20 extra bytes puts the data at
    // 1058.
    const qint64 start = entry.localHeaderOffset + 30 + readLe16(local.constData() + 26) + readLe16(local.constData() + 28);
    // Subtracting on this side avoids overflow when compressedSize was clamped to INT64_MAX.
    if (entry.compressedSize > file_.length() - start) {
        throw ZipEntryError(QStringLiteral("ZIP entry data lies outside the file"), entry.name);
    }
    // A record that shares its offset with an earlier one has no room, so the difference is
    // negative and even an empty entry fails.
    if (entry.compressedSize > entry.roomEnd - start) {
        throw ZipEntryError(QStringLiteral("ZIP entry overlaps another entry"), entry.name);
    }
    return start;
}

QByteArray ZipArchive::extract(const ZipEntry& entry) const
{
    if (entry.isEncrypted()) {
        throw UnsupportedError(QStringLiteral("Encrypted ZIP entry: ") + entry.name);
    }
    const qint64 start = dataOffset(entry);
    QByteArray out;
    if (entry.method == ZipEntry::stored) {
        if (entry.compressedSize != entry.uncompressedSize) {
            throw ZipEntryError(QStringLiteral("Stored ZIP entry sizes differ"), entry.name);
        }
        out = file_.read(start, entry.compressedSize);
    } else if (entry.method == ZipEntry::deflated) {
        ZipInflater inflater(entry.uncompressedSize);
        // One buffer of the declared size, unless that is more than the compressed bytes can
        // make or than a buffer is let reserve ahead: a lie then costs no memory of its own.
        out.reserve(qsizetype(std::min({entry.uncompressedSize, ZipInflater::maxInflatedSize(entry.compressedSize),
                                        kMaxReserve})));
        constexpr qint64 chunk = 262144;
        // Input goes in pieces of 256 KiB, so the compressed data is never held whole. Bytes left
        // after the end of the deflate stream are ignored.
        for (qint64 done = 0; done < entry.compressedSize && !inflater.finished(); done += chunk) {
            inflater.feed(file_.read(start + done, std::min(chunk, entry.compressedSize - done)), out);
        }
        if (!inflater.finished()) {
            throw ZipEntryError(QStringLiteral("Truncated deflate data"), entry.name);
        }
    } else {
        throw UnsupportedError(QStringLiteral("Unsupported ZIP compression method %1: ").arg(entry.method) + entry.name);
    }
    // Catches a short read of a stored entry and a deflate stream that ends early; the inflater
    // itself throws on one that runs over.
    if (out.size() != entry.uncompressedSize) {
        throw ZipEntryError(QStringLiteral("ZIP entry size differs from its directory"), entry.name);
    }
    const quint32 crc = zipCrc32(0, out.constData(), out.size());
    if (crc != entry.crc32) {
        throw ZipEntryError(QStringLiteral("ZIP entry CRC-32 differs from its directory"), entry.name);
    }
    return out;
}
