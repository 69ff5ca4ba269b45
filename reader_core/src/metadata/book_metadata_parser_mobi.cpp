// The MOBI header part of BookMetadataParser: the Palm record table, record 0 and EXTH.
#include "reader_core/src/metadata/book_metadata_parser.h"


#include <exception>

namespace {

// Big-endian reads that answer none instead of reading past the input.
class Bytes {
public:
    // Holds only a view, so the bytes passed in must outlive this object.
    explicit Bytes(QByteArrayView bytes) : bytes_(bytes) {}
    qint64 size() const { return bytes_.size(); }
    bool holds(qint64 offset, qint64 length) const
    {
        // The length is compared with what is left after the offset, because offset + length could
        // overflow for large values.
        return offset >= 0 && length >= 0 && offset <= size() && length <= size() - offset;
    }
    std::optional<quint32> u32(qint64 offset) const
    {
        if (!holds(offset, 4)) {
            return std::nullopt;
        }
        return (quint32(at(offset)) << 24) | (quint32(at(offset + 1)) << 16) | (quint32(at(offset + 2)) << 8) |
               quint32(at(offset + 3));
    }
    std::optional<quint32> u16(qint64 offset) const
    {
        if (!holds(offset, 2)) {
            return std::nullopt;
        }
        return (quint32(at(offset)) << 8) | quint32(at(offset + 1));
    }
    QByteArrayView slice(qint64 offset, qint64 length) const { return bytes_.sliced(offset, length); }
    // A literal that would run past the input is simply no match, so callers need no bounds check
    // of their own.
    bool magic(qint64 offset, const char* literal) const
    {
        const QByteArrayView expected(literal);
        return holds(offset, expected.size()) && slice(offset, expected.size()) == expected;
    }

private:
    // The cast keeps bytes from 0x80 up from turning negative, which would set the high bits of
    // the assembled number.
    unsigned char at(qint64 i) const { return static_cast<unsigned char>(bytes_[i]); }
    QByteArrayView bytes_;
};

QString decodeText(QByteArrayView bytes, bool utf8)
{
    if (utf8) {
        // Malformed sequences become U+FFFD.
        return QString::fromUtf8(bytes);
    }
    return QString::fromLatin1(bytes);
}

// Walks the EXTH block whose magic stands at e: block length at e + 4, record count at e + 8,
// records from e + 12. A damaged or cut record ends the walk, and what was read before it is still
// returned.
QVariantMap parseExth(const Bytes& in, qint64 e, bool utf8)
{
    QVariantMap out;
    const std::optional<quint32> blockLength = in.u32(e + 4);
    const std::optional<quint32> count = in.u32(e + 8);
    if (!blockLength || !count) {
        return out;
    }
    const qint64 end = e + qint64(*blockLength);
    const qint64 n = in.size();
    qint64 p = e + 12;
    QStringList tags;
    QStringList authors;
    // The count comes from the file, so the block's end and the input's end limit the loop as
    // well. The second of these also makes the two unchecked reads below valid.
    for (quint32 read = 0; read < *count && p + 8 <= end && p + 8 <= n; ++read) {
        const quint32 type = *in.u32(p);
        const quint32 length = *in.u32(p + 4);
        // The length includes the record's own 8 byte head. A smaller one would give a negative
        // data size, and 0 would keep p where it is.
        if (length < 8) {
            break;
        }
        const qint64 q = p + qint64(length);
        if (q > n) {
            break;
        }
        const QByteArrayView data = in.slice(p + 8, q - p - 8);
        switch (type) {
        case 100: {
            // One record per author, joined as an EPUB's creators are.
            const QString author = BookMetadata::trim(decodeText(data, utf8));
            if (!author.isEmpty()) {
                authors.append(author);
            }
            // Written again for each record, so "A" followed by "B" ends as "A, B". If all names
            // are blank the key exists with an empty text.
            out.insert(QStringLiteral("author"), authors.join(QStringLiteral(", ")));
            break;
        }
        case 103:
            out.insert(QStringLiteral("description"), BookMetadata::trim(decodeText(data, utf8)));
            break;
        case 105: {
            // The tags so far go in again with the new text, so the stored list covers all records
            // of this type and not just the last.
            tags = BookMetadata::metadataValues({tags.join(u'\n'), BookMetadata::trim(decodeText(data, utf8))});
            out.insert(QStringLiteral("tags"), tags);
            break;
        }
        case 201:
            if (data.size() >= 4) {
                out.insert(QStringLiteral("coverOffset"), qint64(*Bytes(data).u32(0)));
            }
            break;
        case 503: {
            const QString title = BookMetadata::trim(decodeText(data, utf8));
            // A blank title is left out, since the caller's merge would otherwise overwrite the
            // title from the header with it.
            if (!title.isEmpty()) {
                out.insert(QStringLiteral("title"), title);
            }
            break;
        }
        default:
            break;
        }
        p = q;
    }
    return out;
}

} // namespace

std::optional<QVariantMap> BookMetadataParser::parseMobiHeader(QByteArrayView bytes)
{
    try {
        const Bytes in(bytes);
        const qint64 n = in.size();
        // Guards the unchecked read of the record count at 76.
        if (n < 80) {
            return std::nullopt;
        }
        const quint32 numRecords = *in.u16(76);
        if (numRecords < 2) {
            return std::nullopt;
        }
        QList<qint64> offsets;
        QVariantList offsetValues;
        // Table entries are 8 bytes from 78 on, the record's offset in their first four. A prefix
        // may cut the table: 100 bytes hold the offsets of three records (ending at 82, 90 and
        // 98), while numRecords still reports the full count.
        for (quint32 i = 0; i < numRecords && 78 + 8 * qint64(i) + 4 <= n; ++i) {
            offsets.append(*in.u32(78 + 8 * qint64(i)));
            offsetValues.append(offsets.back());
        }
        if (offsets.isEmpty()) {
            return std::nullopt;
        }
        const qint64 r = offsets.front();
        if (r + 20 > n || !in.magic(r + 16, "MOBI")) {
            return std::nullopt;
        }
        // 65001 is the UTF-8 code page. Any other value, or one behind the end of the input, means
        // Latin-1.
        const bool utf8 = in.u32(r + 28) == 65001u;
        const qint64 firstImage = r + 112 <= n ? qint64(*in.u32(r + 108)) : qint64(kNoImageIndex);
        QVariantMap out;
        QString title;
        if (r + 92 <= n) {
            // The title's position counts from the start of record 0. A range outside the input
            // leaves the title empty, but the key is set all the same.
            const qint64 start = r + qint64(*in.u32(r + 84));
            const qint64 end = start + qint64(*in.u32(r + 88));
            if (start < n && end <= n) {
                title = decodeText(in.slice(start, end - start), utf8);
            }
        }
        out.insert(QStringLiteral("title"), title);
        out.insert(QStringLiteral("firstImageIndex"), firstImage);
        // The header begins 16 bytes into record 0, so a length of 180 reaches to 196 and just
        // covers the two bytes read at 194. In a shorter header they would belong to something
        // else.
        if (r + 196 <= n && *in.u32(r + 20) >= 180) {
            const quint32 last = *in.u16(r + 194);
            if (last != 0 && last < numRecords) {
                out.insert(QStringLiteral("lastContentRecord"), qint64(last));
            }
        }
        out.insert(QStringLiteral("numRecords"), qint64(numRecords));
        out.insert(QStringLiteral("recordOffsets"), offsetValues);
        const std::optional<quint32> flags = in.u32(r + 128);
        if (r + 132 <= n && flags && (*flags & 0x40u)) {
            // The search stays within record 0, which ends where the second record starts, so the
            // same four letters in later records are not taken for the block.
            const qint64 limit = std::min(n, offsets.size() >= 2 ? offsets[1] : n);
            for (qint64 p = r; p < limit - 4; ++p) {
                if (in.magic(p, "EXTH")) {
                    const QVariantMap exth = parseExth(in, p, utf8);
                    for (auto it = exth.begin(); it != exth.end(); ++it) {
                        // EXTH values replace header values of the same key, so a title found
                        // there wins over the one read above.
                        out.insert(it.key(), it.value());
                    }
                    break;
                }
            }
        }
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
