/*
 * Speaks the client side of FTP over two sockets: a lasting control connection for commands and
 * replies, and a passive data connection opened for each transfer. `connect` comes first; after
 * that each command must have its reply read before the next one, since replies do not say what
 * they answer. A transfer opens the data connection, sends its command, moves the bytes and then
 * reads a final reply that decides whether it succeeded. Waits are bounded by `timeout_`, and
 * `close` cuts them short by aborting the sockets. Listing bytes pass through a reader that cuts
 * them into lines and enforces size limits.
 */
#include "app/service/cloud/ftp_client.h"

#include "app/service/cloud/ftp_mount_address.h"

#include "app/errors/ftp_exception.h"
#include "app/errors/socket_error.h"
#include "app/errors/timeout_error.h"
#include "app/service/cloud/socket_signal.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <limits>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// The most moved between a data connection and its user in one step. Four of these, 256 KiB, are
// the read buffer of a socket opened without a receive window.
constexpr qint64 ftpBlockBytes = 64 * 1024;

// Where a line ends in `bytes` from `from` on: the index of its CR or LF, or -1.
qsizetype ftpLineEnd(QByteArrayView bytes, qsizetype from)
{
    for (qsizetype i = from; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            return i;
        }
    }
    return -1;
}

std::chrono::milliseconds ftpRemaining(const QDeadlineTimer& deadline)
{
    return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}

bool ftpCodeIn(int code, const QList<int>& codes)
{
    return codes.contains(code);
}

// Errors name this word alone, so "CWD /a b" is reported as "CWD" and the path stays out.
QString ftpVerb(const QString& line)
{
    return line.section(QLatin1Char(' '), 0, 0);
}

// The name given here becomes the exception's command, which `list` compares to decide on its
// fallback.
void ftpExpect(const FtpClient::Reply& reply, const QList<int>& accepted, const QString& name)
{
    if (!ftpCodeIn(reply.code, accepted)) {
        throw FtpException(reply.code, name);
    }
}

} // namespace

namespace detail {

// "226 Done" gives 226 and false, "211-Features" gives 211 and true for a reply that goes on. A
// bare "226" without a separator is refused.
std::pair<int, bool> ftpReplyLineCode(const QString& line)
{
    if (line.size() < 4 || (line[3] != QLatin1Char(' ') && line[3] != QLatin1Char('-'))) {
        throw FormatError(QStringLiteral("Invalid FTP reply"));
    }
    // Checked digit by digit because toInt would also take a sign or a blank, as in "+22".
    for (qsizetype i = 0; i < 3; ++i) {
        if (line[i] < QLatin1Char('0') || line[i] > QLatin1Char('9')) {
            throw FormatError(QStringLiteral("Invalid FTP reply"));
        }
    }
    return {line.left(3).toInt(), line[3] == QLatin1Char('-')};
}

// Stateless, so a sequence cut off at the end is an error and is not held back for another call.
// Callers cut at CR or LF first, which never falls inside a multi-byte UTF-8 character.
QString ftpDecodeUtf8(QByteArrayView bytes, const QString& failure)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FormatError(failure);
    }
    return text;
}

// The server picks the delimiter, so the first character is captured and must come back in the
// same places: "(|||50000|)" gives 50000. Digits too large for an int give -1, which openPassive
// refuses.
int ftpEpsvPort(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\((.)(?:\\1){2}(\\d+)\\1\\)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        throw FormatError(QStringLiteral("Invalid FTP EPSV reply"));
    }
    bool number = false;
    const int port = match.captured(2).toInt(&number);
    return number ? port : -1;
}

// The port comes as two bytes, high one first: a reply ending in "195,80)" means 195 * 256 + 80 =
// 50000. Port 0 can still come out; openPassive refuses it.
int ftpPasvPort(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        throw FormatError(QStringLiteral("Invalid FTP PASV reply"));
    }
    int numbers[6] = {};
    for (int i = 0; i < 6; ++i) {
        bool number = false;
        numbers[i] = match.captured(i + 1).toInt(&number);
        if (!number || numbers[i] > 255) {
            throw FormatError(QStringLiteral("Invalid FTP PASV port"));
        }
    }
    // The four address numbers are ignored: the data goes to the control connection's peer.
    return numbers[4] * 256 + numbers[5];
}

FtpListingReader::FtpListingReader(bool mlsd, QDateTime now) : mlsd_(mlsd), now_(std::move(now)) {}

// Takes bytes cut at any point: whole lines go on to takeLine, and an unfinished one waits in
// `pending_` for the next call. The total counts every byte received, skipped lines included.
void FtpListingReader::feed(const QByteArray& bytes)
{
    total_ += bytes.size();
    if (total_ > FtpClient::maxListingBytes) {
        throw FormatError(QStringLiteral("FTP listing too large"));
    }
    pending_ += bytes;
    qsizetype from = 0;
    for (;;) {
        // A CR ends a line at once, and an LF right after it belongs to the same end. The flag
        // outlives the call because the pair may be split: "a\r" followed by "\nb\r\n" is two
        // lines, with no empty one between.
        if (skipLineFeed_ && from < pending_.size()) {
            skipLineFeed_ = false;
            if (pending_[from] == '\n') {
                ++from;
            }
        }
        const qsizetype end = ftpLineEnd(pending_, from);
        if (end < 0) {
            break;
        }
        // The view points into `pending_`, which must therefore stay unchanged until the loop is
        // over.
        takeLine(QByteArrayView(pending_).sliced(from, end - from));
        skipLineFeed_ = pending_[end] == '\r';
        from = end + 1;
    }
    pending_.remove(0, from);
    // Stops a line that never ends while it is still growing, before takeLine would see it.
    if (pending_.size() > FtpClient::maxListingLineBytes) {
        throw FormatError(QStringLiteral("FTP listing too large"));
    }
}

// For the end of the data: a last line without a line end is still taken. The entries are moved
// out, so a second call has nothing to return.
QList<FtpEntry> FtpListingReader::finish()
{
    if (!pending_.isEmpty()) {
        takeLine(pending_);
        pending_.clear();
    }
    QList<FtpEntry> entries = std::move(entries_); // co_return moves
    return entries;
}

void FtpListingReader::takeLine(QByteArrayView bytes)
{
    // Empty lines count too, so a stream of bare line ends also runs into the limit.
    if (bytes.size() > FtpClient::maxListingLineBytes || ++lines_ > FtpClient::maxListingEntries) {
        throw FormatError(QStringLiteral("FTP listing too large"));
    }
    if (bytes.isEmpty()) {
        return;
    }
    const QString line = ftpDecodeUtf8(bytes, QStringLiteral("FTP listing is not UTF-8"));
    std::optional<FtpEntry> entry;
    try {
        entry = mlsd_ ? FtpEntry::parseMlsd(line) : FtpEntry::parseList(line, now_);
    } catch (const FormatError& error) {
        // A name no request could use ("a/b", "..") leaves that entry out, not the folder.
        if (error.message() != FtpMountAddress::refusedNameMessage()) {
            throw;
        }
        ++skippedNames_;
        return;
    }
    // A line for which the parser gives no entry is left out without an error.
    if (entry) {
        entries_.append(std::move(*entry));
    }
}

} // namespace detail

FtpClient::FtpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

FtpClient::~FtpClient()
{
    close();
}

void FtpClient::throwClosed(const QString& message) const
{
    throw SocketError(message, host_, port_);
}

void FtpClient::close()
{
    // Set before the aborts, so that a step woken by them already finds the client closed. Nothing
    // here sets it back: a closed client cannot connect again.
    closed_ = true;
    // Aborted, not deleted: a step waiting on a socket wakes, sees the end and fails.
    if (data_) {
        data_->abort();
    }
    if (control_) {
        control_->abort();
    }
}

// The socket belongs to this coroutine until it is returned, so `close` cannot reach it through
// the members. That is why `closed_` is tested again after each wait.
QCoro::Task<std::unique_ptr<QTcpSocket>> FtpClient::open(QString host, int port, DataLink link)
{
    if (closed_) {
        throwClosed(QStringLiteral("FTP connection closed"));
    }
    auto socket = std::make_unique<QTcpSocket>();
    // A fast server waits for us, not our memory.
    socket->setReadBufferSize(link.receiveWindow > 0 ? link.receiveWindow : 4 * ftpBlockBytes);
#ifdef TCP_MAXSEG
    if (link.maxSegment > 0) {
        // Set before the connection exists (a bound socket has one): the segment size the
        // server learns is this one. The receive buffer waits for the connection: set now,
        // it would fix the window scale to it, and no later read could open the window.
        const QHostAddress peer(host);
        // A host name is no literal address and gets an IPv4 socket; openPassive passes the peer's
        // address, so its family is known. If the bind fails, the connection goes on without the
        // segment size.
        if (socket->bind(peer.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0)) {
            const int segment = link.maxSegment;
            ::setsockopt(static_cast<int>(socket->socketDescriptor()), IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        }
    }
#endif
    socket->connectToHost(host, static_cast<quint16>(port));
    const QDeadlineTimer deadline(timeout_);
    while (socket->state() != QAbstractSocket::ConnectedState) {
        // Falling back to unconnected means the attempt failed. This is tested before the
        // deadline, so the socket's own reason is the one reported.
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            throw SocketError(socket->errorString(), host, port);
        }
        if (deadline.hasExpired()) {
            socket->abort();
            // In the sockets' words, which the pages give in the user's language (the
            // listing's error names the server).
            throw TimeoutError(QStringLiteral("Connection timed out"), timeout_);
        }
        co_await detail::SocketSignal(socket.get(), ftpRemaining(deadline));
        if (closed_) {
            throwClosed(QStringLiteral("FTP connection closed"));
        }
    }
    if (link.receiveWindow > 0) {
        applyReceiveWindow(*socket, link.receiveWindow);
    }
    co_return socket;
}

// Both buffers have to be limited. With only the system's bounded, Qt would keep emptying it into
// its own memory and the server would not be slowed.
void FtpClient::applyReceiveWindow(QTcpSocket& socket, int bytes)
{
    socket.setReadBufferSize(bytes);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, bytes);
#ifdef TCP_WINDOW_CLAMP
    // The buffer alone lowers the window but never raises it past where it once stood.
    ::setsockopt(static_cast<int>(socket.socketDescriptor()), IPPROTO_TCP, TCP_WINDOW_CLAMP, &bytes, sizeof bytes);
#endif
}

// Acts on the open data connection only; without one, or for 0 and below, the value is dropped and
// not kept for the next transfer.
void FtpClient::setReceiveWindow(int bytes)
{
    if (data_ && bytes > 0) {
        applyReceiveWindow(*data_, bytes);
    }
}

// The data connection is asked first, the control connection stands in when it has no figure. An
// estimate of 0 means nothing was measured yet; the kernel counts in microseconds.
std::optional<std::chrono::microseconds> FtpClient::roundTrip() const
{
#ifdef TCP_INFO
    for (const QTcpSocket* socket : {data_.get(), control_.get()}) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (socket && ::getsockopt(static_cast<int>(socket->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
            info.tcpi_rtt > 0) {
            return std::chrono::microseconds(info.tcpi_rtt);
        }
    }
#endif
    return std::nullopt;
}

// The largest window the data connection can announce: the TCP header has 16 bits for it, shifted
// by a scale fixed in the handshake. A scale of 7 gives 65535 * 128 = 8388480 bytes; 0 means
// unknown or no connection.
qint64 FtpClient::dataWindowReach() const
{
#ifdef TCP_INFO
    tcp_info info{};
    socklen_t size = sizeof info;
    if (data_ && ::getsockopt(static_cast<int>(data_->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) == 0) {
        return qint64(0xffff) << info.tcpi_rcv_wscale;
    }
#endif
    return 0;
}

// Returns one line without its end and leaves later bytes in the buffer for the next call. A
// single deadline covers the line, so a server sending a byte now and then does not extend it.
QCoro::Task<QString> FtpClient::readLine()
{
    const QDeadlineTimer deadline(timeout_);
    for (;;) {
        if (!control_ || closed_) {
            throwClosed(QStringLiteral("FTP control connection closed"));
        }
        // The previous line was returned at its CR; its LF may have arrived only since and must
        // not read as an empty line.
        if (skipLineFeed_ && !controlBuffer_.isEmpty()) {
            skipLineFeed_ = false;
            if (controlBuffer_.startsWith('\n')) {
                controlBuffer_.remove(0, 1);
            }
        }
        const qsizetype end = ftpLineEnd(controlBuffer_, 0);
        if (end >= 0) {
            if (end > maxReplyLineBytes) {
                throw FormatError(QStringLiteral("Invalid FTP reply"));
            }
            QString line = detail::ftpDecodeUtf8(QByteArrayView(controlBuffer_).first(end), QStringLiteral("Invalid FTP reply"));
            skipLineFeed_ = controlBuffer_[end] == '\r';
            controlBuffer_.remove(0, end + 1);
            co_return line;
        }
        if (controlBuffer_.size() > maxReplyLineBytes) {
            throw FormatError(QStringLiteral("Invalid FTP reply"));
        }
        // Only as much as one line may hold: the buffer never grows past the bound.
        const QByteArray more = control_->read(maxReplyLineBytes + 2 - controlBuffer_.size());
        if (!more.isEmpty()) {
            controlBuffer_ += more;
            continue;
        }
        // Looked at only when there was nothing left to read, so a last reply sent just before the
        // server hung up is still delivered.
        if (control_->state() != QAbstractSocket::ConnectedState) {
            throwClosed(QStringLiteral("FTP control connection closed"));
        }
        if (deadline.hasExpired()) {
            throw TimeoutError(QStringLiteral("Connection timed out"), timeout_);
        }
        co_await detail::SocketSignal(control_.get(), ftpRemaining(deadline));
    }
}

// A first line "211-Features" opens a reply that runs until a line starting with "211 ". Lines
// between may hold anything, even other codes, and are joined with line feeds into the text.
QCoro::Task<FtpClient::Reply> FtpClient::readReply()
{
    QString first = co_await readLine();
    const auto [code, more] = detail::ftpReplyLineCode(first);
    Reply reply{code, first};
    if (more) {
        const QString last = first.left(3) + QLatin1Char(' ');
        for (int lines = 1;; ++lines) {
            // Bounds a reply whose closing line never comes.
            if (lines >= maxReplyLines) {
                throw FormatError(QStringLiteral("Invalid FTP reply"));
            }
            const QString line = co_await readLine();
            reply.text += QLatin1Char('\n') + line;
            if (line.startsWith(last)) {
                break;
            }
        }
    }
    co_return reply;
}

// Waits until the socket has handed everything to the system, which does not mean the server has
// received it. One deadline covers the whole amount.
QCoro::Task<> FtpClient::flush(QTcpSocket* socket)
{
    const QDeadlineTimer deadline(timeout_);
    while (socket->bytesToWrite() > 0) {
        if (closed_ || socket->state() != QAbstractSocket::ConnectedState) {
            throwClosed(QStringLiteral("FTP connection closed"));
        }
        if (deadline.hasExpired()) {
            throw TimeoutError(QStringLiteral("Sending to the FTP server %1").arg(host_), timeout_);
        }
        co_await detail::SocketSignal(socket, ftpRemaining(deadline));
    }
}

// Returns the reply whatever its code, leaving the judgement to the caller. Two sends must not
// overlap, or each could read the other's reply.
QCoro::Task<FtpClient::Reply> FtpClient::send(QString line)
{
    // A line break or NUL in a path or name would end the command and start another.
    if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')) || line.contains(QChar(u'\0'))) {
        throw FormatError(QStringLiteral("Invalid FTP command argument"));
    }
    if (closed_ || !control_) {
        throwClosed(QStringLiteral("FTP connection closed"));
    }
    control_->write(line.toUtf8() + "\r\n");
    co_await flush(control_.get());
    Reply reply = co_await readReply();
    co_return reply;
}

QCoro::Task<FtpClient::Reply> FtpClient::command(QString line, QList<int> accepted)
{
    Reply reply = co_await send(line);
    if (!accepted.contains(reply.code)) {
        throw FtpException(reply.code, ftpVerb(line));
    }
    co_return reply;
}

QCoro::Task<> FtpClient::connect(FtpMountAddress address, QString account, QString password)
{
    host_ = address.host;
    port_ = address.port;
    control_ = co_await open(address.host, address.port);
    Reply greeting = co_await readReply();
    // 120 announces a delay; the real greeting follows as a second reply.
    if (greeting.code == 120) {
        greeting = co_await readReply();
    }
    ftpExpect(greeting, {220}, QStringLiteral("connect"));
    // Locals, not a conditional inside the co_await: g++ 12 destroys such temporaries twice.
    const QString user = account.isEmpty() ? QStringLiteral("anonymous") : account;
    Reply reply = co_await send(QStringLiteral("USER ") + user);
    // A server that wants no password answers USER with 230 straight away, and PASS is not sent.
    if (reply.code == 331) {
        // The customary anonymous password is filled in only when both fields are empty; a
        // password given without an account is sent as it is.
        const QString secret = account.isEmpty() && password.isEmpty() ? QStringLiteral("anonymous@") : password;
        reply = co_await send(QStringLiteral("PASS ") + secret);
    }
    ftpExpect(reply, {230}, QStringLiteral("login"));
    // Binary transfers: in text mode a server may convert line ends and change the bytes.
    const Reply type = co_await send(QStringLiteral("TYPE I"));
    ftpExpect(type, {200}, QStringLiteral("TYPE"));
    // The refusals in the list are fine, because many servers use UTF-8 without knowing this
    // command. Names are sent and read as UTF-8 either way.
    const Reply utf8 = co_await send(QStringLiteral("OPTS UTF8 ON"));
    ftpExpect(utf8, {200, 202, 550, 500, 501, 502, 504}, QStringLiteral("OPTS"));
}

void FtpClient::dropData()
{
    if (data_) {
        data_->abort();
        data_.reset();
    }
}

// EPSV comes first because it names only a port and works over IPv6 too. PASV is tried only after
// codes saying that the command or protocol is not supported; any other refusal is final.
QCoro::Task<> FtpClient::openPassive(DataLink link)
{
    const Reply epsv = co_await send(QStringLiteral("EPSV"));
    int port = 0;
    if (epsv.code == 229) {
        port = detail::ftpEpsvPort(epsv.text);
    } else if (ftpCodeIn(epsv.code, {500, 501, 502, 504, 522})) {
        const Reply pasv = co_await send(QStringLiteral("PASV"));
        ftpExpect(pasv, {227}, QStringLiteral("PASV"));
        port = detail::ftpPasvPort(pasv.text);
    } else {
        throw FtpException(epsv.code, QStringLiteral("EPSV"));
    }
    // Also catches the -1 of an unreadable EPSV number. Later the port is narrowed to 16 bits,
    // where 65536 would turn into 0.
    if (port < 1 || port > 65535) {
        throw FormatError(QStringLiteral("Invalid FTP data port"));
    }
    // Never the address a reply names: a server could send our data connection anywhere.
    data_ = co_await open(control_->peerAddress().toString(), port, link);
}

QCoro::Task<> FtpClient::receive(QString line, Chunk onChunk, qint64 start, std::optional<qint64> length)
{
    // Drops the data connection on every way out, exceptions included; beginReceive has no such
    // guard of its own.
    struct DataGuard {
        FtpClient* client;
        ~DataGuard() { client->dropData(); }
    } guard{this};
    co_await beginReceive(std::move(line), start);
    // Past `length` the final reply stays unread: the session is only fit to close.
    co_await receiveSome(onChunk, length.value_or(std::numeric_limits<qint64>::max()));
}

// The order matters: REST holds only for the command right after it, so the data connection is set
// up before it and the transfer command follows at once.
QCoro::Task<> FtpClient::beginReceive(QString line, qint64 start, DataLink link)
{
    co_await openPassive(link);
    // Left over from an earlier transfer, these would end the new one at once or drop its first
    // bytes.
    receiveEnded_ = false;
    skip_ = 0;
    if (start >= 1) {
        const Reply rest = co_await send(QStringLiteral("REST %1").arg(start));
        if (ftpCodeIn(rest.code, {500, 501, 502, 504})) {
            skip_ = start; // the server sends from byte 0; the first bytes are dropped here
        } else {
            ftpExpect(rest, {350}, QStringLiteral("REST"));
        }
    }
    // Kept for receiveSome, which names this command if the final reply is a refusal.
    receiveVerb_ = ftpVerb(line);
    const Reply started = co_await send(line);
    ftpExpect(started, {125, 150}, receiveVerb_);
}

// Hands on up to `length` bytes and can be called again for more. It returns less only when the
// transfer has ended. Bytes not asked for stay in the socket, which in time holds the server back.
QCoro::Task<qint64> FtpClient::receiveSome(Chunk onChunk, qint64 length)
{
    qint64 delivered = 0;
    while (delivered < length && !receiveEnded_) {
        if (closed_ || !data_) {
            throwClosed(QStringLiteral("FTP connection closed"));
        }
        // Never more than asked for: what stays in the socket belongs to the next call.
        const qint64 want = skip_ > 0 ? std::min<qint64>(skip_, ftpBlockBytes) : std::min<qint64>(length - delivered, ftpBlockBytes);
        QByteArray chunk = data_->read(want);
        if (chunk.isEmpty()) {
            // The server closes the connection at the end of the data, but also when it gives up;
            // only the final reply tells the two apart. A call satisfied exactly at the last byte
            // returns earlier and leaves that reply for the next call.
            if (data_->state() != QAbstractSocket::ConnectedState) {
                dropData();
                const Reply done = co_await readReply();
                ftpExpect(done, {226, 250}, receiveVerb_);
                receiveEnded_ = true;
                break;
            }
            // The full timeout applies to each wait, so it limits silence and not the length of
            // the transfer.
            if (!co_await detail::SocketSignal(data_.get(), timeout_) && data_->bytesAvailable() == 0) {
                throw TimeoutError(QStringLiteral("Receiving from the FTP server %1").arg(host_), timeout_);
            }
            continue;
        }
        // The read above was capped at `skip_`, so a chunk never mixes dropped and wanted bytes. A
        // start of 100000 drops 65536 and then at most 34464; neither counts as delivered.
        if (skip_ > 0) {
            skip_ -= chunk.size();
            continue;
        }
        onChunk(chunk);
        delivered += chunk.size();
    }
    co_return delivered;
}

QCoro::Task<QList<FtpEntry>> FtpClient::list(QString serverPath)
{
    // Named callbacks, never a lambda made inside the co_await: g++ 12 destroys such
    // temporaries twice.
    auto reader = std::make_shared<detail::FtpListingReader>(true);
    const Chunk toReader = [reader](const QByteArray& bytes) { reader->feed(bytes); };
    bool fallBack = false;
    try {
        co_await receive(QStringLiteral("MLSD ") + serverPath, toReader);
    } catch (const FtpException& error) {
        // Only a server that does not know MLSD leads to LIST. A refused path, or a failure of
        // another command such as PASV, goes to the caller.
        if (error.command() != QLatin1String("MLSD") || !error.unsupported()) {
            throw;
        }
        // Only noted here, since a handler may not contain a co_await.
        fallBack = true;
    }
    if (fallBack) {
        // LIST is sent without a path, as some servers read its argument as options; the folder is
        // entered instead. The session stays in that folder afterwards.
        co_await command(QStringLiteral("CWD ") + serverPath, 250);
        // A fresh reader, because LIST lines have another format and the limits should count from
        // zero.
        auto listReader = std::make_shared<detail::FtpListingReader>(false);
        const Chunk toListReader = [listReader](const QByteArray& bytes) { listReader->feed(bytes); };
        co_await receive(QStringLiteral("LIST"), toListReader);
        reader = listReader;
    }
    QList<FtpEntry> entries = reader->finish();
    co_return entries;
}

// Nothing when the server does not know SIZE; any other refusal, such as a 550 for a missing file,
// throws.
QCoro::Task<std::optional<qint64>> FtpClient::size(QString serverPath)
{
    const Reply reply = co_await send(QStringLiteral("SIZE ") + serverPath);
    if (ftpCodeIn(reply.code, {500, 501, 502, 504})) {
        co_return std::nullopt;
    }
    ftpExpect(reply, {213}, QStringLiteral("SIZE"));
    bool number = false;
    // Skips the code and its separator: "213 1048576" leaves "1048576".
    const qint64 bytes = reply.text.mid(4).trimmed().toLongLong(&number);
    if (!number || bytes < 0) {
        throw FormatError(QStringLiteral("Invalid FTP SIZE reply"));
    }
    co_return bytes;
}

QCoro::Task<> FtpClient::upload(QString serverPath, QString localFile, Progress onProgress)
{
    // Opened before any command goes out, so an unreadable local file leaves the session
    // untouched.
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read the file to upload"), localFile, file.errorString());
    }
    const qint64 total = file.size();
    struct DataGuard {
        FtpClient* client;
        ~DataGuard() { client->dropData(); }
    } guard{this};
    co_await openPassive();
    const Reply started = co_await send(QStringLiteral("STOR ") + serverPath);
    ftpExpect(started, {125, 150}, QStringLiteral("STOR"));
    qint64 sent = 0;
    for (;;) {
        const QByteArray block = file.read(ftpBlockBytes);
        if (block.isEmpty()) {
            // An empty block means the end or a failed read. Taking a failure for the end would
            // close the connection normally, and the server would keep a cut-off file as complete.
            if (file.error() != QFileDevice::NoError) {
                throw FileSystemError(QStringLiteral("Cannot read the file to upload"), localFile, file.errorString());
            }
            break;
        }
        if (closed_ || !data_) {
            throwClosed(QStringLiteral("FTP connection closed"));
        }
        data_->write(block);
        // Waiting after each block keeps no more than 64 KiB queued, however large the file is.
        co_await flush(data_.get());
        sent += block.size();
        // The full figure is held back until the server confirms, so reaching the total means the
        // file was accepted.
        if (sent < total && onProgress) {
            onProgress(sent, total);
        }
    }
    // The end of the file is the end of the data connection.
    data_->disconnectFromHost();
    const QDeadlineTimer deadline(timeout_);
    // The disconnect finishes in the background; dropping the connection before that would abort
    // it and could lose the last bytes.
    while (data_->state() != QAbstractSocket::UnconnectedState) {
        if (closed_) {
            throwClosed(QStringLiteral("FTP connection closed"));
        }
        if (deadline.hasExpired()) {
            throw TimeoutError(QStringLiteral("Closing the upload to the FTP server %1").arg(host_), timeout_);
        }
        co_await detail::SocketSignal(data_.get(), ftpRemaining(deadline));
    }
    dropData();
    // The server confirms only after it has seen the data connection end, so this reply cannot be
    // awaited earlier.
    const Reply done = co_await readReply();
    ftpExpect(done, {226, 250}, QStringLiteral("STOR"));
    // An empty file gets its only report here, 0 of 0.
    if (onProgress) {
        onProgress(total, total);
    }
}
