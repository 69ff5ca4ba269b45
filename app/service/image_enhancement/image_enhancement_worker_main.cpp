/*
 * Carries out enhancement jobs on the worker thread and builds their replies. runEnhancementWorker
 * keeps one engine for the whole serving loop and hands each request to runEnhancementJob, which
 * sharpens or upscales, premultiplies the result and adds metrics. The pixel work itself polls the
 * inbox, so messages are read on the same thread that is busy with the job.
 */
#include "app/service/image_enhancement/image_enhancement_worker.h"

#include "app/service/image_enhancement/sharpen_filter.h"
#include "platform/tarvo_error.h"

#include <QElapsedTimer>

namespace {

// Exceptions leave this function unhandled; the serving loop turns them into an error reply.
QVariantMap runEnhancementJob(ModelWorkerInbox& inbox, ImageEnhancementEngine& engine, EnhancementWorkerRequest request)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Each poll also empties the port, which is how a cancel gets through during a job.
    const EnhancementCancelTest isCancelled = [&inbox] { return inbox.pump(); };
    std::optional<QByteArray> result;
    if (request.method == ImageEnhancementMethod::sharpen) {
        engine.close(); // sharpening holds no model memory
        result = SharpenFilter::apply(request.pixels, request.width, request.height, isCancelled);
    } else {
        if (!request.modelFiles) {
            throw StateError(QStringLiteral("Enhancement model files missing"));
        }
        result = engine.upscale(request.method, *request.modelFiles, request.pixels, request.width, request.height,
                                isCancelled);
    }
    request.pixels = QByteArray();
    QVariantMap reply;
    // A result can be complete although a cancel came in with a late poll. The reply then carries
    // metrics but no pixels.
    if (result && !inbox.cancelled) {
        premultiplyEnhancedPixels(*result);
        reply.insert(QStringLiteral("pixels"), *result);
    }
    const bool sharpen = request.method == ImageEnhancementMethod::sharpen;
    reply.insert(QStringLiteral("metrics"),
                 QVariantMap{{QStringLiteral("method"), imageEnhancementMethodName(request.method)},
                             {QStringLiteral("backend"), sharpen ? QStringLiteral("CPU") : engine.backend()},
                             {QStringLiteral("fallback"), engine.fallbackReason() ? QVariant(*engine.fallbackReason()) : QVariant()},
                             {QStringLiteral("sessionsCreated"), engine.sessionsCreated()},
                             {QStringLiteral("workerMs"), stopwatch.elapsed()},
                             {QStringLiteral("width"), request.width},
                             {QStringLiteral("height"), request.height}});
    return reply;
}

} // namespace

void premultiplyEnhancedPixels(QByteArray& pixels)
{
    auto* p = reinterpret_cast<uchar*>(pixels.data());
    const qsizetype count = pixels.size() / 4;
    // With alpha 128, a value of 200 becomes (25600 + 127) / 255 = 100. Alpha 255 would leave
    // values unchanged, so opaque pixels are skipped; alpha 0 gives 0.
    for (qsizetype i = 0; i < count; ++i, p += 4) {
        const unsigned a = p[3];
        if (a != 255) {
            for (int c = 0; c < 3; ++c) {
                p[c] = static_cast<uchar>((a * p[c] + 127) / 255);
            }
        }
    }
}

void runEnhancementWorker(WorkerPort& port, ImageEnhancementEngine::Options options)
{
    ImageEnhancementEngine engine(std::move(options));
    const bool overlapped = serveModelWorkerRequests(port, [&engine](ModelWorkerInbox& inbox, const QVariantMap& request) {
        return runEnhancementJob(inbox, engine, EnhancementWorkerRequest::fromMessage(request));
    });
    // A failure to close is swallowed so that it can't replace the overlap error below.
    try {
        engine.close();
    } catch (...) {
    }
    // Thrown only after the engine has been closed; the exception ends the thread's routine.
    if (overlapped) {
        throw StateError(QStringLiteral("Invalid enhancement worker state"));
    }
}

void enhancementWorkerMain(WorkerPort& port, WorkerMessage /*first*/)
{
    runEnhancementWorker(port, {});
}
