/*
 * Runs the ZIP extractor on fixture archives and checks entry names, extracted bytes, the report
 * of written and skipped entries, and the errors that stop a whole archive. The static calls open
 * the archive themselves and run as tasks under runTask; tests that need the entry list, a single
 * entry or custom limits build an extractor and call openSync first. A bad entry is left out and
 * listed in the report while the rest is written, whereas a wrong password or an unreadable
 * directory ends the extraction with an exception. Output goes into a TempDirectory.
 */
#include "app/service/archive/local_zip_extractor.h"
#include "app/service/archive/zip_entry_decoder.h"

#include "platform/file_system_error.h"
#include "platform/temp_directory.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QString zipFixture(const QString& name)
{
    return fixturePath(QStringLiteral("zip/") + name);
}

// Returns a marker for a file that cannot be opened, so an absent file does not look like an empty
// one.
QByteArray readZipFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray repeated(const char* piece, int times)
{
    QByteArray bytes;
    for (int i = 0; i < times; ++i) {
        bytes.append(piece);
    }
    return bytes;
}

// Lists files by their path below root. Hidden files are included, so a leftover part file with a
// leading dot would show up. Folders are not listed, and the names are sorted because a directory
// walk has no fixed order.
QStringList filesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(QDir(root).relativeFilePath(it.next()));
    }
    files.sort();
    return files;
}

// Keeps the order of entries(), so tests compare order as well as names. An error from openSync
// passes through to the caller, which the test with the padded archive relies on.
QStringList entryNames(const QString& zip)
{
    LocalZipExtractor extractor(zip);
    extractor.openSync();
    QStringList names;
    for (const auto& entry : extractor.entries()) {
        names.append(entry.name);
    }
    return names;
}

QStringList skippedNames(const ZipExtractionReport& report)
{
    QStringList names;
    for (const auto& skipped : report.skipped) {
        names.append(skipped.name);
    }
    return names;
}

// 9 characters 200 times, 1800 bytes. The tests of the size limits depend on this being above both
// 1000 and 1500.
const QByteArray page1 = repeated("page one ", 200);

} // namespace

TEST(LocalZipExtractor, ExtractsInfoZipArchivesWithFoldersStoredAndDeflatedEntries)
{
    EXPECT_EQ(entryNames(zipFixture("infozip.zip")),
              QStringList({"chapter1/", "chapter1/002.png", "chapter1/001.jpg", "cover.jpg", "empty/", "notes.txt"}));
    auto dest = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
    const auto report = runTask(LocalZipExtractor::extractToDirectory(zipFixture("infozip.zip"), dest.path()));
    // The archive has six entries, but the two that end in a slash are folders and do not count as
    // written.
    EXPECT_EQ(report.written, 4);
    EXPECT_TRUE(report.isComplete());
    EXPECT_EQ(filesUnder(dest.path()),
              QStringList({"chapter1/001.jpg", "chapter1/002.png", "cover.jpg", "notes.txt"}));
    EXPECT_EQ(readZipFile(dest.filePath("chapter1/001.jpg")), page1);
    EXPECT_EQ(readZipFile(dest.filePath("cover.jpg")), "cover image");
    // filesUnder does not list folders, so the empty one needs a check of its own.
    EXPECT_TRUE(QDir(dest.filePath("empty")).exists());
}

TEST(LocalZipExtractor, DecryptsZipCryptoAndAesArchivesOfRealTools)
{
    // The last two rows pass the same typed text. Going by their names, one archive was locked
    // with its UTF-8 bytes and the other with its GBK bytes, so trying a single encoding would
    // open just one of them.
    const std::vector<std::pair<QString, QString>> archives = {
        {"infozip_zipcrypto.zip", "secret"},
        {"7z_zipcrypto.zip", "secret"},
        {"7z_aes256.zip", "secret"},
        {"7z_aes128_stored.zip", "secret"},
        {"zipcrypto_utf8_password.zip", QStringLiteral("密码")},
        {"zipcrypto_gbk_password.zip", QStringLiteral("密码")},
    };
    for (const auto& [name, password] : archives) {
        SCOPED_TRACE(name.toStdString());
        const QString zip = zipFixture(name);
        EXPECT_TRUE(runTask(LocalZipExtractor::hasEncryptedEntries(zip)));
        EXPECT_TRUE(runTask(LocalZipExtractor::validatePassword(zip, password)));
        // A wrong password is an answer of false here, while the extraction further down throws
        // for it.
        EXPECT_FALSE(runTask(LocalZipExtractor::validatePassword(zip, QStringLiteral("wrong"))));

        auto dest = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
        runTask(LocalZipExtractor::extractToDirectory(zip, dest.path(), password));
        EXPECT_EQ(readZipFile(dest.filePath("cover.jpg")), "cover image");
        // Not every archive in the list has to hold the chapter files, so they are checked just
        // where they were extracted.
        if (QFile::exists(dest.filePath("chapter1/001.jpg"))) {
            EXPECT_EQ(readZipFile(dest.filePath("chapter1/001.jpg")), page1);
            EXPECT_EQ(readZipFile(dest.filePath("chapter1/002.png")), "page two");
        }
        // A folder of its own, since files from the successful run above would make the check for
        // an empty result meaningless.
        auto wrong = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
        try {
            runTask(LocalZipExtractor::extractToDirectory(zip, wrong.path(), QStringLiteral("wrong")));
            ADD_FAILURE() << "a wrong password extracted";
        } catch (const ZipArchiveException& error) {
            // A wrong password stops the extraction with an exception; it is not reported as a row
            // of skipped entries.
            EXPECT_EQ(error.toString(), "password error");
        }
        EXPECT_TRUE(filesUnder(wrong.path()).isEmpty()) << "no undecoded bytes are written";
    }
}

TEST(LocalZipExtractor, ReadsZipCryptoWithADataDescriptorAndZip64Sizes)
{
    LocalZipExtractor extractor(zipFixture("infozip_zipcrypto_stream.zip"), QStringLiteral("secret"));
    extractor.openSync();
    ASSERT_EQ(extractor.entries().size(), 1);
    const auto& entry = extractor.entries().first();
    // 9 is bit 0, encrypted, plus bit 3, sizes and CRC in a descriptor after the data. The check
    // makes sure that the fixture still covers both at once.
    EXPECT_EQ(entry.flags & 9, 9);
    EXPECT_EQ(extractor.readEntrySync(entry), repeated("streamed page ", 50));
    EXPECT_EQ(extractor.preferredPassword(), QStringLiteral("secret"));
}

TEST(LocalZipExtractor, ListsZip64ArchivesFromTheirZip64EndRecord)
{
    LocalZipExtractor extractor(zipFixture("zip64.zip"));
    extractor.openSync();
    ASSERT_EQ(extractor.entries().size(), 2);
    EXPECT_EQ(extractor.entries()[0].name, "a.txt");
    // "alpha " is 6 bytes, and 40 of them make 240.
    EXPECT_EQ(extractor.entries()[0].uncompressedSize, 240);
    EXPECT_EQ(extractor.entries()[1].name, "dir/b.txt");
    // The first entry lies before this one, so an offset of 0 would mean that the position was not
    // read.
    EXPECT_GT(extractor.entries()[1].localHeaderOffset, 0);
    EXPECT_EQ(extractor.readEntrySync(extractor.entries()[0]), repeated("alpha ", 40));
    EXPECT_EQ(extractor.readEntrySync(extractor.entries()[1]), "beta");
}

TEST(LocalZipExtractor, DecodesNamesFromTheUnicodePathFieldThenUtf8ThenGbk)
{
    // Names are compared character by character, because a name decoded with the wrong encoding is
    // still a valid string and raises no error.
    EXPECT_EQ(entryNames(zipFixture("gbk_names.zip")), QStringList({u"第一话.jpg"_qs, u"画.jpg"_qs}));
    // Info-ZIP on Linux writes UTF-8 without the flag; read as GBK it would split the folder.
    EXPECT_EQ(entryNames(zipFixture("infozip_utf8_names.zip")), QStringList({u"中文/"_qs, u"中文/中文.jpg"_qs}));
    // A Unicode Path field wins over the stored GBK bytes, unless its CRC names another name.
    EXPECT_EQ(entryNames(zipFixture("unicode_names.zip")),
              QStringList({u"漫画/第一话.jpg"_qs, u"中文/中文.jpg"_qs, u"plain.jpg"_qs}));
}

TEST(LocalZipExtractor, FindsTheEndRecordBehindCommentsAndNotFurther)
{
    EXPECT_EQ(entryNames(zipFixture("long_comment.zip")), QStringList({"x.txt"}));
    // The signature nearest the end wins, even inside a comment: this one names an empty directory.
    EXPECT_TRUE(entryNames(zipFixture("comment_with_signature.zip")).isEmpty());

    auto folder = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
    const QString padded = folder.filePath("padded.zip");
    QFile file(padded);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An end record is 22 bytes and its comment at most 65535, so it can start no more than 65557
    // bytes before the end of the file. With 65540 zeros behind it, the record starts at least
    // 65562 bytes before the end, just out of reach.
    file.write(readZipFile(zipFixture("infozip.zip")) + QByteArray(65540, '\0'));
    // Closing writes out the buffered bytes before the extractor opens the file by its path.
    file.close();
    // An end record out of reach is a broken archive, never an empty success.
    EXPECT_THROW(entryNames(padded), FormatError);
    // The archive must be refused before the output folder is made.
    EXPECT_THROW(runTask(LocalZipExtractor::extractToDirectory(padded, folder.filePath("out"))), FormatError);
    EXPECT_FALSE(QDir(folder.filePath("out")).exists());
    // validatePassword reports a broken archive as false, although the same file makes the other
    // calls throw.
    EXPECT_FALSE(runTask(LocalZipExtractor::validatePassword(padded, QString())));
}

TEST(LocalZipExtractor, LeavesOutUnsafeDamagedAndUnsupportedEntriesAndReportsThem)
{
    struct Case {
        QString archive;
        QStringList written;
        QStringList skipped;
    };
    // In every row one good entry is written, so a refused entry does not stop the rest. The
    // reasons differ: a path that leaves the folder, a compression method, a bomb and a CRC that
    // does not match.
    const std::vector<Case> cases = {
        {"traversal.zip", {"safe.txt"}, {"../evil.txt", "/abs.txt", "a/../../evil2.txt"}},
        {"bzip2.zip", {"cover.jpg"}, {"chapter1/001.jpg"}},
        {"bomb.zip", {"ok.txt"}, {"bomb.bin"}},
        {"bad_crc.zip", {"good.txt"}, {"bad.txt"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.archive.toStdString());
        auto root = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
        // The destination lies two levels below root, so that an escape would be seen.
        // "../evil.txt" would land in root/a and "a/../../evil2.txt" there too, and both places
        // are listed by filesUnder(root).
        const QString dest = root.filePath("a/b");
        const auto report = runTask(LocalZipExtractor::extractToDirectory(zipFixture(item.archive), dest));
        QStringList expected;
        for (const QString& name : item.written) {
            expected.append("a/b/" + name);
        }
        EXPECT_EQ(filesUnder(root.path()), expected);
        EXPECT_EQ(skippedNames(report), item.skipped);
    }
}

// Several records can point at one compressed stream, and without this check each would write a
// full copy, so a small archive could fill the disk.
TEST(LocalZipExtractor, RefusesEntriesWhoseDataOverlapsAnotherEntry)
{
    auto dest = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
    const auto report = runTask(LocalZipExtractor::extractToDirectory(zipFixture("overlap.zip"), dest.path()));
    // One copy of the shared stream, and the record whose data runs into the next header is refused.
    EXPECT_EQ(filesUnder(dest.path()), QStringList({"bomb0.bin", "ok.txt", "tail.txt"}));
    EXPECT_EQ(skippedNames(report), QStringList({"bomb1.bin", "bomb2.bin", "bomb3.bin", "bomb4.bin", "long.txt"}));
    for (const auto& skipped : report.skipped) {
        EXPECT_EQ(skipped.reason, "overlaps another entry") << skipped.name.toStdString();
    }
}

TEST(LocalZipExtractor, NeverWritesThroughALinkAndKeepsGoingPastAFailedEntry)
{
    auto root = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
    const QString dest = root.filePath("dest");
    ASSERT_TRUE(QDir().mkpath(dest) && QDir().mkpath(root.filePath("outside")));
    ASSERT_TRUE(QFile::link(root.filePath("outside"), dest + "/link"));
    // A link where the first part file would go is never opened.
    const QString partName = QStringLiteral("/.tarvo-%1-1.part").arg(QCoreApplication::applicationPid());
    // The target does not exist. Opening this link for writing would create outside/victim, which
    // the check for an empty outside folder would find.
    ASSERT_TRUE(QFile::link(root.filePath("outside/victim"), dest + partName));
    const auto report = runTask(LocalZipExtractor::extractToDirectory(zipFixture("link_and_names.zip"), dest));

    // Hidden entries and folders count as well, so neither a file nor a folder such as dironly may
    // have been made through the link.
    EXPECT_TRUE(QDir(root.filePath("outside")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // The planted link must also survive: it is neither replaced by a part file nor removed in the
    // cleanup.
    EXPECT_TRUE(QFileInfo(dest + partName).isSymLink());
    EXPECT_EQ(skippedNames(report), QStringList({"link/dironly/", "link/newdir/file.txt"}));
    // A name of 254 bytes fits, and an entry named like a part file is an entry like any other.
    EXPECT_EQ(report.written, 3);
    // 250 letters and ".txt" make 254 bytes. File systems commonly allow 255, so a part file named
    // after the entry with a suffix would be too long.
    EXPECT_EQ(readZipFile(dest + "/" + QString(250, u'n') + ".txt"), "long name");
    EXPECT_EQ(readZipFile(dest + "/a.txt.tarvo-part"), "part");
    EXPECT_EQ(readZipFile(dest + "/a.txt"), "a");
    // The planted link has no target, and QDir leaves such links out without the System filter, so
    // the 3 are the written files.
    EXPECT_EQ(QDir(dest).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no part file left behind";
}

TEST(LocalZipExtractor, TriesAnEntryOfAnySizeTheDiskCanHold)
{
    auto dest = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
    const auto report =
        runTask(LocalZipExtractor::extractToDirectory(zipFixture("zip64_declared_large.zip"), dest.path()));
    // An ASSERT, because the next check reads skipped[0], which must exist.
    ASSERT_EQ(report.skipped.size(), 1);
    // 4.4 GiB is past the old fixed cap: the entry is decoded, then found short, unless
    // the disk cannot take it.
    EXPECT_NE(report.skipped[0].reason, "larger than the extraction limit");
    // Whether the entry came up short or the disk refused it, no partial file may stay, hidden or
    // not.
    EXPECT_TRUE(QDir(dest.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST(LocalZipExtractor, ADamagedEntryKeepsTheFileItWouldHaveReplaced)
{
    auto dest = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
    QFile old(dest.filePath("bad.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier");
    // Closed first, so that "earlier" is on disk before the extraction starts.
    old.close();
    runTask(LocalZipExtractor::extractToDirectory(zipFixture("bad_crc.zip"), dest.path()));
    // This holds just when the decoded bytes are kept away from bad.txt until their CRC has
    // matched.
    EXPECT_EQ(readZipFile(dest.filePath("bad.txt")), "earlier");
    EXPECT_EQ(readZipFile(dest.filePath("good.txt")), "good data");
}

TEST(LocalZipExtractor, SizeLimitsRefuseEntriesAndArchivesBeforeWriting)
{
    auto dest = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
    ZipExtractionLimits entryLimit;
    // The entry limit drops single entries: page1 with 1800 bytes is over 1000 and is skipped,
    // while the other three files are written.
    entryLimit.maxEntryBytes = 1000;
    LocalZipExtractor small(zipFixture("infozip.zip"), std::nullopt, entryLimit);
    small.openSync();
    const auto report = small.extractAllSync(dest.path());
    EXPECT_EQ(skippedNames(report), QStringList({"chapter1/001.jpg"}));
    EXPECT_EQ(report.written, 3);

    ZipExtractionLimits archiveLimit;
    // The archive limit applies to the sum and refuses the archive as a whole. page1 alone, at
    // 1800 bytes, is already over 1500, so the call throws instead of returning a report.
    archiveLimit.maxArchiveBytes = 1500;
    LocalZipExtractor capped(zipFixture("infozip.zip"), std::nullopt, archiveLimit);
    capped.openSync();
    EXPECT_THROW(capped.extractAllSync(dest.filePath("capped")), UnsupportedError);
}

TEST(LocalZipExtractor, ReportsProgressAfterEachFileWritten)
{
    auto dest = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
    std::vector<std::pair<int, int>> calls;
    const auto report = runTask(LocalZipExtractor::extractToDirectoryWithProgress(
        zipFixture("infozip.zip"), dest.path(), [&calls](int done, int total) { calls.emplace_back(done, total); }));
    // The total is the 4 files without the two folders, and the first call comes after the first
    // file, so there is no report of 0.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_EQ(report.written, 4);

    // Cleared so that the last check sees calls from the failing run alone. With a wrong password
    // no file is finished, so the callback must not run.
    calls.clear();
    auto wrong = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
    try {
        runTask(LocalZipExtractor::extractToDirectoryWithProgress(
            zipFixture("7z_aes256.zip"), wrong.path(), [&calls](int done, int total) { calls.emplace_back(done, total); },
            QStringLiteral("wrong")));
        ADD_FAILURE() << "a wrong password extracted";
    } catch (const ZipArchiveException& error) {
        EXPECT_EQ(error.message(), "password error");
    }
    EXPECT_TRUE(calls.empty());
}

TEST(LocalZipExtractor, PasswordAndEncryptionTestsOfPlainAndBrokenFiles)
{
    EXPECT_FALSE(runTask(LocalZipExtractor::hasEncryptedEntries(zipFixture("infozip.zip"))));
    EXPECT_TRUE(runTask(LocalZipExtractor::validatePassword(zipFixture("infozip.zip"), QStringLiteral("any"))));
    // For a file that does not exist, validatePassword returns false but hasEncryptedEntries
    // throws, since its false would mean "not encrypted".
    EXPECT_FALSE(runTask(LocalZipExtractor::validatePassword(zipFixture("missing.zip"), QStringLiteral("any"))));
    EXPECT_THROW(runTask(LocalZipExtractor::hasEncryptedEntries(zipFixture("missing.zip"))), FileSystemError);

    auto folder = TempDirectory::create(QStringLiteral("tarvo_zip_test_"));
    const QString empty = folder.filePath("empty.zip");
    QFile file(empty);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The signature and 18 zero bytes form a complete 22-byte end record with an entry count of 0,
    // which is a valid archive without entries.
    file.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    file.close();
    // With no entry to test the password on, the answer is false, unlike the plain infozip.zip
    // above, which accepts any password.
    EXPECT_FALSE(runTask(LocalZipExtractor::validatePassword(empty, QString())));
    EXPECT_FALSE(runTask(LocalZipExtractor::hasEncryptedEntries(empty)));
}
