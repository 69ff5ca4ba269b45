#pragma once

// An HTTP proxy on 127.0.0.1 in front of a test server, run by the test's own event loop:
// every byte goes through unchanged, and each request is written down (method, path and
// range) as the proxy reads it, so what the app asked for is known as soon as it reached
// the wire. A request the hold rule picks waits unsent until `releaseHeld`; when its
// client hangs up meanwhile (a cancelled transfer) it is marked aborted. Keep-alive
// connections carry request after request; bodies are skipped by their Content-Length.
// A stall rule cuts an answer short: past the bytes it allows, the proxy stops reading the
// server's connection (so the server stops sending) until the client hangs up.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>

class CountingHttpProxy {
public:
    struct Request {
        QByteArray method;
        QString path; // percent-decoded, without the query
        QByteArray range;
        QByteArray depth; // a PROPFIND's Depth header
        qint64 bytesDown = 0; // of the answer, head included (answers come in order)
        bool held = false;
        bool aborted = false; // the client hung up while it was held, or stalled
        bool stalled = false; // its answer reached the stall rule's bytes
    };
    using HoldRule = std::function<bool(const Request&)>;
    // The answer bytes (head included) to pass on for a request, or -1 for all.
    using StallRule = std::function<qint64(const Request&)>;

    explicit CountingHttpProxy(const QUrl& upstream) : upstream_(upstream)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this]() {
            while (QTcpSocket* client = server_.nextPendingConnection()) {
                accept(client);
            }
        });
    }
    ~CountingHttpProxy()
    {
        for (const std::shared_ptr<Link>& link : links_) {
            link->client->disconnect();
            link->upstream->disconnect();
            link->client->abort();
            link->upstream->abort();
        }
    }
    CountingHttpProxy(const CountingHttpProxy&) = delete;
    CountingHttpProxy& operator=(const CountingHttpProxy&) = delete;

    bool isListening() const { return server_.isListening(); }
    // The upstream address with the proxy's host and port.
    QUrl address() const
    {
        QUrl url = upstream_;
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(server_.serverPort());
        return url;
    }
    const QList<Request>& requests() const { return requests_; }
    // Every byte the server's answers brought the clients, heads included.
    qint64 bytesToClients() const { return bytesToClients_; }
    void setHold(HoldRule rule) { hold_ = std::move(rule); }
    void setStall(StallRule rule) { stall_ = std::move(rule); }
    int heldWaiting() const
    {
        int waiting = 0;
        for (const std::shared_ptr<Link>& link : links_) {
            waiting += link->heldIndex >= 0 ? 1 : 0;
        }
        return waiting;
    }
    // Sends the held requests on and holds no more.
    void releaseHeld()
    {
        hold_ = nullptr;
        const QList<std::shared_ptr<Link>> links = links_;
        for (const std::shared_ptr<Link>& link : links) {
            if (link->heldIndex >= 0) {
                link->heldIndex = -1;
                send(*link, std::exchange(link->heldHead, {}));
                pump(*link);
            }
        }
    }

private:
    struct Link {
        QTcpSocket* client = nullptr;
        QTcpSocket* upstream = nullptr;
        QByteArray in;       // client bytes not yet looked at
        QByteArray out;      // bytes waiting for the upstream connection
        QByteArray heldHead; // the held request's head
        qint64 bodyLeft = 0;
        int heldIndex = -1;
        int lastIndex = -1; // the request the upstream is answering
        qint64 allowed = -1; // of that answer, when a stall rule cut it
        bool connected = false;
    };

    void accept(QTcpSocket* client)
    {
        auto link = std::make_shared<Link>();
        link->client = client;
        link->upstream = new QTcpSocket(client);
        links_.append(link);
        Link* l = link.get();
        QObject::connect(l->upstream, &QTcpSocket::connected, client, [this, l]() {
            l->connected = true;
            l->upstream->write(std::exchange(l->out, {}));
        });
        QObject::connect(l->upstream, &QTcpSocket::readyRead, client, [this, l]() {
            if (l->lastIndex >= 0 && requests_[l->lastIndex].stalled) {
                return; // left unread: the server's sends back up
            }
            qint64 most = -1;
            if (l->lastIndex >= 0 && l->allowed >= 0) {
                most = l->allowed - requests_[l->lastIndex].bytesDown;
            }
            const QByteArray bytes = most >= 0 ? l->upstream->read(most) : l->upstream->readAll();
            if (most >= 0 && bytes.size() == most) {
                requests_[l->lastIndex].stalled = true;
                l->upstream->setReadBufferSize(1);
            }
            bytesToClients_ += bytes.size();
            if (l->lastIndex >= 0) {
                requests_[l->lastIndex].bytesDown += bytes.size();
            }
            l->client->write(bytes);
        });
        QObject::connect(l->upstream, &QTcpSocket::disconnected, client, [l]() { l->client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, l]() {
            l->in.append(l->client->readAll());
            pump(*l);
        });
        QObject::connect(client, &QTcpSocket::disconnected, &server_, [this, l]() {
            if (l->heldIndex >= 0) {
                requests_[l->heldIndex].aborted = true;
                l->heldIndex = -1;
            }
            if (l->lastIndex >= 0 && requests_[l->lastIndex].stalled) {
                requests_[l->lastIndex].aborted = true;
            }
            l->upstream->abort();
            l->client->deleteLater();
            links_.removeIf([l](const std::shared_ptr<Link>& kept) { return kept.get() == l; });
        });
        l->upstream->connectToHost(upstream_.host(), quint16(upstream_.port(80)));
    }

    void send(Link& l, const QByteArray& bytes)
    {
        if (l.connected) {
            l.upstream->write(bytes);
        } else {
            l.out.append(bytes);
        }
    }

    void pump(Link& l)
    {
        while (!l.in.isEmpty() && l.heldIndex < 0) {
            if (l.bodyLeft > 0) {
                const qsizetype part = std::min<qsizetype>(l.bodyLeft, l.in.size());
                send(l, l.in.left(part));
                l.in.remove(0, part);
                l.bodyLeft -= part;
                continue;
            }
            const qsizetype end = l.in.indexOf("\r\n\r\n");
            if (end < 0) {
                return; // the rest of the head is still coming
            }
            const QByteArray head = l.in.left(end + 4);
            l.in.remove(0, end + 4);
            const QList<QByteArray> lines = head.split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            Request request;
            request.method = first.value(0);
            request.path = QUrl::fromPercentEncoding(first.value(1).split('?').value(0));
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length") {
                    l.bodyLeft = value.toLongLong();
                } else if (name == "range") {
                    request.range = value;
                } else if (name == "depth") {
                    request.depth = value;
                }
            }
            request.held = hold_ && hold_(request);
            requests_.append(request);
            l.lastIndex = int(requests_.size() - 1);
            l.allowed = stall_ ? stall_(request) : -1;
            if (request.held) {
                l.heldIndex = int(requests_.size() - 1);
                l.heldHead = head;
                return;
            }
            send(l, head);
        }
    }

    QUrl upstream_;
    QTcpServer server_;
    QList<std::shared_ptr<Link>> links_;
    QList<Request> requests_;
    qint64 bytesToClients_ = 0;
    HoldRule hold_;
    StallRule stall_;
};
