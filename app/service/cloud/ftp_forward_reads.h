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
// starts at or a little past where it stopped (within `maxForwardGap`) takes its bytes
// from the same data connection instead of a new session, a new REST and an abort. Reads
// made side by side take one transfer in turn, in file order: a read that starts where the
// reads holding or waiting for a transfer will leave it (within the gap) waits for them
// rather than starting a transfer of its own. So reading a file front to back moves each
// byte once, and a transfer is aborted only when a read elsewhere needs its place (at most
// `maxTransfers` kept, the least recently used goes) or it has been idle for
// `idleCloseMs`; one with at most `minWindowBytes` left (on its way already) is read to
// its end instead. The bytes a transfer passes over to reach a read are kept (at most
// `maxPassedBytes`, the oldest go first), so a later read of them, as a reader going back,
// needs no transfer at all. A transfer that fails is dropped; a kept one that the server
// has closed meanwhile is replaced once. UI thread only.
//
// What a stopped transfer costs is what the server had queued for it: all it put in its
// own send buffer counts as sent. Its kernel sizes that buffer from the connection's
// segment size (twenty segments to start, more as the congestion window grows), and over
// loopback or jumbo frames a segment is 64 KiB: megabytes queued before the first read.
// So a transfer's data connection asks for Ethernet-size segments and a receive window
// sized to its first read, which keeps that queue to about a megabyte at worst. Crossing a gap moves the queue on by the gap, a fresh transfer
// queues as much again: a gap is read through when shorter than that.
class FtpForwardReads {
public:
    using Connect = std::function<QCoro::Task<std::shared_ptr<FtpClient>>()>;
    // About what a fresh transfer stopped after a short read has had the server queue
    // (loopback, pyftpdlib and vsftpd; BBR grows the buffer fastest): a shorter gap is
    // read through.
    static constexpr qint64 maxForwardGap = 1LL << 20;
    static constexpr int maxTransfers = 3;
    static constexpr int idleCloseMs = 15000;
    static constexpr qint64 maxPassedBytes = 8LL << 20;
    // The data connection's segment size (an Ethernet path's) and receive window bounds.
    static constexpr int segmentBytes = 1448;
    static constexpr qint64 minWindowBytes = 64LL << 10;
    static constexpr qint64 maxWindowBytes = 1LL << 20;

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
    std::shared_ptr<Transfer> heldAhead(const QString& target, qint64 start);
    QCoro::Task<> start(std::shared_ptr<Transfer> transfer, qint64 first);
    void close(const std::shared_ptr<Transfer>& transfer);
    void makeRoom();
    void letGo(const std::shared_ptr<Transfer>& transfer);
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
