/*
 * Packs an enhancement job into a string-keyed map, passes it through the shared worker client and
 * unpacks the pixels from the reply. toMessage and fromMessage are the two ends of one format and
 * must agree on their keys. Starting, cancelling and ending the thread is left to the client.
 */
#include "app/service/image_enhancement/image_enhancement_worker.h"

QVariantMap EnhancementWorkerRequest::toMessage() const
{
    QVariantMap message{{QStringLiteral("pixels"), pixels},
                        {QStringLiteral("method"), imageEnhancementMethodName(method)},
                        {QStringLiteral("width"), width},
                        {QStringLiteral("height"), height}};
    // The key is left out when there are no files, so that fromMessage gives back an empty
    // optional.
    if (modelFiles) {
        message.insert(QStringLiteral("modelFiles"), modelFiles->toMessage());
    }
    return message;
}

EnhancementWorkerRequest EnhancementWorkerRequest::fromMessage(const QVariantMap& message)
{
    EnhancementWorkerRequest request;
    // Missing keys don't fail here: QVariant's defaults give empty pixels and zero sizes.
    request.pixels = message.value(QStringLiteral("pixels")).toByteArray();
    request.method = parseImageEnhancementMethod(message.value(QStringLiteral("method")).toString());
    request.width = message.value(QStringLiteral("width")).toInt();
    request.height = message.value(QStringLiteral("height")).toInt();
    if (message.contains(QStringLiteral("modelFiles"))) {
        request.modelFiles = EnhancementModelFiles::fromMessage(message.value(QStringLiteral("modelFiles")).toMap());
    }
    return request;
}

// The four texts fill ModelWorkerNames by position, so their order matters.
ImageEnhancementWorker::ImageEnhancementWorker(WorkerEntry entry)
    : client_(std::move(entry), {QStringLiteral("ImageEnhancementWorker"), QStringLiteral("Enhancement worker exited"),
                                 QStringLiteral("Concurrent enhancement worker request"),
                                 QStringLiteral("IMAGE_ENHANCEMENT worker shutdown failed: ")})
{
}

ImageEnhancementWorker::~ImageEnhancementWorker() = default;

QCoro::Task<std::optional<QByteArray>> ImageEnhancementWorker::run(EnhancementWorkerRequest request,
                                                                   AttachCancel attach,
                                                                   std::function<bool()> isCancelled)
{
    QVariantMap message = request.toMessage();
    request.pixels = QByteArray(); // the message holds the only reference now
    auto running = client_.run(std::move(message), std::move(attach), std::move(isCancelled));
    const auto reply = co_await std::move(running);
    // No reply means the client saw a cancellation; a reply without pixels means the job stopped
    // early on the worker. Both give none, while errors arrive as exceptions from the await above.
    if (!reply || !reply->contains(QStringLiteral("pixels"))) {
        co_return std::nullopt;
    }
    co_return std::optional<QByteArray>(reply->value(QStringLiteral("pixels")).toByteArray());
}

QCoro::Task<> ImageEnhancementWorker::close()
{
    co_await client_.close();
}
