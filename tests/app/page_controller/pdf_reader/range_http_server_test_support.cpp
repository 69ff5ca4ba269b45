/*
 * Serves one in-memory file over local HTTP and reads byte ranges of it back through Qt's network
 * classes. The server answers each request head with the whole file or the requested part, while
 * its public switches alter the reply and its counters record the traffic. HttpRangeCloud is the
 * client side: it asks for one range and waits for the reply without blocking the event loop.
 */
#include "tests/app/page_controller/pdf_reader/range_http_server_test_support.h"

#include "platform/tarvo_error.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>

#include <qcoro/qcoronetworkreply.h>

RangeHttpServer::RangeHttpServer(QByteArray file) : file_(std::move(file))
{
    // No port is given, so the system picks a free one; address() must therefore ask the server
    // for it.
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // One buffer per connection, kept alive by the lambda that fills it, so bytes of
            // different clients do not mix.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // A head may arrive in pieces or several may arrive together, so each blank line
                // ends one request. Request bodies are not expected: their bytes would be taken as
                // the start of the next head.
                while (buffer->contains("\r\n\r\n")) {
                    const qsizetype end = buffer->indexOf("\r\n\r\n") + 4;
                    const QByteArray head = buffer->left(end);
                    buffer->remove(0, end);
                    ++requests;
                    qint64 from = 0;
                    qint64 to = file_.size() - 1;
                    bool ranged = false;
                    const QRegularExpressionMatch match =
                        QRegularExpression(QStringLiteral("[Rr]ange: bytes=(\\d+)-(\\d+)")).match(QString::fromLatin1(head));
                    if (match.hasMatch() && !ignoreRanges) {
                        from = match.captured(1).toLongLong();
                        // Both ends are included. For a file of 100 bytes, "bytes=90-200" is cut
                        // to 90-99 and sends 99 - 90 + 1 = 10 bytes.
                        to = std::min<qint64>(match.captured(2).toLongLong(), file_.size() - 1);
                        ranged = true;
                    }
                    const QByteArray body = file_.mid(from, to - from + 1);
                    QByteArray reply = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
                    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
                    if (ranged) {
                        reply += "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(to) + "/" +
                                 QByteArray::number(file_.size()) + "\r\n";
                    }
                    // Only the header changes; the body is sent as it is.
                    if (!contentEncoding.isEmpty()) {
                        reply += "Content-Encoding: " + contentEncoding + "\r\n";
                    }
                    reply += "Connection: keep-alive\r\n\r\n";
                    // Content-Length still announces the full body, so the client sees the
                    // connection end too early. For 100 bytes, 50 are sent and counted.
                    if (dropHalfway) {
                        const QByteArray half = body.left(body.size() / 2);
                        socket->write(reply + half);
                        bytesSent += half.size();
                        socket->flush();
                        socket->disconnectFromHost();
                        return;
                    }
                    socket->write(reply + body);
                    // Counts body bytes only, without the headers.
                    bytesSent += body.size();
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString RangeHttpServer::address(const QString& path) const
{
    // The path has no leading slash and does not select anything: every address leads to the same
    // file.
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(server_.serverPort()).arg(path);
}

QCoro::Task<QByteArray> HttpRangeCloud::readFileRange(QString remotePath, qint64 start, qint64 end)
{
    // The end is included, so start 0 and end 0 ask for one byte.
    if (start < 0 || end < start) {
        throw RangeError(QStringLiteral("Invalid range"));
    }
    QNetworkRequest request{QUrl(remotePath)};
    request.setRawHeader("Range", "bytes=" + QByteArray::number(start) + "-" + QByteArray::number(end));
    // Owning the reply here frees it on the throwing path as well.
    std::unique_ptr<QNetworkReply> reply(network_.get(request));
    co_await qCoro(reply.get()).waitForFinished();
    if (reply->error() != QNetworkReply::NoError) {
        throw StateError(reply->errorString());
    }
    // The status is not looked at: when the server ignores ranges, the caller gets the whole file.
    QByteArray body = reply->readAll();
    co_return body;
}
