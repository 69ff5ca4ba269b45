#include "app/service/cloud/ftp_forward_reads.h"

#include "app/service/cloud/cloud_transfer.h"
#include "app/service/cloud/ftp_client.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

struct FtpForwardReads::Transfer {
    std::shared_ptr<FtpClient> client;
    QString target;
    qint64 position = 0; // the next byte the data connection gives
    std::optional<qint64> size;
    bool busy = false;
    quint64 use = 0;
};

FtpForwardReads::FtpForwardReads(Connect connect) : connect_(std::move(connect)) {}

FtpForwardReads::~FtpForwardReads()
{
    *alive_ = false;
    closeAll();
}

void FtpForwardReads::closeAll()
{
    const std::list<std::shared_ptr<Transfer>> all = std::exchange(transfers_, {});
    for (const std::shared_ptr<Transfer>& transfer : all) {
        if (!transfer->client->receiveEnded()) {
            ++aborted_;
        }
        transfer->client->close();
    }
}

void FtpForwardReads::close(const std::shared_ptr<Transfer>& transfer)
{
    transfers_.remove(transfer);
    if (!transfer->client->receiveEnded()) {
        ++aborted_;
    }
    transfer->client->close();
}

std::shared_ptr<FtpForwardReads::Transfer> FtpForwardReads::takeReusable(const QString& target, qint64 start)
{
    for (const std::shared_ptr<Transfer>& transfer : transfers_) {
        if (!transfer->busy && transfer->target == target && !transfer->client->receiveEnded() &&
            transfer->position <= start && start - transfer->position <= maxForwardGap) {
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

QCoro::Task<std::shared_ptr<FtpForwardReads::Transfer>> FtpForwardReads::start(QString target, qint64 start, qint64 length)
{
    FtpClient::DataLink link;
    link.receiveBuffer = static_cast<int>(std::clamp(length, minWindowBytes, maxWindowBytes));
    link.maxSegment = segmentBytes;
    auto transfer = std::make_shared<Transfer>();
    transfer->target = target;
    transfer->client = co_await connect_();
    try {
        transfer->size = co_await transfer->client->size(target);
        if (!transfer->size || start < *transfer->size) {
            co_await transfer->client->beginReceive(QStringLiteral("RETR ") + target, start, link);
            ++started_;
        }
    } catch (...) {
        transfer->client->close();
        throw;
    }
    transfer->position = start;
    co_return transfer;
}

void FtpForwardReads::scheduleIdleClose(const std::shared_ptr<Transfer>& transfer)
{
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
    QByteArray bytes;
    for (int attempt = 0;; ++attempt) {
        std::shared_ptr<Transfer> transfer = attempt == 0 ? takeReusable(target, first) : nullptr;
        const bool reused = static_cast<bool>(transfer);
        if (!transfer) {
            makeRoom();
            transfer = co_await start(target, first, end - first + 1);
            if (transfer->size && first >= *transfer->size) {
                transfer->client->close();
                co_return QByteArray();
            }
            transfers_.push_back(transfer);
        }
        transfer->busy = true;
        transfer->use = ++uses_;
        // A cancellation closes this transfer while this read holds it, and only then.
        const std::weak_ptr<Transfer> weak = transfer;
        const quint64 use = transfer->use;
        token.onCancel([weak, use]() {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, use]() {
                    const std::shared_ptr<Transfer> held = weak.lock();
                    if (held && held->busy && held->use == use) {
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
            transfers_.remove(transfer);
            transfer->client->close();
            checkCloudTransferCancelled(token);
            if (reused && bytes.isEmpty()) {
                continue; // the server closed a kept transfer: one fresh start
            }
            throw;
        }
        transfer->busy = false;
        checkCloudTransferCancelled(token);
        if (transfer->client->receiveEnded()) {
            transfers_.remove(transfer);
            transfer->client->close();
        } else {
            scheduleIdleClose(transfer);
        }
        co_return bytes;
    }
}
