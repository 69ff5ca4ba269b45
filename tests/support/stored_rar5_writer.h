#pragma once

#include <QByteArray>
#include <QList>

#include <functional>
#include <utility>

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

// `value` in exactly `width` bytes (high groups of zero), so a size can be written before
// what it measures is known.
inline QByteArray wideVint(quint64 value, int width)
{
    QByteArray out;
    for (int i = 0; i < width; ++i) {
        const auto byte = static_cast<char>(value & 0x7F);
        value >>= 7;
        out.append(i + 1 < width ? static_cast<char>(byte | 0x80) : byte);
    }
    return out;
}

// A stored archive as the archiver's quick-open switch lays it out: the main header's
// locator record gives the offset of a "QO" service header near the end, whose data repeats
// every file header with its distance back from there. The knobs make a hostile one:
// `copyOf` replaces the copy of file i before it is stored, `locatorShift` moves the
// locator's offset, `quickOpenSizeLie` adds to the service header's declared data size.
struct QuickOpenOptions {
    std::function<QByteArray(int index, const QByteArray& header)> copyOf;
    qint64 locatorShift = 0;
    qint64 quickOpenSizeLie = 0;
};

inline QByteArray quickOpenArchive(const QList<std::pair<QByteArray, QByteArray>>& files,
                                   const QuickOpenOptions& options = {})
{
    // Main header: type 1, an extra area, no archive flags; the locator (record type 1,
    // flag 1: quick-open offset present) with a fixed-width offset.
    const auto mainHeader = [](quint64 offset) {
        const QByteArray record = vint(1) + vint(0x0001) + wideVint(offset, 8);
        const QByteArray extra = vint(static_cast<quint64>(record.size())) + record;
        return block(vint(1) + vint(0x0001) + vint(static_cast<quint64>(extra.size())) + vint(0) + extra);
    };
    const qint64 mainSize = mainHeader(0).size();
    QByteArray body;
    QList<std::pair<qint64, QByteArray>> headers; // archive offset, header
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QByteArray header = fileHeader(files[i].first, files[i].second);
        headers.append({8 + mainSize + body.size(), header});
        body += header + files[i].second;
    }
    const qint64 quickOpenAt = 8 + mainSize + body.size();
    QByteArray data;
    for (qsizetype i = 0; i < headers.size(); ++i) {
        const QByteArray copy = options.copyOf ? options.copyOf(int(i), headers[i].second) : headers[i].second;
        // Cached header record: flags 0, distance back, then the header itself.
        data += block(vint(0) + vint(static_cast<quint64>(quickOpenAt - headers[i].first)) +
                      vint(static_cast<quint64>(copy.size())) + copy);
    }
    const quint64 declared = static_cast<quint64>(data.size() + options.quickOpenSizeLie);
    // Service header: type 3 with a data area; file fields: no flags, unpacked size,
    // attributes, stored, host 0, the name "QO".
    const QByteArray service = block(vint(3) + vint(0x0002) + vint(declared) + vint(0) + vint(declared) + vint(0) +
                                     vint(0) + vint(0) + vint(2) + QByteArray("QO"));
    const quint64 locator = static_cast<quint64>(quickOpenAt - 8 + options.locatorShift);
    return QByteArray("Rar!\x1a\x07\x01\x00", 8) + mainHeader(locator) + body + service + data + end();
}

} // namespace storedRar5
