#pragma once

#include "platform/cancel_token.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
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
// its end instead. A look-up is the exception: a read of at least `minLookUpBytes` that
// needs a transfer of its own while another of the file is kept, and does not go on from
// the file's last read (within the gap), as a page's objects beside the page being read,
// has its transfer stopped as soon as its bytes are in, since a kept one would cost the
// server's whole queue; a shorter one is a record's header, whose body comes next. The
// bytes a transfer passes over to reach a read are kept (at most `maxPassedBytes`, the
// oldest go first), so a later read of them, as a reader going back, needs no transfer at
// all. A transfer that fails is dropped; a kept one that the server has closed meanwhile
// is replaced once. UI thread only.
//
// What a stopped transfer costs is what the server had queued for it: all it put in its
// own send buffer counts as sent. Its kernel sizes that buffer from the connection's
// segment size and grows it with every segment we acknowledge (under BBR by about three
// segments' memory each), and fills it whenever we pause: over loopback a 64 KiB read
// left a few milliseconds has the server queue 0.6 to 1.1 MB, a 1 MiB read 2.5 to 4.6 MB,
// whatever our window. So a transfer's data connection asks for Ethernet-size segments
// (over loopback a segment is 64 KiB, and the queue several megabytes at once), and each
// read gives it the window the read and the path need: the read's size, at most what
// carries a gigabit link over the connection's round trip, and never below 64 KiB. Over
// loopback or a LAN that is 64 KiB, which keeps the server's buffer from growing on
// megabyte reads; over a 50 ms link a page's picture gets megabytes. A fresh transfer
// queues as much as a stopped one, a gap costs its own bytes: a gap is read through when
// shorter than that queue.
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
    static constexpr qint64 minLookUpBytes = 4096;
    // The data connection's segment size (an Ethernet path's), its receive window's bounds
    // and the rate a window is sized to carry over the round trip (a gigabit link's).
    static constexpr int segmentBytes = 1448;
    static constexpr qint64 minWindowBytes = 64LL << 10;
    static constexpr qint64 maxWindowBytes = 16LL << 20;
    static constexpr qint64 linkBytesPerSecond = 125'000'000;
    // The window for a read of `length` bytes over a connection whose round trip is `rtt`
    // (none yet: the bounds' lower one).
    static int windowFor(qint64 length, std::optional<std::chrono::microseconds> rtt);

    explicit FtpForwardReads(Connect connect);
    ~FtpForwardReads();
    FtpForwardReads(const FtpForwardReads&) = delete;
    FtpForwardReads& operator=(const FtpForwardReads&) = delete;

    // Bytes start .. end of the server file `target` (fewer at its end, none past it).
    QCoro::Task<QByteArray> read(QString target, qint64 start, qint64 end, CancelToken token);
    void closeAll();

    // Counters a test reads: transfers started, and those stopped before their end; the
    // window the last read gave its transfer, and the largest its connection could offer.
    int transfersStarted() const { return started_; }
    int transfersAborted() const { return aborted_; }
    int lastWindow() const { return lastWindow_; }
    qint64 lastWindowReach() const { return lastWindowReach_; }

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
    std::pair<QString, qint64> lastRead_; // the file and the end (exclusive) of the last read
    int lastWindow_ = 0;
    qint64 lastWindowReach_ = 0;
};
