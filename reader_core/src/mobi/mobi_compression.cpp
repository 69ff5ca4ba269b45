/*
 * Turns a stored text record into plain bytes in two independent steps. A caller first cuts the
 * trailing data off the record, then expands what is left, because the trailing bytes are not part
 * of the compressed stream. Both steps throw FormatError on malformed input instead of returning
 * partial text.
 */
#include "reader_core/src/mobi/mobi_compression.h"

#include "platform/tarvo_error.h"

QByteArray decompressPalmDoc(QByteArrayView input)
{
    QByteArray out;
    out.reserve(std::min<qint64>(input.size() * 2, kMobiRecordOutputLimit));
    const auto* in = reinterpret_cast<const quint8*>(input.data());
    const qint64 size = input.size();
    qint64 i = 0;
    while (i < size) {
        const quint8 b = in[i];
        if (b == 0x00 || (b >= 0x09 && b <= 0x7F)) {
            out.append(char(b));
            i += 1;
        } else if (b <= 0x08) {
            if (size - i - 1 < b)
                throw FormatError(QStringLiteral("Truncated PalmDOC literal"));
            out.append(reinterpret_cast<const char*>(in + i + 1), b);
            i += 1 + b;
        } else if (b <= 0xBF) {
            if (i + 1 >= size)
                throw FormatError(QStringLiteral("Truncated PalmDOC back reference"));
            // The low 14 bits hold an 11-bit distance and a 3-bit length, so a copy spans 3 to 10
            // bytes. Bytes 80 0B give distance 1 and length 6: after "a" they add six more.
            const quint32 w = (quint32(b) << 8) | in[i + 1];
            const qint64 distance = (w & 0x3FFF) >> 3;
            const int length = int(w & 7) + 3;
            if (distance == 0 || distance > out.size())
                throw FormatError(QStringLiteral("Invalid PalmDOC back reference"));
            // Byte by byte: a short distance repeats what this copy has just written.
            for (int k = 0; k < length; ++k)
                out.append(out.at(out.size() - distance));
            i += 2;
        } else {
            // One byte stands for a space plus a character: E1 becomes " a".
            out.append(' ');
            out.append(char(b ^ 0x80));
            i += 1;
        }
        if (out.size() > kMobiRecordOutputLimit)
            throw FormatError(QStringLiteral("PalmDOC output exceeds record limit"));
    }
    return out;
}

QByteArrayView removeMobiTrailingData(QByteArrayView record, quint32 flags)
{
    const auto* data = reinterpret_cast<const quint8*>(record.data());
    qint64 n = record.size();
    // Each set bit above bit 0 stands for one entry, and n shrinks past it so the next size is
    // read from the new end.
    for (quint32 bits = flags >> 1; bits != 0; bits >>= 1) {
        if (!(bits & 1))
            continue;
        // The size is a backward variable-width integer in the entry's last bytes: the last
        // byte with bit 7 set among the final four starts it.
        const qint64 from = std::max<qint64>(0, n - 4);
        qint64 startAt = -1;
        for (qint64 k = from; k < n; ++k)
            if (data[k] & 0x80)
                startAt = k;
        if (startAt < 0)
            throw FormatError(QStringLiteral("Invalid MOBI trailing entry"));
        qint64 size = 0;
        for (qint64 k = startAt; k < n; ++k)
            size = (size << 7) | (data[k] & 0x7F);
        // The size counts its own bytes, so zero is invalid. A final byte 83 removes three bytes,
        // itself included.
        if (size < 1 || size > n)
            throw FormatError(QStringLiteral("Invalid MOBI trailing entry"));
        n -= size;
    }
    // This trailer lies in front of the entries, so it can be found only after they are gone. Its
    // last byte gives the length in the low two bits, less one: 02 removes three bytes.
    if (flags & 1) {
        if (n == 0)
            throw FormatError(QStringLiteral("Missing MOBI multibyte trailer"));
        const qint64 trailer = (data[n - 1] & 3) + 1;
        if (trailer > n)
            throw FormatError(QStringLiteral("Truncated MOBI multibyte trailer"));
        n -= trailer;
    }
    return record.first(n);
}
