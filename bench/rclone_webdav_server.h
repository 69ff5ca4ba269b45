#pragma once

// One `rclone serve webdav` on 127.0.0.1 over a folder, with basic authentication, for the
// benchmarks that compare our WebDAV reads with rclone's and curl's.
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <string>

struct RcloneWebdavServer {
    QProcess process;
    QString base;
    std::string error;

    // Fills base ("http://127.0.0.1:PORT/") once the server answers, else error.
    void start(const QString& root, const QString& user, const QString& password)
    {
        quint16 port = 0;
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port = probe.serverPort();
        }
        process.start(QStringLiteral("rclone"), {QStringLiteral("serve"), QStringLiteral("webdav"), root,
                                                 QStringLiteral("--addr"), QStringLiteral("127.0.0.1:%1").arg(port),
                                                 QStringLiteral("--user"), user, QStringLiteral("--pass"), password,
                                                 QStringLiteral("--config"), QStringLiteral("/dev/null")});
        for (int i = 0; i < 100; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(100)) {
                base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
                return;
            }
            QThread::msleep(100);
        }
        error = "rclone did not come up";
    }
    ~RcloneWebdavServer()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
};
