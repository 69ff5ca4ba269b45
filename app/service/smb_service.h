#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// An SMB sync target through libsmbclient, as far as connecting and closing go. The
// blocking calls run on the thread pool, one connection per service. libsmbclient and
// the ninety libraries it pulls in are loaded on the first connect, not at every start.
class SmbService {
public:
    // The soname of libsmbclient in Debian's package; tests name one that is missing.
    static constexpr const char* defaultLibrary = "libsmbclient.so.0";

    explicit SmbService(QByteArray library = defaultLibrary);
    virtual ~SmbService();

    // True when the share folder of `address` opens with these credentials; a malformed
    // address or any SMB failure is false. Throws UnsupportedError when libsmbclient
    // cannot be loaded.
    virtual QCoro::Task<bool> connect(QString address, QString account, QString password);
    // Releases the connection; safe to call again or without one.
    virtual void close();

    struct Connection;

private:
    QByteArray library_;
    std::shared_ptr<Connection> connection_;
};
