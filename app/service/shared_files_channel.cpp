/*
 * Passes the file paths of a later launch to the running instance over a local socket, and takes
 * them in on the other side. A starting process first tries to hand over, and listens itself when
 * nobody acknowledges. A message is a four-byte length followed by compact JSON, and the receiver
 * answers with one byte once it has decoded it. Received paths are then copied into the inbox by a
 * coroutine, and the copies go to the method handler, or wait in a queue until one is installed.
 */
#include "app/service/shared_files_channel.h"

#include "app/service/launch_files.h"
#include "app/service/shared_files_inbox.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Set by start when it returns primary, and cleared by that object's destructor; a launch that
// handed over leaves it null.
SharedFilesChannel* primary = nullptr;

constexpr int headerBytes = 4;
constexpr char acknowledgement = 'k';
constexpr int readTimeoutMs = 5000;

// The length counts the body only, not its own four bytes. The sign-in key is left out when false,
// and decode reads its absence as false.
QByteArray encode(const QStringList& paths, bool oauthReturn)
{
    QJsonObject object{{QStringLiteral("files"), QJsonArray::fromStringList(paths)}};
    if (oauthReturn) {
        object.insert(QStringLiteral("oauth_return"), true);
    }
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray message(headerBytes, '\0');
    qToBigEndian<quint32>(quint32(body.size()), message.data());
    return message + body;
}

struct HandOver {
    QStringList paths;
    bool oauthReturn = false;
};

// The paths of one message and whether a sign-in returned, or nothing when it is not a
// well-formed one. A return carries nothing else: it only means "poll now".
std::optional<HandOver> decode(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject() || !document.object().value(QStringLiteral("files")).isArray()) {
        return std::nullopt;
    }
    const QJsonValue oauthReturn = document.object().value(QStringLiteral("oauth_return"));
    // A present key must be a real boolean, because toBool would quietly turn a string or number
    // into false.
    if (!oauthReturn.isUndefined() && !oauthReturn.isBool()) {
        return std::nullopt;
    }
    const QJsonArray files = document.object().value(QStringLiteral("files")).toArray();
    if (files.size() > SharedFilesChannel::maxPaths) {
        return std::nullopt;
    }
    QStringList paths;
    // One empty, relative, overlong or non-string entry rejects the whole message, so a hand-over
    // is taken completely or not at all.
    for (const QJsonValue& file : files) {
        const QString path = file.toString();
        if (!file.isString() || path.isEmpty() || path.size() > SharedFilesChannel::maxPathLength
            || !QFileInfo(path).isAbsolute()) {
            return std::nullopt;
        }
        paths.append(path);
    }
    return HandOver{paths, oauthReturn.toBool()};
}

} // namespace

QString SharedFilesChannel::defaultSocketPath()
{
    QString dir;
    // Both launches must arrive at the same path to find each other, so processes with different
    // TARVO_HOME values run as separate instances. The temporary folder is used only when the
    // platform names no runtime folder.
    const QString home = qEnvironmentVariable("TARVO_HOME");
    if (!home.isEmpty()) {
        dir = home + QStringLiteral("/run");
    } else {
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    if (dir.isEmpty()) {
        dir = QDir::tempPath();
    }
    QDir().mkpath(dir);
    return QDir(dir).filePath(QStringLiteral("tarvo-reader.socket"));
}

SharedFilesChannel* SharedFilesChannel::instance()
{
    return primary;
}

SharedFilesChannel::SharedFilesChannel(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath))
{
}

SharedFilesChannel::~SharedFilesChannel()
{
    // Destroying a channel that never became primary must not unregister the one that did.
    if (primary == this) {
        primary = nullptr;
    }
    if (server_) {
        server_->close(); // removes the socket file
    }
}

SharedFilesChannel::Claim SharedFilesChannel::start(const QStringList& launchFiles, bool oauthReturn)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Asking comes before listening, so a running instance gets the files before this process
        // tries to take the socket name.
        if (handOver(socketPath_, launchFiles, 3000, oauthReturn)) {
            return Claim::handedOver;
        }
        if (listen()) {
            primary = this;
            return Claim::primary;
        }
        // Nobody answers at the socket: it was left by an instance that crashed.
        QLocalServer::removeServer(socketPath_);
    }
    // After three failed rounds the application still starts, as primary but without a server, so
    // later launches cannot reach it.
    debugLog(QStringLiteral("Shared files: cannot listen at ") + socketPath_ + QStringLiteral("; running alone"));
    primary = this;
    return Claim::primary;
}

bool SharedFilesChannel::listen()
{
    auto* server = new QLocalServer(this);
    // Only this user may connect; the runtime folder is private as well.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath_)) {
        delete server;
        return false;
    }
    // Assigned only after a successful bind, so the destructor has nothing to close when listening
    // failed.
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &SharedFilesChannel::accept);
    return true;
}

// The timeout applies to each wait on its own, not to the exchange as a whole.
bool SharedFilesChannel::handOver(const QString& socketPath, const QStringList& paths, int timeoutMs, bool oauthReturn)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(encode(paths, oauthReturn));
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    while (socket.bytesAvailable() < 1) {
        // This wait also fails when the peer closes without answering, as it does after refusing a
        // message; the hand-over then counts as failed.
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    return socket.read(1) == QByteArray(1, acknowledgement);
}

bool SharedFilesChannel::samePeerUser(QLocalSocket* socket)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // The kernel supplies the peer's user id, so it does not depend on anything the peer sends. A
    // failed lookup counts as another user.
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == getuid();
}

void SharedFilesChannel::accept()
{
    // One signal may stand for several waiting peers, so the loop runs until none is left.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!samePeerUser(socket)) {
            debugLog(QStringLiteral("Shared files: refused a connection of another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that never finishes its message is dropped.
        QTimer::singleShot(readTimeoutMs, socket, [socket]() { socket->abort(); });
        // Data may have arrived before readyRead was connected, so one read is tried right away;
        // it returns quietly while the message is incomplete.
        readFrom(socket);
    }
}

void SharedFilesChannel::readFrom(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < headerBytes) {
        return;
    }
    // The header is only peeked at, so an early return leaves it in place for the next readyRead.
    const QByteArray header = socket->peek(headerBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData());
    if (length > quint32(maxMessageBytes)) {
        debugLog(QStringLiteral("Shared files: refused an oversized message"));
        socket->abort();
        return;
    }
    // A header saying 12 needs 16 buffered bytes; with 10 the method returns and waits for more.
    if (socket->bytesAvailable() < headerBytes + qint64(length)) {
        return;
    }
    socket->read(headerBytes);
    const std::optional<HandOver> message = decode(socket->read(length));
    if (!message) {
        debugLog(QStringLiteral("Shared files: refused a malformed message"));
        socket->abort();
        return;
    }
    // Confirms a well-formed message, not finished copies, so the sender need not wait for the
    // copying. disconnectFromServer still sends pending bytes before it closes.
    socket->write(QByteArray(1, acknowledgement));
    socket->flush();
    socket->disconnectFromServer();
    // Emitted for a message without paths too, so a plain second launch is noticed as well.
    emit activationRequested();
    if (message->oauthReturn) {
        emit oauthReturned();
    }
    if (!message->paths.isEmpty()) {
        launchDetached(deliver(message->paths), QStringLiteral("shared files"));
    }
}

QCoro::Task<> SharedFilesChannel::deliver(QStringList originals)
{
    // The channel may be destroyed while the copying is suspended, so the guarded pointer is
    // checked before a member is used again.
    QPointer<SharedFilesChannel> self(this);
    const QStringList copies = co_await SharedFilesInbox::receive(originals);
    if (self && !copies.isEmpty()) {
        self->call(QStringLiteral("onSharedFiles"), QVariant(copies));
    }
}

QCoro::Task<QStringList> SharedFilesChannel::getInitialSharedFiles()
{
    co_return co_await SharedFilesInbox::receive(LaunchFiles::takePending());
}

void SharedFilesChannel::setMethodCallHandler(MethodHandler handler)
{
    handler_ = std::move(handler);
    // The queue is emptied before the replay, so calls queued while the loop runs go into a fresh
    // list instead of the one being walked. Calls keep their original order.
    const auto queued = std::exchange(queued_, {});
    for (const auto& [method, arguments] : queued) {
        call(method, arguments);
    }
}

void SharedFilesChannel::call(const QString& method, const QVariant& arguments)
{
    if (!handler_) {
        queued_.append({method, arguments});
        return;
    }
    handler_(method, arguments);
}
