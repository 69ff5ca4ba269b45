#pragma once

#include "platform/shared_future.h"
#include "platform/worker_thread.h"

#include <QHash>
#include <QObject>
#include <QVariantMap>

#include <exception>

// The worker failed or ended while requests were outstanding, or was asked after it ended.
class WorkerGoneError : public std::exception {
public:
    explicit WorkerGoneError(QString reason) : reason_(std::move(reason)), what_(reason_.toUtf8()) {}
    const QString& reason() const noexcept { return reason_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString reason_;
    QByteArray what_;
};

// Throws the error of a reply that has one: the worker's own exception when the reply
// carries it as "exception", so its kind and text cross once; else a FormatError with
// the reply's "error" text.
[[noreturn]] void rethrowWorkerError(const QVariantMap& reply);

// Request and reply over a worker: each request map gets an integer "id"; the worker
// answers with a map carrying the same "id". The whole reply map is returned, so the
// caller reads "value" or "error" as its format defines them.
class WorkerRequestChannel : public QObject {
    Q_OBJECT
public:
    explicit WorkerRequestChannel(std::unique_ptr<WorkerThread> worker, QObject* parent = nullptr);
    ~WorkerRequestChannel() override;

    QCoro::Task<QVariantMap> request(QVariantMap message);
    // Sends without expecting a reply.
    void post(QVariantMap message);
    void terminate();

    bool isOpen() const { return worker_ && !closedReason_; }
    int pendingCount() const { return static_cast<int>(pending_.size()); }
    WorkerThread* worker() const { return worker_.get(); }

private:
    void failAll(const QString& reason);

    std::unique_ptr<WorkerThread> worker_;
    QHash<qint64, Completer<QVariantMap>> pending_;
    qint64 nextId_ = 1;
    std::optional<QString> closedReason_;
};
