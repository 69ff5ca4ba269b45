/*
 * Crafts small MOBI files byte by byte, writes them through the test fixture, and checks what
 * MobiBook and MobiContainer read back, down to the exact error texts. The tests run from
 * resources and header fields through the text record cache and legacy sections to the index
 * tables. Mind the numbering: kindle:embed links count resources from 1, while
 * container.resource() counts the same records from 0.
 */
#include "platform/tarvo_error.h"
#include "platform/temp_directory.h"
#include "reader_core/src/mobi/mobi_book.h"
#include "reader_core/src/mobi/mobi_container.h"
#include "tests/support/mobi_test_book.h"

#include <QFile>

#include "tests/reader_core/src/mobi/mobi_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

using namespace mobi_test;

using CraftedMobiTest = CraftedBookTest;


// Lays out a 24-byte header, the key, then the font data. Bit 0 of flags deflates the font and bit
// 1 XORs its first bytes with the key, in that order, so a reader must undo the XOR before
// inflating. Bit 1 with an empty key leaves the data plain but keeps the flag, which makes a
// damaged record.
QByteArray fontRecord(const QByteArray& font, quint32 flags, const QByteArray& key)
{
    QByteArray data = font;
    if (flags & 1) {
        uLongf size = compressBound(uLong(font.size()));
        data.resize(qsizetype(size));
        // On return, size holds the packed length instead of the capacity, hence the second
        // resize; without it the record would end in leftover bytes.
        compress(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(font.constData()), uLong(font.size()));
        data.resize(qsizetype(size));
    }
    if ((flags & 2) && !key.isEmpty()) {
        const qsizetype span = std::min<qsizetype>(key.size() == 16 ? 1024 : 1040, data.size());
        for (qsizetype i = 0; i < span; ++i)
            data[i] = char(data[i] ^ key[i % key.size()]);
    }
    QByteArray record("FONT");
    record.append(QByteArray(20, '\0'));
    putUint32(record, 8, flags);
    putUint32(record, 16, quint32(key.size()));
    putUint32(record, 20, 24);
    putUint32(record, 12, quint32(24 + key.size()));
    return record + key + data;
}

TEST_F(CraftedMobiTest, ResourcesFontsAndPlaceholders)
{
    QByteArray font;
    for (int i = 0; i < 5000; ++i)
        font.append(char(i * 31));
    const QByteArray key16("0123456789abcdef");
    const QList<QByteArray> resources{
        QByteArray("\x89PNG....", 8),
        fontRecord(font, 3, key16),
        fontRecord(font, 2, QByteArray("k3y")),
        fontRecord(font, 1, QByteArray()),
        QByteArray("\xA0\xA0\xA0\xA0", 4),
        QByteArray("AUDI01234567sound"),
        QByteArray("ab"),
        fontRecord(font, 2, QByteArray()),
    };
    MobiHeaderSpec spec;
    // The last 503 entry wins as title, while the 100 entries add up to a list of authors. FF FF
    // FF FF in 121 sets no boundary, so the record base stays 0.
    spec.exth = {{503, "First"}, {503, "Caf\xC3\xA9 Final"}, {100, "Ann"}, {100, "Bo"}, {121, QByteArray("\xFF\xFF\xFF\xFF", 4)}};
    auto book = MobiBook::open(write(legacyBook("<html><body>text</body></html>", resources, spec)));
    MobiContainer& container = book->container();
    EXPECT_EQ(container.recordBase(), 0);
    EXPECT_EQ(container.header().title(), QStringLiteral("Caf\u00e9 Final"));
    EXPECT_EQ(container.header().authors(), (QStringList{"Ann", "Bo"}));
    EXPECT_EQ(book->resource(QStringLiteral("kindle:embed:0001?mime=image/png")), resources.at(0));
    EXPECT_EQ(book->resource(QStringLiteral("kindle:embed:2")), font);
    EXPECT_EQ(book->resource(QStringLiteral("kindle:embed:3")), font);
    EXPECT_EQ(book->resource(QStringLiteral("kindle:embed:4")), font);
    try {
        container.resource(4);
        ADD_FAILURE() << "placeholder accepted";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Kindle image resource was removed"));
        EXPECT_EQ(error.source(), QStringLiteral("kindle:embed:5"));
    }
    EXPECT_EQ(container.resource(5), QByteArray("sound"));
    EXPECT_EQ(container.resource(6), QByteArray("ab"));
    EXPECT_EQ(errorMessage<FormatError>([&] { container.resource(7); }), QStringLiteral("Empty MOBI font obfuscation key"));
    const QVariantMap manifest = book->manifest();
    EXPECT_EQ(manifest.value("identifier").toString(), QStringLiteral("4242"));
    EXPECT_TRUE(manifest.value("resources").toMap().contains(QStringLiteral("kindle:embed:8")));
}

TEST_F(CraftedMobiTest, FontInflationIsCapped)
{
    // Zeros pack into a tiny record, so the limit has to act on the inflated bytes, not on the
    // stored size.
    const QByteArray huge(65 * 1024 * 1024, '\0');
    auto book = MobiBook::open(write(legacyBook("<p>x</p>", {fontRecord(huge, 1, {})})));
    EXPECT_EQ(errorMessage<FormatError>([&] { book->container().resource(0); }), QStringLiteral("MOBI font exceeds size limit"));
}

TEST_F(CraftedMobiTest, TextRecordsAreCachedEightAtATimeAndJoined)
{
    QByteArray text;
    for (int i = 0; i < 10; ++i)
        text.append(QByteArray(10, char('a' + i)));
    auto container = MobiContainer::open(write(legacyBook(text, {}, {}, 10)));
    // The end offset is exclusive: bytes 8 and 9 give aa, 10 to 12 give bbb, so this read crosses
    // a record border.
    EXPECT_EQ(container->raw(8, 13), QByteArray("aabbb"));
    // Nine reads against room for eight push out record 0. The list runs from oldest use to
    // newest, so reading 3 again puts it last.
    for (int i = 0; i < 9; ++i)
        container->textRecord(i);
    EXPECT_EQ(container->cachedTextRecords(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    container->textRecord(3);
    EXPECT_EQ(container->cachedTextRecords().last(), 3);
    EXPECT_EQ(container->raw(0, 100), text);
}

TEST_F(CraftedMobiTest, LegacySectionsAnchorsAndPrintReplica)
{
    // Offset 30 is 16 bytes of page break, 3 of paragraph tag and 11 of link, so it falls inside
    // the first link's own tag. Both spellings of it get an anchor id written as in the link.
    const QByteArray text = "<mbp:pagebreak/><p><a filepos=00030>x</a><a filepos=30>y</a></p>"
                            "<mbp:pagebreak><p>two</p>";
    auto book = MobiBook::open(write(legacyBook(text)));
    ASSERT_EQ(book->sections().size(), 3);
    EXPECT_EQ(book->sections().at(0).size, 0);
    const QString first = book->sectionText(1);
    EXPECT_TRUE(first.contains(QStringLiteral("<a id=\"filepos00030\"></a>")));
    EXPECT_TRUE(first.contains(QStringLiteral("<a id=\"filepos30\"></a>")));
    EXPECT_FALSE(first.contains(QStringLiteral("pagebreak")));
    EXPECT_EQ(book->target(QStringLiteral("filepos:30")).value("section").toInt(), 1);

    EXPECT_EQ(errorMessage<UnsupportedError>([&] { MobiBook::open(write(legacyBook("%MOP rest of a pdf"))); }),
              QStringLiteral("Kindle Print Replica contains PDF content"));
    // A bare 16-byte PalmDOC header: compression 1 means stored text, and offset 8 counts the text
    // records. Encoding, version and title then take their fallback values.
    QByteArray palmHeader(16, '\0');
    putUint16(palmHeader, 0, 1);
    putUint16(palmHeader, 8, 1);
    const QByteArray palmDoc = palmDatabase("TEXtREAd", {palmHeader, QByteArray("plain")});
    auto plain = MobiContainer::open(write(palmDoc));
    EXPECT_EQ(plain->header().encoding(), 1252u);
    EXPECT_EQ(plain->header().version(), 0u);
    EXPECT_EQ(plain->header().title(), QString());
    EXPECT_EQ(plain->raw(0, 5), QByteArray("plain"));
}

}

namespace {

using namespace mobi_test;

TEST_F(CraftedMobiTest, IndexTablesDecodeControlBytesAndStrings)
{
    // A definition holds tag, values per item, bit mask and end flag. The third one ends the first
    // control byte, so tag 3 reads the second.
    const QList<QByteArray> definitions{QByteArray("\x01\x01\x03\x00", 4), QByteArray("\x02\x01\x0C\x00", 4),
                                        QByteArray("\x00\x00\x00\x01", 4), QByteArray("\x03\x01\x01\x00", 4)};
    // Control byte 0A is binary 1010: masks 03 and 0C both yield 2, so tags 1 and 2 take two
    // values each. A set high bit ends a number, so 81 reads as 1.
    const QByteArray first = QByteArray("\x02" "ab") + QByteArray("\x0A\x01", 2) + QByteArray("\x81\x82\x83\x84\x85");
    // When all bits of a two-bit mask are set, a byte length comes first: 83 announces three
    // bytes. In them 01 81 is 1 * 128 + 1 = 129, and 82 is 2.
    const QByteArray second = QByteArray("\x02\xC3\xA9", 3) + QByteArray("\x03\x00", 2) + QByteArray("\x83\x01\x81\x82");
    // Strings are keyed by byte offset: abc with its length byte fills 0 to 3, so hi is found at
    // 4.
    const QByteArray cncx = QByteArray("\x83" "abc" "\x82" "hi\x00\x00", 9);
    auto book = MobiBook::open(write(legacyBook("<p>x</p>", {indexHeaderRecord(definitions, 2), indexEntryRecord({first, second}), cncx})));
    const MobiIndex index = book->container().index(2);
    ASSERT_EQ(index.entries.size(), 2);
    const MobiIndexEntry& a = index.entries.at(0);
    EXPECT_EQ(a.label, QStringLiteral("ab"));
    EXPECT_EQ(a.tags.value(1), (QList<quint32>{1, 2}));
    EXPECT_EQ(a.tags.value(2), (QList<quint32>{3, 4}));
    EXPECT_EQ(a.tags.value(3), (QList<quint32>{5}));
    const MobiIndexEntry& b = index.entries.at(1);
    EXPECT_EQ(b.label, QStringLiteral("\u00e9"));
    EXPECT_EQ(b.tags.value(1), (QList<quint32>{129, 2}));
    // Tag 2 is defined but its mask bits are clear, so it is present with an empty list, and
    // value() throws.
    EXPECT_TRUE(b.tags.contains(2));
    EXPECT_EQ(errorMessage<FormatError>([&] { b.value(2); }), QStringLiteral("Missing MOBI index tag 2"));
    EXPECT_EQ(index.cncx.value(0), QStringLiteral("abc"));
    EXPECT_EQ(index.cncx.value(4), QStringLiteral("hi"));
    EXPECT_EQ(index.cncx.size(), 2);

    const struct {
        QByteArray header;
        QByteArray entries;
        const char* message;
    } broken[] = {
        {indexHeaderRecord(definitions, 2, 14), indexEntryRecord({first}), "Invalid TAGX size"},
        {indexHeaderRecord(definitions, 1), indexEntryRecord({first}), "Invalid TAGX control mask"},
        {indexHeaderRecord({QByteArray("\x01\x01\x00\x00", 4)}, 1), indexEntryRecord({first}), "Invalid TAGX control mask"},
        {indexHeaderRecord(definitions, 2), QByteArray("XNDX") + indexEntryRecord({first}).mid(4), "Invalid INDX entry record"},
        {indexHeaderRecord(definitions, 2), indexEntryRecord({QByteArray("\x02" "ab\x0A", 4)}), "Truncated INDX controls"},
        {indexHeaderRecord(definitions, 2), indexEntryRecord({QByteArray("\x00\x03\x00\x81\x01\x81", 6)}),
         "Invalid INDX variable byte count"},
        {QByteArray("INDY") + indexHeaderRecord(definitions, 2).mid(4), indexEntryRecord({first}), "Invalid INDX signature"},
    };
    for (const auto& c : broken) {
        // Opening stays outside errorMessage(), as these books open normally and the damage shows
        // when index() decodes the records.
        auto damaged = MobiBook::open(write(legacyBook("<p>x</p>", {c.header, c.entries, cncx})));
        EXPECT_EQ(errorMessage<FormatError>([&] { damaged->container().index(2); }), QString::fromLatin1(c.message)) << c.message;
    }
}

}
