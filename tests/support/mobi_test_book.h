#pragma once

// Hand-built Palm databases for MOBI tests and benchmarks.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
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
    // 232 reaches the fields up to offset 244; KF8 books need 264 for their index fields.
    qint64 headerLength = 232;
    // Further 32-bit fields by record offset, written last.
    QMap<qint64, quint32> fields;
};

// Record 0 with a MOBI header of spec.headerLength bytes.
inline QByteArray mobiHeaderRecord(const MobiHeaderSpec& spec)
{
    const qint64 length = spec.headerLength;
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
    for (auto it = spec.fields.cbegin(); it != spec.fields.cend(); ++it)
        putUint32(record, it.key(), it.value());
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

// A forward variable-length integer: 7 bits a byte, the last byte marked by its high bit.
inline QByteArray forwardInteger(quint32 value)
{
    QByteArray out(1, char(0x80 | (value & 0x7F)));
    for (value >>= 7; value; value >>= 7)
        out.prepend(char(value & 0x7F));
    return out;
}

// One entry of an index table: its label and the values of the tags it carries.
struct IndexEntrySpec {
    QByteArray label;
    QMap<int, QList<quint32>> tags;
};

// The header record of an index group: INDX with one entry record and one CNCX record,
// then a TAGX table of 4-byte tag definitions over `controlBytes` control bytes.
inline QByteArray indexHeaderRecord(const QList<QByteArray>& definitions, quint32 controlBytes, quint32 tagxLength = 0,
                                    quint32 encoding = 1252)
{
    QByteArray record("INDX");
    record.append(QByteArray(52, '\0'));
    putUint32(record, 4, 56);
    putUint32(record, 24, 1);
    putUint32(record, 28, encoding);
    putUint32(record, 52, 1);
    QByteArray tagx("TAGX");
    tagx.append(QByteArray(8, '\0'));
    putUint32(tagx, 4, tagxLength ? tagxLength : quint32(12 + 4 * definitions.size()));
    putUint32(tagx, 8, controlBytes);
    for (const QByteArray& definition : definitions)
        tagx.append(definition);
    return record + tagx;
}

// An entry record holding the given encoded entries, with its IDXT offsets.
inline QByteArray indexEntryRecord(const QList<QByteArray>& entries)
{
    QByteArray record("INDX");
    record.append(QByteArray(24, '\0'));
    QList<int> offsets;
    for (const QByteArray& entry : entries) {
        offsets.append(int(record.size()));
        record.append(entry);
    }
    putUint32(record, 20, quint32(record.size()));
    putUint32(record, 24, quint32(entries.size()));
    record.append("IDXT");
    for (int offset : offsets) {
        QByteArray word(2, '\0');
        putUint16(word, 0, quint32(offset));
        record.append(word);
    }
    return record;
}

// An index group as three records: the header with a TAGX table giving each tag its own
// bit of one control byte, one entry record, and one CNCX record of `strings`.
// `shapes` lists every tag the entries may carry with its values per entry.
inline QList<QByteArray> indexGroup(const QList<std::pair<int, int>>& shapes, const QList<IndexEntrySpec>& entries,
                                    const QByteArray& strings = QByteArray(2, '\0'))
{
    QList<QByteArray> definitions;
    for (qsizetype i = 0; i < shapes.size(); ++i)
        definitions.append(QByteArray(1, char(shapes.at(i).first)) + char(shapes.at(i).second) + char(1 << i) + '\0');
    definitions.append(QByteArray("\0\0\0\1", 4));
    QList<QByteArray> encoded;
    for (const IndexEntrySpec& entry : entries) {
        QByteArray bytes = char(entry.label.size()) + entry.label;
        char control = 0;
        QByteArray values;
        for (qsizetype i = 0; i < shapes.size(); ++i) {
            const auto it = entry.tags.constFind(shapes.at(i).first);
            if (it == entry.tags.cend())
                continue;
            control = char(control | (1 << i));
            for (quint32 value : *it)
                values.append(forwardInteger(value));
        }
        encoded.append(bytes + control + values);
    }
    return {indexHeaderRecord(definitions, 1, 0, 65001), indexEntryRecord(encoded), strings};
}

// A skeleton entry: how many fragments follow it, and where its bytes lie in the text.
inline IndexEntrySpec kf8Skeleton(quint32 fragments, quint32 start, quint32 length)
{
    return {"SKEL", {{1, {fragments}}, {6, {start, length}}}};
}

// A fragment entry: the text position it is inserted at, its id, and its bytes as an
// offset after its skeleton and a length.
inline IndexEntrySpec kf8Fragment(qint64 insertAt, quint32 id, quint32 offset, quint32 length)
{
    return {QByteArray::number(insertAt), {{4, {id}}, {6, {offset, length}}}};
}

// A contents entry: its label's CNCX offset, its depth, its position (fid, offset) and
// optionally its parent entry.
inline IndexEntrySpec kf8Contents(quint32 label, quint32 depth, quint32 fid, quint32 offset,
                                  std::optional<quint32> parent = std::nullopt)
{
    IndexEntrySpec entry{QByteArray::number(label), {{3, {label}}, {4, {depth}}, {6, {fid, offset}}}};
    if (parent)
        entry.tags.insert(21, {*parent});
    return entry;
}

struct Kf8BookSpec {
    // The whole uncompressed text: skeletons, their fragments, then any further flows.
    QByteArray text;
    QList<IndexEntrySpec> skeletons;
    QList<IndexEntrySpec> fragments;
    QList<IndexEntrySpec> contents;
    // CNCX strings of the contents, each a forward length and its bytes.
    QByteArray contentsStrings = QByteArray(2, '\0');
    // The FDST record and its flow count; none for a book of one flow.
    std::optional<QByteArray> fdst;
    quint32 flowCount = 0;
    QList<QByteArray> resources;
};

// The CNCX form of a list of labels; a label's offset is its position in the result.
inline QByteArray cncxStrings(const QList<QByteArray>& labels)
{
    QByteArray out;
    for (const QByteArray& label : labels)
        out.append(forwardInteger(quint32(label.size()))).append(label);
    return out.append(QByteArray((4 - out.size() % 4) % 4, '\0'));
}

// An FDST record over (start, end) flow offsets.
inline QByteArray fdstRecord(const QList<std::pair<quint32, quint32>>& flows)
{
    QByteArray record("FDST");
    record.append(QByteArray(8 + 8 * flows.size(), '\0'));
    putUint32(record, 4, 12);
    putUint32(record, 8, quint32(flows.size()));
    for (qsizetype i = 0; i < flows.size(); ++i) {
        putUint32(record, 12 + 8 * i, flows.at(i).first);
        putUint32(record, 16 + 8 * i, flows.at(i).second);
    }
    return record;
}

// A KF8 book with uncompressed text records, its skeleton, fragment and contents indexes,
// an optional FDST and resources.
inline QByteArray kf8Book(const Kf8BookSpec& book, qint64 recordSize = 4096)
{
    QList<QByteArray> records;
    for (qint64 at = 0; at < book.text.size(); at += recordSize)
        records.append(book.text.mid(at, recordSize));
    MobiHeaderSpec spec;
    spec.compression = 1;
    spec.version = 8;
    spec.headerLength = 264;
    spec.textLength = quint32(book.text.size());
    spec.textRecords = quint32(records.size());
    auto place = [&records](const QList<QByteArray>& group) {
        const quint32 first = quint32(records.size() + 1);
        records.append(group);
        return first;
    };
    spec.fields.insert(252, place(indexGroup({{1, 1}, {6, 2}}, book.skeletons)));
    spec.fields.insert(248, place(indexGroup({{4, 1}, {6, 2}}, book.fragments)));
    spec.fields.insert(244, book.contents.isEmpty()
                                ? 0xFFFFFFFF
                                : place(indexGroup({{3, 1}, {4, 1}, {6, 2}, {21, 1}}, book.contents, book.contentsStrings)));
    if (book.fdst) {
        spec.fields.insert(192, place({*book.fdst}));
        spec.fields.insert(196, book.flowCount);
    }
    if (!book.resources.isEmpty())
        spec.resourceStart = quint32(records.size() + 1);
    records.append(book.resources);
    records.prepend(mobiHeaderRecord(spec));
    records.append(QByteArray("\xE9\x8E\x0D\x0A", 4));
    return palmDatabase("BOOKMOBI", records);
}

}
