#include "app/service/image_enhancement/image_enhancement_worker.h"

#include "app/service/image_enhancement/enhancement_error_message.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QVariantList>

QVariantMap EnhancementWorkerRequest::toMessage() const
{
    QVariantMap message{{QStringLiteral("pixels"), pixels},
                        {QStringLiteral("method"), imageEnhancementMethodName(method)},
                        {QStringLiteral("width"), width},
                        {QStringLiteral("height"), height}};
    if (modelFiles) {
        message.insert(QStringLiteral("modelFiles"), modelFiles->toMessage());
    }
    return message;
}

EnhancementWorkerRequest EnhancementWorkerRequest::fromMessage(const QVariantMap& message)
{
    EnhancementWorkerRequest request;
    request.pixels = message.value(QStringLiteral("pixels")).toByteArray();
    request.method = parseImageEnhancementMethod(message.value(QStringLiteral("method")).toString());
    request.width = message.value(QStringLiteral("width")).toInt();
    request.height = message.value(QStringLiteral("height")).toInt();
    if (message.contains(QStringLiteral("modelFiles"))) {
        request.modelFiles = EnhancementModelFiles::fromMessage(message.value(QStringLiteral("modelFiles")).toMap());
    }
    return request;
}

namespace detail {

// One worker thread, seen from the UI thread.
class EnhancementWorkerConnection : public std::enable_shared_from_this<EnhancementWorkerConnection> {
public:
    static QCoro::Task<std::shared_ptr<EnhancementWorkerConnection>> start(WorkerEntry entry)
    {
        auto connection = std::make_shared<EnhancementWorkerConnection>();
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

    SharedFuture<std::optional<QByteArray>> run(const EnhancementWorkerRequest& request)
    {
        if (closed_) {
            return SharedFuture<std::optional<QByteArray>>::ready(std::optional<QByteArray>());
        }
        if (job_ && !job_->isCompleted()) {
            throw StateError(QStringLiteral("Concurrent enhancement worker request"));
        }
        job_ = Completer<std::optional<QByteArray>>();
        ++lastId_;
        thread_->post(QVariantList{lastId_, request.toMessage()});
        return job_->future();
    }

    void cancel()
    {
        if (portKnown_ && thread_) {
            thread_->post(QVariantList{QStringLiteral("cancel"), lastId_});
        }
    }

    QCoro::Task<> close()
    {
        auto self = shared_from_this(); // the thread's signals may be the last holders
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
            if (reply.value(QStringLiteral("id")).toLongLong() != lastId_ || !job_ || job_->isCompleted()) {
                return; // a late answer to an earlier job
            }
            metrics_ = reply.value(QStringLiteral("metrics")).toMap();
            if (reply.contains(QStringLiteral("error"))) {
                job_->completeError(StateError(reply.value(QStringLiteral("error")).toString()));
            } else if (reply.contains(QStringLiteral("pixels"))) {
                job_->complete(std::optional<QByteArray>(reply.value(QStringLiteral("pixels")).toByteArray()));
            } else {
                job_->complete(std::optional<QByteArray>());
            }
            return;
        }
        if (message.userType() == QMetaType::QVariantList || !message.isValid()) {
            const QString error = message.isValid() ? message.toList().value(0).toString()
                                                    : QStringLiteral("Enhancement worker exited");
            if (!ready_.isCompleted()) {
                ready_.completeError(StateError(error));
            }
            if (job_ && !job_->isCompleted()) {
                job_->completeError(StateError(error));
            }
            if (!exited_.isCompleted()) {
                exited_.complete();
            }
            closed_ = true;
            closePort();
        }
    }

private:
    void listen(WorkerEntry entry)
    {
        thread_ = WorkerThread::start(std::move(entry), QStringLiteral("ImageEnhancementWorker"));
        const std::weak_ptr<EnhancementWorkerConnection> weak = weak_from_this();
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
    std::optional<Completer<std::optional<QByteArray>>> job_;
    qint64 lastId_ = 0;
    bool closed_ = false;
    QVariantMap metrics_;
};

} // namespace detail

namespace {

QCoro::Task<> closeEnhancementConnection(SharedFuture<void> previous,
                                         SharedFuture<std::shared_ptr<detail::EnhancementWorkerConnection>> start)
{
    try {
        co_await previous;
    } catch (...) {
    }
    const auto connection = co_await start;
    co_await connection->close();
}

QCoro::Task<> logEnhancementShutdown(SharedFuture<void> chain)
{
    try {
        co_await chain;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("IMAGE_ENHANCEMENT worker shutdown failed: ") + enhancementErrorMessage(e));
    }
}

} // namespace

ImageEnhancementWorker::ImageEnhancementWorker(WorkerEntry entry)
    : entry_(std::move(entry)), closing_(SharedFuture<void>::ready())
{
}

ImageEnhancementWorker::~ImageEnhancementWorker() = default;

QCoro::Task<std::optional<QByteArray>> ImageEnhancementWorker::run(EnhancementWorkerRequest request,
                                                                   AttachCancel attach,
                                                                   std::function<bool()> isCancelled)
{
    co_await SharedFuture<void>(closing_);
    if (isCancelled()) {
        co_return std::nullopt;
    }
    if (!pendingStart_) {
        pendingStart_ = share(detail::EnhancementWorkerConnection::start(entry_));
    }
    const auto start = *pendingStart_;
    std::exception_ptr failure;
    try {
        const auto connection = co_await start;
        if (isCancelled() || connection->closed()) {
            co_return std::nullopt;
        }
        const auto reply = connection->run(request);
        request.pixels = QByteArray(); // the worker holds the only reference now
        const std::weak_ptr<detail::EnhancementWorkerConnection> weak = connection;
        if (attach) {
            attach([weak] {
                if (const auto target = weak.lock()) {
                    target->cancel();
                }
            });
        }
        std::optional<QByteArray> pixels;
        try {
            pixels = co_await reply;
        } catch (...) {
            metrics_ = connection->metrics();
            throw;
        }
        metrics_ = connection->metrics();
        if (isCancelled()) {
            co_return std::nullopt;
        }
        co_return pixels;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await close();
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> ImageEnhancementWorker::close()
{
    if (!pendingStart_) {
        co_await SharedFuture<void>(closing_);
        co_return;
    }
    const auto start = *pendingStart_;
    pendingStart_.reset();
    const SharedFuture<void> chain = share(closeEnhancementConnection(closing_, start));
    closing_ = share(logEnhancementShutdown(chain));
    co_await SharedFuture<void>(chain);
}
