#include "app/service/cloud/ftp_forward_reads.h"

#include "app/service/cloud/cloud_transfer.h"
#include "app/service/cloud/ftp_client.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <map>
#include <utility>

struct FtpForwardReads::Transfer {
    std::shared_ptr<FtpClient> client; // none while its session is being opened
    QString target;
    qint64 position = 0; // the next byte the data connection gives
    qint64 heldTo = 0;   // the end (exclusive) of the read holding it
    std::optional<qint64> size;
    int window = 0; // the receive window its data connection was last given
    bool busy = false;
    bool receiving = false; // its RETR has begun
    bool gone = false;      // stopped, failed or at its end: no read takes it any more
    std::multimap<qint64, qint64> waiting; // reads waiting for it: start -> end (exclusive)
    quint64 use = 0;
    Completer<void> freed; // completed, and renewed, when its holder lets it go

    // Where it stands once the reads before `start` (holding it or waiting) are done.
    qint64 reachesBefore(qint64 start) const
    {
        qint64 reaches = heldTo;
        for (auto it = waiting.begin(); it != waiting.end() && it->first < start; ++it) {
            reaches = std::max(reaches, it->second);
        }
        return reaches;
    }
};

int FtpForwardReads::windowFor(qint64 length, std::optional<std::chrono::microseconds> rtt)
{
    qint64 path = minWindowBytes;
    if (rtt) {
        path = std::clamp(rtt->count() * (linkBytesPerSecond / 1000) / 1000, minWindowBytes, maxWindowBytes);
    }
    return static_cast<int>(std::clamp(length, minWindowBytes, path));
}

FtpForwardReads::FtpForwardReads(Connect connect) : connect_(std::move(connect)) {}

FtpForwardReads::~FtpForwardReads()
{
    *alive_ = false;
    closeAll();
}

void FtpForwardReads::closeAll()
{
    const std::list<std::shared_ptr<Transfer>> all = transfers_;
    for (const std::shared_ptr<Transfer>& transfer : all) {
        close(transfer);
    }
}

void FtpForwardReads::close(const std::shared_ptr<Transfer>& transfer)
{
    transfers_.remove(transfer);
    if (transfer->gone) {
        return;
    }
    transfer->gone = true;
    if (transfer->client) {
        if (transfer->receiving && !transfer->client->receiveEnded()) {
            ++aborted_;
        }
        transfer->client->close();
    }
    // The reads waiting for it start transfers of their own.
    if (!transfer->freed.isCompleted()) {
        transfer->freed.complete();
    }
}

std::shared_ptr<FtpForwardReads::Transfer> FtpForwardReads::takeReusable(const QString& target, qint64 start)
{
    for (const std::shared_ptr<Transfer>& transfer : transfers_) {
        if (!transfer->busy && !transfer->gone && transfer->receiving && transfer->target == target &&
            !transfer->client->receiveEnded() && transfer->position <= start && start - transfer->position <= maxForwardGap) {
            return transfer;
        }
    }
    return nullptr;
}

std::shared_ptr<FtpForwardReads::Transfer> FtpForwardReads::heldAhead(const QString& target, qint64 start)
{
    for (const std::shared_ptr<Transfer>& transfer : transfers_) {
        if (!transfer->busy || transfer->gone || transfer->target != target) {
            continue;
        }
        const qint64 reaches = transfer->reachesBefore(start);
        if (reaches <= start && start - reaches <= maxForwardGap) {
            return transfer;
        }
    }
    return nullptr;
}

// The least recently used idle transfer goes when all places are taken.
void FtpForwardReads::makeRoom()
{
    while (static_cast<int>(transfers_.size()) >= maxTransfers) {
        std::shared_ptr<Transfer> oldest;
        for (const std::shared_ptr<Transfer>& transfer : transfers_) {
            if (!transfer->busy && (!oldest || transfer->use < oldest->use)) {
                oldest = transfer;
            }
        }
        if (!oldest) {
            return; // every kept transfer is reading: this one runs beside them
        }
        close(oldest);
    }
}

QCoro::Task<> FtpForwardReads::start(std::shared_ptr<Transfer> transfer, qint64 first)
{
    std::shared_ptr<FtpClient> client = co_await connect_();
    transfer->client = client;
    if (transfer->gone) {
        client->close(); // let go while connecting: the next step fails
    }
    transfer->size = co_await client->size(transfer->target);
    if (transfer->size && first >= *transfer->size) {
        co_return;
    }
    // Until its own connection has a round trip, the control connection's gives the path.
    FtpClient::DataLink link;
    link.receiveWindow = windowFor(transfer->heldTo - first, client->roundTrip());
    link.maxSegment = segmentBytes;
    transfer->window = link.receiveWindow;
    co_await client->beginReceive(QStringLiteral("RETR ") + transfer->target, first, link);
    transfer->receiving = true;
    ++started_;
}

// Reads waiting for it take it in turn; otherwise it is kept for a later one, or closed
// once idle for idleCloseMs.
void FtpForwardReads::letGo(const std::shared_ptr<Transfer>& transfer)
{
    transfer->busy = false;
    if (!transfer->waiting.empty()) {
        Completer<void> freed = std::exchange(transfer->freed, Completer<void>());
        freed.complete();
    }
    const std::weak_ptr<Transfer> weak = transfer;
    const std::weak_ptr<bool> alive = alive_;
    const quint64 use = transfer->use;
    QTimer::singleShot(idleCloseMs, QCoreApplication::instance(), [this, weak, alive, use]() {
        const std::shared_ptr<bool> living = alive.lock();
        const std::shared_ptr<Transfer> kept = weak.lock();
        if (living && *living && kept && !kept->busy && kept->use == use) {
            close(kept);
        }
    });
}

std::optional<QByteArray> FtpForwardReads::fromPassed(const QString& target, qint64 first, qint64 end) const
{
    for (const Passed& kept : passed_) {
        if (kept.target == target && first >= kept.start && end < kept.start + kept.bytes.size()) {
            return kept.bytes.mid(first - kept.start, end - first + 1);
        }
    }
    return std::nullopt;
}

void FtpForwardReads::keepPassed(const QString& target, qint64 start, QByteArray bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxPassedBytes) {
        return;
    }
    passedBytes_ += bytes.size();
    passed_.push_back(Passed{target, start, std::move(bytes)});
    while (passedBytes_ > maxPassedBytes) {
        passedBytes_ -= passed_.front().bytes.size();
        passed_.pop_front();
    }
}

QCoro::Task<QByteArray> FtpForwardReads::read(QString target, qint64 first, qint64 end, CancelToken token)
{
    checkCloudTransferCancelled(token);
    if (std::optional<QByteArray> kept = fromPassed(target, first, end)) {
        QByteArray bytes = std::move(*kept);
        co_return bytes;
    }
    const std::weak_ptr<bool> alive = alive_;
    QByteArray bytes;
    bool retried = false;
    for (;;) {
        std::shared_ptr<Transfer> transfer = takeReusable(target, first);
        if (!transfer) {
            if (const std::shared_ptr<Transfer> ahead = heldAhead(target, first)) {
                // The reads before this one hold it: it reads on to here once they are done.
                const auto place = ahead->waiting.emplace(first, end + 1);
                const SharedFuture<void> freed = ahead->freed.future();
                co_await freed;
                ahead->waiting.erase(place);
                if (alive.expired()) {
                    throw StateError(QStringLiteral("FTP connection closed"));
                }
                checkCloudTransferCancelled(token);
                if (std::optional<QByteArray> kept = fromPassed(target, first, end)) {
                    QByteArray passedOver = std::move(*kept);
                    co_return passedOver;
                }
                continue;
            }
        }
        const bool reused = static_cast<bool>(transfer);
        // A look-up (see the header) stops once its bytes are in, before the server has
        // filled the send buffer our acknowledgements grew: over loopback a 64 KiB one then
        // costs 0.1-0.75 MB, kept until the reader is done about 1.1 MB.
        bool lookUp = false;
        if (!transfer) {
            const bool goesOn = lastRead_.first == target && first >= lastRead_.second && first - lastRead_.second <= maxForwardGap;
            lookUp = end + 1 - first >= minLookUpBytes && !goesOn &&
                     std::any_of(transfers_.begin(), transfers_.end(), [&target](const std::shared_ptr<Transfer>& other) {
                         return other->target == target && !other->gone;
                     });
            makeRoom();
            transfer = std::make_shared<Transfer>();
            transfer->target = target;
            transfer->position = first;
            transfer->heldTo = end + 1;
            transfer->busy = true;
            transfer->use = ++uses_;
            transfers_.push_back(transfer);
            try {
                co_await start(transfer, first);
            } catch (...) {
                close(transfer);
                checkCloudTransferCancelled(token);
                throw;
            }
            if (!transfer->receiving) {
                close(transfer); // at or past the file's end
                co_return QByteArray();
            }
        } else {
            transfer->busy = true;
            transfer->use = ++uses_;
            transfer->heldTo = end + 1;
            // A transfer begun by a short read opens its window to a long one that follows,
            // and one begun by a long read shuts it down to a short one.
            transfer->window = windowFor(transfer->heldTo - transfer->position, transfer->client->roundTrip());
            transfer->client->setReceiveWindow(transfer->window);
        }
        lastWindow_ = transfer->window;
        lastWindowReach_ = transfer->client->dataWindowReach();
        // A cancellation closes this transfer while this read holds it, and only then.
        const std::weak_ptr<Transfer> weak = transfer;
        const quint64 use = transfer->use;
        token.onCancel([weak, use]() {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, use]() {
                    const std::shared_ptr<Transfer> held = weak.lock();
                    if (held && held->busy && held->use == use && held->client) {
                        held->client->close();
                    }
                },
                Qt::QueuedConnection);
        });
        bytes.clear();
        try {
            const FtpClient::Chunk drop = [](const QByteArray&) {};
            QByteArray passedOver;
            const FtpClient::Chunk pass = [&passedOver](const QByteArray& chunk) { passedOver += chunk; };
            const qint64 gap = first - transfer->position;
            const qint64 skipped = gap > 0 ? co_await transfer->client->receiveSome(pass, gap) : 0;
            keepPassed(target, transfer->position, std::move(passedOver));
            transfer->position += skipped;
            const FtpClient::Chunk keep = [&bytes](const QByteArray& chunk) { bytes += chunk; };
            if (skipped == gap) {
                transfer->position += co_await transfer->client->receiveSome(keep, end - first + 1);
            }
            if (transfer->size && !transfer->client->receiveEnded()) {
                if (transfer->position >= *transfer->size) {
                    // At the file's end: the server's closing reply ends the transfer, not an abort.
                    co_await transfer->client->receiveSome(drop, 1);
                } else if (*transfer->size - transfer->position <= minWindowBytes) {
                    // The rest fits in the window, so it is on its way already: read, it
                    // ends the transfer and serves a later read, where an abort wastes it.
                    QByteArray rest;
                    const FtpClient::Chunk toRest = [&rest](const QByteArray& chunk) { rest += chunk; };
                    const qint64 from = transfer->position;
                    transfer->position += co_await transfer->client->receiveSome(toRest, *transfer->size - from + 1);
                    keepPassed(target, from, std::move(rest));
                }
            }
        } catch (...) {
            transfer->busy = false;
            close(transfer);
            checkCloudTransferCancelled(token);
            if (reused && bytes.isEmpty() && !retried) {
                retried = true;
                continue; // the server closed a kept transfer: one fresh start
            }
            throw;
        }
        lastRead_ = {target, end + 1};
        if (transfer->client->receiveEnded() || (lookUp && transfer->waiting.empty())) {
            transfer->busy = false;
            close(transfer);
        } else {
            letGo(transfer);
        }
        checkCloudTransferCancelled(token);
        co_return bytes;
    }
}
