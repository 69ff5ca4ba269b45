/*
 * A small HTTP server answers from a scripted handler. The constructor starts listening and passes
 * each new connection to serve, which gathers bytes until a request is complete, records it, asks
 * the handler and writes the reply. All of this runs in signal handlers, so an event loop has to
 * be running in the server's thread. A connection stays open for further requests unless a reply
 * is scripted to break off.
 */
#include "tests/app/service/scripted_http_server_test_support.h"

#include <QTcpSocket>

#include <memory>
#include <stdexcept>

QByteArray ScriptedHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Tells a header sent with an empty value from one that is absent, which header() answers alike.
bool ScriptedHttpServer::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : handler_(std::move(handler))
{
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this]() {
        // Several connections may be waiting when the signal arrives, so the queue is emptied.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            serve(socket);
        }
    });
    // Port 0 lets the system pick a free port, so the address has to be read from baseAddress()
    // afterwards.
    if (!server_.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
}

QString ScriptedHttpServer::baseAddress() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

void ScriptedHttpServer::serve(QTcpSocket* socket)
{
    socket->setParent(&server_);
    // Each connection has its own buffer, kept alive by the readyRead lambda, because a request
    // may arrive in pieces.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
        buffer->append(socket->readAll());
        // One read may also bring several requests, so the loop goes on until what is left is
        // incomplete.
        for (;;) {
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            Request request;
            // Splitting at "\n" leaves a "\r" on each line, which the trimming below removes.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0) {
                    const QByteArray name = lines[i].left(colon).trimmed();
                    const QByteArray value = lines[i].mid(colon + 1).trimmed();
                    request.headers.append({name, value});
                    if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
                        length = value.toLongLong();
                    }
                }
            }
            // The 4 is the blank line "\r\n\r\n". With a head of 50 bytes and a body of 10,
            // nothing happens before 64 bytes are there; the buffer stays untouched and the head
            // is parsed again at the next read.
            if (buffer->size() < end + 4 + length) {
                return;
            }
            request.body = buffer->mid(end + 4, length);
            buffer->remove(0, end + 4 + length);
            requests_.append(request);
            const Reply reply = handler_ ? handler_(request) : Reply{404, {}, {}, -1};
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
            bool hasLength = false;
            for (const auto& [name, value] : reply.headers) {
                head += name + ": " + value + "\r\n";
                hasLength = hasLength || name.compare("content-length", Qt::CaseInsensitive) == 0;
            }
            // A Content-Length from the script is sent as it is, so a test can announce a length
            // that differs from the body.
            if (!hasLength) {
                head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            }
            head += "\r\n";
            // The head still announces the full body unless the script says otherwise, so with 10
            // bytes of body and sendBodyBytes at 4 the client sees the connection end 6 bytes
            // early.
            if (reply.sendBodyBytes >= 0) {
                socket->write(head + reply.body.left(reply.sendBodyBytes));
                socket->flush();
                socket->disconnectFromHost();
                return;
            }
            socket->write(head + (request.method == "HEAD" ? QByteArray() : reply.body));
        }
    });
}
