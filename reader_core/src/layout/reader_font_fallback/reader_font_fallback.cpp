/*
 * Decides from a font's bytes whether it is handwritten: it checks the file signature, searches
 * the table directory for OS/2 and tests one byte there. The read helpers check no bounds, so
 * isHandwritten compares sizes before each group of reads.
 */
#include "reader_core/src/layout/reader_font_fallback/reader_font_fallback.h"

namespace {

// Assembles a big-endian value byte by byte, independent of host byte order and alignment; the
// caller ensures four bytes exist at the offset.
quint32 read32(const QByteArray& bytes, qsizetype at)
{
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

quint16 read16(const QByteArray& bytes, qsizetype at)
{
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    return quint16((b[0] << 8) | b[1]);
}

constexpr int kPanoseFamilyKind = 32;  // offset of the first PANOSE byte in OS/2
constexpr quint8 kLatinHandWritten = 3;

} // namespace

const QStringList& ReaderFontFallback::handwritingFallbacks()
{
    static const QStringList fallbacks{QStringLiteral("Apple Chancery"), QStringLiteral("Snell Roundhand"),
                                       QStringLiteral("Segoe Script"), QStringLiteral("cursive")};
    return fallbacks;
}

bool ReaderFontFallback::isHandwritten(const QByteArray& font)
{
    if (font.size() < 12) {
        return false;
    }
    const quint32 version = read32(font, 0);
    if (version != 0x00010000u && version != 0x4F54544Fu /* OTTO */ && version != 0x74727565u /* true */) {
        return false;
    }
    const qint64 count = read16(font, 4);
    // The header takes 12 bytes and each table record 16, so 10 tables need 172 bytes.
    if (font.size() < 12 + 16 * count) {
        return false;
    }
    for (qint64 i = 0; i < count; ++i) {
        const qsizetype record = 12 + 16 * i;
        if (read32(font, record) != 0x4F532F32u /* OS/2 */) {
            continue;
        }
        // Held in 64 bits so the sum of two 32-bit values below cannot wrap.
        const qint64 offset = read32(font, record + 8);
        const qint64 length = read32(font, record + 12);
        // A length of 42 covers all ten PANOSE bytes from offset 32. The first OS/2 record
        // decides.
        return length >= 42 && offset + length <= font.size()
               && quint8(font.at(offset + kPanoseFamilyKind)) == kLatinHandWritten;
    }
    return false;
}
