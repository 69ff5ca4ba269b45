/*
 * Writes a ZIP archive of uncompressed entries straight to a file. The calls go open, then addFile
 * for each entry, then close, which appends the central directory from the entries remembered on
 * the way. Each local header goes out before its data with placeholders, and addFile seeks back to
 * fill in the CRC and sizes. All steps share the file position, which must stand at the end of the
 * archive between calls. ZIP64 fields are added only where a value does not fit the classic ones.
 */
#include "app/service/archive/zip_store_writer.h"

#include "app/service/archive/zip_bytes.h"

#include "platform/file_system_error.h"

#include <zlib.h>

namespace {

// The largest 32-bit value is itself the marker for "see the ZIP64 field", so a size or offset
// equal to it already counts as too big; hence the >= tests.
constexpr qint64 kLimit32 = 0xFFFFFFFFLL;
constexpr qint64 kBuffer = 64 * 1024;

bool isAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Takes 9 bytes: id, size, one flag byte and a 32-bit time. addFile relies on this length when it
// patches the ZIP64 sizes.
QByteArray timestampExtra(qint64 unixTime)
{
    QByteArray extra;
    ZipBytes::appendU16(extra, 0x5455);
    ZipBytes::appendU16(extra, 5);
    extra.append(char(1)); // modification time present
    ZipBytes::appendU32(extra, static_cast<quint32>(unixTime));
    return extra;
}

} // namespace

// file_ is built from path_, not from the moved-from parameter, so path_ must be declared before
// file_.
ZipStoreWriter::ZipStoreWriter(QString path) : path_(std::move(path)), file_(path_) {}

ZipStoreWriter::~ZipStoreWriter()
{
    // After a successful close this does nothing; otherwise the file is closed without a central
    // directory.
    abandon();
}

void ZipStoreWriter::open()
{
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw FileSystemError(QStringLiteral("Cannot create file"), path_, file_.errorString());
    }
}

void ZipStoreWriter::write(const QByteArray& bytes)
{
    if (file_.write(bytes) != bytes.size()) {
        throw FileSystemError(QStringLiteral("Cannot write file"), path_, file_.errorString());
    }
}

// The entry is remembered only at the very end, so a failure part-way leaves it out of the
// directory, though bytes already written stay in the file.
void ZipStoreWriter::addFile(const QString& entryName, const QString& sourcePath, quint32 mode,
                             const QDateTime& modified)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot open file"), sourcePath, source.errorString());
    }
    Entry entry;
    entry.name = entryName.toUtf8();
    entry.offset = file_.pos();
    entry.mode = mode;
    entry.unixTime = modified.toSecsSinceEpoch();
    const QDateTime local = modified.toLocalTime();
    // The DOS date has 7 bits for years since 1980, so 2107 is the last. 17 May 2024 gives 44 << 9
    // | 5 << 5 | 17 = 0x58B1.
    const int year = std::clamp(local.date().year(), 1980, 2107);
    entry.dosDate = static_cast<quint16>(((year - 1980) << 9) | (local.date().month() << 5) | local.date().day());
    // Seconds are stored in steps of two: 13:45:31 becomes 0x6DAF, which reads back as 13:45:30.
    entry.dosTime = static_cast<quint16>((local.time().hour() << 11) | (local.time().minute() << 5) |
                                         (local.time().second() / 2));
    const qint64 expected = source.size();
    // Decided from the size before copying, because the ZIP64 block needs its room in the header
    // before the data follows.
    const bool zip64 = expected >= kLimit32;

    QByteArray header("PK\x03\x04", 4);
    ZipBytes::appendU16(header, zip64 ? 45 : 20);
    // Flag 0x800 declares the name to be UTF-8; a pure ASCII name needs no flag.
    ZipBytes::appendU16(header, isAscii(entry.name) ? 0 : 0x800);
    ZipBytes::appendU16(header, 0); // stored
    ZipBytes::appendU16(header, entry.dosTime);
    ZipBytes::appendU16(header, entry.dosDate);
    ZipBytes::appendU32(header, 0); // CRC, patched below
    ZipBytes::appendU32(header, zip64 ? 0xFFFFFFFFu : 0);
    ZipBytes::appendU32(header, zip64 ? 0xFFFFFFFFu : 0);
    QByteArray extra = timestampExtra(entry.unixTime);
    if (zip64) {
        ZipBytes::appendU16(extra, 1);
        ZipBytes::appendU16(extra, 16);
        // Room for both 64-bit sizes, filled in after the copy.
        ZipBytes::appendU64(extra, 0);
        ZipBytes::appendU64(extra, 0);
    }
    ZipBytes::appendU16(header, static_cast<quint16>(entry.name.size()));
    ZipBytes::appendU16(header, static_cast<quint16>(extra.size()));
    write(header + entry.name + extra);

    uLong crc = crc32(0L, Z_NULL, 0);
    QByteArray buffer(kBuffer, Qt::Uninitialized);
    while (true) {
        const qint64 got = source.read(buffer.data(), kBuffer);
        if (got < 0) {
            throw FileSystemError(QStringLiteral("Cannot read file"), sourcePath, source.errorString());
        }
        if (got == 0) {
            break;
        }
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.constData()), static_cast<z_size_t>(got));
        if (file_.write(buffer.constData(), got) != got) {
            throw FileSystemError(QStringLiteral("Cannot write file"), path_, file_.errorString());
        }
        entry.size += got;
    }
    // The header layout was chosen for the expected size, so a file that grew or shrank meanwhile
    // is refused.
    if (entry.size != expected) {
        throw FileSystemError(QStringLiteral("File changed while it was packed"), sourcePath);
    }
    entry.crc = static_cast<quint32>(crc);

    // The CRC and sizes are known only now: patch them into the local header.
    const qint64 end = file_.pos();
    QByteArray sizes;
    ZipBytes::appendU32(sizes, entry.crc);
    if (zip64) {
        ZipBytes::appendU32(sizes, 0xFFFFFFFFu);
        ZipBytes::appendU32(sizes, 0xFFFFFFFFu);
    } else {
        ZipBytes::appendU32(sizes, static_cast<quint32>(entry.size));
        // Compressed and uncompressed size are the same for stored data, so the value is written
        // twice.
        ZipBytes::appendU32(sizes, static_cast<quint32>(entry.size));
    }
    // The CRC follows the signature (4 bytes) and five 16-bit fields, which puts it at offset 14
    // with the two sizes right behind it.
    bool patched = file_.seek(entry.offset + 14) && file_.write(sizes) == sizes.size();
    if (patched && zip64) {
        QByteArray values;
        ZipBytes::appendU64(values, static_cast<quint64>(entry.size));
        ZipBytes::appendU64(values, static_cast<quint64>(entry.size));
        // Skips the fixed header, the name, the 9-byte timestamp block and the ZIP64 block's own
        // id and size. For a 5-byte name this is offset + 48.
        patched = file_.seek(entry.offset + 30 + entry.name.size() + 9 + 4) && file_.write(values) == values.size();
    }
    // Back to the end of the data, or the next header would overwrite this entry.
    if (!patched || !file_.seek(end)) {
        throw FileSystemError(QStringLiteral("Cannot write file"), path_, file_.errorString());
    }
    entries_.append(entry);
}

void ZipStoreWriter::close()
{
    const qint64 directoryStart = file_.pos();
    QByteArray directory;
    for (const Entry& entry : std::as_const(entries_)) {
        const bool bigSize = entry.size >= kLimit32;
        const bool bigOffset = entry.offset >= kLimit32;
        QByteArray extra = timestampExtra(entry.unixTime);
        // Holds only the values whose 32-bit field carries the marker, sizes before offset. A
        // small entry beyond 4 GiB gets just the offset, 8 bytes.
        if (bigSize || bigOffset) {
            QByteArray values;
            if (bigSize) {
                ZipBytes::appendU64(values, static_cast<quint64>(entry.size));
                ZipBytes::appendU64(values, static_cast<quint64>(entry.size));
            }
            if (bigOffset) {
                ZipBytes::appendU64(values, static_cast<quint64>(entry.offset));
            }
            ZipBytes::appendU16(extra, 1);
            ZipBytes::appendU16(extra, static_cast<quint16>(values.size()));
            extra.append(values);
        }
        QByteArray record("PK\x01\x02", 4);
        ZipBytes::appendU16(record, (3 << 8) | 45); // made on Unix
        ZipBytes::appendU16(record, (bigSize || bigOffset) ? 45 : 20);
        ZipBytes::appendU16(record, isAscii(entry.name) ? 0 : 0x800);
        ZipBytes::appendU16(record, 0);
        ZipBytes::appendU16(record, entry.dosTime);
        ZipBytes::appendU16(record, entry.dosDate);
        ZipBytes::appendU32(record, entry.crc);
        ZipBytes::appendU32(record, bigSize ? 0xFFFFFFFFu : static_cast<quint32>(entry.size));
        ZipBytes::appendU32(record, bigSize ? 0xFFFFFFFFu : static_cast<quint32>(entry.size));
        ZipBytes::appendU16(record, static_cast<quint16>(entry.name.size()));
        ZipBytes::appendU16(record, static_cast<quint16>(extra.size()));
        ZipBytes::appendU16(record, 0); // comment
        ZipBytes::appendU16(record, 0); // disk
        ZipBytes::appendU16(record, 0); // internal attributes
        // The Unix mode belongs in the upper half of the external attributes: 0x81A4 becomes
        // 0x81A40000.
        ZipBytes::appendU32(record, entry.mode << 16);
        ZipBytes::appendU32(record, bigOffset ? 0xFFFFFFFFu : static_cast<quint32>(entry.offset));
        directory.append(record + entry.name + extra);
        // Written out in pieces, so many entries do not build up one large buffer.
        if (directory.size() >= kBuffer) {
            write(directory);
            directory.clear();
        }
    }
    write(directory);
    const qint64 directoryEnd = file_.pos();
    const qint64 directorySize = directoryEnd - directoryStart;
    const qint64 count = entries_.size();
    // One value out of range is enough: all four fields of the classic end record below then carry
    // markers, and the real numbers stand in the ZIP64 record.
    const bool zip64 = count >= 0xFFFF || directoryStart >= kLimit32 || directorySize >= kLimit32;
    QByteArray tail;
    if (zip64) {
        tail.append("PK\x06\x06", 4);
        // The record's size without its first 12 bytes, the signature and this field: 56 - 12 =
        // 44.
        ZipBytes::appendU64(tail, 44);
        ZipBytes::appendU16(tail, (3 << 8) | 45);
        ZipBytes::appendU16(tail, 45);
        ZipBytes::appendU32(tail, 0);
        ZipBytes::appendU32(tail, 0);
        ZipBytes::appendU64(tail, static_cast<quint64>(count));
        ZipBytes::appendU64(tail, static_cast<quint64>(count));
        ZipBytes::appendU64(tail, static_cast<quint64>(directorySize));
        ZipBytes::appendU64(tail, static_cast<quint64>(directoryStart));
        tail.append("PK\x06\x07", 4);
        ZipBytes::appendU32(tail, 0);
        // The ZIP64 end record starts where the directory ends, and this locator points readers to
        // it.
        ZipBytes::appendU64(tail, static_cast<quint64>(directoryEnd));
        ZipBytes::appendU32(tail, 1);
    }
    tail.append("PK\x05\x06", 4);
    ZipBytes::appendU16(tail, 0);
    ZipBytes::appendU16(tail, 0);
    ZipBytes::appendU16(tail, zip64 ? 0xFFFF : static_cast<quint16>(count));
    ZipBytes::appendU16(tail, zip64 ? 0xFFFF : static_cast<quint16>(count));
    ZipBytes::appendU32(tail, zip64 ? 0xFFFFFFFFu : static_cast<quint32>(directorySize));
    ZipBytes::appendU32(tail, zip64 ? 0xFFFFFFFFu : static_cast<quint32>(directoryStart));
    ZipBytes::appendU16(tail, 0);
    write(tail);
    // Pushes out buffered data so that a late write failure, such as a full disk, is reported
    // instead of lost; the error state is checked again after closing.
    if (!file_.flush()) {
        throw FileSystemError(QStringLiteral("Cannot write file"), path_, file_.errorString());
    }
    file_.close();
    if (file_.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("Cannot write file"), path_, file_.errorString());
    }
}

// Only closes the file: what was written so far stays on disk, and removing it is up to the
// caller.
void ZipStoreWriter::abandon()
{
    if (file_.isOpen()) {
        file_.close();
    }
}
