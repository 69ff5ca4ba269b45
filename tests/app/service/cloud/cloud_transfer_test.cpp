/*
 * Checks the retry loop for cloud transfers, the wait between its attempts, and the download of a
 * file to a local path. The retry cases take their failures from a list and record the waits
 * instead of sitting through them, so exact delays are compared without any time passing. The
 * download cases fetch from a small local server into a folder that already holds an earlier copy,
 * so each can show whether the old bytes were replaced or kept.
 */
#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/cloud_transfer.h"
#include "tests/app/page_controller/pdf_reader/range_http_server_test_support.h"
#include "tests/app/service/cloud/cloud_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

using Kind = CloudHttpError::Transport;

// One planned failure of an attempt: a transport and maybe a status (no transport: the
// attempt was cancelled); none means success.
struct Failure {
    std::optional<Kind> kind;
    std::optional<int> status;
};

QCoro::Task<int> plannedAttempt(QList<std::optional<Failure>>* plan, int* attempts)
{
    // Reading past the end of the list gives an empty entry, which means success. The index is the
    // count before this attempt, the message uses the count after it: the first attempt reads
    // entry 0 and reports failure 1.
    const std::optional<Failure> next = plan->value(*attempts);
    ++*attempts;
    // There are two levels of absence: an empty entry is a success, while an entry without a
    // transport is a cancellation.
    if (next && !next->kind) {
        throw CancelledError(QStringLiteral("planned failure %1").arg(*attempts));
    }
    if (next) {
        throw CloudHttpError(*next->kind, QStringLiteral("planned failure %1").arg(*attempts), next->status);
    }
    co_return 42;
}

TEST(CloudTransferRetry, RetriesOnlyTransientFailuresThreeTimesAtMostWithGrowingWaits)
{
    // Failing cases end with this entry too, so a loop that tried once too often would return 42
    // and be caught.
    const std::optional<Failure> ok;
    // There is one wait fewer than attempts, because nothing is waited for after the last one.
    // Three timeouts give attempts 1, 2 and 3 with waits of 250 and 500 milliseconds between them;
    // a failure that is not retried gives one attempt and no wait.
    const struct {
        const char* name;
        QList<std::optional<Failure>> plan;
        int attempts;
        QList<qint64> waits;
        bool succeeds;
    } cases[] = {
        {"503 twice, then success", {Failure{Kind::BadResponse, 503}, Failure{Kind::BadResponse, 503}, ok}, 3, {250, 500}, true},
        {"three connection timeouts", {Failure{Kind::ConnectionTimeout, {}}, Failure{Kind::ConnectionTimeout, {}}, Failure{Kind::ConnectionTimeout, {}}, ok}, 3, {250, 500}, false},
        {"429 then success", {Failure{Kind::BadResponse, 429}, ok}, 2, {250}, true},
        {"receive timeout then success", {Failure{Kind::ReceiveTimeout, {}}, ok}, 2, {250}, true},
        {"404", {Failure{Kind::BadResponse, 404}, ok}, 1, {}, false},
        {"401", {Failure{Kind::BadResponse, 401}, ok}, 1, {}, false},
        {"400", {Failure{Kind::BadResponse, 400}, ok}, 1, {}, false},
        {"a refused certificate", {Failure{Kind::Unknown, {}}, ok}, 1, {}, false},
        {"cancelled", {Failure{std::nullopt, {}}, ok}, 1, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case starts with an empty list, and its destructor takes the
        // replacement wait out again before the next case.
        RecordedWaits waits;
        QList<std::optional<Failure>> plan = c.plan;
        int attempts = 0;
        // Each call starts a new attempt on the same plan and counter. The references hold because
        // runTask finishes before this round of the loop ends.
        const auto operation = [&plan, &attempts]() { return plannedAttempt(&plan, &attempts); };
        if (c.succeeds) {
            EXPECT_EQ(runTask(retryCloudTransfer(operation, CancelToken())), 42);
        } else {
            const QString failure = failureOf(retryCloudTransfer(operation, CancelToken()));
            // The last error passes unchanged.
            EXPECT_TRUE(failure == QStringLiteral("HttpException: planned failure %1").arg(c.attempts) ||
                        failure == QStringLiteral("planned failure %1").arg(c.attempts))
                << failure.toStdString();
        }
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(waits.milliseconds, c.waits);
    }
}

TEST(CloudTransferRetry, ACancelDuringTheWaitEndsTheLoopWithTheCancellation)
{
    CancelToken token;
    // The token is cancelled inside the first wait, after a 503 that would normally be retried.
    // The plan's second entry is a success, so a loop that missed the cancel would return 42 after
    // two attempts.
    RecordedWaits waits([&token]() { token.cancel(); });
    QList<std::optional<Failure>> plan = {Failure{Kind::BadResponse, 503}, std::nullopt};
    int attempts = 0;
    const auto operation = [&plan, &attempts]() { return plannedAttempt(&plan, &attempts); };
    try {
        runTask(retryCloudTransfer(operation, token));
        FAIL() << "a cancelled retry succeeded";
    } catch (const TarvoError& error) {
        EXPECT_EQ(error.kind(), CloudErrorKind::cancelled);
    }
    EXPECT_EQ(attempts, 1);
}

TEST(CloudTransferRetry, ARealWaitEndsWhenItsTokenIsCancelled)
{
    // An hour's wait that only a working cancel ends before the test's own deadline.
    CancelToken token;
    // The lambda cancels its own copy, which works because copies of a token share their state. A
    // zero timer fires only from the event loop, not at this line.
    QTimer::singleShot(0, [token]() mutable { token.cancel(); });
    runTask(waitForCloudRetry(std::chrono::hours(1), token));
    // There is no value to compare: getting here before the deadline is the result.
    SUCCEED();
}

// Packs the data in one call as a gzip stream, the form a server sends with the matching content
// encoding.
QByteArray gzip(const QByteArray& data)
{
    z_stream stream{};
    // 15 is the largest window, 32 KiB, and adding 16 makes zlib write a gzip header and trailer
    // instead of its own.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound is the most the output can need, so a single call with Z_FINISH completes the
    // stream; the array is then cut to the bytes really written.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Every case starts with known bytes at the target: a successful download must replace them, a
// failed one must leave them alone.
class DownloadCloudFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        target = folder.filePath(QStringLiteral("books/book.epub"));
        QDir().mkpath(folder.filePath(QStringLiteral("books")));
        QFile earlier(target);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        // The file is closed when it goes out of scope at the end of SetUp, so the bytes are on
        // disk before the test body runs.
        earlier.write("earlier copy");
    }
    QByteArray targetBytes()
    {
        QFile file(target);
        // The marker differs from the earlier copy and from every body served, so a deleted target
        // cannot pass for either.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    QTemporaryDir folder;
    QString target;
    CloudHttpClient client;
};

TEST_F(DownloadCloudFileTest, ACompleteAnswerReplacesTheTargetAndReportsProgress)
{
    QByteArray book(300'000, 'b');
    // One distinct byte at the front makes a shifted or repeated start visible in a body that is
    // otherwise uniform.
    book[0] = 'P';
    RangeHttpServer server(book);
    qint64 lastReceived = 0;
    runTask(downloadCloudFile(client, QUrl(server.address(QStringLiteral("book.epub"))), target, CancelToken(),
                              [&lastReceived](qint64 received, qint64) { lastReceived = received; }));
    EXPECT_EQ(targetBytes(), book);
    EXPECT_EQ(lastReceived, book.size());
    EXPECT_TRUE(leftoverDownloadFolders(folder.filePath(QStringLiteral("books"))).isEmpty());
}

TEST_F(DownloadCloudFileTest, ADroppedOrPartialAnswerLeavesTheEarlierFileAndNoTemporaryFolder)
{
    RangeHttpServer dropping(QByteArray(200'000, 'x'));
    dropping.dropHalfway = true;
    RangeHttpServer partial(QByteArray(1'000, 'y'));
    const struct {
        // The first server stops sending halfway through the body. The second gets a range header
        // for bytes 0 to 99 of 1,000 and answers 206, which is refused because a part must not
        // replace the whole file.
        const char* name;
        RangeHttpServer* server;
        HttpRedirectRule::Headers headers;
        QString failure;
    } cases[] = {
        {"body stops after half", &dropping, {}, QStringLiteral("HttpException: Incomplete cloud file download")},
        {"206 is no download", &partial, {{"Range", "bytes=0-99"}}, QStringLiteral("HttpException: HTTP 206 from")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudHttpRequest options;
        options.headers = c.headers;
        const QString failure = failureOf(downloadCloudFile(client, QUrl(c.server->address(QStringLiteral("book.epub"))),
                                                            target, CancelToken(), {}, options));
        // Only the start is compared, as the rest of the message may vary with the server's
        // address.
        EXPECT_TRUE(failure.startsWith(c.failure)) << failure.toStdString();
        EXPECT_EQ(targetBytes(), QByteArray("earlier copy"));
        EXPECT_TRUE(leftoverDownloadFolders(folder.filePath(QStringLiteral("books"))).isEmpty());
    }
    // The dropped download is worth another attempt.
    try {
        runTask(downloadCloudFile(client, QUrl(dropping.address(QStringLiteral("b"))), target, CancelToken(), {}));
    } catch (const CloudHttpError& error) {
        EXPECT_TRUE(isRetryableCloudTransferError(error));
    }
}

TEST_F(DownloadCloudFileTest, ACompressedAnswerIsNotMeasuredAgainstItsLength)
{
    // Fifty thousand equal bytes shrink to a small fraction, so the length sent with the answer is
    // far below the bytes written. Comparing the two would wrongly report an incomplete download.
    const QByteArray text(50'000, 'z');
    RangeHttpServer server(gzip(text));
    server.contentEncoding = "gzip";
    runTask(downloadCloudFile(client, QUrl(server.address(QStringLiteral("book.txt"))), target, CancelToken(), {}));
    EXPECT_EQ(targetBytes(), text);
}

TEST_F(DownloadCloudFileTest, ACancelledTokenFailsBeforeAnyRequest)
{
    RangeHttpServer server(QByteArray(10, 'q'));
    CancelToken token;
    // Cancelled before the download is even called; the server's count of zero shows that no
    // request went out.
    token.cancel();
    EXPECT_TRUE(failureOf(downloadCloudFile(client, QUrl(server.address(QStringLiteral("b"))), target, token, {}))
                    .contains(QStringLiteral("cancelled")));
    EXPECT_EQ(server.requests, 0);
    EXPECT_EQ(targetBytes(), QByteArray("earlier copy"));
}

} // namespace
