/*
 * Finds the end record in the file's tail, takes the directory's place from it or from its ZIP64
 * counterpart, and loads the directory into memory. An optional filter may rewrite those bytes
 * before they are parsed into entries with decoded names. Once the walk is over, each entry is
 * given the limit its data must stay within, which extraction relies on. Reading throws on an
 * unusable file, while parsing reports damage through flags and keeps what it has.
 */
#include "reader_core/src/zip/zip_central_directory.h"

#include "platform/gbk_codec.h"
#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/zip/zip64_extra_field.h"
#include "reader_core/src/zip/zip_archive.h"

#include <QStringDecoder>

#include <zlib.h>

#include <algorithm>
#include <numeric>

using detail::readLe16;
using detail::readLe32;
using detail::readLe64;

namespace {

constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint32 kZip64End = 0x06064b50;
constexpr quint32 kDirectoryHeader = 0x02014b50;
// The end record (22 bytes) with the longest comment, and one byte to spare.
constexpr qint64 kTailLength = 65558;
constexpr quint64 kMarker32 = 0xFFFFFFFFu;
constexpr quint16 kUnicodePathField = 0x7075;

[[noreturn]] void broken(const QString& message, const QString& path)
{
    throw FormatError(message, path);
}

std::optional<QString> strictUtf8(const QByteArray& raw)
{
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder.decode(raw);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

// The Info-ZIP Unicode Path field: version 1, the CRC-32 of the stored name it stands for,
// then the UTF-8 name. A CRC that does not match means another tool renamed the entry
// later, and the stored name is the one to trust.
std::optional<QString> unicodePath(const QByteArray& raw, const char* extra, qsizetype length)
{
    for (qsizetype at = 0; at + 4 <= length;) {
        const quint16 id = readLe16(extra + at);
        const quint16 size = readLe16(extra + at + 2);
        // A block that overruns the field ends the search, and the name is decoded by the other
        // rules.
        if (at + 4 + size > length) {
            break;
        }
        // Five bytes are the version and the CRC-32, so the name starts 9 bytes after the block
        // header begins. A size of 12 leaves a 7-byte name.
        if (id == kUnicodePathField && size >= 5 && static_cast<uchar>(extra[at + 4]) == 1) {
            const quint32 crc = static_cast<quint32>(
                ::crc32_z(0L, reinterpret_cast<const Bytef*>(raw.constData()), static_cast<z_size_t>(raw.size())));
            if (readLe32(extra + at + 5) == crc) {
                return strictUtf8(QByteArray(extra + at + 9, size - 5));
            }
        }
        at += 4 + size;
    }
    return std::nullopt;
}

// Where each entry's room ends: the next greater local-header offset, or the directory.
void assignRooms(QList<ZipEntry>& entries, qint64 directoryOffset)
{
    // Indexes are sorted instead of the entries, which must stay in directory order.
    std::vector<qsizetype> order(static_cast<size_t>(entries.size()));
    std::iota(order.begin(), order.end(), 0);
    // Stability keeps records with equal offsets in directory order, so the first of them is the
    // one that gets the room.
    std::stable_sort(order.begin(), order.end(), [&entries](qsizetype a, qsizetype b) {
        return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
    });
    qint64 end = directoryOffset;
    // Walks from the highest offset down. With offsets 0, 500 and 500 and the directory at 900,
    // the later 500 gets roomEnd 500, the earlier one 900, and the entry at 0 gets 500.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        ZipEntry& entry = entries[*it];
        const bool sharesOffset = std::next(it) != order.rend() && entries[*std::next(it)].localHeaderOffset == entry.localHeaderOffset;
        entry.roomEnd = sharesOffset ? entry.localHeaderOffset : std::max(end, entry.localHeaderOffset);
        if (!sharesOffset) {
            end = entry.localHeaderOffset;
        }
    }
}

} // namespace

QString ZipCentralDirectory::decodeName(const QByteArray& raw, quint16 flags, const char* extra, qsizetype extraLength)
{
    if (auto unicode = unicodePath(raw, extra, extraLength)) {
        return *unicode;
    }
    if ((flags & 0x800u) != 0) {
        // Not strict: with the flag set, invalid bytes become replacement characters and GBK is
        // not tried.
        return QString::fromUtf8(raw);
    }
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<uchar>(c) < 0x80; })) {
        return QString::fromLatin1(raw);
    }
    // Must come before GBK, because many UTF-8 byte sequences are also valid GBK and would decode
    // to wrong characters.
    if (auto utf8 = strictUtf8(raw)) {
        return *utf8;
    }
    if (auto gbk = GbkCodec::decodeStrict(raw)) {
        return *gbk;
    }
    // Latin-1 maps every byte to a character, so this last step cannot fail.
    return QString::fromLatin1(raw);
}

ZipCentralDirectory ZipCentralDirectory::read(const RandomAccessFile& file, const QString& path, qint64 maxBytes,
                                              const Filter& filter)
{
    const qint64 length = file.length();
    const qint64 tailStart = std::max<qint64>(0, length - kTailLength);
    const QByteArray tail = file.read(tailStart, length - tailStart);
    qsizetype end = -1;
    // Searches backwards, so the signature nearest the end of the file wins. A file under 22 bytes
    // skips the loop and is reported as no archive.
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
    quint64 directorySize = readLe32(record + 12);
    quint64 directoryOffset = readLe32(record + 16);
    // An entry count of 0xFFFF may also be a true count of 65535. It only prompts a look for the
    // ZIP64 locator, whose absence is an error just when the size or offset holds the marker.
    if (directorySize == kMarker32 || directoryOffset == kMarker32 || readLe16(record + 10) == 0xFFFF) {
        // The locator is 20 bytes long and stands directly before the end record.
        const qint64 locatorAt = tailStart + end - 20;
        const QByteArray locator = locatorAt >= 0 ? file.read(locatorAt, 20) : QByteArray();
        if (locator.size() == 20 && readLe32(locator.constData()) == kZip64Locator) {
            const quint64 zip64At = readLe64(locator.constData() + 8);
            // The min keeps the subtraction from going below zero in a file shorter than 56 bytes;
            // the short read is then refused by the size check.
            const QByteArray zip64 = zip64At <= static_cast<quint64>(length) - std::min<qint64>(length, 56)
                                         ? file.read(static_cast<qint64>(zip64At), 56)
                                         : QByteArray();
            if (zip64.size() < 56 || readLe32(zip64.constData()) != kZip64End) {
                broken(QStringLiteral("Invalid ZIP64 end of central directory"), path);
            }
            directorySize = readLe64(zip64.constData() + 40);
            directoryOffset = readLe64(zip64.constData() + 48);
        } else if (directorySize == kMarker32 || directoryOffset == kMarker32) {
            broken(QStringLiteral("Missing ZIP64 end of central directory"), path);
        }
    }
    // The offset is checked first so that the subtraction cannot wrap. Adding the two 64-bit
    // values could wrap and let a huge size through.
    if (directoryOffset > static_cast<quint64>(length) || directorySize > static_cast<quint64>(length) - directoryOffset) {
        broken(QStringLiteral("ZIP central directory lies outside the file"), path);
    }
    // Tested before the read, so an oversized directory is never loaded.
    if (directorySize > static_cast<quint64>(maxBytes)) {
        broken(QStringLiteral("ZIP central directory is too large"), path);
    }
    QByteArray directory = file.read(static_cast<qint64>(directoryOffset), static_cast<qint64>(directorySize));
    if (filter) {
        directory = filter(directory);
    }

    // The offset stays that of the directory in the file, even when the filter changed the length
    // of the bytes.
    return parse(directory, static_cast<qint64>(directoryOffset));
}

ZipCentralDirectory ZipCentralDirectory::parse(const QByteArray& directory, qint64 directoryOffset, qsizetype maxEntries)
{
    ZipCentralDirectory result;
    result.directoryOffset = directoryOffset;
    const char* data = directory.constData();
    const qsizetype size = directory.size();
    qsizetype pos = 0;
    // Any other signature, or fewer than 4 bytes left, ends the walk normally without setting
    // truncated.
    while (size - pos >= 4 && readLe32(data + pos) == kDirectoryHeader) {
        if (size - pos < 46) {
            result.truncated = true;
            break;
        }
        const char* h = data + pos;
        const quint16 nameLength = readLe16(h + 28);
        const quint16 extraLength = readLe16(h + 30);
        const quint16 commentLength = readLe16(h + 32);
        if (size - pos - 46 < qsizetype(nameLength) + extraLength + commentLength) {
            result.truncated = true;
            break;
        }
        // Reached only when one more complete record is waiting, so a directory with exactly
        // maxEntries records does not set the flag.
        if (result.entries.size() >= maxEntries) {
            result.tooManyEntries = true;
            break;
        }
        ZipEntry entry;
        entry.flags = readLe16(h + 8);
        entry.method = readLe16(h + 10);
        entry.crc32 = readLe32(h + 16);
        const qsizetype extraStart = pos + 46 + nameLength;
        Zip64Sizes sizes{readLe32(h + 20), readLe32(h + 24), readLe32(h + 42)};
        try {
            sizes = parseZip64ExtraField(directory, extraStart, extraLength, sizes.compressedSize,
                                         sizes.uncompressedSize, sizes.localHeaderOffset);
        } catch (const RangeError&) {
            // The exception stops here: a bad ZIP64 block counts as a damaged record, and the
            // entries already read are returned.
            result.truncated = true;
            break;
        }
        // A 64-bit value past the signed range reads as negative: clamp it so that every
        // bound check below refuses it.
        auto clamp = [](qint64 value) { return value < 0 ? INT64_MAX : value; };
        entry.compressedSize = clamp(sizes.compressedSize);
        entry.uncompressedSize = clamp(sizes.uncompressedSize);
        entry.localHeaderOffset = clamp(sizes.localHeaderOffset);
        entry.name = decodeName(QByteArray(h + 46, nameLength), entry.flags, data + extraStart, extraLength);
        result.entries.append(std::move(entry));
        pos += 46 + nameLength + extraLength + commentLength;
    }
    // Needs the full list, since an entry's room depends on offsets that may come later in the
    // directory. It also runs after an early stop, with only the entries kept.
    assignRooms(result.entries, result.directoryOffset);
    return result;
}
