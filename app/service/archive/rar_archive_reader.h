#pragma once

#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_entry.h"
#include "app/service/archive/rar_range_reply.h"
#include "platform/cancel_token.h"
#include "platform/shared_future.h"
#include "platform/worker_thread.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// A RAR archive read on a worker thread of its own, so decoding never blocks this thread.
// Requests are served one at a time in the order sent; the first one starts the worker.
// A remote archive's bytes are asked of rangeReader, range by range, on this thread.
class RarArchiveReader : public QObject {
    Q_OBJECT
public:
    // Gives exactly count bytes of the archive at offset; the token is that of the request the
    // worker is serving, when its caller gave one.
    using RangeReader =
        std::function<QCoro::Task<QByteArray>(qint64 offset, qint64 count, std::optional<CancelToken> token)>;
    using ProgressCallback = std::function<void(int done, int total)>;

    static std::unique_ptr<RarArchiveReader> local(QString archivePath);
    static std::unique_ptr<RarArchiveReader> remote(qint64 archiveLength, RangeReader rangeReader);
    ~RarArchiveReader() override;

    // (done, total) after each extracted entry.
    ProgressCallback onProgress;
    // (percent, 100) while the headers are read: 0 first, 100 when the list is ready.
    ProgressCallback onIndexProgress;

    // Lists the entries; may be called again, with a password say. "" means none.
    QCoro::Task<QList<RarEntry>> open(std::optional<QString> password = std::nullopt);
    // The entry's whole decoded content. A token cancelled meanwhile fails the ranges this read
    // still asks for (and the one in flight, where the range reader honours it).
    QCoro::Task<QByteArray> readEntry(int index, std::optional<CancelToken> token = std::nullopt);
    // Writes every entry under destination; links, root escapes and paths outside it are
    // refused with unsupported, and what was written before stays.
    QCoro::Task<void> extractToDirectory(QString destination);
    // Final: pending and later requests fail with cancelled and the worker is told to stop.
    void close();

    const std::optional<QString>& archivePath() const { return archivePath_; }
    qint64 archiveLength() const { return archiveLength_; }
    bool isClosed() const { return closed_; }
    int pendingCount() const { return static_cast<int>(pending_.size()); }

private:
    RarArchiveReader(std::optional<QString> archivePath, qint64 archiveLength, RangeReader rangeReader);

    SharedFuture<QVariant> request(const QString& command, QVariant argument,
                                   std::optional<CancelToken> token = std::nullopt);
    void start();
    void handleMessage(const QVariant& message);
    void closeWith(const RarArchiveException& error);
    static QCoro::Task<> provideRange(QPointer<RarArchiveReader> self, RangeReader rangeReader, qint64 offset,
                                      qint64 count, std::optional<CancelToken> token,
                                      detail::RarRangeReplyPort reply);

    std::optional<QString> archivePath_;
    qint64 archiveLength_ = 0;
    RangeReader rangeReader_;

    std::unique_ptr<WorkerThread> worker_;
    std::exception_ptr startError_;
    QHash<qint64, Completer<QVariant>> pending_;
    QHash<qint64, CancelToken> tokens_; // of pending requests that have one
    QList<std::weak_ptr<detail::RarRangeReply>> openRanges_;
    std::exception_ptr rangeError_;
    bool closed_ = false;
    qint64 nextId_ = 0;
};
