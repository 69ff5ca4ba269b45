#pragma once

#include "app/service/image_enhancement/bubble_detection_decoder.h"
#include "app/service/image_enhancement/bubble_detection_engine.h"
#include "app/service/image_enhancement/bubble_detection_worker.h"
#include "platform/shared_future.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// The bubbles of one page image; rectangles normalised, so the result fits any display
// size. Width and height are the source image's (before scaling for analysis).
struct BubbleDetectionResult {
    QList<BubbleRegion> regions; // best score first
    int width = 0;
    int height = 0;
    qint64 byteSize = 0; // mask bytes, counted by the cache

    bool isEmpty() const { return width < 1 || height < 1; }
    static const BubbleDetectionResult& empty();
};

// What a loader gives the service: the analysis pixels (straight RGBA, at most 1600 px on
// the long side) and the source's own size.
struct BubbleInput {
    QByteArray pixels;
    int width = 0;
    int height = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
};

namespace detail {
struct BubbleTask;
}

// Finds the speech bubbles of reader pages, one page at a time on the bubble worker, the
// pages shown before preloads. Each comic reader owns one while its book is open.
// Decoding runs on the image conversion pool; the service's state is UI-thread only.
class BubbleDetectionService {
public:
    static constexpr int kMaxWaiting = 4;
    static constexpr int kMaxResults = 16;
    static constexpr qint64 kMaxMaskBytes = 16LL * 1024 * 1024;
    static constexpr int kMaxAnalysisSide = 1600;

    using ModelFileSource = std::function<QCoro::Task<BubbleModelFile>()>;

    explicit BubbleDetectionService(WorkerEntry worker = &bubbleWorkerMain, ModelFileSource modelFile = {});
    ~BubbleDetectionService();
    BubbleDetectionService(const BubbleDetectionService&) = delete;
    BubbleDetectionService& operator=(const BubbleDetectionService&) = delete;

    // The cached result (now the most recently used), or none.
    std::optional<BubbleDetectionResult> getCached(const QString& key);
    // Detections; fail only with the error of a failed detection. Cancelled, dropped and
    // stale requests, and keys that failed before, answer the empty result.
    SharedFuture<BubbleDetectionResult> detectFromFile(QString path, bool background, QString key);
    SharedFuture<BubbleDetectionResult> detectFromBytes(QByteArray bytes, bool background, QString key);
    SharedFuture<BubbleDetectionResult> detectFromImage(QImage image, bool background, QString key);
    // Done when nothing runs or waits; one completion per busy spell.
    SharedFuture<void> whenIdle();
    // Forgets results, failures and work; the worker closes and the generation moves on.
    void clear();
    QCoro::Task<> close();
    int generation() const { return generation_; }

    // The analysis size of a source: at most 1600 px on the longer side.
    static QSize analysisSize(QSize source);
    // Straight RGBA of an image at its analysis size.
    static BubbleInput rgba(const QImage& image, int sourceWidth, int sourceHeight);
    // On the calling thread: decode encoded bytes straight at the analysis size.
    static std::optional<BubbleInput> decodeBytes(const QByteArray& bytes);

    // Tests.
    int waitingCount() const { return int(queue_.size()); }
    bool isRunning() const { return running_ != nullptr; }
    const BubbleDetectionWorker& worker() const { return *worker_; }

private:
    using Loader = std::function<QCoro::Task<BubbleInput>()>;
    SharedFuture<BubbleDetectionResult> submit(const QString& key, bool background, Loader load,
                                               std::function<void()> dispose);
    void pump();
    QCoro::Task<> execute(std::shared_ptr<detail::BubbleTask> task);
    void cancelTask(const std::shared_ptr<detail::BubbleTask>& task);
    static void releaseTask(detail::BubbleTask& task);

    // Shared with running detections, which may outlive the service by one await.
    std::shared_ptr<BubbleDetectionWorker> worker_;
    ModelFileSource modelFile_;
    QList<QString> cacheOrder_; // least recently used first
    QHash<QString, BubbleDetectionResult> cache_;
    qint64 cacheBytes_ = 0;
    QHash<QString, std::shared_ptr<detail::BubbleTask>> tasks_;
    QSet<QString> failedKeys_;
    QList<std::shared_ptr<detail::BubbleTask>> queue_;
    std::shared_ptr<detail::BubbleTask> running_;
    std::optional<Completer<void>> idle_;
    int generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
