#pragma once

#include "app/service/image_enhancement/enhancement_model_files.h"
#include "app/service/image_enhancement/image_enhancement_engine.h"
#include "app/model/image_enhancement_method.h"
#include "app/service/image_enhancement/model_worker_channel.h"

#include <QByteArray>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// One enhancement job, sent whole to the worker thread; the pixels cross without a copy.
struct EnhancementWorkerRequest {
    QByteArray pixels; // straight RGBA, rows tightly packed
    std::optional<EnhancementModelFiles> modelFiles; // none for sharpen
    ImageEnhancementMethod method = ImageEnhancementMethod::sharpen;
    int width = 0;
    int height = 0;

    QVariantMap toMessage() const;
    static EnhancementWorkerRequest fromMessage(const QVariantMap& message);
};

// The worker thread's routine: keeps one engine between jobs, answers each job with
// premultiplied pixels and metrics, or with its error.
void enhancementWorkerMain(WorkerPort& port, WorkerMessage first);
// The same with the engine's session factory and clock given (tests, benchmarks).
void runEnhancementWorker(WorkerPort& port, ImageEnhancementEngine::Options options);

// Premultiplies straight RGBA in place: C becomes (A * C + 127) / 255, rounded down.
void premultiplyEnhancedPixels(QByteArray& pixels);

// The UI side of the one enhancement worker thread: started by the first job, one job at
// a time, shut down on close or after any failure (the next job starts a fresh thread).
class ImageEnhancementWorker {
public:
    using CancelHook = ModelWorkerClient::CancelHook;
    using AttachCancel = ModelWorkerClient::AttachCancel;

    explicit ImageEnhancementWorker(WorkerEntry entry = &enhancementWorkerMain);
    ~ImageEnhancementWorker();

    // Pixels (2x for the models, the request's size for sharpen) or none when cancelled.
    // attach receives the hook that cancels the job on the worker.
    QCoro::Task<std::optional<QByteArray>> run(EnhancementWorkerRequest request, AttachCancel attach,
                                               std::function<bool()> isCancelled);
    QCoro::Task<> close();

    // The metrics map of the latest reply: "method", "backend", "fallback",
    // "sessionsCreated", "workerMs", "width", "height".
    QVariantMap lastMetrics() const { return client_.lastMetrics(); }
    bool hasThread() const { return client_.hasThread(); }

private:
    ModelWorkerClient client_;
};
