#pragma once

#include <QByteArray>
#include <QtEndian>

// Reading sfnt font bytes (TrueType, OpenType, collections) in place. Callers check that
// the bytes at `at` lie within the array.
namespace detail {

inline quint32 sfntRead32(const QByteArray& data, qsizetype at)
{
    return qFromBigEndian<quint32>(data.constData() + at);
}

inline quint16 sfntRead16(const QByteArray& data, qsizetype at)
{
    return qFromBigEndian<quint16>(data.constData() + at);
}

// TrueType, OpenType or a collection, used as they are; anything else needs unpacking.
inline bool isPlainSfnt(const QByteArray& bytes)
{
    return bytes.startsWith(QByteArray::fromRawData("\0\1\0\0", 4)) || bytes.startsWith("OTTO") || bytes.startsWith("true")
        || bytes.startsWith("ttcf");
}

}  // namespace detail
