/*
 * Builds small sfnt fonts in memory and checks which family name FontNameExtractor takes from
 * their name table. win() and mac() make the records, and sfnt() lays them out behind a header and
 * a table directory. The second test damages such a file at fixed offsets, so it depends on the
 * exact layout sfnt() writes: 12 header bytes, two directory records of 16 bytes, and the name
 * table at 44. The last test reads installed fonts and compares the result with HarfBuzz and
 * fc-scan.
 */
#include "app/service/font_name_extractor.h"

#include <gtest/gtest.h>

#include <hb-ot.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <vector>

namespace {

// The source of one 12-byte name record. Its last two fields, length and offset, are worked out by
// sfnt(), and text holds bytes already encoded for the platform.
struct NameRecord {
    quint16 platform;
    quint16 encoding;
    quint16 language;
    quint16 nameId;
    QByteArray text;
    // Points the record this many bytes past the end of the file instead of at its text.
    int pastEnd = -1;
};

// Writes big-endian, as sfnt files are. Only the low 16 bits are kept, so a larger value is cut
// without notice.
void putU16(QByteArray& out, quint32 value)
{
    out.append(char((value >> 8) & 0xff));
    out.append(char(value & 0xff));
}

void putU32(QByteArray& out, quint32 value)
{
    putU16(out, value >> 16);
    putU16(out, value & 0xffff);
}

// A QChar is one UTF-16 unit, so a character outside the basic plane goes out as its two
// surrogates.
QByteArray utf16(const QString& text)
{
    QByteArray out;
    for (const QChar c : text) {
        putU16(out, c.unicode());
    }
    return out;
}

// An sfnt file with a "head" record before the one "name" table, as font tools lay it out.
QByteArray sfnt(const std::vector<NameRecord>& records, const QByteArray& version = QByteArrayLiteral("\x00\x01\x00\x00"),
                int claimedCount = -1)
{
    QByteArray storage;
    QByteArray table;
    putU16(table, 0);
    // claimedCount lets the header promise more records than follow, while the storage offset
    // below still matches the real ones.
    putU16(table, claimedCount >= 0 ? quint32(claimedCount) : quint32(records.size()));
    // Where the strings begin, counted from the start of the table: 6 header bytes and 12 per
    // record, so 18 for one record.
    putU16(table, quint32(6 + 12 * records.size()));
    const int tableAt = 12 + 2 * 16;
    const int storageAt = tableAt + 6 + 12 * int(records.size());
    // The length of the finished file. It must be known before the records are written, because a
    // pastEnd offset is measured from it.
    int total = storageAt;
    for (const NameRecord& r : records) {
        total += int(r.text.size());
    }
    for (const NameRecord& r : records) {
        putU16(table, r.platform);
        putU16(table, r.encoding);
        putU16(table, r.language);
        putU16(table, r.nameId);
        putU16(table, quint32(r.pastEnd >= 0 ? 8 : r.text.size()));
        // Offsets count from the start of the string storage. For "Lost" and "Later" the storage
        // starts at 74 and the file ends at 92, so pastEnd 2 gives 92 - 74 + 2 = 20, which is byte
        // 94, two past the end.
        putU16(table, quint32(r.pastEnd >= 0 ? total - storageAt + r.pastEnd : storage.size()));
        // The text is added even for a pastEnd record, because total has counted it and later
        // records take their offset from storage.size().
        storage += r.text;
    }
    QByteArray file = version;
    putU16(file, 2);
    // The three search hints of the sfnt header stay zero; a reader that relied on them would not
    // find the table.
    putU16(file, 0);
    putU16(file, 0);
    putU16(file, 0);
    file += "head";
    putU32(file, 0);
    putU32(file, 0);
    putU32(file, 0);
    file += "name";
    putU32(file, 0);
    putU32(file, tableAt);
    putU32(file, quint32(table.size() + storage.size()));
    return file + table + storage;
}

// Platform 3 with encoding 1 is Windows Unicode, whose strings are big-endian UTF-16.
NameRecord win(quint16 language, quint16 nameId, const QString& text)
{
    return {3, 1, language, nameId, utf16(text)};
}

// Platform 1 with encoding 0 is Macintosh Roman. The bytes go in as given, which lets a test pass
// broken ones.
NameRecord mac(quint16 language, quint16 nameId, const QByteArray& text)
{
    return {1, 0, language, nameId, text};
}

// The blob only refers to bytes, which must therefore outlive it; both HarfBuzz objects are
// released before returning. The name is cut to fit the buffer, with its closing zero, and a
// missing name gives an empty string.
QString hbFamily(const QByteArray& bytes, const char* language)
{
    hb_blob_t* blob = hb_blob_create(bytes.constData(), unsigned(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    char buffer[256] = {};
    unsigned size = sizeof buffer;
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_FONT_FAMILY, hb_language_from_string(language, -1), &size, buffer);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return QString::fromUtf8(buffer);
}

// fc-scan prints the families separated by commas. The result is empty when the program is missing
// or takes longer than a minute.
QString fcFamily(const QString& path)
{
    QProcess scan;
    scan.start(QStringLiteral("fc-scan"), {QStringLiteral("--format"), QStringLiteral("%{family}"), path});
    if (!scan.waitForFinished(60000)) {
        return {};
    }
    return QString::fromUtf8(scan.readAllStandardOutput());
}

} // namespace

TEST(FontNameExtractorTest, ChoosesTheRecordByPlatformLanguageAndNameId)
{
    const QString cjk = QStringLiteral("思源宋体");
    // Where a row sets two usable records against each other, the preferred one comes second, so
    // simply taking the first record would fail. A record of length 0 counts as an answer and
    // gives an empty name, while an unreadable one makes the search go on.
    const struct {
        const char* what;
        std::vector<NameRecord> records;
        QString expected;
    } cases[] = {
        {"US English only", {win(0x0409, 1, QStringLiteral("Plain Sans"))}, QStringLiteral("Plain Sans")},
        {"Simplified Chinese wins over an earlier English record",
         {win(0x0409, 1, QStringLiteral("Source Serif")), win(0x0804, 1, cjk)}, cjk},
        {"Traditional Chinese before English", {win(0x0409, 1, QStringLiteral("E")), win(0x0404, 1, QStringLiteral("T"))},
         QStringLiteral("T")},
        {"family before typographic family", {win(0x0409, 16, QStringLiteral("Typo")), win(0x0409, 1, QStringLiteral("Fam"))},
         QStringLiteral("Fam")},
        {"typographic family when there is no family", {win(0x0409, 16, QStringLiteral("Typo"))}, QStringLiteral("Typo")},
        {"Japanese only", {win(0x0411, 1, QStringLiteral("Mincho"))}, FontNameExtractor::unknownFont},
        {"Unicode platform only", {{0, 3, 0, 1, utf16(QStringLiteral("Uni"))}}, FontNameExtractor::unknownFont},
        {"Macintosh language 17 before 0", {mac(0, 1, "Roman"), mac(17, 1, "Seventeen")}, QStringLiteral("Seventeen")},
        {"Macintosh language 19 is not read", {mac(19, 1, "Nineteen")}, FontNameExtractor::unknownFont},
        {"Windows before Macintosh", {mac(0, 1, "Roman"), win(0x0409, 1, QStringLiteral("Win"))}, QStringLiteral("Win")},
        {"a record of length 0", {win(0x0409, 1, QString())}, QString()},
        {"a string past the end is passed over",
         {{3, 1, 0x0409, 1, utf16(QStringLiteral("Lost")), 2}, win(0x0409, 1, QStringLiteral("Later"))}, QStringLiteral("Later")},
        {"broken UTF-8 on Macintosh is passed over", {mac(0, 1, "\xff\xfe"), mac(0, 1, "Good")}, QStringLiteral("Good")},
        {"a last odd byte is dropped", {{3, 1, 0x0409, 1, utf16(QStringLiteral("Ab")) + "\x00"}}, QStringLiteral("Ab")},
        {"surrogate pairs join", {win(0x0409, 1, QString::fromUtf8("\xf0\x9d\x90\x80x"))}, QString::fromUtf8("\xf0\x9d\x90\x80x")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FontNameExtractor::extractFontName(sfnt(c.records)), c.expected) << c.what;
    }
    // "OTTO" marks a font with CFF outlines; its name table is laid out the same way.
    EXPECT_EQ(FontNameExtractor::extractFontName(sfnt({win(0x0409, 1, QStringLiteral("Cff"))}, "OTTO")), QStringLiteral("Cff"));
}

// Headers and counts that promise more than the file holds end in "Unknown Font", never a
// read past the end (the sanitizer build would stop there).
TEST(FontNameExtractorTest, HostileFilesGiveUnknownFont)
{
    const QByteArray good = sfnt({win(0x0409, 1, QStringLiteral("Plain"))});
    QByteArray manyTables = good.left(12);
    // Bytes 4 and 5 hold the table count, and the file ends right after the 12-byte header.
    manyTables[4] = char(0xff);
    manyTables[5] = char(0xff);
    QByteArray farTable = good;
    // Past the 12-byte header, the 16-byte "head" record and 8 bytes of tag and checksum, this is
    // the high byte of the offset.
    farTable[12 + 16 + 8] = char(0x7f); // the "name" offset points 2 GB away
    QByteArray hugeStorage = good;
    // Bytes 4 and 5 of the name table say where its strings start. 65535 lies far beyond this file
    // of 72 bytes.
    hugeStorage[44 + 4] = char(0xff);
    hugeStorage[44 + 5] = char(0xff);
    // In the row with count 65535 the one real record is Japanese, which is not accepted, so the
    // search has to go on into records that do not exist. The last row keeps the table header and
    // 5 of the record's 12 bytes.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"three bytes", QByteArrayLiteral("\x00\x01\x00")},
        {"collection", QByteArrayLiteral("ttcf") + good.mid(4)},
        {"Apple true", QByteArrayLiteral("true") + good.mid(4)},
        {"65535 table records, none there", manyTables},
        {"no name table", QByteArray(good).replace("name", "nope")},
        {"name table past the end", farTable},
        {"count 65535 with one record", sfnt({win(0x0411, 1, QStringLiteral("J"))}, QByteArrayLiteral("\x00\x01\x00\x00"), 65535)},
        {"string storage past the end", hugeStorage},
        {"cut inside the name records", good.left(44 + 6 + 5)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FontNameExtractor::extractFontName(c.bytes), FontNameExtractor::unknownFont) << c.what;
    }
}

// Installed fonts made by real font tools, checked against fontconfig and HarfBuzz.
TEST(FontNameExtractorTest, ReadsInstalledFontsAsFontconfigAndHarfBuzzDo)
{
    const struct {
        const char* path;
        bool collection;
    } fonts[] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", false},
        {"/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf", false},
        {"/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc", true},
    };
    for (const auto& font : fonts) {
        const QString path = QString::fromLatin1(font.path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // The first font that is not installed ends the test, so those after it in the list
            // are not tried.
            GTEST_SKIP() << "not installed: " << font.path;
        }
        const QByteArray bytes = file.readAll();
        const QString name = FontNameExtractor::extractFontName(bytes);
        if (font.collection) {
            EXPECT_EQ(name, FontNameExtractor::unknownFont) << font.path;
            continue;
        }
        // HarfBuzz is asked for the English name. A font added here must not carry a Chinese
        // family name, since the extractor prefers that one.
        EXPECT_EQ(name, hbFamily(bytes, "en-US")) << font.path;
        EXPECT_TRUE(fcFamily(path).split(QLatin1Char(',')).contains(name)) << font.path << " " << name.toStdString();
    }
}
