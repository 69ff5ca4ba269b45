/*
 * Covers two parts of font handling: telling a handwriting font by the PANOSE bytes in its OS/2
 * table, and loading a user's font by file name from one folder. For the first, a real font is
 * read once and each case damages a copy of it at a known offset, so that malformed tables are
 * tried as well. For the second, a temporary folder gets a good font, a broken one and a link that
 * leads out of it, with another font beside the folder.
 */
#include "tests/support/test_paths.h"

#include "reader_core/src/layout/paragraph/font_registry.h"
#include "reader_core/src/layout/reader_font_fallback/reader_font_fallback.h"
#include "reader_core/src/layout/reader_font_fallback/reader_user_fonts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that fails
// to open is reported and gives empty bytes.
QByteArray readFixture(const QString& name)
{
    QFile file(fixturePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Font files store numbers with the highest byte first. The unsigned bytes keep values above 127
// from being sign-extended. The caller makes sure that four bytes exist at `at`.
quint32 read32(const QByteArray& bytes, qsizetype at)
{
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

void write32(QByteArray& bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        // The shifts are 24, 16, 8 and 0, so 40 is stored as 00 00 00 28 in hex.
        bytes[at + i] = char(value >> (24 - 8 * i));
    }
}

// The offset of the OS/2 table record in the directory.
qsizetype os2Record(const QByteArray& font)
{
    // The table count is a 16-bit number at byte 4. Records of 16 bytes follow from byte 12, each
    // with the tag first, the table's offset at +8 and its length at +12.
    const int count = (uchar(font[4]) << 8) | uchar(font[5]);
    for (int i = 0; i < count; ++i) {
        if (font.mid(12 + 16 * i, 4) == "OS/2") {
            return 12 + 16 * i;
        }
    }
    return -1;
}

} // namespace

TEST(ReaderFontFallback, HandwrittenByPanose)
{
    const QByteArray hand = readFixture(QStringLiteral("reader_assets/hand.ttf"));
    const qsizetype record = os2Record(hand);
    ASSERT_GT(record, 0);
    const quint32 table = read32(hand, record + 8);
    struct Case {
        const char* name;
        std::function<QByteArray()> bytes;
        bool handwritten;
    };
    // Byte 32 of the OS/2 table is the first of ten PANOSE bytes, the family kind, where 3 means
    // handwritten. A table of 40 bytes ends before the tenth, at 41. An offset 50 bytes before the
    // end leaves less than the table's stated length. With 0x7f as its high byte, the table count
    // exceeds 32000, far more than the file can hold. Eleven bytes are one short of the header.
    const std::vector<Case> cases = {
        {"family kind 3", [&] { return hand; }, true},
        {"family kind 2", [&] { QByteArray b = hand; b[table + 32] = 2; return b; }, false},
        {"OS/2 of 40 bytes", [&] { QByteArray b = hand; write32(b, record + 12, 40); return b; }, false},
        {"OS/2 beyond the file", [&] { QByteArray b = hand; write32(b, record + 8, quint32(b.size() - 50)); return b; }, false},
        {"no OS/2 table", [&] { QByteArray b = hand; b.replace(record, 4, "XS/2"); return b; }, false},
        {"OTTO version", [&] { QByteArray b = hand; b.replace(0, 4, "OTTO"); return b; }, true},
        {"a collection", [&] { QByteArray b = hand; b.replace(0, 4, "ttcf"); return b; }, false},
        {"too many tables", [&] { QByteArray b = hand; b[4] = char(0x7f); return b; }, false},
        {"eleven bytes", [&] { return hand.left(11); }, false},
        {"WOFF", [] { return readFixture(QStringLiteral("paragraph/dejavu-ascii.woff")); }, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReaderFontFallback::isHandwritten(c.bytes()), c.handwritten) << c.name;
    }
}

TEST(ReaderUserFonts, OnlyBareNamesInsideTheFontFolder)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("font"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray hand = readFixture(QStringLiteral("reader_assets/hand.ttf"));
    for (const QString& path : {QDir(folder).filePath(QStringLiteral("my hand.ttf")), root.filePath(QStringLiteral("outside.ttf"))}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(hand);
    }
    // The link has a bare name and sits inside the folder, so only looking at where it leads can
    // rule it out.
    QFile::link(root.filePath(QStringLiteral("outside.ttf")), QDir(folder).filePath(QStringLiteral("link.ttf")));
    QFile junk(QDir(folder).filePath(QStringLiteral("junk.ttf")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a font");
    junk.close();

    // The family name is the whole file name behind a prefix, with space and extension kept.
    EXPECT_EQ(ReaderUserFonts::load(QStringLiteral("my hand.ttf"), folder), QStringLiteral("tarvo_user_my hand.ttf"));
    EXPECT_TRUE(FontRegistry::instance().hasFamily(QStringLiteral("tarvo_user_my hand.ttf")));
    // The last name would resolve to the good font, yet it is refused because it is a path and not
    // a bare name. `junk.ttf` passes as a name and fails as a font.
    for (const char* name : {"../outside.ttf", "link.ttf", "", "..", ".", "missing.ttf", "junk.ttf", "sub/../my hand.ttf"}) {
        EXPECT_EQ(ReaderUserFonts::load(QString::fromUtf8(name), folder), std::nullopt) << name;
    }
    EXPECT_EQ(ReaderUserFonts::load(root.filePath(QStringLiteral("outside.ttf")), folder), std::nullopt);
    // Returning nothing is not enough: a refused file must not have been registered on the way.
    EXPECT_FALSE(FontRegistry::instance().hasFamily(QStringLiteral("tarvo_user_link.ttf")));
}
