/*
 * Each request carries a key and runs strictly one at a time. submit answers from the cache, from
 * the set of failed keys or from a task already under way, and otherwise queues a task for pump to
 * start. execute takes that task through loading, model preparation and the worker, looks for
 * cancellation after each of these awaits, and calls pump again at its end. Decoding and scaling
 * are pool jobs that exchange QVariantMap messages. The queue, cache and task table have no lock,
 * so they rely on being used from a single thread.
 */
#include "app/service/image_enhancement/bubble_detection_service.h"

#include "app/service/comic_image_decoder_service.h"
#include "app/service/image_conversion_pool.h"
#include "app/service/image_enhancement/enhancement_error_message.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace detail {

// One request, held jointly by the queue, tasks_, running_ and the coroutine in execute.
// Cancelling sets a flag and answers the completer at once; the coroutine notices the flag only
// after its current await. onCancel stays empty until the worker request registers its stop
// function.
struct BubbleTask {
    QString key;
    bool background = false;
    bool cancelled = false;
    int generation = 0;
    std::function<QCoro::Task<BubbleInput>()> load;
    std::function<void()> onCancel;
    std::function<void()> dispose;
    Completer<BubbleDetectionResult> completer;
};

} // namespace detail

namespace {

constexpr qint64 kBubbleMaxFileBytes = 256LL * 1024 * 1024;

// Rounds half up but never below 1, so a very thin page keeps a pixel: 2 px scaled by 0.2 gives
// 0.4, which would round to 0 and comes out as 1.
int bubbleRound(double v)
{
    return std::max(1, static_cast<int>(std::floor(v + 0.5)));
}

// The keys must match those in bubbleInputFromMessage; a misspelt one would read back as 0 or an
// empty buffer, not as an error.
QVariantMap bubbleInputToMessage(const BubbleInput& input)
{
    return {{QStringLiteral("pixels"), input.pixels},
            {QStringLiteral("width"), input.width},
            {QStringLiteral("height"), input.height},
            {QStringLiteral("sourceWidth"), input.sourceWidth},
            {QStringLiteral("sourceHeight"), input.sourceHeight}};
}

BubbleInput bubbleInputFromMessage(const QVariantMap& message)
{
    return {message.value(QStringLiteral("pixels")).toByteArray(), message.value(QStringLiteral("width")).toInt(),
            message.value(QStringLiteral("height")).toInt(), message.value(QStringLiteral("sourceWidth")).toInt(),
            message.value(QStringLiteral("sourceHeight")).toInt()};
}

// Pool job: bytes (or a file) decoded at the analysis size; an empty answer when the
// toolkit cannot read them.
void decodeBubbleInputEntry(WorkerPort& port, WorkerMessage first)
{
    const QVariantMap request = first.toMap();
    QByteArray bytes = request.value(QStringLiteral("bytes")).toByteArray();
    const QString path = request.value(QStringLiteral("path")).toString();
    // A path takes precedence over bytes; loadBubbleInput puts only one of them in the request.
    if (!path.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw StateError(QStringLiteral("Cannot read bubble detection image: ") + file.errorString());
        }
        // Tested before readAll so that an oversized file is never pulled into memory. Exactly 256
        // MiB still passes.
        if (file.size() > kBubbleMaxFileBytes) {
            throw StateError(QStringLiteral("Bubble detection image too large"));
        }
        bytes = file.readAll();
    }
    // The raw bytes go back in either case, so that loadBubbleInput can try the other decoder
    // without reading the file a second time.
    QVariantMap answer{{QStringLiteral("bytes"), bytes}};
    if (const auto input = BubbleDetectionService::decodeBytes(bytes)) {
        answer.insert(QStringLiteral("input"), bubbleInputToMessage(*input));
    }
    port.send(answer);
}

void scaleBubbleImageEntry(WorkerPort& port, WorkerMessage first)
{
    const QImage image = first.value<QImage>();
    port.send(bubbleInputToMessage(BubbleDetectionService::rgba(image, image.width(), image.height())));
}

// Tries the pool's Qt decoder first. If that gives no "input", the bytes it read go to
// ComicImageDecoderService, and the resulting image is scaled in a second pool job. Both
// parameters are taken by value because the coroutine frame must own them across the awaits.
QCoro::Task<BubbleInput> loadBubbleInput(std::optional<QString> path, QByteArray bytes)
{
    QVariantMap request;
    if (path) {
        request.insert(QStringLiteral("path"), *path);
    } else {
        request.insert(QStringLiteral("bytes"), bytes);
    }
    const QVariantMap answer =
        (co_await ImageConversionPool::run(&decodeBubbleInputEntry, QStringLiteral("bubble-decode"), request)).toMap();
    if (answer.contains(QStringLiteral("input"))) {
        co_return bubbleInputFromMessage(answer.value(QStringLiteral("input")).toMap());
    }
    const QByteArray read = answer.value(QStringLiteral("bytes")).toByteArray();
    // Bytes that the normalising decoder does not claim either are a final failure, which execute
    // records against the key.
    if (!ComicImageDecoderService::shouldNormalizeBytes(read)) {
        throw FormatError(QStringLiteral("Cannot decode bubble detection image"));
    }
    const QImage image = co_await ComicImageDecoderService::decodeUiImage(read, QString(), path);
    if (image.isNull()) {
        throw FormatError(QStringLiteral("Cannot decode bubble detection image"));
    }
    const QVariant scaled =
        co_await ImageConversionPool::run(&scaleBubbleImageEntry, QStringLiteral("bubble-scale"), QVariant::fromValue(image));
    co_return bubbleInputFromMessage(scaled.toMap());
}

QCoro::Task<BubbleInput> scaleBubbleImage(QImage image)
{
    const QVariant scaled =
        co_await ImageConversionPool::run(&scaleBubbleImageEntry, QStringLiteral("bubble-scale"), QVariant::fromValue(image));
    co_return bubbleInputFromMessage(scaled.toMap());
}

} // namespace

const BubbleDetectionResult& BubbleDetectionResult::empty()
{
    static const BubbleDetectionResult none;
    return none;
}

// Shrinks to the limit on the longer side and never enlarges: 2400 x 3600 has scale 1600 / 3600
// and becomes 1067 x 1600, while 800 x 1200 is returned as it is. A source without a positive side
// gives an invalid QSize.
QSize BubbleDetectionService::analysisSize(QSize source)
{
    const int longer = std::max(source.width(), source.height());
    if (longer <= 0) {
        return {};
    }
    const double scale = std::min(1.0, double(kMaxAnalysisSide) / longer);
    if (scale >= 1.0) {
        return source;
    }
    return {bubbleRound(source.width() * scale), bubbleRound(source.height() * scale)};
}

BubbleInput BubbleDetectionService::rgba(const QImage& image, int sourceWidth, int sourceHeight)
{
    if (image.isNull()) {
        throw FormatError(QStringLiteral("Cannot read bubble detection image pixels"));
    }
    // An image that decodeBytes has already reduced keeps its size here, so it is not resampled
    // twice. The source size is passed separately for that reason, since it can no longer be read
    // from the image.
    const QSize size = analysisSize(image.size());
    QImage scaled = size == image.size() ? image
                                         : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled = scaled.convertToFormat(QImage::Format_RGBA8888);
    if (scaled.isNull()) {
        throw FormatError(QStringLiteral("Cannot read bubble detection image pixels"));
    }
    BubbleInput input;
    input.width = scaled.width();
    input.height = scaled.height();
    input.pixels.resize(qsizetype(input.width) * input.height * 4);
    // Copied row by row because a QImage row may be longer than width * 4, whereas the consumer
    // expects the rows packed without gaps.
    for (int y = 0; y < input.height; ++y) {
        std::memcpy(input.pixels.data() + qsizetype(y) * input.width * 4, scaled.constScanLine(y), size_t(input.width) * 4);
    }
    input.sourceWidth = sourceWidth;
    input.sourceHeight = sourceHeight;
    return input;
}

std::optional<BubbleInput> BubbleDetectionService::decodeBytes(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize encoded = reader.size();
    // A format that cannot report its size from the header ends here too, which sends
    // loadBubbleInput to its second decoder.
    if (!encoded.isValid() || encoded.isEmpty()) {
        return std::nullopt;
    }
    const QSize target = analysisSize(encoded);
    // The scaled size has to be set before read(), so that the reader delivers the small image
    // instead of a full-size one to shrink afterwards.
    if (target != encoded) {
        reader.setScaledSize(target);
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return rgba(image, encoded.width(), encoded.height());
}

BubbleDetectionService::BubbleDetectionService(WorkerEntry worker, ModelFileSource modelFile)
    : worker_(std::make_shared<BubbleDetectionWorker>(std::move(worker))), modelFile_(modelFile ? std::move(modelFile) : ModelFileSource(&BubbleModelFile::prepare))
{
}

BubbleDetectionService::~BubbleDetectionService()
{
    *alive_ = false;
    // Waiting tasks never reach execute, so they are answered here; otherwise their callers would
    // wait forever.
    for (const auto& task : std::as_const(queue_)) {
        task->cancelled = true;
        if (!task->completer.isCompleted()) {
            task->completer.complete(BubbleDetectionResult::empty());
        }
        releaseTask(*task);
    }
    // The running task is only cancelled. Its coroutine finds *alive_ false after its current
    // await and returns before it touches a member of this object.
    if (running_) {
        cancelTask(running_);
    }
}

std::optional<BubbleDetectionResult> BubbleDetectionService::getCached(const QString& key)
{
    const auto found = cache_.constFind(key);
    if (found == cache_.cend()) {
        return std::nullopt;
    }
    // Moving the key to the end marks it as most recently used, since eviction takes from the
    // front.
    cacheOrder_.removeOne(key);
    cacheOrder_.append(key);
    return found.value();
}

SharedFuture<BubbleDetectionResult> BubbleDetectionService::detectFromFile(QString path, bool background, QString key)
{
    Loader load = [path]() { return loadBubbleInput(path, QByteArray()); };
    return submit(key, background, std::move(load), {});
}

SharedFuture<BubbleDetectionResult> BubbleDetectionService::detectFromBytes(QByteArray bytes, bool background, QString key)
{
    Loader load = [bytes]() { return loadBubbleInput(std::nullopt, bytes); };
    return submit(key, background, std::move(load), {});
}

SharedFuture<BubbleDetectionResult> BubbleDetectionService::detectFromImage(QImage image, bool background, QString key)
{
    // The clone is the service's own; the caller keeps (and releases) its image.
    auto clone = std::make_shared<QImage>(image.copy());
    Loader load = [clone]() { return scaleBubbleImage(*clone); };
    // The task holds the load function, and with it the clone, until it is destroyed. Emptying the
    // image lets go of the pixels as soon as the task is released.
    std::function<void()> dispose = [clone] { *clone = QImage(); };
    return submit(key, background, std::move(load), std::move(dispose));
}

// Takes over dispose: every early answer runs it at once, and a new task carries it until
// releaseTask. The order of the checks matters, because a known result or failure must not start
// work and a key already in tasks_ must not be queued twice.
SharedFuture<BubbleDetectionResult> BubbleDetectionService::submit(const QString& key, bool background, Loader load,
                                                                   std::function<void()> dispose)
{
    const auto release = [&dispose] {
        if (dispose) {
            dispose();
        }
    };
    if (const auto cached = getCached(key)) {
        release();
        return SharedFuture<BubbleDetectionResult>::ready(*cached);
    }
    if (failedKeys_.contains(key)) {
        release();
        return SharedFuture<BubbleDetectionResult>::ready(BubbleDetectionResult::empty());
    }
    if (const auto joined = tasks_.value(key)) {
        // A visible page joining a preload raises its priority; a preload joining a visible page
        // does not lower it.
        if (!background) {
            joined->background = false;
        }
        release();
        return joined->completer.future();
    }
    auto task = std::make_shared<detail::BubbleTask>();
    task->key = key;
    task->background = background;
    task->generation = generation_;
    task->load = std::move(load);
    task->dispose = std::move(dispose);
    // With four tasks waiting, a new preload is refused with the empty result. A visible page
    // instead evicts the oldest waiting preload, or the oldest task if none is a preload: from
    // visible A, preload B, visible C, preload D, it drops B.
    if (queue_.size() >= kMaxWaiting) {
        if (background) {
            task->cancelled = true;
            task->completer.complete(BubbleDetectionResult::empty());
            releaseTask(*task);
            return task->completer.future();
        }
        qsizetype victim = 0;
        for (qsizetype i = 0; i < queue_.size(); ++i) {
            if (queue_[i]->background) {
                victim = i;
                break;
            }
        }
        const auto dropped = queue_.takeAt(victim);
        if (tasks_.value(dropped->key) == dropped) {
            tasks_.remove(dropped->key);
        }
        cancelTask(dropped);
        releaseTask(*dropped);
    }
    tasks_.insert(key, task);
    queue_.append(task);
    auto future = task->completer.future();
    pump();
    return future;
}

// Starts the first visible page in the queue, or the oldest preload when there is none, and does
// nothing while a task runs. submit calls it after queuing and execute after finishing, which
// keeps the queue moving.
void BubbleDetectionService::pump()
{
    if (running_) {
        return;
    }
    if (!queue_.isEmpty()) {
        qsizetype next = 0;
        for (qsizetype i = 0; i < queue_.size(); ++i) {
            if (!queue_[i]->background) {
                next = i;
                break;
            }
        }
        // running_ is set before the coroutine starts, so a nested pump call cannot launch a
        // second task.
        running_ = queue_.takeAt(next);
        launchDetached(execute(running_), QStringLiteral("bubble detection"));
        return;
    }
    if (idle_) {
        // idle_ is emptied before completion, so a waiter that calls whenIdle in response gets a
        // new completer and not the finished one.
        Completer<void> idle = *idle_;
        idle_.reset();
        idle.complete();
    }
}

// Answers the caller with the empty result without waiting for the worker to stop. It leaves the
// queue and tasks_ alone; removing the task from them is up to the caller.
void BubbleDetectionService::cancelTask(const std::shared_ptr<detail::BubbleTask>& task)
{
    task->cancelled = true;
    if (task->onCancel) {
        task->onCancel();
    }
    if (!task->completer.isCompleted()) {
        task->completer.complete(BubbleDetectionResult::empty());
    }
}

void BubbleDetectionService::releaseTask(detail::BubbleTask& task)
{
    // The function is moved out and the field cleared before the call, so a second release does
    // nothing.
    if (auto dispose = std::move(task.dispose)) {
        task.dispose = nullptr;
        dispose();
    }
}

QCoro::Task<> BubbleDetectionService::execute(std::shared_ptr<detail::BubbleTask> task)
{
    // The service may be destroyed during any await below. This local weak pointer outlives it and
    // must be checked after each one, before any member is used.
    const std::weak_ptr<bool> alive = alive_;
    // Keeping the exception lets success, cancellation and failure share the clean-up after the
    // try block.
    std::exception_ptr failure;
    try {
        // Local copies of the loader, the model source and the worker keep them alive through the
        // awaits, even if the service goes away.
        const auto load = task->load;
        const BubbleInput input = co_await load();
        if (alive.expired() || !*alive.lock()) {
            co_return;
        }
        if (!task->cancelled) {
            const auto modelFile = modelFile_;
            const BubbleModelFile model = co_await modelFile();
            if (alive.expired() || !*alive.lock()) {
                co_return;
            }
            if (!task->cancelled) {
                BubbleWorkerRequest request{input.pixels, model, input.width, input.height};
                std::function<void(std::function<void()>)> registerCancel = [task](std::function<void()> cancel) {
                    task->onCancel = std::move(cancel);
                };
                std::function<bool()> isCancelled = [task] { return task->cancelled; };
                const std::shared_ptr<BubbleDetectionWorker> worker = worker_;
                const std::optional<QList<BubbleRegion>> regions =
                    co_await worker->run(std::move(request), std::move(registerCancel), std::move(isCancelled));
                if (alive.expired() || !*alive.lock()) {
                    co_return;
                }
                // The generation differs if clear() ran in the meantime; such a result must not
                // enter the emptied cache.
                if (!task->cancelled && regions && task->generation == generation_) {
                    BubbleDetectionResult result;
                    result.regions = *regions;
                    result.width = input.sourceWidth;
                    result.height = input.sourceHeight;
                    for (const BubbleRegion& region : result.regions) {
                        result.byteSize += region.mask.size();
                    }
                    cache_.insert(task->key, result);
                    cacheOrder_.removeOne(task->key);
                    cacheOrder_.append(task->key);
                    cacheBytes_ += result.byteSize;
                    // Drops the least recently used results until both limits hold, so a 17th
                    // result pushes out one. The new result is last in line and goes only if its
                    // own masks exceed 16 MiB; the caller still receives it from the local copy.
                    while (!cacheOrder_.isEmpty() && (cacheBytes_ > kMaxMaskBytes || cache_.size() > kMaxResults)) {
                        const QString oldest = cacheOrder_.takeFirst();
                        cacheBytes_ -= cache_.take(oldest).byteSize;
                    }
                    task->completer.complete(result);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired() || !*alive.lock()) {
        co_return;
    }
    // Only a real failure is remembered. A cancelled key stays out of failedKeys_, so it can be
    // requested again.
    if (failure && !task->cancelled && !task->completer.isCompleted()) {
        failedKeys_.insert(task->key);
        task->completer.completeError(failure);
    }
    // Reached when the worker gave no regions or the generation has moved on; the caller then gets
    // the empty result.
    if (!task->completer.isCompleted()) {
        cancelTask(task);
    }
    releaseTask(*task);
    // After clear(), the same key may already belong to a newer task, which must stay in the
    // table.
    if (tasks_.value(task->key) == task) {
        tasks_.remove(task->key);
    }
    if (running_ == task) {
        running_.reset();
    }
    pump();
}

SharedFuture<void> BubbleDetectionService::whenIdle()
{
    if (!running_ && queue_.isEmpty()) {
        return SharedFuture<void>::ready();
    }
    // Created once and shared by later callers until pump completes it.
    if (!idle_) {
        idle_ = Completer<void>();
    }
    return idle_->future();
}

void BubbleDetectionService::clear()
{
    ++generation_;
    cache_.clear();
    cacheOrder_.clear();
    failedKeys_.clear();
    cacheBytes_ = 0;
    // The tasks are copied and the containers emptied before anything is completed, so code
    // reacting to a completion sees a consistent service.
    const auto waiting = queue_;
    queue_.clear();
    tasks_.clear();
    for (const auto& task : waiting) {
        cancelTask(task);
        releaseTask(*task);
    }
    // running_ is not reset here: its coroutine still has to unwind, and until it does, new
    // requests wait in the queue.
    if (running_) {
        cancelTask(running_);
    }
    // The worker is a parameter and not a capture, because the coroutine frame owns its
    // parameters, while captures would die with this lambda when clear() returns.
    auto closing = [](std::shared_ptr<BubbleDetectionWorker> worker) -> QCoro::Task<> {
        try {
            co_await worker->close();
        } catch (const std::exception& e) {
            reportBackgroundError(QStringLiteral("Bubble detection shutdown"), enhancementErrorMessage(e));
        }
    };
    launchDetached(closing(worker_), QStringLiteral("Bubble detection shutdown"));
}

QCoro::Task<> BubbleDetectionService::close()
{
    // clear() starts a shutdown that nobody awaits and whose errors are only reported; the await
    // below lets the caller wait for it and receive errors.
    clear();
    const std::shared_ptr<BubbleDetectionWorker> worker = worker_;
    co_await worker->close();
}
