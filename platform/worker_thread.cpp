#include "platform/worker_thread.h"

#include "platform/tarvo_error.h"
#include "platform/worker_request_channel.h"

#include <QMetaObject>
#include <QMutex>
#include <QWaitCondition>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace detail {

struct WorkerChannel {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<WorkerMessage> inbox;
    std::atomic<bool> stopRequested{false};
    bool threadDone = false;
    std::condition_variable doneSignal;

    // The owner's handle; cleared under the mutex when the owner goes away, so a
    // worker never posts to a destroyed object.
    WorkerThread* owner = nullptr;
};

} // namespace detail

WorkerPort::WorkerPort(std::shared_ptr<detail::WorkerChannel> channel) : channel_(std::move(channel)) {}

void WorkerPort::send(WorkerMessage message)
{
    std::lock_guard lock(channel_->mutex);
    if (!channel_->owner || channel_->stopRequested) {
        return;
    }
    QMetaObject::invokeMethod(
        channel_->owner, "deliver", Qt::QueuedConnection, Q_ARG(QVariant, std::move(message)));
}

std::optional<WorkerMessage> WorkerPort::receive()
{
    std::unique_lock lock(channel_->mutex);
    channel_->wake.wait(lock, [this] { return channel_->stopRequested || !channel_->inbox.empty(); });
    if (channel_->stopRequested) {
        return std::nullopt;
    }
    WorkerMessage next = std::move(channel_->inbox.front());
    channel_->inbox.pop_front();
    return next;
}

std::optional<WorkerMessage> WorkerPort::tryReceive()
{
    std::lock_guard lock(channel_->mutex);
    if (channel_->stopRequested || channel_->inbox.empty()) {
        return std::nullopt;
    }
    WorkerMessage next = std::move(channel_->inbox.front());
    channel_->inbox.pop_front();
    return next;
}

bool WorkerPort::isStopRequested() const
{
    return channel_->stopRequested.load(std::memory_order_acquire);
}

WorkerThread::WorkerThread(QString debugName, QObject* parent)
    : QObject(parent), debugName_(std::move(debugName)), channel_(std::make_shared<detail::WorkerChannel>())
{
    channel_->owner = this;
}

namespace {

// A finished worker's thread waits a while for the next worker instead of ending: starting
// a thread costs more than many jobs do (image reads, small decodes), and under the
// sanitizers each start and end clears megabytes of shadow memory.
class ThreadPark {
public:
    static ThreadPark& instance()
    {
        // Never destroyed: parked threads may still wait on it while the process exits.
        static ThreadPark* park = new ThreadPark;
        return *park;
    }

    void run(std::function<void()> body)
    {
        {
            std::lock_guard lock(mutex_);
            if (idle_ > 0) {
                --idle_;
                jobs_.push_back(std::move(body));
                wake_.notify_one();
                return;
            }
        }
        std::thread([this, body = std::move(body)]() mutable { serve(std::move(body)); }).detach();
    }

private:
    static constexpr int kMaxIdle = 8;
    static constexpr auto kIdleTime = std::chrono::seconds(20);

    void serve(std::function<void()> body)
    {
        for (;;) {
            body();
            body = nullptr;
            // A parked thread no longer carries the name of the worker it ran.
            pthread_setname_np(pthread_self(), "worker-idle");
            std::unique_lock lock(mutex_);
            if (idle_ >= kMaxIdle) {
                return;
            }
            ++idle_;
            if (!wake_.wait_for(lock, kIdleTime, [this] { return !jobs_.empty(); })) {
                --idle_;
                return;
            }
            // The claim already took this thread off the idle count.
            body = std::move(jobs_.front());
            jobs_.pop_front();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    int idle_ = 0; // parked threads no job has claimed yet
};

} // namespace

std::unique_ptr<WorkerThread> WorkerThread::start(WorkerEntry entry, QString debugName,
                                                  WorkerMessage firstMessage, QObject* parent)
{
    std::unique_ptr<WorkerThread> handle(new WorkerThread(std::move(debugName), parent));
    auto channel = handle->channel_;
    const QByteArray threadName = handle->debugName_.left(15).toUtf8();

    ThreadPark::instance().run([channel, entry = std::move(entry), first = std::move(firstMessage), threadName]() mutable {
        pthread_setname_np(pthread_self(), threadName.constData());
        WorkerPort port(channel);
        QString failure;
        bool hasFailure = false;
        try {
            entry(port, std::move(first));
        } catch (const std::exception& error) {
            failure = errorText(error);
            hasFailure = true;
        } catch (...) {
            failure = QStringLiteral("Unknown worker error");
            hasFailure = true;
        }
        // The entry's captures die here, on the worker thread, before the end is announced.
        entry = nullptr;
        first = {};
        std::lock_guard lock(channel->mutex);
        if (channel->owner && !channel->stopRequested) {
            if (hasFailure) {
                QMetaObject::invokeMethod(channel->owner, "deliverFailure", Qt::QueuedConnection,
                                          Q_ARG(QString, failure));
            }
            QMetaObject::invokeMethod(channel->owner, "deliverEnd", Qt::QueuedConnection);
        }
        channel->threadDone = true;
        channel->doneSignal.notify_all();
    });
    return handle;
}

WorkerThread::~WorkerThread()
{
    terminate();
    std::unique_lock lock(channel_->mutex);
    channel_->owner = nullptr;
    // Give a cooperative worker a moment to wind down; one stuck in a long call is
    // abandoned and finishes on its own, holding only its share of the channel.
    if (waitOnDestroy_) {
        channel_->doneSignal.wait_for(lock, std::chrono::milliseconds(200), [this] { return channel_->threadDone; });
    }
}

void WorkerThread::post(WorkerMessage message)
{
    std::lock_guard lock(channel_->mutex);
    if (channel_->stopRequested) {
        return;
    }
    channel_->inbox.push_back(std::move(message));
    channel_->wake.notify_one();
}

void WorkerThread::terminate()
{
    {
        std::lock_guard lock(channel_->mutex);
        if (channel_->stopRequested) {
            return;
        }
        channel_->stopRequested = true;
        channel_->inbox.clear();
        channel_->wake.notify_all();
    }
    running_ = false;
    if (!ended_.isCompleted()) {
        ended_.complete();
    }
}

void WorkerThread::abandon()
{
    terminate();
    waitOnDestroy_ = false;
}

bool WorkerThread::isRunning() const
{
    return running_;
}

void WorkerThread::deliver(const QVariant& message)
{
    if (channel_->stopRequested) {
        return;
    }
    emit messageReceived(message);
}

void WorkerThread::deliverFailure(const QString& errorText)
{
    if (channel_->stopRequested) {
        return;
    }
    emit failed(errorText);
}

void WorkerThread::deliverEnd()
{
    if (channel_->stopRequested) {
        return;
    }
    running_ = false;
    if (!ended_.isCompleted()) {
        ended_.complete();
    }
    emit finished();
}

namespace {

// How a one-off job's exception travels back: the exception object itself, not its text.
struct WorkerJobFailure {
    std::exception_ptr error;
};

QCoro::Task<QVariant> awaitJob(std::unique_ptr<WorkerThread> worker, Completer<QVariant> answer)
{
    // The handle lives in this frame until the answer is in.
    co_return co_await answer.future();
}

} // namespace

Q_DECLARE_METATYPE(WorkerJobFailure)

QCoro::Task<QVariant> runWorkerJob(WorkerEntry entry, QString debugName, WorkerMessage firstMessage)
{
    Completer<QVariant> answer;
    WorkerEntry guarded = [entry = std::move(entry)](WorkerPort& port, WorkerMessage first) {
        try {
            entry(port, std::move(first));
        } catch (...) {
            port.send(QVariant::fromValue(WorkerJobFailure{std::current_exception()}));
        }
    };
    auto worker = WorkerThread::start(std::move(guarded), std::move(debugName), std::move(firstMessage));
    QObject::connect(worker.get(), &WorkerThread::messageReceived, worker.get(), [answer](const QVariant& message) mutable {
        if (answer.isCompleted()) {
            return;
        }
        if (message.canConvert<WorkerJobFailure>() && message.userType() == qMetaTypeId<WorkerJobFailure>()) {
            answer.completeError(message.value<WorkerJobFailure>().error);
        } else {
            answer.complete(message);
        }
    });
    QObject::connect(worker.get(), &WorkerThread::finished, worker.get(), [answer]() mutable {
        if (!answer.isCompleted()) {
            answer.completeError(WorkerGoneError(QStringLiteral("Worker ended without an answer")));
        }
    });
    return awaitJob(std::move(worker), answer);
}
