/*
 * Follows the locator record in the main header to the quick-open service header, checks that
 * header and its data, and collects the header copies stored there, keyed by the offset of the
 * real header. A cursor does the field reading and refuses to run past its buffer. Layout faults
 * are thrown as one private exception type from any depth and caught at the single public entry,
 * which turns them into an empty map.
 */
#include "app/service/archive/rar_quick_open_reader.h"

#include "app/service/archive/rar_cached_source.h"
#include "app/service/archive/zip_bytes.h"
#include "platform/tarvo_error.h"

#include <zlib.h>

namespace {

// Upper bound for one whole header, checked before the header is read, so a corrupt size field
// cannot cause a huge read.
constexpr qint64 maxHeader = 2 * 1024 * 1024;
constexpr qint64 maxData = 8 * 1024 * 1024;

// Covers the half-open range from up to but not including to.
quint32 crcOf(const QByteArray& bytes, qsizetype from, qsizetype to)
{
    return static_cast<quint32>(crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData() + from),
                                        static_cast<z_size_t>(to - from)));
}

// Layout faults stay inside this reader and empty its result.
class QuickOpenFault : public FormatError {
public:
    using FormatError::FormatError;
};

[[noreturn]] void fault(const char* message) { throw QuickOpenFault(QString::fromLatin1(message)); }

// Holds a reference, so the byte array must outlive the cursor. Bounds are checked against the
// whole array, not against a record inside it; callers check record ends themselves.
struct Cursor {
    const QByteArray& bytes;
    qsizetype pos = 0;

    quint8 byte()
    {
        if (pos + 1 > bytes.size()) {
            fault("RAR QO truncated field");
        }
        return static_cast<quint8>(bytes[pos++]);
    }
    quint32 u32()
    {
        if (pos + 4 > bytes.size()) {
            fault("RAR QO truncated field");
        }
        pos += 4;
        return ZipBytes::u32(bytes, pos - 4);
    }
    void skip4() { u32(); }
    // Seven bits per byte, lowest group first, with the high bit marking that another byte
    // follows: 0x80 0x01 gives 0 + (1 << 7) = 128. Nine bytes carry 63 bits, so a result always
    // fits a qint64; a ninth byte that still asks for more is a fault.
    quint64 vint()
    {
        quint64 value = 0;
        for (int i = 0; i < 9; ++i) {
            const quint8 b = byte();
            value |= static_cast<quint64>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) {
                return value;
            }
        }
        fault("RAR QO integer overflow");
    }
};

// bytes is the complete header from its CRC on. fieldsAt is where the type-specific fields begin,
// and the last extraSize bytes are the extra area.
struct Header {
    QByteArray bytes;
    quint64 type = 0;
    qint64 extraSize = 0;
    qint64 dataSize = 0;
    qsizetype fieldsAt = 0;
};

Header parseHeader(const QByteArray& bytes)
{
    Cursor c{bytes};
    const quint32 crc = c.u32();
    const quint64 size = c.vint();
    // The size counts what follows the size field, and the CRC covers everything after its own 4
    // bytes, the size field included.
    if (size != static_cast<quint64>(bytes.size() - c.pos) || crcOf(bytes, 4, bytes.size()) != crc) {
        fault("RAR QO header CRC");
    }
    Header h;
    h.bytes = bytes;
    h.type = c.vint();
    const quint64 flags = c.vint();
    const quint64 extra = (flags & 0x0001) ? c.vint() : 0;
    const quint64 data = (flags & 0x0002) ? c.vint() : 0;
    // Bounding extra by the bytes left after this point keeps the start of the extra area at or
    // behind fieldsAt, which walkExtra relies on.
    if (extra > static_cast<quint64>(bytes.size() - c.pos) || data > quint64(std::numeric_limits<qint64>::max())) {
        fault("RAR QO header extra");
    }
    h.extraSize = static_cast<qint64>(extra);
    h.dataSize = static_cast<qint64>(data);
    h.fieldsAt = c.pos;
    return h;
}

Header readHeader(detail::RarCachedSource& source, qint64 offset)
{
    const qint64 remaining = source.length() - offset;
    // The shortest accepted header is 7 bytes: 4 of CRC, 1 of size and a body of at least 2.
    if (offset < 0 || remaining < 7) {
        fault("RAR QO header offset");
    }
    // A short first read learns the size: 4 CRC bytes leave room for a size field of up to 7
    // bytes, and a longer one runs off the cursor and faults.
    const QByteArray head = source.read(offset, std::min<qint64>(remaining, 11));
    Cursor c{head, 4};
    const quint64 size = c.vint();
    if (size <= 1) {
        fault("RAR QO header size");
    }
    // c.pos now stands behind the size field, so a one-byte field holding 20 gives 20 + 5 = 25
    // bytes in all.
    const quint64 total = size + static_cast<quint64>(c.pos);
    if (total > static_cast<quint64>(maxHeader) || total > static_cast<quint64>(remaining)) {
        fault("RAR QO header size");
    }
    return parseHeader(source.read(offset, static_cast<qint64>(total)));
}

// Visits the records of an extra area; the visitor gets the record type and a cursor at its fields.
template <typename Visit>
void walkExtra(const Header& header, const char* sizeFault, Visit visit)
{
    const qsizetype end = header.bytes.size();
    qsizetype pos = end - header.extraSize;
    while (pos < end) {
        Cursor c{header.bytes, pos};
        const quint64 size = c.vint();
        if (size == 0 || size > static_cast<quint64>(end - c.pos)) {
            fault(sizeFault);
        }
        const qsizetype recordEnd = c.pos + static_cast<qsizetype>(size);
        visit(c, recordEnd);
        // The walk resumes at the declared end, however much of the record the visitor consumed,
        // so unknown record types are skipped.
        pos = recordEnd;
    }
}

QMap<qint64, QByteArray> readOrFault(detail::RarCachedSource& source)
{
    // The main header follows the 8-byte signature.
    const Header main = readHeader(source, 8);
    if (main.type != 1 || main.extraSize == 0) {
        return {};
    }
    const qint64 mainEnd = 8 + main.bytes.size();
    qint64 position = -1;
    walkExtra(main, "RAR locator size", [&](Cursor& c, qsizetype recordEnd) {
        if (c.vint() == 1) {
            const quint64 flags = c.vint();
            if (flags & 0x0001) {
                const quint64 offset = c.vint();
                // The stored offset counts from the main header, so 1000 becomes position 1008.
                // The upper bound keeps the addition from overflowing, and an offset of 0 leaves
                // position at -1.
                if (offset >= 1 && offset < quint64(std::numeric_limits<qint64>::max() / 2)) {
                    position = static_cast<qint64>(offset) + 8;
                }
            }
        }
        // The cursor only stops at the end of the header, so fields that ran into the next record
        // have to be caught here.
        if (c.pos > recordEnd) {
            fault("RAR locator fields");
        }
    });
    if (position <= mainEnd || position >= source.length()) {
        return {};
    }
    // The record, its data and the end header close the archive: one read brings them all
    // into the source's read cache where they fit in it.
    if (source.length() - position <= detail::RarCachedSource::largestCachedBlock) {
        source.read(position, source.length() - position);
    }
    const Header service = readHeader(source, position);
    if (service.type != 3 || service.dataSize <= 0 || service.dataSize > maxData) {
        return {};
    }
    Cursor f{service.bytes, service.fieldsAt};
    const quint64 fileFlags = f.vint();
    const quint64 unpacked = f.vint();
    f.vint(); // attributes
    if (fileFlags & 0x0002) {
        f.skip4();
    }
    std::optional<quint32> dataCrc;
    if (fileFlags & 0x0004) {
        dataCrc = f.u32();
    }
    const quint64 compression = f.vint();
    f.vint(); // host system
    const quint64 nameLength = f.vint();
    // Only plain stored data is accepted, with equal packed and unpacked sizes and the name "QO".
    // The two byte() calls consume the name in order, so the last test sees f.pos behind it and
    // can tell whether the fields ran into the extra area.
    if ((fileFlags & 0x0008) || (compression & 0x0380) || unpacked != static_cast<quint64>(service.dataSize) ||
        nameLength != 2 || f.byte() != 0x51 || f.byte() != 0x4F ||
        service.bytes.size() - service.extraSize < f.pos) {
        return {};
    }
    bool encrypted = false;
    walkExtra(service, "RAR QO extra", [&encrypted](Cursor& c, qsizetype) { encrypted = encrypted || c.vint() == 1; });
    if (encrypted) {
        return {};
    }
    const qint64 dataStart = position + service.bytes.size();
    if (service.dataSize > source.length() - dataStart) {
        return {};
    }
    const QByteArray data = source.read(dataStart, service.dataSize);
    // A mismatch over the whole data drops everything, whereas a bad CRC on a single record below
    // drops just that record.
    if (dataCrc && crcOf(data, 0, data.size()) != *dataCrc) {
        return {};
    }

    QMap<qint64, QByteArray> result;
    qint64 previous = -1;
    qsizetype pos = 0;
    while (pos < data.size()) {
        Cursor c{data, pos};
        const quint32 crc = c.u32();
        const qsizetype sizeAt = c.pos;
        const quint64 size = c.vint();
        if (size == 0 || size > static_cast<quint64>(data.size() - c.pos)) {
            fault("RAR QO record size");
        }
        const qsizetype recordEnd = c.pos + static_cast<qsizetype>(size);
        // Advanced before the CRC test, so the continue below moves on to the next record.
        pos = recordEnd;
        if (crcOf(data, sizeAt, recordEnd) != crc) {
            continue; // only this record is lost
        }
        const quint64 flags = c.vint();
        const quint64 back = c.vint();
        const quint64 headerSize = c.vint();
        const qint64 left = recordEnd - c.pos;
        // back is the distance from the quick-open header to the real one: position 5000 and back
        // 1200 give 3800. A distance beyond the archive start gives -1, which the range test
        // rejects.
        const qint64 headerAt = back <= quint64(position) ? position - static_cast<qint64>(back) : -1;
        // Real headers must lie between the main header and the quick-open header, at strictly
        // rising offsets, which also rules out duplicate keys.
        if (flags != 0 || headerSize <= 6 || headerSize != static_cast<quint64>(left) || headerAt < mainEnd ||
            headerAt <= previous || headerAt + left > position) {
            fault("RAR QO cached range");
        }
        const QByteArray bytes = data.mid(c.pos, left);
        // Checks the copy's own size and CRC; a fault here gives up the whole result.
        const Header cached = parseHeader(bytes);
        if (cached.type == 2 || cached.type == 3) {
            result.insert(headerAt, QByteArray(bytes.constData(), bytes.size()));
        }
        previous = headerAt;
    }
    return result;
}

} // namespace

QMap<qint64, QByteArray> readRarQuickOpenHeaders(detail::RarCachedSource& source)
{
    try {
        return readOrFault(source);
    } catch (const QuickOpenFault&) {
        // Records gathered before the fault are lost too, because the map lived in readOrFault.
        return {};
    }
}
