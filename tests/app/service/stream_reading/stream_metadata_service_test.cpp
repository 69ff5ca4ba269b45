// The metadata of remote books read by ranges: per format against rclone's WebDAV server
// (scripts/services/webdav.sh) with the requests counted, the password rules, the
// failure rules of strict and plain mode, and hostile archives bounded by bytes fetched.
#include "app/errors/cloud_http_error.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/stream_reading/stream_metadata_service.h"
#include "tests/app/service/stream_reading/stream_reading_test_support.h"
#include "tests/app/service/stream_reading/stream_webdav_folder_test.h"
#include "reader_core/src/zip/zip_inflater.h"
#include "tests/support/async_test.h"
#include "tests/support/remote_book_fixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using remote_books::makeLargeCbz;
using remote_books::makeLargeEpub;

class StreamMetadataWebdavTest : public StreamWebdavFolderTest {
protected:
    StreamMetadataWebdavTest() : StreamWebdavFolderTest(QStringLiteral("/metadata-")) {}

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty()) {
            GTEST_SKIP() << "zip is not installed";
        }
        StreamWebdavFolderTest::SetUp();
    }
};

// Each format reads only what its metadata needs; the counts are the ranges that crossed
// the wire to the real server.
TEST_F(StreamMetadataWebdavTest, EachFormatReadsOnlyTheRangesItsMetadataNeeds)
{
    const QString epub3 = makeLargeEpub(local.path(), QStringLiteral("far3.epub"), true);
    const QString epub2 = makeLargeEpub(local.path(), QStringLiteral("far2.epub"), false);
    const QString cbz = makeLargeCbz(local.path());
    ASSERT_FALSE(epub3.isEmpty() || epub2.isEmpty() || cbz.isEmpty());
    struct Row {
        QString local;
        QString name;
        std::optional<QString> title;
        std::optional<QString> author;
        std::optional<QString> coverType;
        int maxRequests;
        qint64 maxBytes;
    };
    const QList<Row> rows{
        // The tail (the directory is in it), then a header and data read for the container,
        // the package and the cover: 7 requests, never the chapters.
        {epub3, "far3.epub", "Far Lights", "Ann Writer", "png", 7, 65558 + 3 * 30 + 200000},
        // EPUB 2 follows its cover page to the image: two reads more.
        {epub2, "far2.epub", "Far Lights", "Ann Writer", "png", 9, 65558 + 4 * 30 + 200000},
        // The probe of the first 512 bytes, then the remote ZIP reader: tail, ComicInfo.xml
        // and the page it names.
        // (ComicInfo's title is its series, number and title.)
        {cbz, "harbour.cbz", "Night Boats - 3 - Harbour", "Bo Inker", "png", 6, 65558 + 512 + 2 * 70000},
        // Only the first 8 KiB of a 40 KB GBK text.
        {fixturePath("stream_metadata/gbk.txt"), "gbk.txt", QString::fromUtf8("远方的灯"), QString::fromUtf8("林木"),
         std::nullopt, 1, 8192},
        // MOBI: the 64 KiB window (the whole of this small book); it holds no image.
        {fixturePath("mobi/sample.mobi"), "sample.mobi", "Tarvo Sample", "Ada Writer", std::nullopt, 1, 65536},
        {fixturePath("mobi/sample.azw3"), "sample.azw3", "Tarvo Sample", "Ada Writer", std::nullopt, 1, 65536},
        // RAR: the headers one by one (stored pages 20 KB apart), then the first page.
        {fixturePath("rar/pages.rar"), "pages.cbr", std::nullopt, std::nullopt, std::nullopt, 40, 240444},
        // A PDF without a thumbnail: the engine's blocks for the first page.
        {fixturePath("pdf/sixty_pages.pdf"), "sixty.pdf", "sixty", std::nullopt, "png", 12, 363613},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const QString remote = upload(row.local, row.name);
        const qint64 size = QFileInfo(row.local).size();
        auto counting = std::make_shared<CountingCloud>(webdav);
        const StreamMetadataService service(counting, true);
        const StreamMetadataResult result = runTask(service.fetchMetadata(remote, row.name, size, QString(), false));
        EXPECT_EQ(result.title, row.title);
        EXPECT_EQ(result.author, row.author);
        EXPECT_EQ(result.coverExtension, row.coverType);
        if (row.coverType) {
            ASSERT_TRUE(result.coverBytes);
            EXPECT_FALSE(QImage::fromData(*result.coverBytes).isNull());
        }
        EXPECT_LE(counting->rangeRequests, row.maxRequests);
        EXPECT_LE(counting->bytesSent, row.maxBytes);
        if (size > StreamMetadataService::mobiWindow) {
            EXPECT_LT(counting->bytesSent, size) << "a metadata read must not download the book";
        }
        std::cout << row.name.toStdString() << ": " << size << " bytes, read " << counting->bytesSent << " in "
                  << counting->rangeRequests << " requests\n";
    }
}

TEST_F(StreamMetadataWebdavTest, ArchiveMetadataComesFromComicInfoWithItsSeriesTagsAndCover)
{
    const QString cbz = makeLargeCbz(local.path());
    ASSERT_FALSE(cbz.isEmpty());
    const QString remote = upload(cbz, QStringLiteral("harbour.cbz"));
    const StreamMetadataService service(webdav, false);
    const StreamMetadataResult result = runTask(service.fetchMetadata(remote, "harbour.cbz", QFileInfo(cbz).size(), {}, false));
    EXPECT_EQ(result.series, QStringLiteral("Night Boats"));
    EXPECT_EQ(result.seriesIndex, 3.0);
    EXPECT_EQ(result.description, QStringLiteral("Boats at night."));
    EXPECT_EQ(result.tags, (QStringList{"Sea", "Night"}));
    // The front cover is the second image in natural order: p2.png, not p10.png.
    QFile expected(local.filePath("cbz.d/p2.png"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.coverBytes, expected.readAll());
}

// A 7z comic extracted into the cache is read as a ZIP is: its ComicInfo and first page.
// Links are not followed out of the folder, whatever name they carry.
TEST(StreamMetadataService, AnExtractedArchiveIsReadLikeAZipAndNothingOutsideItsFolder)
{
    QTemporaryDir dir;
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("outside/0.png", "outside page");
    write("outside/ComicInfo.xml", "<ComicInfo><Title>Outside</Title></ComicInfo>");
    write("k/info/ComicInfo.xml", "<ComicInfo><Title>Inside</Title><Writer>Ann</Writer></ComicInfo>");
    write("k/p/1.png", "page one");
    write("k/p/10.png", "page ten");
    ASSERT_TRUE(QFile::link(dir.filePath("outside/0.png"), dir.filePath("k/p/0.png")));
    ASSERT_TRUE(QFile::link(dir.filePath("outside"), dir.filePath("k/a")));
    const StreamMetadataResult result = runTask(StreamMetadataService::fetchExtractedMetadata(dir.filePath("k")));
    EXPECT_EQ(result.title, QStringLiteral("Inside"));
    EXPECT_EQ(result.author, QStringLiteral("Ann"));
    EXPECT_EQ(result.coverBytes, QByteArray("page one"));

    // An empty or missing folder has nothing to say.
    QDir().mkpath(dir.filePath("empty"));
    for (const char* folder : {"empty", "missing"}) {
        const StreamMetadataResult none = runTask(StreamMetadataService::fetchExtractedMetadata(dir.filePath(folder)));
        EXPECT_FALSE(none.title.has_value()) << folder;
        EXPECT_FALSE(none.coverBytes.has_value()) << folder;
    }
}

// ---- passwords -----------------------------------------------------------------------------

// Encrypted books: what each combination of a given password and the report flag yields.
TEST(StreamMetadataService, EncryptedBooksFollowThePasswordRules)
{
    enum class Expect { plainTitle, noMetadata, readable, passwordError };
    struct Row {
        const char* fixture;
        const char* name;
        QString password;
        bool report;
        Expect expect;
    };
    const QList<Row> rows{
        {"pdf/locked.pdf", "locked.pdf", "", false, Expect::plainTitle},
        {"pdf/locked.pdf", "locked.pdf", "", true, Expect::passwordError},
        {"pdf/locked.pdf", "locked.pdf", "wrong", false, Expect::passwordError},
        {"pdf/locked.pdf", "locked.pdf", "reader-secret", false, Expect::readable},
        // Every entry of this ZIP is encrypted, ComicInfo.xml too.
        {"stream_zip/zipcrypto.zip", "comic.zip", "", false, Expect::noMetadata},
        {"stream_zip/zipcrypto.zip", "comic.zip", "", true, Expect::passwordError},
        {"stream_zip/zipcrypto.zip", "comic.zip", "wrong", false, Expect::passwordError},
        {"stream_zip/zipcrypto.zip", "comic.zip", "Tarvo-pass", false, Expect::readable},
        {"stream_zip/aes.zip", "comic.cbz", "Tarvo-pass", true, Expect::readable},
        {"stream_zip/aes.zip", "comic.cbz", "wrong", true, Expect::passwordError},
        // RAR 3 with encrypted headers: nothing can be listed without the password.
        {"rar/rar3-comment-hpsw.rar", "locked.cbr", "", false, Expect::noMetadata},
        {"rar/rar3-comment-hpsw.rar", "locked.cbr", "", true, Expect::passwordError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.fixture) + " password '" + row.password.toStdString() + "'" +
                     (row.report ? " report" : ""));
        auto cloud = std::make_shared<MemoryRangeCloud>(readFixture(QString::fromLatin1(row.fixture)));
        for (const bool strict : {false, true}) {
            if (strict && row.expect == Expect::noMetadata) {
                continue; // strict mode fails on the unreadable ComicInfo.xml instead
            }
            const StreamMetadataService service(cloud, strict);
            const auto fetch = [&] {
                return runTask(service.fetchMetadata("/b", QString::fromLatin1(row.name), cloud->file.size(), row.password,
                                                     row.report));
            };
            if (row.expect == Expect::passwordError) {
                EXPECT_THROW(fetch(), StreamMetadataPasswordException);
                continue;
            }
            const StreamMetadataResult result = fetch();
            switch (row.expect) {
            case Expect::plainTitle:
                EXPECT_EQ(result.title, QStringLiteral("locked"));
                EXPECT_FALSE(result.coverBytes);
                break;
            case Expect::noMetadata:
                EXPECT_FALSE(result.title);
                EXPECT_FALSE(result.coverBytes);
                break;
            default:
                EXPECT_TRUE(result.coverBytes);
                EXPECT_TRUE(result.coverExtension);
            }
        }
    }
}

// ---- dispatch and failures -----------------------------------------------------------------

TEST(StreamMetadataService, NamesAndSizesThatNeedNoReadGiveThePlainResultWithoutOne)
{
    auto cloud = std::make_shared<MemoryRangeCloud>(QByteArray(4096, 'x'));
    const StreamMetadataService service(cloud, true);
    const QList<std::pair<QString, std::optional<qint64>>> rows{
        {"a.7z", 4096},    {"a.md", 4096},     {"a.markdown", 4096},  {"a.azw", 4096},   {"a.azw2", 4096},
        {"a.docx", 4096},  {"a.epub", 21},     {"a.epub", std::nullopt}, {"a.cbr", std::nullopt}, {"a.pdf", 99},
        {".hidden", 4096}, {"a.b.cbz", std::nullopt}};
    for (const auto& [name, size] : rows) {
        SCOPED_TRACE(name.toStdString());
        const StreamMetadataResult result = runTask(service.fetchMetadata("/x", name, size, {}, false));
        const QString expected = name == QLatin1String(".hidden") ? name : name.left(name.lastIndexOf(QLatin1Char('.')));
        EXPECT_EQ(result.title, expected);
        EXPECT_TRUE(result.tags.isEmpty());
    }
    EXPECT_EQ(cloud->rangeRequests, 0);

    // A RAR below 8 bytes is no archive; a cancelled request reads nothing.
    try {
        runTask(service.fetchMetadata("/x", "a.cbr", 7, {}, false));
        ADD_FAILURE() << "no error";
    } catch (const RarArchiveException& error) {
        EXPECT_EQ(error.kind(), RarError::invalidArchive);
    }
    CancelToken cancelled;
    cancelled.cancel();
    try {
        runTask(service.fetchMetadata("/x", "a.epub", 4096, {}, false, cancelled));
        ADD_FAILURE() << "no error";
    } catch (const TarvoError& error) {
        EXPECT_EQ(error.kind(), CloudErrorKind::cancelled);
    }
    EXPECT_EQ(cloud->rangeRequests, 0);
}

// A connection dropped mid-read: a ZIP or EPUB gets its plain result outside strict mode,
// while a RAR book, strict mode and cancellation always see the failure.
TEST(StreamMetadataService, ADroppedConnectionFailsOnlyWhereTheModeSaysSo)
{
    struct Row {
        const char* fixture;
        const char* name;
        bool strict;
        bool fails;
    };
    const QList<Row> rows{{"stream_zip/comic.cbz", "comic.cbz", false, false},
                          {"stream_zip/comic.cbz", "comic.cbz", true, true},
                          {"epub/pandoc-epub3.epub", "book.epub", false, false},
                          {"epub/pandoc-epub3.epub", "book.epub", true, true},
                          {"rar/pages.rar", "pages.cbr", false, true},
                          {"stream_metadata/gbk.txt", "gbk.txt", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.strict ? " strict" : ""));
        auto cloud = std::make_shared<MemoryRangeCloud>(readFixture(QString::fromLatin1(row.fixture)));
        cloud->failingRequests = {1, 2, 3, 4, 5, 6, 7, 8};
        const StreamMetadataService service(cloud, row.strict);
        if (row.fails) {
            EXPECT_ANY_THROW(runTask(service.fetchMetadata("/b", QString::fromLatin1(row.name), cloud->file.size(), {}, false)));
        } else {
            const StreamMetadataResult result =
                runTask(service.fetchMetadata("/b", QString::fromLatin1(row.name), cloud->file.size(), {}, false));
            EXPECT_EQ(result.title, StreamMetadataResult::plain(QString::fromLatin1(row.name)).title);
        }
    }
}

TEST(StreamMetadataService, TwoRarReadsRunOneAfterTheOtherAlsoWhenTheFirstFails)
{
    auto broken = std::make_shared<MemoryRangeCloud>(readFixture("rar/pages.rar"));
    broken->failingRequests = {1};
    auto good = std::make_shared<MemoryRangeCloud>(readFixture("rar/pages.rar"));
    QStringList order;
    broken->beforeAnswer = [&] { order.append("broken"); };
    good->beforeAnswer = [&] { order.append("good"); };
    const StreamMetadataService first(broken, false);
    const StreamMetadataService second(good, false);
    QCoro::Task<StreamMetadataResult> a = first.fetchMetadata("/a", "a.cbr", broken->file.size(), {}, false);
    QCoro::Task<StreamMetadataResult> b = second.fetchMetadata("/b", "b.cbr", good->file.size(), {}, false);
    EXPECT_ANY_THROW(runTask(std::move(a)));
    const StreamMetadataResult result = runTask(std::move(b));
    EXPECT_TRUE(result.coverBytes); // the first page, bytes of no known image kind
    ASSERT_FALSE(order.isEmpty());
    EXPECT_EQ(order.first(), QStringLiteral("broken"));
    EXPECT_LT(order.lastIndexOf("broken"), order.indexOf("good")) << "the second read started before the first ended";
}

// ---- EPUB listing and package rules -------------------------------------------------------

TEST(StreamMetadataService, PackagePathsResolveAsTheEpubRulesSay)
{
    struct Row {
        QString folder;
        QString href;
        QString expected;
    };
    const QList<Row> rows{
        {"OEBPS", "images/cover.jpg#x", "OEBPS/images/cover.jpg"},
        {"OEBPS/Text", "../Images/c%20v.png", "OEBPS/Images/c v.png"},
        {"OEBPS/Text", "../../../up.png", "up.png"},
        {"", "a/b.png", "a/b.png"},
        {"OEBPS", "/root.png", "root.png"},
        {"OEBPS", "./x/./y.png", "OEBPS/x/y.png"},
        {"OEBPS", "bad%zzname.png", "OEBPS/bad%zzname.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.href.toStdString());
        EXPECT_EQ(StreamMetadataService::resolvePath(row.folder, StreamMetadataService::safeDecodeHref(row.href)), row.expected);
    }
    EXPECT_EQ(StreamMetadataService::parseContainerXml("<container><rootfiles><rootfile full-path=\"\"/>"
                                                       "<rootfile full-path=\"a/b.opf\"/></rootfiles></container>"),
              QStringLiteral("a/b.opf"));
    EXPECT_EQ(StreamMetadataService::parseContainerXml("<container><rootfile full-path=\"a.opf\">"), std::nullopt);
    EXPECT_EQ(StreamMetadataService::extractFirstImageSrc(
                  "<html xmlns:svg=\"http://www.w3.org/2000/svg\"><body><svg:svg><svg:image xlink:href=\"i.jpg\" "
                  "xmlns:xlink=\"http://www.w3.org/1999/xlink\"/></svg:svg><img src=\"j.png\"/></body></html>"),
              QStringLiteral("i.jpg"));
}

TEST(StreamMetadataService, AnEpubWithoutContainerUsesItsPackageAndACaseMismatchFindsNone)
{
    const StreamMetadataService service(std::make_shared<MemoryRangeCloud>(readFixture("epub/missing-container.epub")), false);
    const auto size = readFixture("epub/missing-container.epub").size();
    const StreamMetadataResult result = runTask(service.fetchMetadata("/b", "b.epub", size, {}, false));
    EXPECT_TRUE(result.title) << "the .opf entry is the package";

    const StreamMetadataService strict(std::make_shared<MemoryRangeCloud>(QByteArray(4096, 'x')), true);
    try {
        runTask(strict.fetchMetadata("/b", "b.epub", 4096, {}, false));
        ADD_FAILURE() << "no error";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid EPUB archive"));
    }
}

// Claims of hostile archives are checked before anything they name is fetched or
// inflated: a directory said to be 4 GiB, and an entry that inflates far past what it
// declares.
TEST(StreamMetadataService, HostileArchiveClaimsAreRefusedBeforeTheyCostAnything)
{
    auto huge = std::make_shared<MemoryRangeCloud>(readFixture("stream_zip/huge_directory.zip"));
    huge->virtualSize = 8LL << 30; // the bytes sit at the end of an 8 GiB file
    for (const char* name : {"b.epub", "b.cbz"}) {
        SCOPED_TRACE(name);
        const StreamMetadataService service(huge, false);
        const qint64 before = huge->bytesSent;
        const StreamMetadataResult result = runTask(service.fetchMetadata("/b", name, huge->size(), {}, false));
        EXPECT_FALSE(result.coverBytes);
        EXPECT_LE(huge->bytesSent - before, StreamMetadataService::epubTailLength + 4096);
    }
    auto bomb = std::make_shared<MemoryRangeCloud>(readFixture("stream_zip/bomb.zip"));
    const qint64 inflatedBefore = ZipInflater::totalInflated();
    const StreamMetadataService service(bomb, false);
    const StreamMetadataResult result = runTask(service.fetchMetadata("/b", "bomb.cbz", bomb->file.size(), {}, false));
    EXPECT_FALSE(result.coverBytes && result.coverBytes->size() > 1);
    EXPECT_LE(ZipInflater::totalInflated() - inflatedBefore, 1 << 20);
}

TEST(StreamMetadataService, TextTitlesLoseControlCharactersAndStopAt200Characters)
{
    const QString controls = QChar(0x01) + QStringLiteral("Far") + QChar(0x09) + QStringLiteral("Lights") + QChar(0x7F);
    EXPECT_EQ(StreamMetadataService::cleanTxtTitle(controls), QStringLiteral("FarLights"));
    EXPECT_EQ(StreamMetadataService::cleanTxtTitle(QString(500, QLatin1Char('a')))->size(), 200);
    EXPECT_EQ(StreamMetadataService::cleanTxtTitle(QString(QChar(0x02)) + QChar(0x03)), std::nullopt);
    // A character outside the BMP is never cut in half.
    const QString emoji = QString(199, QLatin1Char('a')) + QString::fromUtf8("😀");
    EXPECT_EQ(StreamMetadataService::cleanTxtTitle(emoji)->size(), 199);
}

} // namespace
