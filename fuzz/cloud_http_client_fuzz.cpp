// Any bytes as a server's answer to the HTTP client, status line and headers and body as
// they are, written to the socket in uneven pieces: byte 0 picks the request (a body kept
// in memory under a small limit, a body bound for a file, a range asked for), the rest is
// the wire. Whatever the answer, the client ends, a body kept in memory stays within its
// limit, a file holds what was received, a ranged answer taken is a 206 of those bytes,
// and the client never holds more than its read buffer beyond the limit.
#include "app/service/cloud/cloud_http_client.h"
#include "fuzz/fuzz_support.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace {

// Answers the one connection with the script, in pieces, then closes it.
class ScriptedWire {
public:
    explicit ScriptedWire(QByteArray script) : script_(std::move(script))
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this]() {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                if (socket_) {
                    socket->abort(); // one connection per run
                    socket->deleteLater();
                    continue;
                }
                socket_ = socket;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this]() {
                    socket_->readAll();
                    if (!writing_) {
                        writing_ = true;
                        writeNext();
                    }
                });
            }
        });
    }
    ~ScriptedWire()
    {
        if (socket_) {
            socket_->abort();
            delete socket_;
        }
    }
    quint16 port() const { return server_.serverPort(); }

private:
    void writeNext()
    {
        if (!socket_) {
            return;
        }
        if (at_ >= script_.size()) {
            socket_->disconnectFromHost();
            return;
        }
        const qsizetype length = std::min(piece_, script_.size() - at_);
        socket_->write(script_.constData() + at_, length);
        at_ += length;
        piece_ = piece_ * 7 % 4093 + 1;
        QTimer::singleShot(0, socket_, [this]() { writeNext(); });
    }

    QByteArray script_;
    QTcpServer server_;
    QTcpSocket* socket_ = nullptr;
    bool writing_ = false;
    qsizetype at_ = 0;
    qsizetype piece_ = 1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    if (size < 1) {
        return 0;
    }
    const uint8_t mode = data[0];
    ScriptedWire wire(fuzz::bytes(data + 1, size - 1));
    static QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("answer"));
    QFile::remove(file);

    CloudHttpClientOptions options;
    options.connectTimeout = std::chrono::seconds(20);
    options.receiveTimeout = std::chrono::seconds(20);
    CloudHttpClient client(options);
    CloudHttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/f").arg(wire.port()));
    request.maxBodyBytes = (mode & 1) ? 64 : 4096;
    request.followRedirects = false; // one connection: a redirect is the answer
    if (mode & 2) {
        request.responseFile = file;
    }
    if (mode & 4) {
        request.exactRange = std::pair<qint64, qint64>(mode >> 4, (mode >> 4) + 9);
    }
    if (mode & 8) {
        request.acceptStatus = [](int status) { return status == 200 || status == 206 || status == 404; };
    }
    CloudHttpClient::resetHeldBytesHighWater();
    std::optional<CloudHttpResponse> taken;
    try {
        fuzz::runBlocking([](CloudHttpClient& client, CloudHttpRequest request,
                             std::optional<CloudHttpResponse>& taken) -> QCoro::Task<> {
            taken = co_await client.send(std::move(request));
        }(client, request, taken));
    } catch (const TarvoError&) {
    }
    if (CloudHttpClient::heldBytesHighWater() > CloudHttpClient::readBufferBytes + request.maxBodyBytes) {
        std::abort(); // held past the bound
    }
    if (!taken) {
        return 0;
    }
    if (request.responseFile.isEmpty() || taken->status < 200 || taken->status >= 300) {
        if (taken->body.size() > request.maxBodyBytes) {
            std::abort();
        }
    } else if (QFileInfo(file).size() != taken->bodyBytes || !taken->body.isEmpty()) {
        std::abort(); // the file is not what was received
    }
    if (request.exactRange && taken->status >= 200 && taken->status < 300) {
        const auto range = CloudHttpClient::contentRange(taken->header("content-range"));
        if (taken->status != 206 || !range || range->first != request.exactRange->first ||
            range->last > request.exactRange->second || taken->bodyBytes > range->last - range->first + 1) {
            std::abort(); // other bytes than asked taken as the range
        }
    }
    return 0;
}
