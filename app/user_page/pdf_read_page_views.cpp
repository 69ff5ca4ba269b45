// PdfReadPage: the page views, turning, rendering ahead and the reading boundary.
#include "app/user_page/pdf_read_page.h"

#include "app/service/main_controller.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/page_turn_sound_service.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/user_widget/read_widget/continuous_reading_turn.h"
#include "app/model/pager_controller.h"
#include "app/user_widget/read_widget/pager_view.h"
#include "app/user_widget/read_widget/pdf_cached_page_surface.h"
#include "app/user_widget/read_widget/pdf_page_renderer.h"
#include "app/user_widget/read_widget/pdf_scroll_view.h"
#include "app/user_widget/read_widget/pdf_trimmed_page_frame.h"
#include "app/user_widget/read_widget/physical_pixel_two_up_layout.h"
#include "app/user_widget/read_widget/simulation/simulated_page_view.h"
#include "app/user_widget/zoomable_page.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace {

// A missing preference reads as "true", so the option stays on unless the stored text is exactly
// "false"; another value, such as "0", still counts as on.
bool onUnlessFalse(const char* key)
{
    return MainController::cachedPreference(QString::fromLatin1(key), QStringLiteral("true")) != QLatin1String("false");
}

} // namespace

// Snapshot of the settings that shape the page view. The view number picks the builder in
// rebuildPageView: 0 paged, 1 curl, 2 vertical strip, 3 horizontal strip. The two scroll modes are
// tested first, so a simulated turn counts just outside them.
PdfReadPage::Configuration PdfReadPage::configuration() const
{
    const PdfReaderSettings& settings = controller_->settings();
    Configuration c;
    c.view = settings.readMode == PdfReadMode::verticalScroll     ? 2
             : settings.readMode == PdfReadMode::horizontalScroll ? 3
             : controller_->isSimulatedTurn()                     ? 1
                                                                  : 0;
    c.noAnimation = controller_->isNoAnimation();
    c.landscape = controller_->isLandscape();
    c.rtl = settings.rtl;
    c.firstPageSolo = settings.firstPageSolo;
    c.split = controller_->effectiveSplitPage();
    c.smartSplit = settings.smartSplit;
    c.totalPages = controller_->totalPages();
    c.edgeTrim = settings.edgeTrim;
    c.pageFit = controller_->pageFit();
    return c;
}

// Null whenever another kind of view is up or none is built, since qobject_cast gives null for
// both; a caller has to test the result.
PagerView* PdfReadPage::pager() const
{
    return qobject_cast<PagerView*>(pageView_);
}

SimulatedPageView* PdfReadPage::curlView() const
{
    return qobject_cast<SimulatedPageView*>(pageView_);
}

PdfScrollView* PdfReadPage::scrollView() const
{
    // The strip sits inside the zoomable page that zooms it.
    return pageView_ ? pageView_->findChild<PdfScrollView*>() : nullptr;
}

// Gathers the renderers a reader would say are on screen, ordered by position. The list is empty
// outside the reading view or before a view is built.
std::vector<PdfPageRenderer*> PdfReadPage::pageRenderers() const
{
    std::vector<PdfPageRenderer*> shown;
    if (!pageView_ || view_ != View::reading) {
        return shown;
    }
    const QRect area = pageView_->rect();
    for (PdfPageRenderer* renderer : pageView_->findChildren<PdfPageRenderer*>()) {
        // Visibility is asked relative to the page view, so a renderer in a hidden inner container
        // is dropped, while a hidden page view as a whole does not empty the list.
        if (!renderer->isVisibleTo(pageView_) || renderer->width() <= 0) {
            continue;
        }
        const QRect box(renderer->mapTo(pageView_, QPoint(0, 0)), renderer->size());
        // A page counts across when over half of its own width, or over a quarter of the view's
        // width, is seen. With a view 1000 wide and a page 800 wide starting at x = 700, 300
        // pixels show: 600 is not above 800 but is above 500, so it passes. Down, the limits are
        // half the page's height or half the view's.
        const QRect seen = box.intersected(area);
        // Mostly on screen: a page sliding out or a strip's neighbour does not count.
        if (!seen.isEmpty() && (seen.width() * 2 > box.width() || seen.width() * 2 > area.width() / 2)
            && (seen.height() * 2 > box.height() || seen.height() * 2 > area.height())) {
            shown.push_back(renderer);
        }
    }
    // Top to bottom, then left to right. This is screen order, not reading order: in a
    // right-to-left spread whose pages start at the same height, the left one comes first although
    // it is read second.
    std::sort(shown.begin(), shown.end(), [this](PdfPageRenderer* a, PdfPageRenderer* b) {
        const QPoint pa = a->mapTo(pageView_, QPoint(0, 0));
        const QPoint pb = b->mapTo(pageView_, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return shown;
}

PdfPageRenderer* PdfReadPage::pageRenderer() const
{
    const std::vector<PdfPageRenderer*> shown = pageRenderers();
    return shown.empty() ? nullptr : shown.front();
}

// Width in physical pixels at which a page is rendered. A split page is rendered twice as wide
// because each half then fills a full page's width. In landscape, a 1000 wide window gives 500 per
// page; if the controller keeps that, a ratio of 2 and a split make 500 * 2 * 2 = 2000 before
// clamping.
int PdfReadPage::calcRenderWidth(bool split) const
{
    // Before the first layout the widget may have no width; 400 stands in so that a render width
    // can still be computed.
    const int screen = width() > 0 ? width() : 400;
    const int perPage = controller_->isLandscape() ? screen / 2 : screen;
    return static_cast<int>(
        PdfRenderService::clampWidth(controller_->verticalScrollPageWidth(perPage) * devicePixelRatioF() * (split ? 2 : 1)));
}

// ---- building -------------------------------------------------------------------------------

void PdfReadPage::rebuildPageView()
{
    // Compared before the stored configuration is overwritten. Display indices mean pages in
    // portrait and spreads in landscape, so after such a switch the remembered precache centre
    // would name a different place and is dropped.
    const bool layoutChanged = configuration_ && configuration_->landscape != controller_->isLandscape();
    configuration_ = configuration();
    if (layoutChanged) {
        lastPrecacheCentre_.reset();
    }
    // The old view goes first, while the controller still holds the scroll controller it listens
    // to; the page controller is set up and the new view built after that.
    releasePageView();
    pageView_ = nullptr;
    controller_->setRenderWidth(calcRenderWidth(controller_->effectiveSplitPage()));
    // With no pages, pageView_ stays null although configuration_ is already set. The other
    // methods therefore test pageView_ and not just the configuration.
    if (controller_->totalPages() == 0) {
        return;
    }
    controller_->initPageController();
    switch (configuration_->view) {
    case 1:
        pageView_ = buildCurlView();
        break;
    case 2:
    case 3:
        pageView_ = buildScrollView(configuration_->view == 2);
        break;
    default:
        pageView_ = buildPagedView();
        break;
    }
    pageView_->setParent(reading_);
    pageView_->setGeometry(reading_->rect());
    // A child added to a parent that is already visible stays hidden until it is shown. Lowering
    // it next keeps the other children of reading_ on top of the pages.
    pageView_->show();
    pageView_->lower();
    attachSwipeGesture();
    // The page sees pointer events before the views inside, whose filters came later.
    qApp->removeEventFilter(this);
    // Qt calls the filter installed last first, so installing it again after the build moves this
    // one ahead of those the new view added to the application.
    qApp->installEventFilter(this);
}

// A framed page is fitted by its frame, so its renderer must fill the box it gets even when the
// caller did not ask for that. The caller's own fillPageBounds goes on to the wrapper, where it
// chooses how the frame fits.
QWidget* PdfReadPage::buildPdfPage(int virtualPage, const QString& mode, bool fillPageBounds)
{
    const bool framed = PdfTrimmedPageFrame::framesPage(*controller_, virtualPage);
    return wrapPdfPageContent(virtualPage, buildPdfRenderer(virtualPage, mode, fillPageBounds || framed), fillPageBounds);
}

// Puts content into a trimming frame when the controller's state calls for one and otherwise hands
// it back untouched, so callers can wrap every page without asking first.
QWidget* PdfReadPage::wrapPdfPageContent(int virtualPage, QWidget* content, bool fillPageBounds)
{
    if (!PdfTrimmedPageFrame::framesPage(*controller_, virtualPage)) {
        return content;
    }
    // A half shows only its side of the rendered page, trimmed by its own half's detection.
    const BoxFit fit = fillPageBounds ? BoxFit::cover : controller_->pageFit();
    return PdfTrimmedPageFrame::framed(controller_.get(), virtualPage, content, fit);
}

QWidget* PdfReadPage::buildPdfRenderer(int virtualPage, const QString& mode, bool fillPageBounds)
{
    PdfPageRenderer::Config config;
    config.virtualPage = virtualPage;
    config.isSplit = controller_->isSplitAtVirtual(virtualPage);
    config.zoomScale = renderZoomLevel_;
    config.fillPageBounds = fillPageBounds;
    // In the horizontal strip a page's width follows from the strip's height, page by page, so the
    // window width would be the wrong measure there.
    if (mode != QLatin1String("horizontal")) {
        config.viewportWidth = width();
    }
    auto* renderer = new PdfPageRenderer(controller_.get(), config);
    renderer->setObjectName(QStringLiteral("render_%1_%2_%3").arg(controller_->documentKey(), controller_->readingPageKey(virtualPage), mode));
    return renderer;
}

// Adds zoom, taps and the page menu around content. pageAt turns a local position and the widget's
// width into a virtual page, or nothing. A strip passes its scroll controller and an empty pageAt,
// since its menu is opened from handlePagePointer.
QWidget* PdfReadPage::wrapZoomable(QWidget* content, std::function<std::optional<int>(QPointF, double)> pageAt, QWidget* parent,
                                   ReaderScrollController* strip)
{
    ZoomablePage::Options options;
    options.doubleTapZoomEnabled = onUnlessFalse("pdfComicDoubleTapZoom");
    // A strip zooms on the scrolling canvas: a pan past the zoomed edge scrolls on, and a
    // press that stops a fling is no tap. Its pages take their own pointers.
    options.ignoreChildPointersUnlessZoomed = strip == nullptr;
    options.tapSuppressionScrollController = strip;
    options.zoomCanvasScrollController = strip;
    auto* zoom = new ZoomablePage(content, options, parent);
    zoom->onTapUp = [this](const ZoomablePage::TapUp& tap) { handleTapZone(tap.globalPosition); };
    zoom->onZoomChanged = [this](bool zoomed) { handleZoomChanged(zoomed); };
    zoom->onScaleChanged = [this](double scale) { handleScaleChanged(scale); };
    const QPointer<ZoomablePage> guarded(zoom);
    if (strip) {
        // The strip opens its page menu itself (the page under a secondary click).
    } else if (onUnlessFalse("pdfComicLongPressMenu")) {
        zoom->onLongPressStart = [this, guarded, pageAt](QPointF local) {
            if (const std::optional<int> page = guarded ? pageAt(local, guarded->width()) : std::nullopt) {
                handlePageLongPress(*page);
            }
        };
    }
    zoom->onSecondaryTapUp = [this, guarded, pageAt](const ZoomablePage::TapUp& tap) {
        // For a strip pageAt is empty, and calling an empty std::function throws, so the test has
        // to come before the call.
        if (!guarded || !pageAt) {
            return;
        }
        if (const std::optional<int> page = pageAt(guarded->mapFromGlobal(tap.globalPosition), guarded->width())) {
            handlePageLongPress(*page);
        }
    };
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        // Copied into the callback, so a change of this setting reaches the double tap check when
        // the item is next built.
        const bool tapToTurn = controller_->settings().tapToTurnPage;
        zoom->allowDoubleTapAt = [main, guarded, tapToTurn](QPoint global) -> std::optional<bool> {
            if (!guarded) {
                return std::nullopt;
            }
            return main->canDoubleTapZoomAt(guarded->mapFromGlobal(global), QSizeF(guarded->size()), tapToTurn);
        };
    }
    return zoom;
}

// In portrait a display index is the virtual page itself; in landscape it is a spread of one or
// two pages.
QWidget* PdfReadPage::buildPageItem(int displayIndex, QWidget* parent)
{
    if (!controller_->isLandscape()) {
        const int page = displayIndex;
        const QString mode = PdfReaderSettings::readModeName(controller_->settings().readMode);
        return wrapZoomable(buildPdfPage(page, mode), [page](QPointF, double) { return std::optional<int>(page); }, parent);
    }
    // A spread: the pages in reading order, the cover or a last lone page on its side.
    const std::vector<int> pages = controller_->getPageIndicesForSpread(displayIndex);
    const bool rtl = controller_->settings().rtl;
    QWidget* left = nullptr;
    QWidget* right = nullptr;
    // The first page read goes to the side where reading starts. For pages 4 and 5, left to right
    // puts 4 on the left; right to left puts 5 on the left and 4 on the right.
    if (pages.size() == 2) {
        left = buildPdfPage(rtl ? pages[1] : pages[0], QStringLiteral("double"));
        right = buildPdfPage(rtl ? pages[0] : pages[1], QStringLiteral("double"));
    } else if (pages.size() == 1) {
        // A lone page is either the solo cover or the last one left over. Left to right, the cover
        // sits on the right and a last page on the left; right to left swaps both. The other side
        // stays null.
        const bool cover = controller_->settings().firstPageSolo && displayIndex == 0;
        QWidget* only = buildPdfPage(pages[0], QStringLiteral("double"));
        (cover != rtl ? right : left) = only;
    }
    // Takes the sides as they appear on screen, already swapped for right-to-left reading; the
    // device pixel ratio lets it place both pages on whole physical pixels.
    auto* layout = new PhysicalPixelTwoUpLayout(left, right, std::nullopt, std::nullopt, devicePixelRatioF(), rtl);
    return wrapZoomable(
        layout, [this, displayIndex](QPointF local, double w) { return spreadVirtualIndexAtPosition(displayIndex, local.x(), w); }, parent);
}

QWidget* PdfReadPage::buildPagedView()
{
    PagerController* pageController = controller_->pageController();
    auto* view = new PagerView(
        pageController, controller_->displayPageCount(), controller_->settings().rtl,
        [this](int index, QWidget* parent) { return buildPageItem(index, parent); }, nullptr, reading_);
    view->setObjectName(QStringLiteral("pv_%1_%2_%3_%4_%5_%6")
                            .arg(PdfReaderSettings::readModeName(controller_->settings().readMode))
                            .arg(controller_->isLandscape())
                            .arg(controller_->settings().rtl)
                            .arg(controller_->settings().firstPageSolo)
                            .arg(controller_->settings().splitPage)
                            .arg(controller_->settings().smartSplit));
    // Without animation the view must not slide under the pointer; handlePagePointer recognises
    // the swipe instead. While zoomed, dragging does not turn pages either.
    view->setDragEnabled(!isZoomed_ && !controller_->isNoAnimation());
    view->onPageChanged = [this](int index) {
        // The zoom flag belongs to the page being left, so it is cleared with the turn; otherwise
        // the guards on isZoomed_ would go on blocking turns.
        isZoomed_ = false;
        // Read before the controller is updated, so that a report which leaves the current page
        // the same, as after a rebuild, makes no sound.
        const int before = controller_->currentPage();
        controller_->onPageChanged(index);
        autoCloseReadMenuForPageTurn();
        precacheAroundPosition(true);
        if (controller_->currentPage() != before) {
            PageTurnSoundService::play(); // queued by the service; never fails the turn
        }
    };
    // Runs whenever scrolling starts or stops, so it is not forced: nothing is requested while the
    // nearest page is still the last centre.
    view->onScrollingChanged = [this](bool) { precacheAroundPosition(false); };
    QPointer<PdfReadPage> self(this);
    // Waits for the event loop, by which time rebuildPageView has given the new view its parent
    // and size.
    QTimer::singleShot(0, this, [self] {
        if (self) {
            self->precacheAroundPosition(true);
        }
    });
    return view;
}

// Counts virtual pages even in landscape, where the view pairs them itself through doublePage; the
// paged view counts spreads instead.
QWidget* PdfReadPage::buildCurlView()
{
    SimulatedPageView::Options options;
    options.pageCount = controller_->totalPages();
    options.currentPage = controller_->currentPage();
    options.doublePage = controller_->isLandscape();
    options.rightToLeft = controller_->settings().rtl;
    options.firstPageSolo = controller_->settings().firstPageSolo && controller_->isLandscape();
    options.backgroundColor = Qt::white;
    options.doubleTapZoomEnabled = onUnlessFalse("pdfComicDoubleTapZoom");
    options.pageBuilder = [this](int page) -> QWidget* {
        // The view may ask for a page outside the book, for instance to fill an empty side. It
        // gets an opaque blank sheet, so nothing behind shows through.
        if (page < 0 || page >= controller_->totalPages()) {
            auto* blank = new QWidget;
            blank->setAutoFillBackground(true);
            return blank;
        }
        return buildPdfPage(page, QStringLiteral("simulated"));
    };
    options.turnSurfaceBuilder = [this](int page) -> QWidget* {
        if (page < 0 || page >= controller_->totalPages()) {
            auto* blank = new QWidget;
            blank->setAutoFillBackground(true);
            return blank;
        }
        // Enhanced pages turn as they are shown; otherwise a still from the render cache.
        if (controller_->settings().enhancementEnabled) {
            return buildPdfPage(page, QStringLiteral("simulated"));
        }
        const int width = calcRenderWidth(controller_->isSplitAtVirtual(page));
        // The sharp image is tried first, then the smaller preview. A still can thus be soft
        // during the turn but needs no new render before it appears.
        std::optional<QImage> image = controller_->getCachedReadingPageImage(page, controller_->effectiveSplitPage(), width);
        if (!image) {
            image = controller_->getCachedReadingPageImage(page, controller_->effectiveSplitPage(), PdfPageRenderer::previewWidth);
        }
        const bool framed = PdfTrimmedPageFrame::framesPage(*controller_, page);
        // Built whether or not a still was found: with one it is handed to the surface, without
        // one it is the turning page itself.
        QWidget* renderer = buildPdfRenderer(page, QStringLiteral("simulated_surface"), framed);
        // The still is of the whole page: framed like the page, so a half turns as a half.
        if (!image) {
            return wrapPdfPageContent(page, renderer);
        }
        auto* surface = new PdfCachedPageSurface(controller_.get(), page, *image, renderer);
        surface->setFillsBox(framed);
        return wrapPdfPageContent(page, surface);
    };
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        // Asked through a callback, so a changed speed applies without building the view again.
        options.animationSpeed = [main] { return main->pageTurnAnimationSpeed(); };
    }
    auto* view = new SimulatedPageView(std::move(options), reading_);
    view->onPageChanged = [this](int page) {
        launchDetached(controller_->updatePage(page, controller_->book().bookId), QStringLiteral("PDF progress"));
        PageTurnSoundService::play(); // queued by the service; never fails the turn
        autoCloseReadMenuForPageTurn();
        // The render service counts pages of the document, while the reader counts virtual pages,
        // where a split page makes two; hence the conversion.
        controller_->renderService().evictDistantPages(controller_->virtualToOriginal(controller_->currentPage()));
    };
    view->onTapUp = [this](QPoint global) { handleTapZone(global); };
    view->onZoomChanged = [this](bool zoomed) { handleZoomChanged(zoomed); };
    view->onScaleChanged = [this](double scale) { handleScaleChanged(scale); };
    view->onSecondaryTapPage = [this](int page) { handlePageLongPress(page); };
    if (onUnlessFalse("pdfComicLongPressMenu")) {
        view->onLongPressPage = [this](int page) { handlePageLongPress(page); };
    }
    return view;
}

QWidget* PdfReadPage::buildScrollView(bool vertical)
{
    PdfScrollView::Options options;
    options.vertical = vertical;
    // Right-to-left reading mirrors just the horizontal strip; a vertical one runs downward either
    // way.
    options.reversed = !vertical && controller_->settings().rtl;
    options.itemCount = controller_->totalPages();
    const double dpr = devicePixelRatioF();
    options.itemSize = [this, vertical, dpr](int index, QSizeF viewport) {
        if (vertical) {
            const double w = controller_->verticalScrollPageWidth(static_cast<int>(viewport.width()));
            const QSizeF page = controller_->getReadingPageSize(index);
            // A page without a usable size gets a fixed proportion, which also avoids dividing by
            // zero.
            const double ratio = page.width() > 0 && page.height() > 0 ? page.height() / page.width() : 1.414;
            // Rounded up to whole physical pixels so that neighbouring pages meet without a
            // blurred seam. A width of 800 gives 1131.2; at a ratio of 1.5 that is 1696.8 physical
            // pixels, raised to 1697, or about 1131.33 logical ones.
            return QSizeF(w, std::ceil(w * ratio * dpr) / dpr);
        }
        double w = controller_->horizontalScrollPageWidth(index, viewport.height());
        if (w > 0) {
            w = std::ceil(w * dpr) / dpr; // whole physical pixels
        }
        return QSizeF(w, viewport.height());
    };
    options.itemBuilder = [this, vertical](int index, QWidget* parent) {
        // itemSize has already shaped the item to its page, so the page fills it to the edges.
        QWidget* page = buildPdfPage(index, vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal"), true);
        page->setParent(parent);
        return page;
    };
    const int total = controller_->totalPages();
    const int current = controller_->currentPage();
    // A first guess from the estimated length, as no item is laid out yet. Index 5 of 11 pages is
    // 5 / 10, so half the estimate. Fewer than two pages start at 0, which also keeps the divisor
    // above zero.
    options.initialOffset = total >= 2 && current >= 1 ? static_cast<double>(current) / (total - 1) * controller_->estimatedTotalHeight(QSizeF(size())) : 0.0;
    auto* view = new PdfScrollView(std::move(options), controller_->scrollController(), reading_);
    view->position()->setAllowsUserOffset(!isZoomed_);
    attachScrollHandlers(view);
    // After the first layout the position lands exactly on the current page.
    QPointer<PdfScrollView> guarded(view);
    QPointer<PdfReadPage> self(this);
    // current and total are the values from the build, so the correction aims at the page the
    // strip was opened on.
    QTimer::singleShot(0, this, [self, guarded, current, total] {
        if (!self || !guarded || current <= 0 || total < 2) {
            return;
        }
        ReaderScrollPosition* position = guarded->position();
        const double target = std::clamp(static_cast<double>(current) / (total - 1) * position->maxScrollExtent(), 0.0,
                                          position->maxScrollExtent());
        // A difference of up to one pixel is left alone, which spares a jump nobody would see. An
        // extent of 0 means there is nothing to scroll or no layout yet.
        if (position->maxScrollExtent() > 0 && std::abs(target - position->pixels()) > 1) {
            position->jumpTo(target);
        }
    });
    return wrapZoomable(view, {}, reading_, controller_->scrollController());
}

void PdfReadPage::attachScrollHandlers(PdfScrollView* view)
{
    // The controller works out the current page from the scroll position. The menu closes when
    // that page changes, so a small scroll within one page leaves it open.
    view->onScroll = [this] {
        const int before = controller_->currentPage();
        controller_->onVerticalScroll();
        if (controller_->currentPage() != before) {
            autoCloseReadMenuForPageTurn();
        }
    };
    // The page is also a filter on the application, so one event for the strip can reach
    // eventFilter by both ways; the pointerOnce_ step there sits between them and the handler.
    view->installEventFilter(this);
}

// ---- turning --------------------------------------------------------------------------------

QCoro::Task<> PdfReadPage::pdfNextPage()
{
    co_await pdfTurn(true);
}

QCoro::Task<> PdfReadPage::pdfPrevPage()
{
    co_await pdfTurn(false);
}

// The single path for a page turn, whichever view is up. A running smooth turn is finished first,
// so the step is counted from a settled page. Strips scroll by a screen, the curl view animates by
// itself, and what follows is for the paged view.
QCoro::Task<> PdfReadPage::pdfTurn(bool forward)
{
    QPointer<PdfReadPage> self(this);
    controller_->finishSmoothPageTurn();
    autoCloseReadMenuForPageTurn();
    if (continuousTurn_ && continuousTurn_->turn(forward)) {
        co_return; // past an end: the neighbour book opens instead
    }
    if (controller_->isScrollMode()) {
        controller_->scrollVerticalByScreen(forward);
        co_return;
    }
    if (controller_->isSimulatedTurn()) {
        if (SimulatedPageView* curl = curlView()) {
            forward ? curl->animateToNextPage() : curl->animateToPrevPage();
        }
        co_return;
    }
    // Without animation, a turn waits for its image before moving. A second request in that time
    // would start from the same page: two quick presses on page 5 would both aim at 6, so the
    // later one is ignored.
    if (controller_->isSmoothPageTurning() || (controller_->isNoAnimation() && turnPrecacheRunning_)) {
        co_return;
    }
    const int step = forward ? 1 : -1;
    int start = 0;
    int target = 0;
    int page = 0;
    // A landscape turn moves by a whole spread and then converts back, because jumpToPage takes a
    // page and not a display index.
    if (controller_->isLandscape()) {
        start = controller_->pageToDisplayIndex(controller_->currentPage());
        // The inner max keeps the upper bound at 0 or more; std::clamp is undefined when its upper
        // bound is below the lower one.
        target = std::clamp(start + step, 0, std::max(controller_->displayPageCount() - 1, 0));
        page = controller_->displayIndexToFirstPage(target);
    } else {
        start = controller_->currentPage();
        target = std::clamp(start + step, 0, std::max(controller_->totalPages() - 1, 0));
        page = target;
    }
    if (target == start) {
        co_return; // at the first or last page nothing moves
    }
    if (controller_->isNoAnimation()) {
        // Nothing covers the swap when there is no animation, so the image is fetched first. The
        // page may be destroyed during the wait, and self must be tested before members are used
        // again.
        co_await precacheTurnTarget(forward);
        if (!self) {
            co_return;
        }
    } else {
        // An animated turn starts at once and lets the rendering run beside it.
        launchDetached(precacheTurnTarget(forward), QStringLiteral("PDF turn precache"));
    }
    controller_->jumpToPage(page);
}

void PdfReadPage::turnPageFromSide(bool rightSide)
{
    if (isZoomed_ || controller_->isLoading() || controller_->totalPages() == 0) {
        return;
    }
    // In right-to-left reading the left side goes forward, so a press on the right gives true !=
    // true, which is back. The vertical strip ignores the reading direction.
    const bool forwardIsLeft = controller_->settings().rtl && controller_->settings().readMode != PdfReadMode::verticalScroll;
    const bool forward = rightSide != forwardIsLeft;
    launchDetached(forward ? pdfNextPage() : pdfPrevPage(), QStringLiteral("PDF page turn"));
}

// The wheel already says forward or back, so unlike a side press it is not mirrored for
// right-to-left reading.
void PdfReadPage::turnPageFromWheel(bool forward)
{
    if (isZoomed_ || controller_->isLoading() || controller_->totalPages() == 0) {
        return;
    }
    launchDetached(forward ? pdfNextPage() : pdfPrevPage(), QStringLiteral("PDF page turn"));
}

void PdfReadPage::autoCloseReadMenuForPageTurn()
{
    if (MainController::cachedPreference(QStringLiteral("autoCloseReadMenu"), QStringLiteral("true")) == QLatin1String("false")) {
        return;
    }
    // Signals a change just when a menu was really open, so turning pages without one causes no
    // extra refresh.
    if (controller_->showReadMenu()) {
        controller_->setShowReadMenu(false);
        hideProgressPreview();
        emit controller_->changed();
    }
}

// Virtual pages that one turn would bring up: one in portrait, up to two in landscape. Beyond
// either end the list is empty; going back from page 0 gives -1, which is dropped.
std::vector<int> PdfReadPage::turnTargetVirtualPages(bool forward) const
{
    const int total = controller_->totalPages();
    std::vector<int> pages;
    if (total == 0) {
        return pages;
    }
    if (controller_->isLandscape()) {
        const int d = controller_->pageToDisplayIndex(controller_->currentPage()) + (forward ? 1 : -1);
        if (d >= 0 && d < controller_->displayPageCount()) {
            for (int page : controller_->getPageIndicesForSpread(d)) {
                if (page >= 0 && page < total) {
                    pages.push_back(page);
                }
            }
        }
        return pages;
    }
    const int page = controller_->currentPage() + (forward ? 1 : -1);
    if (page >= 0 && page < total) {
        pages.push_back(page);
    }
    return pages;
}

QCoro::Task<> PdfReadPage::precacheTurnTarget(bool forward)
{
    // Serves the paged view alone and one turn at a time. While the flag is set, a further call
    // returns at once without waiting for the running one.
    if (controller_->totalPages() == 0 || controller_->isScrollMode() || controller_->isSimulatedTurn() || turnPrecacheRunning_) {
        co_return;
    }
    const std::vector<int> targets = turnTargetVirtualPages(forward);
    if (targets.empty()) {
        co_return;
    }
    QPointer<PdfReadPage> self(this);
    turnPrecacheRunning_ = true;
    try {
        co_await precacheVirtualPages(targets);
    } catch (...) {
        // The flag must be cleared on failure too, or later turns without animation would be
        // refused. If the page went away during the wait, there is no flag left to clear.
        if (self) {
            turnPrecacheRunning_ = false;
        }
        throw;
    }
    if (self) {
        turnPrecacheRunning_ = false;
    }
}

// The list is taken by value because a coroutine outlives the call that started it; a reference to
// the caller's vector could dangle after the first wait.
QCoro::Task<> PdfReadPage::precacheVirtualPages(std::vector<int> pages)
{
    const int total = controller_->totalPages();
    if (total == 0) {
        co_return;
    }
    // Every request at once; the render service bounds how many run.
    std::vector<QCoro::Task<std::optional<QImage>>> requests;
    for (int page : pages) {
        if (page < 0 || page >= total) {
            continue;
        }
        const int original = controller_->virtualToOriginal(page);
        const bool split = controller_->effectiveSplitPage() && controller_->isSplitAtVirtual(page);
        const int width = calcRenderWidth(split);
        // Uses the same width as the shown page would, so an image already in the cache at that
        // size is not requested again.
        if (controller_->getCachedReadingPageImage(page, controller_->effectiveSplitPage(), width)) {
            continue;
        }
        const std::optional<QRectF> region = controller_->pageRegion(page);
        // A page with a region is rendered as that part of the document page. Others go through
        // the controller with precache priority.
        if (region) {
            requests.push_back(controller_->renderService().renderPage(original, width, region, controller_->effectiveSplitPage()));
        } else {
            requests.push_back(controller_->getReadingPageImage(page, width, controller_->effectiveSplitPage(), PdfJobPriority::precache));
        }
    }
    // Waiting in turn still takes only as long as the slowest request. A request that throws ends
    // the loop and passes its error to the caller.
    for (auto& request : requests) {
        co_await std::move(request);
    }
}

// Renders the shown display page and its neighbours ahead. It is called often while scrolling, so
// unless forced it does nothing until the centre changes.
void PdfReadPage::precacheAroundPosition(bool force)
{
    if (controller_->totalPages() == 0 || controller_->isScrollMode() || controller_->isSimulatedTurn()
        || !controller_->pageController() || controller_->displayPageCount() == 0) {
        return;
    }
    PagerController* pageController = controller_->pageController();
    const int count = controller_->displayPageCount();
    // An attached pager knows the position even during a slide: 3.4 rounds to 3 and 3.6 to 4.
    // Before that the controller's page is used, converted to a spread in landscape.
    int centre = pageController->isAttached()
                     ? static_cast<int>(std::lround(pageController->currentPage()))
                     : (controller_->isLandscape() ? controller_->pageToDisplayIndex(controller_->currentPage()) : controller_->currentPage());
    centre = std::clamp(centre, 0, count - 1);
    if (!force && lastPrecacheCentre_ == centre) {
        return;
    }
    lastPrecacheCentre_ = centre;
    // Order is priority: precacheDisplayPages waits for each entry before the next, so the page in
    // view comes before its neighbours.
    std::vector<int> indices{centre};
    if (centre > 0) {
        indices.push_back(centre - 1);
    }
    if (centre + 1 < count) {
        indices.push_back(centre + 1);
    }
    launchDetached(precacheDisplayPages(indices), QStringLiteral("PDF precache"));
}

QCoro::Task<> PdfReadPage::precacheDisplayPages(std::vector<int> displayIndices)
{
    QPointer<PdfReadPage> self(this);
    // Remembers the centre this run was started for. Once the reader moves on, lastPrecacheCentre_
    // differs and the run stops before its next entry, leaving the work to the newer one.
    const std::optional<int> centre = lastPrecacheCentre_;
    for (int index : displayIndices) {
        // self comes first because the other two conditions read members, which are gone if the
        // page was destroyed during a wait.
        if (!self || controller_->isClosed() || lastPrecacheCentre_ != centre) {
            co_return;
        }
        std::vector<int> pages;
        if (controller_->isLandscape()) {
            pages = controller_->getPageIndicesForSpread(index);
        } else if (index >= 0 && index < controller_->totalPages()) {
            pages.push_back(index);
        }
        co_await precacheVirtualPages(pages);
    }
}

// Tells whether the reader stands at the start, the end, both or neither. Nothing is returned in
// the middle, for an empty document, or for a strip without a scroll position.
std::optional<ContinuousReadingBoundary> PdfReadPage::continuousReadingBoundary() const
{
    const int total = controller_->totalPages();
    if (total == 0) {
        return std::nullopt;
    }
    if (controller_->isScrollMode()) {
        ReaderScrollController* scroll = controller_->scrollController();
        const ReaderScrollPosition* position = scroll ? scroll->singlePosition() : nullptr;
        if (!position) {
            return std::nullopt;
        }
        const double range = position->maxScrollExtent() - position->minScrollExtent();
        // A strip that can barely move is at both ends at once. The same two pixels of slack apply
        // below, so with a range of 0 to 5000 a position of 4998 already counts as the end.
        if (range <= 2) {
            return ContinuousReadingBoundary::both;
        }
        if (position->pixels() <= position->minScrollExtent() + 2) {
            return ContinuousReadingBoundary::start;
        }
        if (position->pixels() >= position->maxScrollExtent() - 2) {
            return ContinuousReadingBoundary::end;
        }
        return std::nullopt;
    }
    if (total == 1) {
        return ContinuousReadingBoundary::both;
    }
    if (controller_->isLandscape()) {
        const int count = controller_->displayPageCount();
        // Two pages can share a single spread, so a document with more than one page may still
        // have nowhere to turn in landscape.
        if (count <= 1) {
            return ContinuousReadingBoundary::both;
        }
        const int d = controller_->pageToDisplayIndex(controller_->currentPage());
        if (d == 0) {
            return ContinuousReadingBoundary::start;
        }
        if (d >= count - 1) {
            return ContinuousReadingBoundary::end;
        }
        return std::nullopt;
    }
    const int c = std::clamp(controller_->currentPage(), 0, total - 1);
    if (c == 0) {
        return ContinuousReadingBoundary::start;
    }
    if (c >= total - 1) {
        return ContinuousReadingBoundary::end;
    }
    return std::nullopt;
}

// ---- pointer --------------------------------------------------------------------------------

bool PdfReadPage::eventFilter(QObject* watched, QEvent* event)
{
    // As an application filter this sees the events of every object, so it rejects by state, then
    // by type, and looks at the widget tree last.
    if (!configuration_ || !pageView_ || view_ != View::reading) {
        return false;
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
        return false;
    }
    if (!PointerEventOnce::isWithin(pageView_, watched)) {
        return false;
    }
    return pointerOnce_.filter(event, [this](QEvent* e) { return handlePagePointer(e); });
}

// Returning true stops the event. That happens for a wheel turn in the paged and curl views; mouse
// events are watched and passed on, so the widgets below still get them.
bool PdfReadPage::handlePagePointer(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // The strips scroll by themselves; Ctrl+wheel zooms.
        if (wheel->modifiers() & Qt::ControlModifier || controller_->isScrollMode()) {
            return false;
        }
        wheelEvent(wheel);
        return true;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (controller_->isScrollMode()) {
        // A secondary click on a page of a strip opens its page menu.
        PdfScrollView* strip = scrollView();
        if (strip && type == QEvent::MouseButtonRelease && mouse->button() == Qt::RightButton && !isZoomed_) {
            const int index = strip->itemIndexAt(strip->mapFromGlobal(mouse->globalPosition()));
            if (index >= 0) {
                QPointer<PdfReadPage> self(this);
                // Opened from the event loop, so the mouse release is fully delivered before the
                // menu appears.
                QTimer::singleShot(0, this, [self, index] {
                    if (self) {
                        self->handlePageLongPress(index);
                    }
                });
            }
        }
        return false;
    }
    if (controller_->isSimulatedTurn()) {
        return false;
    }
    // Qt reports no button for a move, so moves are let through here and their held buttons are
    // checked later.
    if (mouse->button() != Qt::LeftButton && type != QEvent::MouseMove) {
        return false;
    }
    // Global coordinates, because the events come from different widgets inside the view and their
    // local positions could not be subtracted from each other.
    const QPointF point = mouse->globalPosition();
    // The page follows a vertical swipe; what it runs is the swipe gesture's.
    feedSwipeGesture(event);
    if (!controller_->isNoAnimation()) {
        return false;
    }
    // The swipe of the unanimated paged view.
    if (type == QEvent::MouseButtonPress) {
        swipe_.pointerDown(0);
        lastSwipePoint_ = point;
    } else if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton)) {
        // The detector is fed distances, not positions, so the last point has to be updated after
        // every move or travel would be counted twice.
        swipe_.pointerMove(0, point - lastSwipePoint_);
        lastSwipePoint_ = point;
    } else if (type == QEvent::MouseButtonRelease) {
        // The release decides the turn. It is given the width to measure against, the reading
        // direction and the zoom state.
        const NoAnimationSwipeDetector::Turn turn = swipe_.pointerUp(0, width(), controller_->settings().rtl, isZoomed_);
        if (turn == NoAnimationSwipeDetector::Turn::next) {
            launchDetached(pdfNextPage(), QStringLiteral("PDF page turn"));
        } else if (turn == NoAnimationSwipeDetector::Turn::previous) {
            launchDetached(pdfPrevPage(), QStringLiteral("PDF page turn"));
        }
    }
    return false;
}
