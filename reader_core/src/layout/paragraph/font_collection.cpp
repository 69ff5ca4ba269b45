/*
 * Reads weight and slant straight from a font file's table directory, so a style can be matched
 * before FreeType opens the face. fromData keeps the bytes and records an entry for each face
 * whose style reads. face() later opens an entry from those bytes and stores the outcome in its
 * mutable fields, so repeated calls share one FontFace.
 */
#include "reader_core/src/layout/paragraph/font_collection.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/layout/paragraph/sfnt_bytes.h"

#include <QtEndian>

#include <algorithm>

namespace {

// Bounds the loop over a count that comes from the file, and matches the limit on the index that
// FontFace::fromData accepts.
constexpr int maxFacesInCollection = 256;

using detail::isPlainSfnt;
constexpr auto read32 = detail::sfntRead32;
constexpr auto read16 = detail::sfntRead16;

}  // namespace

namespace detail {

bool readSfntStyle(const QByteArray& bytes, int index, SfntStyle& style)
{
    const auto within = [&bytes](qsizetype at, qsizetype length) {
        // Subtracting from the size avoids adding two numbers read from the file; a length beyond
        // the size makes the right side negative and fails.
        return at >= 0 && length >= 0 && at <= bytes.size() - length;
    };
    qsizetype header = 0;
    if (bytes.startsWith("ttcf")) {
        if (!within(0, 12)) {
            return false;
        }
        const quint32 count = read32(bytes, 8);
        // The offset list starts at byte 12 with four bytes a face, so index 2 needs bytes 12 to
        // 23.
        if (index < 0 || quint32(index) >= count || !within(12, qsizetype(index) * 4 + 4)) {
            return false;
        }
        header = read32(bytes, 12 + qsizetype(index) * 4);
    } else if (index != 0) {
        return false;
    }
    if (!within(header, 12)) {
        return false;
    }
    const int tables = read16(bytes, header + 4);
    if (!within(header + 12, qsizetype(tables) * 16)) {
        return false;
    }
    qsizetype head = -1;
    qsizetype os2 = -1;
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = header + 12 + qsizetype(i) * 16;
        const quint32 tag = read32(bytes, record);
        const qsizetype offset = read32(bytes, record + 8);
        const qsizetype length = read32(bytes, record + 12);
        // The minimum lengths cover the furthest fields read below: head's macStyle at 44 and
        // OS/2's fsSelection at 62, which ends at 64. Offsets count from the start of the file,
        // also inside a collection.
        if (tag == 0x68656164 && length >= 54 && within(offset, length)) {  // 'head'
            head = offset;
        } else if (tag == 0x4F532F32 && length >= 64 && within(offset, length)) {  // 'OS/2'
            os2 = offset;
        }
    }
    if (head < 0) {
        return false;
    }
    // As FreeType reads a face's style: fsSelection's italic (bit 0), oblique (bit 9) and
    // bold (bit 5) when there is an OS/2 table, else head's macStyle; then the weight class.
    bool bold = false;
    if (os2 >= 0) {
        const quint16 selection = read16(bytes, os2 + 62);
        style.italic = (selection & 0x201) != 0;
        bold = (selection & 0x20) != 0;
    } else {
        const quint16 macStyle = read16(bytes, head + 44);
        style.italic = (macStyle & 2) != 0;
        bold = (macStyle & 1) != 0;
    }
    style.weight = bold ? 700 : 400;
    if (os2 >= 0) {
        const int weightClass = read16(bytes, os2 + 4);
        // A class outside this range, such as 5, leaves the 400 or 700 taken from the bold bit.
        if (weightClass >= 100 && weightClass <= 1000) {
            style.weight = weightClass;
        }
    }
    return true;
}

}  // namespace detail

std::shared_ptr<FontCollection> FontCollection::fromData(const QByteArray& bytes)
{
    std::shared_ptr<FontCollection> out(new FontCollection);
    out->bytes_ = bytes;
    if (!isPlainSfnt(bytes)) {
        // WOFF and WOFF2 hold one face, which only FreeType can unpack: opened now.
        auto face = FontFace::fromData(bytes);
        out->faces_.push_back(Face{0, face->weight(), face->italic(), face, false});
        return out;
    }
    int count = 1;
    if (bytes.startsWith("ttcf") && bytes.size() >= 12) {
        count = int(std::min<quint32>(read32(bytes, 8), maxFacesInCollection));
    }
    for (int index = 0; index < count; ++index) {
        detail::SfntStyle style;
        // Skipped faces make list position and file index differ: if the second of three fails,
        // position 1 holds file index 2.
        if (detail::readSfntStyle(bytes, index, style)) {
            out->faces_.push_back(Face{index, style.weight, style.italic, nullptr, false});
        }
    }
    if (out->faces_.empty()) {
        throw FormatError(QStringLiteral("Font data is not readable"));
    }
    return out;
}

std::shared_ptr<FontFace> FontCollection::face(int face) const
{
    // The position must lie in 0 to size() - 1; it is not checked here.
    const Face& entry = faces_[size_t(face)];
    if (!entry.opened && !entry.failed) {
        try {
            entry.opened = FontFace::fromData(bytes_, entry.index);
        } catch (const FormatError&) {
            entry.failed = true;
        }
    }
    return entry.opened;
}
