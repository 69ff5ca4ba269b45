/*
 * Runs FtpClient against a ScriptedFtpServer and compares the exact failure texts, the bytes
 * received and the command lines the server recorded. Most tests script greetings, replies, files
 * or listings first, then connect, because connecting already exchanges the greeting, login, TYPE
 * and OPTS. runTask gives a coroutine's result, while errorTextOf gives its failure as text, or
 * "(succeeded)". The recorded lines also show what was not sent, such as a refused command or a
 * needless fallback.
 */
#include "app/errors/ftp_exception.h"
#include "app/service/cloud/ftp_client.h"
#include "tests/app/service/cloud/ftp_test_server_test_support.h"
#include "tests/app/service/cloud/cloud_test_support.h"
#include "tests/support/async_test.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

FtpMountAddress addressOf(const ScriptedFtpServer& server)
{
    return FtpMountAddress::parse(server.url());
}

// Joins both steps in one task, so a failure of either one reaches the caller's single
// errorTextOf. The address and path are copied into the coroutine, but the client is a reference
// and must outlive the task.
QCoro::Task<> connectAndList(FtpClient& client, FtpMountAddress address, QString path)
{
    co_await client.connect(address, QStringLiteral("u"), QStringLiteral("p"));
    co_await client.list(path);
}

// Connects, then gathers the chunks of one transfer in the order they arrive. A failure at either
// step leaves through the task, and the bytes gathered so far are dropped with it. Without a
// length the transfer runs to the end of the file.
QCoro::Task<QByteArray> receiveAll(FtpClient& client, FtpMountAddress address, QString line, qint64 start,
                                   std::optional<qint64> length)
{
    co_await client.connect(address, QStringLiteral("u"), QStringLiteral("p"));
    QByteArray bytes;
    const FtpClient::Chunk collect = [&bytes](const QByteArray& chunk) { bytes += chunk; };
    co_await client.receive(line, collect, start, length);
    co_return bytes;
}

TEST(FtpClient, GreetingsAndLoginsFollowTheirReplies)
{
    // The 120 reply is only preliminary, so login waits for the 220 after it. An empty account
    // becomes "anonymous", and then an empty password becomes "anonymous@"; for "bob" an empty
    // password is sent as it is, leaving "PASS " with its blank. In the long greeting neither "
    // 220 inside" nor "220-more" ends the reply.
    const struct {
        QByteArray greeting;
        const char* account;
        const char* password;
        const char* failure; // nullptr: logged in
        // Compared for failures too: an empty list means that the greeting alone ended the
        // attempt, before USER was sent.
        QStringList sent;
    } cases[] = {
        {"120 Soon\r\n220 Ready\r\n", "", "", nullptr,
         {"USER anonymous", "PASS anonymous@", "TYPE I", "OPTS UTF8 ON"}},
        {"220 Ready\r\n", "", "secret", nullptr, {"USER anonymous", "PASS secret", "TYPE I", "OPTS UTF8 ON"}},
        {"220 Ready\r\n", "bob", "", nullptr, {"USER bob", "PASS ", "TYPE I", "OPTS UTF8 ON"}},
        {"421 Too many users\r\n", "bob", "pw", "FTP connect failed (421)", {}},
        {"220-Welcome\r\n 220 inside\r\n220-more\r\n220 Ready\r\n", "bob", "pw", nullptr,
         {"USER bob", "PASS pw", "TYPE I", "OPTS UTF8 ON"}},
        {"22 Ready\r\n", "bob", "pw", "FormatException: Invalid FTP reply", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.greeting.toStdString());
        ScriptedFtpServer server;
        server.greeting = c.greeting;
        FtpClient client;
        const QString failure = errorTextOf(client.connect(addressOf(server), QLatin1String(c.account), QLatin1String(c.password)));
        EXPECT_EQ(failure, c.failure ? QLatin1String(c.failure) : QLatin1String("(succeeded)"));
        EXPECT_EQ(server.lines, c.sent);
    }
}

TEST(FtpClient, MultiLineRepliesEndOnlyAtTheirCodeAndABlank)
{
    ScriptedFtpServer server;
    // The second line has the right code but starts with a blank, and the third has a hyphen after
    // the code. Only "211 End" may finish the reply; stopping earlier would leave lines behind to
    // be read as the answer to the next command.
    server.replies[QStringLiteral("NOOP")] = "211-Status\r\n 211 inside\r\n211-more\r\n211 End\r\n";
    FtpClient client;
    runTask(client.connect(addressOf(server), QStringLiteral("u"), QStringLiteral("p")));
    const FtpClient::Reply reply = runTask(client.command(QStringLiteral("NOOP"), {211}));
    EXPECT_EQ(reply.code, 211);
    // The text keeps each line with its code; CR LF becomes a single LF, and none follows the last
    // line.
    EXPECT_EQ(reply.text, QStringLiteral("211-Status\n 211 inside\n211-more\n211 End"));
}

// OPTS UTF8 ON is the last command of connecting and is optional, so 502 and 550 still leave a
// usable session. 421 announces that the server is closing the connection, so connecting fails.
TEST(FtpClient, OptsRefusalsGoOnButAClosingOneEndsTheSession)
{
    for (const auto& [reply, failure] : std::initializer_list<std::pair<QByteArray, const char*>>{
             {"502 No\r\n", "(succeeded)"}, {"550 No\r\n", "(succeeded)"}, {"421 Bye\r\n", "FTP OPTS failed (421)"}}) {
        ScriptedFtpServer server;
        server.replies[QStringLiteral("OPTS")] = reply;
        FtpClient client;
        EXPECT_EQ(errorTextOf(client.connect(addressOf(server), QStringLiteral("u"), QStringLiteral("p"))), QLatin1String(failure))
            << reply.toStdString();
    }
}

// A command ends at its line break, so the name "a\nDELE b" would otherwise put a second command
// on the control connection. The argument is refused before anything is written.
TEST(FtpClient, CommandsWithLineBreaksOrNulNeverReachTheServer)
{
    ScriptedFtpServer server;
    FtpClient client;
    runTask(client.connect(addressOf(server), QStringLiteral("u"), QStringLiteral("p")));
    // Counted after login, so the set-up commands do not matter.
    const qsizetype before = server.lines.size();
    for (const QString& name : {QStringLiteral("a\nDELE b"), QStringLiteral("a\rb"), QStringLiteral("a") + QChar(u'\0')}) {
        EXPECT_EQ(errorTextOf(client.size(QStringLiteral("/") + name)),
                  QLatin1String("FormatException: Invalid FTP command argument"));
    }
    // Lets pending socket events run first; without this the count could match merely because the
    // server had not yet read what was sent.
    drainEvents();
    EXPECT_EQ(server.lines.size(), before);
}

TEST(FtpClient, PassiveModeAlwaysConnectsToTheControlPeer)
{
    const QByteArray content = "0123456789";
    // 500 and 522 lead on to PASV and the download succeeds. A 229 with port 0 or without its
    // bracketed part is a format fault, and 421 ends the attempt; none of these three tries PASV
    // instead.
    const struct {
        QByteArray epsv; // empty: the server's own EPSV
        const char* failure;
    } cases[] = {
        {{}, nullptr},
        {"500 No EPSV\r\n", nullptr}, // PASV names 192.0.2.1; the data still comes from 127.0.0.1
        {"522 Use IPv4\r\n", nullptr},
        {"229 Entering Extended Passive Mode (|||0|)\r\n", "FormatException: Invalid FTP data port"},
        {"229 Entering Extended Passive Mode\r\n", "FormatException: Invalid FTP EPSV reply"},
        {"421 Closing\r\n", "FTP EPSV failed (421)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.epsv.toStdString());
        ScriptedFtpServer server;
        server.files[QStringLiteral("/f")] = content;
        // An empty scripted reply means no answer at all, as CloseEndsAWaitAtOnce uses it, so an
        // empty case must leave the server's own EPSV in place.
        if (!c.epsv.isEmpty()) {
            server.replies[QStringLiteral("EPSV")] = c.epsv;
        }
        FtpClient client;
        try {
            EXPECT_EQ(runTask(receiveAll(client, addressOf(server), QStringLiteral("RETR /f"), 0, std::nullopt)), content);
            // Reached only when nothing was thrown, so a case that should fail but succeeds is
            // caught here. The opposite mistake compares the error with "(none)" below.
            EXPECT_EQ(c.failure, nullptr);
        } catch (const TarvoError& error) {
            EXPECT_EQ(error.toString(), QLatin1String(c.failure ? c.failure : "(none)"));
        }
    }
}

TEST(FtpClient, RangesSkipWithoutRestAndStopAtTheirLength)
{
    QByteArray content;
    // The repeating alphabet makes a wrong offset visible: byte 100'000 is 'e', since 100'000 % 26
    // is 4, and a start one byte off would begin with another letter.
    for (int i = 0; i < 300'000; ++i) {
        content.append(char('a' + i % 26));
    }
    for (const bool rest : {true, false}) {
        SCOPED_TRACE(rest ? "REST" : "no REST");
        ScriptedFtpServer server;
        server.files[QStringLiteral("/big")] = content;
        // Without REST the data starts at byte 0, so the client has to drop 100'000 bytes itself,
        // pass on 70'000 and stop at 170'000 of the 300'000.
        if (!rest) {
            server.replies[QStringLiteral("REST")] = "502 No REST\r\n";
        }
        FtpClient client;
        // The range straddles the chunks the data connection brings.
        EXPECT_EQ(runTask(receiveAll(client, addressOf(server), QStringLiteral("RETR /big"), 100'000, 70'000)),
                  content.mid(100'000, 70'000));
        // Both runs send REST exactly once: it is tried even where it will be refused, and not
        // repeated after the refusal.
        EXPECT_EQ(server.lines.filter(QStringLiteral("REST")), QStringList{QStringLiteral("REST 100000")});
    }
    ScriptedFtpServer refused;
    refused.files[QStringLiteral("/f")] = content;
    // Unlike 502, a 550 does not say that the command is unknown, so the read fails instead of
    // skipping the first 10 bytes.
    refused.replies[QStringLiteral("REST")] = "550 Nope\r\n";
    FtpClient client;
    EXPECT_EQ(errorTextOf(receiveAll(client, addressOf(refused), QStringLiteral("RETR /f"), 10, 5)),
              QLatin1String("FTP REST failed (550)"));
}

TEST(FtpClient, ListingsFallBackToListOnlyWhenMlsdIsUnknown)
{
    ScriptedFtpServer server;
    server.mlsd = false;
    // The "total 2" line gives no entry, and the blank inside "a b.cbz" belongs to the name, so
    // two entries remain.
    server.listings[QStringLiteral("LIST /Books")] =
        "total 2\r\ndrwxr-xr-x 2 u g 4096 Jan 5 2021 Comics\r\n-rw-r--r-- 1 u g 10 Jan 5 2021 a b.cbz\r\n";
    FtpClient client;
    runTask(client.connect(addressOf(server), QStringLiteral("u"), QStringLiteral("p")));
    const QList<FtpEntry> entries = runTask(client.list(QStringLiteral("/Books")));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries[0].isDirectory);
    EXPECT_EQ(entries[1].name, QLatin1String("a b.cbz"));
    EXPECT_TRUE(server.lines.contains(QStringLiteral("CWD /Books")));

    ScriptedFtpServer missing;
    // MLSD is known here and the folder is what fails, so the error has to reach the caller. A
    // second try with LIST would hide it.
    missing.replies[QStringLiteral("MLSD")] = "550 No such folder\r\n";
    FtpClient other;
    EXPECT_EQ(errorTextOf(connectAndList(other, addressOf(missing), QStringLiteral("/gone"))), QLatin1String("FTP MLSD failed (550)"));
    EXPECT_FALSE(missing.lines.contains(QStringLiteral("LIST")));
}

// Three answers about size stay distinct: an empty file gives 0, a missing one fails with 550, and
// a server without SIZE gives no value. The last is switched on the same open connection.
TEST(FtpClient, SizesAndEmptyUploads)
{
    ScriptedFtpServer server;
    server.files[QStringLiteral("/empty")] = QByteArray();
    FtpClient client;
    runTask(client.connect(addressOf(server), QStringLiteral("u"), QStringLiteral("p")));
    EXPECT_EQ(runTask(client.size(QStringLiteral("/empty"))), std::optional<qint64>(0));
    EXPECT_EQ(errorTextOf(client.size(QStringLiteral("/gone"))), QLatin1String("FTP SIZE failed (550)"));
    server.sizeSupported = false;
    EXPECT_EQ(runTask(client.size(QStringLiteral("/empty"))), std::nullopt);

    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("empty"));
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement, before the upload reads it.
    QFile(local).open(QIODevice::WriteOnly);
    QList<std::pair<qint64, qint64>> progress;
    runTask(client.upload(QStringLiteral("/up"), local, [&progress](qint64 done, qint64 total) { progress.append({done, total}); }));
    // An empty upload still reports once, with 0 of 0, so a listener hears that it is done.
    EXPECT_EQ(progress, (QList<std::pair<qint64, qint64>>{{0, 0}}));
    // Checked before the content, because value() also gives an empty array for a path that was
    // never stored.
    EXPECT_TRUE(server.stored.contains(QStringLiteral("/up")));
    EXPECT_TRUE(server.stored.value(QStringLiteral("/up")).isEmpty());
}

TEST(FtpClient, CloseEndsAWaitAtOnce)
{
    ScriptedFtpServer server;
    server.replies[QStringLiteral("NOOP")] = QByteArray(); // never answered
    // The long time-out makes sure that close(), and not an expired wait, ends the command below.
    FtpClient client(std::chrono::minutes(5));
    runTask(client.connect(addressOf(server), QStringLiteral("u"), QStringLiteral("p")));
    // Posted before the command starts but run only once events are processed, so it closes the
    // client while the command is waiting for its reply.
    QTimer::singleShot(0, [&client]() { client.close(); });
    const QString failure = errorTextOf(client.command(QStringLiteral("NOOP"), {200}));
    EXPECT_TRUE(failure.contains(QLatin1String("FTP control connection closed"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QLatin1String("127.0.0.1"))) << failure.toStdString();
    // A command on a client already closed fails with a text of its own, without "control",
    // instead of waiting for a reply.
    EXPECT_TRUE(errorTextOf(client.command(QStringLiteral("NOOP"), {200})).contains(QLatin1String("FTP connection closed")));
}

// An endless greeting line is refused within the line bound, whatever the time-out.
TEST(FtpClient, AnEndlessReplyLineStopsAtItsBound)
{
    ScriptedFtpServer server;
    // A mebibyte of '2' without a line break: waiting for the line's end would hold on to all of
    // it.
    server.greeting = QByteArray(1 << 20, '2');
    FtpClient client(std::chrono::minutes(5));
    EXPECT_EQ(errorTextOf(client.connect(addressOf(server), QStringLiteral("u"), QStringLiteral("p"))),
              QLatin1String("FormatException: Invalid FTP reply"));
}

} // namespace
