#pragma once

#include "platform/cancel_token.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>

class FtpClient;

// Range reads of FTP files over transfers kept running forward. A RETR started at one
// read's first byte (REST) is kept open after it: the next read of the same file that
// starts at or a little past where it stopped (within `readAhead`) takes its bytes from the
// same data connection instead of a new session, a new REST and an abort. So reading a
// file front to back moves each byte once, and a transfer is aborted only when a read
// elsewhere needs its place (at most `maxTransfers` kept, the least recently used goes) or
// it has been idle for `idleClose`. A transfer that fails is dropped; a kept one that the
// server has closed meanwhile is replaced once. UI thread only.
class FtpForwardReads {
public:
    using Connect = std::function<QCoro::Task<std::shared_ptr<FtpClient>>()>;
    static constexpr qint64 readAhead = 1LL << 20;
    static constexpr int maxTransfers = 3;
    static constexpr int idleCloseMs = 15000;

    explicit FtpForwardReads(Connect connect);
    ~FtpForwardReads();
    FtpForwardReads(const FtpForwardReads&) = delete;
    FtpForwardReads& operator=(const FtpForwardReads&) = delete;

    // Bytes start .. end of the server file `target` (fewer at its end, none past it).
    QCoro::Task<QByteArray> read(QString target, qint64 start, qint64 end, CancelToken token);
    void closeAll();

    // Counters a test reads: transfers started, and those stopped before their end.
    int transfersStarted() const { return started_; }
    int transfersAborted() const { return aborted_; }

private:
    struct Transfer;
    std::shared_ptr<Transfer> takeReusable(const QString& target, qint64 start);
    QCoro::Task<std::shared_ptr<Transfer>> start(QString target, qint64 start);
    void close(const std::shared_ptr<Transfer>& transfer);
    void makeRoom();
    void scheduleIdleClose(const std::shared_ptr<Transfer>& transfer);

    Connect connect_;
    std::list<std::shared_ptr<Transfer>> transfers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    quint64 uses_ = 0;
    int started_ = 0;
    int aborted_ = 0;
};
