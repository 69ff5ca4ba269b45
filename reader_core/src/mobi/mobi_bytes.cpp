/*
 * Each read goes through one bounds check before touching memory, so a bad offset ends in a
 * FormatError that carries the offset.
 */
#include "reader_core/src/mobi/mobi_bytes.h"

#include "platform/tarvo_error.h"

void MobiBytes::require(qint64 offset, qint64 length) const
{
    // Subtracting from the size avoids the overflow that offset + length could cause. With 10
    // bytes, offset 8 and length 4 fail since 4 > 2, while offset 10 with length 0 passes.
    if (offset < 0 || length < 0 || offset > bytes_.size() || length > bytes_.size() - offset)
        throw FormatError(QStringLiteral("Truncated MOBI structure"), std::nullopt, offset);
}

quint32 MobiBytes::uint8(qint64 offset) const
{
    require(offset, 1);
    return static_cast<quint8>(bytes_[offset]);
}

quint32 MobiBytes::uint16(qint64 offset) const
{
    require(offset, 2);
    const auto* p = reinterpret_cast<const quint8*>(bytes_.data() + offset);
    return (quint32(p[0]) << 8) | p[1];
}

quint32 MobiBytes::uint32(qint64 offset) const
{
    require(offset, 4);
    const auto* p = reinterpret_cast<const quint8*>(bytes_.data() + offset);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

QByteArrayView MobiBytes::slice(qint64 offset, qint64 length) const
{
    require(offset, length);
    return bytes_.sliced(offset, length);
}

QString MobiBytes::magic(qint64 offset, qint64 length) const
{
    return QString::fromLatin1(slice(offset, length));
}

std::pair<quint32, int> readMobiVariableInteger(QByteArrayView bytes, qint64 offset, qint64 end)
{
    const qint64 limit = end < 0 ? bytes.size() : std::min<qint64>(end, bytes.size());
    quint32 value = 0;
    // Four bytes give at most 28 bits, so the value fits in quint32. Bytes 01 82 give (1 << 7) | 2
    // = 130 with a count of 2.
    for (int count = 0; count < 4 && offset >= 0 && offset + count < limit; ++count) {
        const auto byte = static_cast<quint8>(bytes[offset + count]);
        value = (value << 7) | (byte & 0x7F);
        if (byte & 0x80)
            return {value, count + 1};
    }
    throw FormatError(QStringLiteral("Unterminated MOBI variable integer"));
}
