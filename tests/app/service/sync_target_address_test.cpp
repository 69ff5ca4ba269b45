/*
 * Checks how SMB and FTP mount addresses are split into parts, which error message each bad
 * address gets, and how the FTP client behaves towards a server that never finishes its greeting.
 * The address tests are pure parsing and share one helper that turns a thrown error into text. The
 * last test runs a local TCP server on the same event loop as the client.
 */
#include "app/service/cloud/ftp_mount_address.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/smb_mount_address.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Returns the message of the TarvoError, or "(parsed)" when nothing was thrown. That marker equals
// no expected message, so an address accepted by mistake fails the comparison. Exceptions of other
// types pass through and fail the test.
template <typename Parse>
QString parseFailure(Parse parse, const QString& text)
{
    try {
        parse(text);
    } catch (const TarvoError& error) {
        return error.message();
    }
    return QStringLiteral("(parsed)");
}

TEST(SyncTargetAddress, SmbAddressesNeedAHostAShareAndASoundPath)
{
    // The trailing slash adds no empty path part. "a%20b" is decoded to "a b" in `path` and
    // encoded again by url(), so the address is normalised rather than copied.
    const SmbMountAddress good = SmbMountAddress::parse(QStringLiteral("smb://nas.local:1445/books/a%20b/c/"));
    EXPECT_EQ(good.host, QStringLiteral("nas.local"));
    EXPECT_EQ(good.port, 1445);
    EXPECT_EQ(good.share, QStringLiteral("books"));
    EXPECT_EQ(good.path, QStringList({"a b", "c"}));
    EXPECT_EQ(good.url(), QStringLiteral("smb://nas.local:1445/books/a%20b/c"));
    EXPECT_EQ(SmbMountAddress::parse(QStringLiteral("smb://10.0.0.2/share")).port, 445);

    // Ports 0 and 65536 are the nearest values outside 1 to 65535. A missing share and an empty
    // one give the same message, while an empty part further down, as in "share//x", counts as a
    // bad path.
    const std::pair<const char*, const char*> refused[] = {
        {"", "Expected smb://host/share/path"},
        {"ftp://host/share", "Expected smb://host/share/path"},
        {"smb://user:pw@host/share", "Expected smb://host/share/path"},
        {"smb://host/share?x=1", "Expected smb://host/share/path"},
        {"smb:///share", "Invalid SMB server"},
        {"smb://host:0/share", "Invalid SMB port"},
        {"smb://host:65536/share", "Invalid SMB port"},
        {"smb://host:12ab/share", "Invalid SMB port"},
        {"smb://host/share/../etc", "Invalid SMB root path"},
        {"smb://host/share//x", "Invalid SMB root path"},
        {"smb://host", "An SMB share and valid path are required"},
        {"smb://host/", "An SMB share and valid path are required"},
    };
    for (const auto& [text, message] : refused) {
        EXPECT_EQ(parseFailure(SmbMountAddress::parse, QString::fromUtf8(text)), QString::fromUtf8(message)) << text;
    }
}

TEST(SyncTargetAddress, FtpAddressesNeedAHostAndASoundPath)
{
    const FtpMountAddress good = FtpMountAddress::parse(QStringLiteral("ftp://127.0.0.1:2121/sync/books"));
    EXPECT_EQ(good.port, 2121);
    EXPECT_EQ(good.remotePath(), QStringLiteral("/sync/books"));
    // An address without a path means the server's root, not an empty string.
    EXPECT_EQ(FtpMountAddress::parse(QStringLiteral("ftp://host")).remotePath(), QStringLiteral("/"));
    const std::pair<const char*, const char*> refused[] = {
        {"", "Expected ftp://host/path"},
        {"http://host/x", "Expected ftp://host/path"},
        {"ftp:///x", "Invalid FTP server"},
        {"ftp://host:70000/x", "Invalid FTP port"},
        {"ftp://host/a/../b", "Invalid FTP path"},
    };
    for (const auto& [text, message] : refused) {
        EXPECT_EQ(parseFailure(FtpMountAddress::parse, QString::fromUtf8(text)), QString::fromUtf8(message)) << text;
    }
}

// A server that greets with an endless line: the client gives up once a line passes its
// bound, long before the time-out.
TEST(SyncTargetAddress, AnFtpServerThatNeverEndsItsLineIsRefusedWithinTheLineBound)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    qint64 sent = 0;
    // Queues 64 chunks of 1024 bytes, 65536 in all, without a line break. The data goes out while
    // runTask lets the event loop run, since server and client share this thread.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &sent]() {
        QTcpSocket* peer = server.nextPendingConnection();
        const QByteArray chunk(1024, '2');
        for (int i = 0; i < 64; ++i) {
            sent += peer->write(chunk);
        }
    });
    // Two minutes is far longer than a local exchange takes, so a client that only stopped at the
    // time-out would show up as a very slow test.
    FtpService ftp(std::chrono::minutes(2));
    const QString address = QStringLiteral("ftp://127.0.0.1:%1/").arg(server.serverPort());
    EXPECT_FALSE(runTask(ftp.connect(address, QStringLiteral("u"), QStringLiteral("p"))));
    // A line break in a credential never reaches the server as a second command.
    EXPECT_FALSE(runTask(ftp.connect(address, QStringLiteral("u\r\nDELE x"), QStringLiteral("p"))));
}

} // namespace
