/*
 * Checks how raw bytes become text: which encoding is detected, whether the sample holds text at
 * all, and what the decoder gives for good and malformed input. Most decoder tests go through
 * decodeAll, which feeds chunks to one TxtDecoder and collects the code points with their start
 * and end bytes. Since the decoder keeps its state between chunks, the same input can be cut in
 * the middle of a character and must give the same result. Failures leave decodeAll as exceptions,
 * which the test of malformed input compares as text.
 */
#include "platform/gbk_codec.h"
#include "reader_core/src/txt/txt_decoder.h"
#include "reader_core/src/txt/txt_encoding.h"

#include <gtest/gtest.h>

namespace {

// Takes ints because values above 0x7F would be narrowing errors in a list of signed chars. Zero
// bytes are kept, which a plain string literal would end at.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values) {
        out.append(static_cast<char>(v));
    }
    return out;
}

std::vector<TxtScalar> decodeAll(TxtEncoding encoding, const std::vector<QByteArray>& chunks, qint64 start = 0)
{
    TxtDecoder decoder(encoding, start);
    std::vector<TxtScalar> out;
    for (size_t i = 0; i < chunks.size(); ++i) {
        // Only the final chunk is flagged as last; an unfinished character before that waits for
        // the next chunk, while at the end it is an error. The callback returns true to keep
        // decoding.
        decoder.add(chunks[i], i + 1 == chunks.size(), [&](const TxtScalar& s) {
            out.push_back(s);
            return true;
        });
    }
    return out;
}

// The text is the complete toString() result, so the offset, or its absence, is checked along with
// the message.
struct FailureCase {
    TxtEncoding encoding;
    QByteArray input;
    QString text;
};

} // namespace

TEST(TxtEncodingInfo, DetectsByMarkZeroBytesAndTrialDecodes)
{
    const QByteArray utf16leAbcd = bytes({0x61, 0, 0x62, 0, 0x63, 0, 0x64, 0});
    // Two bytes of a three-byte character: acceptable as UTF-8 while more input may follow, but
    // not at the end of the file.
    const QByteArray cutUtf8 = QByteArray("ab") + bytes({0xE4, 0xB8});
    // Chinese UTF-16 without a mark: too few zero bytes for the statistics, no UTF-8, and
    // read as GBK it failed. U+4E00 puts a zero on the high byte's side too.
    const QString chinese = QString::fromUtf8("第一章 重逢\n他们在城里再次相遇。\n");
    // utf16() gives code units in the machine's byte order, so these bytes are little-endian on a
    // little-endian machine. The size doubles because QString counts two-byte units.
    const QByteArray chineseLe(reinterpret_cast<const char*>(chinese.utf16()), chinese.size() * 2);
    QByteArray chineseBe = chineseLe;
    for (qsizetype i = 0; i + 1 < chineseBe.size(); i += 2)
        std::swap(chineseBe[i], chineseBe[i + 1]);
    struct Case {
        QByteArray sample;
        bool isLast;
        // The number in the expected value is the length of the byte order mark: 3 for UTF-8, 2
        // for UTF-16, 0 without one.
        TxtEncodingInfo expected;
    };
    const std::vector<Case> cases = {
        {bytes({0xEF, 0xBB, 0xBF, 0x41}), true, {TxtEncoding::utf8, 3}},
        {bytes({0xFF, 0xFE}), true, {TxtEncoding::utf16le, 2}},
        {bytes({0xFE, 0xFF, 0, 0x41}), true, {TxtEncoding::utf16be, 2}},
        {utf16leAbcd, true, {TxtEncoding::utf16le, 0}},
        {bytes({0, 0x61, 0, 0x62, 0, 0x63, 0, 0x64}), true, {TxtEncoding::utf16be, 0}},
        // Seven bytes skip the zero statistics; zero bytes are valid UTF-8.
        {bytes({0x61, 0, 0x62, 0, 0x63, 0, 0x64}), true, {TxtEncoding::utf8, 0}},
        {cutUtf8, false, {TxtEncoding::utf8, 0}},
        {bytes({0xC4, 0xE3, 0xBA, 0xC3}), true, {TxtEncoding::gb18030, 0}},
        {chineseLe, true, {TxtEncoding::utf16le, 0}},
        {chineseBe, true, {TxtEncoding::utf16be, 0}},
        // Zeros on one side, but an unpaired surrogate: no UTF-16 after all, and GBK decodes it.
        {bytes({0x41, 0x00, 0x00, 0xD8, 0x42, 0x00}), true, {TxtEncoding::gb18030, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TxtEncodingInfo::detect(c.sample, c.isLast), c.expected) << c.sample.toHex().toStdString();
    }
    // Cut UTF-8 that is the whole file is no UTF-8, and E4 B8 is a GBK pair.
    EXPECT_EQ(TxtEncodingInfo::detect(cutUtf8, true), (TxtEncodingInfo{TxtEncoding::gb18030, 0}));
    // Not GB18030 either: a Western single-byte text by the charset detector.
    const QByteArray latin1 = QString::fromUtf8("Le café de François était déjà plein à midi. ").repeated(4).toLatin1();
    // In "café " the byte E9 is followed by a space, which neither continues a UTF-8 sequence nor
    // is a GBK trail byte, so both trial decodes fail.
    EXPECT_EQ(TxtEncodingInfo::detect(latin1, true), (TxtEncodingInfo{TxtEncoding::windows1252, 0}));
    // Windows-1252 differs from Latin-1 at 93 and 94, which are curly quotes. E9 is the same in
    // both, and the unassigned 81 passes through as U+0081 instead of failing.
    const std::vector<TxtScalar> quoted = decodeAll(TxtEncoding::windows1252, {bytes({0x93, 0xE9, 0x94, 0x81})});
    EXPECT_EQ(quoted, (std::vector<TxtScalar>{{0x201C, 0, 1}, {0xE9, 1, 2}, {0x201D, 2, 3}, {0x81, 3, 4}}));
}

TEST(TxtEncodingInfo, AFileMostlyOfNulAndControlBytesHoldsNoText)
{
    // Zero bytes are valid UTF-8: detection alone takes them for text.
    const QByteArray zeros(TxtEncodingInfo::kSampleBytes, '\0');
    ASSERT_EQ(TxtEncodingInfo::detect(zeros, false), (TxtEncodingInfo{TxtEncoding::utf8, 0}));
    QByteArray everyByte;
    // Sixteen rounds of all 256 values. One byte in eight lies below 0x20, and that share is
    // already too high for text.
    for (int i = 0; i < 4096; ++i) {
        everyByte.append(char(i & 0xFF));
    }
    const QByteArray prose = QByteArray("It was a bright cold day in April, and the clocks were striking thirteen. ").repeated(20);
    const QString chinese = QString::fromUtf8("第一章 重逢\n他们在城里再次相遇。\n").repeated(50);
    // Raw UTF-16 contains zero bytes, such as the low byte of U+4E00. The sample must still pass,
    // so the judgement has to be made on decoded characters.
    const QByteArray chineseLe(reinterpret_cast<const char*>(chinese.utf16()), chinese.size() * 2);
    struct Case {
        const char* what;
        TxtEncodingInfo info;
        QByteArray sample;
        bool text;
    };
    const std::vector<Case> cases = {
        {"NUL bytes", {TxtEncoding::utf8, 0}, zeros, false},
        {"every byte value as Windows-1252", {TxtEncoding::windows1252, 0}, everyByte, false},
        {"UTF-16 read as UTF-16", {TxtEncoding::utf16le, 0}, chineseLe, true},
        {"prose with a stray NUL", {TxtEncoding::utf8, 0}, prose + QByteArray(1, '\0') + prose, true},
        {"tabs, form feeds, escapes and a DOS end mark",
         {TxtEncoding::utf8, 0}, "a\tb\fc\x1b[1md\r\n" + prose + "\x1a", true},
        {"a mark, then NUL", {TxtEncoding::utf8, 3}, QByteArray("\xEF\xBB\xBF") + QByteArray(200, '\0'), false},
        {"empty", {TxtEncoding::utf8, 0}, QByteArray(), true},
        // Judged on what decodes before a malformed byte.
        {"prose, then a malformed byte", {TxtEncoding::utf8, 0}, prose + "\xFF" + zeros, true},
    };
    for (const Case& c : cases) {
        // The sample with the malformed byte must give a verdict here too; an exception would fail
        // the test.
        EXPECT_EQ(c.info.holdsText(c.sample, false), c.text) << c.what;
    }
}

TEST(TxtDecoder, DecodesEveryEncodingWithByteOffsetsAcrossChunks)
{
    const QString text = QString::fromUtf8("a中😀");
    const QByteArray utf8 = text.toUtf8();
    // E4 B8 | AD ... : a character split across chunks keeps its first byte's offset.
    const auto split = decodeAll(TxtEncoding::utf8, {utf8.left(3), utf8.mid(3)}, 10);
    // The characters take 1, 3 and 4 bytes, so from a start of 10 they end at 11, 14 and 18.
    const std::vector<TxtScalar> expected = {{U'a', 10, 11}, {0x4E2D, 11, 14}, {0x1F600, 14, 18}};
    EXPECT_EQ(split, expected);

    QByteArray le;
    QByteArray be;
    // The loop goes over UTF-16 units, so the emoji is written as two surrogates, four bytes in
    // all, and must come back as one scalar.
    for (QChar c : text) {
        le.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
        be.append(static_cast<char>(c.unicode() >> 8)).append(static_cast<char>(c.unicode() & 0xFF));
    }
    const std::vector<TxtScalar> utf16 = {{U'a', 0, 2}, {0x4E2D, 2, 4}, {0x1F600, 4, 8}};
    // Five bytes end inside the emoji's high surrogate, so both half a unit and an unfinished pair
    // have to survive the chunk border. The big-endian input is cut inside its very first unit.
    EXPECT_EQ(decodeAll(TxtEncoding::utf16le, {le.left(5), le.mid(5)}), utf16);
    EXPECT_EQ(decodeAll(TxtEncoding::utf16be, {be.left(1), be.mid(1)}), utf16);

    const QByteArray gbk = GbkCodec::encodeStrict(QString::fromUtf8("你好A"));
    const std::vector<TxtScalar> chinese = {{0x4F60, 0, 2}, {0x597D, 2, 4}, {U'A', 4, 5}};
    // The cut after three bytes separates the lead byte of the second character from its trail
    // byte.
    EXPECT_EQ(decodeAll(TxtEncoding::gbk, {gbk.left(3), gbk.mid(3)}), chinese);
    EXPECT_EQ(decodeAll(TxtEncoding::gb18030, {gbk}), chinese);
    // A lone 80 is the euro sign in GBK, while the same byte in GB18030 is listed as an invalid
    // lead byte among the malformed cases.
    EXPECT_EQ(decodeAll(TxtEncoding::gbk, {bytes({0x80})}), (std::vector<TxtScalar>{{0x20AC, 0, 1}}));
}

TEST(TxtDecoder, DecodesGb18030FourByteCodesByPointer)
{
    // The four bytes form a mixed-radix number with steps of 12600, 1260, 10 and 1, counted from
    // 81 30 81 30. For 84 31 A4 39 that is 37800 + 1260 + 350 + 9 = 39419, which is U+FFFF. 90 30
    // 81 30 gives 189000, where U+10000 begins.
    const std::vector<std::pair<QByteArray, char32_t>> cases = {
        {bytes({0x81, 0x30, 0x81, 0x30}), 0x0080},
        {bytes({0x90, 0x30, 0x81, 0x30}), 0x10000},
        {bytes({0x84, 0x31, 0xA4, 0x39}), 0xFFFF},
        {bytes({0x81, 0x35, 0xF4, 0x37}), 0x1E3F},
        {bytes({0x81, 0x30, 0x81, 0x35}), 0x0085},
        {bytes({0xE3, 0x32, 0x9A, 0x35}), 0x10FFFF},
    };
    for (const auto& [input, codePoint] : cases) {
        const auto scalars = decodeAll(TxtEncoding::gb18030, {input});
        ASSERT_EQ(scalars.size(), 1u) << input.toHex().toStdString();
        EXPECT_EQ(scalars.front().codePoint, codePoint) << input.toHex().toStdString();
        EXPECT_EQ(scalars.front().endByte, 4);
    }
    // 39394 is 25 below 39419, and U+FFE6 is 25 below U+FFFF.
    EXPECT_EQ(decodeGb18030Pointer(39394), 0xFFE6u);
}

TEST(TxtDecoder, MalformedInputFailsWithItsMessageAndOffset)
{
    // Offsets do not all point at the same place. A bad UTF-8 continuation is reported at the
    // offending byte, but an invalid scalar, a truncated character or a bad GBK trail byte at the
    // start of its character. E0 80 80 is an overlong form, ED A0 80 a surrogate and F4 90 80 80
    // lies above U+10FFFF. The last case is pointer 39420, one past U+FFFF, and its message has no
    // offset.
    const std::vector<FailureCase> cases = {
        {TxtEncoding::utf8, bytes({0x41, 0x80}), "FormatException: Invalid UTF-8 lead byte (at offset 1)"},
        {TxtEncoding::utf8, bytes({0x41, 0xE4, 0xB8, 0x41}), "FormatException: Invalid UTF-8 continuation (at offset 3)"},
        {TxtEncoding::utf8, bytes({0xE0, 0x80, 0x80}), "FormatException: Invalid UTF-8 scalar (at offset 0)"},
        {TxtEncoding::utf8, bytes({0xED, 0xA0, 0x80}), "FormatException: Invalid UTF-8 scalar (at offset 0)"},
        {TxtEncoding::utf8, bytes({0xF4, 0x90, 0x80, 0x80}), "FormatException: Invalid UTF-8 scalar (at offset 0)"},
        {TxtEncoding::utf8, bytes({0x41, 0xE4, 0xB8}), "FormatException: Truncated TXT character (at offset 1)"},
        {TxtEncoding::utf16le, bytes({0x41, 0, 0x00, 0xDC}), "FormatException: Unpaired UTF-16 surrogate (at offset 2)"},
        {TxtEncoding::utf16le, bytes({0x3D, 0xD8, 0x41, 0}), "FormatException: Invalid UTF-16 surrogate pair (at offset 0)"},
        {TxtEncoding::utf16be, bytes({0, 0x41, 0}), "FormatException: Truncated TXT character (at offset 2)"},
        {TxtEncoding::gb18030, bytes({0x80}), "FormatException: Invalid GBK lead byte (at offset 0)"},
        {TxtEncoding::gbk, bytes({0x41, 0xC4, 0x39}), "FormatException: Invalid GBK trail byte (at offset 1)"},
        {TxtEncoding::gb18030, bytes({0x81, 0x30, 0x20, 0x30}), "FormatException: Invalid GB18030 sequence (at offset 0)"},
        {TxtEncoding::gb18030, bytes({0x84, 0x31, 0xA5, 0x30}), "FormatException: Unassigned GB18030 pointer"},
    };
    for (const auto& c : cases) {
        try {
            decodeAll(c.encoding, {c.input});
            // Records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no failure for " << c.input.toHex().toStdString();
        } catch (const FormatError& error) {
            EXPECT_EQ(error.toString(), c.text) << c.input.toHex().toStdString();
        }
    }
    TxtDecoder decoder(TxtEncoding::utf8, 0);
    decoder.add("a", true, [](const TxtScalar&) { return true; });
    // Once a chunk was marked as last, the decoder is finished: any further add must throw, even
    // with valid input.
    EXPECT_THROW(decoder.add("b", false, [](const TxtScalar&) { return true; }), StateError);
}
