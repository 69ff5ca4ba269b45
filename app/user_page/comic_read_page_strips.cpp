// The scroll strips' zooming and their page menu.
#include "app/user_page/comic_read_page.h"

#include "app/service/main_controller.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/service/image_resample_service.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "app/user_widget/read_widget/reader_scrollbar.h"
#include "app/user_widget/zoomable_page.h"
#include "platform/controller_registry.h"

#include <algorithm>

// The upper bound is 4096 or the unzoomed width, whichever is larger, and the lower bound is 1. A
// width of 1000 gives 3000 at level 3 and stops at 4096 at level 5, while a width of 5000 stays
// 5000 at level 2.
int ComicReadPage::zoomedWidth(int width) const
{
    return std::clamp(width * zoomLevel_, 1, std::max(4096, width));
}

ZoomablePage* ComicReadPage::wrapInZoom(QWidget* content, QWidget* parent, ReaderScrollController* scrolled)
{
    ZoomablePage::Options options;
    // Double-tap zoom is on unless the preference is exactly "false"; the fallback passed here is
    // "true".
    options.doubleTapZoomEnabled = MainController::cachedPreference(QStringLiteral("pdfComicDoubleTapZoom"), QStringLiteral("true"))
                                   != QLatin1String("false");
    options.tapSuppressionScrollController = scrolled;
    options.zoomCanvasScrollController = scrolled;
    auto* zoom = new ZoomablePage(content, options, parent);
    zoom->onTapUp = [this](const ZoomablePage::TapUp& tap) { handleTapZone(tap.globalPosition); };
    zoom->onZoomChanged = [this](bool zoomed) { handleZoomChanged(zoomed); };
    zoom->onScaleChanged = [this](double scale) { handleScaleChanged(scale); };
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        // The value is copied into the filter below, so a later change of the setting does not
        // reach a page that is already wrapped. Without a main controller no filter is set.
        const bool tapToTurn = controller_->tapToTurnPage;
        zoom->allowDoubleTapAt = [main, zoom, tapToTurn](QPoint global) -> std::optional<bool> {
            return main->canDoubleTapZoomAt(zoom->mapFromGlobal(global), QSizeF(zoom->size()), tapToTurn);
        };
    }
    return zoom;
}

QWidget* ComicReadPage::buildZoomableStrip(bool vertical)
{
    // The strip has to exist first: the zoomable page wraps it and the bar below takes one of its
    // scroll bars.
    strip_ = buildScrollView(vertical);
    ZoomablePage* zoom = wrapInZoom(strip_, body_, controller_->verticalScrollController());
    zoom->onSecondaryTapUp = [this](const ZoomablePage::TapUp& tap) { openStripPageMenu(tap.globalPosition); };
    zoom->onLongPressStart = [this, zoom](QPointF local) {
        auto* main = ControllerRegistry::instance().tryFind<MainController>();
        // Without a main controller a long press still opens the menu, whereas the scrollbar below
        // stays disabled.
        if (!main || main->pdfComicLongPressMenu()) {
            openStripPageMenu(zoom->mapToGlobal(local.toPoint()));
        }
    };
    // The strip's position drives the bar the setting asks for, around the zoomable page.
    ReaderScrollbar::Config bar;
    bar.controller = vertical ? strip_->verticalScrollBar() : strip_->horizontalScrollBar();
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    bar.enabled = main && main->showScrollModeScrollbar();
    bar.child = zoom;
    return new ReaderScrollbar(std::move(bar), body_);
}

void ComicReadPage::openStripPageMenu(QPoint globalPosition)
{
    // Zoomed in, presses pan the strip: no menu.
    ComicScrollView* strip = scrollView();
    if (!strip || isZoomed_) {
        return;
    }
    // The point is taken into viewport coordinates to be compared with the item rectangles. A
    // press in a gap between pages matches no item and opens nothing.
    const QPointF point = strip->viewport()->mapFromGlobal(globalPosition);
    const QList<int> visible = strip->visibleItems();
    const auto hit = std::find_if(visible.begin(), visible.end(), [&](int item) { return strip->itemRect(item).contains(point); });
    if (hit == visible.end() || *hit < 0 || *hit >= controller_->imagePaths.size()) {
        return;
    }
    showPageMenu(controller_->imagePaths[*hit]);
}

void ComicReadPage::preloadStripResampled()
{
    ComicScrollView* strip = scrollView();
    const QList<int> visible = strip ? strip->visibleItems() : QList<int>();
    if (!controller_->smoothFilter || visible.isEmpty()) {
        return;
    }
    // Preloads queued for an earlier position are dropped first, so the neighbours of the pages
    // now in view do not wait behind them.
    ImageResampleService::cancelPreloads();
    const int count = static_cast<int>(controller_->imagePaths.size());
    // Two pages after the view come first, then two before it. With items 3 to 5 visible the order
    // is 6, 7, 2, 1; at either end of the book the indexes outside the list are skipped.
    for (int item : {visible.back() + 1, visible.back() + 2, visible.front() - 1, visible.front() - 2}) {
        if (item < 0 || item >= count) {
            continue;
        }
        const ComicScrollView::Item shown = strip->item(item);
        if (controller_->isStream) {
            // A remote page is resampled ahead only once its bytes are in memory.
            const std::optional<QByteArray> bytes =
                controller_->streamService ? controller_->streamService->getCachedImage(item) : std::nullopt;
            if (bytes && !bytes->isEmpty()) {
                // The bytes are filed under a key made from the path, decode width and algorithm,
                // so the same width and algorithm must be given again in the arguments that
                // follow.
                ImageResampleService::preloadFromBytes(
                    {{ImageResampleService::fileKey(shown.path, shown.decodeWidth, controller_->smoothFilterAlgorithm), *bytes}},
                    shown.decodeWidth, controller_->smoothFilterAlgorithm, controller_->smoothFilterGamma);
            }
            continue;
        }
        ImageResampleService::preload({shown.path}, shown.decodeWidth, controller_->smoothFilterAlgorithm,
                                      controller_->smoothFilterGamma);
    }
}
