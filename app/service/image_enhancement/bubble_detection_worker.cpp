#include "app/service/image_enhancement/bubble_detection_worker.h"

#include "app/service/image_enhancement/enhancement_error_message.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QElapsedTimer>
#include <QVariantList>

QVariantMap BubbleWorkerRequest::toMessage() const
{
    return {{QStringLiteral("pixels"), pixels},
            {QStringLiteral("modelFile"), modelFile.toMessage()},
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height}};
}

BubbleWorkerRequest BubbleWorkerRequest::fromMessage(const QVariantMap& message)
{
    BubbleWorkerRequest request;
    request.pixels = message.value(QStringLiteral("pixels")).toByteArray();
    request.modelFile = BubbleModelFile::fromMessage(message.value(QStringLiteral("modelFile")).toMap());
    request.width = message.value(QStringLiteral("width")).toInt();
    request.height = message.value(QStringLiteral("height")).toInt();
    return request;
}

// ---- the worker thread --------------------------------------------------------------------

namespace {

struct BubbleWorkerState {
    WorkerPort& port;
    bool busy = false;
    bool closing = false;
    bool cancelled = false;
    bool concurrent = false;
    qint64 currentId = 0;

    // The request of an [id, request] message; control messages are handled here.
    std::optional<QVariantList> take(const QVariant& message)
    {
        const QVariantList list = message.toList();
        const QString head = list.value(0).userType() == QMetaType::QString ? list.value(0).toString() : QString();
        if (head == QLatin1String("cancel")) {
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
        if (busy || closing) {
            concurrent = true;
            cancelled = true;
            return std::nullopt;
        }
        return list;
    }

    // The engine's cancellation test: takes in what arrived since its last step.
    bool pump()
    {
        while (const auto message = port.tryReceive()) {
            take(*message);
        }
        if (port.isStopRequested()) {
            cancelled = true;
        }
        return cancelled;
    }
};

QVariantMap runBubbleRequest(BubbleWorkerState& state, BubbleDetectionEngine& engine, qint64 id,
                             BubbleWorkerRequest request)
{
    state.busy = true;
    state.cancelled = false;
    state.currentId = id;
    QElapsedTimer stopwatch;
    stopwatch.start();
    QVariantMap reply{{QStringLiteral("id"), id}};
    const EnhancementCancelTest isCancelled = [&state] { return state.pump(); };
    try {
        const QByteArray pixels = std::move(request.pixels);
        const auto regions = engine.detect(request.modelFile, pixels, request.width, request.height, isCancelled);
        reply.insert(QStringLiteral("regions"), regions ? QVariant(bubbleRegionsToMessage(*regions)) : QVariant());
        reply.insert(QStringLiteral("metrics"),
                     QVariantMap{{QStringLiteral("model"), QStringLiteral("ZazidoRoz")},
                                 {QStringLiteral("backend"), engine.backend()},
                                 {QStringLiteral("fallback"), engine.fallback() ? QVariant(*engine.fallback()) : QVariant()},
                                 {QStringLiteral("workerMs"), stopwatch.elapsed()}});
    } catch (const std::exception& e) {
        reply.remove(QStringLiteral("regions"));
        reply.insert(QStringLiteral("error"), enhancementErrorMessage(e));
        reply.insert(QStringLiteral("stack"), QString()); // C++ errors carry no trace
    }
    state.busy = false;
    return reply;
}

} // namespace

void runBubbleWorker(WorkerPort& port, BubbleDetectionEngine::Options options)
{
    BubbleDetectionEngine engine(std::move(options));
    BubbleWorkerState state{port};
    port.send(QStringLiteral("ready"));
    while (!state.closing && !state.concurrent) {
        const auto message = port.receive();
        if (!message) {
            break;
        }
        const auto job = state.take(*message);
        if (state.concurrent || !job) {
            continue;
        }
        QVariantMap reply = runBubbleRequest(state, engine, job->value(0).toLongLong(),
                                             BubbleWorkerRequest::fromMessage(job->value(1).toMap()));
        port.send(std::move(reply));
    }
    try {
        engine.close();
    } catch (...) {
    }
    if (state.concurrent) {
        throw StateError(QStringLiteral("Concurrent bubble inference"));
    }
}

void bubbleWorkerMain(WorkerPort& port, WorkerMessage /*first*/)
{
    runBubbleWorker(port, {});
}

// ---- the UI side --------------------------------------------------------------------------

namespace detail {

class BubbleConnection : public std::enable_shared_from_this<BubbleConnection> {
public:
    static QCoro::Task<std::shared_ptr<BubbleConnection>> start(WorkerEntry entry)
    {
        auto connection = std::make_shared<BubbleConnection>();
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

    SharedFuture<std::optional<QList<BubbleRegion>>> run(const BubbleWorkerRequest& request)
    {
        pending_ = Completer<std::optional<QList<BubbleRegion>>>();
        ++lastId_;
        if (closed_ || !thread_) {
            pending_->completeError(StateError(QStringLiteral("Bubble detection worker exited")));
            return pending_->future();
        }
        thread_->post(QVariantList{lastId_, request.toMessage()});
        return pending_->future();
    }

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
            closed_ = true;
            if (portKnown_ && thread_) {
                thread_->post(QVariantList{QStringLiteral("close")});
            }
        }
        co_await exited_.future();
        closePort();
    }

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
            const QVariantMap reply = message.toMap();
            if (reply.value(QStringLiteral("id")).toLongLong() != lastId_ || !pending_ || pending_->isCompleted()) {
                return; // an answer to an earlier request, or a second one
            }
            metrics_ = reply.value(QStringLiteral("metrics")).toMap();
            if (reply.contains(QStringLiteral("error"))) {
                pending_->completeError(StateError(reply.value(QStringLiteral("error")).toString()));
            } else {
                const QVariant regions = reply.value(QStringLiteral("regions"));
                pending_->complete(regions.isValid() && !regions.isNull()
                                       ? std::optional<QList<BubbleRegion>>(bubbleRegionsFromMessage(regions.toList()))
                                       : std::nullopt);
            }
            return;
        }
        // The thread's error report or its exit notice.
        const QString error = message.isValid() ? message.toList().value(0).toString()
                                                : QStringLiteral("Bubble detection worker exited");
        if (!ready_.isCompleted()) {
            ready_.completeError(StateError(error));
        }
        if (pending_ && !pending_->isCompleted()) {
            pending_->completeError(StateError(error));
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
        thread_ = WorkerThread::start(std::move(entry), QStringLiteral("BubbleDetectionWorker"));
        const std::weak_ptr<BubbleConnection> weak = weak_from_this();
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
        if (auto thread = std::move(thread_)) {
            thread->disconnect();
            thread->abandon();
            thread.release()->deleteLater();
        }
    }

    std::unique_ptr<WorkerThread> thread_;
    Completer<void> ready_;
    Completer<void> exited_;
    bool portKnown_ = false;
    std::optional<Completer<std::optional<QList<BubbleRegion>>>> pending_;
    qint64 lastId_ = 0;
    bool closed_ = false;
    QVariantMap metrics_;
};

} // namespace detail

namespace {

QCoro::Task<> closeBubbleConnection(SharedFuture<void> previous,
                                    SharedFuture<std::shared_ptr<detail::BubbleConnection>> start)
{
    try {
        co_await previous;
    } catch (...) {
    }
    const auto connection = co_await start;
    co_await connection->close();
}

QCoro::Task<> logBubbleShutdown(SharedFuture<void> chain)
{
    try {
        co_await chain;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("BUBBLE_DETECTION shutdown failed: ") + enhancementErrorMessage(e));
    }
}

} // namespace

BubbleDetectionWorker::BubbleDetectionWorker(WorkerEntry entry)
    : entry_(std::move(entry)), closing_(SharedFuture<void>::ready())
{
}

BubbleDetectionWorker::~BubbleDetectionWorker() = default;

QCoro::Task<std::optional<QList<BubbleRegion>>> BubbleDetectionWorker::run(
    BubbleWorkerRequest request, std::function<void(std::function<void()>)> registerCancel,
    std::function<bool()> isCancelled)
{
    co_await SharedFuture<void>(closing_);
    if (isCancelled()) {
        co_return std::nullopt;
    }
    std::exception_ptr failure;
    try {
        if (!connection_) {
            connection_ = share(detail::BubbleConnection::start(entry_));
        }
        const auto start = *connection_;
        const auto connection = co_await start;
        if (isCancelled() || connection->closed()) {
            co_return std::nullopt;
        }
        const std::weak_ptr<detail::BubbleConnection> weak = connection;
        if (registerCancel) {
            registerCancel([weak] {
                if (const auto target = weak.lock()) {
                    target->cancel();
                }
            });
        }
        const auto reply = connection->run(request);
        request.pixels = QByteArray(); // the worker holds the only reference now
        std::optional<QList<BubbleRegion>> regions;
        try {
            regions = co_await reply;
        } catch (...) {
            metrics_ = connection->metrics();
            throw;
        }
        metrics_ = connection->metrics();
        if (isCancelled()) {
            co_return std::nullopt;
        }
        co_return regions;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await close();
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> BubbleDetectionWorker::close()
{
    if (!connection_) {
        co_await SharedFuture<void>(closing_);
        co_return;
    }
    const auto start = *connection_;
    connection_.reset();
    const SharedFuture<void> chain = share(closeBubbleConnection(closing_, start));
    closing_ = share(logBubbleShutdown(chain));
    co_await SharedFuture<void>(chain);
}
