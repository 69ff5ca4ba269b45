// Custom covers of stream books: installing and deleting under one name with versions,
// and carrying them between two devices (two documents folders) over rclone WebDAV.

#include "app/service/cloud/webdav_service.h"
#include "app/service/mounted_book_cover_service.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

namespace {

const QString coverKeyA = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString coverKeyB = QStringLiteral("fedcba9876543210fedcba9876543210");

QString coverFileOf(const QString& documents, const QString& key, const QString& extension = QStringLiteral("jpg"))
{
    return documents + QStringLiteral("/stream_covers/") + key + QLatin1Char('.') + extension;
}

void writeCoverBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readCoverBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

StreamBook customRow(const QString& key, const QByteArray& cover, const QString& name)
{
    StreamBook row;
    row.uniqueId = key;
    row.name = name;
    row.customCoverHash = MountedBookCoverService::hash(cover);
    return row;
}

QStringList coverFolderEntries(const QString& documents)
{
    return QDir(documents + QStringLiteral("/stream_covers")).entryList(QDir::Files, QDir::Name);
}

} // namespace

TEST(MountedBookCovers, InstallLeavesOneJpegAndRaisesEveryVersion)
{
    QTemporaryDir documents;
    const QString fetched = coverFileOf(documents.path(), coverKeyA, QStringLiteral("png"));
    writeCoverBytes(fetched, "fetched png");
    QHash<QString, int> before;
    for (const QString& extension : MountedBookCoverService::coverExtensions()) {
        const QString path = coverFileOf(documents.path(), coverKeyA, extension);
        before.insert(path, MountedBookCoverService::cacheVersion(path));
    }
    EXPECT_EQ(MountedBookCoverService::findCachedCover(documents.path(), coverKeyA), fetched);

    runTask(MountedBookCoverService::install(documents.path(), coverKeyA, "custom jpeg"));
    EXPECT_EQ(coverFolderEntries(documents.path()), QStringList{coverKeyA + QStringLiteral(".jpg")}) << "no temporary file stays";
    EXPECT_EQ(readCoverBytes(coverFileOf(documents.path(), coverKeyA)), QByteArray("custom jpeg"));
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        EXPECT_EQ(MountedBookCoverService::cacheVersion(it.key()), it.value() + 1) << it.key().toStdString();
        EXPECT_NE(MountedBookCoverService::cacheKey(it.key()), it.key() + QStringLiteral("#v") + QString::number(it.value()));
    }

    runTask(MountedBookCoverService::deleteCachedCover(documents.path(), coverKeyA));
    EXPECT_TRUE(coverFolderEntries(documents.path()).isEmpty());
    EXPECT_FALSE(MountedBookCoverService::findCachedCover(documents.path(), coverKeyA));
    EXPECT_FALSE(MountedBookCoverService::findCachedCover(QString(), coverKeyA)) << "no documents folder, no lookup";
    EXPECT_THROW(runTask(MountedBookCoverService::install(documents.path(), QStringLiteral("../escape"), "x")), FormatError);
}

TEST(MountedBookCovers, RemoteNamesFollowTheHashAndObsoleteOnesAreFound)
{
    StreamBook row;
    row.uniqueId = QStringLiteral("abc");
    row.customCoverHash = QStringLiteral("h");
    EXPECT_EQ(MountedBookCoverService::remoteName(row), QStringLiteral("stream_abc_h.jpg"));
    EXPECT_EQ(MountedBookCoverService::hash("cover"), QStringLiteral("3fa405a8301ace34d11cf44a816080b8f0e49a48fbd048b8aef1543a8c58bdb6"));

    const StreamBook changedBefore = customRow(coverKeyA, "old", QStringLiteral("A"));
    const StreamBook changedNow = customRow(coverKeyA, "new", QStringLiteral("A"));
    const StreamBook same = customRow(coverKeyB, "same", QStringLiteral("B"));
    StreamBook plain = same;
    plain.customCoverHash.clear();
    struct Case {
        const char* name;
        QList<StreamBook> previous;
        QList<StreamBook> current;
        QSet<QString> obsolete;
    };
    const Case cases[] = {
        {"a changed cover leaves its old name", {changedBefore, same}, {changedNow, same},
         {MountedBookCoverService::remoteName(changedBefore)}},
        {"a cover cleared on this device", {same}, {plain}, {MountedBookCoverService::remoteName(same)}},
        {"nothing changed", {same}, {same}, {}},
        {"a new cover obsoletes nothing", {plain}, {same}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MountedBookCoverService::obsoleteRemoteNames(c.previous, c.current), c.obsolete) << c.name;
    }
}

TEST(MountedBookCovers, CustomCoversTravelBetweenDevicesWithTheirHashesChecked)
{
    const QString url = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    if (url.isEmpty()) {
        GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh start and export its lines";
    }
    auto cloud = std::make_shared<WebdavService>();
    ASSERT_TRUE(runTask(cloud->connect(url, qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"),
                                       qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"))));
    const QString remote = QStringLiteral("/covers-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('/');
    runTask(cloud->createFolder(remote));
    QTemporaryDir deviceOne;
    QTemporaryDir deviceTwo;
    const QString one = deviceOne.path();
    const QString two = deviceTwo.path();

    // Device one installs two custom covers and uploads them; a second run sends nothing.
    runTask(MountedBookCoverService::install(one, coverKeyA, "cover A"));
    runTask(MountedBookCoverService::install(one, coverKeyB, "cover B"));
    const QList<StreamBook> rows{customRow(coverKeyA, "cover A", QStringLiteral("Book A")),
                                 customRow(coverKeyB, "cover B", QStringLiteral("Book B"))};
    QStringList told;
    const auto progress = [&told](const QString& name) { told.append(name); };
    runTask(MountedBookCoverService::upload(one, CancelToken(), cloud, remote, progress, rows));
    EXPECT_EQ(told, (QStringList{QStringLiteral("Book A"), QStringLiteral("Book B")}));
    EXPECT_NO_THROW(runTask(cloud->getFileInfo(remote + MountedBookCoverService::remoteName(rows[0]))));
    EXPECT_EQ(coverFolderEntries(one).size(), 2) << "no upload file stays";

    // A cover changed after the rows were taken stops the upload.
    writeCoverBytes(coverFileOf(one, coverKeyB), "edited meanwhile");
    try {
        runTask(MountedBookCoverService::upload(one, CancelToken(), cloud, remote, {}, rows));
        FAIL() << "a changed cover must stop the upload";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Mounted cover changed during sync: ") + coverKeyB);
    }

    // Device two brings both in; a second run with the same rows downloads nothing.
    told.clear();
    runTask(MountedBookCoverService::download(two, CancelToken(), cloud, remote, rows, progress, {}));
    EXPECT_EQ(readCoverBytes(coverFileOf(two, coverKeyA)), QByteArray("cover A"));
    EXPECT_EQ(readCoverBytes(coverFileOf(two, coverKeyB)), QByteArray("cover B"));
    EXPECT_EQ(told.size(), 2);
    told.clear();
    runTask(MountedBookCoverService::download(two, CancelToken(), cloud, remote, rows, progress, rows));
    EXPECT_TRUE(told.isEmpty()) << "current covers are not fetched again";

    // A run whose second cover is missing on the backend: the first, verified, is not
    // installed either, and no download file stays.
    const StreamBook newA = customRow(coverKeyA, "cover A, second edition", QStringLiteral("Book A"));
    runTask(MountedBookCoverService::install(one, coverKeyA, "cover A, second edition"));
    runTask(MountedBookCoverService::upload(one, CancelToken(), cloud, remote, {}, {newA}));
    const StreamBook missingB = customRow(coverKeyB, "cover B, never uploaded", QStringLiteral("Book B"));
    EXPECT_ANY_THROW(runTask(MountedBookCoverService::download(two, CancelToken(), cloud, remote, {newA, missingB}, {}, rows)));
    EXPECT_EQ(readCoverBytes(coverFileOf(two, coverKeyA)), QByteArray("cover A")) << "the verified first one waits";
    EXPECT_EQ(coverFolderEntries(two).size(), 2) << coverFolderEntries(two).join(u' ').toStdString();

    // The remote file of a row holds other bytes than its hash says.
    const StreamBook forged = customRow(coverKeyB, "the real cover B", QStringLiteral("Book B"));
    writeCoverBytes(one + QStringLiteral("/forged.jpg"), "not what the row says");
    runTask(cloud->uploadFile(remote + MountedBookCoverService::remoteName(forged), one + QStringLiteral("/forged.jpg"), CancelToken()));
    try {
        runTask(MountedBookCoverService::download(two, CancelToken(), cloud, remote, {newA, forged}, {}, rows));
        FAIL() << "a forged cover must stop the download";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid mounted cover: ") + coverKeyB);
    }
    EXPECT_EQ(readCoverBytes(coverFileOf(two, coverKeyA)), QByteArray("cover A"));
    EXPECT_EQ(coverFolderEntries(two).size(), 2);

    // Cover B removed on device one (its hash now empty): device two falls back to none.
    StreamBook clearedB = rows[1];
    clearedB.customCoverHash.clear();
    runTask(MountedBookCoverService::download(two, CancelToken(), cloud, remote, {newA, clearedB}, {}, rows));
    EXPECT_EQ(readCoverBytes(coverFileOf(two, coverKeyA)), QByteArray("cover A, second edition"));
    EXPECT_EQ(coverFolderEntries(two), QStringList{coverKeyA + QStringLiteral(".jpg")});
}
