#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <utility>

// A plain HTTP/1.1 server of the test's own on 127.0.0.1 whose answers a test scripts:
// every complete request (head and Content-Length body) goes to the handler, and every
// request is recorded. A reply may stop after `sendBodyBytes` of its body and close, as
// a dropped connection does.
class ScriptedHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target; // "/path?query" as sent
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray& name) const; // case-insensitive, empty when absent
        bool hasHeader(const QByteArray& name) const;
    };
    struct Reply {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        qint64 sendBodyBytes = -1; // -1: all of it
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit ScriptedHttpServer(Handler handler = {});
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    QString baseAddress() const; // "http://127.0.0.1:<port>"
    quint16 port() const { return server_.serverPort(); }
    const QList<Request>& requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    Handler handler_;
    QList<Request> requests_;
};
