#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// An SMB sync target through libsmbclient, as far as connecting and closing go. The
// blocking calls run on the thread pool, one connection per service.
class SmbService {
public:
    SmbService();
    virtual ~SmbService();

    // True when the share folder of `address` opens with these credentials; a malformed
    // address or any SMB failure is false.
    virtual QCoro::Task<bool> connect(QString address, QString account, QString password);
    // Releases the connection; safe to call again or without one.
    virtual void close();

    struct Connection;

private:
    std::shared_ptr<Connection> connection_;
};
