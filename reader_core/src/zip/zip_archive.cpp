#include "reader_core/src/zip/zip_archive.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/zip/zip_entry_error.h"
#include "reader_core/src/zip/zip_inflater.h"

#include <QStringDecoder>

#include <zlib.h>

namespace detail {

quint16 readLe16(const char* data)
{
    const auto* b = reinterpret_cast<const uchar*>(data);
    return static_cast<quint16>(b[0] | (b[1] << 8));
}

quint32 readLe32(const char* data)
{
    const auto* b = reinterpret_cast<const uchar*>(data);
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
using detail::readLe64;

namespace {

constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint32 kZip64End = 0x06064b50;
constexpr quint32 kDirectoryHeader = 0x02014b50;
constexpr quint32 kLocalHeader = 0x04034b50;
constexpr qint64 kMaxComment = 65535;

[[noreturn]] void broken(const QString& message, const QString& path)
{
    throw FormatError(message, path);
}

QString entryName(const QByteArray& raw, bool utf8Flag)
{
    if (!utf8Flag) {
        QStringDecoder strict(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString decoded = strict.decode(raw);
        if (!strict.hasError()) {
            return decoded;
        }
        return QString::fromLatin1(raw);
    }
    return QString::fromUtf8(raw);
}

} // namespace

ZipArchive ZipArchive::open(const QString& path, const DirectoryFilter& filter)
{
    ZipArchive archive(RandomAccessFile::open(path));
    const qint64 length = archive.file_.length();
    const qint64 tailStart = std::max<qint64>(0, length - (22 + kMaxComment));
    const QByteArray tail = archive.file_.read(tailStart, length - tailStart);
    qsizetype end = -1;
    for (qsizetype i = tail.size() - 22; i >= 0; --i) {
        if (readLe32(tail.constData() + i) == kEndOfDirectory) {
            end = i;
            break;
        }
    }
    if (end < 0) {
        broken(QStringLiteral("Not a ZIP archive: no end of central directory"), path);
    }
    const char* record = tail.constData() + end;
    quint64 count = readLe16(record + 10);
    quint64 directorySize = readLe32(record + 12);
    quint64 directoryOffset = readLe32(record + 16);
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        const qint64 locatorAt = tailStart + end - 20;
        const QByteArray locator = locatorAt >= 0 ? archive.file_.read(locatorAt, 20) : QByteArray();
        if (locator.size() == 20 && readLe32(locator.constData()) == kZip64Locator) {
            const auto zip64At = static_cast<qint64>(readLe64(locator.constData() + 8));
            const QByteArray zip64 = zip64At >= 0 && zip64At < length ? archive.file_.read(zip64At, 56) : QByteArray();
            if (zip64.size() < 56 || readLe32(zip64.constData()) != kZip64End) {
                broken(QStringLiteral("Invalid ZIP64 end of central directory"), path);
            }
            count = readLe64(zip64.constData() + 32);
            directorySize = readLe64(zip64.constData() + 40);
            directoryOffset = readLe64(zip64.constData() + 48);
        }
    }
    if (directoryOffset > static_cast<quint64>(length) || directorySize > static_cast<quint64>(length) - directoryOffset) {
        broken(QStringLiteral("ZIP central directory lies outside the file"), path);
    }
    QByteArray directory = archive.file_.read(static_cast<qint64>(directoryOffset), static_cast<qint64>(directorySize));
    if (filter) {
        directory = filter(directory);
    }
    const char* data = directory.constData();
    const qsizetype size = directory.size();
    qsizetype pos = 0;
    // Every header is at least 46 bytes, which bounds the count a hostile record can claim.
    archive.entries_.reserve(static_cast<qsizetype>(std::min<quint64>(count, static_cast<quint64>(size / 46))));
    while (pos + 4 <= size && readLe32(data + pos) == kDirectoryHeader) {
        if (pos + 46 > size) {
            broken(QStringLiteral("Truncated ZIP directory header"), path);
        }
        const char* h = data + pos;
        const quint16 nameLength = readLe16(h + 28);
        const quint16 extraLength = readLe16(h + 30);
        const quint16 commentLength = readLe16(h + 32);
        if (pos + 46 + nameLength + extraLength + commentLength > size) {
            broken(QStringLiteral("Truncated ZIP directory entry"), path);
        }
        ZipEntry entry;
        entry.flags = readLe16(h + 8);
        entry.method = readLe16(h + 10);
        entry.crc32 = readLe32(h + 16);
        quint64 compressed = readLe32(h + 20);
        quint64 uncompressed = readLe32(h + 24);
        quint64 offset = readLe32(h + 42);
        entry.name = entryName(QByteArray(h + 46, nameLength), (entry.flags & 0x800) != 0);
        // ZIP64 sizes and offset, present only for the fields that overflowed.
        const char* extra = h + 46 + nameLength;
        for (int e = 0; e + 4 <= extraLength;) {
            const quint16 id = readLe16(extra + e);
            const quint16 dataSize = readLe16(extra + e + 2);
            if (e + 4 + dataSize > extraLength) {
                break;
            }
            if (id == 0x0001) {
                int field = e + 4;
                auto take = [&](quint64& value) {
                    if (value == 0xFFFFFFFF && field + 8 <= e + 4 + dataSize) {
                        value = readLe64(extra + field);
                        field += 8;
                    }
                };
                take(uncompressed);
                take(compressed);
                take(offset);
            }
            e += 4 + dataSize;
        }
        entry.compressedSize = static_cast<qint64>(std::min<quint64>(compressed, INT64_MAX));
        entry.uncompressedSize = static_cast<qint64>(std::min<quint64>(uncompressed, INT64_MAX));
        entry.localHeaderOffset = static_cast<qint64>(std::min<quint64>(offset, INT64_MAX));
        archive.entries_.append(std::move(entry));
        pos += 46 + nameLength + extraLength + commentLength;
    }
    return archive;
}

qint64 ZipArchive::dataOffset(const ZipEntry& entry) const
{
    const QByteArray local = file_.read(entry.localHeaderOffset, 30);
    if (local.size() < 30 || readLe32(local.constData()) != kLocalHeader) {
        throw ZipEntryError(QStringLiteral("Missing ZIP local header"), entry.name);
    }
    const qint64 start = entry.localHeaderOffset + 30 + readLe16(local.constData() + 26) + readLe16(local.constData() + 28);
    if (entry.compressedSize > file_.length() - start) {
        throw ZipEntryError(QStringLiteral("ZIP entry data lies outside the file"), entry.name);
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
        constexpr qint64 chunk = 262144;
        for (qint64 done = 0; done < entry.compressedSize && !inflater.finished(); done += chunk) {
            out += inflater.feed(file_.read(start + done, std::min(chunk, entry.compressedSize - done)));
        }
        if (!inflater.finished()) {
            throw ZipEntryError(QStringLiteral("Truncated deflate data"), entry.name);
        }
    } else {
        throw UnsupportedError(QStringLiteral("Unsupported ZIP compression method %1: ").arg(entry.method) + entry.name);
    }
    if (out.size() != entry.uncompressedSize) {
        throw ZipEntryError(QStringLiteral("ZIP entry size differs from its directory"), entry.name);
    }
    const quint32 crc = static_cast<quint32>(::crc32_z(0L, reinterpret_cast<const Bytef*>(out.constData()),
                                                      static_cast<z_size_t>(out.size())));
    if (crc != entry.crc32) {
        throw ZipEntryError(QStringLiteral("ZIP entry CRC-32 differs from its directory"), entry.name);
    }
    return out;
}
