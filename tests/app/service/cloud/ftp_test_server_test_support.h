#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

// A scripted FTP server on 127.0.0.1 for the replies no real server gives: it answers
// every command with a sound default (USER 331, PASS 230, EPSV with a port of its own,
// RETR of `files`, MLSD and LIST of `listings`...) unless `replies` holds the verb.
// One control connection at a time; everything it received is kept for the test to read.
class ScriptedFtpServer {
public:
    ScriptedFtpServer();
    ~ScriptedFtpServer();

    quint16 port() const { return control_.serverPort(); }
    QString url(const QString& path = {}) const;

    QByteArray greeting = "220 Ready\r\n";
    QMap<QString, QByteArray> replies; // verb -> the whole reply, overriding the default
    QMap<QString, QByteArray> files;   // server path -> content (RETR, SIZE)
    QMap<QString, QByteArray> listings; // "MLSD /p" or "LIST /p" (the folder of the last CWD)
    bool mlsd = true;                   // MLSD answers 500 when false
    bool sizeSupported = true;
    qint64 dropAfter = -1; // RETR sends only this many bytes, then ends with 226 all the same
    bool dieAfterData = false; // after a transfer's bytes, both connections are cut, no reply

    QStringList lines;                 // every command line received, in order
    QMap<QString, QByteArray> stored;  // server path -> what STOR received
    int dataConnections = 0;

private:
    void accept();
    void onControl();
    void answer(const QString& line);
    void write(const QByteArray& reply);
    quint16 openData();
    void send(QByteArray bytes);
    void receiveInto(QString path);
    void startTransfer();

    QTcpServer control_;
    QTcpServer data_;
    QTcpSocket* session_ = nullptr;
    QTcpSocket* dataSocket_ = nullptr;
    QByteArray buffer_;
    QString cwd_ = QStringLiteral("/");
    qint64 rest_ = 0;
    std::function<void()> pendingTransfer_;
};
