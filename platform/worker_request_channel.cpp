/*
 * Matches worker replies to requests by id. A request stores a completer under a fresh id and
 * posts the message; the reply handler takes that completer out and completes it with the whole
 * map. Failure, end and terminate all lead to failAll, which closes the channel for good and fails
 * what still waits.
 */
#include "platform/worker_request_channel.h"

#include "platform/tarvo_error.h"

void rethrowWorkerError(const QVariantMap& reply)
{
    const QVariant thrown = reply.value(QStringLiteral("exception"));
    if (thrown.canConvert<std::exception_ptr>()) {
        if (const auto error = thrown.value<std::exception_ptr>()) {
            std::rethrow_exception(error);
        }
    }
    throw FormatError(reply.value(QStringLiteral("error")).toString());
}

WorkerRequestChannel::WorkerRequestChannel(std::unique_ptr<WorkerThread> worker, QObject* parent)
    : QObject(parent), worker_(std::move(worker))
{
    connect(worker_.get(), &WorkerThread::messageReceived, this, [this](const QVariant& message) {
        const QVariantMap reply = message.toMap();
        const qint64 id = reply.value(QStringLiteral("id")).toLongLong();
        auto it = pending_.find(id);
        if (it == pending_.end()) {
            // A message without an id reads as 0, which matches nothing because ids start at 1.
            return;
        }
        Completer<QVariantMap> completer = it.value();
        pending_.erase(it);
        completer.complete(reply);
    });
    connect(worker_.get(), &WorkerThread::failed, this, [this](const QString& text) { failAll(text); });
    connect(worker_.get(), &WorkerThread::finished, this,
            [this]() { failAll(QStringLiteral("Worker ended")); });
}

WorkerRequestChannel::~WorkerRequestChannel()
{
    terminate();
}

QCoro::Task<QVariantMap> WorkerRequestChannel::request(QVariantMap message)
{
    if (!isOpen()) {
        // Thrown inside a coroutine, so the caller gets it on awaiting the task.
        throw WorkerGoneError(closedReason_.value_or(QStringLiteral("Worker closed")));
    }
    const qint64 id = nextId_++;
    message.insert(QStringLiteral("id"), id);
    Completer<QVariantMap> completer;
    pending_.insert(id, completer);
    worker_->post(std::move(message));
    co_return co_await completer.future();
}

void WorkerRequestChannel::post(QVariantMap message)
{
    if (isOpen()) {
        worker_->post(std::move(message));
    }
}

void WorkerRequestChannel::terminate()
{
    if (worker_) {
        worker_->terminate();
    }
    failAll(QStringLiteral("Worker closed"));
}

void WorkerRequestChannel::failAll(const QString& reason)
{
    if (!closedReason_) {
        // The first reason stays: after a worker throws, failed arrives before finished, so later
        // requests report the error text.
        closedReason_ = reason;
    }
    // Moved out first, so code resumed by a completion cannot change the table being walked.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& completer : pending) {
        completer.completeError(WorkerGoneError(reason));
    }
}
