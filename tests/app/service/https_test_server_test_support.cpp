/*
 * Serves HTTPS on the loopback address from the test's own event loop, so nothing is answered
 * unless the test keeps that loop running. The constructor loads the certificate and key and
 * starts listening; each accepted socket goes to serve(), which gathers bytes until a request is
 * complete, records it, sends the reply set at that moment and closes the connection.
 */
#include "tests/app/service/https_test_server_test_support.h"

#include "tests/support/test_paths.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <stdexcept>

namespace {

// Throws on a missing file, so the cause shows at once and not later as a failed handshake.
QByteArray readServerFixture(const QString& name)
{
    QFile file(fixturePath(QStringLiteral("tls/") + name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing TLS fixture");
    }
    return file.readAll();
}

} // namespace

HttpsTestServer::HttpsTestServer()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readServerFixture(QStringLiteral("localhost.crt")), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(readServerFixture(QStringLiteral("localhost.key")), QSsl::Ec, QSsl::Pem));
    // The server asks its clients for no certificate; the client's own check of the server is not
    // affected.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(configuration);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this]() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections_;
            serve(socket);
        }
    });
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    // baseAddress() reports the chosen one.
    if (!server_.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
}

HttpsTestServer::~HttpsTestServer() = default;

QString HttpsTestServer::baseAddress() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(server_.serverPort());
}

QSslConfiguration HttpsTestServer::trustingClientConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromData(readServerFixture(QStringLiteral("test_ca.crt")), QSsl::Pem));
    return configuration;
}

void HttpsTestServer::serve(QTcpSocket* socket)
{
    socket->setParent(&server_);
    // A request can arrive in several pieces, so the buffer has to outlive a single readyRead; it
    // is freed together with its socket.
    auto* buffer = new QByteArray;
    QObject::connect(socket, &QObject::destroyed, [buffer]() { delete buffer; });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        // A silent server keeps the bytes but records no request either, so targets() stays empty.
        if (end < 0 || silent_) {
            return;
        }
        const QByteArray head = buffer->left(end);
        qsizetype length = 0;
        // Splitting at "\n" leaves a "\r" on each line, which trimmed() removes. Without a
        // Content-Length header the body counts as empty.
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        // The 4 is the blank line's "\r\n\r\n". A head of 100 bytes with a body of 20 needs 124
        // bytes; until then the next readyRead tries again.
        if (buffer->size() < end + 4 + length) {
            return;
        }
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        targets_.append(requestLine.value(1));
        requests_.append({requestLine.value(0), requestLine.value(1), head, buffer->mid(end + 4, length)});
        buffer->clear();
        QByteArray response = "HTTP/1.1 " + QByteArray::number(reply_.status) + " Test\r\n";
        response += "Content-Type: application/json\r\nConnection: close\r\n" + reply_.extraHeaders;
        response += "Content-Length: " + QByteArray::number(reply_.body.size()) + "\r\n\r\n";
        response += reply_.body;
        socket->write(response);
        // Closes only after the pending bytes are written, so the reply is not cut short. The
        // disconnected signal then deletes the socket.
        socket->disconnectFromHost();
    });
}
