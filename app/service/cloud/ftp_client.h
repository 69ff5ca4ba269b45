#pragma once

#include "app/service/cloud/ftp_entry.h"
#include "app/service/cloud/ftp_mount_address.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// How a download's data connection is opened. The defaults leave the kernel's own sizes,
// which grow with the transfer: a whole file at full speed.
struct FtpDataLink {
    // Bytes, also our own read buffer; 0: the kernel's own. Set once the connection is
    // up, so its window scale is the kernel's and setReceiveWindow may open it later.
    int receiveWindow = 0;
    int maxSegment = 0; // bytes a TCP segment may carry; 0: the path's own
};

// Our own FTP client: plain FTP over TCP, passive data connections (EPSV, else PASV),
// MLSD (else CWD and LIST), SIZE and REST. One client is one session for one operation:
// connect, commands and transfers one at a time, then close; never reused after close.
//
// Everything a server sends is bounded: a reply line is at most 4,096 bytes and a reply
// at most 256 lines ("Invalid FTP reply"); a listing at most 100,000 entries, 64 KiB a
// line and 64 MiB in all ("FTP listing too large"). A data connection always goes to the
// control connection's peer, whatever address a PASV reply names. Command lines holding
// CR, LF or NUL are refused before anything is sent. Nothing is logged, so no password is.
//
// Errors: FtpException (an unexpected reply code), FormatError (a malformed reply or
// listing), SocketError (a connection that failed or ended), TimeoutError (a wait past
// `timeout`). No error is retried here.
class FtpClient {
public:
    struct Reply {
        int code = 0;
        QString text; // every line of the reply, joined with "\n"
    };
    using Chunk = std::function<void(const QByteArray&)>;
    using Progress = std::function<void(qint64 done, qint64 total)>;
    using DataLink = FtpDataLink;

    explicit FtpClient(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Opens the control connection and logs in: the greeting (a 120 may come before the
    // 220), USER (anonymous when empty), PASS (anonymous@ when both are empty), TYPE I,
    // OPTS UTF8 ON (any refusal but a closing one lets the session go on).
    QCoro::Task<> connect(FtpMountAddress address, QString account, QString password);
    // Ends the session at once, also under a step that waits: that step then fails. No QUIT.
    void close();
    bool isClosed() const { return closed_; }

    // Sends the line; a code outside `accepted` raises FtpException named by its first word.
    QCoro::Task<Reply> command(QString line, QList<int> accepted);
    // The same for one or two accepted codes, for coroutines: a braced list beside a
    // co_await trips g++ 12 ("array used as initializer").
    QCoro::Task<Reply> command(QString line, int accepted, int alsoAccepted = -1)
    {
        QList<int> codes{accepted};
        if (alsoAccepted >= 0) {
            codes.append(alsoAccepted);
        }
        return command(std::move(line), std::move(codes));
    }
    // The entries of a folder in the server's order.
    QCoro::Task<QList<FtpEntry>> list(QString serverPath);
    // None when the server has no SIZE.
    QCoro::Task<std::optional<qint64>> size(QString serverPath);
    // Runs a download command ("RETR /a") over a data connection and hands its bytes to
    // `onChunk` in order, from `start` on (REST, else dropped here) and at most `length`
    // of them; the transfer stops as soon as `length` bytes were delivered.
    QCoro::Task<> receive(QString line, Chunk onChunk, qint64 start = 0, std::optional<qint64> length = std::nullopt);
    // The same in steps, for a transfer kept running forward: beginReceive starts it at
    // `start` over a data connection opened as `link` says; each receiveSome hands on the
    // next `length` bytes (fewer at the end, after which the final reply has been read and
    // receiveEnded is true) and leaves the rest waiting in the data connection.
    QCoro::Task<> beginReceive(QString line, qint64 start = 0, DataLink link = DataLink());
    QCoro::Task<qint64> receiveSome(Chunk onChunk, qint64 length);
    bool receiveEnded() const { return receiveEnded_; }
    // The running download's receive window (and our read buffer) from now on, in bytes.
    // A window never takes back what it has offered: a smaller one stops it growing.
    void setReceiveWindow(int bytes);
    // As the kernel has it: the round trip of the running download's data connection, else
    // of the control connection (none before either has one); and the largest window the
    // data connection's scale lets it offer (0 without one).
    std::optional<std::chrono::microseconds> roundTrip() const;
    qint64 dataWindowReach() const;
    // STOR of the local file, read in 64 KiB blocks; progress after each block but the
    // last, then (total, total) once the server confirmed.
    QCoro::Task<> upload(QString serverPath, QString localFile, Progress onProgress = {});

    // The bounds above, for tests and the fuzz target.
    static constexpr qint64 maxReplyLineBytes = 4096;
    static constexpr int maxReplyLines = 256;
    static constexpr qint64 maxListingLineBytes = 64 * 1024;
    static constexpr int maxListingEntries = 100'000;
    static constexpr qint64 maxListingBytes = 64 * 1024 * 1024;

private:
    QCoro::Task<std::unique_ptr<QTcpSocket>> open(QString host, int port, DataLink link = DataLink());
    static void applyReceiveWindow(QTcpSocket& socket, int bytes);
    QCoro::Task<QString> readLine();
    QCoro::Task<Reply> readReply();
    QCoro::Task<Reply> send(QString line);
    QCoro::Task<> flush(QTcpSocket* socket);
    QCoro::Task<> openPassive(DataLink link = DataLink());
    void dropData();
    [[noreturn]] void throwClosed(const QString& message) const;

    std::chrono::milliseconds timeout_;
    QString host_;
    int port_ = 0;
    std::unique_ptr<QTcpSocket> control_;
    std::unique_ptr<QTcpSocket> data_;
    QByteArray controlBuffer_;
    bool skipLineFeed_ = false; // the last line ended at a CR; a LF right after belongs to it
    bool closed_ = false;
    QString receiveVerb_;
    qint64 skip_ = 0;
    bool receiveEnded_ = false;
};

namespace detail {

// Splits a listing's bytes into lines and parses each as it arrives (MLSD or LIST form),
// within FtpClient's listing bounds. Also what the fuzz target drives.
class FtpListingReader {
public:
    explicit FtpListingReader(bool mlsd, QDateTime now = QDateTime::currentDateTime());
    void feed(const QByteArray& bytes);
    // The entries, after the last line (one without its line end) is parsed.
    QList<FtpEntry> finish();
    // Lines left out for a name no request could use.
    int skippedNames() const { return skippedNames_; }

private:
    void takeLine(QByteArrayView line);

    bool mlsd_;
    QDateTime now_;
    QByteArray pending_;
    bool skipLineFeed_ = false;
    qint64 total_ = 0;
    int lines_ = 0;
    int skippedNames_ = 0;
    QList<FtpEntry> entries_;
};

// One control reply line: its code and whether it goes on ("230-"); FormatError
// "Invalid FTP reply" unless it begins with three digits and a blank or a hyphen.
std::pair<int, bool> ftpReplyLineCode(const QString& line);
// Strict UTF-8; FormatError `failure` on a malformed sequence.
QString ftpDecodeUtf8(QByteArrayView bytes, const QString& failure);
// The data port of a 229 or a 227 reply (FormatError as the client raises them).
int ftpEpsvPort(const QString& text);
int ftpPasvPort(const QString& text);

} // namespace detail
