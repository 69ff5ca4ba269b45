// The comic reader's features beside page display: the smart background colour queue,
// bubble detection and the enhancement generation and preloads.
#include "app/page_controller/comic_reader/comic_read_page_controller.h"

#include "app/service/main_controller.h"
#include "app/service/image_enhancement/bubble_detection_service.h"
#include "app/model/image_enhancement_method.h"
#include "app/service/image_enhancement/image_enhancement_preloader.h"
#include "app/service/image_enhancement/waifu2x_preload_config.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/service/smart_background_color_service.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

#include <QSet>

namespace detail {

// One colour detection of one image.
struct SmartBackgroundTask {
    // An image index, not a virtual page. It is also the task's key in smartBackgroundTasks_,
    // which holds at most one task per image.
    int index = 0;
    // processSmartBackgroundColorQueue starts a task only while this equals
    // smartBackgroundGeneration_. A later request that still wants the image moves the number up,
    // so queued work carried over from an earlier trigger is not thrown away.
    int generation = 0;
    // Callers asking for the same image share this completer's future, so a task has to be
    // completed on every way out, or they would wait for ever.
    Completer<std::optional<QColor>> completer;
    // Null while the task is queued and while stream bytes are still loading, which is why
    // cancel() tests it.
    std::shared_ptr<SmartBackgroundColorRequest> request;
    bool cancelled = false;

    // When a running task is cancelled, cancel() gets here first and the end of
    // runSmartBackgroundColorTask comes later. The first answer stands and the second is dropped.
    void complete(std::optional<QColor> color)
    {
        if (!completer.isCompleted()) {
            completer.complete(color);
        }
    }
    // Releases the waiters at once with no colour instead of waiting for the extraction to stop.
    // The flag stays behind for detectSmartBackgroundColor, which may not have made its request
    // yet.
    void cancel()
    {
        cancelled = true;
        if (request) {
            request->cancel();
        }
        complete(std::nullopt);
    }
};

} // namespace detail

// ---- smart background colour --------------------------------------------------------------

bool ComicReadPageController::smartBackgroundUsable() const
{
    // The detection coroutines test this before they start and again after waiting, because the
    // setting, the read mode or the image list may have changed in between.
    return smartBackgroundColor && !isScrollMode(readMode) && !imagePaths.isEmpty() && !closed_;
}

// Image indices around lastRead, in page order and without duplicates. The radius counts single
// pages, or whole spreads in landscape: with lastRead 5 and radius 2 that is pages 3 to 7, or the
// spreads from pages 0-1 to 8-9.
QList<int> ComicReadPageController::smartBackgroundPreloadIndices(int radius) const
{
    const int total = totalPages();
    const int n = static_cast<int>(imagePaths.size());
    QList<int> pages;
    const bool spreads = isLandscape() && !isScrollMode(readMode);
    if (!spreads) {
        for (int v = lastRead - radius; v <= lastRead + radius; ++v) {
            pages.append(v);
        }
    } else {
        // Rounds down to the even page that opens the spread. The double remainder keeps the
        // result right below zero too: -1 gives -2, where a plain % would give 0.
        const int e = lastRead - (lastRead % 2 + 2) % 2;
        for (int k = -radius; k <= radius; ++k) {
            pages.append(e + 2 * k);
            pages.append(e + 2 * k + 1);
        }
    }
    QList<int> images;
    for (const int v : std::as_const(pages)) {
        // The loops above run past both ends of the book on purpose; this drops those pages and
        // the blank one, which has no image behind it.
        if (v < 0 || v >= total || (v == 0 && spreads && effectiveFirstPageSolo()) || isBlankPage(v)) {
            continue;
        }
        const int image = std::clamp(virtualToOriginal(v), 0, std::max(0, n - 1));
        // The two halves of a split image map to the same index, so it would otherwise be listed
        // twice.
        if (n > 0 && !images.contains(image)) {
            images.append(image);
        }
    }
    return images;
}

// Only reads the cache and never starts a detection. No value can mean that the feature is off,
// that the page is blank or out of range, or that the colour is not known yet.
std::optional<QColor> ComicReadPageController::getSmartBackgroundColorForVirtualPage(int virtualPage) const
{
    if (!smartBackgroundColor || isScrollMode(readMode) || imagePaths.isEmpty() || virtualPage < 0 ||
        virtualPage >= totalPages() || isBlankPage(virtualPage)) {
        return std::nullopt;
    }
    const int image = std::clamp(virtualToOriginal(virtualPage), 0, static_cast<int>(imagePaths.size()) - 1);
    const auto found = smartBackgroundColors.constFind(image);
    return found == smartBackgroundColors.cend() ? std::nullopt : std::optional<QColor>(found.value());
}

// Entry point of a detection round: pages on screen first, their neighbours afterwards. Raising
// the generation makes rounds still waiting from earlier calls give up when they resume, so an old
// page's colour cannot overwrite the new one.
QCoro::Task<> ComicReadPageController::triggerSmartBackgroundColorDetection()
{
    const int g = ++smartBackgroundGeneration_;
    if (!smartBackgroundUsable() || smartBackgroundOnScreen().isEmpty()) {
        setSmartBackgroundColor(std::nullopt);
        co_return;
    }
    // Has to follow the new generation number: tasks within two pages or spreads are moved to g
    // and survive, the rest are cancelled to free their slots. It runs even while paused; resuming
    // calls this method again.
    cancelSmartBackgroundColorTasksOutside(smartBackgroundPreloadIndices(2), g);
    if (smartBackgroundPaused_) {
        co_return;
    }
    QPointer<ComicReadPageController> self(this);
    const bool changedAny = co_await cacheSmartBackgroundColors(smartBackgroundOnScreen(), g);
    if (gone(self) || smartBackgroundGeneration_ != g || !smartBackgroundUsable()) {
        co_return;
    }
    // A single page has one background value. In landscape the two pages may differ, so no value
    // is set and changed() lets readers ask getSmartBackgroundColorForVirtualPage for each page.
    if (!isLandscape()) {
        setSmartBackgroundColor(getSmartBackgroundColorForVirtualPage(lastRead));
    } else if (changedAny) {
        emit changed();
    }
    // Started only once the screen's own colours are done, so neighbours do not compete with them
    // for the few running slots. Nobody waits for it.
    launchDetached(preloadSmartBackgroundColors(2), QStringLiteral("comic smart background"));
}

// Joins the current generation instead of raising it, so it does not disturb a running round, and
// a newer trigger makes its result void.
QCoro::Task<> ComicReadPageController::preloadSmartBackgroundColors(int radius)
{
    const int g = smartBackgroundGeneration_;
    if (!smartBackgroundUsable() || smartBackgroundPaused_) {
        co_return;
    }
    QPointer<ComicReadPageController> self(this);
    const bool changedAny = co_await cacheSmartBackgroundColors(smartBackgroundPreloadIndices(radius), g);
    if (gone(self) || smartBackgroundGeneration_ != g || !smartBackgroundUsable()) {
        co_return;
    }
    if (!isLandscape()) {
        setSmartBackgroundColor(getSmartBackgroundColorForVirtualPage(lastRead));
    } else if (changedAny) {
        emit changed();
    }
}

// Detects one image by itself. Its colour is cached even if the page is off screen, but the
// display is updated only when the image is among those on screen after the wait.
QCoro::Task<> ComicReadPageController::preloadSmartBackgroundColorForIndex(int index)
{
    const int g = smartBackgroundGeneration_;
    if (!smartBackgroundUsable() || smartBackgroundPaused_ || index < 0 || index >= imagePaths.size()) {
        co_return;
    }
    QPointer<ComicReadPageController> self(this);
    const QList<int> one{index};
    const bool changedAny = co_await cacheSmartBackgroundColors(one, g);
    if (gone(self) || smartBackgroundGeneration_ != g || !smartBackgroundUsable() ||
        !smartBackgroundOnScreen().contains(index)) {
        co_return;
    }
    if (!isLandscape()) {
        setSmartBackgroundColor(getSmartBackgroundColorForVirtualPage(lastRead));
    } else if (changedAny) {
        emit changed();
    }
}

// Returns true only when at least one new colour was stored, which callers use to skip a needless
// changed(). Images already cached are not detected again.
QCoro::Task<bool> ComicReadPageController::cacheSmartBackgroundColors(QList<int> images, int generation)
{
    QList<std::pair<int, SharedFuture<std::optional<QColor>>>> pending;
    for (const int image : std::as_const(images)) {
        if (!smartBackgroundColors.contains(image)) {
            // All loads are started before the first one is awaited, so they run side by side up
            // to the concurrency limit. Awaiting inside this loop would make them run one after
            // another.
            pending.append({image, loadSmartBackgroundColor(image, generation)});
        }
    }
    if (pending.isEmpty()) {
        co_return false;
    }
    QPointer<ComicReadPageController> self(this);
    QList<std::pair<int, std::optional<QColor>>> found;
    for (const auto& [image, future] : pending) {
        const std::optional<QColor> color = co_await SharedFuture<std::optional<QColor>>(future);
        found.append({image, color});
    }
    // A round that has been overtaken stores nothing. A newer round that wants the same image
    // shares the task's future and stores the colour itself.
    if (gone(self) || smartBackgroundGeneration_ != generation || !smartBackgroundUsable()) {
        co_return false;
    }
    bool stored = false;
    for (const auto& [image, color] : std::as_const(found)) {
        // Failed or cancelled detections leave no entry, so the image is tried again in a later
        // round.
        if (color) {
            smartBackgroundColors.insert(image, *color);
            stored = true;
        }
    }
    co_return stored;
}

// Returns the future of the image's one registered task, creating and queueing it if there is
// none. A second caller shares the work and moves the task to its own generation, without which
// the queue could discard it as outdated.
SharedFuture<std::optional<QColor>> ComicReadPageController::loadSmartBackgroundColor(int image, int generation)
{
    if (const auto existing = smartBackgroundTasks_.value(image)) {
        existing->generation = generation;
        return existing->completer.future();
    }
    auto task = std::make_shared<detail::SmartBackgroundTask>();
    task->index = image;
    task->generation = generation;
    smartBackgroundTasks_.insert(image, task);
    smartBackgroundQueue_.append(task);
    auto future = task->completer.future();
    processSmartBackgroundColorQueue();
    return future;
}

// Fills the free running slots from the front of the queue. Called whenever a task is added or
// finishes, or others are cancelled; while paused it leaves the queue alone.
void ComicReadPageController::processSmartBackgroundColorQueue()
{
    if (smartBackgroundPaused_) {
        return;
    }
    while (smartBackgroundRunning_.size() < kSmartBackgroundConcurrency && !smartBackgroundQueue_.isEmpty()) {
        const auto task = smartBackgroundQueue_.takeFirst();
        // The image's registration has gone or passed to another task, so this entry is dropped
        // without touching the map.
        if (smartBackgroundTasks_.value(task->index) != task) {
            continue;
        }
        if (!task->cancelled && task->generation == smartBackgroundGeneration_ && smartBackgroundUsable()) {
            // Must come before the launch. QCoro tasks begin to run when called, so a detection
            // that never suspends finishes inside the next line; adding the task afterwards would
            // leave a finished task holding a slot for good.
            smartBackgroundRunning_.append(task);
            launchDetached(runSmartBackgroundColorTask(task), QStringLiteral("comic smart background"));
        } else {
            smartBackgroundTasks_.remove(task->index);
            // Outdated tasks are cancelled and not just dropped, so that callers awaiting their
            // future get an empty answer.
            task->cancel();
        }
    }
}

// Runs one detection, then gives back its slot, answers the waiters and starts the next queued
// task. The task is held by shared_ptr, so it outlives its removal from the controller's lists.
QCoro::Task<> ComicReadPageController::runSmartBackgroundColorTask(std::shared_ptr<detail::SmartBackgroundTask> task)
{
    QPointer<ComicReadPageController> self(this);
    const std::optional<QColor> color = co_await detectSmartBackgroundColor(task->index, task);
    if (!self) {
        // With the controller gone its lists must not be touched, but others may still hold the
        // future and need an answer.
        task->complete(std::nullopt);
        co_return;
    }
    smartBackgroundRunning_.removeOne(task);
    // After a cancel, a new task for the same image may already be registered; removing by index
    // alone would drop that one. For a cancelled task the removeOne above and the complete below
    // have no effect.
    if (smartBackgroundTasks_.value(task->index) == task) {
        smartBackgroundTasks_.remove(task->index);
    }
    task->complete(color);
    processSmartBackgroundColorQueue();
}

// Turns one image into a colour. An empty path, missing bytes, a cancel or a std::exception all
// end as no colour, so one bad page cannot break the queue.
QCoro::Task<std::optional<QColor>> ComicReadPageController::detectSmartBackgroundColor(
    int image, std::shared_ptr<detail::SmartBackgroundTask> task)
{
    try {
        const QString path = imagePaths.value(image);
        if (path.isEmpty()) {
            co_return std::nullopt;
        }
        if (isStream) {
            const std::optional<QByteArray> bytes = co_await streamBytesForSmartBackground(image, task);
            if (!bytes) {
                co_return std::nullopt;
            }
            // Names the page by book id and image index, as in smart_bg_stream:12:3 for image 3 of
            // book 12.
            const QString key = QStringLiteral("smart_bg_stream:") + QString::number(book.bookId) +
                                QLatin1Char(':') + QString::number(image);
            task->request = smartBackgroundExtractBytes ? smartBackgroundExtractBytes(*bytes, key)
                                                        : SmartBackgroundColorService::extractFromBytesCancellable(*bytes, key);
        } else {
            // The function member, when set, replaces the standard service; the stream branch has
            // the same choice for bytes.
            task->request = smartBackgroundExtract ? smartBackgroundExtract(path)
                                                   : SmartBackgroundColorService::extractFromFileCancellable(path);
        }
        if (!task->request) {
            co_return std::nullopt;
        }
        // A cancel that came while the stream bytes were loading found no request to stop, so it
        // is passed on here.
        if (task->cancelled) {
            task->request->cancel();
        }
        const std::optional<quint32> argb = co_await task->request->result();
        if (task->cancelled || !argb) {
            co_return std::nullopt;
        }
        // Reads the number as 0xAARRGGBB and keeps its alpha; fromRgb would make the colour
        // opaque.
        co_return QColor::fromRgba(*argb);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("comic smart background: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

// Gives the page's bytes from the cache if they are there. Otherwise it waits for a load only if
// the page is on screen, so preloading does not hold a running slot during a download.
QCoro::Task<std::optional<QByteArray>> ComicReadPageController::streamBytesForSmartBackground(
    int image, std::shared_ptr<detail::SmartBackgroundTask> task)
{
    // The local copy keeps the service alive across the co_await, even if the controller changes
    // its streamService meanwhile.
    const std::shared_ptr<StreamComicReaderService> pages = streamService;
    if (!pages) {
        co_return std::nullopt;
    }
    std::optional<QByteArray> cached = pages->getCachedImage(image);
    if (cached && !cached->isEmpty()) {
        co_return cached;
    }
    // A page off screen is only asked for: its arrival starts its detection again.
    if (!smartBackgroundOnScreen().contains(image)) {
        pages->requestImage(image);
        co_return std::nullopt;
    }
    QPointer<ComicReadPageController> self(this);
    std::optional<QByteArray> loaded;
    try {
        loaded = co_await pages->loadImageSync(image);
    } catch (const std::exception&) {
        loaded.reset(); // the page view shows the failure; the colour just stays unknown
    }
    if (gone(self) || task->cancelled || !loaded || loaded->isEmpty()) {
        co_return std::nullopt;
    }
    // Reached only after a load awaited here has succeeded and the task still counts; a cached
    // page returns earlier without this call.
    if (pages->onImageLoaded) {
        pages->onImageLoaded(image);
    }
    co_return loaded;
}

// Applies a new page range to work already under way. Tasks for images in keep take the new
// generation, so the queue still accepts them; the others leave the lists and are cancelled.
void ComicReadPageController::cancelSmartBackgroundColorTasksOutside(const QList<int>& keep, int generation)
{
    QList<std::shared_ptr<detail::SmartBackgroundTask>> kept;
    for (const auto& task : std::as_const(smartBackgroundQueue_)) {
        if (keep.contains(task->index)) {
            task->generation = generation;
            kept.append(task);
        } else {
            if (smartBackgroundTasks_.value(task->index) == task) {
                smartBackgroundTasks_.remove(task->index);
            }
            task->cancel();
        }
    }
    smartBackgroundQueue_ = kept;
    // A copy, because the loop removes entries from the member list.
    const auto running = smartBackgroundRunning_;
    for (const auto& task : running) {
        if (keep.contains(task->index)) {
            task->generation = generation;
        } else {
            // The slot is free at once, although the cancelled coroutine may still be finishing.
            // Its own clean-up later finds nothing to remove.
            smartBackgroundRunning_.removeOne(task);
            if (smartBackgroundTasks_.value(task->index) == task) {
                smartBackgroundTasks_.remove(task->index);
            }
            task->cancel();
        }
    }
    if (!smartBackgroundPaused_) {
        processSmartBackgroundColorQueue();
    }
}

// Cancels all tasks, the running ones included. The lists are copied and emptied first, so code
// that resumes when a task completes finds no old entries, and whatever it adds is not wiped by
// the clears.
void ComicReadPageController::cancelQueuedSmartBackgroundColorTasks()
{
    const auto queued = smartBackgroundQueue_;
    const auto running = smartBackgroundRunning_;
    smartBackgroundQueue_.clear();
    smartBackgroundRunning_.clear();
    smartBackgroundTasks_.clear();
    for (const auto& task : queued) {
        task->cancel();
    }
    for (const auto& task : running) {
        task->cancel();
    }
}

// Leaves out entries that are no longer registered for their image, the same ones
// processSmartBackgroundColorQueue would skip.
QList<int> ComicReadPageController::smartBackgroundQueuedImages() const
{
    QList<int> images;
    for (const auto& task : smartBackgroundQueue_) {
        if (smartBackgroundTasks_.value(task->index) == task) {
            images.append(task->index);
        }
    }
    return images;
}

QList<int> ComicReadPageController::smartBackgroundRunningImages() const
{
    QList<int> images;
    for (const auto& task : smartBackgroundRunning_) {
        images.append(task->index);
    }
    return images;
}

// Stops detection while a page turns. The new generation also voids rounds that are waiting, so
// they neither store nor show a colour. Colours already cached stay.
void ComicReadPageController::pauseSmartBackgroundColorForPageTurn()
{
    if (!smartBackgroundUsable() || smartBackgroundPaused_) {
        return;
    }
    smartBackgroundPaused_ = true;
    ++smartBackgroundGeneration_;
    cancelQueuedSmartBackgroundColorTasks();
}

// Starts a fresh round, since pausing cancelled the old tasks; it works from lastRead as it is
// now. Without a pause before it, this does nothing.
void ComicReadPageController::resumeSmartBackgroundColorAfterPageTurn()
{
    if (!smartBackgroundPaused_) {
        return;
    }
    smartBackgroundPaused_ = false;
    launchDetached(triggerSmartBackgroundColorDetection(), QStringLiteral("comic smart background"));
}

// Forgets the cached colours, the shown value and any pause. The generation goes up first, so a
// round still waiting cannot put old colours back into the emptied cache. It does not emit
// changed(), unlike setSmartBackgroundColor.
void ComicReadPageController::clearSmartBackgroundColorCache()
{
    ++smartBackgroundGeneration_;
    smartBackgroundColors.clear();
    smartBackgroundPaused_ = false;
    cancelQueuedSmartBackgroundColorTasks();
    smartBackgroundColorValue.reset();
}

// Emits changed() only when the value differs, so repeated rounds on one page cause no redraws.
void ComicReadPageController::setSmartBackgroundColor(std::optional<QColor> color)
{
    if (color == smartBackgroundColorValue) {
        return;
    }
    smartBackgroundColorValue = color;
    emit changed();
}

// ---- bubbles --------------------------------------------------------------------------------

void ComicReadPageController::replaceBubbleDetectionService(std::unique_ptr<BubbleDetectionService> service)
{
    if (bubbleDetectionService_) {
        launchDetached(bubbleDetectionService_->close(), QStringLiteral("Bubble detection shutdown"));
        // The old service's running step holds its worker; the object itself goes now.
    }
    bubbleDetectionService_ = std::move(service);
}

QCoro::Task<> ComicReadPageController::setBubbleZoomEnabled(bool on)
{
    if (on == bubbleZoomEnabled) {
        co_return;
    }
    bubbleZoomEnabled = on;
    // Old bubble results go, and the new enhancement generation ends preload runs begun under the
    // old setting. All this happens before the first co_await, so the switch takes effect without
    // waiting for the save.
    bubbleDetectionService_->clear();
    invalidateEnhancement();
    emit changed();
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(QStringLiteral("bubbleZoomEnabled"), on ? QStringLiteral("true") : QStringLiteral("false"));
    }
}

// The stream key includes the file's md5 and size, so a book whose content changed under the same
// id gets new keys. A missing md5 is written as "null": image 3 of a 5000-byte book has
// :null:5000:3: before its path.
QString ComicReadPageController::bubblePageKey(int image) const
{
    if (isStream && streamBook) {
        return QStringLiteral("bubble_comic:stream:") + streamBook->uniqueId + QLatin1Char(':') + streamBook->md5.value_or(QStringLiteral("null")) +
               QLatin1Char(':') + QString::number(streamBook->fileSize) + QLatin1Char(':') + QString::number(image) +
               QLatin1Char(':') + imagePaths.value(image);
    }
    return QStringLiteral("bubble_comic:local:") + imagePaths.value(image);
}

// Lookup only, for callers that cannot wait; detectBubblesForPage is the one that starts work.
std::optional<BubbleDetectionResult> ComicReadPageController::cachedBubblesForPage(int image)
{
    if (!bubbleZoomEnabled || closed_ || image < 0 || image >= imagePaths.size()) {
        return std::nullopt;
    }
    return bubbleDetectionService_->getCached(bubblePageKey(image));
}

// No value covers a disabled feature, an invalid index, stream bytes not in memory, no bubbles
// found and a failure. Errors are reported and not thrown, so a preload can go on to the
// enhancement step.
QCoro::Task<std::optional<BubbleDetectionResult>> ComicReadPageController::detectBubblesForPage(int image, bool background)
{
    if (!bubbleZoomEnabled || closed_ || image < 0 || image >= imagePaths.size()) {
        co_return std::nullopt;
    }
    const QString key = bubblePageKey(image);
    if (auto cached = bubbleDetectionService_->getCached(key)) {
        co_return cached;
    }
    QPointer<ComicReadPageController> self(this);
    try {
        std::optional<SharedFuture<BubbleDetectionResult>> pending;
        if (isStream) {
            // Only a page already in memory: bubbles never cost a fetch of their own.
            const std::optional<QByteArray> bytes = streamService ? streamService->getCachedImage(image) : std::nullopt;
            if (!bytes || bytes->isEmpty()) {
                co_return std::nullopt;
            }
            pending = bubbleDetectionService_->detectFromBytes(*bytes, background, key);
        } else {
            pending = bubbleDetectionService_->detectFromFile(imagePaths.value(image), background, key);
        }
        BubbleDetectionResult result = co_await SharedFuture<BubbleDetectionResult>(*pending);
        if (gone(self) || result.isEmpty()) {
            co_return std::nullopt;
        }
        co_return result;
    } catch (const std::exception& e) {
        reportBackgroundError(QStringLiteral("Comic bubble detection"),
                              QStringLiteral("keeping normal reading and enhancement available: ") +
                                  QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

// ---- enhancement ----------------------------------------------------------------------------

void ComicReadPageController::invalidateEnhancement()
{
    // The number comes from a counter in Waifu2xService. Preload runs compare it with both this
    // copy and the service's current one, so a new number ends them.
    enhancementGeneration = Waifu2xService::nextGeneration();
    if (!waifu2xEnhanceEnabled) {
        Waifu2xService::clearCache();
        launchDetached(Waifu2xService::releaseWorker(), QStringLiteral("enhancement worker release"));
    }
}

// The text is parsed and turned back into a name first, so different spellings that parse to the
// same method count as no change.
void ComicReadPageController::setEnhancementMethod(const QString& method)
{
    const QString name = imageEnhancementMethodName(parseImageEnhancementMethod(method));
    if (name == imageEnhancementMethod) {
        return;
    }
    imageEnhancementMethod = name;
    invalidateEnhancement();
    // invalidateEnhancement leaves the worker and the cached results alone while enhancement is
    // on. A change of method has to drop them in that case too.
    launchDetached(Waifu2xService::releaseWorker(), QStringLiteral("enhancement worker release"));
    Waifu2xService::clearCache();
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        launchDetached(main->putData(QStringLiteral("imageEnhancementMethod"), name), QStringLiteral("comic style"));
    }
    emit changed();
}

// Queues the images that follow the current page. Bubble zoom alone is enough to run it, because a
// preload also detects bubbles.
QCoro::Task<> ComicReadPageController::triggerWaifu2xPreload()
{
    const int n = static_cast<int>(imagePaths.size());
    if (closed_ || !(waifu2xEnhanceEnabled || bubbleZoomEnabled) || !waifu2xPreloadEnabled || n == 0 || totalPages() < 1) {
        co_return;
    }
    const int total = totalPages();
    const int page = std::clamp(lastRead, 0, total - 1);
    const bool spreads = isLandscape() && !isScrollMode(readMode);
    // In a spread, counting starts from its second page, so that page is not preloaded as if it
    // were ahead. Page 4 of 10 gives 5; page 8 of 9 has no partner and stays 8.
    const int startPage = (spreads && page % 2 == 0 && page + 1 < total) ? page + 1 : page;
    const int s = std::clamp(virtualToOriginal(startPage), 0, n - 1);
    const int g = enhancementGeneration;
    const QString method = imageEnhancementMethod;
    const int count = Waifu2xPreloadConfig::effectiveCount(parseImageEnhancementMethod(method), waifu2xPreloadCount);
    const int read = lastRead;
    const QStringList images = imagePaths;
    QPointer<ComicReadPageController> self(this);
    // Compares the live settings with the values captured at the start. It turns false when the
    // page, method, count, generation or a switch changes, and the preload steps ask it again
    // after each wait.
    std::function<bool()> isCurrent = [self, g, method, read, count] {
        return !gone(self) && (self->waifu2xEnhanceEnabled || self->bubbleZoomEnabled) && self->waifu2xPreloadEnabled &&
               self->enhancementGeneration == g && g == Waifu2xService::generation() &&
               self->imageEnhancementMethod == method && self->lastRead == read &&
               Waifu2xPreloadConfig::effectiveCount(parseImageEnhancementMethod(self->imageEnhancementMethod),
                                                    self->waifu2xPreloadCount) == count;
    };
    QList<ImageEnhancementPreloader::PageJob> jobs;
    // Stops at the end of the book: with s 5, count 3 and 8 images, the jobs are for images 6 and
    // 7.
    for (int k = 1; k <= count && s + k < n; ++k) {
        const int image = s + k;
        const QString path = images.value(image);
        jobs.append([self, image, path, g, method, isCurrent]() -> QCoro::Task<> {
            if (!gone(self)) {
                co_await self->preloadWaifu2xPage(image, path, g, method, isCurrent);
            }
        });
    }
    const QVariant request = QVariantList{g, method, s, count, images};
    const SharedFuture<void> run = enhancementPreloader_->run(isCurrent, std::move(jobs), request);
    co_await SharedFuture<void>(run);
}

// Preloads one page: waits for idle bubble detection, detects this page's bubbles, then enhances
// the image. Parameters are taken by value because the coroutine outlives the caller's expression.
QCoro::Task<> ComicReadPageController::preloadWaifu2xPage(int image, QString path, int generation, QString method,
                                                          std::function<bool()> isCurrent)
{
    QPointer<ComicReadPageController> self(this);
    // Bubble detection of the pages on screen goes first.
    const SharedFuture<void> idle = bubbleDetectionService_->whenIdle();
    co_await SharedFuture<void>(idle);
    if (gone(self) || !isCurrent()) {
        co_return;
    }
    if (isStream) {
        co_await preloadWaifu2xStreamPage(image, generation, method, isCurrent);
        co_return;
    }
    co_await detectBubblesForPage(image, true);
    // With only bubble zoom on, the work ends here once the bubbles are known.
    if (gone(self) || !isCurrent() || !waifu2xEnhanceEnabled) {
        co_return;
    }
    const QString key = QStringLiteral("waifu2x:") + path;
    const ImageEnhancementMethod parsed = parseImageEnhancementMethod(method);
    if (Waifu2xService::hasCachedResult(key, parsed)) {
        co_return;
    }
    co_await Waifu2xService::enhanceFromFile(path, key, generation, parsed);
}

// Built from the book id and image index, so a preloaded result is found again only under this
// same key.
QString ComicReadPageController::streamEnhancementKey(int image) const
{
    return QStringLiteral("waifu2x_stream:") + QString::number(book.bookId) + QLatin1Char(':') +
           QString::number(image);
}

// The stream counterpart of the local steps. It works only with bytes already in memory; a missing
// page is requested and skipped, so the run does not wait for the network.
QCoro::Task<> ComicReadPageController::preloadWaifu2xStreamPage(int image, int generation, QString method,
                                                                std::function<bool()> isCurrent)
{
    const std::shared_ptr<StreamComicReaderService> pages = streamService;
    if (!pages || !streamBook || !streamBook->streamBookId) {
        co_return;
    }
    QPointer<ComicReadPageController> self(this);
    const QString key = streamEnhancementKey(image);
    const ImageEnhancementMethod parsed = parseImageEnhancementMethod(method);
    // With bubble zoom on, an enhanced result is no reason to stop, since the bubbles may still be
    // missing. The cache is therefore asked again after the detection.
    if (!bubbleZoomEnabled && Waifu2xService::hasCachedResult(key, parsed)) {
        co_return;
    }
    const std::optional<QByteArray> bytes = pages->getCachedImage(image);
    if (!bytes || bytes->isEmpty()) {
        pages->requestImage(image); // its arrival starts a new preload run
        co_return;
    }
    co_await detectBubblesForPage(image, true);
    if (gone(self) || !isCurrent() || !waifu2xEnhanceEnabled || Waifu2xService::hasCachedResult(key, parsed)) {
        co_return;
    }
    co_await Waifu2xService::enhanceFromBytes(*bytes, key, generation, parsed);
}
