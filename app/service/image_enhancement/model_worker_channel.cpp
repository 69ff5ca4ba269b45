/*
 * Carries request maps to a worker thread and replies back, with both ends of the exchange. On the
 * thread, serveModelWorkerRequests takes messages through a ModelWorkerInbox, which a running job
 * also pumps to learn of cancellation. On the UI side, ModelWorkerClient starts a
 * ModelWorkerConnection, which pairs replies with requests by id. Shutdowns are chained through
 * closing_, so a new request first waits for the previous thread's shutdown.
 */
#include "app/service/image_enhancement/model_worker_channel.h"

#include "app/service/image_enhancement/enhancement_error_message.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

// ---- the worker thread --------------------------------------------------------------------

std::optional<QVariantList> ModelWorkerInbox::take(const QVariant& message)
{
    const QVariantList list = message.toList();
    // Only a real string counts as a control word; a numeric id would also convert to text.
    const QString head = list.value(0).userType() == QMetaType::QString ? list.value(0).toString() : QString();
    if (head == QLatin1String("cancel")) {
        // A cancel can arrive after its request was answered and the next one began, so its id
        // must match.
        if (list.value(1).toLongLong() == currentId) {
            cancelled = true;
        }
        return std::nullopt;
    }
    if (head == QLatin1String("close")) {
        closing = true;
        cancelled = true;
        return std::nullopt;
    }
    if (list.size() != 2) {
        return std::nullopt;
    }
    // A request after "close" counts as an overlap too. Either case cancels the current job and
    // ends the serving loop.
    if (busy || closing) {
        overlapped = true;
        cancelled = true;
        return std::nullopt;
    }
    return list;
}

bool ModelWorkerInbox::pump()
{
    // The result of take can be ignored: while a job is busy it never hands out a request.
    while (const auto message = port.tryReceive()) {
        take(*message);
    }
    if (port.isStopRequested()) {
        cancelled = true;
    }
    return cancelled;
}

bool serveModelWorkerRequests(WorkerPort& port, const ModelWorkerJob& job)
{
    ModelWorkerInbox inbox{port};
    // The UI side holds back its first request until this arrives.
    port.send(QStringLiteral("ready"));
    while (!inbox.closing && !inbox.overlapped) {
        const auto message = port.receive();
        if (!message) {
            break;
        }
        const auto request = inbox.take(*message);
        if (inbox.overlapped || !request) {
            continue;
        }
        const qint64 id = request->value(0).toLongLong();
        // busy must be set before the job starts, so that pump sees a further request as an
        // overlap. cancelled is cleared because a late cancel may have set it between jobs.
        inbox.busy = true;
        inbox.cancelled = false;
        inbox.currentId = id;
        QVariantMap reply;
        try {
            reply = job(inbox, request->value(1).toMap());
        } catch (const std::exception& e) {
            reply = {{QStringLiteral("error"), enhancementErrorMessage(e)},
                     {QStringLiteral("stack"), QString()}}; // C++ errors carry no trace
        }
        // Added after the job, so error replies carry the id as well; without it the UI side would
        // drop them.
        reply.insert(QStringLiteral("id"), id);
        inbox.busy = false;
        port.send(std::move(reply));
    }
    return inbox.overlapped;
}

// ---- the UI side --------------------------------------------------------------------------

namespace detail {

// One worker thread, seen from the UI thread.
class ModelWorkerConnection : public std::enable_shared_from_this<ModelWorkerConnection> {
public:
    explicit ModelWorkerConnection(ModelWorkerNames names) : names_(std::move(names)) {}

    // Completes when the thread reports ready. The signals hold only weak references, so this
    // frame keeps the connection alive until then.
    static QCoro::Task<std::shared_ptr<ModelWorkerConnection>> start(WorkerEntry entry, ModelWorkerNames names)
    {
        auto connection = std::make_shared<ModelWorkerConnection>(std::move(names));
        connection->listen(std::move(entry));
        try {
            co_await connection->ready_.future();
        } catch (...) {
            connection->closePort();
            throw;
        }
        co_return connection;
    }

    bool closed() const { return closed_; }
    const QVariantMap& metrics() const { return metrics_; }

    // A second request while one is open throws at once; a thread that has ended is reported
    // through the future instead.
    SharedFuture<QVariantMap> run(const QVariantMap& request)
    {
        if (job_ && !job_->isCompleted()) {
            throw StateError(names_.concurrent);
        }
        job_ = Completer<QVariantMap>();
        // Ids start at 1 and only grow, so a late reply can be told from the current one.
        ++lastId_;
        if (closed_ || !thread_) {
            job_->completeError(StateError(names_.exited));
            return job_->future();
        }
        thread_->post(QVariantList{lastId_, request});
        return job_->future();
    }

    // Only posts a message: the job stays open until the thread answers. If it was answered
    // already, the flag this sets on the thread is cleared before the next job.
    void cancel()
    {
        if (portKnown_ && thread_) {
            thread_->post(QVariantList{QStringLiteral("cancel"), lastId_});
        }
    }

    QCoro::Task<> close()
    {
        auto self = shared_from_this(); // the thread's signals may hold the last reference
        if (!closed_) {
            // Set before the wait, so a second close posts nothing more and run accepts no new
            // work.
            closed_ = true;
            if (portKnown_ && thread_) {
                thread_->post(QVariantList{QStringLiteral("close")});
            }
        }
        co_await exited_.future();
        closePort();
    }

    // The message type decides: a string means ready, a map is a reply, and anything else means
    // the thread has ended.
    void receive(const QVariant& message)
    {
        if (message.userType() == QMetaType::QString) {
            portKnown_ = true;
            if (!ready_.isCompleted()) {
                ready_.complete();
            }
            return;
        }
        if (message.userType() == QMetaType::QVariantMap) {
            QVariantMap reply = message.toMap();
            if (reply.value(QStringLiteral("id")).toLongLong() != lastId_ || !job_ || job_->isCompleted()) {
                return; // a late answer to an earlier request
            }
            // Stored before the job completes, because the waiter reads it on waking. Error
            // replies from the serving loop have no metrics, which leaves this map empty.
            metrics_ = reply.value(QStringLiteral("metrics")).toMap();
            if (reply.contains(QStringLiteral("error"))) {
                job_->completeError(StateError(reply.value(QStringLiteral("error")).toString()));
            } else {
                job_->complete(std::move(reply));
            }
            return;
        }
        // The thread's error report or its exit notice.
        const QString error = message.isValid() ? message.toList().value(0).toString() : names_.exited;
        // Releases whoever still waits: a pending start, an open job, then close.
        if (!ready_.isCompleted()) {
            ready_.completeError(StateError(error));
        }
        if (job_ && !job_->isCompleted()) {
            job_->completeError(StateError(error));
        }
        closed_ = true;
        if (!exited_.isCompleted()) {
            exited_.complete();
        }
        closePort();
    }

private:
    void listen(WorkerEntry entry)
    {
        thread_ = WorkerThread::start(std::move(entry), names_.thread);
        // Taken here and not in the constructor, where weak_from_this would still be empty. A
        // strong reference in the handlers would keep the connection alive through its own thread.
        const std::weak_ptr<ModelWorkerConnection> weak = weak_from_this();
        WorkerThread* thread = thread_.get();
        QObject::connect(thread, &WorkerThread::messageReceived, thread, [weak](const QVariant& message) {
            if (const auto self = weak.lock()) {
                self->receive(message);
            }
        });
        QObject::connect(thread, &WorkerThread::failed, thread, [weak](const QString& error) {
            if (const auto self = weak.lock()) {
                self->receive(QVariantList{error, QString()});
            }
        });
        QObject::connect(thread, &WorkerThread::finished, thread, [weak]() {
            if (const auto self = weak.lock()) {
                self->receive(QVariant());
            }
        });
    }

    // Stops delivery; the handle goes once control is back in the event loop, since this
    // may run inside one of its signals.
    void closePort()
    {
        // Moving the pointer out leaves thread_ null, so a repeated call does nothing and run and
        // cancel see that the thread is gone.
        if (auto thread = std::move(thread_)) {
            thread->disconnect();
            thread->abandon();
            thread.release()->deleteLater();
        }
    }

    ModelWorkerNames names_;
    std::unique_ptr<WorkerThread> thread_;
    Completer<void> ready_;
    Completer<void> exited_;
    // True once the thread has reported ready; cancel and close post nothing before that.
    bool portKnown_ = false;
    std::optional<Completer<QVariantMap>> job_;
    qint64 lastId_ = 0;
    bool closed_ = false;
    QVariantMap metrics_;
};

} // namespace detail

namespace {

// Waits for the earlier shutdown first, whatever its outcome, so threads are closed in order. If
// the start itself failed, its error is rethrown from here.
QCoro::Task<> closeModelWorkerConnection(SharedFuture<void> previous,
                                         SharedFuture<std::shared_ptr<detail::ModelWorkerConnection>> start)
{
    try {
        co_await previous;
    } catch (...) {
    }
    const auto connection = co_await start;
    co_await connection->close();
}

// Turns a shutdown that may throw into one that logs, so that later requests can wait on it.
QCoro::Task<> logModelWorkerShutdown(SharedFuture<void> chain, QString prefix)
{
    try {
        co_await chain;
    } catch (const std::exception& e) {
        debugLog(prefix + enhancementErrorMessage(e));
    }
}

} // namespace

// closing_ begins completed, so the first request has nothing to wait for.
ModelWorkerClient::ModelWorkerClient(WorkerEntry entry, ModelWorkerNames names)
    : entry_(std::move(entry)), names_(std::move(names)), closing_(SharedFuture<void>::ready())
{
}

ModelWorkerClient::~ModelWorkerClient() = default;

QCoro::Task<std::optional<QVariantMap>> ModelWorkerClient::run(QVariantMap request, AttachCancel attach,
                                                               std::function<bool()> isCancelled)
{
    // Awaits a copy, since a close during the wait assigns closing_ anew.
    co_await SharedFuture<void>(closing_);
    if (isCancelled()) {
        co_return std::nullopt;
    }
    if (!pendingStart_) {
        pendingStart_ = share(detail::ModelWorkerConnection::start(entry_, names_));
    }
    // A local copy again, because close resets pendingStart_ while this coroutine is suspended.
    const auto start = *pendingStart_;
    std::exception_ptr failure;
    try {
        const auto connection = co_await start;
        if (isCancelled() || connection->closed()) {
            co_return std::nullopt;
        }
        // A second request while one runs throws here and, like other failures in this block,
        // leads to the close below.
        const auto reply = connection->run(request);
        request = QVariantMap(); // the worker holds the only reference now
        const std::weak_ptr<detail::ModelWorkerConnection> weak = connection;
        if (attach) {
            // The hook holds a weak reference, so a caller that keeps it doesn't keep the
            // connection alive.
            attach([weak] {
                if (const auto target = weak.lock()) {
                    target->cancel();
                }
            });
        }
        std::optional<QVariantMap> answer;
        try {
            answer = co_await reply;
        } catch (...) {
            metrics_ = connection->metrics();
            throw;
        }
        metrics_ = connection->metrics();
        // A cancellation that comes after the answer still discards it, but its metrics are kept.
        if (isCancelled()) {
            co_return std::nullopt;
        }
        co_return answer;
    } catch (...) {
        // Saved for later because C++ doesn't allow co_await inside a catch handler.
        failure = std::current_exception();
    }
    try {
        // An error from the shutdown is dropped here so that the caller gets the original failure.
        co_await close();
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> ModelWorkerClient::close()
{
    if (!pendingStart_) {
        co_await SharedFuture<void>(closing_);
        co_return;
    }
    const auto start = *pendingStart_;
    // Cleared before the wait, so a request made meanwhile starts a fresh thread once closing_ is
    // done.
    pendingStart_.reset();
    const SharedFuture<void> chain = share(closeModelWorkerConnection(closing_, start));
    // Later requests wait on the logging wrapper, while this caller awaits the chain itself and so
    // receives its error.
    closing_ = share(logModelWorkerShutdown(chain, names_.logPrefix));
    co_await SharedFuture<void>(chain);
}
