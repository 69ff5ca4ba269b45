/*
 * Builds small Palm database files in memory and checks what BookMetadataParser::parseMobiHeader
 * reads from them. A test starts from a MobiLayout, which mobiFile turns into bytes with the
 * big-endian writers put32 and put16, while exthRecord supplies the metadata records that follow
 * the header. The layout defaults describe a well-formed book, so a case changes just the fields
 * it is about. The last test mostly cuts or patches finished bytes instead, since it needs files
 * whose parts contradict each other.
 */
#include "reader_core/src/metadata/book_metadata_parser.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace {

// Grows the buffer with zero bytes when the field would end past it, so headers can be written
// sparsely by offset. A buffer that is already long enough is overwritten in place.
void put32(QByteArray& bytes, qsizetype at, quint32 value)
{
    if (bytes.size() < at + 4) {
        bytes.resize(at + 4, '\0');
    }
    qToBigEndian(value, bytes.data() + at);
}

void put16(QByteArray& bytes, qsizetype at, quint16 value)
{
    if (bytes.size() < at + 2) {
        bytes.resize(at + 2, '\0');
    }
    qToBigEndian(value, bytes.data() + at);
}

QByteArray exthRecord(quint32 type, const QByteArray& data)
{
    QByteArray out;
    put32(out, 0, type);
    // The stored length counts the 8 bytes of type and length as well, so an empty value is
    // written as 8.
    put32(out, 4, quint32(8 + data.size()));
    return out + data;
}

struct MobiLayout {
    QByteArray fullName = "Full Name";
    quint32 encoding = 65001;
    quint32 headerLength = 232;
    quint16 lastContent = 5;
    quint32 firstImage = 7;
    bool exthFlag = true;
    QList<QByteArray> exth;
    quint16 records = 10;
};

// A Palm database whose record 0 holds a MOBI header, an optional EXTH block and the
// full name; the other records are 16 bytes of padding each.
QByteArray mobiFile(const MobiLayout& layout)
{
    // 78 bytes of Palm header, 8 per table entry and a gap of 2: with 10 records, record 0 starts
    // at byte 160.
    const qsizetype r = 78 + 8 * layout.records + 2;
    QByteArray exth;
    if (!layout.exth.isEmpty()) {
        exth = "EXTH";
        QByteArray body;
        for (const QByteArray& record : layout.exth) {
            body += record;
        }
        put32(exth, 4, quint32(12 + body.size()));
        put32(exth, 8, quint32(layout.exth.size()));
        exth += body;
    }
    QByteArray record0(16, '\0');
    record0 += "MOBI";
    put32(record0, 20, layout.headerLength);
    put32(record0, 28, layout.encoding);
    put32(record0, 108, layout.firstImage);
    // The two values differ in bit 0x40, which announces the EXTH block. The block itself is
    // written either way.
    put32(record0, 128, layout.exthFlag ? 0x50 : 0x10);
    put16(record0, 194, layout.lastContent);
    // EXTH starts right after the declared header, so the record is cut or padded to 16 +
    // headerLength. A length of 179 gives 195 bytes, which drops the second byte of the field at
    // 194.
    record0.resize(16 + layout.headerLength, '\0');
    record0 += exth;
    // The name offset counts from the start of record 0. It is taken after EXTH is appended, so it
    // is the position where the name goes next.
    put32(record0, 84, quint32(record0.size()));
    put32(record0, 88, quint32(layout.fullName.size()));
    record0 += layout.fullName;
    QByteArray file(78, '\0');
    put16(file, 76, layout.records);
    qsizetype offset = r;
    for (int i = 0; i < layout.records; ++i) {
        put32(file, 78 + 8 * i, quint32(offset));
        put32(file, 82 + 8 * i, quint32(i));
        offset += i == 0 ? record0.size() : 16;
    }
    file.resize(r, '\0');
    file += record0;
    file += QByteArray(16 * (layout.records - 1), 'x');
    return file;
}

} // namespace

TEST(MobiHeaderMetadata, ReadsTheRecordTableTitleIndexesAndExth)
{
    MobiLayout layout;
    // The awkward values are padded text, a tag repeated across two records, a cover offset of two
    // bytes instead of four, and an empty title. The last two must not replace the good values.
    layout.exth = {exthRecord(100, "First"), exthRecord(100, " Second "), exthRecord(103, "About"),
                 exthRecord(105, "Fantasy; Magic"), exthRecord(105, "Magic, Dragons"), exthRecord(201, QByteArray("\0\0\0\2", 4)),
                 exthRecord(201, "ab"), exthRecord(503, "")};
    const QByteArray file = mobiFile(layout);
    const std::optional<QVariantMap> header = BookMetadataParser::parseMobiHeader(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->value(u"title"_qs).toString(), u"Full Name"_qs);
    EXPECT_EQ(header->value(u"firstImageIndex"_qs).toLongLong(), 7);
    EXPECT_EQ(header->value(u"lastContentRecord"_qs).toLongLong(), 5);
    EXPECT_EQ(header->value(u"numRecords"_qs).toLongLong(), 10);
    EXPECT_EQ(header->value(u"recordOffsets"_qs).toList().size(), 10);
    // calibre writes one record per author: all of them count, in file order.
    EXPECT_EQ(header->value(u"author"_qs).toString(), u"First, Second"_qs);
    EXPECT_EQ(header->value(u"description"_qs).toString(), u"About"_qs);
    EXPECT_EQ(header->value(u"tags"_qs).toStringList(), (QStringList{u"Fantasy"_qs, u"Magic"_qs, u"Dragons"_qs}));
    EXPECT_EQ(header->value(u"coverOffset"_qs).toLongLong(), 2);
}

TEST(MobiHeaderMetadata, HeaderValuesFollowTheirGates)
{
    struct Case {
        const char* name;
        MobiLayout layout;
        QString title;
        bool hasLastContent;
        bool hasAuthor;
    };
    MobiLayout latin;
    latin.encoding = 1252;
    latin.fullName = "Caf\xE9";
    MobiLayout badUtf8;
    badUtf8.fullName = "a\xFF";
    MobiLayout shortHeader;
    // The last content field ends 180 bytes into the header, so 179 is one byte short of holding
    // it.
    shortHeader.headerLength = 179;
    MobiLayout zeroLast;
    zeroLast.lastContent = 0;
    MobiLayout lastIsCount;
    // Record indexes run from 0 to 9 here, so 10 points past the table.
    lastIsCount.lastContent = 10;
    MobiLayout noFlag;
    noFlag.exthFlag = false;
    noFlag.exth = {exthRecord(100, "A")};
    MobiLayout exthTitle;
    exthTitle.exth = {exthRecord(503, " Better "), exthRecord(100, "")};
    MobiLayout brokenRecord;
    QByteArray tooShort;
    put32(tooShort, 0, 100);
    // A record cannot be shorter than its own 8-byte header. Parsing stops here, so the
    // description before it is kept and the author after it is not read.
    put32(tooShort, 4, 4);
    brokenRecord.exth = {exthRecord(103, "d"), tooShort, exthRecord(100, "A")};
    const Case cases[] = {
        {"windows-1252 bytes as Latin-1", latin, u"Café"_qs, true, false},
        {"malformed UTF-8", badUtf8, u"a\uFFFD"_qs, true, false},
        {"header length 179", shortHeader, u"Full Name"_qs, false, false},
        {"last content 0", zeroLast, u"Full Name"_qs, false, false},
        {"last content = count", lastIsCount, u"Full Name"_qs, false, false},
        {"EXTH flag clear", noFlag, u"Full Name"_qs, true, false},
        {"EXTH title wins, empty author kept", exthTitle, u"Better"_qs, true, true},
        {"a record of length 4 ends EXTH", brokenRecord, u"Full Name"_qs, true, false},
    };
    for (const Case& c : cases) {
        const std::optional<QVariantMap> header = BookMetadataParser::parseMobiHeader(mobiFile(c.layout));
        ASSERT_TRUE(header) << c.name;
        EXPECT_EQ(header->value(u"title"_qs).toString(), c.title) << c.name;
        EXPECT_EQ(header->contains(u"lastContentRecord"_qs), c.hasLastContent) << c.name;
        EXPECT_EQ(header->contains(u"author"_qs), c.hasAuthor) << c.name;
    }
    const std::optional<QVariantMap> broken = BookMetadataParser::parseMobiHeader(mobiFile(brokenRecord));
    EXPECT_EQ(broken->value(u"description"_qs).toString(), u"d"_qs);
}

TEST(MobiHeaderMetadata, PrefixesAndHostileBytes)
{
    const QByteArray file = mobiFile(MobiLayout{});
    const qsizetype r = 78 + 8 * 10 + 2;
    EXPECT_FALSE(BookMetadataParser::parseMobiHeader(file.left(79)));
    EXPECT_FALSE(BookMetadataParser::parseMobiHeader(file.left(100))); // cut inside the record table
    // Leaves 100 bytes of record 0. The image field at 108 is cut off and reads as 0xFFFFFFFF, and
    // the name at 248 is out of reach, so the title is empty.
    const std::optional<QVariantMap> early = BookMetadataParser::parseMobiHeader(file.left(r + 100));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->value(u"firstImageIndex"_qs).toLongLong(), 4294967295LL);
    EXPECT_EQ(early->value(u"title"_qs).toString(), QString());
    EXPECT_EQ(early->value(u"numRecords"_qs).toLongLong(), 10);

    QByteArray one = file;
    put16(one, 76, 1);
    EXPECT_FALSE(BookMetadataParser::parseMobiHeader(one));
    QByteArray notMobi = file;
    notMobi.replace(r + 16, 4, "BOOK");
    EXPECT_FALSE(BookMetadataParser::parseMobiHeader(notMobi));

    // Offsets and lengths near 2^32 must not wrap around.
    QByteArray hostile = file;
    // In 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10 and look in range. The table entry of record
    // 0 is also moved far past the end of the file.
    put32(hostile, r + 84, 0xFFFFFFF0u);
    put32(hostile, r + 88, 0x20u);
    put32(hostile, 78, 0xFFFFFFFFu);
    EXPECT_FALSE(BookMetadataParser::parseMobiHeader(hostile));
    QByteArray hugeName = file;
    // A bad name length costs the title but not the header. In 32 bits 248 + 0xFFFFFFFF would wrap
    // to 247.
    put32(hugeName, r + 88, 0xFFFFFFFFu);
    ASSERT_TRUE(BookMetadataParser::parseMobiHeader(hugeName));
    EXPECT_EQ(BookMetadataParser::parseMobiHeader(hugeName)->value(u"title"_qs).toString(), QString());
    MobiLayout exthLie;
    QByteArray lie;
    put32(lie, 0, 100);
    // The block's own length is right, but its single record claims almost 4 GiB.
    put32(lie, 4, 0xFFFFFFF0u);
    exthLie.exth = {lie};
    EXPECT_TRUE(BookMetadataParser::parseMobiHeader(mobiFile(exthLie)));
}
