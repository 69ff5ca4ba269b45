/*
 * Turns the bytes of a TXT file into characters, by two routes. utf8Run is a fast path that writes
 * whole runs of UTF-16 units, while decodeOne reads a single character of whichever encoding and
 * does the full checking. The add template in the header tries a run first, then decodeCommon, and
 * calls decodeOne for what those decline. The fast routes never throw: they stop at a byte they
 * can't take, and decodeOne then meets the same byte and either decodes it, asks for more input or
 * reports the error with its file offset.
 */
#include "reader_core/src/txt/txt_decoder.h"

#include "platform/gbk_codec.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// A run reaches up to the next entry's pointer: the one at 38 covers 38 to 44, because the next
// starts at 45. Entries must stay in ascending order of pointer for the binary search, and the
// first must be 0 so that every valid pointer has an entry at or below it.
struct PointerRange {
    qint64 pointer;
    char32_t codePoint;
};

// The four-byte area of GB18030: where each run of consecutive code points starts.
constexpr std::array<PointerRange, 206> kGb18030Ranges = {{
    {0, 0x0080},
    {36, 0x00A5},
    {38, 0x00A9},
    {45, 0x00B2},
    {50, 0x00B8},
    {81, 0x00D8},
    {89, 0x00E2},
    {95, 0x00EB},
    {96, 0x00EE},
    {100, 0x00F4},
    {103, 0x00F8},
    {104, 0x00FB},
    {105, 0x00FD},
    {109, 0x0102},
    {126, 0x0114},
    {133, 0x011C},
    {148, 0x012C},
    {172, 0x0145},
    {175, 0x0149},
    {179, 0x014E},
    {208, 0x016C},
    {306, 0x01CF},
    {307, 0x01D1},
    {308, 0x01D3},
    {309, 0x01D5},
    {310, 0x01D7},
    {311, 0x01D9},
    {312, 0x01DB},
    {313, 0x01DD},
    {341, 0x01FA},
    {428, 0x0252},
    {443, 0x0262},
    {544, 0x02C8},
    {545, 0x02CC},
    {558, 0x02DA},
    {741, 0x03A2},
    {742, 0x03AA},
    {749, 0x03C2},
    {750, 0x03CA},
    {805, 0x0402},
    {819, 0x0450},
    {820, 0x0452},
    {7922, 0x2011},
    {7924, 0x2017},
    {7925, 0x201A},
    {7927, 0x201E},
    {7934, 0x2027},
    {7943, 0x2031},
    {7944, 0x2034},
    {7945, 0x2036},
    {7950, 0x203C},
    {8062, 0x20AD},
    {8148, 0x2104},
    {8149, 0x2106},
    {8152, 0x210A},
    {8164, 0x2117},
    {8174, 0x2122},
    {8236, 0x216C},
    {8240, 0x217A},
    {8262, 0x2194},
    {8264, 0x219A},
    {8374, 0x2209},
    {8380, 0x2210},
    {8381, 0x2212},
    {8384, 0x2216},
    {8388, 0x221B},
    {8390, 0x2221},
    {8392, 0x2224},
    {8393, 0x2226},
    {8394, 0x222C},
    {8396, 0x222F},
    {8401, 0x2238},
    {8406, 0x223E},
    {8416, 0x2249},
    {8419, 0x224D},
    {8424, 0x2253},
    {8437, 0x2262},
    {8439, 0x2268},
    {8445, 0x2270},
    {8482, 0x2296},
    {8485, 0x229A},
    {8496, 0x22A6},
    {8521, 0x22C0},
    {8603, 0x2313},
    {8936, 0x246A},
    {8946, 0x249C},
    {9046, 0x254C},
    {9050, 0x2574},
    {9063, 0x2590},
    {9066, 0x2596},
    {9076, 0x25A2},
    {9092, 0x25B4},
    {9100, 0x25BE},
    {9108, 0x25C8},
    {9111, 0x25CC},
    {9113, 0x25D0},
    {9131, 0x25E6},
    {9162, 0x2607},
    {9164, 0x260A},
    {9218, 0x2641},
    {9219, 0x2643},
    {11329, 0x2E82},
    {11331, 0x2E85},
    {11334, 0x2E89},
    {11336, 0x2E8D},
    {11346, 0x2E98},
    {11361, 0x2EA8},
    {11363, 0x2EAB},
    {11366, 0x2EAF},
    {11370, 0x2EB4},
    {11372, 0x2EB8},
    {11375, 0x2EBC},
    {11389, 0x2ECB},
    {11682, 0x2FFC},
    {11686, 0x3004},
    {11687, 0x3018},
    {11692, 0x301F},
    {11694, 0x302A},
    {11714, 0x303F},
    {11716, 0x3094},
    {11723, 0x309F},
    {11725, 0x30F7},
    {11730, 0x30FF},
    {11736, 0x312A},
    {11982, 0x322A},
    {11989, 0x3232},
    {12102, 0x32A4},
    {12336, 0x3390},
    {12348, 0x339F},
    {12350, 0x33A2},
    {12384, 0x33C5},
    {12393, 0x33CF},
    {12395, 0x33D3},
    {12397, 0x33D6},
    {12510, 0x3448},
    {12553, 0x3474},
    {12851, 0x359F},
    {12962, 0x360F},
    {12973, 0x361B},
    {13738, 0x3919},
    {13823, 0x396F},
    {13919, 0x39D1},
    {13933, 0x39E0},
    {14080, 0x3A74},
    {14298, 0x3B4F},
    {14585, 0x3C6F},
    {14698, 0x3CE1},
    {15583, 0x4057},
    {15847, 0x4160},
    {16318, 0x4338},
    {16434, 0x43AD},
    {16438, 0x43B2},
    {16481, 0x43DE},
    {16729, 0x44D7},
    {17102, 0x464D},
    {17122, 0x4662},
    {17315, 0x4724},
    {17320, 0x472A},
    {17402, 0x477D},
    {17418, 0x478E},
    {17859, 0x4948},
    {17909, 0x497B},
    {17911, 0x497E},
    {17915, 0x4984},
    {17916, 0x4987},
    {17936, 0x499C},
    {17939, 0x49A0},
    {17961, 0x49B8},
    {18664, 0x4C78},
    {18703, 0x4CA4},
    {18814, 0x4D1A},
    {18962, 0x4DAF},
    {19043, 0x9FA6},
    {33469, 0xE76C},
    {33470, 0xE7C8},
    {33471, 0xE7E7},
    {33484, 0xE815},
    {33485, 0xE819},
    {33490, 0xE81F},
    {33497, 0xE827},
    {33501, 0xE82D},
    {33505, 0xE833},
    {33513, 0xE83C},
    {33520, 0xE844},
    {33536, 0xE856},
    {33550, 0xE865},
    {37845, 0xF92D},
    {37921, 0xF97A},
    {37948, 0xF996},
    {38029, 0xF9E8},
    {38038, 0xF9F2},
    {38064, 0xFA10},
    {38065, 0xFA12},
    {38066, 0xFA15},
    {38069, 0xFA19},
    {38075, 0xFA22},
    {38076, 0xFA25},
    {38078, 0xFA2A},
    {39108, 0xFE32},
    {39109, 0xFE45},
    {39113, 0xFE53},
    {39114, 0xFE58},
    {39115, 0xFE67},
    {39116, 0xFE6C},
    {39265, 0xFF5F},
    {39394, 0xFFE6},
}};

// Being noreturn, it lets the branches of decodeOne end in an error without returning a Step. The
// offset is a position in the file, not in the chunk.
[[noreturn]] void fail(const char* message, qint64 offset)
{
    throw FormatError(QString::fromLatin1(message), std::nullopt, offset);
}

} // namespace

char32_t decodeGb18030Pointer(qint64 pointer)
{
    // The supplementary planes are one straight run: 189000 gives U+10000 and 1237575 gives
    // U+10FFFF, so they need no table entry.
    if (pointer >= 189000 && pointer <= 1237575) {
        return static_cast<char32_t>(0x10000 + pointer - 189000);
    }
    // The last table run starts at 39394 with U+FFE6, so 39419 is U+FFFF, the end of the BMP.
    // Pointers between there and 189000 are unassigned.
    if (pointer < 0 || pointer > 39419) {
        throw FormatError(QStringLiteral("Unassigned GB18030 pointer"));
    }
    // Finds the first run that starts after the pointer; the one before it holds the pointer. For
    // 40 that is the run at 38, and U+00A9 plus 2 gives U+00AB.
    const auto after = std::upper_bound(kGb18030Ranges.begin(), kGb18030Ranges.end(), pointer,
                                        [](qint64 value, const PointerRange& range) { return value < range.pointer; });
    const PointerRange& range = *(after - 1);
    return static_cast<char32_t>(range.codePoint + (pointer - range.pointer));
}

// Writes codePoint and consumed only when it returns Step::character. On needMore the caller keeps
// the bytes from pos onwards and offers them again in front of the next chunk. base is the file
// offset of data[0], so at is the file offset of the character. The caller must make sure that pos
// is below length, since the first byte is read unchecked.
TxtDecoder::Step TxtDecoder::decodeOne(const unsigned char* data, qsizetype pos, qsizetype length, qint64 base,
                                       char32_t* codePoint, int* consumed) const
{
    const qsizetype left = length - pos;
    const qint64 at = base + pos;
    const unsigned char first = data[pos];
    switch (encoding_) {
    case TxtEncoding::utf8: {
        int size = 0;
        char32_t value = 0;
        if (first < 0x80) {
            size = 1;
            value = first;
        } else if (first >= 0xC2 && first <= 0xDF) {
            size = 2;
            value = first & 0x1F;
        } else if (first >= 0xE0 && first <= 0xEF) {
            size = 3;
            value = first & 0x0F;
        } else if (first >= 0xF0 && first <= 0xF4) {
            size = 4;
            value = first & 0x07;
        } else {
            // Reached by stray continuation bytes 80..BF, by C0 and C1, which could only begin
            // overlong forms, and by F5..FF, which would lie beyond U+10FFFF.
            fail("Invalid UTF-8 lead byte", at);
        }
        // Length is tested before the continuation bytes, so a bad byte in a short tail is noticed
        // only once the next chunk has filled the character up.
        if (left < size) {
            return Step::needMore;
        }
        for (int k = 1; k < size; ++k) {
            const unsigned char next = data[pos + k];
            if ((next & 0xC0) != 0x80) {
                fail("Invalid UTF-8 continuation", at + k);
            }
            value = (value << 6) | (next & 0x3F);
        }
        // The lead byte alone doesn't rule these out: E0 80 80 is an overlong zero, ED A0 80 gives
        // the surrogate U+D800 and F4 90 80 80 gives 0x110000.
        const bool overlong = (size == 2 && value < 0x80) || (size == 3 && value < 0x800) || (size == 4 && value < 0x10000);
        if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            fail("Invalid UTF-8 scalar", at);
        }
        *codePoint = value;
        *consumed = size;
        return Step::character;
    }
    case TxtEncoding::utf16le:
    case TxtEncoding::utf16be: {
        const bool little = encoding_ == TxtEncoding::utf16le;
        auto unitAt = [&](qsizetype i) -> char32_t {
            return little ? (data[i] | (data[i + 1] << 8)) : ((data[i] << 8) | data[i + 1]);
        };
        if (left < 2) {
            return Step::needMore;
        }
        const char32_t unit = unitAt(pos);
        if (unit < 0xD800 || unit > 0xDFFF) {
            *codePoint = unit;
            *consumed = 2;
            return Step::character;
        }
        // A low surrogate can't come first, so it fails at once, without waiting for two more
        // bytes.
        if (unit >= 0xDC00) {
            fail("Unpaired UTF-16 surrogate", at);
        }
        if (left < 4) {
            return Step::needMore;
        }
        // The pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200, which is U+1F600.
        const char32_t low = unitAt(pos + 2);
        if (low < 0xDC00 || low > 0xDFFF) {
            fail("Invalid UTF-16 surrogate pair", at);
        }
        *codePoint = 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
        *consumed = 4;
        return Step::character;
    }
    case TxtEncoding::gbk:
    case TxtEncoding::gb18030: {
        const bool gbk = encoding_ == TxtEncoding::gbk;
        if (first < 0x80) {
            *codePoint = first;
            *consumed = 1;
            return Step::character;
        }
        // A lone 0x80 is the euro sign in GBK only; as GB18030 it falls through to the lead byte
        // error.
        if (first == 0x80 && gbk) {
            *codePoint = 0x20AC;
            *consumed = 1;
            return Step::character;
        }
        if (first < 0x81 || first > 0xFE) {
            fail("Invalid GBK lead byte", at);
        }
        if (left < 2) {
            return Step::needMore;
        }
        const unsigned char second = data[pos + 1];
        // A digit 30..39 as second byte marks a four-byte code. Two-byte codes have trails from
        // 0x40 up, so the two can't be confused; in GBK a digit here ends in the trail byte error.
        if (!gbk && second >= 0x30 && second <= 0x39) {
            if (left < 4) {
                return Step::needMore;
            }
            const unsigned char third = data[pos + 2];
            const unsigned char fourth = data[pos + 3];
            if (third < 0x81 || third > 0xFE || fourth < 0x30 || fourth > 0x39) {
                fail("Invalid GB18030 sequence", at);
            }
            // A mixed-radix number: the fourth byte has 10 values, the third 126 and the second
            // 10, hence the weights 10, 1260 and 12600. The bytes 81 30 84 36 give 3 * 10 + 6 =
            // 36, which is U+00A5.
            const qint64 pointer = (first - 0x81) * 12600LL + (second - 0x30) * 1260LL + (third - 0x81) * 10LL + (fourth - 0x30);
            *codePoint = decodeGb18030Pointer(pointer);
            *consumed = 4;
            return Step::character;
        }
        if (!((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE))) {
            fail("Invalid GBK trail byte", at);
        }
        const auto mapped = GbkCodec::decodePair(first, second);
        if (!mapped) {
            fail("Unmapped GBK code", at);
        }
        *codePoint = *mapped;
        *consumed = 2;
        return Step::character;
    }
    case TxtEncoding::windows1252: {
        // 0x80-0x9F as Windows-1252 has them; its five unused bytes stay the C1 controls
        // Latin-1 gives them, so every byte is a character.
        static constexpr char16_t high[32] = {
            0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
            0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
        *codePoint = first >= 0x80 && first <= 0x9F ? high[first - 0x80] : first;
        *consumed = 1;
        return Step::character;
    }
    }
    // Every case above returns or throws, so only a value outside the enum gets here.
    fail("Unknown TXT encoding", at);
}

// Moves *pos to the first byte it didn't take and returns the units written, which may be 0. It
// stops at a line end, a full buffer, the end of the data, or a character that is incomplete,
// malformed or not among the forms below. Each character taken gives exactly one unit, so no
// surrogate pairs are written.
qsizetype TxtDecoder::utf8Run(const unsigned char* data, qsizetype* pos, qsizetype length, char16_t* out,
                              qsizetype room)
{
    qsizetype at = *pos;
    qsizetype units = 0;
    while (units < room && at < length) {
        // Two three-byte characters with leads E1..EC at once: Han text is nearly all of them.
        if (at + 8 <= length && units + 2 <= room) {
            // Eight bytes are loaded though only six are used, which is why the test above asks
            // for eight. memcpy allows any alignment, and the conversion puts data[at] in the
            // lowest byte on every host, as the masks and shifts below expect.
            quint64 word = 0;
            std::memcpy(&word, data + at, 8);
            word = qFromLittleEndian(word);
            const unsigned lead1 = unsigned(word) & 0x0F;
            const unsigned lead2 = unsigned(word >> 24) & 0x0F;
            // Checks for lead, continuation, continuation, twice over, in one comparison. The
            // unsigned lead - 1 < 12 then admits low nibbles 1 to 12: 0 wraps to a huge value, so
            // E0 is out, and so are ED, EE and EF.
            if ((word & 0xC0C0F0C0C0F0u) == 0x8080E08080E0u && lead1 - 1 < 12 && lead2 - 1 < 12) {
                // For E4 BD A0 the lead gives 0x4000, the shift by 2 puts the six bits of BD at
                // 0x0F40, and A0 adds 0x20: U+4F60.
                out[units] = char16_t((lead1 << 12) | ((word >> 2) & 0x0FC0) | ((word >> 16) & 0x3F));
                out[units + 1] = char16_t((lead2 << 12) | ((word >> 26) & 0x0FC0) | ((word >> 40) & 0x3F));
                units += 2;
                at += 6;
                continue;
            }
        }
        const unsigned first = data[at];
        if (first < 0x80) {
            // Only at ASCII: the test would slow a run of Han down.
            if (asciiEight(data, &at, length, out, &units, room)) {
                continue;
            }
            // Line ends are left to the caller, which passes them to the sink one at a time with
            // their byte offsets.
            if (first == '\r' || first == '\n') {
                break;
            }
            out[units++] = char16_t(first);
            ++at;
            continue;
        }
        // Leads E1..EF but ED, as in decodeCommon: never overlong, never a surrogate.
        if (first - 0xE1 <= 0xEF - 0xE1 && first != 0xED) {
            // A character cut by the end of the chunk stays untaken, so that add can carry its
            // bytes over.
            if (at + 2 >= length) {
                break;
            }
            const unsigned second = data[at + 1];
            const unsigned third = data[at + 2];
            if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) {
                break;
            }
            out[units++] = char16_t(((first & 0x0F) << 12) | ((second & 0x3F) << 6) | (third & 0x3F));
            at += 3;
            continue;
        }
        // The subtraction is unsigned, so leads below C2 wrap to large values and one comparison
        // covers both ends of the range.
        if (first - 0xC2 <= 0xDF - 0xC2 && at + 1 < length && (data[at + 1] & 0xC0) == 0x80) {
            out[units++] = char16_t(((first & 0x1F) << 6) | (data[at + 1] & 0x3F));
            at += 2;
            continue;
        }
        // Left for decodeOne: E0 and ED, whose second byte needs a closer check, four-byte forms,
        // which need two units, and anything malformed or cut short.
        break;
    }
    *pos = at;
    return units;
}
