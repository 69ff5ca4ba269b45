/*
 * Runs LocalRarExtractor on fixture archives and checks extraction, the detection of encrypted
 * entries and the password test. Failures are compared by their RarError kind, which rarFailure
 * takes from the action it runs. Extraction goes into temporary folders, which are then inspected
 * for the expected files or for links that must not be there. One test damages a copy of an
 * archive, using RarHeaderParser to find the packed data.
 */
#include "app/service/archive/archive_error_message.h"
#include "app/service/archive/local_rar_extractor.h"
#include "app/service/archive/rar_header_parser.h"
#include "app/service/archive/rar_archive_exception.h"
#include "platform/temp_directory.h"
#include "tests/support/async_test.h"
#include "tests/app/service/archive/rar_test_support.h"
#include "tests/support/test_paths.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Fixture names are plain Latin-1, resolved below the rar folder of the test fixtures.
QString rar(const char* name)
{
    return fixturePath(QStringLiteral("rar/") + QLatin1String(name));
}

bool hasEncrypted(const QString& path)
{
    return runTask(LocalRarExtractor::hasEncryptedEntries(path));
}

bool validPassword(const QString& path, const QString& password)
{
    return runTask(LocalRarExtractor::validatePassword(path, password));
}

TEST(LocalRarExtractor, ExtractsWithProgressOnTheCallersThread)
{
    auto dest = TempDirectory::create(QStringLiteral("tarvo_rar_test_"));
    QList<std::pair<int, int>> progress;
    runTask(LocalRarExtractor::extractToDirectoryWithProgress(rar("rar5-psw.rar"), dest.path(),
                                                              QStringLiteral("password"),
                                                              [&progress](int done, int total) {
                                                                  progress.append({done, total});
                                                              }));
    // Progress calls may still be waiting in this thread's event loop when the task ends. The loop
    // runs until both have arrived, which also keeps them from reaching the list after it is gone.
    processEventsUntil([&progress] { return progress.size() == 2; });
    EXPECT_EQ(progress, (QList<std::pair<int, int>>{{1, 2}, {2, 2}}));
    QFile one(dest.path() + QStringLiteral("/stest1.txt"));
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.size(), 2048);

    auto tree = TempDirectory::create(QStringLiteral("tarvo_rar_test_"));
    // Here both the password and the progress callback are left out; neither is needed for an
    // unencrypted archive.
    runTask(LocalRarExtractor::extractToDirectoryWithProgress(rar("rar3-subdirs.rar"), tree.path(), std::nullopt));
    EXPECT_TRUE(QFile::exists(tree.path() + QStringLiteral("/sub/with space/long fn.txt")));
    // The archive's empty folder must be created as well, although no file would bring it into
    // being.
    EXPECT_TRUE(QFileInfo(tree.path() + QStringLiteral("/sub/empty")).isDir());
}

TEST(LocalRarExtractor, RefusesLinksAndUnreadableArchives)
{
    struct Case {
        const char* file;
        const char* password;
        RarError kind;
    };
    // An empty password counts as none given, so rar5-hpsw.rar reports passwordRequired, while a
    // wrong one for rar5-psw.rar gives passwordOrCorrupt. RarError tells solid and multi-volume
    // archives apart from invalid ones.
    const Case cases[] = {
        {"rar5-evil-symlink-traversal.rar", "", RarError::unsupported},
        {"rar5-symlink-unix.rar", "", RarError::unsupported},
        {"rar3-solid.rar", "", RarError::solidUnsupported},
        {"rar5-vol1.rar", "", RarError::multiVolume},
        {"rar5-hpsw.rar", "", RarError::passwordRequired},
        {"rar5-psw.rar", "wrong", RarError::passwordOrCorrupt},
        {"LICENSE.rarfile", "", RarError::invalidArchive},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so nothing left by an earlier archive can affect the check
        // for links.
        auto dest = TempDirectory::create(QStringLiteral("tarvo_rar_test_"));
        EXPECT_EQ(rarFailure([&] {
                      runTask(LocalRarExtractor::extractToDirectoryWithProgress(rar(c.file), dest.path(),
                                                                                QString::fromLatin1(c.password)));
                  }),
                  c.kind)
            << c.file;
        // A refused archive may leave other files behind; only links are forbidden. The System
        // filter is needed because Qt lists broken links under it.
        QDirIterator it(dest.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            EXPECT_FALSE(QFileInfo(it.next()).isSymLink()) << c.file;
        }
    }
}

// The destination already holds a link named sub, pointing to a folder beside it. Entries below
// sub would land in that folder if the link were followed, so the extraction is refused.
TEST(LocalRarExtractor, NeverWritesThroughALinkInTheDestination)
{
    auto root = TempDirectory::create(QStringLiteral("tarvo_rar_test_"));
    const QString dest = root.filePath("dest");
    ASSERT_TRUE(QDir().mkpath(dest) && QDir().mkpath(root.filePath("outside")));
    ASSERT_TRUE(QFile::link(root.filePath("outside"), dest + "/sub"));
    EXPECT_EQ(rarFailure([&] {
                  runTask(LocalRarExtractor::extractToDirectoryWithProgress(rar("rar5-subdirs.rar"), dest, std::nullopt));
              }),
              RarError::unsupported);
    // Hidden entries are included, so a dot file written through the link would be noticed too.
    EXPECT_TRUE(QDir(root.filePath("outside")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// The password test returns false for a wrong password and throws for other failures. An archive
// without encryption accepts any password, provided its data can be read.
TEST(LocalRarExtractor, PasswordChecks)
{
    EXPECT_TRUE(runTask(LocalRarExtractor::hasEncryptedEntries(rar("rar5-hpsw.rar"))));
    EXPECT_TRUE(hasEncrypted(rar("rar5-psw.rar")));
    EXPECT_TRUE(hasEncrypted(rar("rar3-comment-hpsw.rar")));
    EXPECT_FALSE(hasEncrypted(rar("rar5-subdirs.rar")));

    EXPECT_TRUE(runTask(LocalRarExtractor::validatePassword(rar("rar5-hpsw.rar"), QStringLiteral("password"))));
    EXPECT_FALSE(validPassword(rar("rar5-hpsw.rar"), QStringLiteral("wrong")));
    EXPECT_FALSE(validPassword(rar("rar5-psw.rar"), QStringLiteral("wrong")));
    EXPECT_TRUE(validPassword(rar("rar5-subdirs.rar"), QStringLiteral("anything")));
    EXPECT_EQ(rarFailure([] { validPassword(rar("LICENSE.rarfile"), QStringLiteral("x")); }),
              RarError::invalidArchive);

    // A damaged unencrypted entry is no password question: its error is passed on.
    auto folder = TempDirectory::create(QStringLiteral("tarvo_rar_test_"));
    QFile original(rar("rar5-subdirs.rar"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();
    // The parser reads through a callback that cuts ranges out of the bytes in memory, and the
    // file list is complete before those bytes are changed.
    const RarTableOfContents toc =
        RarHeaderParser([&bytes](qint64 o, qint64 n) { return bytes.mid(o, n); }, bytes.size()).read({});
    // Folders and empty files have no packed data, so the first entry that has some is taken.
    const auto withData = std::find_if(toc.files.begin(), toc.files.end(),
                                       [](const RarFileHeader& file) { return file.packedSize > 0; });
    ASSERT_NE(withData, toc.files.end());
    // Flips one bit in the middle of the packed data. The headers stay intact, so the archive
    // still opens and the damage shows only when the entry is decoded.
    bytes[withData->dataOffset + withData->packedSize / 2] ^= 0x20;
    const QString damaged = folder.filePath("damaged.rar");
    QFile copy(damaged);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(bytes);
    // The copy must be flushed to disk before the extractor opens it by path.
    copy.close();
    EXPECT_EQ(rarFailure([&] { validPassword(damaged, QStringLiteral("anything")); }), RarError::invalidArchive);
}

TEST(LocalRarExtractor, ZipGivenByMistakeAndRefusedArchives)
{
    const QString zip = fixturePath(QStringLiteral("zip/infozip.zip"));
    auto dest = TempDirectory::create(QStringLiteral("tarvo_rar_test_"));
    // All three entry points must report a ZIP as an invalid archive, so callers need not care
    // which one they call first.
    EXPECT_EQ(rarFailure([&] { runTask(LocalRarExtractor::hasEncryptedEntries(zip)); }), RarError::invalidArchive);
    EXPECT_EQ(rarFailure([&] { runTask(LocalRarExtractor::validatePassword(zip, QStringLiteral("x"))); }),
              RarError::invalidArchive);
    EXPECT_EQ(rarFailure([&] {
                  runTask(LocalRarExtractor::extractToDirectoryWithProgress(zip, dest.path(), std::nullopt));
              }),
              RarError::invalidArchive);
    EXPECT_EQ(rarFailure([] { validPassword(rar("rar5-vol1.rar"), QStringLiteral("x")); }),
              RarError::multiVolume);

    // Folders only: nothing to test a password on.
    const QString folders = fixturePath(QStringLiteral("rar/folders.rar"));
    // Caught by hand because the message shown to the user is checked along with the kind.
    // Returning normally is a failure too, since no password has been tested.
    try {
        validPassword(folders, QStringLiteral("x"));
        ADD_FAILURE() << "a password checked without a file";
    } catch (const RarArchiveException& error) {
        EXPECT_EQ(error.kind(), RarError::noImages);
        EXPECT_EQ(archiveErrorMessage(error), QStringLiteral("No images in this book"));
    }
    EXPECT_FALSE(hasEncrypted(folders));
    // Extraction does not share that refusal: an archive of folders alone succeeds and creates the
    // nested folders.
    runTask(LocalRarExtractor::extractToDirectoryWithProgress(folders, dest.path(), std::nullopt));
    EXPECT_TRUE(QFileInfo(dest.path() + QStringLiteral("/one/two")).isDir());
}

} // namespace
