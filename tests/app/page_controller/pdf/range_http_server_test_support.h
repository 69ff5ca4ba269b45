#pragma once

#include "app/service/cloud_interface.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QTcpServer>

#include <memory>

// A plain HTTP server of the test's own on 127.0.0.1 that serves one file and honours
// "Range: bytes=a-b", counting requests and the body bytes it sent.
class RangeHttpServer {
public:
    explicit RangeHttpServer(QByteArray file);
    QString address(const QString& path) const;

    int requests = 0;
    qint64 bytesSent = 0;
    // Answers every request with the whole file, as servers that ignore ranges do.
    bool ignoreRanges = false;

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    QByteArray file_;
};

// Reads remote paths as addresses of the server with ranged GET requests.
class HttpRangeCloud : public CloudInterface {
public:
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end) override;

private:
    QNetworkAccessManager network_;
};
