/*
 * Asks the speech daemon over its Unix socket which language each voice has. The socket path comes
 * from the environment; the client names itself, requests the listing and collects reply lines up
 * to a closing one, and the parser turns them into a map from voice name to language tag. When a
 * step before the listing fails, the map is empty. The exchange blocks, so the background form
 * runs it on a pool thread and posts the result to the asking thread.
 */
#include "platform/speech_dispatcher_voices.h"

#include "platform/event_loop_context.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QThreadPool>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SpeechDispatcherVoices {

namespace {

// Only a hung daemon runs into this; a slow one answers well within it.
constexpr int kSsipWaitMs = 30000;

// One SSIP reply line: its three-digit code, whether more lines follow ("249-" against
// "249 "), and its text.
struct SsipLine {
    int code = 0;
    bool more = false;
    QByteArray text;
};

// Takes a line without its newline and drops a trailing carriage return itself. "249-alto" gives
// code 249, more set and the text "alto"; a line under four characters, a non-digit in the code or
// another separator gives nothing.
std::optional<SsipLine> ssipLine(QByteArray line)
{
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    if (line.size() < 4 || (line[3] != '-' && line[3] != ' ')) {
        return std::nullopt;
    }
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return std::nullopt;
        }
        code = code * 10 + (line[i] - '0');
    }
    return SsipLine{code, line[3] == '-', line.mid(4)};
}

// A blocking conversation over the daemon's socket, every wait bounded.
class SsipSocket {
public:
    explicit SsipSocket(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        sockaddr_un address{};
        // A path that would fill sun_path is refused as well, because the zeroed structure must
        // keep one byte as terminator. The object then stays closed.
        if (native.isEmpty() || native.size() >= qsizetype(sizeof(address.sun_path))) {
            return;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SsipSocket()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SsipSocket(const SsipSocket&) = delete;
    SsipSocket& operator=(const SsipSocket&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    bool send(const QByteArray& command)
    {
        qsizetype sent = 0;
        while (fd_ >= 0 && sent < command.size()) {
            // MSG_NOSIGNAL turns a vanished peer into an error return; a SIGPIPE would by default
            // end the process. A call may also take only part of the command, hence the loop.
            const ssize_t n = ::send(fd_, command.constData() + sent, size_t(command.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            sent += n;
        }
        return fd_ >= 0;
    }

    // Reads until a final line (a code followed by a space) or the limits; answers all read.
    QByteArray readReply()
    {
        QByteArray reply;
        QElapsedTimer clock;
        clock.start();
        qsizetype scanned = 0;
        while (reply.size() < kMaxReplyBytes) {
            // Only the lines completed since the last read are looked at.
            for (qsizetype end = reply.indexOf('\n', scanned); end >= 0; end = reply.indexOf('\n', scanned)) {
                const std::optional<SsipLine> line = ssipLine(reply.mid(scanned, end - scanned));
                // Moves only past finished lines, so a line split over two reads is parsed once,
                // when its newline has arrived.
                scanned = end + 1;
                // A line that does not parse ends the wait too, since it cannot tell whether more
                // will follow.
                if (!line || !line->more) {
                    return reply;
                }
            }
            // The limit covers the whole reply and not each poll: after 12000 ms the next poll may
            // wait 18000 ms at most.
            const qint64 left = kSsipWaitMs - clock.elapsed();
            pollfd wait{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&wait, 1, int(left)) <= 0) {
                break;
            }
            char buffer[16384];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            // Clipping the append keeps the reply from growing past the limit, which the loop
            // condition then meets exactly.
            reply.append(buffer, std::min<qsizetype>(n, kMaxReplyBytes - reply.size()));
        }
        return reply;
    }

private:
    int fd_ = -1;
};

} // namespace

bool isLanguageTag(const QString& code)
{
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,8}(?:-[A-Za-z0-9]{1,8}){0,6}$"));
    return code.size() <= 64 && tag.match(code).hasMatch();
}

VoiceList parseVoiceList(const QByteArray& reply)
{
    VoiceList list;
    const QByteArray bounded = reply.left(kMaxReplyBytes);
    qsizetype start = 0;
    // The voice limit counts distinct names, as repeats do not grow the map. Leaving the loop
    // here, by limit or by end of input, keeps complete false.
    while (start < bounded.size() && list.languageByName.size() < kMaxVoices) {
        qsizetype end = bounded.indexOf('\n', start);
        if (end < 0) {
            end = bounded.size();
        }
        ++list.linesRead;
        const std::optional<SsipLine> line = ssipLine(bounded.mid(start, end - start));
        start = end + 1;
        if (!line) {
            continue;
        }
        if (line->code != 249) {
            return list; // an error or another reply: nothing more belongs to the listing
        }
        if (!line->more) {
            list.complete = true;
            return list;
        }
        const QList<QByteArray> fields = line->text.split('\t');
        if (fields.size() < 2) {
            continue;
        }
        const QString name = QString::fromUtf8(fields[0]).trimmed();
        const QString language = QString::fromUtf8(fields[1]).trimmed();
        if (name.isEmpty() || name.size() > kMaxNameLength || !isLanguageTag(language)) {
            continue;
        }
        // Stores the value already held, or this one if there is none, so a name listed first with
        // "en" and later with "de" stays "en".
        list.languageByName.insert(name, list.languageByName.value(name, language));
    }
    return list;
}

std::optional<QString> socketPath()
{
    const QString address = qEnvironmentVariable("SPEECHD_ADDRESS").trimmed();
    if (!address.isEmpty()) {
        const QString prefix = QStringLiteral("unix_socket");
        // Another transport gives no path at all, with no fallback to the runtime folder, because
        // the daemon named by the variable is not there.
        if (!address.startsWith(prefix)) {
            return std::nullopt;
        }
        // "unix_socket:/tmp/s.sock" gives "/tmp/s.sock"; "unix_socket" alone leaves the path empty
        // and falls through to the runtime folder.
        const QString path = address.mid(prefix.size()).startsWith(QLatin1Char(':'))
                                 ? address.mid(prefix.size() + 1)
                                 : QString();
        if (!path.isEmpty()) {
            return path;
        }
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        return std::nullopt;
    }
    return QDir(runtime).filePath(QStringLiteral("speech-dispatcher/speechd.sock"));
}

QHash<QString, QString> languagesByVoiceName()
{
    const std::optional<QString> path = socketPath();
    if (!path) {
        return {};
    }
    SsipSocket socket(*path);
    if (!socket.isOpen() || !socket.send("SET SELF CLIENT_NAME user:tarvo:voices\r\n")) {
        return {};
    }
    const std::optional<SsipLine> named = ssipLine(socket.readReply().split('\n').value(0));
    // Integer division accepts the whole 2xx class: 208 / 100 is 2. An empty reply after a
    // time-out does not parse and ends here as well.
    if (!named || named->code / 100 != 2 || !socket.send("LIST SYNTHESIS_VOICES\r\n")) {
        return {};
    }
    // The complete flag is not consulted, so a listing cut short still yields the voices read up
    // to that point.
    const QHash<QString, QString> languages = parseVoiceList(socket.readReply()).languageByName;
    socket.send("QUIT\r\n");
    return languages;
}

SharedFuture<QHash<QString, QString>> languagesByVoiceNameInBackground()
{
    Completer<QHash<QString, QString>> completer;
    SharedFuture<QHash<QString, QString>> future = completer.future();
    // The completer is no thread's to share: it is settled back on the asking thread.
    QObject* context = currentThreadContext();
    // The copied completer shares its state with the future returned below, so completing the copy
    // settles that future. The asking thread must run its event loop for the queued call to
    // arrive.
    QThreadPool::globalInstance()->start([context, completer]() mutable {
        QHash<QString, QString> languages = languagesByVoiceName();
        QMetaObject::invokeMethod(
            context, [completer, languages = std::move(languages)]() mutable { completer.complete(std::move(languages)); },
            Qt::QueuedConnection);
    });
    return future;
}

} // namespace SpeechDispatcherVoices
