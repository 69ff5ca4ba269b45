/*
 * Finds a font's family name by walking from the table directory to the naming table and then to
 * one record's string. The lookup stages return nothing when bytes are missing or no record
 * matches, and the entry point turns that into the unknown-font text. The big-endian readers check
 * no bounds themselves, so a range check must come before each read. Nothing is kept between
 * calls.
 */
#include "app/service/font_name_extractor.h"

#include <QStringDecoder>

#include <array>

namespace {

// Big-endian reads; the caller has checked that the bytes are there.
quint16 fontNameU16(const QByteArray& bytes, quint64 at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
    return static_cast<quint16>((p[0] << 8) | p[1]);
}

quint32 fontNameU32(const QByteArray& bytes, quint64 at)
{
    return (quint32(fontNameU16(bytes, at)) << 16) | fontNameU16(bytes, at + 2);
}

bool fontNameHas(const QByteArray& bytes, quint64 at, quint64 length)
{
    const auto size = static_cast<quint64>(bytes.size());
    // Subtracting after the first test keeps the arithmetic from wrapping around: with 100 bytes,
    // at 96 a length of 4 fits and 5 does not.
    return at <= size && length <= size - at;
}

} // namespace

QString FontNameExtractor::extractFontName(const QByteArray& bytes)
{
    if (!isValidFontFile(bytes)) {
        return unknownFont;
    }
    const std::optional<NameTable> table = findNameTable(bytes);
    if (!table) {
        return unknownFont;
    }
    return extractBestFontName(bytes, *table).value_or(unknownFont);
}

bool FontNameExtractor::isValidFontFile(const QByteArray& bytes)
{
    // Collections ("ttcf") and Apple "true" fonts are not read.
    return bytes.size() >= 4 && (bytes.startsWith(QByteArrayLiteral("\x00\x01\x00\x00")) || bytes.startsWith("OTTO"));
}

std::optional<FontNameExtractor::NameTable> FontNameExtractor::findNameTable(const QByteArray& bytes)
{
    if (!fontNameHas(bytes, 4, 2)) {
        return std::nullopt;
    }
    const quint16 tables = fontNameU16(bytes, 4);
    for (quint64 i = 0; i < tables; ++i) {
        // Directory entries are 16 bytes long and follow a 12-byte header, so entry 2 starts at
        // byte 44, with its table offset at 52 and its table length at 56.
        const quint64 record = 12 + 16 * i;
        if (!fontNameHas(bytes, record, 16)) {
            return std::nullopt;
        }
        if (bytes.mid(static_cast<qsizetype>(record), 4) == "name") {
            return NameTable{fontNameU32(bytes, record + 8), fontNameU32(bytes, record + 12)};
        }
    }
    return std::nullopt;
}

std::optional<QString> FontNameExtractor::extractBestFontName(const QByteArray& bytes, const NameTable& table)
{
    // Chinese first, then US English, then the Macintosh Roman records.
    static constexpr std::array<Preference, 5> order{{{3, 1, 0x0804}, {3, 1, 0x0404}, {3, 1, 0x0409}, {1, 0, 17}, {1, 0, 0}}};
    // Covers the 6-byte table header, whose count and storage offset findNameByConfig reads
    // without a check of its own.
    if (!fontNameHas(bytes, table.offset, 6)) {
        return std::nullopt;
    }
    for (const Preference& preference : order) {
        if (std::optional<QString> name = findNameByConfig(bytes, table, preference)) {
            return name;
        }
    }
    return std::nullopt;
}

std::optional<QString> FontNameExtractor::findNameByConfig(const QByteArray& bytes, const NameTable& table,
                                                           const Preference& preference)
{
    const quint64 t = table.offset;
    const quint16 count = fontNameU16(bytes, t + 2);
    const quint64 storage = t + fontNameU16(bytes, t + 4);
    // Id 1 is looked for in the records before id 16, and both before the caller moves on to its
    // next preference, so language outweighs name id.
    for (const quint16 nameId : {quint16(1), quint16(16)}) {
        for (quint64 j = 0; j < count; ++j) {
            const quint64 record = t + 6 + 12 * j;
            if (!fontNameHas(bytes, record, 12)) {
                return std::nullopt; // the records run past the end of the file
            }
            if (fontNameU16(bytes, record) != preference.platformId || fontNameU16(bytes, record + 2) != preference.encodingId ||
                fontNameU16(bytes, record + 4) != preference.languageId || fontNameU16(bytes, record + 6) != nameId) {
                continue;
            }
            const quint64 length = fontNameU16(bytes, record + 8);
            // The string offset counts from the storage area, which itself counts from the table:
            // table 1000, storage 78 and string 20 give byte 1098.
            const quint64 at = storage + fontNameU16(bytes, record + 10);
            if (!fontNameHas(bytes, at, length)) {
                continue;
            }
            const char* data = bytes.constData() + at;
            if (preference.platformId != 1) {
                return decodeUnicodeName(data, static_cast<qsizetype>(length));
            }
            // Platform 1 text is accepted when it is valid UTF-8, as plain ASCII is; otherwise the
            // search goes on with the next record.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = utf8.decode(QByteArrayView(data, static_cast<qsizetype>(length)));
            if (!utf8.hasError()) {
                return text;
            }
        }
    }
    return std::nullopt;
}

QString FontNameExtractor::decodeUnicodeName(const char* data, qsizetype length)
{
    QString text;
    text.reserve(length / 2);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    // Stops before an odd last byte, so 5 bytes give 2 characters; 0x00 0x41 becomes U+0041.
    // Surrogate halves are appended one by one and still form their pair.
    for (qsizetype i = 0; i + 1 < length; i += 2) {
        text.append(QChar(static_cast<char16_t>((p[i] << 8) | p[i + 1])));
    }
    return text;
}
