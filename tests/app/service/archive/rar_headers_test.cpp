/*
 * Parses whole archives from memory and compares the resulting table of contents with saved
 * listings, then checks selected header facts, password errors, damage, key derivation and name
 * handling. Most tests load a fixture, pass it through one strict in-memory parser helper and look
 * at the returned table or the kind of the exception. The last two tests call the crypto and name
 * functions directly with fixed values.
 */
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_crypto.h"
#include "app/service/archive/rar_header_parser.h"
#include "tests/app/service/archive/rar_test_support.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QByteArray readRarFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened is recorded as a failure but does not stop the test, which
    // carries on with empty bytes.
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return {};
    }
    return file.readAll();
}

RarTableOfContents parse(const QByteArray& bytes, const QString& password = {})
{
    RarHeaderParser parser(
        [&bytes](qint64 offset, qint64 count) {
            // Ranges outside the data throw instead of being shortened as mid() would do: offset
            // 30 with count 20 fails on 40 bytes. The parser is told the size, and since the
            // damaged archives must end in invalidArchive, a readFailed from here that reached the
            // test would fail it.
            if (offset < 0 || count < 0 || offset + count > bytes.size()) {
                throw RarArchiveException(RarError::readFailed, QStringLiteral("short"));
            }
            return bytes.mid(offset, count);
        },
        bytes.size());
    return parser.read(password);
}

struct ListingCase {
    const char* archive;
    const char* listing; // self-extracting copies share the listing of their archive
};

// Holds no state of its own; it carries the archive and listing pair to the parameterised test.
class RarListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(RarListingTest, MatchesTheArchiverListing)
{
    const QString base = fixturePath(QStringLiteral("rar/") + QString::fromLatin1(GetParam().archive));
    // The match is on any part of the path, so rar202-comment-nopsw.rar is also parsed with a
    // password and must still list correctly.
    const QString password = base.contains(QLatin1String("psw")) ? QStringLiteral("password") : QString();
    const RarTableOfContents toc = parse(readRarFile(base), password);
    const QList<ExpectedRarEntry> expected = expectedEntries(
        fixturePath(QStringLiteral("rar/") + QString::fromLatin1(GetParam().listing) + QStringLiteral(".exp")));
    // Has to stop the test on a mismatch, because the loop indexes the parsed files by the length
    // of the expected list.
    ASSERT_EQ(toc.files.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QString name = expected[i].name;
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (expected[i].directory && name.endsWith(QLatin1Char('/'))) {
            name.chop(1);
        }
        EXPECT_EQ(toc.files[i].name, name) << i;
        EXPECT_EQ(toc.files[i].packedSize, expected[i].packed) << i;
        // For encrypted entries of formats other than 5 the unpacked size is left out of the
        // comparison; the packed size is still compared.
        if (!toc.files[i].encrypted || toc.format == 5) {
            EXPECT_EQ(toc.files[i].unpackedSize, expected[i].unpacked) << i;
        }
        EXPECT_EQ(toc.files[i].isDirectory, expected[i].directory) << i;
    }
}

// The two .sfx files begin with extractor code, so the parser has to find where the archive
// starts. Their listings come from a plain .rar name, for example seektest.rar.exp for
// rar3-seektest.sfx.
INSTANTIATE_TEST_SUITE_P(RealArchives, RarListingTest,
                         ::testing::Values(
                             ListingCase{"rar15-comment.rar", "rar15-comment.rar"},
                             ListingCase{"rar202-comment-nopsw.rar", "rar202-comment-nopsw.rar"},
                             ListingCase{"rar2-unix-owner.rar", "rar2-unix-owner.rar"},
                             ListingCase{"rar3-subdirs.rar", "rar3-subdirs.rar"},
                             ListingCase{"rar3-solid.rar", "rar3-solid.rar"},
                             ListingCase{"rar3-comment-psw.rar", "rar3-comment-psw.rar"},
                             ListingCase{"rar3-comment-hpsw.rar", "rar3-comment-hpsw.rar"},
                             ListingCase{"rar3-symlink-unix.rar", "rar3-symlink-unix.rar"},
                             ListingCase{"unicode.rar", "unicode.rar"},
                             ListingCase{"unicode2.rar", "unicode2.rar"},
                             ListingCase{"seektest.rar", "seektest.rar"},
                             ListingCase{"rar5-subdirs.rar", "rar5-subdirs.rar"},
                             ListingCase{"rar5-solid.rar", "rar5-solid.rar"},
                             ListingCase{"rar5-psw.rar", "rar5-psw.rar"},
                             ListingCase{"rar5-hpsw.rar", "rar5-hpsw.rar"},
                             ListingCase{"rar5-blake.rar", "rar5-blake.rar"},
                             ListingCase{"rar5-quick-open.rar", "rar5-quick-open.rar"},
                             ListingCase{"rar5-hlink.rar", "rar5-hlink.rar"},
                             ListingCase{"rar5-symlink-unix.rar", "rar5-symlink-unix.rar"},
                             ListingCase{"rar5-times.rar", "rar5-times.rar"},
                             ListingCase{"rar5-dups.rar", "rar5-dups.rar"},
                             ListingCase{"rar3-seektest.sfx", "seektest.rar"},
                             ListingCase{"rar5-crc.sfx", "rar5-crc.rar"}));

TEST(RarHeaders, FactsTheChecksNeed)
{
    // The first entry of a solid archive has nothing before it to build on, so its flag is clear
    // and the second entry is the first to carry it. Version 29 together with that flag is what
    // the resource check refuses as solid RAR4.
    const RarTableOfContents solid4 = parse(readRarFile(fixturePath(QStringLiteral("rar/rar3-solid.rar"))));
    ASSERT_GE(solid4.files.size(), 2);
    EXPECT_EQ(solid4.format, 4);
    EXPECT_FALSE(solid4.files[0].solid);
    EXPECT_TRUE(solid4.files[1].solid);
    EXPECT_EQ(solid4.files[1].unpackVersion, 29);

    // A first volume and a later one are both tried, one per format, since either must be
    // recognised without its neighbours.
    const RarTableOfContents vol = parse(readRarFile(fixturePath(QStringLiteral("rar/rar5-vol1.rar"))));
    EXPECT_TRUE(vol.multiVolume);
    const RarTableOfContents vol4 = parse(readRarFile(fixturePath(QStringLiteral("rar/rar3-vol2.rar"))));
    EXPECT_TRUE(vol4.multiVolume);

    const RarTableOfContents evil =
        parse(readRarFile(fixturePath(QStringLiteral("rar/rar5-evil-symlink-traversal.rar"))));
    bool escaping = false;
    for (const RarFileHeader& file : evil.files) {
        // One entry has to be a symlink and leave the root at once; the two facts on separate
        // entries would not count.
        escaping = escaping || (file.isSymlink && file.escapesRoot);
    }
    EXPECT_TRUE(escaping);

    // No password is given: only the data of this archive is encrypted, so the salt and the key
    // derivation count can be read from the headers. The count is a power of two, 15 standing for
    // 32768.
    const RarTableOfContents psw = parse(readRarFile(fixturePath(QStringLiteral("rar/rar5-psw.rar"))));
    ASSERT_EQ(psw.files.size(), 2);
    EXPECT_TRUE(psw.files[0].encrypted);
    EXPECT_TRUE(psw.files[0].tweakedChecksums);
    EXPECT_EQ(psw.files[0].kdfLog2Count, 15);
    EXPECT_EQ(psw.files[0].salt.toHex(), QByteArray("7e982cdd1ae21c36c7a391da8d088a68"));
}

// With encrypted headers the listing itself needs the password, so the error comes from parsing.
// An empty password counts as missing and must give a different kind from a wrong one, in both
// formats.
TEST(RarHeaders, PasswordsOfEncryptedHeaders)
{
    struct Case {
        const char* file;
        const char* password;
        RarError kind;
    };
    const Case cases[] = {
        {"rar5-hpsw.rar", "", RarError::passwordRequired},
        {"rar5-hpsw.rar", "wrong", RarError::passwordOrCorrupt},
        {"rar3-comment-hpsw.rar", "", RarError::passwordRequired},
        {"rar3-comment-hpsw.rar", "wrong", RarError::passwordOrCorrupt},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = readRarFile(fixturePath(QStringLiteral("rar/") + QLatin1String(c.file)));
        try {
            parse(bytes, QString::fromLatin1(c.password));
            ADD_FAILURE() << c.file << " opened with '" << c.password << "'";
        } catch (const RarArchiveException& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.file << " '" << c.password << "'";
        }
    }
}

TEST(RarHeaders, DamagedArchivesAreInvalid)
{
    QByteArray bytes = readRarFile(fixturePath(QStringLiteral("rar/rar5-subdirs.rar")));
    QByteArray flipped = bytes;
    // Byte 20 lies beyond the 8-byte RAR5 signature, and byte 30 below beyond the 7-byte RAR4 one.
    // Both files are still recognised as archives, so the damage has to be found in what follows.
    flipped[20] = static_cast<char>(flipped[20] ^ 0x10);
    QByteArray cut = bytes.left(40);
    QByteArray old = readRarFile(fixturePath(QStringLiteral("rar/rar3-subdirs.rar")));
    old[30] = static_cast<char>(old[30] ^ 0x01);
    for (const QByteArray& broken : {flipped, cut, old, QByteArray("not a rar at all")}) {
        try {
            parse(broken);
            ADD_FAILURE() << "damaged archive parsed";
        } catch (const RarArchiveException& error) {
            EXPECT_EQ(error.kind(), RarError::invalidArchive) << error.toString().toStdString();
        }
    }
}

TEST(RarCrypto, Rar5CheckValueOfTheRightPassword)
{
    // Salt, count and check value from rar5-psw.rar.
    const QByteArray salt = QByteArray::fromHex("7e982cdd1ae21c36c7a391da8d088a68");
    // Twelve bytes are stored: the 8-byte check value, which is compared with the derived one, and
    // 4 bytes of checksum that let checkValueIntact notice damage to the value itself.
    const QByteArray stored = QByteArray::fromHex("8151cff63649c16e186a220f");
    EXPECT_TRUE(RarCrypto::checkValueIntact(stored));
    EXPECT_EQ(RarCrypto::deriveRar5Key(QStringLiteral("password"), salt, 15).checkValue, stored.left(8));
    EXPECT_NE(RarCrypto::deriveRar5Key(QStringLiteral("passwore"), salt, 15).checkValue, stored.left(8));
}

TEST(RarNames, UnicodeEncodingAndNormalising)
{
    bool escapes = false;
    EXPECT_EQ(normaliseRarName(QStringLiteral("a\\b\\c.txt"), &escapes), QStringLiteral("a/b/c.txt"));
    EXPECT_FALSE(escapes);
    // A name escapes by climbing above the root, by a leading slash or by a drive letter. In
    // a/../../b the depth goes 1, 0, -1, so it leaves the root although it starts inside.
    for (const char* bad : {"../x", "/etc/passwd", "C:\\x", "a/../../b"}) {
        normaliseRarName(QString::fromLatin1(bad), &escapes);
        EXPECT_TRUE(escapes) << bad;
    }
    // Plain bytes "ab", then high byte 0, flags 0b00'00'00'00 copying two bytes "ab".
    EXPECT_EQ(decodeRar4UnicodeName(QByteArray("ab\0\0\0ab", 7)), QStringLiteral("ab"));
}

} // namespace
