/*
 * Scales page images down to a target width and answers with PNG bytes, or with an image for the
 * decoded-image way in. Each way in builds a key and passes through request, which answers from
 * the cache, joins a pending task or queues a new one; drainQueue starts tasks, and finishTask
 * calls it again whenever a slot frees. Reading, filtering and encoding run on pool threads, while
 * the queue, cache and counters are touched without a lock and so belong to one thread. An empty
 * byte array in the cache means that the page needs no scaling.
 */
#include "app/service/image_resample_service.h"

#include "app/service/comic_image_decoder_service.h"
#include "app/service/separable_resampler.h"
#include "platform/background_task.h"
#include "platform/shared_future.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <deque>
#include <list>
#include <mutex>

namespace {

using Answer = std::optional<QByteArray>;

enum class TaskPriority { current, preload };

// One source must be filled in: executeTask takes the image first, then the bytes, and otherwise
// dereferences filePath unchecked.
struct QueuedTask {
    QString key;
    std::optional<QString> filePath;
    std::optional<QByteArray> bytes;
    std::optional<QImage> image; // a decoded-image request
    int targetWidth = 0;
    ResampleAlgorithm algorithm = ResampleAlgorithm::bilinear;
    bool gammaCorrection = false;
    Completer<Answer> completion;
    TaskPriority priority = TaskPriority::current;

    bool heavy() const { return ImageResampleService::isHeavy(algorithm, gammaCorrection); }
};

// A key is in `pending` from request until its task finishes or is cancelled, while `queue` holds
// just the tasks not yet started. `cache`, `cacheIndex` and `currentCacheBytes` must change
// together.
struct State {
    std::deque<QueuedTask> queue;
    QHash<QString, SharedFuture<Answer>> pending;
    std::list<std::pair<QString, QByteArray>> cache; // least recently used first
    // List iterators stay valid when other entries are erased or entries are spliced, which is why
    // they can be stored here.
    QHash<QString, std::list<std::pair<QString, QByteArray>>::iterator> cacheIndex;
    qint64 currentCacheBytes = 0;
    qint64 maxCacheBytes = ImageResampleService::kDefaultCacheBytes;
    int activeTaskCount = 0;
    bool heavyTaskActive = false;
    QStringList started;
};

State& state()
{
    static State s;
    return s;
}

QThreadPool& pool()
{
    // Held by pointer and never deleted, so no destructor waits for its threads when the process
    // exits.
    static QThreadPool* p = [] {
        auto* created = new QThreadPool();
        created->setMaxThreadCount(ImageResampleService::kMaxTasks);
        return created;
    }();
    return *p;
}

// The hook is set on one thread and read on pool threads, unlike State, so it needs this lock.
std::mutex hookMutex;
std::function<void(const QString&)> workerHook;

QString withGamma(const QString& key, bool gammaCorrection)
{
    return gammaCorrection ? key + ImageResampleService::kGammaSuffix : key;
}

// Drops entries from the least recently used end until the total fits. With a limit of 10 and
// entries of 4, 5 and 3 bytes, the total of 12 exceeds it, the 4 goes and 8 remain. An entry
// larger than the whole limit ends up removed itself.
void trimCache()
{
    State& s = state();
    while (s.currentCacheBytes > s.maxCacheBytes && !s.cache.empty()) {
        s.currentCacheBytes -= s.cache.front().second.size();
        s.cacheIndex.remove(s.cache.front().first);
        s.cache.pop_front();
    }
}

void putCache(const QString& key, const QByteArray& bytes)
{
    State& s = state();
    // An older entry under this key goes first; otherwise its bytes would stay counted and its
    // list node would have no index entry.
    if (auto found = s.cacheIndex.find(key); found != s.cacheIndex.end()) {
        s.currentCacheBytes -= found.value()->second.size();
        s.cache.erase(found.value());
        s.cacheIndex.erase(found);
    }
    s.cache.emplace_back(key, bytes);
    s.cacheIndex.insert(key, std::prev(s.cache.end()));
    s.currentCacheBytes += bytes.size();
    trimCache();
}

// Nothing means the key is unknown, while empty bytes are a real hit: the page needs no scaling. A
// hit counts as a use and moves the entry away from the end that trimCache drops from; the stored
// iterator still points to it.
std::optional<QByteArray> lookUp(const QString& fullKey)
{
    State& s = state();
    const auto found = s.cacheIndex.find(fullKey);
    if (found == s.cacheIndex.end()) {
        return std::nullopt;
    }
    // Re-inserted at the recent end.
    s.cache.splice(s.cache.end(), s.cache, found.value());
    return s.cache.back().second;
}

// The filter and the PNG encoding, on a pool thread. The image is converted there too, so
// the UI thread never touches a full-size page's pixels.
Answer filterOnWorker(const QString& key, const QImage& image, int targetWidth, ResampleAlgorithm algorithm,
                      bool gammaCorrection)
{
    {
        std::function<void(const QString&)> hook;
        {
            // The hook is copied under the lock and called outside it, so a hook that blocks does
            // not hold up other workers or the setter.
            std::lock_guard lock(hookMutex);
            hook = workerHook;
        }
        if (hook) {
            hook(key);
        }
    }
    // Gamma correction gets straight alpha, the plain path premultiplied alpha. The output below
    // is read as premultiplied in both cases, so the resampler has to return it that way.
    const QImage pixels =
        image.convertToFormat(gammaCorrection ? QImage::Format_RGBA8888 : QImage::Format_RGBA8888_Premultiplied);
    if (pixels.isNull()) {
        return std::nullopt;
    }
    // Packed rows: QImage pads none at 4 bytes a pixel.
    const QByteArray rgba(reinterpret_cast<const char*>(pixels.constBits()), pixels.sizeInBytes());
    const std::optional<SeparableResampler::Result> result =
        SeparableResampler::resample(rgba, pixels.width(), pixels.height(), targetWidth, algorithm, gammaCorrection);
    if (!result) {
        return std::nullopt;
    }
    // This QImage wraps the result's buffer without copying, so `result` must outlive the save
    // below.
    const QImage out(reinterpret_cast<const uchar*>(result->pixels.constData()), result->width, result->height,
                     result->width * 4, QImage::Format_RGBA8888_Premultiplied);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!out.save(&buffer, "PNG") || png.isEmpty()) {
        return std::nullopt;
    }
    return png;
}

std::optional<QByteArray> readWholeFile(const QString& path)
{
    QFile file(path);
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > ImageResampleService::kMaxFileBytes) {
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    return bytes;
}

// The task is held by reference across suspensions; this works because runTask keeps it in its own
// frame until this coroutine is done. A failure caches nothing, so a later request tries again.
QCoro::Task<Answer> executeTask(const QueuedTask& task)
{
    QImage image;
    if (task.image) {
        image = *task.image;
    } else {
        std::optional<QByteArray> bytes = task.bytes;
        if (!bytes) {
            QString path = *task.filePath;
            QFuture<std::optional<QByteArray>> reading = QtConcurrent::run(&pool(), readWholeFile, path);
            bytes = co_await reading;
            if (!bytes) {
                co_return std::nullopt;
            }
        }
        // Light tasks ask for a decode at twice the target, such as 1600 for a target of 800,
        // which leaves the filter fewer pixels to handle. Heavy ones pass no width limit.
        const std::optional<int> decodeWidth = task.heavy() ? std::nullopt : std::optional<int>(task.targetWidth * 2);
        QByteArray encoded = *bytes;
        QString key = task.key;
        std::optional<QString> filePath = task.filePath;
        image = co_await ComicImageDecoderService::decodeUiImage(encoded, key, filePath, decodeWidth);
        if (image.isNull()) {
            co_return std::nullopt;
        }
        // The page is already no wider than the target, so empty bytes are cached and later
        // requests are answered without another decode. Decoded-image requests skip this check
        // because resampleFromImage makes it before queueing.
        if (image.width() <= task.targetWidth) {
            putCache(task.key, QByteArray());
            co_return std::nullopt;
        }
    }
    QFuture<Answer> filtering =
        QtConcurrent::run(&pool(), filterOnWorker, task.key, image, task.targetWidth, task.algorithm, task.gammaCorrection);
    Answer result = co_await filtering;
    if (result) {
        putCache(task.key, *result);
    }
    co_return result;
}

void drainQueue();

// The slot and the heavy flag must be released before drainQueue runs, or it would see them as
// taken and leave waiting tasks where they are.
void finishTask(const QueuedTask& task)
{
    State& s = state();
    s.pending.remove(task.key);
    --s.activeTaskCount;
    if (task.heavy()) {
        s.heavyTaskActive = false;
    }
    drainQueue();
}

QCoro::Task<> runTask(QueuedTask task)
{
    Answer result;
    // An exception that escaped here would skip finishTask, leaving the key pending and the slot
    // occupied for good.
    try {
        result = co_await executeTask(task);
    } catch (...) {
        result.reset(); // a failed task answers no result and caches nothing
    }
    if (!task.completion.isCompleted()) {
        task.completion.complete(result);
    }
    finishTask(task);
}

// Fills the free slots. The first current task in queue order wins, then the first preload, and
// heavy tasks are passed over while another heavy one runs. For a queue of preload A, heavy
// current B and light current C, B is chosen when no heavy task runs, and C when one does.
void drainQueue()
{
    State& s = state();
    while (s.activeTaskCount < ImageResampleService::kMaxTasks && !s.queue.empty()) {
        auto chosen = s.queue.end();
        for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
            if (s.heavyTaskActive && it->heavy()) {
                continue;
            }
            if (it->priority == TaskPriority::current) {
                chosen = it;
                break;
            }
            if (chosen == s.queue.end()) {
                chosen = it;
            }
        }
        // Whatever waits is heavy and a heavy task is running; its finishTask calls this function
        // again.
        if (chosen == s.queue.end()) {
            return;
        }
        QueuedTask task = std::move(*chosen);
        s.queue.erase(chosen);
        // The task leaves the queue and the counters rise before the launch, since the coroutine
        // starts running inside the call and may reach finishTask, and so drainQueue, before it
        // returns.
        ++s.activeTaskCount;
        if (task.heavy()) {
            s.heavyTaskActive = true;
        }
        s.started.append(task.key);
        launchDetached(runTask(std::move(task)), QStringLiteral("Image resample"));
    }
}

// Changes waiting tasks only; for a key whose task has started there is nothing to find. The task
// keeps its place in the queue.
void promote(const QString& key)
{
    for (QueuedTask& task : state().queue) {
        if (task.key == key && task.priority == TaskPriority::preload) {
            task.priority = TaskPriority::current;
            return;
        }
    }
}

// Steps shared by the three ways in: the cache, then a pending task, then a new one.
// `make` fills in the source of a new task.
SharedFuture<Answer> request(const QString& key, bool isPreload, const std::function<void(QueuedTask&)>& make,
                             int targetWidth, ResampleAlgorithm algorithm, bool gammaCorrection)
{
    State& s = state();
    if (std::optional<QByteArray> hit = lookUp(key)) {
        return SharedFuture<Answer>::ready(hit->isEmpty() ? Answer() : Answer(*hit));
    }
    // Requests for the same key share one future, so the work is done once and the later request's
    // source is not used. A request for the page shown lifts a waiting preload.
    if (auto found = s.pending.constFind(key); found != s.pending.constEnd()) {
        if (!isPreload) {
            promote(key);
        }
        return found.value();
    }
    QueuedTask task;
    task.key = key;
    task.targetWidth = targetWidth;
    task.algorithm = algorithm;
    task.gammaCorrection = gammaCorrection;
    task.priority = isPreload ? TaskPriority::preload : TaskPriority::current;
    make(task);
    // The future is taken before the task is moved away, and registered before drainQueue: a task
    // that finished at once would otherwise remove its key before it was inserted, leaving a stale
    // entry.
    SharedFuture<Answer> future = task.completion.future();
    s.pending.insert(key, future);
    s.queue.push_back(std::move(task));
    drainQueue();
    return future;
}

// Cancels waiting tasks only; a running one goes on and still caches its result. Matches are
// collected first, so anything that completing them sets off can change the queue without
// disturbing the loop.
void cancelWhere(const std::function<bool(const QueuedTask&)>& matches)
{
    State& s = state();
    std::vector<QueuedTask> removed;
    for (auto it = s.queue.begin(); it != s.queue.end();) {
        if (matches(*it)) {
            removed.push_back(std::move(*it));
            it = s.queue.erase(it);
        } else {
            ++it;
        }
    }
    for (QueuedTask& task : removed) {
        // Removed before completing, so that a new request for this key queues a fresh task
        // instead of joining the cancelled one.
        s.pending.remove(task.key);
        task.completion.complete(Answer());
    }
}

QCoro::Task<Answer> answerOf(SharedFuture<Answer> future)
{
    Answer answer = co_await future;
    co_return answer;
}

QCoro::Task<std::optional<QImage>> decodeAnswer(const SharedFuture<Answer>& future)
{
    const Answer bytes = co_await future;
    if (!bytes || bytes->isEmpty()) {
        co_return std::nullopt;
    }
    const QByteArray png = *bytes;
    // Runs on the global thread pool, so it takes no thread from the reading and filtering in
    // pool().
    QFuture<QImage> decoding = QtConcurrent::run([png] { return QImage::fromData(png, "PNG"); });
    QImage image = co_await decoding;
    if (image.isNull()) {
        co_return std::nullopt;
    }
    co_return image;
}

} // namespace

QString ImageResampleService::fileKey(const QString& filePath, int targetWidth, ResampleAlgorithm algorithm)
{
    // A target of 800 for "p.png" gives "p.png|800|" followed by the algorithm's name, so each
    // width and algorithm has its own entry.
    return filePath + QLatin1Char('|') + QString::number(targetWidth) + QLatin1Char('|') + resampleAlgorithmName(algorithm);
}

QCoro::Task<std::optional<QByteArray>> ImageResampleService::resample(QString filePath, int targetWidth,
                                                                      ResampleAlgorithm algorithm, bool gammaCorrection,
                                                                      bool isPreload)
{
    const QString key = withGamma(fileKey(filePath, targetWidth, algorithm), gammaCorrection);
    // This function is not a coroutine: request calls the lambda before returning, so capturing
    // the parameters by reference is enough.
    return answerOf(request(
        key, isPreload, [&](QueuedTask& task) { task.filePath = filePath; }, targetWidth, algorithm, gammaCorrection));
}

QCoro::Task<std::optional<QByteArray>> ImageResampleService::resampleFromBytes(QByteArray bytes, int targetWidth,
                                                                               ResampleAlgorithm algorithm, QString cacheKey,
                                                                               bool gammaCorrection, bool isPreload)
{
    // Only the gamma suffix is added, so the caller's cacheKey must itself tell widths and
    // algorithms apart; otherwise one variant would be answered with another's bytes.
    const QString key = withGamma(cacheKey, gammaCorrection);
    return answerOf(request(
        key, isPreload, [&](QueuedTask& task) { task.bytes = bytes; }, targetWidth, algorithm, gammaCorrection));
}

QCoro::Task<std::optional<QImage>> ImageResampleService::resampleFromImage(QImage image, int targetWidth,
                                                                           ResampleAlgorithm algorithm, QString cacheKey,
                                                                           bool gammaCorrection, bool isPreload)
{
    const QString key = withGamma(cacheKey, gammaCorrection);
    State& s = state();
    // For a known key the image is not looked at, so even a null one gets the cached or pending
    // answer. Nothing suspends between this check and request, so the answer still holds there.
    const bool known = s.cacheIndex.contains(key) || s.pending.contains(key);
    if (!known) {
        if (image.isNull()) {
            co_return std::nullopt;
        }
        // Images are never enlarged: one 900 wide with a target of 1000 is remembered as needing
        // no scaling. A null image, by contrast, is not cached.
        if (targetWidth >= image.width()) {
            putCache(key, QByteArray());
            co_return std::nullopt;
        }
    }
    SharedFuture<Answer> future = request(
        key, isPreload, [&](QueuedTask& task) { task.image = image; }, targetWidth, algorithm, gammaCorrection);
    std::optional<QImage> result = co_await decodeAnswer(future);
    co_return result;
}

std::optional<QByteArray> ImageResampleService::getFromCache(const QString& key, bool gammaCorrection)
{
    return lookUp(withGamma(key, gammaCorrection));
}

bool ImageResampleService::isPending(const QString& key, bool gammaCorrection)
{
    return state().pending.contains(withGamma(key, gammaCorrection));
}

void ImageResampleService::preload(const QStringList& filePaths, int targetWidth, ResampleAlgorithm algorithm,
                                   bool gammaCorrection)
{
    for (const QString& path : filePaths) {
        const QString key = withGamma(fileKey(path, targetWidth, algorithm), gammaCorrection);
        // Looks in the index directly rather than through lookUp, so preloading a cached page does
        // not count as a use of it.
        if (state().cacheIndex.contains(key) || state().pending.contains(key)) {
            continue;
        }
        request(
            key, true, [&](QueuedTask& task) { task.filePath = path; }, targetWidth, algorithm, gammaCorrection);
    }
}

void ImageResampleService::preloadFromBytes(const QList<BytesRecord>& records, int targetWidth, ResampleAlgorithm algorithm,
                                            bool gammaCorrection)
{
    for (const BytesRecord& record : records) {
        const QString key = withGamma(record.cacheKey, gammaCorrection);
        if (state().cacheIndex.contains(key) || state().pending.contains(key)) {
            continue;
        }
        request(
            key, true, [&](QueuedTask& task) { task.bytes = record.imageBytes; }, targetWidth, algorithm, gammaCorrection);
    }
}

void ImageResampleService::cancelPreloads()
{
    // A preload that promote has lifted no longer matches and stays queued.
    cancelWhere([](const QueuedTask& task) { return task.priority == TaskPriority::preload; });
}

void ImageResampleService::cancelAll()
{
    cancelWhere([](const QueuedTask&) { return true; });
}

// Pending tasks are left alone, so a running one can add its result to the emptied cache.
void ImageResampleService::clearCache()
{
    State& s = state();
    s.cache.clear();
    s.cacheIndex.clear();
    s.currentCacheBytes = 0;
}

void ImageResampleService::setMaxCacheSize(int mebibytes)
{
    // Widened before multiplying, because 2048 MiB in bytes already exceeds a 32-bit int. Negative
    // sizes count as 0, which leaves room for empty entries only.
    state().maxCacheBytes = static_cast<qint64>(std::max(mebibytes, 0)) * 1024 * 1024;
    trimCache();
}

int ImageResampleService::maxCacheSizeMB()
{
    return static_cast<int>(state().maxCacheBytes / (1024 * 1024));
}

int ImageResampleService::activeTaskCount()
{
    return state().activeTaskCount;
}

qint64 ImageResampleService::cachedBytes()
{
    return state().currentCacheBytes;
}

QStringList ImageResampleService::queuedKeysForTesting()
{
    QStringList keys;
    for (const QueuedTask& task : state().queue) {
        keys.append(task.key);
    }
    return keys;
}

QStringList ImageResampleService::startedKeysForTesting()
{
    return state().started;
}

void ImageResampleService::setWorkerHookForTesting(std::function<void(const QString& key)> hook)
{
    std::lock_guard lock(hookMutex);
    workerHook = std::move(hook);
}

void ImageResampleService::resetForTesting()
{
    // The queue is emptied first so that finishing tasks find nothing more to start. The active
    // count and heavy flag are not reset here, because finishTask lowers them itself.
    cancelAll();
    pool().waitForDone();
    clearCache();
    State& s = state();
    s.maxCacheBytes = kDefaultCacheBytes;
    s.started.clear();
}
