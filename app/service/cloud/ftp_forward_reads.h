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
// it has been idle for `idleCloseMs`. The bytes a transfer passes over to reach a read
// are kept (at most `maxPassedBytes`, the oldest go first), so a later read of them, as a
// reader going back, needs no transfer at all. A transfer that fails is dropped; a kept
// one that the server has closed meanwhile is replaced once. UI thread only.
class FtpForwardReads {
public:
    using Connect = std::function<QCoro::Task<std::shared_ptr<FtpClient>>()>;
    // A server has about this much of a transfer on its way (its send buffer) before we
    // read it: skipping that far costs no more than stopping and starting again.
    static constexpr qint64 readAhead = 4LL << 20;
    static constexpr int maxTransfers = 3;
    static constexpr int idleCloseMs = 15000;
    static constexpr qint64 maxPassedBytes = 8LL << 20;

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
    std::optional<QByteArray> fromPassed(const QString& target, qint64 first, qint64 end) const;
    void keepPassed(const QString& target, qint64 start, QByteArray bytes);

    struct Passed {
        QString target;
        qint64 start = 0;
        QByteArray bytes;
    };
    std::list<Passed> passed_; // oldest first
    qint64 passedBytes_ = 0;

    Connect connect_;
    std::list<std::shared_ptr<Transfer>> transfers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    quint64 uses_ = 0;
    int started_ = 0;
    int aborted_ = 0;
};
