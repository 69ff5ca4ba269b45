#pragma once

#include "app/model/image_enhancement_method.h"
#include "platform/shared_future.h"
#include "platform/worker_thread.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace detail {
struct EnhancementTask;
struct EnhancedPage;
} // namespace detail

// The process's one queue of 2x page enhancements: one task in the worker at a time, the
// page shown before preloads, work of an older reading context (generation) dropped, and
// finished pages kept in a cache bounded in bytes and entries. UI thread only. A result
// that is "nothing" is a null QImage or an empty optional: the reader then shows the page
// as it is.
class Waifu2xService {
public:
    static constexpr qint64 kMaxCacheBytes = 32LL * 1024 * 1024;
    static constexpr int kMaxCacheEntries = 64;
    static constexpr int kMaxWaiting = 4;
    static constexpr qint64 kMaxSourceBytes = 32LL * 1024 * 1024;
    static constexpr qint64 kMaxSourcePixels = 1'048'576;
    static constexpr int kMaxSourceSide = 2048;
    static constexpr int kMinSourceSide = 16;

    // Background requests: PNG bytes of the result.
    static QCoro::Task<std::optional<QByteArray>> enhanceFromFile(QString path, QString sourceKey, int generation,
                                                                  ImageEnhancementMethod method);
    static QCoro::Task<std::optional<QByteArray>> enhanceFromBytes(QByteArray bytes, QString sourceKey,
                                                                   int generation, ImageEnhancementMethod method);
    // Requests for the page shown: the result as an image.
    static QCoro::Task<QImage> enhanceImageFromFile(QString path, QString sourceKey, int generation,
                                                    ImageEnhancementMethod method);
    // A page file, or a page under a registered byte source (a remote comic's
    // "stream:ID:INDEX"), whose bytes its source gives.
    static QCoro::Task<QImage> enhanceImageFromSource(QString path, QString sourceKey, int generation,
                                                      ImageEnhancementMethod method);
    static QCoro::Task<QImage> enhanceImageFromBytes(QByteArray bytes, QString sourceKey, int generation,
                                                     ImageEnhancementMethod method);
    static QCoro::Task<QImage> enhanceFromImage(QImage image, QString sourceKey, int generation,
                                                ImageEnhancementMethod method, bool isPreload = false);

    static bool hasCachedResult(const QString& sourceKey, ImageEnhancementMethod method);
    // PNG bytes; empty bytes for a cached failure; none when absent or not encoded yet.
    static std::optional<QByteArray> getFromCache(const QString& sourceKey, ImageEnhancementMethod method);
    // The cached image, or null (absent, failed, or only its PNG is kept).
    static QImage getDecodedFromCache(const QString& sourceKey, ImageEnhancementMethod method);
    // The cached image, decoded again from its PNG when needed; null when absent or failed.
    static QCoro::Task<QImage> decodeCachedImage(QString sourceKey, ImageEnhancementMethod method);

    static int nextGeneration();
    static void cancelPreloads();
    static void cancelAll(bool advanceGeneration = true);
    static void clearCache();
    static QCoro::Task<> releaseWorker();
    static std::chrono::milliseconds startDelay(bool scrolling);

    // The size a source is enhanced at: at most kMaxSourcePixels and kMaxSourceSide on the
    // long side. ArgumentError "Invalid image dimensions" below 1.
    static QSize sourceSize(int width, int height);
    // The width a PDF page is rendered at before it is enhanced.
    static int pdfSourceWidth(double askedWidth, double pageWidth, double pageHeight);

    static int generation();
    static int cancelEpoch();
    static int foregroundCount();
    static bool isIdle();
    // Completes when the queue has drained (at once when it is idle).
    static SharedFuture<void> whenIdle();

    // The system reports memory pressure: every task stops and the cache is emptied.
    static void didHaveMemoryPressure();
    // Reads the kernel's memory pressure (/proc/pressure/memory) and reacts when the share
    // of time some tasks stalled in the last 10 s is at least `thresholdPercent`.
    static bool checkMemoryPressure(const QString& pressureFile = QStringLiteral("/proc/pressure/memory"),
                                    double thresholdPercent = 10.0);

    // For tests and benchmarks.
    static void setWorkerEntry(WorkerEntry entry);
    static bool workerHasThread();
    static qint64 cacheBytes();
    static int cacheEntries();
    static int waitingCount();
    static bool isRunning();
    // Also stops the watch of the host's memory pressure (checkMemoryPressure still runs).
    static void resetForTesting();
    // The file the five-second pressure watch reads; empty stops the watch.
    static void setMemoryPressureSource(QString path);
};
