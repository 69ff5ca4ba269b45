#pragma once

#include "platform/shared_future.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

// Messages between an owner and its worker are plain values: QVariantMap or a record
// wrapped in QVariant. A QByteArray inside crosses without a copy (implicit sharing);
// neither side may write into a buffer once it has been sent.
using WorkerMessage = QVariant;

// An exception may cross inside a message as itself, so the owner rethrows the same
// error the worker raised.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace detail {
struct WorkerChannel;
}

// The worker's side of the channel, used only on the worker thread.
class WorkerPort {
public:
    explicit WorkerPort(std::shared_ptr<detail::WorkerChannel> channel);

    // To the owner; delivered on the owner's thread in the order sent.
    void send(WorkerMessage message);
    // Blocks for the owner's next message; none once the owner has terminated the worker.
    std::optional<WorkerMessage> receive();
    std::optional<WorkerMessage> tryReceive();
    // Long loops poll this between steps and return early.
    bool isStopRequested() const;

private:
    std::shared_ptr<detail::WorkerChannel> channel_;
};

// The entry function runs on the new thread. Returning ends the worker; an exception
// ends it too and its text reaches the owner.
using WorkerEntry = std::function<void(WorkerPort& port, WorkerMessage firstMessage)>;

// The owner's side: a worker thread with a message port. Signals arrive on the thread
// that started the worker. Destroying the handle terminates the worker.
class WorkerThread : public QObject {
    Q_OBJECT
public:
    static std::unique_ptr<WorkerThread> start(WorkerEntry entry, QString debugName,
                                               WorkerMessage firstMessage = {}, QObject* parent = nullptr);
    ~WorkerThread() override;

    void post(WorkerMessage message);
    // Cooperative stop: the worker's receive() returns none, isStopRequested() turns true,
    // and nothing it sends afterwards is delivered. A worker stuck in a long call is left
    // to finish on its own; it is never killed mid-write.
    void terminate();
    // Terminates and lets the thread go: destroying the handle afterwards returns at once
    // instead of giving the worker a moment to wind down. For owners on the UI thread.
    void abandon();

    bool isRunning() const;
    const QString& debugName() const { return debugName_; }
    // Completes once the worker has ended, or at terminate().
    SharedFuture<void> ended() const { return ended_.future(); }

signals:
    void messageReceived(const QVariant& message);
    void failed(const QString& errorText);
    void finished();

private:
    WorkerThread(QString debugName, QObject* parent);
    // Posted by the worker thread through the meta-object system.
    Q_INVOKABLE void deliver(const QVariant& message);
    Q_INVOKABLE void deliverFailure(const QString& errorText);
    Q_INVOKABLE void deliverEnd();

    QString debugName_;
    std::shared_ptr<detail::WorkerChannel> channel_;
    Completer<void> ended_;
    bool running_ = true;
    bool waitOnDestroy_ = true;
};

// A one-off job on its own worker thread: resolves with the first message the worker
// sends, then lets the thread go. An exception of the job is rethrown to the awaiter as
// the very same exception; a job that ends without answering fails with WorkerGoneError.
QCoro::Task<QVariant> runWorkerJob(WorkerEntry entry, QString debugName, WorkerMessage firstMessage = {});
