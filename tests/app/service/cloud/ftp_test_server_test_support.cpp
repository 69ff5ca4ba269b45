/*
 * Plays a fixed dialogue over two listeners: command lines arriving on the control socket are
 * split, logged and answered one by one, and file or listing bytes travel over a separate data
 * socket. A passive command opens a new data port. A transfer command only stores a closure,
 * because the client may connect before or after it. The closure runs once both it and a data
 * socket are present. The working folder and restart offset persist between commands.
 */
#include "tests/app/service/cloud/ftp_test_server_test_support.h"

ScriptedFtpServer::ScriptedFtpServer()
{
    control_.listen(QHostAddress::LocalHost);
    QObject::connect(&control_, &QTcpServer::newConnection, &control_, [this]() { accept(); });
    QObject::connect(&data_, &QTcpServer::newConnection, &data_, [this]() {
        dataSocket_ = data_.nextPendingConnection();
        ++dataConnections;
        QObject::connect(dataSocket_, &QIODevice::readyRead, dataSocket_, [this, socket = dataSocket_]() {
            if (pendingTransfer_ == nullptr) {
                socket->readAll(); // a STOR that has not started yet keeps its bytes queued
            }
        });
        startTransfer();
    });
}

ScriptedFtpServer::~ScriptedFtpServer() = default;

QString ScriptedFtpServer::url(const QString& path) const
{
    // The path goes in last, so a sequence such as %20 inside it is not taken for a placeholder.
    // It must bring its own leading slash, as nothing separates it from the port.
    return QStringLiteral("ftp://127.0.0.1:%1%2").arg(port()).arg(path);
}

void ScriptedFtpServer::accept()
{
    session_ = control_.nextPendingConnection();
    QObject::connect(session_, &QIODevice::readyRead, session_, [this]() { onControl(); });
    session_->write(greeting);
}

void ScriptedFtpServer::write(const QByteArray& reply)
{
    if (session_) {
        session_->write(reply);
    }
}

void ScriptedFtpServer::onControl()
{
    buffer_ += session_->readAll();
    // TCP may split or join commands, so only complete lines are taken and the tail waits for the
    // next read: "USER a\r\nPA" yields one line and leaves "PA" in the buffer.
    for (qsizetype end = buffer_.indexOf("\r\n"); end >= 0; end = buffer_.indexOf("\r\n")) {
        const QString line = QString::fromUtf8(buffer_.left(end));
        buffer_.remove(0, end + 2);
        lines.append(line);
        answer(line);
    }
}

quint16 ScriptedFtpServer::openData()
{
    // A listener that is already listening cannot listen again, so it is closed first. With no
    // port given, the system picks a free one.
    data_.close();
    data_.listen(QHostAddress::LocalHost);
    return data_.serverPort();
}

void ScriptedFtpServer::startTransfer()
{
    if (dataSocket_ && pendingTransfer_) {
        // Moved out and cleared before the call, so a closure runs only once. A moved-from
        // std::function is in an unspecified state, hence the explicit null.
        const auto transfer = std::move(pendingTransfer_);
        pendingTransfer_ = nullptr;
        transfer();
    }
}

void ScriptedFtpServer::send(QByteArray bytes)
{
    write("150 Opening data connection\r\n");
    pendingTransfer_ = [this, bytes]() {
        QTcpSocket* socket = dataSocket_;
        // Released here so that the next transfer waits for a connection of its own.
        dataSocket_ = nullptr;
        // Connected before the socket is closed, since a transfer with no bytes can disconnect at
        // once and its 226 would be lost.
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this, socket]() {
            write("226 Transfer complete\r\n");
            socket->deleteLater();
        });
        socket->write(bytes);
        if (dieAfterData) {
            socket->flush();
            // Aborting the data socket fires the handler above, which queues a 226; aborting the
            // control socket right after discards it unsent.
            socket->abort();
            session_->abort();
            return;
        }
        socket->disconnectFromHost();
    };
    startTransfer();
}

void ScriptedFtpServer::receiveInto(QString path)
{
    write("150 Ready to receive\r\n");
    pendingTransfer_ = [this, path]() {
        QTcpSocket* socket = dataSocket_;
        dataSocket_ = nullptr;
        // Assignment replaces what an earlier upload left under this path and creates the entry
        // even when nothing has arrived.
        stored[path] = socket->readAll();
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, path]() { stored[path] += socket->readAll(); });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this, socket, path]() {
            stored[path] += socket->readAll();
            write("226 Stored\r\n");
            socket->deleteLater();
        });
    };
    startTransfer();
}

void ScriptedFtpServer::answer(const QString& line)
{
    const QString verb = line.section(QLatin1Char(' '), 0, 0).toUpper();
    // Everything after the first space is kept, so "STOR /a b.txt" gives "/a b.txt".
    const QString argument = line.section(QLatin1Char(' '), 1);
    // Keys must be upper case to match. An override also skips the default's side effects: a
    // scripted CWD leaves the folder unchanged, a scripted RETR starts no transfer.
    if (replies.contains(verb)) {
        const QByteArray reply = replies.value(verb);
        // A passive reply of the script still gets a listener, so its port can be reached.
        if (verb == QLatin1String("EPSV") || verb == QLatin1String("PASV")) {
            openData();
        }
        write(reply);
        return;
    }
    if (verb == QLatin1String("USER")) {
        write("331 Password required\r\n");
    } else if (verb == QLatin1String("PASS")) {
        write("230 Logged in\r\n");
    } else if (verb == QLatin1String("TYPE") || verb == QLatin1String("OPTS")) {
        write("200 OK\r\n");
    } else if (verb == QLatin1String("CWD")) {
        cwd_ = argument;
        write("250 OK\r\n");
    } else if (verb == QLatin1String("EPSV")) {
        write(QStringLiteral("229 Entering Extended Passive Mode (|||%1|)\r\n").arg(openData()).toUtf8());
    } else if (verb == QLatin1String("PASV")) {
        // The port travels as two bytes: 50000 is sent as 195,80, since 195 * 256 + 80 = 50000.
        const quint16 port = openData();
        // An address that is not ours: the client must go to its control peer instead.
        write(QStringLiteral("227 Entering Passive Mode (192,0,2,1,%1,%2)\r\n").arg(port / 256).arg(port % 256).toUtf8());
    } else if (verb == QLatin1String("REST")) {
        rest_ = argument.toLongLong();
        write("350 Restarting\r\n");
    } else if (verb == QLatin1String("SIZE")) {
        if (!sizeSupported) {
            write("502 No SIZE\r\n");
        } else if (files.contains(argument)) {
            // The full size, whatever REST or dropAfter will cut from the transfer.
            write("213 " + QByteArray::number(files.value(argument).size()) + "\r\n");
        } else {
            write("550 No such file\r\n");
        }
    } else if (verb == QLatin1String("RETR")) {
        if (!files.contains(argument)) {
            write("550 No such file\r\n");
            return;
        }
        // An offset past the end gives an empty transfer. The offset serves one successful RETR; a
        // missing file returns earlier and keeps it.
        QByteArray bytes = files.value(argument).mid(rest_);
        rest_ = 0;
        if (dropAfter >= 0) {
            // Counted from the restart offset: for 10 bytes with REST 4 and dropAfter 3, bytes 4
            // to 6 are sent.
            bytes.truncate(dropAfter);
        }
        send(bytes);
    } else if (verb == QLatin1String("MLSD")) {
        if (!mlsd) {
            write("500 Unknown command\r\n");
            return;
        }
        // An unknown folder gives an empty listing, not an error.
        send(listings.value(QStringLiteral("MLSD ") + argument));
    } else if (verb == QLatin1String("LIST")) {
        send(listings.value(QStringLiteral("LIST ") + cwd_));
    } else if (verb == QLatin1String("STOR")) {
        receiveInto(argument);
    } else if (verb == QLatin1String("MKD")) {
        write("257 Created\r\n");
    } else if (verb == QLatin1String("RNFR")) {
        write("350 Ready\r\n");
    } else if (verb == QLatin1String("RMD") || verb == QLatin1String("DELE") || verb == QLatin1String("RNTO")) {
        write("250 OK\r\n");
    } else {
        write("502 Not implemented\r\n");
    }
}
