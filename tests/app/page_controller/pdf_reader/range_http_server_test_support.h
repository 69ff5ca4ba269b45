#pragma once

#include "app/service/cloud/cloud_interface.h"
#include "platform/tarvo_error.h"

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
    // Announces the whole length, sends half the body and closes: a dropped connection.
    bool dropHalfway = false;
    // Sent as "Content-Encoding" when set; the file is then taken as already encoded.
    QByteArray contentEncoding;

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    QByteArray file_;
};

// A storage that only reads ranges: every other operation is refused.
class RangeOnlyCloud : public CloudInterface {
public:
    QCoro::Task<bool> connect(QString, QString, QString, CancelToken token = {}) override { co_return true; }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString, CancelToken token = {}) override { throw refused("listFiles"); co_return {}; }
    QCoro::Task<CloudFileInfo> getFileInfo(QString, CancelToken token = {}) override { throw refused("getFileInfo"); co_return {}; }
    QCoro::Task<bool> checkFileExist(QString, CancelToken token = {}) override { throw refused("checkFileExist"); co_return false; }
    QCoro::Task<> createFolder(QString, CancelToken token = {}) override { throw refused("createFolder"); co_return; }
    QCoro::Task<> uploadFile(QString, QString, CancelToken, Progress) override { throw refused("upload"); co_return; }
    QCoro::Task<> downloadFile(QString, QString, CancelToken, Progress) override { throw refused("download"); co_return; }
    QCoro::Task<QByteArray> downloadFileToBytes(QString, CancelToken token = {}) override { throw refused("download"); co_return {}; }
    QCoro::Task<> deleteFile(QString, CancelToken token = {}) override { throw refused("delete"); co_return; }
    QCoro::Task<> renameFile(QString, QString, CancelToken token = {}) override { throw refused("rename"); co_return; }

protected:
    QString connectorName() const override { return QStringLiteral("Range test storage"); }
    UnsupportedError refused(const char* operation) const
    {
        return UnsupportedError(connectorName() + QStringLiteral(" does not support ") + QLatin1String(operation));
    }
};

// Reads remote paths as addresses of the server with ranged GET requests.
class HttpRangeCloud : public RangeOnlyCloud {
public:
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override;

private:
    QNetworkAccessManager network_;
};
