// The enhancement half of PdfReadPageController: its generation, cache keys, sources and
// the preload of the pages ahead.
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/image_enhancement/waifu2x_preload_config.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/service/pdf/pdf_render_service.h"
#include "platform/background_task.h"

#include <algorithm>

namespace {

// One page ahead: skipped when the reader moved on, the page's reading key changed or its
// copy is cached already; the source render and the enhancement wait for each other.
QCoro::Task<> preloadPdfWaifu2xPage(QPointer<PdfReadPageController> self, int virtualPage, QString key, int generation,
                                    ImageEnhancementMethod method, std::function<bool()> isCurrent, double width)
{
    if (!self) {
        co_return;
    }
    // The reading key is taken once, before the first wait, and stillCurrent reads it again
    // afterwards, so a page whose key changed in the meantime is dropped. The lambda tests self
    // first because the controller may be gone by then.
    const QString pageKey = self->readingPageKey(virtualPage);
    const auto stillCurrent = [&] { return self && isCurrent() && self->readingPageKey(virtualPage) == pageKey; };
    if (!stillCurrent() || Waifu2xService::hasCachedResult(key, method)) {
        co_return;
    }
    // Rendering can suspend, so everything checked above is checked once more before the
    // enhancement starts. An empty result means there is no source to work from and ends the job
    // quietly.
    const std::optional<QImage> source = co_await self->getReadingWaifu2xPageImage(virtualPage, width);
    if (!source || !stillCurrent()) {
        co_return;
    }
    QImage image = *source;
    co_await Waifu2xService::enhanceFromImage(image, key, generation, method, true);
}

} // namespace

// Taking a new generation is what stops preloads already under way: their isCurrent compares the
// number they started with against both this field and the service's own counter.
void PdfReadPageController::invalidateEnhancement()
{
    enhancementGeneration_ = Waifu2xService::nextGeneration();
    // Cached results are dropped and the worker released only when enhancement is off. While it
    // stays on, old entries can remain, since the cache key carries the method, document, page and
    // width.
    if (!settings_.enhancementEnabled) {
        Waifu2xService::clearCache();
        launchDetached(Waifu2xService::releaseWorker(), QStringLiteral("PDF enhancement worker"));
    }
}

// Takes an original page number, not a virtual one. The width is cut to a whole number, so page 4
// at 1200.7 and at 1200.2 both end in ":4@1200" and share one entry.
QString PdfReadPageController::waifu2xCacheKey(int page, double width) const
{
    return QStringLiteral("enhance_pdf_v3_") + imageEnhancementMethodName(settings_.enhancementMethod) + QLatin1Char('_') +
           documentKey_ + QLatin1Char(':') + QString::number(page) + QLatin1Char('@') +
           QString::number(static_cast<qint64>(width));
}

// Virtual pages cut from the same original page would share a key, so the top and bottom of the
// region are appended: a region from 0 to 0.5 adds "|0,0.5".
QString PdfReadPageController::readingWaifu2xCacheKey(int virtualPage, double width) const
{
    QString key = waifu2xCacheKey(virtualToOriginal(virtualPage), width);
    if (const std::optional<QRectF> region = pageRegion(virtualPage)) {
        key += QLatin1Char('|') + QString::number(region->top()) + QLatin1Char(',') + QString::number(region->bottom());
    }
    return key;
}

QCoro::Task<std::optional<QImage>> PdfReadPageController::getWaifu2xPageImage(int page, double width)
{
    QPointer<PdfReadPageController> self(this);
    // The size is probed before getPageSize is asked for it. The controller may be destroyed
    // during the wait, so self is tested before closed_ is read.
    const bool known = co_await renderService_->probePageSize(page);
    if (!self || !known || closed_) {
        co_return std::nullopt;
    }
    const QSizeF size = getPageSize(page);
    // The comparisons are written negated so that NaN is refused along with zero and negative
    // sizes.
    if (!(size.width() > 0) || !(size.height() > 0) || !(width > 0)) {
        co_return std::nullopt;
    }
    const int source = Waifu2xService::pdfSourceWidth(width, size.width(), size.height());
    if (PdfRenderService::clampWidth(source) > source) {
        co_return std::nullopt; // below the smallest render
    }
    std::optional<QImage> image = co_await getPageImage(page, source, true);
    co_return image;
}

QCoro::Task<std::optional<QImage>> PdfReadPageController::getReadingWaifu2xPageImage(int virtualPage, double width)
{
    // Without a region the reading page is the whole original page and takes the path above. With
    // one, both the size and the image must be those of the cut page, or the source width would be
    // worked out from the wrong proportions.
    if (!pageRegion(virtualPage)) {
        std::optional<QImage> image = co_await getWaifu2xPageImage(virtualToOriginal(virtualPage), width);
        co_return image;
    }
    const QSizeF size = getReadingPageSize(virtualPage);
    if (!(size.width() > 0) || !(size.height() > 0) || !(width > 0)) {
        co_return std::nullopt;
    }
    const int source = Waifu2xService::pdfSourceWidth(width, size.width(), size.height());
    std::optional<QImage> image = co_await getReadingPageImage(virtualPage, source, true);
    co_return image;
}

// In scroll mode every page counts as active, in portrait only the current one, and in landscape
// each page of the spread that holds the current one.
bool PdfReadPageController::isEnhancementActive(int virtualPage) const
{
    if (isScrollMode()) {
        return true;
    }
    if (!isLandscape()) {
        return virtualPage == currentPage_;
    }
    const std::vector<int> spread = getPageIndicesForSpread(pageToDisplayIndex(currentPage_));
    return std::find(spread.begin(), spread.end(), virtualPage) != spread.end();
}

void PdfReadPageController::triggerWaifu2xPreload(double width)
{
    const int total = totalPages();
    if (closed_ || !settings_.enhancementEnabled || !settings_.waifu2xPreloadEnabled || !(width > 0) || total < 1) {
        return;
    }
    const double w = PdfRenderService::clampWidth(width);
    int base = std::clamp(currentPage_, 0, total - 1);
    // In landscape the preload starts after the last page of the visible spread. With pages 4 and
    // 5 showing and a count of 2, base becomes 5 and pages 6 and 7 are prepared.
    if (isLandscape()) {
        const std::vector<int> spread = getPageIndicesForSpread(pageToDisplayIndex(base));
        if (!spread.empty()) {
            base = *std::max_element(spread.begin(), spread.end());
        }
    }
    const ImageEnhancementMethod method = settings_.enhancementMethod;
    const int count = Waifu2xPreloadConfig::effectiveCount(method, settings_.waifu2xPreloadCount);
    const int generation = enhancementGeneration_;
    const int current = currentPage_;
    const bool landscape = isLandscape();
    QPointer<PdfReadPageController> self(this);
    // Compares the values captured at the start with the live ones, so a page turn, rotation, new
    // page total or changed setting ends the remaining work.
    const std::function<bool()> isCurrent = [self, generation, method, current, total, landscape, count] {
        if (!self || self->closed_) {
            return false;
        }
        const PdfReaderSettings& s = self->settings_;
        return s.enhancementEnabled && s.waifu2xPreloadEnabled && s.enhancementMethod == method &&
               self->enhancementGeneration_ == generation && Waifu2xService::generation() == generation &&
               self->currentPage_ == current && self->totalPages() == total && self->isLandscape() == landscape &&
               Waifu2xPreloadConfig::effectiveCount(s.enhancementMethod, s.waifu2xPreloadCount) == count;
    };
    QList<ImageEnhancementPreloader::PageJob> jobs;
    for (int i = 1; i <= count && base + i < total; ++i) {
        const int v = base + i;
        const QString key = readingWaifu2xCacheKey(v, w);
        // The job runs after this method has returned, so it captures by value. It hands its
        // captures on as by-value parameters, which keeps the coroutine independent of the
        // lambda's lifetime.
        jobs.append([self, v, key, generation, method, isCurrent, w] {
            return preloadPdfWaifu2xPage(self, v, key, generation, method, isCurrent, w);
        });
    }
    const QVariantList request{generation, int(method), current, base, count, w, landscape, total};
    enhancementPreloader_.run(isCurrent, std::move(jobs), request);
}
