/*
 * Carries one page's pixels to a thread that owns the bubble engine, and its regions back.
 * BubbleDetectionWorker::run packs the request into a map and awaits the reply; on the thread,
 * runBubbleWorker serves such maps through one engine, so sessions loaded for one page serve the
 * next. Both sides depend on the same string keys.
 */
#include "app/service/image_enhancement/bubble_detection_worker.h"

#include "platform/tarvo_error.h"

#include <QElapsedTimer>

// Its keys have to agree with fromMessage, which turns a missing one into 0 or an empty value
// without complaint.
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

QVariantMap runBubbleRequest(ModelWorkerInbox& inbox, BubbleDetectionEngine& engine, BubbleWorkerRequest request)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    // The engine's cancel test pumps the inbox, so messages arriving during a detection are
    // noticed only when the engine asks.
    const EnhancementCancelTest isCancelled = [&inbox] { return inbox.pump(); };
    const QByteArray pixels = std::move(request.pixels);
    const auto regions = engine.detect(request.modelFile, pixels, request.width, request.height, isCancelled);
    // An invalid "regions" value stands for a cancelled detection, while an empty list means a
    // page without bubbles. Backend and fallback are read after detect, so they include any switch
    // made during this page.
    return {{QStringLiteral("regions"), regions ? QVariant(bubbleRegionsToMessage(*regions)) : QVariant()},
            {QStringLiteral("metrics"),
             QVariantMap{{QStringLiteral("model"), QStringLiteral("ZazidoRoz")},
                         {QStringLiteral("backend"), engine.backend()},
                         {QStringLiteral("fallback"), engine.fallback() ? QVariant(*engine.fallback()) : QVariant()},
                         {QStringLiteral("workerMs"), stopwatch.elapsed()}}}};
}

} // namespace

void runBubbleWorker(WorkerPort& port, BubbleDetectionEngine::Options options)
{
    BubbleDetectionEngine engine(std::move(options));
    const bool overlapped = serveModelWorkerRequests(port, [&engine](ModelWorkerInbox& inbox, const QVariantMap& request) {
        return runBubbleRequest(inbox, engine, BubbleWorkerRequest::fromMessage(request));
    });
    // An error while closing is swallowed so that it cannot replace the overlap error thrown
    // below.
    try {
        engine.close();
    } catch (...) {
    }
    if (overlapped) {
        throw StateError(QStringLiteral("Concurrent bubble inference"));
    }
}

// Default options leave the engine to choose its own session factory, clock and system version.
void bubbleWorkerMain(WorkerPort& port, WorkerMessage /*first*/)
{
    runBubbleWorker(port, {});
}

// ---- the UI side --------------------------------------------------------------------------

BubbleDetectionWorker::BubbleDetectionWorker(WorkerEntry entry)
    : client_(std::move(entry), {QStringLiteral("BubbleDetectionWorker"), QStringLiteral("Bubble detection worker exited"),
                                 QStringLiteral("Concurrent bubble inference"),
                                 QStringLiteral("BUBBLE_DETECTION shutdown failed: ")})
{
}

BubbleDetectionWorker::~BubbleDetectionWorker() = default;

QCoro::Task<std::optional<QList<BubbleRegion>>> BubbleDetectionWorker::run(
    BubbleWorkerRequest request, std::function<void(std::function<void()>)> registerCancel,
    std::function<bool()> isCancelled)
{
    QVariantMap message = request.toMessage();
    request.pixels = QByteArray(); // the message holds the only reference now
    // The task is created in its own statement and then awaited, with the message and both
    // callbacks moved into it.
    auto running = client_.run(std::move(message), std::move(registerCancel), std::move(isCancelled));
    const auto reply = co_await std::move(running);
    if (!reply) {
        co_return std::nullopt;
    }
    // No reply and a reply without regions both become none, which BubbleDetectionService answers
    // as an empty result and does not cache. An empty list passes through as a valid, cacheable
    // answer.
    const QVariant regions = reply->value(QStringLiteral("regions"));
    if (!regions.isValid() || regions.isNull()) {
        co_return std::nullopt;
    }
    co_return std::optional<QList<BubbleRegion>>(bubbleRegionsFromMessage(regions.toList()));
}

QCoro::Task<> BubbleDetectionWorker::close()
{
    co_await client_.close();
}
