#pragma once

// Real peers of the LAN import server: curl as a separate process, and a raw socket of
// this thread for what curl will not send (a head that never ends, a body that stalls).
#include "tests/support/async_test.h"

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>

#include <optional>

namespace lan_test {

struct HttpReply {
    int status = 0;
    QByteArray head; // the final answer's status line and headers
    QByteArray body;
    bool sawContinue = false;
    QByteArray raw;

    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            if (colon > 0 && trimmed.left(colon).toLower() == name.toLower()) {
                return trimmed.mid(colon + 1).trimmed();
            }
        }
        return {};
    }
};

// Splits what came back into interim answers, the final head and the body.
inline HttpReply parseReply(const QByteArray& raw)
{
    HttpReply reply;
    reply.raw = raw;
    QByteArray rest = raw;
    while (true) {
        const qsizetype end = rest.indexOf("\r\n\r\n");
        if (end < 0 || !rest.startsWith("HTTP/1.1 ")) {
            return reply;
        }
        const QByteArray head = rest.left(end);
        rest = rest.mid(end + 4);
        const int status = head.mid(9, 3).toInt();
        if (status >= 100 && status < 200) {
            reply.sawContinue = reply.sawContinue || status == 100;
            continue;
        }
        reply.status = status;
        reply.head = head;
        reply.body = rest;
        return reply;
    }
}

// curl with the given arguments; the event loop runs meanwhile, so the server answers.
class Curl {
public:
    explicit Curl(QStringList arguments)
    {
        process_.setProgram(QStringLiteral("curl"));
        process_.setArguments(QStringList{"-s", "-S", "-i", "--http1.1", "--noproxy", "*", "--max-time", "60"} +
                              arguments);
        process_.start();
    }
    ~Curl()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    QProcess& process() { return process_; }
    HttpReply wait()
    {
        processEventsUntil([this]() { return process_.state() == QProcess::NotRunning; });
        return parseReply(process_.readAllStandardOutput());
    }

private:
    QProcess process_;
};

inline HttpReply curl(QStringList arguments)
{
    Curl run(std::move(arguments));
    return run.wait();
}

// A socket of this thread that sends what it is given and collects the answer. The
// hostile peers are modes of it: many left idle (a flood of one address, bound as
// `source`), or a body sent a byte at a time.
class RawClient {
public:
    explicit RawClient(quint16 port, const QString& host = QStringLiteral("127.0.0.1"), const QString& source = {})
    {
        if (!source.isEmpty()) {
            socket_.bind(QHostAddress(source));
        }
        socket_.connectToHost(host, port);
        processEventsUntil([this]() {
            return socket_.state() == QAbstractSocket::ConnectedState || socket_.state() == QAbstractSocket::UnconnectedState;
        });
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this]() { received_ += socket_.readAll(); });
    }
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray& bytes)
    {
        socket_.write(bytes);
        socket_.flush();
    }
    // Until the server has closed its side (or the deadline that only catches a hang).
    HttpReply waitForClose()
    {
        processEventsUntil([this]() { return socket_.state() == QAbstractSocket::UnconnectedState; });
        received_ += socket_.readAll();
        return parseReply(received_);
    }
    void close() { socket_.abort(); }
    QTcpSocket& socket() { return socket_; }

private:
    QTcpSocket socket_;
    QByteArray received_;
};

} // namespace lan_test
