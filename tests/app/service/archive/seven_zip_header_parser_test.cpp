/*
 * Checks how 7z headers are read, from single numbers and bit vectors up to archives with streams,
 * files and names. Small functions build header fragments that the tests nest inside each other;
 * the fixture writes the finished archive to disk, opens it and returns the error text or "no
 * error". Headers that open are then examined through the extractor's database, and some are
 * extracted to compare contents. A test that edits the start header after building must recompute
 * its CRC to reach any later check.
 */
#include "app/service/archive/local_seven_zip_extractor.h"
#include "app/service/archive/seven_zip_crc.h"
#include "app/service/archive/seven_zip_reader.h"
#include "seven_zip_test_support.h"

#include "platform/tarvo_error.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace detail;

namespace {

// Main streams of one copy folder over "hello" with the given substreams block.
QByteArray copyStreams(const QByteArray& subStreams)
{
    // The folder gets no CRC, and the last zero closes the streams block. Callers put the header
    // byte 1 in front and add the header's own closing zero after it.
    return bytes({4, 6, 0, 1, 9, 5, 0, 7, 11, 1, 0, 1, 0x01, 0x00, 12, 5, 0}) + subStreams + bytes({0});
}

QByteArray filesInfo(int count, const QByteArray& properties)
{
    // The count is written as a single byte, which reads back as the same number just below 128.
    return bytes({5, count}) + properties + bytes({0});
}

QByteArray namesProperty(const QStringList& names)
{
    // The leading zero says the names are stored inline; a 1 here is the external form, which the
    // parser refuses.
    QByteArray block(1, '\0');
    for (const QString& name : names) {
        block += sevenZipName(name);
    }
    // The size includes the leading byte and must stay below 128 to be a one-byte 7z number: "a"
    // and "b" give 1 + 4 + 4 = 9.
    return bytes({17, int(block.size())}) + block;
}

class SevenZipHeaderTest : public ::testing::Test {
protected:
    // Each call replaces the extractor, so a pointer handed out by an earlier call dangles
    // afterwards. out is set before opening, so it points to a live object even when the archive
    // is refused.
    QString open(const QByteArray& archive, LocalSevenZipExtractor*& out)
    {
        path_ = writeTempArchive(dir_.path(), QStringLiteral("t.7z"), archive);
        extractor_ = std::make_unique<LocalSevenZipExtractor>(path_);
        out = extractor_.get();
        return sevenZipErrorText([this] { extractor_->openSync(); });
    }
    QString openText(const QByteArray& archive)
    {
        LocalSevenZipExtractor* unused = nullptr;
        return open(archive, unused);
    }

    // Declared before extractor_, so it is destroyed after it: the extractor is gone when the
    // directory with its archive is removed.
    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<LocalSevenZipExtractor> extractor_;
};

} // namespace

TEST(SevenZipReader, reads_numbers_of_every_length_and_bit_vectors)
{
    // The leading one bits of the first byte count the bytes that follow, lowest first, and its
    // remaining bits go on top. 0xE1 is 1110 0001: three more bytes give 0x040302 and the spare 1
    // lands at bit 24, so the result is 0x01040302. With 0xFF eight bytes follow, and a value with
    // the top bit set comes back negative.
    struct Case {
        QByteArray input;
        qint64 expected;
    } cases[] = {
        {bytes({0x00}), 0},
        {bytes({0x7F}), 127},
        {bytes({0x80, 0x80}), 128},
        {bytes({0xBF, 0xFF}), 0x3FFF},
        {bytes({0xC0, 0x00, 0x40}), 0x4000},
        {bytes({0xE1, 0x02, 0x03, 0x04}), 0x01040302},
        {bytes({0xFF, 1, 0, 0, 0, 0, 0, 0, 0x80}), qint64(0x8000000000000001ULL)},
    };
    for (const Case& c : cases) {
        SevenZipReader reader(c.input);
        EXPECT_EQ(reader.readNumber(), c.expected) << c.input.toHex().constData();
        EXPECT_TRUE(reader.atEnd());
    }
    // Bits are taken from the highest down: 0xA5 gives 10100101 and the ninth bit comes from 0x80,
    // whose other bits are dropped. The second form starts with a flag byte. 0x00 means bits
    // follow, and the top three of 0x01 are zero; the nonzero 0xC0 means every item is set, with
    // no bits to read.
    SevenZipReader vector(bytes({0xA5, 0x80, 0x00, 0x01, 0xC0}));
    EXPECT_EQ(vector.readBoolVector(9), (std::vector<bool>{1, 0, 1, 0, 0, 1, 0, 1, 1}));
    EXPECT_EQ(vector.readBoolVector2(3), (std::vector<bool>{0, 0, 0}));
    EXPECT_EQ(vector.readBoolVector2(2), (std::vector<bool>{1, 1}));
    EXPECT_EQ(sevenZipErrorText([&] { vector.readByte(); }), "Unexpected end of 7z data");
    EXPECT_EQ(sevenZipErrorText([] { SevenZipReader(bytes({0x80})).readNumber(); }), "Unexpected end of 7z data");
    // A negative length must be refused even though two bytes are still available.
    EXPECT_EQ(sevenZipErrorText([] { SevenZipReader(bytes({1, 2})).readBytes(-1); }), "Unexpected end of 7z data");
}

TEST_F(SevenZipHeaderTest, signature_header_errors_have_their_texts)
{
    const QByteArray good = makeSevenZipArchive({}, bytes({1, 0}));
    QByteArray badStartCrc = good;
    badStartCrc[8] = char(badStartCrc[8] ^ 1);
    QByteArray badNextCrc = good;
    // Byte 28 lies in the range 12 to 31 that the start CRC covers, so this change is reported as
    // a start header error and not as a wrong next header CRC.
    badNextCrc[28] = char(badNextCrc[28] ^ 1);
    QByteArray emptyNextHeader = makeSevenZipArchive({}, {});
    QByteArray emptyNextHeaderWrongCrc = emptyNextHeader;
    emptyNextHeaderWrongCrc[28] = 1;
    // The start CRC has to be recomputed after changing the next header's CRC field.
    emptyNextHeaderWrongCrc = makeSevenZipArchive({}, {});
    {
        auto* raw = reinterpret_cast<uint8_t*>(emptyNextHeaderWrongCrc.data());
        // The CRC of no bytes is 0, so a stored 1 can't match. With the start CRC corrected below,
        // the next header check is the one that fails.
        raw[28] = 1;
        const uint32_t crc = sevenZipCrc32(0, raw + 12, 20);
        for (int i = 0; i < 4; ++i) {
            raw[8 + i] = uint8_t(crc >> (8 * i));
        }
    }
    QByteArray pastEnd = good;
    // The file shrinks from 34 to 33 bytes while the start header still points to two bytes at
    // offset 32.
    pastEnd.chop(1);
    // Most headers here start with 1 and stop at the first bad field. The huge counts use 0xFE,
    // which announces seven more bytes, for a value of 2^55 - 1 that no file could back. A first
    // substream of 9 bytes in a 5-byte folder leaves 5 - 9 = -4 for the second. The odd name has
    // one byte, 0x61, where a UTF-16 unit needs two, and the property of type 20 claims 9 bytes
    // with one left.
    struct Case {
        const char* name;
        QByteArray archive;
        const char* expected;
    } cases[] = {
        {"short file", good.left(31), "Invalid 7z signature"},
        {"other signature", QByteArray("PK\x03\x04") + good.mid(4), "Invalid 7z signature"},
        {"start header crc", badStartCrc, "Invalid 7z start header CRC"},
        {"next header crc", badNextCrc, "Invalid 7z start header CRC"},
        {"next header past the end", pastEnd, "Invalid 7z next header range"},
        {"empty next header, zero crc", emptyNextHeader, "Unexpected end of 7z data"},
        {"empty next header, other crc", emptyNextHeaderWrongCrc, "Invalid 7z next header CRC"},
        {"not a header", makeSevenZipArchive({}, bytes({2, 0})), "Unsupported 7z header"},
        {"unknown header property", makeSevenZipArchive({}, bytes({1, 99})), "Unsupported 7z header property: 99"},
        {"unknown streams property", makeSevenZipArchive({}, bytes({1, 4, 42})), "Unsupported 7z streams property: 42"},
        {"pack size count", makeSevenZipArchive({}, bytes({1, 4, 6, 0, 2, 9, 5, 0})), "Unexpected end of 7z data"},
        {"pack sizes missing", makeSevenZipArchive({}, bytes({1, 4, 6, 0, 2, 0, 0, 0})), "Invalid 7z pack sizes"},
        {"folder info missing", makeSevenZipArchive({}, bytes({1, 4, 7, 12})), "Missing 7z folder info"},
        {"external folders", makeSevenZipArchive({}, bytes({1, 4, 7, 11, 1, 1})), "External 7z folder info is not supported"},
        {"alternative coders", makeSevenZipArchive({}, bytes({1, 4, 7, 11, 1, 0, 1, 0x81, 0})), "Alternative 7z coders are not supported"},
        {"unpack sizes missing", makeSevenZipArchive({}, bytes({1, 4, 7, 11, 1, 0, 1, 0x01, 0, 0})), "Missing 7z unpack sizes"},
        {"huge folder count", makeSevenZipArchive({}, bytes({1, 4, 7, 11, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0})), "Unexpected end of 7z data"},
        {"huge file count", makeSevenZipArchive({}, bytes({1, 5, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0})), "Unexpected end of 7z data"},
        {"negative substream size", makeSevenZipArchive("hello", bytes({1}) + copyStreams(bytes({8, 13, 2, 9, 9, 0})) + bytes({0})), "Invalid 7z substream size"},
        {"substreams without sizes", makeSevenZipArchive("hello", bytes({1}) + copyStreams(bytes({8, 13, 2, 0})) + bytes({0})), "Missing 7z substream sizes"},
        {"more files than streams", makeSevenZipArchive("hello", bytes({1}) + copyStreams({}) + filesInfo(2, namesProperty({"a", "b"})) + bytes({0})), "Invalid 7z file stream mapping"},
        {"external names", makeSevenZipArchive({}, bytes({1, 5, 1, 17, 1, 1, 0, 0})), "External 7z names are not supported"},
        {"odd name byte", makeSevenZipArchive({}, bytes({1, 5, 1, 14, 1, 0x80, 17, 2, 0, 0x61, 0, 0})), "Unexpected end of 7z data"},
        {"property past the end", makeSevenZipArchive({}, bytes({1, 5, 1, 20, 9, 0})), "Unexpected end of 7z data"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(openText(c.archive), QString::fromLatin1(c.expected)) << c.name;
    }
}

TEST_F(SevenZipHeaderTest, builds_substreams_files_and_names_from_a_plain_header)
{
    // Two files over one copy folder, a directory, and skipped time and attribute blocks.
    const QByteArray header = bytes({1, 2, 1, 2, 9, 9, 0}) + copyStreams(bytes({8, 13, 2, 9, 2, 0}))
                              + filesInfo(3, bytes({14, 1, 0x20, 20, 3, 1, 2, 3, 21, 1, 7})
                                                 + namesProperty({QStringLiteral("a\\x.txt"), QStringLiteral("b"),
                                                                  QStringLiteral("dir")}))
                              + bytes({0});
    LocalSevenZipExtractor* extractor = nullptr;
    ASSERT_EQ(open(makeSevenZipArchive("hello", header), extractor), "no error");
    const SevenZipDatabase& db = extractor->database();
    // The header stores a size for the first substream alone; the second takes what is left of the
    // folder, 5 - 2 = 3.
    ASSERT_EQ(db.subStreams.size(), 2u);
    EXPECT_EQ(db.subStreams[0].size, 2);
    EXPECT_EQ(db.subStreams[1].size, 3);
    ASSERT_EQ(db.files.size(), 3u);
    EXPECT_EQ(db.files[0].name, "a\\x.txt");
    EXPECT_EQ(db.files[1].subStreamIndex, 1);
    // The empty-stream bits 0x20 are 0010 0000, so the third entry has no data, and without a mark
    // as an empty file it counts as a directory.
    EXPECT_TRUE(db.files[2].isDirectory);
    EXPECT_FALSE(db.files[2].hasStream);
    EXPECT_EQ(db.totalFileBytes(), 5);

    const QString out = dir_.path() + QStringLiteral("/out");
    extractor->extractAll(out);
    // The database keeps the backslash of the stored name; extraction treats it as a folder
    // separator.
    QFile first(out + QStringLiteral("/a/x.txt"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "he");
    QFile second(out + QStringLiteral("/b"));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(second.readAll(), "llo");
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/dir")).isDir());
}

TEST_F(SevenZipHeaderTest, edge_shapes_of_the_header_open)
{
    // Shapes that must open although they look incomplete. A substream count of 0 for the folder
    // still yields one substream. The bits 0xE0 mark three entries as empty, so they need no
    // streams, and the two without a stored name get an empty one. Two substreams for one file
    // leave the second unused, which is accepted, unlike too few.
    struct Case {
        const char* name;
        QByteArray header;
        size_t subStreams;
        QStringList names;
    } cases[] = {
        {"header without kEnd after a complete property", bytes({1, 2, 0}), 0, {}},
        {"additional streams are parsed and dropped", bytes({1, 3, 6, 0, 1, 9, 5, 0, 0, 0}), 0, {}},
        {"all-zero substream counts give one per folder", bytes({1}) + copyStreams(bytes({8, 13, 0, 0})) + bytes({0}), 1, {}},
        {"no names property", bytes({1}) + copyStreams({}) + filesInfo(1, {}) + bytes({0}), 1, {QString()}},
        {"names block shorter than the list",
         bytes({1, 5, 3, 14, 1, 0xE0}) + namesProperty({QStringLiteral("x")}) + bytes({0, 0}), 0,
         {QStringLiteral("x"), QString(), QString()}},
        {"spare substreams", bytes({1}) + copyStreams(bytes({8, 13, 2, 9, 1, 0})) + filesInfo(1, {}) + bytes({0}), 2, {QString()}},
    };
    for (const Case& c : cases) {
        LocalSevenZipExtractor* extractor = nullptr;
        // The five packed bytes are written for each case, so headers that don't refer to them
        // must open too.
        ASSERT_EQ(open(makeSevenZipArchive("hello", c.header), extractor), "no error") << c.name;
        EXPECT_EQ(extractor->database().subStreams.size(), c.subStreams) << c.name;
        QStringList names;
        for (const auto& file : extractor->database().files) {
            names.append(file.name);
        }
        EXPECT_EQ(names, c.names) << c.name;
    }
}

TEST_F(SevenZipHeaderTest, an_encoded_header_that_decodes_to_another_encoded_header_is_refused)
{
    // The copy folder's output "\x17\x00" is itself an encoded-header marker.
    const QByteArray inner = bytes({0x17, 0x00});
    // The pack stream and folder are both declared as two bytes, and the copy coder passes them on
    // as they are. One level of encoding is allowed, so the result must begin with a plain header
    // and gets the same text as an unknown first byte.
    const QByteArray header = bytes({0x17, 6, 0, 1, 9, 2, 0, 7, 11, 1, 0, 1, 0x01, 0x00, 12, 2, 0, 0});
    EXPECT_EQ(openText(makeSevenZipArchive(inner, header)), "Unsupported 7z header");
}

namespace {

// A 7z number in its nine-byte form, which holds any 64-bit value.
QByteArray headerNumber(quint64 value)
{
    QByteArray out(1, char(0xFF));
    for (int i = 0; i < 8; ++i) {
        out.append(char(value >> (8 * i)));
    }
    return out;
}

// The start header with its CRC, pointing wherever it is told.
QByteArray withNextHeaderAt(QByteArray archive, qint64 offset)
{
    auto* raw = reinterpret_cast<uint8_t*>(archive.data());
    // The offset has to be written before the CRC, which covers bytes 12 to 31. It counts from the
    // end of the 32-byte start header.
    qToLittleEndian<qint64>(offset, raw + 12);
    qToLittleEndian<quint32>(sevenZipCrc32(0, raw + 12, 20), raw + 8);
    return archive;
}

// One LZMA folder without CRC over the given packed bytes, claiming unpackSize bytes.
QByteArray lzmaFolderWithoutCrc(const QByteArray& packed, quint64 unpackSize, quint64 packPos = 0)
{
    // The packed size is a single byte here, so packed must stay below 128 bytes. 0x5D, 0, 0, 1, 0
    // are the LZMA properties with a 65536-byte dictionary. The position and unpacked size use the
    // nine-byte form, so tests can pass extreme values.
    const QByteArray header = bytes({1, 4, 6}) + headerNumber(packPos) + bytes({1, 9, int(packed.size()), 0, 7, 11, 1, 0, 1, 0x23,
                                                                          3, 1, 1, 5, 0x5D, 0, 0, 1, 0, 12})
                              + headerNumber(unpackSize) + bytes({0, 0}) + filesInfo(1, namesProperty({"z.bin"})) + bytes({0});
    return makeSevenZipArchive(packed, header);
}

} // namespace

TEST_F(SevenZipHeaderTest, counts_are_tied_to_the_bytes_each_item_needs)
{
    // 4,000 entries in 505 bytes: a bit each would fit, a name each cannot.
    const QByteArray emptyBits = bytes({14}) + bytes({0x81, 0xF4}) + QByteArray(500, char(0xFF));
    // 0x8F, 0xA0 is 0x0FA0 = 4,000, and 0x81, 0xF4 above is the 500 bytes that hold a bit for each
    // entry. Even an empty name takes two bytes, so 8,000 would be needed.
    const QByteArray header = bytes({1, 5, 0x8F, 0xA0}) + emptyBits + bytes({0, 0});
    EXPECT_EQ(openText(makeSevenZipArchive({}, header)), "Unexpected end of 7z data");
    // Past the absolute cap even where the bytes would allow it.
    QByteArray many = bytes({1, 5}) + headerNumber(kMaxSevenZipItems + 1) + bytes({0, 0});
    // Two bytes for each of the kMaxSevenZipItems + 1 entries are present with some to spare,
    // which leaves the cap as the reason for the refusal.
    many += QByteArray(int(kMaxSevenZipItems) * 2 + 4, '\0');
    EXPECT_EQ(openText(makeSevenZipArchive({}, many)), "Unexpected end of 7z data");
}

TEST_F(SevenZipHeaderTest, offsets_near_the_signed_limit_are_refused_without_overflow)
{
    const QByteArray good = makeSevenZipArchive({}, bytes({1, 0}));
    // Adding the 32-byte start header to this offset would pass INT64_MAX, so the range check
    // can't rely on a plain sum.
    EXPECT_EQ(openText(withNextHeaderAt(good, INT64_MAX - 8)), "Invalid 7z next header range");

    LocalSevenZipExtractor* extractor = nullptr;
    // Opening succeeds because the pack position is checked when the data is needed. INT64_MAX - 8
    // plus 16 packed bytes would overflow by itself.
    ASSERT_EQ(open(lzmaFolderWithoutCrc(QByteArray(16, '\0'), 100, quint64(INT64_MAX) - 8), extractor), "no error");
    EXPECT_EQ(sevenZipErrorText([&] { extractor->extractAll(dir_.path() + "/out"); }), "Invalid 7z packed data range");
}

TEST_F(SevenZipHeaderTest, a_folder_without_crc_gives_no_more_than_its_packed_bytes_hold)
{
    // 16 zero bytes: the range decoder runs out of them long before a mebibyte is out.
    LocalSevenZipExtractor* extractor = nullptr;
    ASSERT_EQ(open(lzmaFolderWithoutCrc(QByteArray(16, '\0'), 1 << 20), extractor), "no error");
    const QString out = dir_.path() + "/out";
    EXPECT_THROW(extractor->extractAll(out), RangeError);
    // The failed extraction must leave no output folder, not even an empty one.
    EXPECT_FALSE(QFileInfo::exists(out));

    // Eight gibibytes from 16 bytes are refused before decoding.
    ASSERT_EQ(open(lzmaFolderWithoutCrc(QByteArray(16, '\0'), quint64(8) << 30), extractor), "no error");
    // A mebibyte from 16 bytes, 65,536 to 1, got as far as the decoder; this claim is 8,192 times
    // larger and stops at the size check, which the different text shows.
    EXPECT_EQ(sevenZipErrorText([&] { extractor->extractAll(out); }), "7z folder without CRC expands beyond its packed size");
    EXPECT_FALSE(QFileInfo::exists(out));
}
