// Several ranges of a file in one request, on rclone's and Apache's WebDAV
// (scripts/services/webdav.sh, apache-dav.sh), every request counted by a proxy in front.
#include "app/service/cloud/webdav_service.h"
#include "tests/app/service/cloud/cloud_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/counting_http_proxy.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// Random bytes make a range taken from a wrong offset show up, and the fixed seed makes them the
// same on each run, so a failure can be repeated.
QByteArray noise(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(157);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char(generator.generate() & 0xff);
    }
    return bytes;
}

// A WebDAV connector logged in through `proxy` to the server the variable names.
std::shared_ptr<WebdavService> connectThrough(const CountingHttpProxy& proxy, const TestFileServer& server)
{
    auto webdav = std::make_shared<WebdavService>();
    const bool connected = runTask(
        webdav->connect(proxy.address().toString(), qEnvironmentVariable(server.user), qEnvironmentVariable(server.password)));
    // An EXPECT and a null result, because gtest's ASSERT macros can't be used in a function that
    // returns a value. The caller asserts on the pointer and ends the test there.
    EXPECT_TRUE(connected);
    return connected ? webdav : nullptr;
}

// Counts the GET requests from index `from` on whose Range header does, or doesn't, hold a comma,
// the sign that separates ranges. A GET without a Range header falls in the second group.
int gets(const CountingHttpProxy& proxy, qsizetype from, bool severalRanges)
{
    int count = 0;
    for (qsizetype i = from; i < proxy.requests().size(); ++i) {
        const CountingHttpProxy::Request& request = proxy.requests()[i];
        count += request.method == "GET" && request.range.contains(',') == severalRanges ? 1 : 0;
    }
    return count;
}

// Forty ranges a few hundred bytes long, 20 KB apart (a PDF's page objects), and the file's
// last byte.
std::vector<std::pair<qint64, qint64>> scatteredRanges(qint64 size)
{
    std::vector<std::pair<qint64, qint64>> ranges;
    for (qint64 at = 1000; ranges.size() < 40; at += 20'000) {
        // Both ends are included and each range is one byte longer than the one before: 1000 to
        // 1300 is 301 bytes, 21,000 to 21,301 is 302. The fortieth ends at 781,339, so the file
        // must be larger than that.
        ranges.emplace_back(at, at + 300 + qint64(ranges.size()));
    }
    ranges.emplace_back(size - 1, size - 1);
    return ranges;
}

struct RangesCase {
    const char* name;
    TestFileServer server;
};

} // namespace

TEST(WebdavByteRanges, SeveralRangesComeExactlyInOneRequestFromEachServer)
{
    for (const RangesCase& c : {RangesCase{"rclone", rcloneWebdavServer}, RangesCase{"Apache", apacheDavServer}}) {
        SCOPED_TRACE(c.name);
        const QString url = qEnvironmentVariable(c.server.address);
        if (url.isEmpty()) {
            std::cout << "skipped " << c.name << ": no server (scripts/services/" << c.server.script << ")\n";
            // Goes on to the next server; GTEST_SKIP would return from the whole test and leave
            // the other one out.
            continue;
        }
        CountingHttpProxy proxy{QUrl(url)};
        std::shared_ptr<WebdavService> webdav = connectThrough(proxy, c.server);
        ASSERT_TRUE(webdav);
        EXPECT_TRUE(webdav->capabilities().multiRangeReads);
        QTemporaryDir disk;
        const QByteArray file = noise(1'000'000);
        const QString remote = QStringLiteral("/ranges-") + QString::number(QRandomGenerator::global()->generate64(), 36);
        runTask(webdav->uploadFile(remote, writeTestFile(disk, QStringLiteral("f"), file), CancelToken()));

        // Marks where the read begins, so that requests made by the login and the upload aren't
        // counted.
        const qsizetype before = proxy.requests().size();
        const std::vector<std::pair<qint64, qint64>> ranges = scatteredRanges(file.size());
        const std::vector<QByteArray> got = runTask(webdav->readFileRanges(remote, ranges));
        ASSERT_EQ(got.size(), ranges.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(got[i], file.mid(ranges[i].first, ranges[i].second - ranges[i].first + 1)) << "range " << i;
        }
        // All 41 ranges went in one GET, and no range was fetched again by itself.
        EXPECT_EQ(gets(proxy, before, true), 1);
        EXPECT_EQ(gets(proxy, before, false), 0);
        EXPECT_TRUE(webdav->capabilities().multiRangeReads);
        runTask(webdav->deleteFile(remote));
    }
}

TEST(WebdavByteRanges, AServerThatAnswersTheWholeFileIsAskedOneRangeARequestFromThenOn)
{
    // Apache with MaxRanges 1 in this folder answers a request for two ranges or more with
    // the whole file (200).
    const QString url = qEnvironmentVariable(apacheDavServer.address);
    if (url.isEmpty()) {
        GTEST_SKIP() << "no Apache WebDAV server: run scripts/services/apache-dav.sh start and export its lines";
    }
    CountingHttpProxy proxy{QUrl(url)};
    std::shared_ptr<WebdavService> webdav = connectThrough(proxy, apacheDavServer);
    ASSERT_TRUE(webdav);
    QTemporaryDir disk;
    // 32 MiB, large enough for the byte count at the end to tell a dropped answer from one read
    // through.
    const QByteArray file = noise(32 << 20);
    const QString remote = QStringLiteral("/one-range/whole-") + QString::number(QRandomGenerator::global()->generate64(), 36);
    runTask(webdav->uploadFile(remote, writeTestFile(disk, QStringLiteral("f"), file), CancelToken()));

    const std::vector<std::pair<qint64, qint64>> ranges = scatteredRanges(file.size());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the refused request" : "the next read");
        const qsizetype before = proxy.requests().size();
        const std::vector<QByteArray> got = runTask(webdav->readFileRanges(remote, ranges));
        ASSERT_EQ(got.size(), ranges.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(got[i], file.mid(ranges[i].first, ranges[i].second - ranges[i].first + 1)) << "range " << i;
        }
        // Round 0 sends one request for several ranges, gets the whole file and falls back to 41
        // single ones. Round 1 goes straight to the 41, because the service remembers the refusal.
        EXPECT_EQ(gets(proxy, before, true), round == 0 ? 1 : 0) << "several ranges asked again of a server that refused them";
        EXPECT_EQ(gets(proxy, before, false), int(ranges.size()));
        EXPECT_FALSE(webdav->capabilities().multiRangeReads);
    }
    // The whole file's answer was dropped at its head, not read through.
    qint64 down = 0;
    for (const CountingHttpProxy::Request& request : proxy.requests()) {
        down += request.method == "GET" ? request.bytesDown : 0;
    }
    // The ranges add up to 12,821 bytes a round, so reading the whole file even once would go far
    // over this limit of 16 MiB.
    EXPECT_LT(down, file.size() / 2);
    runTask(webdav->deleteFile(remote));
}
