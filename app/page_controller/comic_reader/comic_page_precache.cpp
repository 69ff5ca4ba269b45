/*
 * Turns a reading position into picture indices, then starts their decodes and waits for them. The
 * pager and smooth-turn entry points first collect virtual pages, which the controller maps to
 * images; every path ends in precacheImages, which picks the widths and applies the byte budget.
 * Lists are built with the most wanted entry first, because the budget cuts off their tail. The
 * last pager position and the running flag of the smooth turn keep repeated requests from starting
 * the same work again.
 */
#include "app/page_controller/comic_reader/comic_page_precache.h"

#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/service/decoded_image_cache.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <cmath>
#include <vector>

namespace {

void appendOnce(QList<int>& list, int value)
{
    // A value already present keeps its earlier place, so the order of the list still tells which
    // picture matters most.
    if (!list.contains(value)) {
        list.append(value);
    }
}

// One decode; a failure only means the page decodes again when it is shown.
QCoro::Task<> warm(QString path, int width)
{
    try {
        // Only TarvoError ends here; another exception travels on to the co_await in
        // precacheImages.
        co_await DecodedImageCache::shared().loadFile(path, width);
    } catch (const TarvoError&) {
    }
}

} // namespace

ComicPagePrecache::ComicPagePrecache(ComicReadPageController* controller, QObject* parent)
    : QObject(parent), controller_(controller)
{
}

QList<int> ComicPagePrecache::imagesAroundCurrentPage() const
{
    QList<int> set;
    if (!controller_ || controller_->imagePaths.isEmpty()) {
        return set;
    }
    const int n = static_cast<int>(controller_->imagePaths.size());
    const int a = std::clamp(controller_->virtualToOriginal(controller_->lastRead), 0, n - 1);
    const int radius = controller_->isSimulatedTurn() ? 4 : 2;
    set.append(a);
    for (int i = 1; i <= radius; ++i) {
        // Forward goes before backward at each distance. With 10 images, current image 1 and
        // radius 2 the result is 1, 2, 0, 3; image -1 is left out.
        if (a + i < n) {
            appendOnce(set, a + i);
        }
        if (a - i >= 0) {
            appendOnce(set, a - i);
        }
    }
    return set;
}

QList<int> ComicPagePrecache::imagesOfVirtualPages(const QList<int>& pages) const
{
    QList<int> images;
    if (!controller_) {
        return images;
    }
    const int total = controller_->totalPages();
    const int n = static_cast<int>(controller_->imagePaths.size());
    for (int page : pages) {
        // The range is tested first, so the controller is asked about blank pages and images only
        // for pages inside the book.
        if (page < 0 || page >= total || controller_->isBlankPage(page)) {
            continue;
        }
        const int image = controller_->virtualToOriginal(page);
        if (image >= 0 && image < n) {
            // Both halves of a split picture are separate virtual pages of one image, so the image
            // is taken once.
            appendOnce(images, image);
        }
    }
    return images;
}

QList<int> ComicPagePrecache::smoothTurnTargetVirtualPages(bool forward) const
{
    QList<int> pages;
    const int total = controller_ ? controller_->totalPages() : 0;
    if (total <= 0) {
        return pages;
    }
    const int c = std::clamp(controller_->lastRead, 0, total - 1);
    const int d = forward ? 1 : -1;
    if (controller_->isLandscape()) {
        // Spread s holds pages 2s and 2s + 1. From page 5 a forward turn gives s = 3, pages 6 and
        // 7; in a book of 7 pages only page 6 is added. Going back from spread 0 gives -1 and an
        // empty list.
        const int s = c / 2 + d;
        if (s >= 0) {
            for (int page : {2 * s, 2 * s + 1}) {
                if (page < total) {
                    pages.append(page);
                }
            }
        }
        return pages;
    }
    if (c + d >= 0 && c + d < total) {
        pages.append(c + d);
    }
    return pages;
}

QList<int> ComicPagePrecache::pagerNeighbourPages(int position) const
{
    QList<int> pages;
    if (!controller_) {
        return pages;
    }
    const int total = controller_->totalPages();
    const bool twoUp = controller_->isLandscape();
    // Rounded up so that a last single page still gets a spread: 7 pages make 4 spreads.
    const int count = twoUp ? (total + 1) / 2 : total;
    if (count <= 0) {
        return pages;
    }
    const int p = std::clamp(position, 0, count - 1);
    // The position itself comes first, then the previous and the next one. In two-page view
    // position 1 of a 7-page book yields pages 2, 3, 0, 1, 4, 5.
    QList<int> positions{p};
    if (p > 0) {
        positions.append(p - 1);
    }
    if (p + 1 < count) {
        positions.append(p + 1);
    }
    for (int q : positions) {
        if (twoUp) {
            for (int page : {2 * q, 2 * q + 1}) {
                if (page < total) {
                    appendOnce(pages, page);
                }
            }
        } else {
            appendOnce(pages, q);
        }
    }
    return pages;
}

int ComicPagePrecache::precacheWidth() const
{
    if (controller_ && controller_->targetWidth >= 1) {
        return controller_->targetWidth;
    }
    // Calling an empty std::function throws, so an unset callback gives an invalid size instead,
    // and the final max turns its width into 1.
    const QSize viewport = viewportPixels ? viewportPixels() : QSize();
    int width = viewport.width();
    if (controller_ && controller_->isLandscape()) {
        width = static_cast<int>(std::ceil(width / 2.0));
    }
    return std::max(1, width);
}

int ComicPagePrecache::widthFor(int image, int width) const
{
    // Each page shows half of a split picture, so a page width of 800 needs the whole picture
    // decoded at 1600.
    return controller_ && controller_->shouldSplitImage(image) ? 2 * width : width;
}

qsizetype ComicPagePrecache::estimatedBytes(int image, int width) const
{
    if (!controller_ || image < 0 || image >= controller_->imageDimensions.size()) {
        return 0;
    }
    const ImageDimension d = controller_->imageDimensions[image];
    if (!d.isKnown()) {
        return 0;
    }
    // Decodes never upscale.
    const double w = std::clamp<double>(width, 1.0, d.width);
    // Four bytes per pixel, with the height scaled along: a 2000 x 3000 picture at width 1000
    // counts as 1000 * 1500 * 4 = 6,000,000 bytes.
    return static_cast<qsizetype>(std::ceil(w * (w * d.height / d.width) * 4.0));
}

QCoro::Task<> ComicPagePrecache::precacheImages(QList<int> images)
{
    if (!controller_ || controller_->isClosed() || controller_->imagePaths.isEmpty()) {
        co_return;
    }
    const int w = precacheWidth();
    const qsizetype budget = DecodedImageCache::shared().budget() / 2;
    qsizetype sum = 0;
    std::vector<QCoro::Task<>> decodes;
    lastPrecached_.clear();
    for (int image : images) {
        if (image < 0 || image >= controller_->imagePaths.size()) {
            continue;
        }
        const int width = widthFor(image, w);
        sum += estimatedBytes(image, width);
        // The first picture that passes the budget ends the selection, even if a later one would
        // fit. With a budget of 64 MiB, eleven pictures of 6,000,000 bytes are taken and the
        // twelfth stops the loop.
        if (sum > budget) {
            break;
        }
        lastPrecached_.append(image);
        // A QCoro task starts running when it is created, so the decodes overlap instead of
        // waiting for one another in the loop below.
        decodes.push_back(warm(controller_->pageSourcePath(image), width));
    }
    // Every started decode is awaited: they run on the workers, and each one's picture
    // goes to the cache, not here.
    for (QCoro::Task<>& decode : decodes) {
        co_await decode;
    }
}

QCoro::Task<> ComicPagePrecache::precacheAroundCurrentPage()
{
    co_await precacheImages(imagesAroundCurrentPage());
}

void ComicPagePrecache::precachePageViewAroundPosition(std::optional<int> pagerPosition, bool force)
{
    if (!controller_ || controller_->imagePaths.isEmpty() || isScrollMode(controller_->readMode)
        || controller_->isSimulatedTurn() || controller_->pageTurnStyle == PageTurnStyle::none) {
        return;
    }
    const int position = pagerPosition.value_or(controller_->isLandscape() ? controller_->lastRead / 2 : controller_->lastRead);
    // Repeated reports of one position stop here; the position is stored before the launch, so
    // this holds while the decodes still run.
    if (!force && lastPosition_ == position) {
        return;
    }
    lastPosition_ = position;
    launchDetached(precacheVirtualPages(pagerNeighbourPages(position)), QStringLiteral("comic precache"));
}

QCoro::Task<> ComicPagePrecache::precacheVirtualPages(QList<int> pages)
{
    co_await precacheImages(imagesOfVirtualPages(pages));
}

QCoro::Task<> ComicPagePrecache::precacheSmoothTurnTarget(bool forward)
{
    if (!controller_ || controller_->imagePaths.isEmpty() || isScrollMode(controller_->readMode)
        || controller_->isSimulatedTurn() || controller_->pageTurnStyle == PageTurnStyle::none || smoothTurnRunning_) {
        co_return;
    }
    const QList<int> targets = smoothTurnTargetVirtualPages(forward);
    if (targets.isEmpty()) {
        co_return;
    }
    smoothTurnRunning_ = true;
    // This object may be destroyed during the wait, so the flag is reset through the guarded
    // pointer.
    QPointer<ComicPagePrecache> self(this);
    try {
        co_await precacheVirtualPages(targets);
    } catch (...) {
        // Without this reset a failed precache would leave the flag set and block all later
        // smooth-turn precaches.
        if (self) {
            smoothTurnRunning_ = false;
        }
        throw;
    }
    if (self) {
        smoothTurnRunning_ = false;
    }
}
