#pragma once

// ZIP files of deflated zeros for hostile-input tests, written with zlib from one flushed
// block repeated: a gibibyte entry costs about a megabyte of file and no gibibyte of work.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>

#include <zlib.h>

namespace zip_bomb {

struct Entry {
    QString name;
    // Zeros in mebibytes, deflated; or, when data is set, these bytes stored.
    qint64 zeroMebibytes = 0;
    QByteArray data;
};

inline QByteArray le16(quint16 v)
{
    QByteArray out(2, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

inline QByteArray le32(quint32 v)
{
    QByteArray out(4, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

// Raw deflate of `mebibytes` MiB of zeros and its CRC-32.
inline std::pair<QByteArray, quint32> deflatedZeros(qint64 mebibytes)
{
    const QByteArray mebibyte(1 << 20, '\0');
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray block(1 << 16, '\0');
    const auto run = [&](const QByteArray& input, int flush) {
        QByteArray out;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        stream.avail_in = uInt(input.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(block.data());
            stream.avail_out = uInt(block.size());
            deflate(&stream, flush);
            out.append(block.constData(), block.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
        return out;
    };
    // After a full flush the compressor starts afresh, so the same input gives the same block.
    const QByteArray first = run(mebibyte, Z_FULL_FLUSH);
    const QByteArray again = run(mebibyte, Z_FULL_FLUSH);
    QByteArray out = first;
    for (qint64 i = 1; i < mebibytes; ++i) {
        out += again;
    }
    out += run(QByteArray(), Z_FINISH);
    deflateEnd(&stream);
    const uLong one = crc32(0, reinterpret_cast<const Bytef*>(mebibyte.constData()), uInt(mebibyte.size()));
    uLong crc = one;
    for (qint64 i = 1; i < mebibytes; ++i) {
        crc = crc32_combine(crc, one, z_off_t(1) << 20);
    }
    return {out, quint32(crc)};
}

inline QByteArray zipOf(const QList<Entry>& entries)
{
    QByteArray out;
    QByteArray directory;
    for (const Entry& entry : entries) {
        const bool stored = entry.zeroMebibytes == 0;
        QByteArray data = entry.data;
        quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        qint64 size = data.size();
        if (!stored) {
            std::tie(data, crc) = deflatedZeros(entry.zeroMebibytes);
            size = entry.zeroMebibytes << 20;
        }
        const QByteArray name = entry.name.toUtf8();
        const QByteArray common = le16(20) + le16(0) + le16(stored ? 0 : 8) + le16(0) + le16(0x21) + le32(crc) +
                                  le32(quint32(data.size())) + le32(quint32(size)) + le16(quint16(name.size())) + le16(0);
        directory += le32(0x02014B50) + le16(20) + common + le16(0) + le16(0) + le16(0) + le32(0) +
                     le32(quint32(out.size())) + name;
        out += le32(0x04034B50) + common + name + data;
    }
    const qsizetype start = out.size();
    out += directory + le32(0x06054B50) + le16(0) + le16(0) + le16(quint16(entries.size())) +
           le16(quint16(entries.size())) + le32(quint32(directory.size())) + le32(quint32(start)) + le16(0);
    return out;
}

inline QString write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

} // namespace zip_bomb
