#pragma once

// Hand-built Palm databases for MOBI tests and benchmarks.
#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace mobi_test {

inline void putUint32(QByteArray& bytes, qint64 at, quint32 v)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = char((v >> (24 - 8 * k)) & 0xFF);
}

inline void putUint16(QByteArray& bytes, qint64 at, quint32 v)
{
    bytes[at] = char((v >> 8) & 0xFF);
    bytes[at + 1] = char(v & 0xFF);
}

inline QByteArray palmDatabase(const QByteArray& type, const QList<QByteArray>& records)
{
    QByteArray out(78 + 8 * records.size() + 2, '\0');
    out.replace(0, 11, "Test Palmdb");
    out.replace(60, 8, type.left(8));
    putUint16(out, 76, quint32(records.size()));
    qint64 offset = out.size();
    for (qsizetype i = 0; i < records.size(); ++i) {
        putUint32(out, 78 + 8 * i, quint32(offset));
        offset += records.at(i).size();
    }
    for (const QByteArray& record : records)
        out.append(record);
    return out;
}

struct MobiHeaderSpec {
    quint32 compression = 2;
    quint32 textLength = 0;
    quint32 textRecords = 0;
    quint32 encoding = 65001;
    quint32 version = 6;
    quint32 resourceStart = 0xFFFFFFFF;
    QByteArray title = "Test Book";
    QList<std::pair<quint32, QByteArray>> exth;
};

// Record 0 with a 232-byte MOBI header (fields up to offset 244).
inline QByteArray mobiHeaderRecord(const MobiHeaderSpec& spec)
{
    const qint64 length = 232;
    QByteArray record(16 + length, '\0');
    putUint16(record, 0, spec.compression);
    putUint32(record, 4, spec.textLength);
    putUint16(record, 8, spec.textRecords);
    record.replace(16, 4, "MOBI");
    putUint32(record, 20, quint32(length));
    putUint32(record, 24, 2);
    putUint32(record, 28, spec.encoding);
    putUint32(record, 32, 4242);
    putUint32(record, 36, spec.version);
    putUint32(record, 108, spec.resourceStart);
    putUint32(record, 192, 0xFFFFFFFF);
    if (!spec.exth.isEmpty()) {
        putUint32(record, 128, 0x40);
        QByteArray block("EXTH");
        block.append(QByteArray(8, '\0'));
        for (const auto& [type, data] : spec.exth) {
            QByteArray head(8, '\0');
            putUint32(head, 0, type);
            putUint32(head, 4, quint32(8 + data.size()));
            block.append(head).append(data);
        }
        putUint32(block, 4, quint32(block.size()));
        putUint32(block, 8, quint32(spec.exth.size()));
        record.append(block);
    }
    putUint32(record, 84, quint32(record.size()));
    putUint32(record, 88, quint32(spec.title.size()));
    record.append(spec.title);
    return record;
}

// A legacy book whose text records hold `text` in pieces of `recordSize` bytes; plain
// ASCII passes PalmDOC unchanged, so the records need no compressor.
inline QByteArray legacyBook(const QByteArray& text, QList<QByteArray> resources = {}, MobiHeaderSpec spec = {},
                             qint64 recordSize = 4096)
{
    QList<QByteArray> records;
    for (qint64 at = 0; at < text.size(); at += recordSize)
        records.append(text.mid(at, recordSize));
    spec.textLength = quint32(text.size());
    spec.textRecords = quint32(records.size());
    if (!resources.isEmpty())
        spec.resourceStart = quint32(records.size() + 1);
    records.prepend(mobiHeaderRecord(spec));
    records.append(resources);
    records.append(QByteArray("\xE9\x8E\x0D\x0A", 4));
    return palmDatabase("BOOKMOBI", records);
}

}
