/*
 * Checks the byte-level steps that turn a stored MOBI text record into text: variable-length
 * integers, removal of trailing data, PalmDOC decompression and HUFF/CDIC decoding. Inputs are
 * written as hex or assembled by HuffDictionary, which produces the code table and phrase records
 * that MobiHuffDecoder is constructed from. Malformed input is checked through formatMessage,
 * which turns a FormatError into its text. Both decompressors are also tested exactly at their
 * output limit and just above it.
 */
#include "platform/tarvo_error.h"
#include "reader_core/src/mobi/mobi_bytes.h"
#include "reader_core/src/mobi/mobi_compression.h"
#include "reader_core/src/mobi/mobi_huff_decoder.h"

#include <gtest/gtest.h>

#include <array>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Catches FormatError alone, so any other exception leaves the helper and fails the test. The
// fallback text makes a missing error show up as a plain mismatch.
template <typename F>
QString formatMessage(F&& call)
{
    try {
        call();
    } catch (const FormatError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

TEST(MobiVariableInteger, ReadsForwardIntegersWithinBounds)
{
    // Each byte carries 7 bits and the high bit marks the last one: 01 82 is 1 * 128 + 2 = 130,
    // read from 2 bytes.
    EXPECT_EQ(readMobiVariableInteger(hex("0182"), 0), std::make_pair(quint32(130), 2));
    EXPECT_EQ(readMobiVariableInteger(hex("81"), 0), std::make_pair(quint32(1), 1));
    EXPECT_EQ(formatMessage([] { readMobiVariableInteger(hex("01010101"), 0); }),
              QStringLiteral("Unterminated MOBI variable integer"));
    // The bound of 1 hides the terminating byte 81, so the integer counts as unterminated although
    // the data goes on.
    EXPECT_EQ(formatMessage([] { readMobiVariableInteger(hex("0181"), 0, 1); }),
              QStringLiteral("Unterminated MOBI variable integer"));
    EXPECT_EQ(formatMessage([] { MobiBytes(hex("0001")).uint32(0); }), QStringLiteral("Truncated MOBI structure"));
}

TEST(PalmDocDecompression, DecodesEveryByteClass)
{
    // 03 copies the next three bytes, and c1 is a space plus c1 with its high bit cleared, which
    // is A. The pair 8020 means distance 4 and length 3. In 800f the distance is 1 and the length
    // 10, so the copy reads bytes it has just written and turns one a into eleven.
    const struct {
        const char* input;
        QByteArray expected;
    } cases[] = {
        {"03616263", "abc"},
        {"c1", " A"},
        {"616263648020", "abcdabc"},
        {"61800f", QByteArray(11, 'a')},
        {"00097f", hex("0009") + "\x7f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decompressPalmDoc(hex(c.input)), c.expected) << c.input;

    // 8000 encodes distance 0, and 8010 encodes distance 2 when one byte has been produced. 90
    // lacks its second byte, and 04 asks for four literals where one is left.
    const struct {
        const char* input;
        const char* message;
    } failures[] = {
        {"8000", "Invalid PalmDOC back reference"},
        {"6190", "Truncated PalmDOC back reference"},
        {"0461", "Truncated PalmDOC literal"},
        {"618010", "Invalid PalmDOC back reference"},
    };
    for (const auto& f : failures)
        EXPECT_EQ(formatMessage([&] { decompressPalmDoc(hex(f.input)); }), QString::fromLatin1(f.message)) << f.input;
}

TEST(PalmDocDecompression, CapsOutputAtOneMebibyte)
{
    // "a", then back references of 10 bytes each at distance 1.
    auto build = [](qint64 total) {
        QByteArray input("a");
        qint64 produced = 1;
        // Fills up with single literals once another 10 bytes would pass the total. For 1048576
        // bytes that is 104857 references and then 5 literals, so the exact size is reached.
        while (produced + 10 <= total) {
            input.append(hex("800f"));
            produced += 10;
        }
        while (produced < total) {
            input.append('a');
            ++produced;
        }
        return input;
    };
    EXPECT_EQ(decompressPalmDoc(build(kMobiRecordOutputLimit)).size(), kMobiRecordOutputLimit);
    EXPECT_EQ(formatMessage([&] { decompressPalmDoc(build(kMobiRecordOutputLimit + 1)); }),
              QStringLiteral("PalmDOC output exceeds record limit"));
}

TEST(MobiTrailingData, RemovesEntriesAndMultibyteTrailer)
{
    EXPECT_EQ(removeMobiTrailingData(hex("616263"), 0).toByteArray(), QByteArray("abc"));
    // Flag bit 1 stands for one trailing entry whose size is stored at its end and includes the
    // size byte: 82 means 2, which removes 41 82.
    EXPECT_EQ(removeMobiTrailingData(hex("61624182"), 2).toByteArray(), QByteArray("ab"));
    // Bit 0 adds the multibyte trailer, which is handled after the entries. Its low two bits plus
    // one give the bytes to remove, so 00 removes just itself.
    EXPECT_EQ(removeMobiTrailingData(hex("616263004182"), 3).toByteArray(), QByteArray("abc"));
    // Bit 7 in an earlier byte of the last four: only the bytes from the last such byte count.
    const QByteArray backward = QByteArray(3, 'x') + QByteArray(124, 'y') + hex("e18102");
    // The last four bytes are y, e1, 81 and 02. Counting from 81 gives 1 * 128 + 2 = 130, the full
    // length of the data, so nothing is left.
    EXPECT_EQ(removeMobiTrailingData(backward, 2).toByteArray(), QByteArray());
    EXPECT_EQ(removeMobiTrailingData(QByteArray(4, 'x') + backward, 2).toByteArray(), QByteArray(4, 'x'));
    // 03 removes 3 + 1 = 4 bytes, itself included, and leaves two of the six.
    EXPECT_EQ(removeMobiTrailingData(hex("616263646503"), 1).toByteArray(), QByteArray("ab"));
    EXPECT_EQ(formatMessage([] { removeMobiTrailingData(hex("6185"), 2); }), QStringLiteral("Invalid MOBI trailing entry"));
    EXPECT_EQ(formatMessage([] { removeMobiTrailingData(hex("0102"), 2); }), QStringLiteral("Invalid MOBI trailing entry"));
    // The entry of size 1 uses up the only byte, so no trailer is left to read.
    EXPECT_EQ(formatMessage([] { removeMobiTrailingData(hex("81"), 3); }), QStringLiteral("Missing MOBI multibyte trailer"));
    EXPECT_EQ(formatMessage([] { removeMobiTrailingData(hex("6103"), 1); }), QStringLiteral("Truncated MOBI multibyte trailer"));
}

// A dictionary where every 8-bit code is terminal with maximum 255, so byte c selects
// phrase 255 - c.
class HuffDictionary {
public:
    QList<QByteArray> phrases;  // stored bytes
    // Runs parallel to phrases and needs one value for each: true marks literal text, false marks
    // bytes that are themselves codes to decode.
    QList<bool> plain;
    quint32 total = 0;

    // In the default entry the low bits give code length 8, 0x80 marks it terminal and the upper
    // bits hold the maximum 255. Other values let a test build a bad table.
    QByteArray huff(quint32 entry = (255u << 8) | 0x88) const
    {
        std::array<quint32, 256> table;
        table.fill(entry);
        return huff(table, {});
    }

    // A code table indexed by the next 8 bits, and the (minimum, maximum) code of each
    // length from 1 to 32 for the entries that are not terminal.
    static QByteArray huff(const std::array<quint32, 256>& table,
                           const std::array<std::pair<quint32, quint32>, 32>& ranges)
    {
        QByteArray record("HUFF");
        appendUint32(record, 24);
        appendUint32(record, 24);
        // The header takes 24 bytes and the first table 256 * 4 = 1024, so the ranges start at 24
        // + 1024. These offsets must follow any change in the layout.
        appendUint32(record, 24 + 1024);
        appendUint32(record, 0);
        appendUint32(record, 0);
        for (quint32 entry : table)
            appendUint32(record, entry);
        for (const auto& [minimum, maximum] : ranges) {
            appendUint32(record, minimum);
            appendUint32(record, maximum);
        }
        return record;
    }

    // The declared total is independent of the phrases actually stored, so a test can announce
    // more than the record holds.
    QByteArray cdic(quint32 declaredTotal, quint32 indexBits = 16) const
    {
        QByteArray record("CDIC");
        appendUint32(record, 16);
        appendUint32(record, declaredTotal);
        appendUint32(record, indexBits);
        QByteArray offsets;
        QByteArray data;
        // Phrase offsets count from the end of the 16-byte header, and the offset table of 2 bytes
        // per phrase comes first. With five phrases the first one is at 10.
        const qint64 base = 2 * phrases.size();
        for (qsizetype i = 0; i < phrases.size(); ++i) {
            appendUint16(offsets, quint16(base + data.size()));
            // The top bit marks plain text and the rest is the length, so a phrase must stay below
            // 0x8000 bytes.
            appendUint16(data, quint16((plain.at(i) ? 0x8000 : 0) | phrases.at(i).size()));
            data.append(phrases.at(i));
        }
        return record + offsets + data;
    }

    static void appendUint32(QByteArray& out, quint32 v)
    {
        for (int s = 24; s >= 0; s -= 8)
            out.append(char((v >> s) & 0xFF));
    }
    static void appendUint16(QByteArray& out, quint16 v)
    {
        out.append(char(v >> 8));
        out.append(char(v & 0xFF));
    }
};

HuffDictionary sampleDictionary()
{
    HuffDictionary d;
    // Phrase 2 holds the codes for phrases 0 and 1 and so expands to "abc". Phrase 3 holds its own
    // code, fc, which makes a cycle, and phrase 4 refers to phrase 2.
    d.phrases = {"ab", "c", hex("fffe"), hex("fc"), hex("fd")};
    d.plain = {true, true, false, false, false};
    return d;
}

TEST(MobiHuffDecoder, DecodesNestedPhrasesOnceAndSurvivesCycles)
{
    const HuffDictionary d = sampleDictionary();
    MobiHuffDecoder decoder({d.huff(), d.cdic(5)});
    EXPECT_EQ(decoder.phraseCount(), 5);
    // ff -> "ab", fd -> phrase 2 = "ab" + "c", fe -> "c"; fb -> phrase 4 = phrase 2 again.
    EXPECT_EQ(decoder.decode(hex("fffdfe")), QByteArray("ababcc"));
    EXPECT_EQ(decoder.decode(hex("fbfd")), QByteArray("abcabc"));
    EXPECT_EQ(formatMessage([&] { decoder.decode(hex("fc")); }), QStringLiteral("Cyclic HUFF dictionary"));
    // The failed decode must leave the decoder usable, with no phrase still marked as being
    // expanded.
    EXPECT_EQ(decoder.decode(hex("fe")), QByteArray("c"));
    EXPECT_EQ(formatMessage([&] { decoder.decode(hex("00")); }), QStringLiteral("HUFF dictionary index out of bounds"));
}

TEST(MobiHuffDecoder, LongCodesWalkTheCodeRanges)
{
    // Codes "1" -> A and "01" -> B are settled by their first byte; "0011111111" -> C and
    // "0011111110" -> D are ten bits long, so their bytes start at length 8 and climb the
    // ranges until the code reaches its length's minimum.
    std::array<quint32, 256> table;
    // The phrase index is the maximum minus the code: "1" gives 1 - 1 = 0, and "01" gives 2 - 1 =
    // 1. Entries below 0x40 are not terminal and just set the starting length of 8.
    for (int b = 0; b < 256; ++b)
        table[size_t(b)] = b >= 0x80 ? (1u << 8) | 0x80 | 1 : b >= 0x40 ? (2u << 8) | 0x80 | 2 : 8;
    std::array<std::pair<quint32, quint32>, 32> ranges;
    // A minimum of 0xFFFFFFFF keeps the lengths without codes from matching in this test.
    ranges.fill({0xFFFFFFFF, 0});
    // Index 7 is length 8. The code for C is 63 at 8 bits, below 64, and 127 at 9 bits, below 128.
    // At 10 bits it is 255, which reaches 254, and 257 - 255 selects phrase 2.
    ranges[7] = {64, 0};
    ranges[8] = {128, 0};
    ranges[9] = {254, 257};
    HuffDictionary d;
    d.phrases = {"A", "B", "C", "D"};
    d.plain = {true, true, true, true};
    MobiHuffDecoder decoder({HuffDictionary::huff(table, ranges), d.cdic(4)});
    // 1 01 0011111111 0011111110 1
    EXPECT_EQ(decoder.decode(hex("a7f9fd")), QByteArray("ABCDA"));
    // Ten zero bits match no length's range.
    EXPECT_EQ(formatMessage([&] { decoder.decode(hex("0000")); }), QStringLiteral("Invalid HUFF prefix"));
}

TEST(MobiHuffDecoder, RefusesBrokenTables)
{
    const HuffDictionary d = sampleDictionary();
    // An entry of 0x80 is terminal with length 0. The totals 5 and 6 disagree between two CDIC
    // records, 17 index bits are too many, and nine declared phrases cannot come from one record
    // whose 2 index bits allow four.
    const struct {
        QList<QByteArray> records;
        const char* message;
    } cases[] = {
        {{d.huff()}, "Missing HUFF/CDIC dictionary"},
        {{QByteArray("HUFX") + d.huff().mid(4), d.cdic(5)}, "Invalid HUFF signature"},
        {{d.huff((255u << 8) | 0x80), d.cdic(5)}, "Invalid HUFF code length"},
        {{d.huff(), QByteArray("CDIX") + d.cdic(5).mid(4)}, "Invalid CDIC signature"},
        {{d.huff(), d.cdic(5), d.cdic(6)}, "Invalid CDIC header"},
        {{d.huff(), d.cdic(5, 17)}, "Invalid CDIC header"},
        {{d.huff(), d.cdic(9, 2)}, "Incomplete CDIC dictionary"},
    };
    // Building the decoder is enough to raise these errors; no text is decoded.
    for (const auto& c : cases)
        EXPECT_EQ(formatMessage([&] { MobiHuffDecoder decoder(c.records); }), QString::fromLatin1(c.message)) << c.message;
}

TEST(MobiHuffDecoder, CapsOutputAtOneMebibyte)
{
    HuffDictionary d;
    d.phrases = {QByteArray(4096, 'x')};
    d.plain = {true};
    MobiHuffDecoder decoder({d.huff(), d.cdic(1)});
    // The limit divided by the phrase size gives the number of one-byte codes that fills the
    // output exactly, 256 for 1048576 bytes. One more code would add a whole phrase.
    const qint64 codes = kMobiRecordOutputLimit / 4096;
    EXPECT_EQ(decoder.decode(QByteArray(codes, '\xff')).size(), kMobiRecordOutputLimit);
    EXPECT_EQ(formatMessage([&] { decoder.decode(QByteArray(codes + 1, '\xff')); }),
              QStringLiteral("HUFF output exceeds record limit"));
}

}
