#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/errors/ftp_exception.h"
#include "app/service/cloud/ftp_forward_reads.h"
#include "app/service/cloud/ftp_service.h"
#include "platform/file_system_error.h"
#include "tests/app/service/cloud/ftp_test_server_test_support.h"
#include "tests/app/service/cloud/cloud_test_support.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <vector>
#include <sys/types.h>

namespace {

QByteArray patterned(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".tarvo-ftp-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// One real server: pyftpdlib (MLSD) with the writing user, and vsftpd (LIST only)
// anonymously. Each test works in a folder of its own under the mount root.
struct FtpPeer {
    const char* name;
    const char* url;
    const char* user;
    const char* password;
    const char* log; // its transfer log, under TARVO_SERVICE_STATE
};

struct DownloadsLogged {
    int transfers = 0;
    int finished = 0; // sent to the file's end, not stopped
    qint64 bytes = 0;
};

// The server's own line per finished or stopped download of `path` (a path ending):
// pyftpdlib's "RETR /…/PATH completed=0|1 bytes=N", vsftpd's
// "OK|FAIL DOWNLOAD: Client "…", "/…/PATH", N bytes".
DownloadsLogged downloadsLogged(const QString& log, const QString& path)
{
    static const QRegularExpression line(
        QStringLiteral("RETR (\\S+) completed=(\\d) bytes=(\\d+)|(OK|FAIL) DOWNLOAD: Client \"[^\"]*\", \"([^\"]*)\", (\\d+) bytes"));
    DownloadsLogged counted;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) {
        return counted;
    }
    for (const QByteArray& text : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        if (!match.hasMatch()) {
            continue;
        }
        const bool pyftpdlib = match.capturedStart(1) >= 0;
        if (!match.captured(pyftpdlib ? 1 : 5).endsWith(path)) {
            continue;
        }
        ++counted.transfers;
        counted.finished += pyftpdlib ? match.captured(2) == QLatin1String("1") : match.captured(4) == QLatin1String("OK");
        counted.bytes += match.captured(pyftpdlib ? 3 : 6).toLongLong();
    }
    return counted;
}

class FtpServiceTest : public ::testing::TestWithParam<FtpPeer> {
protected:
    void SetUp() override
    {
        url_ = qEnvironmentVariable(GetParam().url);
        if (url_.isEmpty()) {
            GTEST_SKIP() << "No " << GetParam().name << ": run scripts/services/" << GetParam().name
                         << ".sh start and export its lines";
        }
        user_ = GetParam().user ? qEnvironmentVariable(GetParam().user) : QString();
        password_ = GetParam().password ? qEnvironmentVariable(GetParam().password) : QString();
        ASSERT_TRUE(runTask(ftp_.connect(url_, user_, password_)));
        folder_ = QStringLiteral("/t") + QString::number(QRandomGenerator::global()->generate64(), 36);
        runTask(ftp_.createFolder(folder_));
    }

    // The kept transfers stopped, the server's lines for `path` once it has logged `started`.
    DownloadsLogged sentFor(const QString& path, int started)
    {
        ftp_.closeKeptTransfers();
        const QString log = qEnvironmentVariable("TARVO_SERVICE_STATE") + QLatin1Char('/') + QLatin1String(GetParam().log);
        DownloadsLogged sent;
        EXPECT_TRUE(processEventsUntil([&] {
            sent = downloadsLogged(log, path);
            return sent.transfers >= started;
        })) << sent.transfers << " of " << started << " transfers logged in " << log.toStdString();
        return sent;
    }

    QString url_, user_, password_, folder_;
    FtpService ftp_;
    QTemporaryDir local_;
};

TEST_P(FtpServiceTest, FoldersUploadsAndLookupsMeetInOneTree)
{
    runTask(ftp_.createFolder(folder_ + QStringLiteral("/a/b c")));
    runTask(ftp_.createFolder(folder_ + QStringLiteral("/a/b c"))); // already there: nothing to do
    const QByteArray content = patterned(200'000);
    QList<std::pair<qint64, qint64>> progress;
    runTask(ftp_.uploadFile(folder_ + QStringLiteral("/a/漫画 1.cbz"), writeTestFile(local_, QStringLiteral("up"), content), {},
                            [&progress](qint64 done, qint64 total) { progress.append({done, total}); }));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), std::make_pair(qint64(200'000), qint64(200'000)));

    QList<CloudFileInfo> entries = runTask(ftp_.listFiles(folder_ + QStringLiteral("/a")));
    std::sort(entries.begin(), entries.end(), [](const CloudFileInfo& x, const CloudFileInfo& y) { return x.name < y.name; });
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].path, folder_ + QStringLiteral("/a/b c/"));
    EXPECT_TRUE(entries[0].isFolder);
    EXPECT_EQ(entries[1].path, folder_ + QStringLiteral("/a/漫画 1.cbz"));
    EXPECT_EQ(entries[1].size, 200'000);
    EXPECT_TRUE(entries[1].modifiedTime.isValid());

    const std::optional<CloudFileInfo> root = runTask(ftp_.getFileInfo(QStringLiteral("/")));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, QLatin1String("library"));
    EXPECT_EQ(root->path, QLatin1String("/"));
    EXPECT_TRUE(runTask(ftp_.checkFileExist(folder_ + QStringLiteral("/a/b c/"))));
    EXPECT_FALSE(runTask(ftp_.checkFileExist(folder_ + QStringLiteral("/a/none.cbz"))));
    EXPECT_TRUE(errorTextOf(ftp_.getFileInfo(folder_ + QStringLiteral("/gone/x"))).startsWith(QLatin1String("FTP ")));
    EXPECT_EQ(errorTextOf(ftp_.createFolder(folder_ + QStringLiteral("/a/漫画 1.cbz/x"))),
              QLatin1String("FileSystemException: FTP path is not a directory, path = '") + folder_ +
                  QStringLiteral("/a/漫画 1.cbz'"));
}

TEST_P(FtpServiceTest, DownloadsAndRangesGiveTheBytesAsked)
{
    const QByteArray content = patterned(300'000);
    const QString remote = folder_ + QStringLiteral("/book.cbz");
    runTask(ftp_.uploadFile(remote, writeTestFile(local_, QStringLiteral("up"), content), {}));

    const QString target = local_.filePath(QStringLiteral("in/book.cbz"));
    qint64 lastDone = 0, lastTotal = 0;
    runTask(ftp_.downloadFile(remote, target, {}, [&](qint64 done, qint64 total) {
        lastDone = done;
        lastTotal = total;
    }));
    EXPECT_EQ(readTestFile(target), content);
    EXPECT_EQ(lastDone, 300'000);
    EXPECT_EQ(lastTotal, 300'000);
    EXPECT_TRUE(leftovers(local_.filePath(QStringLiteral("in"))).isEmpty());

    EXPECT_EQ(runTask(ftp_.downloadFileToBytes(remote)), content);
    EXPECT_EQ(runTask(ftp_.readFileRange(remote, 0, 0)), content.left(1));
    EXPECT_EQ(runTask(ftp_.readFileRange(remote, 100'000, 199'999)), content.mid(100'000, 100'000));
    EXPECT_EQ(runTask(ftp_.readFileRange(remote, 299'990, 400'000)), content.mid(299'990));
    EXPECT_TRUE(runTask(ftp_.readFileRange(remote, 300'000, 300'100)).isEmpty());
    EXPECT_TRUE(runTask(ftp_.readFileRange(remote, 10, 9)).isEmpty());

    EXPECT_EQ(errorTextOf(ftp_.downloadFile(folder_ + QStringLiteral("/none.cbz"), target, {})), QLatin1String("DownloadNotFound"));
    EXPECT_TRUE(errorTextOf(ftp_.downloadFile(folder_, target, {})).contains(QLatin1String("FTP path is a directory")));
    EXPECT_EQ(readTestFile(target), content);
}

// What a stopped transfer may have had the server queue beyond the bytes read: its send
// buffer, which its kernel sizes from our segments and window. With Ethernet-size segments
// and a window sized to the read it stays near a megabyte on loopback under BBR (which
// grows it fastest); with loopback's own 64 KiB segments it is 2.6 to 4 MB.
constexpr qint64 queuedPerStoppedTransfer = 1536 * 1024;

TEST_P(FtpServiceTest, RangeReadsCostTheServerAboutTheBytesAsked)
{
    if (qEnvironmentVariableIsEmpty("TARVO_SERVICE_STATE")) {
        GTEST_SKIP() << "No transfer log: TARVO_SERVICE_STATE is not set";
    }
    const QByteArray content = patterned(8 << 20);
    const QString local = writeTestFile(local_, QStringLiteral("up"), content);
    struct Case {
        const char* name;
        QList<std::pair<qint64, qint64>> reads; // start, length
        bool sideBySide;                          // made all at once, not each after the last
        int places;                               // transfers the reads need
    };
    QList<std::pair<qint64, qint64>> inTurn; // a reader going through the pages
    for (qint64 at = 0; at < (4 << 20); at += 65536) {
        inTurn.append({at, 65536});
    }
    QList<std::pair<qint64, qint64>> ahead; // the next pages, asked for at once, a little apart
    for (qint64 at = 1 << 20; at < (2 << 20); at += 65536) {
        ahead.append({at, 60'000});
    }
    const Case cases[] = {
        {"in-turn.cbz", inTurn, false, 1},
        {"jumps.cbz", {{0, 65536}, {2 << 20, 65536}, {4 << 20, 65536}, {6 << 20, 65536}}, false, 4},
        // Reads made side by side take one transfer in turn (the gaps read through), not a
        // transfer each.
        {"ahead.cbz", ahead, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString remote = folder_ + QLatin1Char('/') + QLatin1String(c.name);
        runTask(ftp_.uploadFile(remote, local, {}));
        const int before = ftp_.forwardReads().transfersStarted();
        qint64 asked = 0;
        std::vector<QCoro::Task<QByteArray>> together;
        for (const auto& [start, length] : c.reads) {
            if (c.sideBySide) {
                together.push_back(ftp_.readFileRange(remote, start, start + length - 1));
            } else {
                EXPECT_EQ(runTask(ftp_.readFileRange(remote, start, start + length - 1)), content.mid(start, length));
            }
            asked += length;
        }
        for (std::size_t i = 0; i < together.size(); ++i) {
            const auto& [start, length] = c.reads[qsizetype(i)];
            EXPECT_EQ(runTask(std::move(together[i])), content.mid(start, length));
        }
        const int started = ftp_.forwardReads().transfersStarted() - before;
        const DownloadsLogged sent = sentFor(remote, started);
        std::cout << GetParam().name << ' ' << c.name << ": asked " << asked << ", " << sent.transfers << " transfers sent "
                  << sent.bytes << '\n';
        EXPECT_LE(started, c.places);
        EXPECT_LE(sent.bytes, asked + asked / 10 + started * queuedPerStoppedTransfer);
    }
}

TEST_P(FtpServiceTest, ALongReadGoingOnFromAShortOneMayOpenItsWindow)
{
    const QByteArray content = patterned(16 << 20); // far more than the server queues
    const QString remote = folder_ + QStringLiteral("/scan.pdf");
    runTask(ftp_.uploadFile(remote, writeTestFile(local_, QStringLiteral("up"), content), {}));
    // A PDF's first objects, then the picture right after them, over the transfer the
    // first read began: its window is sized to the short read, and the connection's
    // scale (fixed when it opened) must still let a long read open it over a slow link.
    // What carries a gigabit link over 33 ms; the kernel's default buffers give the scale
    // for 8 MB.
    const qint64 windowNeeded = 4 << 20;
    EXPECT_EQ(runTask(ftp_.readFileRange(remote, 0, 65535)), content.left(65536));
    EXPECT_EQ(ftp_.forwardReads().lastWindow(), FtpForwardReads::minWindowBytes) << "over loopback a short read's own size";
    EXPECT_GE(ftp_.forwardReads().lastWindowReach(), windowNeeded);
    EXPECT_EQ(runTask(ftp_.readFileRange(remote, 65536, (4 << 20) - 1)), content.mid(65536, (4 << 20) - 65536));
    EXPECT_GE(ftp_.forwardReads().lastWindowReach(), windowNeeded);
    EXPECT_EQ(ftp_.forwardReads().transfersStarted(), 1);
    if (!qEnvironmentVariableIsEmpty("TARVO_SERVICE_STATE")) {
        const DownloadsLogged sent = sentFor(remote, 1);
        EXPECT_EQ(sent.transfers, 1);
        EXPECT_LE(sent.bytes, (4 << 20) + (4 << 20) / 10 + queuedPerStoppedTransfer);
    }
}

TEST_P(FtpServiceTest, ALookUpBesideAKeptTransferStopsAtOnceAndReadingOnFromItKeepsOne)
{
    if (qEnvironmentVariableIsEmpty("TARVO_SERVICE_STATE")) {
        GTEST_SKIP() << "No transfer log: TARVO_SERVICE_STATE is not set";
    }
    // Each transfer stays well short of the file's end, which the server would otherwise
    // queue in full and log as finished.
    const QByteArray content = patterned(16 << 20);
    const QString remote = folder_ + QStringLiteral("/scan.pdf");
    runTask(ftp_.uploadFile(remote, writeTestFile(local_, QStringLiteral("up"), content), {}));
    const auto read = [&](qint64 start, qint64 length) {
        EXPECT_EQ(runTask(ftp_.readFileRange(remote, start, start + length - 1)), content.mid(start, length));
    };
    const QString log = qEnvironmentVariable("TARVO_SERVICE_STATE") + QLatin1Char('/') + QLatin1String(GetParam().log);
    // The first page's objects, then two other pages' objects far from it: those two
    // transfers end at the server while the first one is kept for the page's picture.
    read(0, 65536);
    read(4 << 20, 65536);
    read(2 << 20, 65536);
    DownloadsLogged ended;
    EXPECT_TRUE(processEventsUntil([&] {
        ended = downloadsLogged(log, remote);
        return ended.transfers >= 2;
    }));
    EXPECT_EQ(ended.transfers, 2) << "the first transfer is kept";
    EXPECT_LE(ended.bytes, 2 * 65536 + 2 * queuedPerStoppedTransfer);
    // A reader that goes on from the last place read takes one transfer, and keeps it; so
    // does a ZIP entry's 30-byte header read far away, for the entry's data after it.
    read((2 << 20) + 65536, 65536);
    read((2 << 20) + 2 * 65536, 65536);
    read(8 << 20, 30);
    read((8 << 20) + 30 + 24, 200'000);
    EXPECT_EQ(ftp_.forwardReads().transfersStarted(), 5);
    EXPECT_EQ(downloadsLogged(log, remote).transfers, 2);
    EXPECT_EQ(sentFor(remote, 5).transfers, 5);
}

TEST_P(FtpServiceTest, AReadNearTheEndLetsItsTransferFinish)
{
    const QByteArray content = patterned(3 << 20);
    const QString remote = folder_ + QStringLiteral("/tail.pdf");
    runTask(ftp_.uploadFile(remote, writeTestFile(local_, QStringLiteral("up"), content), {}));
    const qint64 size = content.size();
    // A PDF's cross-reference section, then, after the kept transfers were let go (as a
    // reader that waits), its trailer: the first read's transfer ran out at the file's end
    // and its last bytes serve the second.
    EXPECT_EQ(runTask(ftp_.readFileRange(remote, size - 100'000, size - 40'001)), content.mid(size - 100'000, 60'000));
    ftp_.closeKeptTransfers();
    EXPECT_EQ(runTask(ftp_.readFileRange(remote, size - 40'000, size - 1)), content.right(40'000));
    EXPECT_EQ(ftp_.forwardReads().transfersStarted(), 1);
    EXPECT_EQ(ftp_.forwardReads().transfersAborted(), 0);
    if (!qEnvironmentVariableIsEmpty("TARVO_SERVICE_STATE")) {
        const DownloadsLogged sent = sentFor(remote, 1);
        EXPECT_EQ(sent.finished, 1) << "the server logged its transfer as stopped";
        EXPECT_EQ(sent.bytes, 100'000);
    }
}

TEST_P(FtpServiceTest, ACancelledDownloadEndsAtOnceAndLeavesTheTargetAsItWas)
{
    const QString remote = folder_ + QStringLiteral("/big.cbz");
    runTask(ftp_.uploadFile(remote, writeTestFile(local_, QStringLiteral("up"), patterned(2'000'000)), {}));
    const QString target = writeTestFile(local_, QStringLiteral("old.cbz"), "earlier");
    CancelToken token;
    int calls = 0;
    const QString failure = errorTextOf(ftp_.downloadFile(remote, target, token, [&](qint64, qint64) {
        if (++calls == 1) {
            token.cancel();
        }
    }));
    EXPECT_TRUE(failure.contains(QLatin1String("cancelled"))) << failure.toStdString();
    EXPECT_EQ(readTestFile(target), QByteArray("earlier"));
    EXPECT_TRUE(leftovers(local_.path()).isEmpty());
    // The connector is still fit for the next call.
    EXPECT_EQ(runTask(ftp_.readFileRange(remote, 0, 3)).size(), 4);
}

TEST_P(FtpServiceTest, PublicationReplacesTheFileThroughABackup)
{
    const QString temporary = folder_ + QStringLiteral("/a.db.1234.tmp");
    const QString final = folder_ + QStringLiteral("/a.db");
    const QString first = writeTestFile(local_, QStringLiteral("first"), "first snapshot");
    runTask(ftp_.uploadFile(temporary, first, {}));
    runTask(ftp_.publishUploadedFile(temporary, final, first, {}));
    EXPECT_EQ(runTask(ftp_.downloadFileToBytes(final)), QByteArray("first snapshot"));

    const QString second = writeTestFile(local_, QStringLiteral("second"), "second, longer snapshot");
    runTask(ftp_.uploadFile(temporary, second, {}));
    EXPECT_EQ(errorTextOf(ftp_.publishUploadedFile(temporary, final, first, {})),
              QLatin1String("Bad state: FTP snapshot upload is incomplete"));
    runTask(ftp_.publishUploadedFile(temporary, final, second, {}));
    EXPECT_EQ(runTask(ftp_.downloadFileToBytes(final)), QByteArray("second, longer snapshot"));
    QStringList names = runTask(ftp_.getFileNameList(folder_));
    EXPECT_EQ(names, QStringList{QStringLiteral("a.db")});

    // A backup left by an earlier crash is never overwritten.
    runTask(ftp_.uploadFile(temporary + QStringLiteral(".previous"), first, {}));
    runTask(ftp_.uploadFile(temporary, second, {}));
    EXPECT_EQ(errorTextOf(ftp_.publishUploadedFile(temporary, final, second, {})),
              QLatin1String("Bad state: FTP snapshot backup already exists"));
    EXPECT_EQ(errorTextOf(ftp_.publishUploadedFile(temporary, QStringLiteral("/elsewhere/a.db"), second, {})),
              QLatin1String("Invalid argument(s): Invalid FTP snapshot destination"));
    EXPECT_EQ(errorTextOf(ftp_.publishUploadedFile(folder_ + QStringLiteral("/none.tmp"), final, second, {})),
              QLatin1String("Bad state: FTP snapshot upload is missing"));
}

TEST_P(FtpServiceTest, DeletionTakesAFolderWithEverythingInIt)
{
    runTask(ftp_.createFolder(folder_ + QStringLiteral("/d/e/f")));
    const QString file = writeTestFile(local_, QStringLiteral("x"), "x");
    for (const char* name : {"/d/1.cbz", "/d/e/2.cbz", "/d/e/f/3.cbz"}) {
        runTask(ftp_.uploadFile(folder_ + QLatin1String(name), file, {}));
    }
    runTask(ftp_.deleteFile(folder_ + QStringLiteral("/d/")));
    EXPECT_FALSE(runTask(ftp_.checkFileExist(folder_ + QStringLiteral("/d"))));
    EXPECT_TRUE(runTask(ftp_.confirmFileDeleted(folder_ + QStringLiteral("/d"))));
    EXPECT_EQ(errorTextOf(ftp_.deleteFile(folder_ + QStringLiteral("/d"))), QLatin1String("DownloadNotFound"));
    EXPECT_EQ(errorTextOf(ftp_.deleteFile(QStringLiteral("/"))), QLatin1String("Invalid argument(s): Cannot delete FTP mount root"));
    EXPECT_EQ(errorTextOf(ftp_.deleteFile(QStringLiteral("/../x"))), QLatin1String("FormatException: Path escapes FTP mount"));
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpServiceTest,
                         ::testing::Values(FtpPeer{"ftp", "TARVO_TEST_FTP", "TARVO_TEST_FTP_USER", "TARVO_TEST_FTP_PASSWORD",
                                                   "ftp/server.log"},
                                           FtpPeer{"vsftpd", "TARVO_TEST_VSFTPD", nullptr, nullptr, "vsftpd/vsftpd.log"}),
                         [](const ::testing::TestParamInfo<FtpPeer>& info) { return std::string(info.param.name); });

TEST(FtpServiceConnect, RefusalsGiveFalseAndLeaveItUnconnected)
{
    const QString url = qEnvironmentVariable("TARVO_TEST_FTP");
    if (url.isEmpty()) {
        GTEST_SKIP() << "No ftp: run scripts/services/ftp.sh start and export its lines";
    }
    FtpService ftp;
    EXPECT_FALSE(runTask(ftp.connect(url, qEnvironmentVariable("TARVO_TEST_FTP_USER"), QStringLiteral("wrong"))));
    EXPECT_EQ(errorTextOf(ftp.listFiles(QStringLiteral("/"))), QLatin1String("Bad state: FTP mount is not connected"));
    EXPECT_FALSE(runTask(ftp.connect(QStringLiteral("sftp://127.0.0.1/x"), {}, {})));
    EXPECT_FALSE(runTask(ftp.connect(url + QStringLiteral("/no-such-folder"), qEnvironmentVariable("TARVO_TEST_FTP_USER"),
                                     qEnvironmentVariable("TARVO_TEST_FTP_PASSWORD"))));

    // The reading user lists, and a write is refused by the server's own code.
    ASSERT_TRUE(runTask(ftp.connect(url, qEnvironmentVariable("TARVO_TEST_FTP_READER"),
                                    qEnvironmentVariable("TARVO_TEST_FTP_READER_PASSWORD"))));
    QTemporaryDir local;
    EXPECT_EQ(errorTextOf(ftp.uploadFile(QStringLiteral("/refused.cbz"), writeTestFile(local, QStringLiteral("x"), "x"), {})),
              QLatin1String("FTP STOR failed (550)"));
}

// What no real server does on purpose: a data connection cut short with a success reply,
// and a server that dies mid-transfer.
TEST(FtpServiceConnect, ShortOrBrokenDownloadsLeaveTheTargetAsItWas)
{
    QTemporaryDir local;
    const QString target = writeTestFile(local, QStringLiteral("book.cbz"), "earlier");
    for (const bool dies : {false, true}) {
        SCOPED_TRACE(dies ? "server dies" : "short data");
        ScriptedFtpServer server;
        server.files[QStringLiteral("/f.cbz")] = "0123456789";
        server.listings[QStringLiteral("MLSD /")] = "type=file;size=10; f.cbz\r\n";
        FtpService ftp;
        ASSERT_TRUE(runTask(ftp.connect(server.url(), QStringLiteral("u"), QStringLiteral("p"))));
        server.dropAfter = 6;
        server.dieAfterData = dies;
        const QString failure = errorTextOf(ftp.downloadFile(QStringLiteral("/f.cbz"), target, {}));
        if (dies) {
            EXPECT_TRUE(failure.contains(QLatin1String("127.0.0.1"))) << failure.toStdString();
        } else {
            EXPECT_EQ(failure, QLatin1String("FileSystemException: Incomplete FTP download"));
        }
        EXPECT_EQ(readTestFile(target), QByteArray("earlier"));
        EXPECT_TRUE(leftovers(local.path()).isEmpty());
    }
}

// The real thing: the second pyftpdlib of scripts/services/ftp.sh, killed by its PID while
// a download runs. It serves one run: afterwards its address refuses and this skips.
TEST(FtpServiceConnect, AServerKilledMidDownloadLeavesTheTargetAndNamesTheHost)
{
    const QString url = qEnvironmentVariable("TARVO_TEST_FTP_DROP");
    const pid_t pid = pid_t(qEnvironmentVariable("TARVO_TEST_FTP_DROP_PID").toLongLong());
    if (url.isEmpty() || pid <= 0) {
        GTEST_SKIP() << "No ftp: run scripts/services/ftp.sh start and export its lines";
    }
    FtpService ftp;
    if (!runTask(ftp.connect(url, qEnvironmentVariable("TARVO_TEST_FTP_USER"), qEnvironmentVariable("TARVO_TEST_FTP_PASSWORD")))) {
        GTEST_SKIP() << "The server to kill is gone already (an earlier run killed it)";
    }
    QTemporaryDir local;
    // Far more than the sockets' buffers hold, so the kill cuts the transfer short.
    runTask(ftp.uploadFile(QStringLiteral("/big.cbz"), writeTestFile(local, QStringLiteral("up"), patterned(40'000'000)), {}));
    const QString target = writeTestFile(local, QStringLiteral("book.cbz"), "earlier");
    bool killed = false;
    const QString failure = errorTextOf(ftp.downloadFile(QStringLiteral("/big.cbz"), target, {}, [&killed, pid](qint64, qint64) {
        if (!killed) {
            killed = true;
            ::kill(pid, SIGKILL);
        }
    }));
    EXPECT_TRUE(killed);
    EXPECT_TRUE(failure.contains(QLatin1String("127.0.0.1"))) << failure.toStdString();
    EXPECT_EQ(readTestFile(target), QByteArray("earlier"));
    EXPECT_TRUE(leftovers(local.path()).isEmpty());
}

} // namespace
