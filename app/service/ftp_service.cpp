/*
 * Tries an FTP sign-in: connect, greeting, USER, PASS if asked for, then CWD into the folder, each
 * step going ahead only after a fitting reply code. Commands and replies take strict turns on one
 * socket, which lives in the coroutine's frame and so outlasts the helpers that hold a bare
 * pointer to it. One deadline is shared by the reply reads.
 */
#include "app/service/ftp_service.h"

#include "app/service/ftp_mount_address.h"
#include "platform/tarvo_error.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <qcoro/qcoroabstractsocket.h>

#include <memory>
#include <optional>

namespace {

// A reply is at most this many lines of at most this many bytes: a hostile server
// cannot make the client hold more.
constexpr int ftpMaxReplyLines = 256;
constexpr qint64 ftpMaxLineBytes = 4096;

// The reply code of a whole (possibly multi-line) reply; none on a malformed reply, a
// closed connection or the deadline.
QCoro::Task<std::optional<int>> ftpReadReply(QTcpSocket* socket, QDeadlineTimer deadline)
{
    // Holds the code of the opening line, such as 220 from "220-Welcome"; while it is empty no
    // line has been accepted yet.
    QByteArray first;
    for (int lines = 0; lines < ftpMaxReplyLines;) {
        // Buffered lines are taken before the connection state is looked at, so a reply that
        // arrived just ahead of a close still counts.
        while (!socket->canReadLine()) {
            if (socket->bytesAvailable() > ftpMaxLineBytes || socket->state() != QAbstractSocket::ConnectedState) {
                co_return std::nullopt;
            }
            const qint64 left = deadline.remainingTime();
            if (left <= 0) {
                co_return std::nullopt;
            }
            const bool ready = co_await qCoro(socket).waitForReadyRead(std::chrono::milliseconds(left));
            if (!ready && !socket->canReadLine()) {
                co_return std::nullopt;
            }
        }
        // Trimming turns a bare "220 " into "220", which is why a three-character line can also
        // end the reply.
        const QByteArray line = socket->readLine(ftpMaxLineBytes + 1).trimmed();
        ++lines;
        if (line.size() < 3) {
            if (first.isEmpty()) {
                co_return std::nullopt;
            }
            // Short lines inside a multi-line reply are skipped, but they have already counted
            // towards the line limit.
            continue;
        }
        if (first.isEmpty()) {
            first = line.left(3);
            bool number = false;
            first.toInt(&number);
            if (!number) {
                co_return std::nullopt;
            }
        }
        // The last line repeats the code followed by a blank.
        if (line.startsWith(first) && (line.size() == 3 || line.at(3) == ' ')) {
            co_return first.toInt();
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> ftpCommand(QTcpSocket* socket, QByteArray line, QDeadlineTimer deadline)
{
    socket->write(line + "\r\n");
    co_return co_await ftpReadReply(socket, deadline);
}

bool ftpSafeArgument(const QString& text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'));
}

} // namespace

QCoro::Task<bool> FtpService::connect(QString address, QString account, QString password)
{
    FtpMountAddress parsed;
    try {
        parsed = FtpMountAddress::parse(address);
    } catch (const TarvoError&) {
        co_return false;
    }
    // A line break would let a value add commands of its own.
    if (!ftpSafeArgument(account) || !ftpSafeArgument(password) || !ftpSafeArgument(parsed.remotePath())) {
        co_return false;
    }
    // Started before connecting, so with 30 seconds a connect that takes 10 leaves 20 for all the
    // replies together.
    const QDeadlineTimer deadline(timeout_);
    auto socket = std::make_unique<QTcpSocket>();
    const bool connected = co_await qCoro(socket.get()).connectToHost(parsed.host, static_cast<quint16>(parsed.port),
                                                                       QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol, timeout_);
    if (!connected) {
        co_return false;
    }
    const std::optional<int> greeting = co_await ftpReadReply(socket.get(), deadline);
    if (!greeting || *greeting != 220) {
        co_return false;
    }
    const QString user = account.isEmpty() ? QStringLiteral("anonymous") : account;
    std::optional<int> reply = co_await ftpCommand(socket.get(), "USER " + user.toUtf8(), deadline);
    // 331 asks for a password; a server that answers USER with 230 has signed in already, and PASS
    // is not sent.
    if (reply && *reply == 331) {
        reply = co_await ftpCommand(socket.get(), "PASS " + password.toUtf8(), deadline);
    }
    if (!reply || *reply != 230) {
        co_return false;
    }
    reply = co_await ftpCommand(socket.get(), "CWD " + parsed.remotePath().toUtf8(), deadline);
    const bool opened = reply && *reply == 250;
    socket->write("QUIT\r\n");
    // The answer to QUIT is not awaited; flushing tries to send the command before the socket is
    // destroyed on return.
    socket->flush();
    socket->disconnectFromHost();
    co_return opened;
}
