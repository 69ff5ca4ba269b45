#pragma once

#include <QByteArray>

#include <zlib.h>

// Stored RAR 5 archives laid out by hand after the published format (no RAR writer is
// installed here): signature, main header, file headers each followed by its data, end
// header. `declaredSize` lets a test make a header lie about its data.
namespace storedRar5 {

inline QByteArray vint(quint64 value)
{
    QByteArray out;
    do {
        const auto byte = static_cast<char>(value & 0x7F);
        value >>= 7;
        out.append(value ? static_cast<char>(byte | 0x80) : byte);
    } while (value);
    return out;
}

inline QByteArray littleEndian32(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

inline QByteArray block(const QByteArray& body)
{
    const QByteArray sized = vint(static_cast<quint64>(body.size())) + body;
    return littleEndian32(static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(sized.constData()),
                                                     static_cast<uInt>(sized.size())))) +
           sized;
}

inline QByteArray start()
{
    return QByteArray("Rar!\x1a\x07\x01\x00", 8) + block(vint(1) + vint(0) + vint(0));
}

inline QByteArray fileHeader(const QByteArray& name, const QByteArray& data, qint64 declaredSize = -1)
{
    const quint64 size = declaredSize >= 0 ? static_cast<quint64>(declaredSize) : static_cast<quint64>(data.size());
    const quint32 crc =
        static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
    QByteArray body = vint(2) + vint(0x02) + vint(size);
    body += vint(0x04) + vint(size) + vint(0x20) + littleEndian32(crc);
    body += vint(0) + vint(1) + vint(static_cast<quint64>(name.size())) + name;
    return block(body);
}

inline QByteArray end()
{
    return block(vint(5) + vint(0) + vint(0));
}

} // namespace storedRar5
