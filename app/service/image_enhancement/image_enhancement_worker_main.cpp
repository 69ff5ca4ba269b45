#include "app/service/image_enhancement/image_enhancement_worker.h"

#include "app/service/image_enhancement/sharpen_filter.h"
#include "app/service/image_enhancement/enhancement_error_message.h"
#include "platform/tarvo_error.h"

#include <QElapsedTimer>
#include <QVariantList>

namespace {

struct EnhancementWorkerState {
    WorkerPort& port;
    bool busy = false;
    bool closing = false;
    bool cancelled = false;
    bool invalidState = false;
    qint64 currentId = 0;

    // Returns the job of a [id, request] message; control messages are handled here.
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
            invalidState = true;
            cancelled = true;
            return std::nullopt;
        }
        return list;
    }

    // The cancellation test of a running job: takes in what arrived since the last step.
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

QVariantMap runEnhancementJob(EnhancementWorkerState& state, ImageEnhancementEngine& engine, qint64 id,
                              EnhancementWorkerRequest request)
{
    state.busy = true;
    state.cancelled = false;
    state.currentId = id;
    QElapsedTimer stopwatch;
    stopwatch.start();
    QVariantMap reply{{QStringLiteral("id"), id}};
    const EnhancementCancelTest isCancelled = [&state] { return state.pump(); };
    try {
        std::optional<QByteArray> result;
        if (request.method == ImageEnhancementMethod::sharpen) {
            engine.close(); // sharpening holds no model memory
            result = SharpenFilter::apply(request.pixels, request.width, request.height, isCancelled);
        } else {
            if (!request.modelFiles) {
                throw StateError(QStringLiteral("Enhancement model files missing"));
            }
            result = engine.upscale(request.method, *request.modelFiles, request.pixels, request.width,
                                    request.height, isCancelled);
        }
        request.pixels = QByteArray();
        if (result && !state.cancelled) {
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
    } catch (const std::exception& e) {
        reply.remove(QStringLiteral("pixels"));
        reply.insert(QStringLiteral("error"), enhancementErrorMessage(e));
        reply.insert(QStringLiteral("stack"), QString()); // C++ errors carry no trace
    }
    state.busy = false;
    return reply;
}

} // namespace

void premultiplyEnhancedPixels(QByteArray& pixels)
{
    auto* p = reinterpret_cast<uchar*>(pixels.data());
    const qsizetype count = pixels.size() / 4;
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
    EnhancementWorkerState state{port};
    port.send(QStringLiteral("ready"));
    while (!state.closing) {
        const auto message = port.receive();
        if (!message) {
            break;
        }
        const auto job = state.take(*message);
        if (state.invalidState) {
            break;
        }
        if (!job) {
            continue;
        }
        const qint64 id = job->value(0).toLongLong();
        QVariantMap reply = runEnhancementJob(state, engine, id,
                                              EnhancementWorkerRequest::fromMessage(job->value(1).toMap()));
        port.send(std::move(reply));
        if (state.invalidState) {
            break;
        }
    }
    try {
        engine.close();
    } catch (...) {
    }
    if (state.invalidState) {
        throw StateError(QStringLiteral("Invalid enhancement worker state"));
    }
}

void enhancementWorkerMain(WorkerPort& port, WorkerMessage /*first*/)
{
    runEnhancementWorker(port, {});
}
