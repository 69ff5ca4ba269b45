/*
 * Checks the life of a background picture: import copies it into the application's image folder
 * under a fresh name, the path is stored in a short form and resolved again, and removal deletes
 * the copy. The tests work on real files, with user pictures in a temporary folder and copies in
 * the service's own image folder. Removal is tried on look-alike paths to pin down which files
 * count as the application's own.
 */
#include "app/service/app_background_image_service.h"
#include "platform/file_system_error.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Creates missing parent folders first. A failed ASSERT leaves only this helper, not the calling
// test.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty bytes.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(AppBackgroundImageServiceTest, ImportCopiesThePictureUnderANewOwnName)
{
    QTemporaryDir user;
    // Two dots and capitals: only the last suffix survives in the copy's name, in lower case, as
    // ".png".
    const QString source = user.filePath(QStringLiteral("Holiday.Photo.PNG"));
    write(source, "picture bytes");
    const QString plain = user.filePath(QStringLiteral("noextension"));
    write(plain, "x");

    // The first pattern spells out a random (version 4) UUID, with its fixed 4 and a variant digit
    // of 8, 9, a or b; the others check just length and alphabet. A source without a suffix gives
    // a name without one.
    struct Case {
        QString source;
        bool splash;
        QString pattern;
    } cases[] = {
        {source, false, QStringLiteral("^app_background_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png$")},
        {source, true, QStringLiteral("^splash_background_[0-9a-f-]{36}\\.png$")},
        {plain, false, QStringLiteral("^app_background_[0-9a-f-]{36}$")},
    };
    QStringList made;
    for (const Case& entry : cases) {
        const QString copy = runTask(AppBackgroundImageService::importImage(entry.source, entry.splash));
        const QFileInfo info(copy);
        EXPECT_TRUE(info.isAbsolute());
        EXPECT_EQ(info.absolutePath(), QDir::cleanPath(AppBackgroundImageService::imageDir()));
        EXPECT_TRUE(QRegularExpression(entry.pattern).match(info.fileName()).hasMatch()) << copy.toStdString();
        EXPECT_EQ(read(copy), read(entry.source));
        EXPECT_EQ(AppBackgroundImageService::toStoredPath(copy), QStringLiteral("image/") + info.fileName());
        // The short form must lead back to exactly the same absolute path, or a saved setting
        // would lose its picture.
        EXPECT_EQ(AppBackgroundImageService::resolveImagePath(AppBackgroundImageService::toStoredPath(copy)), copy);
        EXPECT_FALSE(made.contains(copy));
        made.append(copy);
    }
    EXPECT_TRUE(QFileInfo::exists(source)); // the user's file stays

    EXPECT_THROW(runTask(AppBackgroundImageService::importImage(user.filePath(QStringLiteral("missing.png")))),
                 FileSystemError);
    // A folder is refused with the same error as a missing file.
    EXPECT_THROW(runTask(AppBackgroundImageService::importImage(user.path())), FileSystemError);
}

TEST(AppBackgroundImageServiceTest, StoredPathsOfPicturesElsewhereStayAsTheyAre)
{
    const QString dir = AppBackgroundImageService::imageDir();
    EXPECT_EQ(AppBackgroundImageService::toStoredPath(QString()), QString());
    // Only files directly in the image folder are shortened; one in a subfolder keeps its full
    // path even with a fitting name.
    EXPECT_EQ(AppBackgroundImageService::toStoredPath(dir + QStringLiteral("/sub/app_background_1.png")),
              dir + QStringLiteral("/sub/app_background_1.png"));
    EXPECT_EQ(AppBackgroundImageService::toStoredPath(QStringLiteral("/home/u/Pictures/a.png")),
              QStringLiteral("/home/u/Pictures/a.png"));
}

// Clearing a background deletes only a copy the application made; every other file is
// only forgotten.
TEST(AppBackgroundImageServiceTest, RemovingDeletesOnlyTheApplicationsOwnCopies)
{
    QTemporaryDir user;
    const QString dir = AppBackgroundImageService::imageDir();
    QDir().mkpath(dir);
    // The lambda writes the source picture before importImage is called with its path.
    const QString own = runTask(AppBackgroundImageService::importImage(
        [&]() { write(user.filePath(QStringLiteral("a.jpg")), "a"); return user.filePath(QStringLiteral("a.jpg")); }()));
    const QString userPicture = user.filePath(QStringLiteral("app_background_mine.png"));
    write(userPicture, "user");
    const QString foreignInImageDir = dir + QStringLiteral("/wallpaper.png");
    write(foreignInImageDir, "w");
    const QString inSubfolder = dir + QStringLiteral("/sub/app_background_1.png");
    write(inSubfolder, "s");
    // Name and folder both fit here, but the entry is a link to the user's file, so it has to
    // stay.
    const QString link = dir + QStringLiteral("/app_background_link.png");
    ASSERT_TRUE(QFile::link(userPicture, link));
    // The text begins with the image folder, yet after ".." it leads to the user's picture. A
    // plain prefix comparison would take it for a copy.
    const QString dotted = dir + QStringLiteral("/../") + QFileInfo(dir).dir().relativeFilePath(user.path())
        + QStringLiteral("/app_background_mine.png");

    struct Case {
        const char* what;
        QString path;
        bool deleted;
    } cases[] = {
        {"a user's picture with our name elsewhere", userPicture, false},
        {"the same reached through ..", dotted, false},
        {"a picture of another name in the image folder", foreignInImageDir, false},
        {"our name in a subfolder", inSubfolder, false},
        {"a link named like our copy", link, false},
        {"our own copy", own, true},
    };
    for (const Case& entry : cases) {
        runTask(AppBackgroundImageService::removeImage(entry.path));
        // exists() follows links and is false for a dangling one, so isSymLink() is asked too; the
        // link itself has to survive.
        EXPECT_EQ(QFileInfo(entry.path).exists() || QFileInfo(entry.path).isSymLink(), !entry.deleted) << entry.what;
    }
    EXPECT_EQ(read(userPicture), QByteArray("user"));
    // An empty path and a copy already deleted are both accepted without an error.
    runTask(AppBackgroundImageService::removeImage(QString()));
    runTask(AppBackgroundImageService::removeImage(own)); // already gone
}

} // namespace
