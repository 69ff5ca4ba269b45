#pragma once

#include "app/model/lan_transfer.h"
#include "app/service/lan_import_web_page.h"
#include "platform/shared_future.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QHostAddress;
class QTcpServer;
class QTcpSocket;

namespace detail {
struct LanConnection;
}

// What a LanImportService takes besides its callback; tests inject all of it.
struct LanImportServiceOptions {
    // The addresses to serve on and show, in order; default localAddresses().
    std::function<QStringList()> addresses;
    // Free bytes where uploads are stored; default the temporary folder's volume.
    std::function<qint64()> freeSpace;
    // A monotonic clock in milliseconds for the progress limit and the body's rate.
    std::function<qint64()> clock;
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds idleTimeout{60000};
    // After an answer, how long the unread rest of a request is drained so that the
    // peer reads the answer rather than a reset.
    std::chrono::milliseconds lingerTimeout{5000};
    // Silence alone is no limit on a body a peer trickles: every window must bring at
    // least its share of this rate, or the upload ends "tooSlow" and frees the slot.
    qint64 minBodyBytesPerSecond = 16 * 1024;
    std::chrono::milliseconds rateWindow{30000};
};

// One session of the LAN import: a small HTTP/1.1 server on the addresses the sheet
// shows, every path under a random token, receiving one book at a time into its own
// folder and handing it to the library's import. Started once, stopped once; a restart
// is a new instance with a new token.
//
// Our own server rather than the toolkit's: a body goes to disk as it arrives, never
// whole into memory, and the head is parsed strictly within fixed limits
// (LanHttpRequestParser). Only Content-Length bodies, no keep-alive, at most
// kMaxConnections at once and kMaxConnectionsPerClient from one address; a new
// connection pushes out an idle one rather than being turned away, so idle sockets
// cannot lock out a request. A TXT upload whose first bytes are no text is refused
// as they arrive. The token is the only lock: it is never logged.
class LanImportService : public QObject {
    Q_OBJECT
public:
    // (stored file, "novel" or "comic", the name the sender gave) -> imported. The file
    // is stored as "upload." + its extension; the sender's name is only for showing.
    using ImportCallback = std::function<QCoro::Task<bool>(QString path, QString mode, QString name)>;

    using Options = LanImportServiceOptions;

    static constexpr int kMaxTransfers = 50;
    static constexpr int kMaxConnections = 16;
    // A browser opens up to six to one host.
    static constexpr int kMaxConnectionsPerClient = 6;
    static constexpr qint64 kMaxUploadBytes = qint64(4) << 30;
    static constexpr qint64 kFreeSpaceReserve = qint64(1) << 30;
    static constexpr qint64 kProgressIntervalMs = 100;

    LanImportService(ImportCallback onImport, LanImportLabels labels, QString temporaryFolder, Options options = {},
                     QObject* parent = nullptr);
    ~LanImportService() override;

    // Binds and listens on `port` (0: any free one). Fails with LanImportException
    // "noNetwork" without an address, with StateError "Session already started" on a
    // second call or after stop, and with the bind's own error otherwise.
    QCoro::Task<> start(int port);
    // Stops serving at once; the first call begins the stop sequence (running uploads
    // fail "stopped", imports are waited for, the service folder goes) and every call
    // answers the same future.
    SharedFuture<void> stop();

    QList<LanTransfer> transfers() const { return transfers_; }
    QStringList urls() const { return urls_; }
    bool uploading() const { return uploading_; }
    bool isStopped() const { return stopped_; }
    quint16 port() const { return port_; }
    // Connections being served now (tests count them).
    int openConnections() const { return int(connections_.size()); }

    // The machine's usable IPv4 addresses: wired and wireless interfaces first, without
    // loopback and link-local ones, each once.
    static QStringList localAddresses();

signals:
    // The transfer list after every change.
    void changed(QList<LanTransfer> transfers);
    // An unexpected failure while serving a request (answered 500 "importFailed").
    void requestFailed(QString message);
    // The stop sequence has finished; nothing is sent after it.
    void finished();

private:
    void acceptConnections(QTcpServer* server);
    // Makes room for a connection from `peer`: false when every one it could replace is busy.
    bool makeRoomFor(const QHostAddress& peer);
    void readFrom(detail::LanConnection* connection);
    void peerGone(quint64 connectionId);
    void route(detail::LanConnection* connection, QByteArray rest);
    void beginUpload(detail::LanConnection* connection, QByteArray rest);
    void readBody(detail::LanConnection* connection);
    // False once the upload has ended for being too slow or not text.
    bool keepsPace(detail::LanConnection* connection, qint64 now);
    // Writes what arrived of the body, a TXT's first bytes looked at on the way.
    bool takeBody(detail::LanConnection* connection, QByteArrayView chunk);
    void failUpload(detail::LanConnection* connection, const QString& code);
    QCoro::Task<> importUpload(quint64 connectionId);
    void endUpload(detail::LanConnection* connection, bool ok, const std::optional<QString>& code, bool reply = true);
    void answer(detail::LanConnection* connection, int status, const QByteArray& contentType, const QByteArray& body);
    void answerError(detail::LanConnection* connection, int status, const QString& code);
    void timedOut(detail::LanConnection* connection);
    void dropConnection(detail::LanConnection* connection);
    void publish(const LanTransfer& transfer);
    bool tokenMatches(const QByteArray& path) const;
    QCoro::Task<> runStop();

    ImportCallback onImport_;
    LanImportLabels labels_;
    QString temporaryFolder_;
    Options options_;
    QByteArray prefix_; // "/" + token + "/"
    QString serviceFolder_;
    std::vector<QTcpServer*> servers_;
    QHash<quint64, detail::LanConnection*> connections_;
    quint64 nextConnectionId_ = 1;
    QList<LanTransfer> transfers_;
    QStringList urls_;
    quint16 port_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    bool uploading_ = false;
    int runningImports_ = 0;
    std::unique_ptr<Completer<void>> importsDone_;
    std::optional<SharedFuture<void>> stopFuture_;
};
