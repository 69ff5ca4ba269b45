/*
 * Measures the blank edges of pages around the current one and hands out the rectangle to trim for
 * each virtual page. detectTrimBounds fills trimBounds_ by image index, taking local pages by path
 * and stream pages as bytes from streamTrimBytes; trimRectForVirtualPage only looks results up.
 * Both compare trimMeasuredWith_ with the current settings, so bounds found for another edge color
 * or strength are not used.
 */
#include "app/page_controller/comic_reader/comic_read_page_controller.h"

#include "app/service/edge_trim_service.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "platform/shared_future.h"

// An empty rectangle means no trim: trimming is off, the page is blank, or the image has not been
// measured with the current settings.
TrimRect ComicReadPageController::trimRectForVirtualPage(int virtualPage) const
{
    if (!edgeTrim || trimMeasuredWith_ != std::pair(edgeTrimBlack, edgeTrimAggressive) || isBlankPage(virtualPage)) {
        return {};
    }
    const auto found = trimBounds_.constFind(virtualToOriginal(virtualPage));
    if (found == trimBounds_.constEnd()) {
        return {};
    }
    // Both halves of a split image share one entry, which carries separate bounds for the whole
    // page and each half.
    if (!isSplitAtVirtual(virtualPage)) {
        return found->page;
    }
    return showLeftHalf(virtualPage) ? found->leftHalf : found->rightHalf;
}

QCoro::Task<> ComicReadPageController::detectTrimBounds()
{
    if (!edgeTrim || trimRunning_ || imagePaths.isEmpty() || closed_ || (isStream && !streamService)) {
        co_return;
    }
    const std::pair<bool, bool> with(edgeTrimBlack, edgeTrimAggressive);
    if (trimMeasuredWith_ != with) {
        trimBounds_.clear();
        trimMeasuredWith_ = with;
    }
    const int current = virtualToOriginal(std::clamp(lastRead, 0, std::max(0, totalPages() - 1)));
    QList<int> images;
    QStringList paths;
    // Three images on each side: at image 10 this covers 7 to 13, less those already measured.
    for (int i = std::max(0, current - 3); i <= std::min<int>(imagePaths.size() - 1, current + 3); ++i) {
        if (!trimBounds_.contains(i)) {
            images.append(i);
            paths.append(imagePaths[i]);
        }
    }
    if (paths.isEmpty()) {
        co_return;
    }
    // Set before the first wait, so a call made meanwhile returns at the top instead of measuring
    // the same pages.
    trimRunning_ = true;
    QPointer<ComicReadPageController> self(this);
    const EdgeTrimColor color = edgeTrimBlack ? EdgeTrimColor::black : EdgeTrimColor::white;
    const bool aggressive = edgeTrimAggressive;
    QList<PageTrimBounds> bounds;
    try {
        if (isStream) {
            // Pages not in memory are read now; one that fails is left for a later pass.
            const QList<std::pair<int, QByteArray>> loaded = co_await streamTrimBytes(images);
            if (gone(self)) {
                co_return;
            }
            // Rebuilt from what was loaded, because bounds[i] must belong to images[i]. Cached
            // pages come first in loaded and failed ones are absent, so the requested order no
            // longer fits.
            images.clear();
            QList<QByteArray> encoded;
            for (const auto& [image, bytes] : loaded) {
                images.append(image);
                encoded.append(bytes);
            }
            if (!encoded.isEmpty()) {
                bounds = co_await EdgeTrimService::batchDetectPageTrimBoundsFromBytes(encoded, color, aggressive);
            }
        } else {
            bounds = co_await EdgeTrimService::batchDetectPageTrimBounds(paths, color, aggressive);
        }
    } catch (...) {
        bounds.clear(); // an unreadable page in a converted batch: no trim this time
    }
    if (gone(self)) {
        co_return;
    }
    trimRunning_ = false;
    // The running flag is already cleared, so a later call can measure with the new settings.
    if (trimMeasuredWith_ != with) {
        co_return; // measured for settings no longer in force
    }
    // A failed pass stores no trim for its images, so it is not run again and again.
    for (qsizetype i = 0; i < images.size(); ++i) {
        trimBounds_.insert(images[i], i < bounds.size() ? bounds[i] : PageTrimBounds());
    }
    emit changed();
}

// Returns only pages that have bytes; cached ones are taken at once, the others after their reads
// finish.
QCoro::Task<QList<std::pair<int, QByteArray>>> ComicReadPageController::streamTrimBytes(QList<int> images)
{
    const std::shared_ptr<StreamComicReaderService> pages = streamService;
    QList<std::pair<int, QByteArray>> found;
    if (!pages) {
        co_return found;
    }
    // Every page is asked for before any is waited on, so the reads run together.
    QList<std::pair<int, SharedFuture<std::optional<QByteArray>>>> reads;
    for (const int image : std::as_const(images)) {
        if (std::optional<QByteArray> bytes = pages->getCachedImage(image); bytes && !bytes->isEmpty()) {
            found.append({image, *bytes});
            continue;
        }
        reads.append({image, share(pages->loadImageSync(image))});
    }
    QPointer<ComicReadPageController> self(this);
    for (const auto& [image, read] : reads) {
        std::optional<QByteArray> bytes;
        try {
            bytes = co_await SharedFuture<std::optional<QByteArray>>(read);
        } catch (const std::exception&) {
            // One failed read drops that page only and the loop goes on to the next.
            bytes.reset();
        }
        if (gone(self)) {
            co_return {};
        }
        if (bytes && !bytes->isEmpty()) {
            found.append({image, *bytes});
            if (pages->onImageLoaded) {
                pages->onImageLoaded(image);
            }
        }
    }
    co_return found;
}
