#pragma once

#include "app/service/image_enhancement/bubble_detection_engine.h"
#include "app/service/image_enhancement/model_worker_channel.h"

#include <QByteArray>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// One page for the bubble worker; the pixels cross to the thread without a copy.
struct BubbleWorkerRequest {
    QByteArray pixels; // straight RGBA
    BubbleModelFile modelFile;
    int width = 0;
    int height = 0;

    QVariantMap toMessage() const;
    static BubbleWorkerRequest fromMessage(const QVariantMap& message);
};

// The bubble worker thread: one engine for its whole life, one request at a time. A
// second request while one runs is "Concurrent bubble inference" and ends the thread.
void bubbleWorkerMain(WorkerPort& port, WorkerMessage first);
// The same with the engine's session factory and clock given (tests, benchmarks).
void runBubbleWorker(WorkerPort& port, BubbleDetectionEngine::Options options);

// The UI side of the bubble worker thread: started by the first request, one request at
// a time, shut down on close or after a failure (the next request starts a new thread).
class BubbleDetectionWorker {
public:
    explicit BubbleDetectionWorker(WorkerEntry entry = &bubbleWorkerMain);
    ~BubbleDetectionWorker();

    // The regions, or none when cancelled or the worker stopped. `registerCancel` gets the
    // function that stops this request on the thread.
    QCoro::Task<std::optional<QList<BubbleRegion>>> run(BubbleWorkerRequest request,
                                                        std::function<void(std::function<void()>)> registerCancel,
                                                        std::function<bool()> isCancelled);
    // Shuts the thread down. With no thread, the last shutdown's completion (which never
    // fails); its own errors reach only this caller and are logged.
    QCoro::Task<> close();

    // "model", "backend", "fallback", "workerMs" of the last reply.
    QVariantMap lastMetrics() const { return client_.lastMetrics(); }
    bool hasThread() const { return client_.hasThread(); }

private:
    ModelWorkerClient client_;
};
