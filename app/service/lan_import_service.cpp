/*
 * Serves a web page, a status list and an upload address over HTTP, and hands each received book
 * to the import callback. A connection starts in the head phase; route() either answers it, which
 * makes it linger until the peer closes, or starts an upload, which goes through body and
 * importing before its answer. One upload runs at a time, from beginUpload() to endUpload(), with
 * uploading_ as the guard. Signal handlers and the import coroutine keep a connection's id and
 * look it up again, because the object may be gone by then. A service starts once and, once
 * stopped, stays stopped.
 */
#include "app/service/lan_import_service.h"

#include "app/errors/lan_import_exception.h"
#include "app/service/lan_http/lan_http_request_parser.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/txt/txt_encoding.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace detail {

// One accepted upload, owned by its connection until endUpload() takes it away. `total` is the
// announced Content-Length and `received` counts the bytes already written to `file`.
struct LanUpload {
    QString id;
    QString name;
    QString mode;
    qint64 total = 0;
    qint64 received = 0;
    QString folder;
    QFile file;
    qint64 lastPublished = 0;
    // The rate window: when it began and what had arrived by then.
    qint64 windowStart = 0;
    qint64 windowReceived = 0;
    // A TXT's first bytes until they say whether it is text; empty once they did.
    bool sniffing = false;
    QByteArray sample;
    LanTransferPhase phase = LanTransferPhase::receiving;
};

// Owned by hand through connections_. Deleting it frees neither pointer: the timer is a child of
// the socket, and the socket is a child of the service.
struct LanConnection {
    enum class Phase { head, body, importing, lingering };
    quint64 id = 0;
    quint32 peer = 0; // the client's IPv4 address
    QTcpSocket* socket = nullptr;
    QTimer* timer = nullptr;
    LanHttpRequestParser parser;
    Phase phase = Phase::head;
    std::unique_ptr<LanUpload> upload;
    qint64 drained = 0;
};

} // namespace detail

using detail::LanConnection;
using detail::LanUpload;

namespace {

// Both the size of one read and the limit of a socket's own buffer.
constexpr qint64 kReadChunk = 256 * 1024;
// What an answered peer may still send before the connection is cut.
constexpr qint64 kMaxDrainBytes = 1024 * 1024;

const QStringList& novelExtensions()
{
    static const QStringList list{"epub", "mobi", "azw", "azw2", "azw3", "azw4", "txt", "md", "markdown", "pdf"};
    return list;
}

const QStringList& comicExtensions()
{
    static const QStringList list{"epub", "mobi", "azw3", "azw4", "cbz", "zip", "7z", "rar", "cbr", "pdf"};
    return list;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
    }
}

QByteArray response(int status, const QByteArray& contentType, const QByteArray& body)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    out += "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
           "connect-src 'self'; frame-ancestors 'none'\r\n";
    // Every answer announces the close, so a connection carries a single request and its parser is
    // never reset.
    out += "Connection: close\r\n\r\n";
    return out + body;
}

// Expects an array or an object; any other value would come out as an empty object.
QByteArray jsonBody(const QJsonValue& value)
{
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    }
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

const QByteArray kJson = "application/json; charset=utf-8";

// Gives two digits for each byte, so 12 bytes make 24 characters.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& c : raw) {
        c = char(QRandomGenerator::system()->bounded(256));
    }
    return QString::fromLatin1(raw.toHex());
}

bool validName(const QString& name)
{
    if (name.isEmpty() || name.size() > 240 || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    for (QChar c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20) {
            return false;
        }
    }
    // Only shown, yet kept to one spelling: no trailing dot or blank, and composed form,
    // so two names that look the same are the same name.
    if (name.back() == u'.' || name.back().isSpace()) {
        return false;
    }
    return name.normalized(QString::NormalizationForm_C) == name;
}

bool validId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9_-]{1,80}$"));
    return pattern.match(id).hasMatch();
}

} // namespace

LanImportService::LanImportService(ImportCallback onImport, LanImportLabels labels, QString temporaryFolder,
                                   Options options, QObject* parent)
    : QObject(parent), onImport_(std::move(onImport)), labels_(std::move(labels)),
      temporaryFolder_(std::move(temporaryFolder)), options_(std::move(options))
{
    // The secret part of every address: 24 hex digits between two slashes, 26 bytes in all. Both
    // slashes belong to it, so what follows the prefix in a path is the bare route.
    prefix_ = "/" + randomHex(12).toLatin1() + "/";
    if (!options_.addresses) {
        options_.addresses = &LanImportService::localAddresses;
    }
    if (!options_.freeSpace) {
        // Captures a copy of the folder rather than `this`, so the function does not depend on the
        // service.
        const QString folder = temporaryFolder_;
        options_.freeSpace = [folder]() { return QStorageInfo(folder).bytesAvailable(); };
    }
    if (!options_.clock) {
        // Milliseconds from a monotonic timer: a change of the system time can neither fail an
        // upload as too slow nor hold back its progress.
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        options_.clock = [timer]() { return timer->elapsed(); };
    }
}

LanImportService::~LanImportService()
{
    // A service dropped without its stop still leaves nothing behind.
    stopped_ = true;
    for (QTcpServer* server : servers_) {
        server->close();
    }
    for (LanConnection* connection : std::as_const(connections_)) {
        if (connection->upload) {
            connection->upload->file.close();
            QDir(connection->upload->folder).removeRecursively();
        }
        connection->socket->abort();
        delete connection;
    }
    connections_.clear();
    if (!serviceFolder_.isEmpty()) {
        QDir(serviceFolder_).removeRecursively();
    }
}

// Gives the IPv4 addresses in the order they are shown, wired and wireless interfaces first. The
// sort is stable, so tun0, eth0, wlan0 becomes eth0, wlan0, tun0.
QStringList LanImportService::localAddresses()
{
    QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    static const QRegularExpression preferred(QStringLiteral("^(en|eth|wlan|wi-?fi)"),
                                              QRegularExpression::CaseInsensitiveOption);
    std::stable_sort(interfaces.begin(), interfaces.end(), [](const QNetworkInterface& a, const QNetworkInterface& b) {
        return preferred.match(a.name()).hasMatch() && !preferred.match(b.name()).hasMatch();
    });
    QStringList out;
    for (const QNetworkInterface& interface : interfaces) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback()) {
                continue;
            }
            const QString text = address.toString();
            // Addresses in 169.254 are what a machine gives itself when no network assigned one.
            // Repeats are dropped because start() listens once on each entry, and a second listen
            // on the same address and port would fail.
            if (text.startsWith(QLatin1String("169.254.")) || out.contains(text)) {
                continue;
            }
            out.append(text);
        }
    }
    return out;
}

QCoro::Task<> LanImportService::start(int port)
{
    if (started_ || stopped_) {
        throw StateError(QStringLiteral("Session already started"));
    }
    // Set before anything can fail, so a start that threw cannot be tried again on the same
    // object.
    started_ = true;
    const QStringList addresses = options_.addresses();
    if (addresses.isEmpty()) {
        throw LanImportException(QStringLiteral("noNetwork"));
    }
    for (int attempt = 0; attempt < 4 && serviceFolder_.isEmpty(); ++attempt) {
        const QString name = QStringLiteral("tarvo_lan_") + randomHex(8);
        QDir parent(temporaryFolder_);
        // mkdir() fails on a name that exists, so the service never adopts a folder it did not
        // make; a clash leads to another random name, four tries in all.
        if (parent.mkpath(QStringLiteral(".")) && parent.mkdir(name)) {
            serviceFolder_ = parent.filePath(name);
            QFile::setPermissions(serviceFolder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    if (serviceFolder_.isEmpty()) {
        throw StateError(QStringLiteral("Cannot create the upload folder in ") + temporaryFolder_);
    }
    if (stopped_) {
        throw LanImportException(QStringLiteral("stopped"));
    }
    // Only the addresses shown: the token is the one lock, so nothing listens where
    // nobody was told to look. The first bind picks the port the others share.
    quint16 bound = quint16(port);
    for (const QString& text : addresses) {
        auto* server = new QTcpServer(this);
        servers_.push_back(server);
        server->setMaxPendingConnections(kMaxConnections);
        if (!server->listen(QHostAddress(text), bound)) {
            const QString error = server->errorString();
            // Listening is all or nothing: one address that fails closes those already opened.
            for (QTcpServer* opened : servers_) {
                opened->close();
                opened->deleteLater();
            }
            servers_.clear();
            throw StateError(QStringLiteral("Cannot listen on ") + text + QStringLiteral(": ") + error);
        }
        // With port 0 the system picks one at the first listen. If that gives 40123, the remaining
        // addresses are asked for 40123 as well, so all the links differ only in their address.
        bound = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, [this, server]() { acceptConnections(server); });
    }
    port_ = bound;
    const QString token = QString::fromLatin1(prefix_.mid(1, prefix_.size() - 2));
    for (const QString& text : addresses) {
        urls_.append(QStringLiteral("http://") + text + u':' + QString::number(bound) + u'/' + token + u'/');
    }
    co_return;
}

SharedFuture<void> LanImportService::stop()
{
    stopped_ = true;
    if (!stopFuture_) {
        auto done = std::make_shared<Completer<void>>();
        // Stored before the work begins, so a second stop(), even one made from a handler while
        // the first is running, gets the same future and starts nothing.
        stopFuture_ = done->future();
        QPointer<LanImportService> self(this);
        // Runs now up to its first wait; the future tells everyone when it has ended.
        auto run = [](QPointer<LanImportService> self, std::shared_ptr<Completer<void>> done) -> QCoro::Task<> {
            try {
                if (self) {
                    co_await self->runStop();
                }
            } catch (...) {
            }
            // Reached after an error as well, so whoever waits for the stop is not left hanging.
            done->complete();
        };
        // The lambda is gone when stop() returns, while its coroutine may still be waiting. What
        // it needs is therefore passed as parameters, which live in the coroutine's frame;
        // captures would dangle.
        launchDetached(run(self, done), QStringLiteral("LAN import stop"));
    }
    return *stopFuture_;
}

QCoro::Task<> LanImportService::runStop()
{
    QPointer<LanImportService> self(this);
    for (QTcpServer* server : servers_) {
        server->close();
        server->deleteLater();
    }
    servers_.clear();
    urls_.clear();
    // Uploads still arriving end here; imports under way are waited for below.
    const QList<LanConnection*> open = connections_.values();
    // Walks a copy, because dropConnection() removes entries from connections_.
    for (LanConnection* connection : open) {
        if (connection->phase == LanConnection::Phase::body) {
            failUpload(connection, QStringLiteral("stopped"));
        }
        // An upload failed just above is back in the head phase, so it is dropped in the same
        // pass.
        if (connection->phase != LanConnection::Phase::importing) {
            dropConnection(connection);
        }
    }
    if (runningImports_ > 0) {
        // Completed by importUpload() when the last running import ends.
        importsDone_ = std::make_unique<Completer<void>>();
        const SharedFuture<void> imports = importsDone_->future();
        co_await imports;
        // The service may have been destroyed during the wait; no member may be touched then.
        if (!self) {
            co_return;
        }
    }
    for (LanConnection* connection : connections_.values()) {
        dropConnection(connection);
    }
    // Comes after the wait, because a running import may still be reading its file in this folder.
    if (!serviceFolder_.isEmpty()) {
        QDir(serviceFolder_).removeRecursively();
    }
    emit finished();
}

// Checks only the start of the path; route() deals with what follows the prefix.
bool LanImportService::tokenMatches(const QByteArray& path) const
{
    // Every byte of the prefix is compared whatever the first difference, so the time of
    // an answer tells nothing about how much of a guess was right.
    unsigned difference = path.size() >= prefix_.size() ? 0 : 1;
    for (qsizetype i = 0; i < prefix_.size(); ++i) {
        const char sent = i < path.size() ? path[i] : '\0';
        difference |= unsigned(static_cast<unsigned char>(sent ^ prefix_[i]));
    }
    return difference == 0;
}

void LanImportService::acceptConnections(QTcpServer* server)
{
    while (server->hasPendingConnections()) {
        QTcpSocket* socket = server->nextPendingConnection();
        if (!socket) {
            break;
        }
        // A pending socket is a child of its server. runStop() deletes the servers before it waits
        // for imports, and without the new parent the sockets of those imports would go with them.
        socket->setParent(this);
        if (stopped_ || !makeRoomFor(socket->peerAddress())) {
            // A refused socket never enters connections_, so nothing else would delete it.
            // disconnectFromHost() lets the written answer go out before it closes.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(response(503, kJson, jsonBody(QJsonObject{{"error", "busy"}})));
            socket->disconnectFromHost();
            continue;
        }
        auto* connection = new LanConnection;
        connection->id = nextConnectionId_++;
        connection->peer = socket->peerAddress().toIPv4Address();
        connection->socket = socket;
        // Once the buffer is full Qt stops reading and TCP slows the sender, so a body that
        // arrives faster than it is stored does not pile up in memory.
        socket->setReadBufferSize(kReadChunk);
        connection->timer = new QTimer(socket);
        connection->timer->setSingleShot(true);
        connections_.insert(connection->id, connection);
        const quint64 id = connection->id;
        connect(socket, &QTcpSocket::readyRead, this, [this, id]() {
            if (LanConnection* found = connections_.value(id)) {
                readFrom(found);
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id]() { peerGone(id); });
        // A reset may come as an error alone.
        connect(socket, &QTcpSocket::errorOccurred, this, [this, id]() {
            LanConnection* found = connections_.value(id);
            if (found && found->socket->state() != QAbstractSocket::ConnectedState) {
                peerGone(id);
            }
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, id]() {
            LanConnection* found = connections_.value(id);
            // Closing only the sending side tells the peer that the answer is complete. A full
            // close with unread input could reset the connection and lose the answer before the
            // peer has read it.
            if (found && found->phase == LanConnection::Phase::lingering && found->socket->bytesToWrite() == 0) {
                // Our side is done; the peer's unread rest is drained until it closes.
                ::shutdown(int(found->socket->socketDescriptor()), SHUT_WR);
            }
        });
        connect(connection->timer, &QTimer::timeout, this, [this, id]() {
            if (LanConnection* found = connections_.value(id)) {
                timedOut(found);
            }
        });
        connection->timer->start(options_.headTimeout);
        // Bytes that arrived before readyRead was connected may not be signalled again, so they
        // are read by hand.
        if (socket->bytesAvailable() > 0) {
            readFrom(connection);
        }
    }
}

bool LanImportService::makeRoomFor(const QHostAddress& peerAddress)
{
    // What pushing a connection out costs, least first: one answered already, one that
    // never sent a byte, one whose head is still coming. A busy one is never pushed out.
    const auto cost = [](const LanConnection* c) -> std::optional<int> {
        // An answer still being written has no cost and so counts as busy.
        if (c->phase == LanConnection::Phase::lingering && c->socket->bytesToWrite() == 0) {
            return 0;
        }
        if (c->phase == LanConnection::Phase::head) {
            return c->parser.bytesExamined() == 0 ? 1 : 2;
        }
        return std::nullopt;
    };
    const auto cheaper = [&cost](const LanConnection* a, const LanConnection* b) {
        // Both connections must have a cost, or the dereference is invalid; the loops below see to
        // that. At equal cost the lower id, which is the older connection, goes first.
        return !b || std::pair(*cost(a), a->id) < std::pair(*cost(b), b->id);
    };
    const quint32 peer = peerAddress.toIPv4Address();
    QHash<quint32, int> held;
    QHash<quint32, LanConnection*> cheapest;
    for (LanConnection* connection : std::as_const(connections_)) {
        ++held[connection->peer];
        LanConnection*& known = cheapest[connection->peer];
        if (cost(connection) && cheaper(connection, known)) {
            known = connection;
        }
    }
    LanConnection* replaced = nullptr;
    if (held.value(peer) >= kMaxConnectionsPerClient) {
        // A client over its share replaces one of its own, never another's.
        replaced = cheapest.value(peer);
    } else if (connections_.size() >= kMaxConnections) {
        // Full: one of the client holding the most.
        int most = 0;
        for (auto it = cheapest.cbegin(); it != cheapest.cend(); ++it) {
            LanConnection* candidate = it.value();
            const int count = held.value(it.key());
            // A client whose connections are all busy has a null candidate and is passed over,
            // even when it holds the most. If A holds 5 busy ones and B holds 3 with one idle, B
            // gives up its idle one.
            if (candidate && (!replaced || count > most || (count == most && cheaper(candidate, replaced)))) {
                most = count;
                replaced = candidate;
            }
        }
    } else {
        return true;
    }
    if (!replaced) {
        return false;
    }
    dropConnection(replaced);
    return true;
}

void LanImportService::peerGone(quint64 id)
{
    LanConnection* found = connections_.value(id);
    // A single close may be reported by both disconnected and errorOccurred; the second report
    // finds nothing.
    if (!found) {
        return;
    }
    if (found->phase == LanConnection::Phase::body) {
        // Whatever arrived before the close still counts.
        readBody(found);
        // Asked again because readBody() may have completed the upload or failed it in the
        // meantime.
        if (found->phase == LanConnection::Phase::body) {
            failUpload(found, QStringLiteral("interrupted"));
        }
    }
    // An import under way finishes; its answer has nowhere to go.
    if (found->phase != LanConnection::Phase::importing && connections_.contains(id)) {
        dropConnection(found);
    }
}

void LanImportService::readFrom(LanConnection* connection)
{
    switch (connection->phase) {
    case LanConnection::Phase::head: {
        const QByteArray data = connection->socket->read(kReadChunk);
        const qsizetype taken = connection->parser.feed(data);
        switch (connection->parser.state()) {
        case LanHttpRequestParser::State::NeedMore:
            // The head timer is not restarted, so it limits the whole head, however slowly the
            // bytes trickle in.
            return;
        case LanHttpRequestParser::State::Failed:
            answerError(connection, connection->parser.errorStatus(), QStringLiteral("invalid"));
            return;
        case LanHttpRequestParser::State::Done:
            connection->timer->stop();
            // The same read may have brought the start of the body along; those bytes have left
            // the socket and must be passed on.
            route(connection, data.mid(taken));
            return;
        }
        return;
    }
    case LanConnection::Phase::body:
        readBody(connection);
        return;
    case LanConnection::Phase::lingering: {
        connection->drained += connection->socket->read(kReadChunk).size();
        // Four full reads of 256 KiB make exactly the 1 MiB allowed; the next byte cuts the
        // connection.
        if (connection->drained > kMaxDrainBytes) {
            dropConnection(connection);
        }
        return;
    }
    case LanConnection::Phase::importing:
        // Nothing past the body is read.
        return;
    }
}

void LanImportService::route(LanConnection* connection, QByteArray rest)
{
    const LanHttpRequest& request = connection->parser.request();
    // A stopped service and a wrong prefix get the same answer.
    if (stopped_ || !tokenMatches(request.path)) {
        answerError(connection, 404, QStringLiteral("stopped"));
        return;
    }
    const QByteArray route = request.path.mid(prefix_.size());
    try {
        if (request.method == "GET" && route.isEmpty()) {
            answer(connection, 200, "text/html; charset=utf-8", buildLanImportWebPage(labels_).toUtf8());
        } else if (request.method == "GET" && route == "status") {
            QJsonArray list;
            for (const LanTransfer& transfer : std::as_const(transfers_)) {
                list.append(transfer.toJson());
            }
            answer(connection, 200, kJson, jsonBody(list));
        } else if (request.method == "POST" && route == "upload") {
            beginUpload(connection, std::move(rest));
        } else {
            answerError(connection, 404, QStringLiteral("invalid"));
        }
    } catch (const std::exception& error) {
        emit requestFailed(errorText(error));
        if (connections_.contains(connection->id) && connection->phase == LanConnection::Phase::head) {
            // Only a connection still in the head phase has had no answer, so two are never sent.
            answerError(connection, 500, QStringLiteral("importFailed"));
        }
    }
}

void LanImportService::beginUpload(LanConnection* connection, QByteArray rest)
{
    // The flag stays set while the book is being imported, since endUpload() clears it only after
    // the callback has returned.
    if (uploading_) {
        answerError(connection, 409, QStringLiteral("busy"));
        return;
    }
    // Absent or undecodable values become empty strings, which the checks below refuse; a missing
    // length becomes 0 and is refused in the same way.
    const LanHttpRequest& request = connection->parser.request();
    const QString name = request.queryValue("name").value_or(QString());
    const QString id = request.queryValue("id").value_or(QString());
    const QString mode = request.queryValue("mode").value_or(QString());
    const qint64 length = request.contentLength.value_or(0);
    // publish() finds transfers by id, so a repeated id would overwrite the row of an earlier
    // upload.
    const bool idUsed = std::any_of(transfers_.cbegin(), transfers_.cend(),
                                    [&id](const LanTransfer& transfer) { return transfer.id == id; });
    if (!validName(name) || !validId(id) || idUsed || (mode != QLatin1String("novel") && mode != QLatin1String("comic")) ||
        length <= 0) {
        answerError(connection, 400, QStringLiteral("invalid"));
        return;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    // "Book.EPUB" gives "epub" and "a.tar.7z" gives "7z". A name without a dot is taken as the
    // extension itself.
    const QString extension = (dot < 0 ? name : name.mid(dot + 1)).toLower();
    const QStringList& allowed = mode == QLatin1String("novel") ? novelExtensions() : comicExtensions();
    if (!allowed.contains(extension)) {
        answerError(connection, 415, QStringLiteral("unsupported"));
        return;
    }
    // One request must not fill the disk: a book's limit, and a gigabyte left free.
    if (length > kMaxUploadBytes || length > options_.freeSpace() - kFreeSpaceReserve) {
        answerError(connection, 413, QStringLiteral("tooLarge"));
        return;
    }

    // Nothing has been changed up to this line. From here on a failure has to go through
    // failUpload(), or the flag would stay set and every later upload would be answered as busy.
    uploading_ = true;
    auto upload = std::make_unique<LanUpload>();
    upload->id = id;
    upload->name = name;
    upload->mode = mode;
    upload->total = length;
    connection->upload = std::move(upload);
    connection->phase = LanConnection::Phase::body;
    // Valid only while the connection holds the upload: failUpload() destroys it, hence the
    // immediate returns below.
    LanUpload& current = *connection->upload;
    // Published before the folder exists, so that a failure to create it already has a row to
    // update.
    publish(LanTransfer{id, name, length, 0, LanTransferPhase::receiving, std::nullopt});

    QDir service(serviceFolder_);
    const QString folderName = QStringLiteral("upload_") + randomHex(8);
    if (!service.mkdir(folderName)) {
        failUpload(connection, QStringLiteral("interrupted"));
        return;
    }
    current.folder = service.filePath(folderName);
    // The sender's name never becomes a path: the file is "upload." + the checked extension.
    current.file.setFileName(current.folder + QStringLiteral("/upload.") + extension);
    if (!current.file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        failUpload(connection, QStringLiteral("interrupted"));
        return;
    }
    current.lastPublished = options_.clock();
    current.windowStart = current.lastPublished;
    current.sniffing = extension == QLatin1String("txt");
    if (request.expectContinue) {
        // Sent after all the checks, so a client that waits for it does not send the body of a
        // refused upload.
        connection->socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    connection->timer->start(options_.idleTimeout);
    // The bytes that came with the head count first, cut at the announced length.
    if (!rest.isEmpty() && !takeBody(connection, QByteArrayView(rest).first(std::min<qint64>(rest.size(), length)))) {
        return;
    }
    // Needed even when nothing more is due: if the whole body came with the head, no further
    // readyRead would arrive to complete the upload.
    readBody(connection);
}

void LanImportService::readBody(LanConnection* connection)
{
    if (connection->phase != LanConnection::Phase::body) {
        return;
    }
    LanUpload& upload = *connection->upload;
    bool progressed = false;
    while (upload.received < upload.total && connection->socket->bytesAvailable() > 0) {
        // Never past the announced length.
        const QByteArray chunk = connection->socket->read(std::min(kReadChunk, upload.total - upload.received));
        if (chunk.isEmpty()) {
            break;
        }
        if (!takeBody(connection, chunk)) {
            // takeBody() has already ended the upload, so the reference above no longer points to
            // anything.
            return;
        }
        progressed = true;
    }
    if (progressed) {
        // Restarted only when bytes were stored; a silent peer runs into the idle timeout.
        connection->timer->start(options_.idleTimeout);
        const qint64 now = options_.clock();
        // Pace and progress matter only while bytes are missing; the read that completes the body
        // is never failed as too slow.
        if (upload.received < upload.total && !keepsPace(connection, now)) {
            return;
        }
        if (upload.received < upload.total && now - upload.lastPublished >= kProgressIntervalMs) {
            upload.lastPublished = now;
            publish(LanTransfer{upload.id, upload.name, upload.total, upload.received, LanTransferPhase::receiving,
                                std::nullopt});
        }
    }
    if (upload.received < upload.total) {
        return;
    }
    connection->timer->stop();
    // Buffered data may reach the disk only now, so a write error such as a full disk has to be
    // caught before the import starts.
    if (!upload.file.flush()) {
        failUpload(connection, QStringLiteral("interrupted"));
        return;
    }
    upload.file.close();
    // Set before the launch, because from this phase on a closed peer or a stop leaves the
    // connection to the import.
    connection->phase = LanConnection::Phase::importing;
    upload.phase = LanTransferPhase::importing;
    publish(LanTransfer{upload.id, upload.name, upload.total, upload.received, LanTransferPhase::importing,
                        std::nullopt});
    // Counted first: the import runs at once up to its first wait and may even finish, and count
    // itself down, inside the launch.
    ++runningImports_;
    launchDetached(importUpload(connection->id), QStringLiteral("LAN import"));
}

bool LanImportService::takeBody(LanConnection* connection, QByteArrayView chunk)
{
    LanUpload& upload = *connection->upload;
    if (upload.sniffing) {
        const qsizetype wanted = qsizetype(std::min<qint64>(TxtEncodingInfo::kSampleBytes, upload.total));
        // Copies only what the sample still lacks. With 100 bytes wanted and two chunks of 60, it
        // takes 60 and then 40, while both chunks go to the file whole.
        upload.sample.append(chunk.first(std::min(chunk.size(), wanted - upload.sample.size())));
        if (upload.sample.size() >= wanted) {
            // The library's reader decides on the same bytes (an encoding it does not
            // know, or no text in it); this only says it sooner, before gigabytes of a
            // binary reach the disk.
            const bool whole = upload.total <= wanted;
            bool text = false;
            try {
                // An unknown encoding is reported as a FormatError; `text` then stays false, which
                // ends the upload just as a sample without text does.
                text = TxtEncodingInfo::detect(upload.sample, whole).holdsText(upload.sample, whole);
            } catch (const FormatError&) {
            }
            upload.sniffing = false;
            upload.sample = QByteArray();
            if (!text) {
                failUpload(connection, QStringLiteral("notText"));
                return false;
            }
        }
    }
    // A short write is a failure too. `received` grows only after a full write, so it matches what
    // was handed to the file.
    if (upload.file.write(chunk.data(), chunk.size()) != chunk.size()) {
        failUpload(connection, QStringLiteral("interrupted"));
        return false;
    }
    upload.received += chunk.size();
    return true;
}

// Judges the speed within the current window rather than since the start, so a fast beginning
// cannot make up for a crawl later on.
bool LanImportService::keepsPace(LanConnection* connection, qint64 now)
{
    LanUpload& upload = *connection->upload;
    const qint64 elapsed = now - upload.windowStart;
    if (elapsed < options_.rateWindow.count()) {
        return true;
    }
    // Multiplied out to avoid the rounding of a division. With a minimum of 1000 bytes per second,
    // 20000 bytes in 30000 ms give 20000000 against 30000000, which is too slow.
    if ((upload.received - upload.windowReceived) * 1000 < options_.minBodyBytesPerSecond * elapsed) {
        failUpload(connection, QStringLiteral("tooSlow"));
        return false;
    }
    upload.windowStart = now;
    upload.windowReceived = upload.received;
    return true;
}

QCoro::Task<> LanImportService::importUpload(quint64 connectionId)
{
    QPointer<LanImportService> self(this);
    LanConnection* connection = connections_.value(connectionId);
    // Copied before the wait, since the connection and its upload are not to be relied on
    // afterwards.
    const QString path = connection->upload->file.fileName();
    const QString mode = connection->upload->mode;
    const QString name = connection->upload->name;
    bool imported = false;
    std::optional<QString> failure;
    try {
        // A copy in the coroutine's frame keeps the callable alive during the wait, even if the
        // service and its onImport_ are destroyed.
        const ImportCallback callback = onImport_;
        // endUpload() removes the file soon after this returns, so the callback must have finished
        // with it by then.
        imported = co_await callback(path, mode, name);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!self) {
        co_return;
    }
    --runningImports_;
    connection = connections_.value(connectionId);
    if (connection) {
        // A callback that returns false and one that throws look the same to the sender; the error
        // text goes out only through requestFailed.
        endUpload(connection, imported, imported ? std::nullopt : std::optional<QString>(QStringLiteral("importFailed")));
    }
    if (failure) {
        emit requestFailed(*failure);
    }
    // Wakes runStop(), which creates this completer only when it finds imports still running.
    if (runningImports_ == 0 && importsDone_ && !importsDone_->isCompleted()) {
        importsDone_->complete();
    }
}

void LanImportService::failUpload(LanConnection* connection, const QString& code)
{
    endUpload(connection, false, code);
}

// The one way out for every upload, good or bad: it removes the files, publishes the last state,
// frees the slot for the next upload and, unless stopped or told not to, answers.
void LanImportService::endUpload(LanConnection* connection, bool ok, const std::optional<QString>& code, bool reply)
{
    if (!connection->upload) {
        return;
    }
    // Taken out first, so a further call for the same connection finds no upload and returns.
    std::unique_ptr<LanUpload> upload = std::move(connection->upload);
    connection->timer->stop();
    upload->file.close();
    // The name is empty when the folder could not be created. QDir takes an empty path as the
    // current directory, which would then be removed.
    if (!upload->folder.isEmpty()) {
        QDir(upload->folder).removeRecursively();
    }
    // A stop during the upload is what the transfer ended by, whatever came after.
    const std::optional<QString> error = ok ? std::nullopt : (stopped_ ? QStringLiteral("stopped") : code);
    const LanTransferPhase phase = ok ? LanTransferPhase::complete : LanTransferPhase::failed;
    publish(LanTransfer{upload->id, upload->name, upload->total, upload->received, phase, error});
    uploading_ = false;
    connection->phase = LanConnection::Phase::head;
    // Nothing is written when the caller is about to abort the socket; after a stop, runStop()
    // drops the connection instead.
    if (stopped_ || !reply) {
        return;
    }
    const QJsonObject body{{"ok", ok}, {"error", error ? QJsonValue(*error) : QJsonValue(QJsonValue::Null)}};
    // An upload that fails after being accepted gets 422 with a body such as
    // {"error":"notText","ok":false}.
    answer(connection, ok ? 200 : 422, kJson, jsonBody(body));
}

void LanImportService::answer(LanConnection* connection, int status, const QByteArray& contentType,
                              const QByteArray& body)
{
    connection->phase = LanConnection::Phase::lingering;
    // Limits how long a peer may keep an answered connection open.
    connection->timer->start(options_.lingerTimeout);
    if (connection->socket->state() != QAbstractSocket::ConnectedState) {
        // The peer has gone: nothing to write, and the connection goes once this call is over.
        const quint64 id = connection->id;
        // Queued rather than direct, because the callers up the stack may still use the connection
        // after answer() returns.
        QMetaObject::invokeMethod(
            this,
            [this, id]() {
                if (LanConnection* found = connections_.value(id)) {
                    dropConnection(found);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    connection->socket->write(response(status, contentType, body));
}

void LanImportService::answerError(LanConnection* connection, int status, const QString& code)
{
    answer(connection, status, kJson, jsonBody(QJsonObject{{"error", code}}));
}

// One timer serves every phase, and the phase decides what its end means. readBody() stops it
// before an import, so importing has no time limit here.
void LanImportService::timedOut(LanConnection* connection)
{
    switch (connection->phase) {
    case LanConnection::Phase::head:
        answerError(connection, 408, QStringLiteral("interrupted"));
        return;
    case LanConnection::Phase::body:
        failUpload(connection, QStringLiteral("interrupted"));
        return;
    case LanConnection::Phase::lingering:
        dropConnection(connection);
        return;
    case LanConnection::Phase::importing:
        return;
    }
}

void LanImportService::dropConnection(LanConnection* connection)
{
    if (connection->upload) {
        // Without a reply, as the socket is aborted a few lines below.
        endUpload(connection, false, QStringLiteral("interrupted"), false);
    }
    connections_.remove(connection->id);
    connection->timer->stop();
    QTcpSocket* socket = connection->socket;
    // abort() emits disconnected at once. Still connected, that signal would lead back into
    // peerGone() in the middle of the removal.
    socket->disconnect(this);
    socket->abort();
    // Deleted later because this may run inside one of the socket's own signals. The timer goes
    // with it as its child.
    socket->deleteLater();
    // The pointer is invalid from here on; callers must not use it after dropConnection().
    delete connection;
}

void LanImportService::publish(const LanTransfer& transfer)
{
    auto found = std::find_if(transfers_.begin(), transfers_.end(),
                              [&transfer](const LanTransfer& known) { return known.id == transfer.id; });
    // A known id is updated in place and keeps its position; a new one goes to the end, and a full
    // list loses its oldest entry first.
    if (found != transfers_.end()) {
        *found = transfer;
    } else {
        if (transfers_.size() >= kMaxTransfers) {
            transfers_.removeFirst();
        }
        transfers_.append(transfer);
    }
    emit changed(transfers_);
}
