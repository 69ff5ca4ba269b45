#pragma once

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QSslServer>
#include <QString>

// A small HTTPS server of the test's own on 127.0.0.1, with the committed test
// certificate. It answers every request with the current reply and records the request
// targets ("/path?query"). A silent server accepts and never answers.
class HttpsTestServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray extraHeaders; // header lines, each ending in "\r\n"
    };

    HttpsTestServer();
    ~HttpsTestServer();

    QString baseAddress() const; // "https://127.0.0.1:<port>"
    void setReply(Reply reply) { reply_ = std::move(reply); }
    void setSilent(bool silent) { silent_ = silent; }
    struct Request {
        QByteArray method;
        QByteArray target;
        QByteArray head; // the request line and headers as sent
        QByteArray body;
    };

    const QList<QByteArray>& targets() const { return targets_; }
    const QList<Request>& requests() const { return requests_; }
    int connections() const { return connections_; }

    // A client configuration that trusts the test authority, checks left on.
    static QSslConfiguration trustingClientConfiguration();

private:
    void serve(QTcpSocket* socket);

    QSslServer server_;
    Reply reply_;
    bool silent_ = false;
    QList<QByteArray> targets_;
    QList<Request> requests_;
    int connections_ = 0;
};
