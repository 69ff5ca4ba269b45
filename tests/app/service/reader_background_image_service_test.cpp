/*
 * Imports files into the application's documents folder and resolves the stored paths back to
 * files on disk. An import returns a relative path under backgrounds, which resolveImagePath turns
 * into an absolute one, so a stored setting outlives a move of the documents folder. The tests
 * work in the real folder that AppPaths reports, shared by the whole process, and keep their
 * source files in temporary folders.
 */
#include "app/service/reader_background_image_service.h"
#include "platform/app_paths.h"
#include "platform/file_system_error.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Makes the parent folders first, since opening a file for writing does not create them. The file
// closes on return, so its bytes are on disk for the caller. A failed assertion leaves only this
// helper, and the calling test runs on.
void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString documentsFile(const QString& relative)
{
    return QDir(AppPaths::documentsDir()).filePath(relative);
}

} // namespace

TEST(ReaderBackgroundImageServiceTest, ImportCopiesThePictureIntoTheBackgroundsFolderUnderARelativePath)
{
    QTemporaryDir user;
    const QString photo = user.filePath(QStringLiteral("Photo.JPG"));
    put(photo, "jpeg bytes");
    const QString plain = user.filePath(QStringLiteral("picture"));
    put(plain, "plain bytes");

    // The first pattern demands a random (version 4) UUID, whose third group starts with 4 and
    // fourth with 8, 9, a or b, and the extension in lower case: Photo.JPG ends in .jpg. A source
    // without an extension gets no trailing dot.
    const struct {
        QString source;
        QString pattern;
    } cases[] = {
        {photo, QStringLiteral("^backgrounds/reader_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.jpg$")},
        {plain, QStringLiteral("^backgrounds/reader_[0-9a-f-]{36}$")},
    };
    for (const auto& entry : cases) {
        const QString stored = runTask(ReaderBackgroundImageService::importImage(entry.source));
        EXPECT_TRUE(QRegularExpression(entry.pattern).match(stored).hasMatch()) << stored.toStdString();
        QFile copy(documentsFile(stored));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << stored.toStdString();
        QFile original(entry.source);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        // The comparison is of raw bytes, and neither source is a real picture, so an import has
        // to copy without decoding.
        EXPECT_EQ(copy.readAll(), original.readAll());
        EXPECT_EQ(ReaderBackgroundImageService::resolveImagePath(stored), documentsFile(stored));
    }
    EXPECT_TRUE(QFile::exists(photo)) << "the picked file is left alone";
}

TEST(ReaderBackgroundImageServiceTest, ImportOfAMissingFileFailsAndLeavesNothingBehind)
{
    QTemporaryDir user;
    // Other tests of this process leave pictures of their own in the same folder.
    const auto stored = [] {
        // The listing comes back sorted by name, so two of them can be compared directly.
        return QDir(documentsFile(QStringLiteral("backgrounds"))).entryList({QStringLiteral("reader_*")}, QDir::Files);
    };
    const QStringList before = stored();
    EXPECT_THROW(runTask(ReaderBackgroundImageService::importImage(user.filePath(QStringLiteral("gone.png")))),
                 FileSystemError);
    // A folder does exist, so testing for existence alone would not be enough to refuse it.
    EXPECT_THROW(runTask(ReaderBackgroundImageService::importImage(user.path())), FileSystemError) << "a folder";
    // A half-written copy under a reader_ name would show up here as an extra entry.
    EXPECT_EQ(stored(), before);
}

TEST(ReaderBackgroundImageServiceTest, StoredPathsResolveIntoTheCurrentDocumentsFolderOrToNothing)
{
    QTemporaryDir elsewhere;
    put(documentsFile(QStringLiteral("backgrounds/reader_x.png")), "x");
    put(documentsFile(QStringLiteral("bgimage/old.png")), "old");
    // Its parent folder has a name the documents folder also uses, but the file is not there, so
    // the lookup has to fall back to the absolute path.
    put(elsewhere.filePath(QStringLiteral("bgimage/only-there.png")), "there");
    put(elsewhere.filePath(QStringLiteral("pictures/mine.png")), "mine");
    // Never created: a path below it can resolve only through the documents folder.
    const QString movedRoot = elsewhere.filePath(QStringLiteral("moved"));

    const struct {
        QString stored;
        QString resolved;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("backgrounds/reader_x.png"), documentsFile(QStringLiteral("backgrounds/reader_x.png"))},
        {QStringLiteral("backgrounds\\reader_x.png"), documentsFile(QStringLiteral("backgrounds/reader_x.png"))},
        // Stored by an earlier documents folder: found again in the current one.
        {movedRoot + QStringLiteral("/backgrounds/reader_x.png"), documentsFile(QStringLiteral("backgrounds/reader_x.png"))},
        {movedRoot + QStringLiteral("/bgimage/old.png"), documentsFile(QStringLiteral("bgimage/old.png"))},
        // Not in the documents folder, but the absolute path still exists.
        {elsewhere.filePath(QStringLiteral("bgimage/only-there.png")), elsewhere.filePath(QStringLiteral("bgimage/only-there.png"))},
        {elsewhere.filePath(QStringLiteral("pictures/mine.png")), elsewhere.filePath(QStringLiteral("pictures/mine.png"))},
        {QStringLiteral("backgrounds/missing.png"), QString()},
        {QStringLiteral("pictures/mine.png"), QString()},
        // A stored path cannot climb out of the folder it names.
        {QStringLiteral("backgrounds/.."), QString()},
        {QStringLiteral("backgrounds/../../etc/passwd"), QString()},
    };
    for (const auto& entry : cases) {
        // "backgrounds/.." names a folder that does exist, so an existence check alone would not
        // give the empty result expected for it.
        EXPECT_EQ(ReaderBackgroundImageService::resolveImagePath(entry.stored), entry.resolved) << entry.stored.toStdString();
    }
}
