/*
 * Runs the 7z extractor on fixture archives and checks the files it writes, the type and text of
 * its errors, its progress reports and what a failure leaves behind. Several tests go through the
 * static calls, whose tasks runTask waits for; those that look at the parsed database or the key
 * cache build an extractor and call openSync first. Where success and failure must compare as
 * plain strings, sevenZipErrorText turns an exception into its text. Output goes below a
 * QTemporaryDir, which is deleted when it leaves scope.
 */
#include "app/service/archive/archive_error_message.h"
#include "app/service/archive/local_seven_zip_extractor.h"
#include "app/service/archive/seven_zip_output_path.h"
#include "app/service/archive/seven_zip_method_error.h"
#include "app/service/archive/seven_zip_password_exception.h"
#include "seven_zip_test_support.h"

#include "platform/app_paths.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString fixture(const char* name)
{
    return fixturePath(QStringLiteral("7z/") + QString::fromLatin1(name));
}

// Gives the word "missing" in place of a hash when the file cannot be opened, so a single
// EXPECT_EQ can also assert that a file was not extracted. toHex writes lower case, so the
// expected hashes must be lower case too.
QByteArray fileSha(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "missing";
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// A file that cannot be opened reads as no bytes, so a comparison with non-empty text still fails
// when the file is absent. An expected empty file has to be checked through QFileInfo instead.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QByteArray readFixture(const char* name)
{
    return readAll(fixture(name));
}

// Extracts synchronously, as a worker does, and gives the error text or "no error".
QString extractSync(const QString& archive, const QString& output, std::optional<QString> password = std::nullopt)
{
    LocalSevenZipExtractor extractor(archive, password);
    // Both steps sit in one lambda, so an error while opening and an error while decoding come
    // back in the same way, as text.
    return sevenZipErrorText([&] {
        extractor.openSync();
        extractor.extractAll(output);
    });
}

// One row of the parameterized test. A null password means that none is passed, and hasLargePage
// says whether pages/003.txt is expected in the output; the other paths are expected for every
// row.
struct GoodArchive {
    const char* name;
    const char* password;
    bool hasLargePage;
};

class SevenZipGoodArchiveTest : public ::testing::TestWithParam<GoodArchive> {};

} // namespace

TEST_P(SevenZipGoodArchiveTest, extracts_every_entry_with_its_bytes)
{
    const GoodArchive& c = GetParam();
    QTemporaryDir dir;
    const QString out = dir.path() + QStringLiteral("/out");
    std::optional<QString> password;
    if (c.password) {
        password = QString::fromLatin1(c.password);
    }
    // Comparing the folders before and after, and not with an empty list, keeps folders that
    // already existed from failing the test.
    const auto before = tempDecodeFolders();
    runTask(LocalSevenZipExtractor::extractToDirectory(fixture(c.name), out, password));
    EXPECT_EQ(readAll(out + QStringLiteral("/book/readme.txt")), "Tarvo test archive\n");
    // isFile has to be checked as well as the size, because QFileInfo also reports size 0 for a
    // file that does not exist.
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/book/empty.txt")).isFile());
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/book/empty.txt")).size(), 0);
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/book/empty_dir")).isDir());
    EXPECT_EQ(fileSha(out + QStringLiteral("/book/pages/001.txt")),
              "034137e6a7e0db2cd98a8bb68e96f84a773616c19d6940b23088d7a60aa9acc0");
    EXPECT_EQ(fileSha(out + QStringLiteral("/book/pages/002.bin")),
              "632bb09e6d7b6bc098f034898327ac3e3d8731cc80d68e41f847357a40e4d8f2");
    // Rows without the large page expect the "missing" of fileSha, so they assert that 003.txt is
    // absent instead of skipping the check.
    EXPECT_EQ(fileSha(out + QStringLiteral("/book/pages/003.txt")),
              c.hasLargePage ? QByteArray("031895015bde4fdec9498f40dd617219c424efcf5cfd7fbb54af8f734df36f54")
                             : QByteArray("missing"));
    // Decrypted data streams on in memory: no intermediate folder is left, or made.
    EXPECT_EQ(tempDecodeFolders(), before);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SevenZipGoodArchiveTest,
                         ::testing::Values(GoodArchive{"lzma2_solid.7z", nullptr, true},
                                           GoodArchive{"lzma2_nonsolid.7z", nullptr, true},
                                           GoodArchive{"lzma_plain_header.7z", nullptr, true},
                                           GoodArchive{"lzma_pb4_small_dict.7z", nullptr, true},
                                           GoodArchive{"stored.7z", nullptr, false},
                                           GoodArchive{"aes_data.7z", "secret", true},
                                           GoodArchive{"aes_header.7z", "secret", true},
                                           GoodArchive{"aes_stored.7z", "secret", false},
                                           GoodArchive{"7zz_lzma2_solid.7z", nullptr, true},
                                           GoodArchive{"7zz_aes_header.7z", "secret", true}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique. The text before the first dot is
                             // kept and gets a leading underscore: "7zz_lzma2_solid.7z" becomes
                             // "_7zz_lzma2_solid".
                             return QString::fromLatin1(info.param.name).section('.', 0, 0).prepend('_').toStdString();
                         });

// A solid archive packs its files into one folder, while the non-solid one has a folder for each
// file, hence 1 folder against 4 for the same 4 substreams.
TEST(LocalSevenZipExtractor, database_shapes_of_solid_and_non_solid_archives)
{
    struct Case {
        const char* name;
        size_t folders;
        size_t subStreams;
        bool headerEncrypted;
    } cases[] = {
        {"lzma2_solid.7z", 1, 4, false},
        {"lzma2_nonsolid.7z", 4, 4, false},
        {"aes_header.7z", 1, 4, true},
    };
    for (const Case& c : cases) {
        // The password is given to the plain archives too, so this also checks that an unneeded
        // password does not get in the way of opening.
        LocalSevenZipExtractor extractor(fixture(c.name), QStringLiteral("secret"));
        extractor.openSync();
        EXPECT_EQ(extractor.database().folders.size(), c.folders) << c.name;
        EXPECT_EQ(extractor.database().subStreams.size(), c.subStreams) << c.name;
        EXPECT_EQ(extractor.headerEncrypted(), c.headerEncrypted) << c.name;
        // 19 is the length of "Tarvo test archive\n" and the other three numbers are the pages,
        // 155019 bytes together. The empty file adds nothing, and the progress test expects the
        // same total.
        EXPECT_EQ(extractor.database().totalFileBytes(), 19 + 3000 + 2000 + 150000) << c.name;
        extractor.closeSync();
        // The second close must be harmless, and after it database() must throw instead of handing
        // out data of a closed archive.
        extractor.closeSync();
        EXPECT_THROW(extractor.database(), StateError);
    }
}

TEST(LocalSevenZipExtractor, other_codecs_are_refused_before_any_data_and_leave_nothing)
{
    struct Case {
        const char* name;
        const char* expected;
        const char* method; // the name a person is told; none for a chain the reader refuses
    } cases[] = {
        {"bcj.7z", "Unsupported 7z codec: 03 03 01 03", "BCJ"},
        {"delta.7z", "Unsupported 7z codec: 03", "Delta"},
        {"ppmd.7z", "Unsupported 7z codec: 03 04 01", "PPMd"},
        {"bzip2.7z", "Unsupported 7z codec: 04 02 02", "BZip2"},
        {"deflate.7z", "Unsupported 7z codec: 04 01 08", "Deflate"},
        {"bcj2.7z", "Unsupported 7z coder chain", nullptr},
        {"7zz_arm64.7z", "Unsupported 7z codec: 0a", "ARM64"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString out = dir.path() + QStringLiteral("/out");
        try {
            runTask(LocalSevenZipExtractor::extractToDirectory(fixture(c.name), out));
            // ADD_FAILURE records the failure without throwing, so the check for a leftover folder
            // still runs. An exception that is not a FormatError is not caught here and fails the
            // whole test.
            ADD_FAILURE() << c.name << " extracted";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(c.expected)) << c.name;
            // The method error is caught as its base class, so the cast tells a codec that has a
            // name from a chain that has none. For bcj2.7z both the cast and c.method are null,
            // and both sides of the next comparison become empty text.
            const auto* method = dynamic_cast<const SevenZipMethodError*>(&error);
            EXPECT_EQ(method ? method->method().toStdString() : std::string(), c.method ? c.method : "") << c.name;
            if (method) {
                // The person reads the method's name in their words, never the coder's id.
                const QString shown = archiveErrorMessage(error);
                EXPECT_TRUE(shown.contains(QString::fromLatin1(c.method))) << shown.toStdString();
                EXPECT_FALSE(shown.contains(QLatin1String("Unsupported 7z codec"))) << shown.toStdString();
            }
        }
        // The folder did not exist before the call, so it was either not made or removed again.
        EXPECT_FALSE(QFileInfo::exists(out)) << c.name;
    }
}

TEST(LocalSevenZipExtractor, passwords_are_checked_and_reported_by_kind)
{
    struct Case {
        const char* name;
        const char* password;  // none: no password
        const char* expected;
    } cases[] = {
        {"aes_data.7z", nullptr, "7z password required"},
        {"aes_data.7z", "wrong", "7z password is incorrect or encrypted data is corrupt"},
        {"aes_header.7z", nullptr, "7z password required"},
        {"aes_header.7z", "wrong", "7z password is incorrect or encrypted data is corrupt"},
        {"aes_stored.7z", "Secret", "7z password is incorrect or encrypted data is corrupt"},
        {"aes_stored.7z", "", "7z password is incorrect or encrypted data is corrupt"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString out = dir.path() + QStringLiteral("/out");
        // Stays without a value when c.password is null, so a missing password and a wrong one
        // reach the extractor as different inputs.
        std::optional<QString> password;
        if (c.password) {
            password = QString::fromLatin1(c.password);
        }
        try {
            runTask(LocalSevenZipExtractor::extractToDirectory(fixture(c.name), out, password));
            ADD_FAILURE() << c.name << " extracted";
        } catch (const SevenZipPasswordException& error) {
            // missingPassword() must be true just for the rows that passed no password. A caller
            // can then tell "ask for one" from "ask again" without comparing texts. The "Secret"
            // row shows that case matters.
            EXPECT_EQ(error.missingPassword(), c.password == nullptr) << c.name;
            EXPECT_EQ(error.toString(), QString::fromLatin1(c.expected)) << c.name;
        }
        EXPECT_FALSE(QFileInfo::exists(out)) << c.name;
    }

    // validatePassword answers with a bool where extraction throws: a wrong password is false, not
    // an exception. An archive without encryption accepts whatever it is given, as the "anything"
    // row shows.
    struct Check {
        const char* name;
        const char* password;
        bool valid;
    } checks[] = {
        {"aes_data.7z", "secret", true},  {"aes_data.7z", "wrong", false}, {"aes_header.7z", "secret", true},
        {"aes_header.7z", "wrong", false}, {"aes_stored.7z", "secret", true}, {"lzma2_solid.7z", "anything", true},
    };
    for (const Check& c : checks) {
        EXPECT_EQ(runTask(LocalSevenZipExtractor::validatePassword(fixture(c.name), QString::fromLatin1(c.password))),
                  c.valid)
            << c.name << " " << c.password;
    }
    // No password is passed here. Even aes_header.7z, whose file list is itself encrypted, must
    // answer true and not raise a password error. A file that does not exist throws, since false
    // would claim that it is not encrypted.
    EXPECT_TRUE(runTask(LocalSevenZipExtractor::hasEncryptedEntries(fixture("aes_data.7z"))));
    EXPECT_TRUE(runTask(LocalSevenZipExtractor::hasEncryptedEntries(fixture("aes_header.7z"))));
    EXPECT_FALSE(runTask(LocalSevenZipExtractor::hasEncryptedEntries(fixture("lzma2_solid.7z"))));
    EXPECT_THROW(runTask(LocalSevenZipExtractor::hasEncryptedEntries(fixture("missing.7z"))), FileSystemError);
}

TEST(LocalSevenZipExtractor, the_key_is_derived_once_per_salt_and_cycles)
{
    // The non-solid encrypted archive has one AES folder per file, all with the same salt.
    LocalSevenZipExtractor extractor(fixture("aes_nonsolid.7z"), QStringLiteral("secret"));
    extractor.openSync();
    ASSERT_EQ(extractor.database().folders.size(), 3u);
    // Each of the 3 folders is decoded in turn, and each needs the key. A count above 1 would mean
    // that the costly derivation ran again for a salt and cycle count already seen.
    for (size_t i = 0; i < extractor.database().folders.size(); ++i) {
        extractor.decodeFolderToSink(qint64(i), nullptr);
    }
    EXPECT_EQ(extractor.keyCache().derivations(), 1);
}

TEST(LocalSevenZipExtractor, progress_is_reported_up_to_the_total)
{
    QTemporaryDir dir;
    std::vector<std::pair<qint64, qint64>> reports;
    // The callback fills a local vector by reference, which works because runTask returns after
    // the task is done and the vector is still alive.
    runTask(LocalSevenZipExtractor::extractToDirectoryWithProgress(
        fixture("lzma2_solid.7z"), dir.path() + QStringLiteral("/out"),
        [&reports](qint64 progress, qint64 total) { reports.emplace_back(progress, total); }));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), std::make_pair(qint64(0), qint64(155019)));
    EXPECT_EQ(reports.back(), std::make_pair(qint64(155019), qint64(155019)));
    // Pairs sort by progress first and then by total, so a sorted list means that progress never
    // steps back.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));

    std::vector<std::pair<qint64, qint64>> empty;
    runTask(LocalSevenZipExtractor::extractToDirectoryWithProgress(
        fixture("only_empty.7z"), dir.path() + QStringLiteral("/empty"),
        [&empty](qint64 progress, qint64 total) { empty.emplace_back(progress, total); }));
    ASSERT_FALSE(empty.empty());
    // With no bytes to extract the last report is 1 of 1, not 0 of 0, so a caller that divides
    // progress by total still ends at 100 percent.
    EXPECT_EQ(empty.back(), std::make_pair(qint64(1), qint64(1)));
    EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/empty/only/a/b")).isDir());
    EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/empty/only/a/e2")).isFile());

    // Errors arrive with their own type through the progress channel too.
    EXPECT_THROW(runTask(LocalSevenZipExtractor::extractToDirectoryWithProgress(
                     fixture("aes_data.7z"), dir.path() + QStringLiteral("/locked"), {})),
                 SevenZipPasswordException);
}

TEST(LocalSevenZipExtractor, output_folder_must_be_empty_and_is_removed_on_failure)
{
    QTemporaryDir dir;
    const QString busy = dir.path() + QStringLiteral("/busy");
    QDir().mkpath(busy);
    writeTempArchive(busy, QStringLiteral("keep.txt"), "mine");
    try {
        runTask(LocalSevenZipExtractor::extractToDirectory(fixture("lzma2_solid.7z"), busy));
        ADD_FAILURE() << "extracted into a busy folder";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.message(), "7z output directory must be empty");
    }
    // The removal on failure must not reach a folder that was refused for having content, or the
    // user's own file would be lost.
    EXPECT_EQ(readAll(busy + QStringLiteral("/keep.txt")), "mine");

    // An existing empty folder is used, and removed when the extraction fails.
    const QString empty = dir.path() + QStringLiteral("/empty");
    QDir().mkpath(empty);
    EXPECT_EQ(extractSync(fixture("aes_data.7z"), empty, QStringLiteral("bad")),
              "7z password is incorrect or encrypted data is corrupt");
    EXPECT_FALSE(QFileInfo::exists(empty));
    // The folder was removed by the failed run above, so this run also shows that a missing output
    // folder is created.
    EXPECT_EQ(extractSync(fixture("lzma2_solid.7z"), empty), "no error");
}

// Backslashes count as separators, and a drive letter or a leading separator makes a name
// absolute. Any ".." part is refused, even in "a/../b", which would still end inside the folder.
TEST(SevenZipOutputPath, entry_names_resolve_inside_the_output_folder)
{
    QTemporaryDir dir;
    // The temporary path is cleaned first, so that the expected paths are built on the same
    // normalized form as the results.
    const QString root = QDir::cleanPath(dir.path());
    struct Case {
        const char* name;
        QString expected;
    } cases[] = {
        {"a\\b.jpg", root + "/a/b.jpg"},
        {"./a//b", root + "/a/b"},
        {"", root},
        {"/x", "Invalid absolute path in 7z archive"},
        {"C:x", "Invalid absolute path in 7z archive"},
        {"c:\\x", "Invalid absolute path in 7z archive"},
        {"\\\\server\\x", "Invalid absolute path in 7z archive"},
        {"../x", "Invalid relative path in 7z archive"},
        {"a/../b", "Invalid relative path in 7z archive"},
        {"a\\..\\..\\b", "Invalid relative path in 7z archive"},
    };
    for (const Case& c : cases) {
        QString result;
        const QString error =
            sevenZipErrorText([&] { result = detail::sevenZipSafeOutputPath(dir.path(), QString::fromUtf8(c.name)); });
        // An expected value holds either a path or an error text. The result is compared when
        // nothing was thrown, and the error otherwise.
        EXPECT_EQ(error == "no error" ? result : error, c.expected) << c.name;
    }
}

TEST(LocalSevenZipExtractor, damaged_archives_fail_cleanly)
{
    // Truncations and single-bit flips across whole archives: every damage is an error
    // of ours (or, in bytes nothing checks, a correct extraction), never a crash.
    QTemporaryDir dir;
    struct Case {
        const char* name;
        const char* password;
        // The steps are odd, so the flipped bit, offset % 8, runs through all eight positions as
        // the offset grows. With step 53 the offsets 0, 53 and 106 flip bits 0, 5 and 2.
        int step;
    } cases[] = {
        {"lzma2_solid.7z", nullptr, 211},
        {"lzma_plain_header.7z", nullptr, 389},
        {"stored.7z", nullptr, 53},
        {"aes_data.7z", "secret", 401},
        {"aes_header.7z", "secret", 409},
    };
    int failures = 0;
    int runs = 0;
    for (const Case& c : cases) {
        const QByteArray original = readFixture(c.name);
        std::optional<QString> password;
        if (c.password) {
            password = QString::fromLatin1(c.password);
        }
        std::vector<QByteArray> damaged;
        // These five cuts must stay the first elements of damaged, because the last loop picks
        // them by index 0 to 4. The casts give the list one element type.
        for (qint64 cut : {qint64(0), qint64(20), qint64(32), original.size() / 2, original.size() - 1}) {
            damaged.push_back(original.left(cut));
        }
        for (qint64 offset = 0; offset < original.size(); offset += c.step) {
            QByteArray flipped = original;
            flipped[offset] = char(flipped[offset] ^ (1 << (offset % 8)));
            damaged.push_back(flipped);
        }
        for (const QByteArray& bytes : damaged) {
            const QString archive = writeTempArchive(dir.path(), QStringLiteral("d.7z"), bytes);
            // The archive file is overwritten on each run, but the output folder gets a new
            // number. A run that succeeds leaves files behind, and the next one would then fail
            // because its folder is not empty.
            const QString out = dir.path() + QStringLiteral("/out%1").arg(runs++);
            const QString result = extractSync(archive, out, password);
            if (result != "no error") {
                ++failures;
                EXPECT_FALSE(QFileInfo::exists(out)) << c.name << " " << result.toStdString();
            }
        }
        // Every truncation fails.
        for (int i = 0; i < 5; ++i) {
            const QString archive = writeTempArchive(dir.path(), QStringLiteral("d.7z"), damaged[size_t(i)]);
            // One folder name serves all the cuts, since each run must fail and a failed
            // extraction removes its folder.
            EXPECT_NE(extractSync(archive, dir.path() + QStringLiteral("/t"), password), "no error") << c.name;
        }
    }
    // Guards against an extractor that ignores damage: more than three quarters of the runs must
    // fail, so 100 runs need at least 76 failures. The repeated truncations above are not counted.
    EXPECT_GT(failures, runs * 3 / 4);
}
