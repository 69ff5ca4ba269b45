/*
 * Enhances pages one at a time and keeps the results in a least-recently-used cache keyed by
 * method and source. submitTask answers from the cache, joins a pending task with the same key, or
 * queues a new one; processEnhancementQueue picks the next task and executeTask runs its loader,
 * caches the page and wakes the consumers. Decoding and PNG work go to image workers, the
 * enhancement to its own worker. The shared state has no lock, so it must be used from one thread,
 * and it can change during any co_await, which is why the steps ask taskWanted again afterwards.
 */
#include "app/service/image_enhancement/waifu2x_service.h"

#include "app/service/comic_image_decoder_service.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/image_conversion_pool.h"
#include "app/service/image_enhancement/enhancement_model_files.h"
#include "app/service/image_enhancement/image_enhancement_worker.h"
#include "app/service/image_segment_service.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace detail {

// One cached result. The cache keeps explicit counts although QImage shares its pixels:
// an idle entry (held by the cache alone) may drop its pixels and keep only its PNG.
struct EnhancedPage {
    // Null either because the enhancement gave nothing or because the pixels were dropped; in the
    // second case cloneImage restores them from the PNG.
    QImage image;
    std::optional<QByteArray> encoded;
    // Set when the loader returned a null image without throwing. Such a page is cached too, so
    // the same source is not tried again until the entry goes.
    bool failed = false;
    // Starts at one for the code that makes the page; executeTask gives that reference back once
    // the cache holds its own.
    int references = 1;
    // Work under way is shared: consumers that ask for the same page meanwhile wait for one job
    // instead of starting their own.
    std::optional<SharedFuture<QByteArray>> encoding;
    std::optional<SharedFuture<QImage>> decoding;

    qint64 bytes() const
    {
        // Four bytes a pixel, so 1000 x 1500 counts as 6,000,000 bytes, plus the PNG if there is
        // one.
        return (encoded ? encoded->size() : 0) + (image.isNull() ? 0 : qint64(image.width()) * image.height() * 4);
    }
    void retain(int count = 1) { references += count; }
    void release()
    {
        if (references <= 0) {
            return;
        }
        // Only the pixels go at zero; the PNG lives as long as the object does.
        if (--references == 0) {
            image = QImage();
        }
    }
};

using PagePtr = std::shared_ptr<EnhancedPage>;
using EnhancementLoader = std::function<QCoro::Task<QImage>(std::shared_ptr<EnhancementTask>)>;

// One enhancement in the queue or under way, shared by all who asked for its key. Its completion
// is fulfilled once, with a page or with null for a cancelled, failed or refused task.
struct EnhancementTask {
    QString key;
    ImageEnhancementMethod method = ImageEnhancementMethod::sharpen;
    int generation = 0;
    bool isPreload = false;
    bool cancelled = false;
    EnhancementLoader load;
    std::function<void()> disposeSource;
    std::function<void()> onCancel;
    Completer<PagePtr> completion;
    // Those who joined before the completion; finish takes one reference for each of them.
    int consumers = 0;
    PagePtr result;

    void finish(PagePtr page)
    {
        // A cancelled task is already complete when its loader returns, so the later call from
        // executeTask changes nothing.
        if (completion.isCompleted()) {
            return;
        }
        result = page;
        if (page) {
            // The references are taken before anyone is woken, so trimming the cache cannot drop
            // the pixels before a consumer gets to them.
            page->retain(consumers);
        }
        completion.complete(page);
    }
    void cancel()
    {
        // Set before the hook and the completion, so that whatever they run already sees the task
        // as unwanted.
        cancelled = true;
        if (onCancel) {
            // Moved out before the call, so a cancel from inside the hook does not run it a second
            // time.
            auto hook = std::move(onCancel);
            onCancel = nullptr;
            hook();
        }
        finish(nullptr);
    }
    void releaseSource()
    {
        if (disposeSource) {
            auto dispose = std::move(disposeSource);
            disposeSource = nullptr;
            dispose();
        }
    }
    // The worker may hand over its hook after the task was cancelled; then the hook runs at once,
    // as cancel() has already gone by.
    void attachCancellation(std::function<void()> hook)
    {
        onCancel = std::move(hook);
        if (cancelled && onCancel) {
            auto now = std::move(onCancel);
            onCancel = nullptr;
            now();
        }
    }
};

} // namespace detail

namespace {

using detail::EnhancedPage;
using detail::EnhancementTask;
using detail::PagePtr;
using TaskPtr = std::shared_ptr<EnhancementTask>;

struct EnhancementServiceState {
    QList<TaskPtr> queue;
    // Tasks by cache key, waiting and running alike, so that a second request for a page finds the
    // first.
    QHash<QString, TaskPtr> pending;
    QList<QString> cacheOrder; // least recently used first
    QHash<QString, PagePtr> cache;
    TaskPtr running;
    // Requests carry the generation they were made in; raising it makes all older tasks unwanted.
    int generation = 1;
    int cancelEpoch = 0;
    int foregroundCount = 0;
    // Exists only while someone who called whenIdle is waiting.
    std::optional<Completer<void>> idle;
    WorkerEntry workerEntry = &enhancementWorkerMain;
    std::unique_ptr<ImageEnhancementWorker> worker;
    bool observing = false;
    // What the watch reads; empty stops it.
    QString pressureSource = QStringLiteral("/proc/pressure/memory");
};

EnhancementServiceState& enhancementState()
{
    static EnhancementServiceState state;
    return state;
}

ImageEnhancementWorker& enhancementWorker()
{
    EnhancementServiceState& s = enhancementState();
    if (!s.worker) {
        s.worker = std::make_unique<ImageEnhancementWorker>(s.workerEntry);
    }
    return *s.worker;
}

QString enhancementCacheKey(const QString& sourceKey, ImageEnhancementMethod method)
{
    // The method is part of the key, so results of different methods for one page lie side by
    // side.
    return QStringLiteral("enhance_v5:") + imageEnhancementMethodName(method) + u':' + sourceKey;
}

bool taskWanted(const EnhancementTask& task)
{
    return !task.cancelled && task.generation == enhancementState().generation;
}

// Each hit moves the key to the end of cacheOrder. Every lookup by the public methods goes through
// here, so even asking whether a result exists keeps it longer.
PagePtr cachedPage(const QString& cacheKey)
{
    EnhancementServiceState& s = enhancementState();
    const PagePtr page = s.cache.value(cacheKey);
    if (page) {
        s.cacheOrder.removeOne(cacheKey);
        s.cacheOrder.append(cacheKey);
    }
    return page;
}

qint64 totalCacheBytes()
{
    qint64 total = 0;
    for (const PagePtr& page : std::as_const(enhancementState().cache)) {
        total += page->bytes();
    }
    return total;
}

// Saves memory in two steps, oldest first: idle pages that have a PNG lose their pixels, and only
// if that is not enough, or there are too many entries, are whole entries removed.
void trimEnhancementCache()
{
    EnhancementServiceState& s = enhancementState();
    for (const QString& key : std::as_const(s.cacheOrder)) {
        if (totalCacheBytes() <= Waifu2xService::kMaxCacheBytes) {
            break;
        }
        const PagePtr& page = s.cache[key];
        // One reference means the cache alone holds the page. With more, a consumer may still be
        // about to read the pixels.
        if (page->encoded && page->references == 1) {
            page->image = QImage();
        }
    }
    while (!s.cacheOrder.isEmpty() &&
           (totalCacheBytes() > Waifu2xService::kMaxCacheBytes || s.cacheOrder.size() > Waifu2xService::kMaxCacheEntries)) {
        // A page that a consumer still holds leaves the cache here but keeps its pixels until that
        // consumer releases it.
        const PagePtr page = s.cache.take(s.cacheOrder.takeFirst());
        page->release();
    }
}

void removePending(const TaskPtr& task)
{
    EnhancementServiceState& s = enhancementState();
    // The task is compared as well as the key, since after a cancellation a newer task may already
    // be pending under the same key.
    if (s.pending.value(task->key) == task) {
        s.pending.remove(task->key);
    }
}

// A running task is no longer in the queue, so its source stays until executeTask is done with the
// loader. Leaving `pending` at once lets a new request for the page start afresh.
void cancelTask(const TaskPtr& task)
{
    task->cancel();
    removePending(task);
    if (enhancementState().queue.removeOne(task)) {
        task->releaseSource();
    }
}

// Runs `work` on an image worker and answers what it returns.
QCoro::Task<QVariant> onImageWorker(std::function<QVariant()> work, QString name)
{
    WorkerEntry entry = [work = std::move(work)](WorkerPort& port, WorkerMessage) { port.send(work()); };
    co_return co_await ImageConversionPool::run(std::move(entry), std::move(name));
}

QCoro::Task<QByteArray> encodePagePng(QImage image)
{
    // Built before the co_await: a closure made inside it would be destroyed twice.
    std::function<QVariant()> work = [image] {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // An invalid QVariant stands for a failed save and becomes an exception back on the
        // calling side.
        return image.save(&buffer, "PNG") ? QVariant(png) : QVariant();
    };
    const QVariant answer = co_await onImageWorker(std::move(work), QStringLiteral("enhancement-png"));
    if (!answer.isValid()) {
        throw StateError(QStringLiteral("Cannot encode enhancement result"));
    }
    co_return answer.toByteArray();
}

QCoro::Task<QImage> decodePagePng(QByteArray png)
{
    std::function<QVariant()> work = [png] { return QVariant(QImage::fromData(png, "PNG")); };
    const QVariant answer = co_await onImageWorker(std::move(work), QStringLiteral("enhancement-unpng"));
    co_return answer.value<QImage>();
}

// Takes the page by value, so it outlives the decoding even if the cache drops it meanwhile. A
// failed page gives a null image.
QCoro::Task<QImage> cloneImage(PagePtr page)
{
    if (page->failed) {
        co_return QImage();
    }
    if (page->image.isNull() && page->encoded) {
        if (!page->decoding) {
            page->decoding = share(decodePagePng(*page->encoded));
        }
        // A copy of the future, because the first waiter to resume resets the member while others
        // still wait on it.
        const SharedFuture<QImage> decoding = *page->decoding;
        try {
            const QImage decoded = co_await decoding;
            page->decoding.reset();
            // Another waiter may have put the pixels back already; keeping theirs lets all share
            // one buffer.
            if (page->image.isNull()) {
                page->image = decoded;
            }
        } catch (...) {
            page->decoding.reset();
            throw;
        }
    }
    // QImage is copy-on-write, so this hands out a handle and copies pixels only if someone writes
    // to them.
    co_return QImage(page->image);
}

QCoro::Task<std::optional<QByteArray>> encodePage(PagePtr page)
{
    if (page->failed) {
        co_return std::nullopt;
    }
    if (page->encoded) {
        // A copy: what co_return names is moved from.
        co_return std::optional<QByteArray>(*page->encoded);
    }
    if (!page->encoding) {
        // The page is a parameter and not a capture: the closure is a temporary that is gone after
        // this statement, while parameters live in the coroutine's own frame.
        page->encoding = share([](PagePtr p) -> QCoro::Task<QByteArray> {
            QImage clone = co_await cloneImage(p);
            QByteArray png = co_await encodePagePng(std::move(clone));
            co_return png;
        }(page));
    }
    const SharedFuture<QByteArray> encoding = *page->encoding;
    try {
        const QByteArray png = co_await encoding;
        // Cleared on success and on failure alike, so that after an error the next caller starts a
        // new encoding and does not get the old exception.
        page->encoding.reset();
        page->encoded = png;
        co_return std::optional<QByteArray>(png);
    } catch (...) {
        page->encoding.reset();
        throw;
    }
}

template <typename T>
using PageConsumer = std::function<QCoro::Task<T>(PagePtr)>;

// Waits for the task and runs the consumer on its page, holding one reference throughout. A null
// page gives an empty T without calling the consumer.
template <typename T>
QCoro::Task<T> consumeTask(TaskPtr task, PageConsumer<T> consumer)
{
    // Must happen before the wait, since finish hands out references by this count. If the task is
    // already complete that moment has passed, and the consumer takes its own reference below.
    ++task->consumers;
    if (task->completion.isCompleted() && task->result) {
        task->result->retain();
    }
    const PagePtr page = co_await task->completion.future();
    if (!page) {
        co_return T{};
    }
    try {
        T value = co_await consumer(page);
        page->release();
        co_return value;
    } catch (...) {
        page->release();
        throw;
    }
}

void processEnhancementQueue();

QCoro::Task<> executeTask(TaskPtr task)
{
    EnhancementServiceState& s = enhancementState();
    std::exception_ptr error;
    QImage result;
    try {
        // The loader is given its own task, so that it can test for cancellation between its
        // steps.
        result = co_await task->load(task);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Errors of a cancelled or outdated task are not reported. An error is not cached either,
        // so a later request tries the page again.
        if (taskWanted(*task)) {
            reportBackgroundError(QStringLiteral("Image enhancement"),
                                  QStringLiteral("while enhancing an image; keeping the original page: ") + errorText(error));
        }
        task->finish(nullptr);
    } else if (taskWanted(*task)) {
        auto page = std::make_shared<EnhancedPage>();
        page->image = result;
        page->failed = result.isNull();
        // An earlier entry under this key gives up its place in the order too; otherwise the key
        // would stand in cacheOrder twice.
        if (const PagePtr old = s.cache.take(task->key)) {
            s.cacheOrder.removeOne(task->key);
            old->release();
        }
        // With two consumers the count goes 1, then 2 here for the cache, 4 after finish and 3
        // after the release: the cache and the two consumers.
        page->retain();
        s.cache.insert(task->key, page);
        s.cacheOrder.append(task->key);
        task->finish(page);
        page->release();
        // Comes after finish, so the consumers' references already keep trimming from dropping the
        // new pixels.
        trimEnhancementCache();
    } else {
        task->finish(nullptr);
    }
    task->releaseSource();
    removePending(task);
    if (s.running == task) {
        s.running.reset();
    }
    // Starts the next task, or wakes those waiting for idle; without this call the queue would
    // stand still after each task.
    processEnhancementQueue();
}

void processEnhancementQueue()
{
    EnhancementServiceState& s = enhancementState();
    // Drops tasks nobody wants until one can be started. At most one runs at a time.
    while (!s.running) {
        if (s.queue.isEmpty()) {
            if (s.idle) {
                // Taken out of the state before completing, so a waiter that calls whenIdle again
                // at once gets a new completer.
                Completer<void> idle = *s.idle;
                s.idle.reset();
                idle.complete();
            }
            return;
        }
        // The first foreground task goes ahead of all preloads; otherwise the oldest waiting task
        // is taken.
        const auto foreground = std::find_if(s.queue.begin(), s.queue.end(), [](const TaskPtr& t) { return !t->isPreload; });
        const TaskPtr task = foreground != s.queue.end() ? *foreground : s.queue.first();
        s.queue.removeOne(task);
        if (taskWanted(*task)) {
            // Set before the call because executeTask runs at once up to its first suspension, and
            // may even finish and come back into this function.
            s.running = task;
            executeTask(task);
            return;
        }
        // The cancellation completes the task with null, so its consumers do not wait for ever.
        task->cancel();
        task->releaseSource();
        removePending(task);
    }
}

void watchMemoryPressure()
{
    EnhancementServiceState& s = enhancementState();
    if (s.observing || !QCoreApplication::instance()) {
        return;
    }
    // Set before the file is looked for, so a system without pressure figures is asked only once.
    s.observing = true;
    // Linux sends no memory notice to applications; the kernel's pressure figures stand in.
    if (!QFile::exists(QStringLiteral("/proc/pressure/memory"))) {
        return;
    }
    // Owned by the application object and destroyed with it.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(std::chrono::seconds(5));
    QObject::connect(timer, &QTimer::timeout, [] {
        const QString source = enhancementState().pressureSource;
        if (!source.isEmpty()) {
            Waifu2xService::checkMemoryPressure(source);
        }
    });
    timer->start();
}

void enqueueTask(const TaskPtr& task)
{
    EnhancementServiceState& s = enhancementState();
    watchMemoryPressure();
    if (s.queue.size() >= Waifu2xService::kMaxWaiting) {
        const auto preload = std::find_if(s.queue.begin(), s.queue.end(), [](const TaskPtr& t) { return t->isPreload; });
        // With the queue full a preload is turned away, and so is a foreground request if no
        // preload is waiting. Its consumers then get an empty answer, not an error.
        if (task->isPreload || preload == s.queue.end()) {
            task->cancel();
            task->releaseSource();
            removePending(task);
            return;
        }
        cancelTask(*preload);
    }
    if (!task->isPreload) {
        ++s.foregroundCount;
        // The cancelled preload still counts as running until its loader returns, so the
        // foreground task is queued and starts from the end of executeTask.
        if (s.running && s.running->isPreload) {
            cancelTask(s.running);
        }
    }
    s.queue.append(task);
    processEnhancementQueue();
}

template <typename T>
QCoro::Task<T> submitTask(QString sourceKey, ImageEnhancementMethod method, bool isPreload, int generation,
                          detail::EnhancementLoader load, PageConsumer<T> consumer, std::function<void()> disposeSource)
{
    EnhancementServiceState& s = enhancementState();
    // Lets go of the source on the paths where no new task takes it over; the exchange makes a
    // second call do nothing.
    auto dispose = [&disposeSource] {
        if (disposeSource) {
            std::exchange(disposeSource, nullptr)();
        }
    };
    // A request from an older generation gets an empty answer without a look at the cache.
    if (generation != s.generation) {
        dispose();
        co_return T{};
    }
    const QString key = enhancementCacheKey(sourceKey, method);
    if (const PagePtr page = cachedPage(key)) {
        dispose();
        // Held across the wait, so that trimming meanwhile cannot take the pixels from under the
        // consumer.
        page->retain();
        try {
            T value = co_await consumer(page);
            page->release();
            // The consumer may have decoded or encoded the page and made it larger, and only after
            // the release does the page count as idle, hence this order.
            trimEnhancementCache();
            co_return value;
        } catch (...) {
            page->release();
            trimEnhancementCache();
            throw;
        }
    }
    TaskPtr task = s.pending.value(key);
    bool created = false;
    if (task) {
        dispose();
        // A foreground request that joins a preload raises it: the task is now picked first and
        // cancelPreloads no longer stops it for being a preload. The newcomer's own loader is not
        // used.
        if (!isPreload) {
            task->isPreload = false;
        }
    } else {
        task = std::make_shared<EnhancementTask>();
        task->key = key;
        task->method = method;
        task->generation = generation;
        task->isPreload = isPreload;
        task->load = std::move(load);
        task->disposeSource = std::move(disposeSource);
        s.pending.insert(key, task);
        created = true;
    }
    // A QCoro task runs at once up to its first wait, so the consumer is counted here, before
    // enqueueTask can start, finish or refuse the task.
    QCoro::Task<T> answer = consumeTask<T>(task, std::move(consumer));
    if (created) {
        enqueueTask(task);
    }
    try {
        T value = co_await std::move(answer);
        trimEnhancementCache();
        co_return value;
    } catch (...) {
        trimEnhancementCache();
        throw;
    }
}

// ---- Source preparation: bounded decode, resize, the worker, the result image ----

QCoro::Task<std::optional<QByteArray>> readSourceFile(QString path)
{
    std::function<QVariant()> work = [path]() -> QVariant {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw StateError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
        }
        // Tested before reading, so an oversized file never enters memory. It gives nullopt,
        // meaning the page stays as it is, while a file that cannot be opened throws.
        if (file.size() > Waifu2xService::kMaxSourceBytes) {
            return {};
        }
        return file.readAll();
    };
    const QVariant answer = co_await onImageWorker(std::move(work), QStringLiteral("enhancement-read"));
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.toByteArray();
}

bool withinSourceBounds(QSize size)
{
    // Applied to the header's size alone, for images that cannot be scaled during decoding.
    return size.width() >= Waifu2xService::kMinSourceSide && size.height() >= Waifu2xService::kMinSourceSide &&
           qint64(size.width()) * size.height() <= Waifu2xService::kMaxSourcePixels &&
           std::max(size.width(), size.height()) <= Waifu2xService::kMaxSourceSide;
}

// The decoder scales while it decodes, so a large page never exists at full size.
QCoro::Task<QImage> decodeBoundedSource(QByteArray bytes)
{
    // The answer's type carries the outcome: an image, a null image for a page too small to
    // enhance, or a string when the reader could not tell the size.
    std::function<QVariant()> work = [bytes]() -> QVariant {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (!size.isValid()) {
            return reader.errorString();
        }
        if (size.width() < Waifu2xService::kMinSourceSide || size.height() < Waifu2xService::kMinSourceSide) {
            return QImage();
        }
        const QSize bounded = Waifu2xService::sourceSize(size.width(), size.height());
        // A second test, because fitting a very long page into the limits can make its short side
        // too small.
        if (bounded.width() < Waifu2xService::kMinSourceSide || bounded.height() < Waifu2xService::kMinSourceSide) {
            return QImage();
        }
        reader.setScaledSize(bounded);
        QImage image = reader.read();
        if (image.isNull()) {
            throw StateError(QStringLiteral("Cannot decode enhancement source: ") + reader.errorString());
        }
        return image;
    };
    const QVariant answer = co_await onImageWorker(std::move(work), QStringLiteral("enhancement-decode"));
    if (answer.userType() == QMetaType::QImage) {
        co_return answer.value<QImage>();
    }
    // Reached only with the reader's error text. Formats the app's own decoder does not handle end
    // here with that text in the exception.
    if (!ComicImageDecoderService::shouldNormalizeBytes(bytes)) {
        throw StateError(QStringLiteral("Cannot decode enhancement source: ") + answer.toString());
    }
    // WebP or AVIF the toolkit cannot read is decoded whole, so it is held to the bounds first.
    const ImageDimension header = ImageSegmentService::parseDimension(bytes.left(ImageSegmentService::kHeaderReadLimit));
    if (!withinSourceBounds(QSize(header.width, header.height))) {
        co_return QImage();
    }
    QImage decoded = co_await ComicImageDecoderService::decodeUiImage(std::move(bytes));
    co_return decoded;
}

// The working size's straight RGBA, rows tightly packed.
QCoro::Task<QByteArray> sourcePixels(QImage image, QSize working)
{
    std::function<QVariant()> work = [image, working] {
        QImage sized = image.size() == working
                           ? image
                           : image.scaled(working, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage rgba = sized.convertToFormat(QImage::Format_RGBA8888);
        QByteArray pixels(qsizetype(working.width()) * working.height() * 4, Qt::Uninitialized);
        const qsizetype row = qsizetype(working.width()) * 4;
        // A failed scaling or conversion leaves an image of another size. The empty answer becomes
        // an error in upscaleSource and keeps the row copies inside the image.
        if (rgba.size() != working) {
            return QVariant();
        }
        for (int y = 0; y < working.height(); ++y) {
            std::memcpy(pixels.data() + y * row, rgba.constScanLine(y), size_t(row));
        }
        return QVariant(pixels);
    };
    const QVariant answer = co_await onImageWorker(std::move(work), QStringLiteral("enhancement-pixels"));
    co_return answer.toByteArray();
}

// The steps common to all sources: fit to the limits, get the pixels, run the worker, wrap the
// result. A null image means nothing to show, whether cancelled or unsuitable; real failures
// throw.
QCoro::Task<QImage> upscaleSource(QImage image, TaskPtr task)
{
    if (!taskWanted(*task) || image.isNull()) {
        co_return QImage();
    }
    // Needed here as well as in decodeBoundedSource, because enhanceFromImage passes its image in
    // without any limit applied.
    const QSize source = Waifu2xService::sourceSize(image.width(), image.height());
    if (source.width() < Waifu2xService::kMinSourceSide || source.height() < Waifu2xService::kMinSourceSide) {
        co_return QImage();
    }
    // Without model files a model method is sharpened; the cache key keeps the asked method.
    const ImageEnhancementMethod method = EnhancementModelFiles::effectiveMethod(task->method);
    const bool model = isModelEnhancementMethod(method);
    // The filter works at the output size; the models double what they get.
    const QSize working = model ? source : source * 2;
    QByteArray pixels = co_await sourcePixels(std::move(image), working);
    image = QImage();
    if (!taskWanted(*task)) {
        co_return QImage();
    }
    if (pixels.isEmpty()) {
        throw StateError(QStringLiteral("Cannot read enhancement source"));
    }
    std::optional<EnhancementModelFiles> files;
    if (model) {
        files = co_await EnhancementModelFiles::prepare(method);
    }
    if (!taskWanted(*task)) {
        co_return QImage();
    }
    EnhancementWorkerRequest request{std::move(pixels), files, method, working.width(), working.height()};
    // The closures given to the worker hold the task weakly, so they do not keep it and its source
    // alive. A task that is gone counts as cancelled.
    std::weak_ptr<EnhancementTask> weak = task;
    std::optional<QByteArray> out;
    try {
        ImageEnhancementWorker::AttachCancel attach = [weak](ImageEnhancementWorker::CancelHook hook) {
            if (const TaskPtr t = weak.lock()) {
                t->attachCancellation(std::move(hook));
            }
        };
        std::function<bool()> isCancelled = [weak] {
            const TaskPtr t = weak.lock();
            return !t || !taskWanted(*t);
        };
        out = co_await enhancementWorker().run(std::move(request), std::move(attach), std::move(isCancelled));
    } catch (...) {
        task->onCancel = nullptr;
        throw;
    }
    // The run is over, so a later cancel must not call its hook any more. The catch above does the
    // same for a failed run.
    task->onCancel = nullptr;
    if (!out || !taskWanted(*task)) {
        co_return QImage();
    }
    const QSize result = source * 2;
    // Checked before the copy, which would otherwise read past the end of a short answer.
    if (out->size() != qsizetype(result.width()) * result.height() * 4) {
        throw StateError(QStringLiteral("Enhancement result has the wrong size"));
    }
    QImage enhanced(result, QImage::Format_RGBA8888_Premultiplied);
    const qsizetype row = qsizetype(result.width()) * 4;
    for (int y = 0; y < result.height(); ++y) {
        std::memcpy(enhanced.scanLine(y), out->constData() + y * row, size_t(row));
    }
    co_return enhanced;
}

QCoro::Task<QImage> enhanceSourceBytes(QByteArray bytes, TaskPtr task)
{
    if (!taskWanted(*task) || bytes.size() > Waifu2xService::kMaxSourceBytes) {
        co_return QImage();
    }
    QImage image = co_await decodeBoundedSource(std::move(bytes));
    if (image.isNull() || !taskWanted(*task)) {
        co_return QImage();
    }
    QImage enhanced = co_await upscaleSource(std::move(image), task);
    co_return enhanced;
}

// The file is read when the task starts, so waiting tasks hold just a path and no image bytes.
detail::EnhancementLoader fileLoader(QString path)
{
    return [path](TaskPtr task) -> QCoro::Task<QImage> {
        std::optional<QByteArray> bytes = co_await readSourceFile(path);
        if (!bytes || !taskWanted(*task)) {
            co_return QImage();
        }
        QByteArray source = std::move(*bytes);
        bytes.reset();
        QImage enhanced = co_await enhanceSourceBytes(std::move(source), task);
        co_return enhanced;
    };
}

// The bytes stay with the task until it lets its source go.
std::pair<detail::EnhancementLoader, std::function<void()>> bytesLoader(QByteArray bytes)
{
    // The loader and the dispose function share this one array. Emptying it frees the bytes
    // although the task still keeps its loader.
    auto held = std::make_shared<QByteArray>(std::move(bytes));
    detail::EnhancementLoader load = [held](TaskPtr task) -> QCoro::Task<QImage> {
        // A handle of its own to the shared bytes, so emptying `held` during the run does not
        // affect it.
        QByteArray source = *held;
        QImage enhanced = co_await enhanceSourceBytes(std::move(source), task);
        co_return enhanced;
    };
    return {std::move(load), [held] { *held = QByteArray(); }};
}

PageConsumer<std::optional<QByteArray>> pngConsumer()
{
    return [](PagePtr page) { return encodePage(std::move(page)); };
}

PageConsumer<QImage> imageConsumer()
{
    return [](PagePtr page) { return cloneImage(std::move(page)); };
}

} // namespace

QCoro::Task<std::optional<QByteArray>> Waifu2xService::enhanceFromFile(QString path, QString sourceKey, int generation,
                                                                        ImageEnhancementMethod method)
{
    // The requests for PNG bytes are entered as preloads, so cancelPreloads stops them and
    // foreground requests overtake them.
    return submitTask<std::optional<QByteArray>>(sourceKey, method, true, generation, fileLoader(path), pngConsumer(),
                                                 {});
}

QCoro::Task<std::optional<QByteArray>> Waifu2xService::enhanceFromBytes(QByteArray bytes, QString sourceKey,
                                                                         int generation, ImageEnhancementMethod method)
{
    auto [load, dispose] = bytesLoader(std::move(bytes));
    return submitTask<std::optional<QByteArray>>(sourceKey, method, true, generation, std::move(load), pngConsumer(),
                                                 std::move(dispose));
}

QCoro::Task<QImage> Waifu2xService::enhanceImageFromFile(QString path, QString sourceKey, int generation,
                                                         ImageEnhancementMethod method)
{
    return submitTask<QImage>(sourceKey, method, false, generation, fileLoader(path), imageConsumer(), {});
}

QCoro::Task<QImage> Waifu2xService::enhanceImageFromSource(QString path, QString sourceKey, int generation,
                                                           ImageEnhancementMethod method)
{
    // A path with a registered byte source gets its bytes from there; any other is read as a file
    // when its task runs.
    const DecodedImageCache::ByteSource provider = DecodedImageCache::shared().byteSourceOf(path);
    if (!provider) {
        QImage image = co_await enhanceImageFromFile(path, sourceKey, generation, method);
        co_return image;
    }
    const QByteArray bytes = co_await provider(path);
    QImage image = co_await enhanceImageFromBytes(bytes, sourceKey, generation, method);
    co_return image;
}

QCoro::Task<QImage> Waifu2xService::enhanceImageFromBytes(QByteArray bytes, QString sourceKey, int generation,
                                                          ImageEnhancementMethod method)
{
    auto [load, dispose] = bytesLoader(std::move(bytes));
    return submitTask<QImage>(sourceKey, method, false, generation, std::move(load), imageConsumer(), std::move(dispose));
}

QCoro::Task<QImage> Waifu2xService::enhanceFromImage(QImage image, QString sourceKey, int generation,
                                                     ImageEnhancementMethod method, bool isPreload)
{
    // The task's own handle to the caller's pixels, let go with the task's source.
    auto held = std::make_shared<QImage>(std::move(image));
    // Starts at upscaleSource, as the pixels are there already and neither reading nor decoding is
    // needed.
    detail::EnhancementLoader load = [held](TaskPtr task) -> QCoro::Task<QImage> {
        QImage source = *held;
        QImage enhanced = co_await upscaleSource(std::move(source), task);
        co_return enhanced;
    };
    PageConsumer<QImage> consumer = imageConsumer();
    if (isPreload) {
        // Encoded at once, so that a later byte lookup finds it.
        consumer = [](PagePtr page) -> QCoro::Task<QImage> {
            co_await encodePage(page);
            QImage clone = co_await cloneImage(page);
            co_return clone;
        };
    }
    return submitTask<QImage>(sourceKey, method, isPreload, generation, std::move(load), std::move(consumer),
                              [held] { *held = QImage(); });
}

bool Waifu2xService::hasCachedResult(const QString& sourceKey, ImageEnhancementMethod method)
{
    // Also true for a cached failure.
    return static_cast<bool>(cachedPage(enhancementCacheKey(sourceKey, method)));
}

// Nullopt means not cached, or cached without a PNG so far; an empty array means the page is known
// to have no enhancement.
std::optional<QByteArray> Waifu2xService::getFromCache(const QString& sourceKey, ImageEnhancementMethod method)
{
    const PagePtr page = cachedPage(enhancementCacheKey(sourceKey, method));
    if (!page) {
        return std::nullopt;
    }
    if (page->failed) {
        return QByteArray();
    }
    return page->encoded;
}

QImage Waifu2xService::getDecodedFromCache(const QString& sourceKey, ImageEnhancementMethod method)
{
    const PagePtr page = cachedPage(enhancementCacheKey(sourceKey, method));
    // Null as well when the pixels were dropped and just the PNG is left; decodeCachedImage brings
    // them back in that case.
    return page && !page->failed ? page->image : QImage();
}

QCoro::Task<QImage> Waifu2xService::decodeCachedImage(QString sourceKey, ImageEnhancementMethod method)
{
    const PagePtr page = cachedPage(enhancementCacheKey(sourceKey, method));
    if (!page || page->failed) {
        co_return QImage();
    }
    // Without this reference the page would count as idle, and trimming during the decoding could
    // clear the pixels again.
    page->retain();
    QImage image;
    try {
        image = co_await cloneImage(page);
    } catch (...) {
        page->release();
        trimEnhancementCache();
        throw;
    }
    page->release();
    trimEnhancementCache();
    co_return image;
}

int Waifu2xService::nextGeneration()
{
    // Raised before cancelling, so that waiting foreground tasks of the old generation count as
    // stale and are cancelled too.
    ++enhancementState().generation;
    cancelPreloads();
    return enhancementState().generation;
}

namespace {
void cancelStaleTasks(bool everything)
{
    EnhancementServiceState& s = enhancementState();
    const auto stale = [&](const TaskPtr& t) { return everything || t->isPreload || t->generation != s.generation; };
    // The loop runs over a copy because cancelTask takes entries out of the queue.
    const QList<TaskPtr> waiting = s.queue;
    for (const TaskPtr& task : waiting) {
        if (stale(task)) {
            cancelTask(task);
        }
    }
    if (s.running && stale(s.running)) {
        cancelTask(s.running);
    }
}
} // namespace

void Waifu2xService::cancelPreloads()
{
    ++enhancementState().cancelEpoch;
    cancelStaleTasks(false);
    // The cancelled tasks may have been all there was, and this call is what wakes those waiting
    // for idle.
    processEnhancementQueue();
}

void Waifu2xService::cancelAll(bool advanceGeneration)
{
    EnhancementServiceState& s = enhancementState();
    ++s.cancelEpoch;
    // Without advancing, everything is cancelled but the callers' generation stays valid, so they
    // can ask again straight away.
    if (advanceGeneration) {
        ++s.generation;
    }
    cancelStaleTasks(true);
    // Closing is started and not waited for; releaseWorker reports its own errors.
    launchDetached(releaseWorker(), QStringLiteral("Image enhancement worker"));
    processEnhancementQueue();
}

void Waifu2xService::clearCache()
{
    EnhancementServiceState& s = enhancementState();
    // Gives back just the cache's reference, so pages still in a consumer's hands keep their
    // pixels until released.
    for (const PagePtr& page : std::as_const(s.cache)) {
        page->release();
    }
    s.cache.clear();
    s.cacheOrder.clear();
}

QCoro::Task<> Waifu2xService::releaseWorker()
{
    EnhancementServiceState& s = enhancementState();
    if (!s.worker) {
        co_return;
    }
    try {
        co_await s.worker->close();
    } catch (...) {
        reportBackgroundError(QStringLiteral("Image enhancement worker"), errorText(std::current_exception()));
    }
}

std::chrono::milliseconds Waifu2xService::startDelay(bool scrolling)
{
    return std::chrono::milliseconds(scrolling ? 350 : 80);
}

QSize Waifu2xService::sourceSize(int width, int height)
{
    if (width < 1 || height < 1) {
        throw ArgumentError(QStringLiteral("Invalid image dimensions"));
    }
    const double w = width;
    const double h = height;
    // The smallest of three factors: longest side, pixel count, and 1 so that nothing is enlarged.
    // The root is there because both sides shrink: four times too many pixels gives 0.5.
    const double scale = std::min({double(kMaxSourceSide) / std::max(w, h), std::sqrt(double(kMaxSourcePixels) / (w * h)), 1.0});
    // Rounding down keeps the result within the limits, and the lower bound of 1 keeps a very thin
    // page from losing a side.
    return {std::max(1, int(std::floor(w * scale))), std::max(1, int(std::floor(h * scale)))};
}

int Waifu2xService::pdfSourceWidth(double askedWidth, double pageWidth, double pageHeight)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(askedWidth > 0) || !(pageWidth > 0) || !(pageHeight > 0)) {
        throw ArgumentError(QStringLiteral("Invalid PDF enhancement dimensions"));
    }
    const double aspect = pageHeight / pageWidth;
    // A width w gives height w * aspect, so the longer side is w * max(aspect, 1) and the area w *
    // w * aspect. A page twice as high as wide may be at most half of kMaxSourceSide wide.
    const double limit = std::min(double(kMaxSourceSide) / std::max(aspect, 1.0), std::sqrt(double(kMaxSourcePixels) / aspect));
    return std::max(1, int(std::floor(std::min(askedWidth, limit))));
}

int Waifu2xService::generation() { return enhancementState().generation; }
int Waifu2xService::cancelEpoch() { return enhancementState().cancelEpoch; }
int Waifu2xService::foregroundCount() { return enhancementState().foregroundCount; }

bool Waifu2xService::isIdle()
{
    return !enhancementState().running && enhancementState().queue.isEmpty();
}

SharedFuture<void> Waifu2xService::whenIdle()
{
    EnhancementServiceState& s = enhancementState();
    // With nothing running or waiting, no later event would complete the future, so a finished one
    // is returned.
    if (isIdle()) {
        return SharedFuture<void>::ready();
    }
    if (!s.idle) {
        s.idle.emplace();
    }
    return s.idle->future();
}

void Waifu2xService::didHaveMemoryPressure()
{
    // Keeps the generation, so the pages on show can be requested again without a new number.
    cancelAll(false);
    clearCache();
}

bool Waifu2xService::checkMemoryPressure(const QString& pressureFile, double thresholdPercent)
{
    QFile file(pressureFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // "some avg10=1.23 avg60=... total=..." then a "full" line; only the first is read.
    const QByteArray line = file.readLine(256);
    const qsizetype at = line.indexOf("avg10=");
    if (!line.startsWith("some ") || at < 0) {
        return false;
    }
    const qsizetype end = line.indexOf(' ', at);
    bool ok = false;
    // In "some avg10=1.23 avg60=..." the key is at 5 and the next space at 15, so four characters
    // from 11 are read: 1.23.
    const double value = line.mid(at + 6, end < 0 ? -1 : end - at - 6).toDouble(&ok);
    // A value equal to the threshold already counts as pressure.
    if (!ok || value < thresholdPercent) {
        return false;
    }
    didHaveMemoryPressure();
    return true;
}

void Waifu2xService::setWorkerEntry(WorkerEntry entry)
{
    EnhancementServiceState& s = enhancementState();
    s.workerEntry = std::move(entry);
    // Dropping the worker makes enhancementWorker build the next one with the new entry.
    s.worker.reset();
}

bool Waifu2xService::workerHasThread()
{
    return enhancementState().worker && enhancementState().worker->hasThread();
}

qint64 Waifu2xService::cacheBytes() { return totalCacheBytes(); }
int Waifu2xService::cacheEntries() { return int(enhancementState().cache.size()); }
int Waifu2xService::waitingCount() { return int(enhancementState().queue.size()); }
bool Waifu2xService::isRunning() { return static_cast<bool>(enhancementState().running); }

void Waifu2xService::resetForTesting()
{
    // The host's pressure moves with whatever else the machine runs: a test that met it
    // would lose its tasks and cache at a moment of the clock's choosing.
    setMemoryPressureSource(QString());
    cancelAll(true);
    clearCache();
}

void Waifu2xService::setMemoryPressureSource(QString path)
{
    enhancementState().pressureSource = std::move(path);
}
