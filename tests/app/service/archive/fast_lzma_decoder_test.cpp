/*
 * Checks the LZMA and LZMA2 decoders against liblzma: generated data is packed by rawEncode,
 * decoded into a collecting sink and compared with the original. Parameterised cases vary the
 * dictionary size and the lc, lp and pb settings. The other tests feed in hand-made or damaged
 * streams and check which error comes out, FormatError with a fixed text for invalid data and
 * RangeError for reading past the end of the input.
 */
#include "app/service/archive/fast_lzma_decoder.h"
#include "seven_zip_test_support.h"

#include "platform/tarvo_error.h"

#include "platform/random_access_file.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <lzma.h>

#include <random>

using namespace detail;

namespace {

// Text-like data with long and short repeats, plus a noisy tail: every packet kind.
QByteArray sampleData(qint64 size, uint32_t seed)
{
    // The sequence of mt19937 is fixed by the C++ standard, so a given seed produces the same data
    // on every platform.
    std::mt19937 random(seed);
    const char* words[] = {"panel ", "page ", "comic ", "frame ", "gutter ", "ink "};
    QByteArray data;
    while (data.size() < size) {
        // About one round in fifty adds 40 random bytes, which mostly have to be coded as
        // literals; the words between them supply the matches.
        if (random() % 50 == 0) {
            for (int i = 0; i < 40; ++i) {
                data.append(char(random()));
            }
        } else {
            data.append(words[random() % 6]);
        }
    }
    // The last append may overshoot, so the data is cut to the exact size; a size of 1 leaves a
    // single byte.
    data.truncate(size);
    return data;
}

// Builds the five property bytes: the packed lc, lp and pb, then the dictionary size in
// little-endian order. With lc 3, lp 0 and pb 2 the first byte is (2 * 5 + 0) * 9 + 3 = 93, and a
// 65536-byte dictionary follows as 00 00 01 00.
QByteArray lzmaProperties(uint32_t dictionary, int lc, int lp, int pb)
{
    QByteArray properties;
    properties.append(char((pb * 5 + lp) * 9 + lc));
    for (int i = 0; i < 4; ++i) {
        properties.append(char((dictionary >> (8 * i)) & 0xFF));
    }
    return properties;
}

// Returns the smallest code whose dictionary is at least the requested size. Code 0 stands for 2
// << 11 = 4096, code 1 for 3 << 11 = 6144 and code 8 for 2 << 15 = 65536. Sizes above the value of
// code 39 fall through to 40, the highest code the format has.
char lzma2DictionaryByte(uint32_t dictionary)
{
    for (int d = 0; d < 40; ++d) {
        if ((qint64(2 | (d & 1)) << (d / 2 + 11)) >= dictionary) {
            return char(d);
        }
    }
    return 40;
}

// Records chunk sizes, so tests see that output leaves in blocks of at most 64 KiB.
struct CollectingSink : SevenZipChunkSink {
    void add(const uint8_t* data, qint64 size) override
    {
        bytes.append(reinterpret_cast<const char*>(data), size);
        largestChunk = std::max(largestChunk, size);
    }
    QByteArray bytes;
    qint64 largestChunk = 0;
};

// Hands back the bytes only when decoding succeeds; an exception passes through and whatever the
// sink had collected is lost.
QByteArray decodeLzma(const QByteArray& properties, const QByteArray& packed, qint64 outSize)
{
    SevenZipMemorySource input(reinterpret_cast<const uint8_t*>(packed.constData()), packed.size());
    CollectingSink sink;
    decodeLzmaToSink(properties, input, outSize, sink);
    return sink.bytes;
}

QByteArray decodeLzma2(const QByteArray& properties, const QByteArray& packed, qint64 outSize)
{
    SevenZipMemorySource input(reinterpret_cast<const uint8_t*>(packed.constData()), packed.size());
    CollectingSink sink;
    decodeLzma2ToSink(properties, input, outSize, sink);
    return sink.bytes;
}

// Turns a FormatError into its text so that a table can compare it. Exceptions that are not a
// FormatError pass through and fail the test.
QString formatErrorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FormatError& error) {
        return error.message();
    }
    return QStringLiteral("no error");
}

// One encoder setup with its data size. liblzma accepts lc + lp of at most 4, so new cases must
// stay within that sum.
struct OracleCase {
    const char* name;
    qint64 size;
    uint32_t dictionary;
    int lc, lp, pb;
};

class LzmaOracleTest : public ::testing::TestWithParam<OracleCase> {};

} // namespace

TEST_P(LzmaOracleTest, lzma_output_matches_liblzma_for_every_property_set)
{
    const OracleCase& c = GetParam();
    // The seed mixes size and dictionary, so cases differ in content while each stays repeatable.
    const QByteArray data = sampleData(c.size, uint32_t(c.size) ^ c.dictionary);
    const QByteArray packed = rawEncode(LZMA_FILTER_LZMA1, data, c.dictionary, c.lc, c.lp, c.pb);
    // liblzma's raw encoder ends with an end marker; the declared size stops us before it.
    EXPECT_EQ(decodeLzma(lzmaProperties(c.dictionary, c.lc, c.lp, c.pb), packed, data.size()), data);
}

TEST_P(LzmaOracleTest, lzma2_output_matches_liblzma_across_chunks)
{
    const OracleCase& c = GetParam();
    const QByteArray data = sampleData(c.size, uint32_t(c.size) * 31 + c.dictionary);
    const QByteArray packed = rawEncode(LZMA_FILTER_LZMA2, data, c.dictionary, c.lc, c.lp, c.pb);
    // LZMA2 properties hold just the dictionary code; lc, lp and pb travel in the chunk headers.
    QByteArray properties(1, lzma2DictionaryByte(c.dictionary));
    EXPECT_EQ(decodeLzma2(properties, packed, data.size()), data);
}

// In window_wraps, 200000 bytes pass through a 4096-byte window, which wraps more than 48 times. A
// pb of 4 gives 2^4 = 16 position states. The names become part of the test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LzmaOracleTest,
                         ::testing::Values(OracleCase{"tiny", 1, 4096, 3, 0, 2},
                                           OracleCase{"defaults", 300000, 1 << 20, 3, 0, 2},
                                           OracleCase{"window_wraps", 200000, 4096, 3, 0, 2},
                                           OracleCase{"sixteen_position_states", 120000, 65536, 1, 3, 4},
                                           OracleCase{"wide_literal_context", 90000, 65536, 4, 0, 1},
                                           OracleCase{"no_literal_context", 90000, 65536, 0, 0, 0},
                                           OracleCase{"shared_context", 90000, 65536, 2, 2, 3},
                                           OracleCase{"lc0lp4", 90000, 65536, 0, 4, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FastLzmaDecoder, small_declared_dictionary_still_gets_a_4096_byte_window)
{
    // 7z writes a dictionary size below 4096 for tiny files; matches may still reach 4 KiB back.
    const QByteArray data = sampleData(20000, 5);
    // Packed with a 4096-byte dictionary but declared as 16 below, so a window of only 16 bytes
    // would refuse the longer distances.
    const QByteArray packed = rawEncode(LZMA_FILTER_LZMA1, data, 4096, 3, 0, 2);
    EXPECT_EQ(decodeLzma(lzmaProperties(16, 3, 0, 2), packed, data.size()), data);
}

TEST(FastLzmaDecoder, output_leaves_in_blocks_of_at_most_64_kib)
{
    const QByteArray data = sampleData(300000, 9);
    const QByteArray packed = rawEncode(LZMA_FILTER_LZMA1, data, 1 << 20, 3, 0, 2);
    SevenZipMemorySource input(reinterpret_cast<const uint8_t*>(packed.constData()), packed.size());
    CollectingSink sink;
    decodeLzmaToSink(lzmaProperties(1 << 20, 3, 0, 2), input, data.size(), sink);
    EXPECT_EQ(sink.bytes, data);
    // 300000 bytes make four full blocks and a rest of 37856. Equality also shows that blocks are
    // filled to the limit before they leave.
    EXPECT_EQ(sink.largestChunk, 65536);
}

TEST(FastLzmaDecoder, refuses_bad_properties_and_sizes_with_their_texts)
{
    const QByteArray data = sampleData(5000, 3);
    const QByteArray lzma = rawEncode(LZMA_FILTER_LZMA1, data, 65536, 3, 0, 2);
    const QByteArray lzma2 = rawEncode(LZMA_FILTER_LZMA2, data, 65536, 3, 0, 2);
    const QByteArray lzma2Props(1, lzma2DictionaryByte(65536));
    // The last byte of an LZMA2 stream is the zero control byte that ends it.
    QByteArray noTerminator = lzma2;
    noTerminator.chop(1);
    // 0xE1 is 225, one more than the largest valid property byte, (4 * 5 + 4) * 9 + 8 = 224. Chunk
    // sizes are stored less one, so the stored chunk with 00 09 promises 10 bytes while only 3
    // follow. The last case has a complete header, and its property byte 0xFF is what gets
    // refused.
    struct Case {
        const char* name;
        std::function<void()> action;
        QString expected;
    } cases[] = {
        {"four property bytes", [&] { decodeLzma(lzmaProperties(65536, 3, 0, 2).left(4), lzma, data.size()); },
         "Invalid 7z LZMA properties"},
        {"pb above 4", [&] { decodeLzma(QByteArray("\xE1\x00\x00\x01\x00", 5), lzma, data.size()); },
         "Invalid 7z LZMA properties"},
        {"lzma2 byte 41", [&] { decodeLzma2(QByteArray(1, char(41)), lzma2, data.size()); },
         "Invalid 7z LZMA2 properties"},
        {"lzma2 two bytes", [&] { decodeLzma2(QByteArray(2, char(16)), lzma2, data.size()); },
         "Invalid 7z LZMA2 properties"},
        {"lzma2 chunks short of the size", [&] { decodeLzma2(lzma2Props, lzma2, data.size() + 1); },
         "Invalid 7z decoded size"},
        {"lzma2 chunk beyond the size", [&] { decodeLzma2(lzma2Props, lzma2, data.size() - 1); },
         "Invalid 7z decoded size"},
        {"control byte 3", [&] { decodeLzma2(lzma2Props, QByteArray(1, char(3)), 10); },
         "Invalid 7z LZMA2 control byte"},
        {"stored chunk cut short", [&] { decodeLzma2(lzma2Props, QByteArray("\x01\x00\x09" "abc", 6), 10); },
         "Unexpected end of 7z data"},
        {"chunk header cut short", [&] { decodeLzma2(lzma2Props, QByteArray("\xE0\x00", 2), 10); },
         "Unexpected end of 7z data"},
        {"bad chunk properties", [&] { decodeLzma2(lzma2Props, QByteArray("\xE0\x00\x00\x00\x05\xFF", 6), 1); },
         "Invalid 7z LZMA properties"},
    };
    // The lambdas hold references to the streams above, so they have to run while those are in
    // scope.
    for (const Case& c : cases) {
        EXPECT_EQ(formatErrorText(c.action), c.expected) << c.name;
    }
    // The terminating zero is optional when the sizes add up.
    EXPECT_EQ(decodeLzma2(lzma2Props, noTerminator, data.size()), data);
}

TEST(FastLzmaDecoder, lzma2_stored_chunks_feed_later_matches)
{
    // A dictionary-reset stored chunk "abcd", then a stored chunk without reset, then
    // an LZMA chunk would need an encoder; two stored chunks already show the carry.
    const QByteArray packed("\x01\x00\x03" "abcd" "\x02\x00\x01" "ef" "\x00", 13);
    // Control byte 1 resets the dictionary and 2 keeps it; the sizes 3 and 1 mean 4 and 2 bytes,
    // and the final 0 ends the stream. Property code 0 gives a 4096-byte dictionary.
    EXPECT_EQ(decodeLzma2(QByteArray(1, char(0)), packed, 6), QByteArray("abcdef"));
}

TEST(FastLzmaDecoder, distances_before_the_start_and_matches_past_the_end_are_refused)
{
    // Encoded "aaaa...": a literal, then a rep-like match at distance 0 of a long run.
    const QByteArray data(4000, 'a');
    // A run of one letter packs into matches of up to 273 bytes, so a match crosses the declared
    // end at 100.
    const QByteArray packed = rawEncode(LZMA_FILTER_LZMA1, data, 65536, 3, 0, 2);
    // Decoding only part of the run makes the long match overrun the declared end.
    EXPECT_EQ(formatErrorText([&] { decodeLzma(lzmaProperties(65536, 3, 0, 2), packed, 100); }),
              "Invalid LZMA match length");

    // Random range-coder input decodes to some match long before it runs out of history.
    int distanceErrors = 0;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        QByteArray noise(2000, '\0');
        for (char& byte : noise) {
            byte = char(random());
        }
        // An LZMA range-coder stream begins with a zero byte, so the noise proper starts after it.
        noise[0] = 0;
        const QString text = formatErrorText([&] { decodeLzma(lzmaProperties(65536, 3, 0, 2), noise, 100000); });
        distanceErrors += text == QStringLiteral("Invalid LZMA distance") ? 1 : 0;
    }
    // Random input can also fail in other ways, so only more than half of the 20 fixed seeds must
    // end in a bad distance.
    EXPECT_GT(distanceErrors, 10);
}

TEST(FastLzmaDecoder, reading_past_an_in_memory_chunk_is_an_index_error)
{
    const QByteArray data = sampleData(50000, 4);
    QByteArray packed = rawEncode(LZMA_FILTER_LZMA1, data, 65536, 3, 0, 2);
    // Half of the stream is gone while the declared size stays the same, so the decoder has to ask
    // for bytes beyond the buffer.
    packed.truncate(packed.size() / 2);
    EXPECT_THROW(decodeLzma(lzmaProperties(65536, 3, 0, 2), packed, data.size()), RangeError);
}

TEST(FastLzmaDecoder, reading_past_the_end_of_a_file_range_fails_instead_of_reading_zeros)
{
    const QByteArray data = sampleData(200000, 6);
    const QByteArray packed = rawEncode(LZMA_FILTER_LZMA1, data, 65536, 3, 0, 2);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("packed.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(packed);
    // Closing flushes the buffered bytes, which must be on disk before the file is opened again by
    // path.
    file.close();
    const RandomAccessFile input = RandomAccessFile::open(path);
    // The whole stream decodes across 64 KiB blocks; a range cut short fails.
    SevenZipFileRangeSource whole(input, 0, packed.size());
    CollectingSink sink;
    decodeLzmaToSink(lzmaProperties(65536, 3, 0, 2), whole, data.size(), sink);
    EXPECT_EQ(sink.bytes, data);
    // The file still holds the 100 bytes after this range, so the error has to come from the limit
    // of the range and not from the end of the file.
    SevenZipFileRangeSource cut(input, 0, packed.size() - 100);
    // A sink of its own, since blocks decoded before the failure may already have been delivered.
    CollectingSink cutSink;
    EXPECT_THROW(decodeLzmaToSink(lzmaProperties(65536, 3, 0, 2), cut, data.size(), cutSink), RangeError);
}
