// A remote PDF opened over FTP against pyftpdlib (scripts/services/ftp.sh): the bytes the
// server sent and its transfers, from its own transfer log, against the reads the reader
// made.
#include "app/service/cloud/ftp_forward_reads.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/pdf/pdf_render_service.h"
#include "tests/app/page_controller/pdf_reader/pdf_reader_test_support.h"
#include "tests/support/async_test.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QRegularExpression>

#include <iostream>

namespace {

// The reader's range reads, summed on their way to the real connector.
class AskedFtp : public FtpService {
public:
    qint64 asked = 0;
    int reads = 0;
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token) override
    {
        asked += end - start + 1;
        ++reads;
        return FtpService::readFileRange(std::move(remotePath), start, end, std::move(token));
    }
};

struct RetrLog {
    int transfers = 0;
    qint64 bytes = 0;
};

// The server's own line per finished or stopped transfer of `name`: pyftpdlib's
// "RETR /…/NAME completed=0|1 bytes=N seconds=…", vsftpd's
// "OK|FAIL DOWNLOAD: Client "…", "/…/NAME", N bytes, …".
RetrLog retrLines(const QString& log, const QString& name)
{
    QFile file(log);
    RetrLog counted;
    if (!file.open(QIODevice::ReadOnly)) {
        return counted;
    }
    static const QRegularExpression line(
        QStringLiteral("RETR (\\S+) completed=\\d bytes=(\\d+)|(?:OK|FAIL) DOWNLOAD: Client \"[^\"]*\", \"([^\"]*)\", (\\d+) bytes"));
    for (const QByteArray& text : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        const bool pyftpdlib = match.capturedStart(1) >= 0;
        if (match.hasMatch() && match.captured(pyftpdlib ? 1 : 3).endsWith(QLatin1Char('/') + name)) {
            ++counted.transfers;
            counted.bytes += match.captured(pyftpdlib ? 2 : 4).toLongLong();
        }
    }
    return counted;
}

// A scan-like PDF: `pages` pages, each a noise JPEG of `width` x `height` (ImageMagick
// `convert -size WxH xc:gray +noise Random -quality 92`, one seed a page) put in by
// `img2pdf`, so each page's objects lie a picture apart; empty without the tools.
QByteArray noiseScanPdf(const QTemporaryDir& dir, int pages = 8, int width = 900, int height = 1300)
{
    if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("img2pdf")).isEmpty()) {
        return {};
    }
    QStringList names;
    for (int i = 0; i < pages; ++i) {
        names.append(QStringLiteral("%1.jpg").arg(i));
        if (!runTool(QStringLiteral("convert"),
                     {QStringLiteral("-seed"), QString::number(i + 1), QStringLiteral("-size"),
                      QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("xc:gray"), QStringLiteral("+noise"),
                      QStringLiteral("Random"), QStringLiteral("-quality"), QStringLiteral("92"), names.last()},
                     dir.path())) {
            return {};
        }
    }
    if (!runTool(QStringLiteral("img2pdf"), names + QStringList{QStringLiteral("-o"), QStringLiteral("scan.pdf")}, dir.path())) {
        return {};
    }
    QFile file(dir.filePath(QStringLiteral("scan.pdf")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(PdfReaderTest, ARemotePdfOverFtpCrossesTheLinkAboutOnce)
{
    const QString address = qEnvironmentVariable("TARVO_TEST_FTP");
    const QString state = qEnvironmentVariable("TARVO_SERVICE_STATE");
    if (address.isEmpty() || state.isEmpty()) {
        GTEST_SKIP() << "No FTP server: run scripts/services/ftp.sh start and export its lines";
    }
    const QString log = state + QStringLiteral("/ftp/server.log");
    QTemporaryDir made;
    const QByteArray file = noiseScanPdf(made);
    ASSERT_FALSE(file.isEmpty()) << "convert and img2pdf are needed for the scan";
    const QString name = QStringLiteral("book-") + QString::number(QRandomGenerator::global()->generate64(), 36) +
                         QStringLiteral(".pdf");
    const QString local = writeFile(name, file);

    auto ftp = std::make_shared<AskedFtp>();
    ASSERT_TRUE(runTask(ftp->connect(address, qEnvironmentVariable("TARVO_TEST_FTP_USER"),
                                     qEnvironmentVariable("TARVO_TEST_FTP_PASSWORD"))));
    runTask(ftp->uploadFile(QLatin1Char('/') + name, local, CancelToken()));
    const StreamBook remote = addStreamBook(file.size());
    Book shown;
    shown.name = remote.name;

    // Opened at a late page, then back to the first: the reads jump about the file.
    PdfReadPageController& reader = controller();
    runTask(reader.initStreamDirectData(ftp, QLatin1Char('/') + name, file.size(), shown, remote, 6, QStringLiteral("rev1"),
                                        std::make_shared<MemoryDataStore>()));
    ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return reader.renderService().getCachedImage(6, 400).has_value(); }));
    ASSERT_TRUE(runTask(reader.renderService().renderPage(0, 400)).has_value());
    reader.onClose();
    drainEvents();

    // Kept transfers end with the session; each then has its line in the log.
    const qint64 asked = ftp->asked;
    const int reads = ftp->reads;
    ftp->closeKeptTransfers();
    const int started = ftp->forwardReads().transfersStarted();
    const int aborted = ftp->forwardReads().transfersAborted();
    RetrLog sent;
    ASSERT_TRUE(processEventsUntil([&] {
        sent = retrLines(log, name);
        return sent.transfers >= started;
    })) << sent.transfers << " of " << started << " transfers logged";
    std::cout << "PDF over FTP: " << reads << " reads asked " << asked << " bytes; " << sent.transfers << " transfers ("
              << aborted << " stopped early) sent " << sent.bytes << " of a " << file.size() << "-byte file\n";
    // A transfer the reader stops has had the server fill its send buffer (megabytes on
    // loopback) all the same: the file crosses about once, never once per read.
    EXPECT_GT(asked, 0);
    EXPECT_LE(sent.bytes, file.size() + file.size() / 10) << "the server sent the file more than once";
    EXPECT_LE(sent.transfers, 3) << "reads that follow each other share a transfer, and going back reads what it passed";
}

TEST_F(PdfReaderTest, OpeningARemoteScanOverFtpCostsTheServerAboutTheBytesAsked)
{
    const QString state = qEnvironmentVariable("TARVO_SERVICE_STATE");
    if (state.isEmpty()) {
        GTEST_SKIP() << "No transfer logs: TARVO_SERVICE_STATE is not set";
    }
    // Six pages of 2.5 MB pictures: each page's object lies further from the last than a
    // transfer is read forward, so a reader that reads every page's object at its opening
    // stops a transfer per page, and each stopped one has had the server queue its send
    // buffer (up to about 1.5 MB over loopback) for nothing. Opening reads the first page
    // and the few records the reader looks ahead to, never every page.
    const int pages = 6;
    QTemporaryDir made;
    const QByteArray file = noiseScanPdf(made, pages, 1500, 2200);
    ASSERT_FALSE(file.isEmpty()) << "convert and img2pdf are needed for the scan";
    struct Server {
        const char* name;
        const char* url;
        const char* user;
        const char* password;
        const char* log;
    };
    const Server servers[] = {
        {"pyftpdlib", "TARVO_TEST_FTP", "TARVO_TEST_FTP_USER", "TARVO_TEST_FTP_PASSWORD", "/ftp/server.log"},
        {"vsftpd", "TARVO_TEST_VSFTPD", nullptr, nullptr, "/vsftpd/vsftpd.log"},
    };
    const StreamBook remote = addStreamBook(file.size());
    Book shown;
    shown.name = remote.name;
    int served = 0;
    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        const QString address = qEnvironmentVariable(server.url);
        if (address.isEmpty()) {
            continue;
        }
        ++served;
        const QString name = QStringLiteral("scan-") + QString::number(QRandomGenerator::global()->generate64(), 36) +
                             QStringLiteral(".pdf");
        auto ftp = std::make_shared<AskedFtp>();
        ASSERT_TRUE(runTask(ftp->connect(address, server.user ? qEnvironmentVariable(server.user) : QString(),
                                         server.password ? qEnvironmentVariable(server.password) : QString())));
        runTask(ftp->uploadFile(QLatin1Char('/') + name, writeFile(name, file), CancelToken()));

        PdfReadPageController& reader = controller();
        runTask(reader.initStreamDirectData(ftp, QLatin1Char('/') + name, file.size(), shown, remote, 0,
                                            QStringLiteral("rev1"), std::make_shared<MemoryDataStore>()));
        ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return reader.renderService().getCachedImage(0, 400).has_value(); }));
        reader.onClose();
        drainEvents();

        const qint64 asked = ftp->asked;
        ftp->closeKeptTransfers();
        const int started = ftp->forwardReads().transfersStarted();
        RetrLog sent;
        ASSERT_TRUE(processEventsUntil([&] {
            sent = retrLines(state + QLatin1String(server.log), name);
            return sent.transfers >= started;
        })) << sent.transfers << " of " << started << " transfers logged";
        std::cout << server.name << ": opening a " << file.size() << "-byte scan asked " << ftp->reads << " reads, " << asked
                  << " bytes; " << sent.transfers << " transfers (" << ftp->forwardReads().transfersAborted()
                  << " stopped early) sent " << sent.bytes << '\n';
        EXPECT_GT(asked, 0);
        EXPECT_LT(started, pages) << "opening went to every page's object";
        constexpr qint64 queuedPerStoppedTransfer = 1536 * 1024;
        EXPECT_LE(sent.bytes, asked + asked / 10 + (started - 1) * queuedPerStoppedTransfer)
            << "the server sent far more than the reader asked for";
    }
    if (served == 0) {
        GTEST_SKIP() << "No FTP server: run scripts/services/ftp.sh or vsftpd.sh start and export its lines";
    }
}
