/*
 * Reads an index group into labelled entries with tagged numbers, plus a table of strings. The
 * header record comes first and holds the TAGX table, the entry records follow it, and the CNCX
 * string records come last. The TAGX definitions tell which bits of an entry's control bytes
 * announce which tag, so they are read before the entries. A failed check throws, so a partly
 * filled index is not returned.
 */
#include "reader_core/src/mobi/mobi_index.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/mobi/mobi_bytes.h"
#include "reader_core/src/mobi/mobi_container.h"

namespace {
struct TagDefinition {
    int tag;
    int valuesPerEntry;
    quint32 mask;
    bool end;
};

int trailingZeros(quint32 value)
{
    int count = 0;
    while (value && !(value & 1)) {
        value >>= 1;
        ++count;
    }
    return count;
}

bool singleBit(quint32 value)
{
    return value && !(value & (value - 1));
}

QString strictUtf8(QByteArrayView bytes)
{
    return decodeMobiText(bytes, 65001);
}
}

quint32 MobiIndexEntry::value(int tag, int position) const
{
    const auto it = tags.constFind(tag);
    if (it == tags.constEnd() || position < 0 || position >= it->size())
        throw FormatError(QStringLiteral("Missing MOBI index tag ") + QString::number(tag));
    return it->at(position);
}

MobiIndex MobiIndex::read(const MobiContainer& container, int record)
{
    const QByteArray headerRecord = container.record(record);
    const MobiBytes header(headerRecord);
    if (header.length() < 4 || header.magic() != QLatin1String("INDX"))
        throw FormatError(QStringLiteral("Invalid INDX signature"));
    const qint64 headerLength = header.uint32(4);
    const quint32 entryRecords = header.uint32(24);
    quint32 encoding = header.uint32(28);
    const quint32 cncxRecords = header.uint32(52);
    // All ones means the group names no encoding of its own, so the book's is used for the CNCX
    // strings. Entry labels are read as UTF-8 either way.
    if (encoding == 0xFFFFFFFF)
        encoding = container.header().encoding();

    if (headerLength + 4 > header.length() || header.magic(headerLength, 4) != QLatin1String("TAGX"))
        throw FormatError(QStringLiteral("Missing TAGX table"));
    const qint64 tagxLength = header.uint32(headerLength + 4);
    if (tagxLength < 12 || tagxLength % 4 != 0)
        throw FormatError(QStringLiteral("Invalid TAGX size"));
    const qint64 controlCount = header.uint32(headerLength + 8);
    std::vector<TagDefinition> definitions;
    // The 12 bytes before the definitions are the signature, the table length and the control byte
    // count, and each definition takes four bytes: a length of 32 gives five definitions.
    for (qint64 p = headerLength + 12; p < headerLength + tagxLength; p += 4) {
        definitions.push_back({int(header.uint8(p)), int(header.uint8(p + 1)), header.uint8(p + 2),
                               (header.uint8(p + 3) & 1) != 0});
    }

    MobiIndex index;
    for (quint32 c = 0; c < cncxRecords; ++c) {
        const QByteArray bytes = container.record(record + int(entryRecords) + 1 + int(c));
        const MobiBytes view(bytes);
        qint64 p = 0;
        while (p < view.length()) {
            const qint64 left = view.length() - p;
            // Up to three zero bytes at the end of a record are padding, not strings.
            if (left <= 3) {
                bool zeros = true;
                for (qint64 k = p; k < view.length(); ++k)
                    zeros = zeros && bytes.at(k) == 0;
                if (zeros)
                    break;
            }
            const auto [length, used] = readMobiVariableInteger(bytes, p);
            const QByteArrayView text = view.slice(p + used, length);
            // The key joins the record number and the byte offset, so a string at offset 10 of the
            // second CNCX record is found under 65546.
            index.cncx.insert(c * 65536 + quint32(p), decodeMobiText(text, encoding));
            p += used + qint64(length);
        }
    }

    for (quint32 e = 0; e < entryRecords; ++e) {
        const QByteArray bytes = container.record(record + 1 + int(e));
        const MobiBytes view(bytes);
        if (view.length() < 4 || view.magic() != QLatin1String("INDX"))
            throw FormatError(QStringLiteral("Invalid INDX entry record"));
        const qint64 idxt = view.uint32(20);
        const quint32 count = view.uint32(24);
        if (idxt + 4 > view.length() || view.magic(idxt, 4) != QLatin1String("IDXT"))
            throw FormatError(QStringLiteral("Missing IDXT offsets"));
        for (quint32 j = 0; j < count; ++j) {
            const qint64 start = view.uint16(idxt + 4 + 2 * qint64(j));
            // An entry ends where the next one begins; the last one ends at the IDXT table.
            const qint64 end = j + 1 < count ? qint64(view.uint16(idxt + 4 + 2 * qint64(j + 1))) : idxt;
            MobiIndexEntry entry;
            const qint64 labelLength = view.uint8(start);
            entry.label = strictUtf8(view.slice(start + 1, labelLength));
            const qint64 controls = start + 1 + labelLength;
            qint64 p = controls + controlCount;
            if (end < p)
                throw FormatError(QStringLiteral("Truncated INDX controls"));
            view.require(controls, controlCount);

            struct TagRead {
                int tag;
                int valuesPerEntry;
                qint64 groups;
                std::optional<qint64> byteCount;
            };
            // Two passes are needed because the byte counts of all tags stand before the first
            // value. The first pass reads control bits and byte counts, which leaves p at the
            // first value.
            std::vector<TagRead> reads;
            qint64 k = 0;
            for (const TagDefinition& definition : definitions) {
                if (definition.end) {
                    // An end definition carries no tag; it moves on to the next control byte.
                    ++k;
                    continue;
                }
                if (definition.mask == 0 || k >= controlCount)
                    throw FormatError(QStringLiteral("Invalid TAGX control mask"));
                const quint32 v = view.uint8(controls + k) & definition.mask;
                TagRead read{definition.tag, definition.valuesPerEntry, 0, std::nullopt};
                // When a mask of several bits has all of them set, a byte count follows in place
                // of a number of groups. With mask 0x0C, control bits 0x08 give two groups, while
                // 0x0C reads a byte count.
                if (v == definition.mask && !singleBit(definition.mask)) {
                    const auto [byteCount, used] = readMobiVariableInteger(bytes, p, end);
                    p += used;
                    read.byteCount = byteCount;
                } else if (v == definition.mask) {
                    read.groups = 1;
                } else {
                    read.groups = v ? (v >> trailingZeros(definition.mask)) : 0;
                }
                reads.push_back(read);
            }
            for (const TagRead& read : reads) {
                QList<quint32> values;
                if (read.byteCount) {
                    const qint64 stop = p + *read.byteCount;
                    while (p < stop) {
                        const auto [value, used] = readMobiVariableInteger(bytes, p, end);
                        p += used;
                        values.append(value);
                    }
                    if (p > stop)
                        throw FormatError(QStringLiteral("Invalid INDX variable byte count"));
                } else {
                    // Two groups of three values read six numbers, kept as one flat list.
                    const qint64 total = read.groups * read.valuesPerEntry;
                    for (qint64 n = 0; n < total; ++n) {
                        const auto [value, used] = readMobiVariableInteger(bytes, p, end);
                        p += used;
                        values.append(value);
                    }
                }
                // A tag whose control bits are zero is still stored, with an empty list, which is
                // why value() checks the position as well as the key.
                entry.tags.insert(read.tag, values);
            }
            index.entries.append(std::move(entry));
        }
    }
    return index;
}
