#pragma once

#include "app/model/resample_algorithm.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Resamples page images with a quality filter to the width they occupy on screen, for
// the whole process: one queue (visible pages before preloads, at most 4 tasks running
// and at most one heavy one), one pending request per key, one LRU cache of PNG results
// bounded in bytes. No result is a normal answer: show the source unchanged. An empty
// cached array marks a source not wider than the target. UI thread only; the pixel work
// runs on the service's own pool of 4 threads.
class ImageResampleService {
public:
    static constexpr int kMaxTasks = 4;
    static constexpr qint64 kDefaultCacheBytes = 128LL * 1024 * 1024;
    // Files larger than this are not read.
    static constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;
    static inline const QString kGammaSuffix = QStringLiteral("|linear-srgb");

    struct BytesRecord {
        QString cacheKey;
        QByteArray imageBytes;
    };

    // path|width|algorithm
    static QString fileKey(const QString& filePath, int targetWidth, ResampleAlgorithm algorithm);
    // Bicubic and linear light decode and filter the full-resolution image.
    static bool isHeavy(ResampleAlgorithm algorithm, bool gammaCorrection)
    {
        return gammaCorrection || algorithm == ResampleAlgorithm::bicubic;
    }

    static QCoro::Task<std::optional<QByteArray>> resample(QString filePath, int targetWidth, ResampleAlgorithm algorithm,
                                                           bool gammaCorrection, bool isPreload = false);
    static QCoro::Task<std::optional<QByteArray>> resampleFromBytes(QByteArray bytes, int targetWidth,
                                                                    ResampleAlgorithm algorithm, QString cacheKey,
                                                                    bool gammaCorrection, bool isPreload = false);
    // The caller keeps its image; the answer is a new one.
    static QCoro::Task<std::optional<QImage>> resampleFromImage(QImage image, int targetWidth, ResampleAlgorithm algorithm,
                                                                QString cacheKey, bool gammaCorrection, bool isPreload = false);
    // The cached array (possibly the empty marker), now the most recent entry.
    static std::optional<QByteArray> getFromCache(const QString& key, bool gammaCorrection = false);
    static bool isPending(const QString& key, bool gammaCorrection = false);

    static void preload(const QStringList& filePaths, int targetWidth, ResampleAlgorithm algorithm, bool gammaCorrection);
    static void preloadFromBytes(const QList<BytesRecord>& records, int targetWidth, ResampleAlgorithm algorithm,
                                 bool gammaCorrection);

    // Queued tasks leave with no result; running tasks go on and cache what they make.
    static void cancelPreloads();
    static void cancelAll();
    static void clearCache();
    static void setMaxCacheSize(int mebibytes);
    static int maxCacheSizeMB();

    static int activeTaskCount();
    static qint64 cachedBytes();

    // Tests only: the keys of queued tasks in queue order, the keys of started tasks in
    // start order, a hook run on the worker before each filter (to hold tasks there), and
    // a fresh state. The reset waits for running tasks.
    static QStringList queuedKeysForTesting();
    static QStringList startedKeysForTesting();
    static void setWorkerHookForTesting(std::function<void(const QString& key)> hook);
    static void resetForTesting();
};
