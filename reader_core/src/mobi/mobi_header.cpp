/*
 * Parses a book's header record and decodes its metadata. The constructor rejects encrypted and
 * unsupported books, then collects the EXTH entries by type. The accessors look values up in that
 * table or read fixed header fields, and pass strings through the book's text encoding. A plain
 * PalmDOC record has neither MOBI fields nor EXTH entries, so lookups on it yield absent or empty
 * values.
 */
#include "reader_core/src/mobi/mobi_header.h"

#include "platform/tarvo_error.h"

#include <QStringDecoder>

namespace {
// Windows-1252 at 0x80..0x9F; its unassigned bytes keep their own value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}

QString decodeMobiText(QByteArrayView bytes, quint32 encoding)
{
    if (encoding == 65001) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        // The conversion happens on assignment to the QString, so errors can be tested only after
        // it.
        if (decoder.hasError())
            throw FormatError(QStringLiteral("Invalid UTF-8 text"));
        return text;
    }
    if (encoding == 1252) {
        QString text(bytes.size(), Qt::Uninitialized);
        QChar* out = text.data();
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const auto b = static_cast<quint8>(bytes[i]);
            // Bytes outside 80 to 9F equal their Unicode code point. Byte 93 takes table entry 19,
            // U+201C.
            out[i] = (b >= 0x80 && b <= 0x9F) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
        }
        return text;
    }
    throw UnsupportedError(QStringLiteral("Unsupported MOBI encoding: ") + QString::number(encoding));
}

MobiHeader::MobiHeader(QByteArray record, bool palmDoc)
    : record_(std::move(record)), bytes_(record_), palmDoc_(palmDoc)
{
    bytes_.require(0, 16);
    if (bytes_.uint16(12) != 0)
        throw UnsupportedError(QStringLiteral("DRM-protected Kindle book"));
    if (palmDoc_)
        return;
    if (bytes_.magic(16, 4) != QLatin1String("MOBI"))
        throw FormatError(QStringLiteral("Missing MOBI header"));
    const qint64 length = bytes_.uint32(20);
    // The length counts from offset 16, so 116 makes the header reach offset 132 and cover the
    // flags read at 128.
    if (length < 116)
        throw FormatError(QStringLiteral("Truncated MOBI header"));
    bytes_.require(16, length);
    if (field(24) == 257)
        throw UnsupportedError(QStringLiteral("Kindle Active Content is an application, not a reflowable book"));
    if (!(field(128) & 0x40))
        return;
    const qint64 exth = length + 16;
    if (bytes_.magic(exth, 4) != QLatin1String("EXTH"))
        throw FormatError(QStringLiteral("Invalid EXTH signature"));
    const qint64 blockLength = bytes_.uint32(exth + 4);
    bytes_.require(exth, blockLength);
    const qint64 blockEnd = exth + blockLength;
    const quint32 count = bytes_.uint32(exth + 8);
    qint64 p = exth + 12;
    for (quint32 i = 0; i < count; ++i) {
        const quint32 type = bytes_.uint32(p);
        const qint64 c = bytes_.uint32(p + 4);
        // The length includes the entry's 8-byte head. A smaller value could stall the loop at
        // zero or make the data length negative.
        if (c < 8 || p + c > blockEnd)
            throw FormatError(QStringLiteral("Invalid EXTH record length"));
        // Repeated types are kept in file order: text() and number() use the last one, authors()
        // uses them all.
        exth_[type].append(bytes_.slice(p + 8, c - 8));
        p += c;
    }
}

quint32 MobiHeader::field(qint64 offset, quint32 absent) const
{
    if (palmDoc_)
        return absent;
    const qint64 length = bytes_.uint32(20);
    // Header fields past the declared length count as absent even if the record has bytes there.
    // With length 116, field(128) is read but field(132) gives the fallback.
    if (offset + 4 > length + 16)
        return absent;
    return bytes_.uint32(offset);
}

std::optional<QString> MobiHeader::text(quint32 type) const
{
    const auto it = exth_.constFind(type);
    if (it == exth_.constEnd() || it->isEmpty())
        return std::nullopt;
    return decode(it->last());
}

// Reads the first four data bytes big-endian, and throws FormatError if the entry is shorter.
std::optional<quint32> MobiHeader::number(quint32 type) const
{
    const auto it = exth_.constFind(type);
    if (it == exth_.constEnd() || it->isEmpty())
        return std::nullopt;
    return MobiBytes(it->last()).uint32(0);
}

// An EXTH 503 title wins over the name in the header record, which is located by its offset at 84
// and its length at 88.
QString MobiHeader::title() const
{
    if (auto updated = text(503))
        return *updated;
    if (palmDoc_)
        return {};
    return decode(bytes_.slice(field(84), field(88)));
}

QStringList MobiHeader::authors() const
{
    QStringList authors;
    for (const QByteArrayView& data : exth_.value(100))
        authors.append(decode(data));
    return authors;
}
