#include "app/generated/l10n.h"
#include "app/service/cloud/opds_service.h"
#include "tests/app/service/cloud/calibre_replay_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <vector>

// The OPDS connector against what calibre's content server really answered (see
// CalibreReplay): its Digest login on plain http, its Basic one, its paged feeds with
// dotted titles, its search, covers and ranges.
namespace {

using Login = CalibreReplay::Login;

QStringList namesOf(const QList<CloudFileInfo>& records)
{
    QStringList names;
    for (const CloudFileInfo& record : records) {
        names.append(record.name);
    }
    return names;
}

TEST(OpdsCalibreReplay, SignsInTheWayCalibreAsksAndNamesARefusedPassword)
{
    const struct {
        const char* what;
        Login login;
    } cases[] = {{"default login (Digest)", Login::digest}, {"--auth-mode basic", Login::basic}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CalibreReplay calibre(c.login);
        ASSERT_TRUE(calibre.loaded()) << "tests/fixtures/opds/calibre is missing";
        OpdsService opds;
        ASSERT_TRUE(runTask(opds.connect(calibre.address() + QStringLiteral("/opds"), QString::fromLatin1(CalibreReplay::user),
                                         QString::fromLatin1(CalibreReplay::password))))
            << opds.lastConnectError().toStdString();
        // One unsigned request learns the scheme; no password goes out before it is asked for.
        EXPECT_EQ(calibre.refused(), 1);
        EXPECT_FALSE(calibre.server.requests().first().hasHeader("authorization"));
        EXPECT_EQ(opds.searchTemplate().value_or(QString()),
                  calibre.address() + QStringLiteral("/opds/search/{searchTerms}?library_id=lib"));
        // calibre's root keeps its order: newest first, then by title, authors, languages.
        EXPECT_EQ(namesOf(runTask(opds.listFiles(QStringLiteral("/")))),
                  (QStringList{"By Newest", "By Title", "By Authors", "By Languages", "Library: lib"}));
        EXPECT_EQ(calibre.refused(), 1) << "a signed request was refused";

        const qsizetype before = calibre.server.requests().size();
        OpdsService wrong;
        EXPECT_FALSE(runTask(wrong.connect(calibre.address(), QString::fromLatin1(CalibreReplay::user), QStringLiteral("wrong"))));
        EXPECT_EQ(wrong.lastConnectError(), S::texts().wrongUserNameOrPassword());
        // The challenge and one answer to it; the other addresses are not tried with it.
        EXPECT_EQ(calibre.server.requests().size() - before, 2);
    }
}

TEST(OpdsCalibreReplay, ABareHostFindsTheCatalogueBehindCalibresWebPage)
{
    CalibreReplay calibre(Login::digest);
    OpdsService opds;
    ASSERT_TRUE(runTask(opds.connect(calibre.address(), QString::fromLatin1(CalibreReplay::user),
                                     QString::fromLatin1(CalibreReplay::password))));
    EXPECT_EQ(opds.baseUrl(), calibre.address() + QStringLiteral("/opds/"));
}

TEST(OpdsCalibreReplay, PagedFeedsGiveEveryBookOnceWithItsTitleAsWritten)
{
    CalibreReplay calibre(Login::digest);
    OpdsService opds;
    ASSERT_TRUE(runTask(opds.connect(calibre.address() + QStringLiteral("/opds"), QString::fromLatin1(CalibreReplay::user),
                                     QString::fromLatin1(CalibreReplay::password))));
    const QList<CloudFileInfo> root = runTask(opds.listFiles(QStringLiteral("/")));
    ASSERT_EQ(root.size(), 5);
    ASSERT_TRUE(root[1].isFolder);

    calibre.server.clearRequests();
    const QList<CloudFileInfo> byTitle = runTask(opds.listFiles(root[1].path));
    EXPECT_EQ(calibre.server.requests().size(), 3); // three pages of five, through "next"
    EXPECT_EQ(namesOf(byTitle),
              (QStringList{"1.5.pdf", "a-manual.text-outline.txt", "Dr. No.epub", "Dune.epub", "Emma.epub",
                           "Inline Text.epub", "Mixed Formats.cbz", "Pages.cbz", "Pictures.mobi", "The Saga, Vol. 3.epub",
                           "Scripts.epub", "St. Ives.epub", "Vertical Ruby.epub"}));
    const CloudFileInfo& drNo = byTitle[2];
    EXPECT_EQ(drNo.title, QStringLiteral("Dr. No"));
    EXPECT_EQ(drNo.author, QStringLiteral("Ian Fleming"));
    EXPECT_EQ(drNo.path, calibre.address() + QStringLiteral("/get/epub/1/lib"));
    EXPECT_EQ(drNo.coverUrl, calibre.address() + QStringLiteral("/get/cover/1/lib"));
    EXPECT_FALSE(drNo.isFolder);

    // A paged navigation feed: calibre groups authors by letter, five groups a page.
    const QList<CloudFileInfo> byAuthors = runTask(opds.listFiles(root[2].path));
    EXPECT_EQ(namesOf(byAuthors), (QStringList{"A", "C", "F", "H", "L", "P", "S"}));
    for (const CloudFileInfo& group : byAuthors) {
        EXPECT_TRUE(group.isFolder) << group.name.toStdString();
    }
}

TEST(OpdsCalibreReplay, SearchCoversAndRangesAsCalibreServesThem)
{
    CalibreReplay calibre(Login::digest);
    OpdsService opds;
    ASSERT_TRUE(runTask(opds.connect(calibre.address() + QStringLiteral("/opds"), QString::fromLatin1(CalibreReplay::user),
                                     QString::fromLatin1(CalibreReplay::password))));
    const struct {
        const char* query;
        const char* found;
    } searches[] = {{" Vol. 3 ", "The Saga, Vol. 3.epub"}, {"Dr. No", "Dr. No.epub"}};
    for (const auto& s : searches) {
        EXPECT_EQ(namesOf(runTask(opds.searchFiles(QString::fromUtf8(s.query)))), QStringList{QString::fromUtf8(s.found)})
            << s.query;
    }

    const std::optional<QByteArray> cover = runTask(opds.fetchCoverBytes(calibre.address() + QStringLiteral("/get/cover/3/lib"), {}));
    ASSERT_TRUE(cover);
    EXPECT_TRUE(cover->startsWith("\xFF\xD8")); // a JPEG

    const QString book = calibre.address() + QStringLiteral("/get/epub/1/lib");
    const QByteArray head = runTask(opds.readFileRange(book, 0, 99));
    EXPECT_EQ(head.size(), 100);
    EXPECT_TRUE(head.startsWith("PK\x03\x04"));
    // The size is the total of calibre's Content-Range (its copy of the book, a few bytes
    // more with each recording).
    QFile probe(fixturePath(QStringLiteral("opds/calibre/digest-probe.http")));
    ASSERT_TRUE(probe.open(QIODevice::ReadOnly));
    const QRegularExpression total(QStringLiteral("Content-Range: bytes 0-0/(\\d+)"));
    const qint64 size = total.match(QString::fromLatin1(probe.readAll())).captured(1).toLongLong();
    EXPECT_GT(size, 4000);
    EXPECT_EQ(runTask(opds.getFileInfo(book)).size, size);
    // A text book's range: asked for without gzip, which calibre would never finish.
    const QByteArray text = runTask(opds.readFileRange(calibre.address() + QStringLiteral("/get/txt/2/lib"), 0, 99));
    EXPECT_EQ(text.size(), 100);
    EXPECT_EQ(calibre.droppedRanges(), 0);
    EXPECT_EQ(calibre.refused(), 1);
}

// The same roads against a live calibre-server when one runs (scripts/record-calibre-opds.py
// --serve starts it over the recorded library and prints the variable).
TEST(OpdsCalibreLive, SignsInListsSearchesAndReadsOnARealServer)
{
    const QString address = qEnvironmentVariable("TARVO_TEST_CALIBRE");
    if (address.isEmpty()) {
        GTEST_SKIP() << "TARVO_TEST_CALIBRE names no running calibre-server";
    }
    OpdsService wrong;
    EXPECT_FALSE(runTask(wrong.connect(address, QString::fromLatin1(CalibreReplay::user), QStringLiteral("wrong"))));
    EXPECT_EQ(wrong.lastConnectError(), S::texts().wrongUserNameOrPassword());

    OpdsService opds;
    ASSERT_TRUE(runTask(opds.connect(address, QString::fromLatin1(CalibreReplay::user), QString::fromLatin1(CalibreReplay::password))))
        << opds.lastConnectError().toStdString();
    const QList<CloudFileInfo> root = runTask(opds.listFiles(QStringLiteral("/")));
    EXPECT_EQ(namesOf(root), (QStringList{"By Newest", "By Title", "By Authors", "By Languages", "Library: lib"}));
    const QList<CloudFileInfo> byTitle = runTask(opds.listFiles(root.value(1).path));
    EXPECT_EQ(byTitle.size(), 13);
    EXPECT_TRUE(namesOf(byTitle).contains(QStringLiteral("The Saga, Vol. 3.epub")));
    EXPECT_EQ(namesOf(runTask(opds.searchFiles(QStringLiteral("Dr. No")))), QStringList{QStringLiteral("Dr. No.epub")});
    // Overlapping reads share the Digest session.
    std::vector<QCoro::Task<QByteArray>> reads;
    for (const CloudFileInfo& book : byTitle) {
        reads.push_back(opds.readFileRange(book.path, 0, 3));
    }
    for (QCoro::Task<QByteArray>& read : reads) {
        EXPECT_EQ(runTask(std::move(read)).size(), 4);
    }
}

} // namespace
