/*
 * Runs the comic reader: it opens the book through its controller, shows one of five page views
 * and lays the menu, badges, slider preview and gesture services over it. The controller keeps the
 * reading state, and its changed signal runs sync, which compares a Configuration with the last
 * one, rebuilds the page view or updates it in place, and then refreshes the layers. Views report
 * turns through updatePage; jumps come back through the pager, the curl view's handler or the
 * strip's scroll position. Positions are source images, virtual pages or spreads, so each
 * conversion matters. Coroutines take guarded pointers because the reader can close while they
 * wait.
 */
#include "app/user_page/comic_read_page.h"

#include "app/ui/reader_menu_icons.h"
#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/book_style_map.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/reader_book_cover_service.h"
#include "app/page_controller/comic_reader/comic_page_precache.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/image_resample_service.h"
#include "app/service/smart_background_color_service.h"
#include "app/service/page_turn_sound_service.h"
#include "app/service/volume_key_service.h"
#include "app/user_page/comic_navigation_panel.h"
#include "app/user_page/comic_progress_preview.h"
#include "app/user_page/read_pages/edit_comic_style_page.h"
#include "app/service/image_enhancement/waifu2x_preload_config.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/user_widget/waifu2x_image.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/read_widget/reader_page_number_badge.h"
#include "app/user_widget/read_widget/reader_progress_slider.h"
#include "app/user_widget/reader_page_jump_button.h"
#include "app/model/reader_chapter_pages.h"
#include "app/user_widget/read_widget/comic_page_combiner.h"
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "app/service/reader_book_route.h"
#include "app/service/save_image.h"
#include "app/service/reader_pages.h"
#include "app/page_controller/smooth_page_turn_controller.h"
#include "app/user_page/reader_hot_corners.h"
#include "app/user_page/reader_swipe_gesture.h"
#include "app/model/reader_tap_zone_config.h"
#include "app/user_widget/auto_page_turn_menu.h"
#include "app/user_widget/pc_reader_corner_menu_trigger.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "app/user_widget/read_widget/continuous_reading_button.h"
#include "app/user_widget/read_widget/continuous_reading_turn.h"
#include "app/model/pager_controller.h"
#include "app/user_widget/read_widget/reader_page_menu.h"
#include "app/user_widget/read_widget/pager_view.h"
#include "app/user_widget/read_widget/physical_pixel_spinner.h"
#include "app/user_widget/read_widget/physical_pixel_two_up_layout.h"
#include "app/model/reader_scroll_position.h"
#include "app/user_widget/read_widget/simulation/simulated_page_view.h"
#include "app/user_widget/pointer_event_once.h"
#include "app/user_widget/fullscreen_image_previewer.h"
#include "app/user_widget/zoomable_page.h"
#include "app/service/shown_task.h"
#include "app/service/reader_system_ui_service.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// The number counts from 1 and lastRead from 0: with lastRead at 4, number 5 is the page already
// shown and is ignored, as is a number outside 1 to the page count.
QCoro::Task<> comicPageJumpTo(QPointer<ComicReadPageController> controller, int number)
{
    if (controller && number >= 1 && number <= controller->totalPages() && number != controller->lastRead + 1) {
        controller->goToPageNumber(number);
    }
    co_return;
}

} // namespace

// Makes a snapshot of the value, direction, page count and chapter targets as they are now. It
// goes stale as pages turn, so updateLayers builds a new one whenever the slider is not being
// dragged.
ReaderProgressSlider::Config ComicReadPage::sliderConfig()
{
    ReaderProgressSlider::Config config;
    config.controller = sliderValue_;
    config.value = controller_->progressSliderValue;
    config.reversed = controller_->isRightToLeft && controller_->readMode != ReadMode::verticalScroll;
    config.pageCount = controller_->totalPages();
    config.semanticLabel = S::texts().readProgress();
    QPointer<ComicReadPage> self(this);
    config.onChanged = [self](double fraction) {
        // The preview is created after the slider, so the pointer is tested; with no pages there
        // is no page to preview either.
        if (self && self->preview_ && self->controller_->totalPages() > 0) {
            self->preview_->showAt(self->controller_->virtualPageForProgress(fraction));
        }
    };
    config.onChangeEnd = [self](double fraction) {
        if (!self) {
            return;
        }
        if (self->preview_) {
            self->preview_->hide();
        }
        // Only the release moves the reader; while the slider is dragged just the preview follows.
        self->controller_->jumpToProgress(fraction);
    };
    const QPointer<ComicReadPageController> reader(controller_);
    // The range is read when the slider asks for it, not captured, so it follows the controller
    // between two configurations.
    config.rangeBuilder = [reader]() -> std::optional<ReaderProgressRange> {
        return reader ? std::optional<ReaderProgressRange>(reader->progressBarRange()) : std::nullopt;
    };
    // A chapter callback is set only when the controller names a target in that direction; at the
    // first or last chapter it stays empty.
    for (const bool next : {false, true}) {
        if (controller_->chapterTargetPage(next)) {
            std::function<void()> go = [reader, next] {
                if (reader) {
                    reader->goToChapter(next);
                }
            };
            (next ? config.onNextChapter : config.onPreviousChapter) = std::move(go);
        }
    }
    return config;
}

// The values are matched by position, so their order has to follow the fields of Arguments.
QWidget* ComicReadPage::fromRequest(const ReaderPageRequest& request)
{
    return new ComicReadPage({request.book, request.documentsPath, request.entryPage, request.bookStyle, request.seriesStyle,
                              request.streamBook, request.streamComic});
}

// The order matters: the controller gets its hooks, style and book before its first task starts,
// the body exists before the layers that stack above it, and the opening itself is put off to the
// event loop.
ComicReadPage::ComicReadPage(Arguments arguments, QWidget* parent)
    : QWidget(parent),
      arguments_(std::move(arguments)),
      controller_(new ComicReadPageController(this)),
      smoothTurns_(new SmoothPageTurnController(this))
{
    setObjectName(QStringLiteral("comicReadPage"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, controller_->backgroundColor);
    setPalette(background);
    onLeave = [] { ReaderBookRoute::closeTop(); };
    // Both size hooks are called when a size is needed, so they answer with the size of that
    // moment rather than the one at construction.
    controller_->windowSize = [this] { return size(); };
    precache_ = new ComicPagePrecache(controller_, this);
    // Logical size times the screen ratio: 800 by 600 at 1.5 gives 1200 by 900 pixels to decode
    // for.
    precache_->viewportPixels = [this] { return size() * devicePixelRatioF(); };
    // The preview saves the spliced image on a long press or a right click.
    onSpliced = [this](QByteArray png) { FullscreenImagePreviewer::show(this, png); };

    connect(controller_, &ComicReadPageController::changed, this, &ComicReadPage::sync);
    connect(controller_, &ComicReadPageController::pagerJumpRequested, this, [this](int page, bool animate) {
        PagerController* pager = controller_->pageController();
        // A request is dropped when no pager is attached, as in views that do not use one.
        if (!pager || !pager->isAttached()) {
            return;
        }
        if (animate) {
            launchDetached(smoothTurns_->animateToPage(pager, page, controller_->pageTurnDuration()),
                           QStringLiteral("comic page turn"));
        } else {
            pager->jumpToPage(page);
        }
    });

    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        main->deactivateBookStyle();
        bookStyle_ = BookStyleMap::fromJsonObjectText(arguments_.bookStyle);
        seriesStyle_ = BookStyleMap::fromJsonObjectText(arguments_.seriesStyle);
        // The address of styleOwner_ marks this reader as the holder of the active style. The
        // destructor passes the same address, so a reader that closes late does not end the style
        // of another one.
        main->activateReaderStyle(arguments_.book.bookId, isStream(), bookStyle_, &styleOwner_, seriesStyle_);
    }

    // Reading time: a log row now, then a tick every 20 seconds.
    controller_->book = arguments_.book;
    // The book and its kind are set before the reading log below, the first task launched on the
    // controller.
    controller_->isStream = isStream();
    controller_->streamBook = arguments_.streamBook;
    launchDetached(controller_->createReadingLog(), QStringLiteral("comic reading log"));
    readingTimer_.setInterval(std::chrono::seconds(20));
    connect(&readingTimer_, &QTimer::timeout, this,
            [this] { launchDetached(controller_->fetchData(), QStringLiteral("comic reading time")); });
    readingTimer_.start();

    // Sibling widgets stack in the order they are made, so the menu and badges created later lie
    // above the body.
    body_ = new QWidget(this);
    body_->setGeometry(rect());
    loading_ = new PhysicalPixelSpinner(this);
    loading_->resize(40, 40);
    buildLayers();
    // Past either end of the comic: its neighbour in the list it was opened from.
    continuousTurn_ = new ContinuousReadingTurn(body_);
    continuousTurn_->boundary = [this] { return readingBoundary(); };
    continuousTurn_->outgoing = [this] { return pageView_; };
    // No move to a neighbouring book while the page is zoomed or a menu is open, and none before
    // the pages are shown.
    continuousTurn_->canTurn = [this] {
        return configuration_ && !isZoomed_ && !controller_->menuVisible && !controller_->autoPageTurnMenuVisible;
    };
    continuousButton_ = new ContinuousReadingButton(this);
    buildReaderServices();
    // The menu's "Full Screen" puts the window in full screen for this reader; leaving
    // the reader leaves it.
    (void)ReaderSystemUiService::enterReaderFullscreen(this);
    // Installed on the application, so it also sees events meant for other widgets; the destructor
    // has to remove it.
    qApp->installEventFilter(this);
    sync();
    // The opening waits for the first frame.
    QTimer::singleShot(0, this, &ComicReadPage::triggerInit);
}

// Releases what the reader holds outside itself: the event filter, full screen, the enhancer's
// work, automatic turning, the reading log and the active style. The controller is closed last,
// after its log id has been read.
ComicReadPage::~ComicReadPage()
{
    qApp->removeEventFilter(this);
    (void)ReaderSystemUiService::exitReaderFullscreen(this);
    bubbleZoom_.dispose();
    // The enhancement service is shared, so its jobs and cache are dropped only if this reader
    // used it.
    if (usedEnhancement_) {
        Waifu2xService::cancelAll();
        Waifu2xService::clearCache();
    }
    readingTimer_.stop();
    if (auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        // The page is the owner named in attachAutoPageTurn; detaching keeps the turner from
        // calling into a deleted reader.
        autoTurn->detachReader(this);
    }
    // The library shows the new progress.
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        launchDetached(library->getBookList(), QStringLiteral("library listing"));
    }
    if (controller_->readingLogId) {
        // The id is read out here and the update is a static call, so this task needs neither the
        // page nor its controller to finish.
        launchDetached(DatabaseControllerReadingLogOperations::updateReadingLogEndTime(*controller_->readingLogId),
                       QStringLiteral("comic reading log"));
    }
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        main->deactivateBookStyleIfCurrent(arguments_.book.bookId, isStream(), &styleOwner_);
    }
    controller_->onClose();
}

QString ComicReadPage::stateName() const
{
    if (initError_) {
        return QStringLiteral("failed");
    }
    return configuration_ ? QStringLiteral("pages") : QStringLiteral("loading");
}

// Finds the pictures on screen in left-to-right order, whatever the reading direction or the order
// in which the widgets were made.
QList<ComicPageImage*> ComicReadPage::shownImages() const
{
    QList<ComicPageImage*> shown;
    for (ComicPageImage* image : findChildren<ComicPageImage*>()) {
        if (!image->isVisibleTo(this)) {
            continue;
        }
        const QRect area(image->mapTo(this, QPoint(0, 0)), image->size());
        // More than a quarter of the page's width must be covered: on a page 1000 wide, a
        // neighbour showing 250 pixels during a turn is left out and one showing 251 counts.
        if (area.intersects(rect()) && area.intersected(rect()).width() > width() / 4) {
            shown.append(image);
        }
    }
    std::sort(shown.begin(), shown.end(), [this](ComicPageImage* a, ComicPageImage* b) {
        return a->mapTo(this, QPoint(0, 0)).x() < b->mapTo(this, QPoint(0, 0)).x();
    });
    return shown;
}

// Null unless the current view is the animated pager; curlView answers for the curl view in the
// same way, so a caller can test which one is in use.
PagerView* ComicReadPage::pager() const
{
    return qobject_cast<PagerView*>(pageView_);
}

SimulatedPageView* ComicReadPage::curlView() const
{
    return qobject_cast<SimulatedPageView*>(pageView_);
}

QCoro::Task<> ComicReadPage::syncContinuousReading(QPointer<ComicReadPage> page, qint64 bookId, QString documentsPath)
{
    co_await ContinuousReadingService::syncCurrentLocalBook(bookId, documentsPath);
    // The reader may have closed during the sync. If not, the layers are refreshed, as the button
    // to the neighbouring book is set there.
    if (page) {
        page->updateLayers();
    }
}

// Tells whether the page shown is the first, the last, both or neither, counted in spreads in
// two-page view. With 5 pages there are (5 + 1) / 2 = 3 spreads; lastRead 4 is spread 2 and so the
// end. A comic of one page, or of one spread, gives both.
std::optional<ContinuousReadingBoundary> ComicReadPage::readingBoundary() const
{
    const int total = controller_->totalPages();
    if (!configuration_ || total <= 0) {
        return std::nullopt;
    }
    const bool spreads = controller_->isLandscape();
    const int index = spreads ? controller_->lastRead / 2 : controller_->lastRead;
    const int count = spreads ? (total + 1) / 2 : total;
    const bool first = index <= 0;
    const bool last = index >= count - 1;
    if (first && last) {
        return ContinuousReadingBoundary::both;
    }
    if (first || last) {
        return first ? ContinuousReadingBoundary::start : ContinuousReadingBoundary::end;
    }
    return std::nullopt;
}

ComicScrollView* ComicReadPage::scrollView() const
{
    return strip_;
}

void ComicReadPage::triggerInit()
{
    // Once the opening has finished, a further call changes nothing.
    if (!controller_->isLoading) {
        return;
    }
    const QPointer<ComicReadPage> self(this);
    // The lambda captures nothing on purpose. Its parameters are copied into the coroutine's
    // frame, whereas captures would end with the lambda object while the coroutine still waits.
    auto open = [](QPointer<ComicReadPage> page, QString documents, Book book, int entry) -> QCoro::Task<> {
        try {
            if (page->isStream()) {
                // A stream comic is opened by its own path; the list sync and the theme step below
                // are for local books only.
                co_await page->openStream(entry);
                co_return;
            }
            co_await page->controller_->initData(documents, book, entry);
            // After the wait the page may be gone, so the guarded pointer is tested before
            // anything else is started.
            if (page) {
                launchDetached(syncContinuousReading(page, book.bookId, documents), QStringLiteral("continuous reading"));
                launchDetached(applyReaderTheme(page), QStringLiteral("comic theme"));
            }
        } catch (const TarvoError& error) {
            if (page) {
                // The stored message is what makes sync show the failure page instead of the
                // spinner.
                page->initError_ = error.message();
                page->sync();
            }
        } catch (const std::exception& error) {
            if (page) {
                page->initError_ = QString::fromUtf8(error.what());
                page->sync();
            }
        }
    };
    launchDetached(open(self, arguments_.documentsPath, arguments_.book, arguments_.lastRead), QStringLiteral("comic opening"));
}

// Collects the settings that need a new page view when they change. The view number is 0 for
// unanimated pages, 1 for the pager, 2 for the curl, 3 for the vertical strip and 4 for the
// horizontal one. Scroll modes are tested first, so a turn style has no effect in them. Other
// settings, such as image effects, reach the existing view through updatePageViewInPlace.
ComicReadPage::Configuration ComicReadPage::configuration() const
{
    Configuration c;
    c.view = controller_->readMode == ReadMode::verticalScroll     ? 3
             : controller_->readMode == ReadMode::horizontalScroll ? 4
             : controller_->isSimulatedTurn()                      ? 2
             : controller_->pageTurnStyle == PageTurnStyle::none   ? 0
                                                                   : 1;
    c.landscape = controller_->isLandscape();
    c.split = controller_->effectiveSplitPage();
    c.segment = controller_->longImageSegment;
    c.rightToLeft = controller_->isRightToLeft;
    c.firstPageSolo = controller_->effectiveFirstPageSolo();
    c.totalPages = controller_->totalPages();
    return c;
}

// ---- build ------------------------------------------------------------------------------

void ComicReadPage::sync()
{
    // The reader theme or the page's edge colour may have changed.
    updateSmartBackground();
    syncBubbleView();
    // The palette is set only on a real change, because this runs at every signal of the
    // controller and a new palette repaints the page.
    if (palette().color(QPalette::Window) != pageBackground()) {
        QPalette background = palette();
        background.setColor(QPalette::Window, pageBackground());
        setPalette(background);
    }
    // A failure comes before the loading test, so the spinner cannot cover the message.
    if (initError_) {
        showFailure();
        return;
    }
    // Until the images are listed there is nothing to build; the layers are still refreshed, so
    // that the menu and badges stay hidden.
    if (controller_->isLoading || controller_->isInitializing || controller_->imagePaths.isEmpty()) {
        loading_->move((width() - loading_->width()) / 2, (height() - loading_->height()) / 2);
        loading_->show();
        loading_->raise();
        updateLayers();
        return;
    }
    loading_->hide();
    const Configuration now = configuration();
    if (!configuration_) {
        rebuildPageView();
    } else if (!(*configuration_ == now)) {
        const Configuration previous = *configuration_;
        // True for a change of splitting alone. If the long-image segments changed as well, the
        // page numbers are not carried over here.
        const bool splitChanged = previous.split != now.split && previous.segment == now.segment;
        if (splitChanged) {
            // Doubling the page would land elsewhere under smart split: keep the source image.
            controller_->keepImageAcrossSplitChange();
        }
        // Comes after the page was carried over, because the new view opens at lastRead.
        rebuildPageView();
        if (splitChanged) {
            // The same image has another virtual number after the change, so the progress is
            // stored again with it.
            launchDetached(controller_->updatePage({controller_->lastRead}), QStringLiteral("comic progress"));
        }
    } else {
        updatePageViewInPlace();
    }
    updateLayers();
    if (controller_->edgeTrim) {
        launchDetached(controller_->detectTrimBounds(), QStringLiteral("comic edge trim"));
    }
}

// The detected colour comes first; in two-page view the colour known for the page being read is
// the second choice; the reader's own colour is the last. The scroll modes use the reader's colour
// even when the smart background is on.
QColor ComicReadPage::pageBackground() const
{
    if (controller_->smartBackgroundColor && !isScrollMode(controller_->readMode)) {
        if (controller_->smartBackgroundColorValue) {
            return *controller_->smartBackgroundColorValue;
        }
        if (controller_->isLandscape()) {
            if (const auto colour = controller_->getSmartBackgroundColorForVirtualPage(controller_->lastRead)) {
                return *colour;
            }
        }
    }
    return controller_->backgroundColor;
}

void ComicReadPage::updateSmartBackground()
{
    // A new cycle whenever what is on screen, the mode or the switch changed.
    const QVariantList signature{controller_->smartBackgroundColor, controller_->lastRead,
                                 static_cast<int>(controller_->readMode), controller_->isLandscape(),
                                 controller_->imagePaths.size(), controller_->totalPages()};
    // Returning while the comic loads leaves the old signature in place, so the first call after
    // loading still sees a difference and starts the detection.
    if (signature == smartSignature_ || controller_->isLoading || controller_->isInitializing) {
        return;
    }
    // Entry 4 is the image count, so the order of the list above must not change without this
    // index. At the first call the signature is empty and nothing is cleared.
    if (smartSignature_.size() > 4 && smartSignature_.value(4) != signature.value(4)) {
        controller_->clearSmartBackgroundColorCache(); // another image list
    }
    smartSignature_ = signature;
    launchDetached(controller_->triggerSmartBackgroundColorDetection(), QStringLiteral("comic smart background"));
}

// Replaces the page view by one for the current configuration, opened at lastRead. Turns by the
// reader come back through the callbacks set here and are stored with updatePage.
void ComicReadPage::rebuildPageView()
{
    // Set before any page is made, since buildPageItem and buildSpread read the view number from
    // it.
    configuration_ = configuration();
    // These pointers belong to the old view and must not be refilled once it is on its way out.
    noAnimationImages_.clear();
    if (pageView_) {
        pageView_->hide();
        // A callback of the old view can lead here through updatePage and the changed signal, so
        // the view is hidden now and deleted later from the event loop.
        pageView_->deleteLater();
        pageView_ = nullptr;
    }
    // A new view starts unzoomed; a zoom state left over would keep swipes and corners switched
    // off.
    isZoomed_ = false;
    zoomLevel_ = 1;
    const int display = controller_->displayIndexOf(controller_->lastRead);
    const int total = controller_->totalPages();
    switch (configuration_->view) {
    case 3:
    case 4:
        pageView_ = buildZoomableStrip(configuration_->view == 3);
        break;
    case 2: {
        SimulatedPageView::Options options;
        // The curl view counts single pages even when it shows two, so it gets the page total and
        // lastRead rather than the display index.
        options.pageCount = total;
        options.currentPage = controller_->lastRead;
        options.doublePage = controller_->isLandscape();
        options.rightToLeft = controller_->isRightToLeft;
        options.firstPageSolo = false; // the blank first page is already a page
        options.backgroundColor = controller_->backgroundColor;
        options.pageBackgroundColorFor = [this](int page) { return controller_->getSmartBackgroundColorForVirtualPage(page); };
        // Anything but the text "false" counts as on, a missing setting included.
        options.doubleTapZoomEnabled = MainController::cachedPreference(QStringLiteral("pdfComicDoubleTapZoom"), QStringLiteral("true")) != QLatin1String("false");
        options.pageBuilder = [this](int page) -> QWidget* {
            ComicPageImage* image = buildImage(page, nullptr);
            if (controller_->isLandscape()) {
                // The curl view pairs pages 2s and 2s + 1; each leans toward the spine.
                const bool leftSlot = (page % 2 == 0) != controller_->isRightToLeft;
                // Read left to right, an even page lies on the left and is aligned right; read
                // right to left, it lies on the right and is aligned left.
                image->setAlignment(leftSlot ? BoxAlignment::centerRight() : BoxAlignment::centerLeft());
            }
            return image;
        };
        if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
            options.animationSpeed = [main] { return main->pageTurnAnimationSpeed(); };
        }
                auto* view = new SimulatedPageView(std::move(options), body_);
        view->onPageChanged = [this](int page) {
            QList<int> shown{page};
            if (controller_->isLandscape()) {
                // The second page is capped at the last one, so in a comic of 9 pages the turn to
                // page 8 reports 8 twice and never 9.
                shown.append(std::min(page + 1, controller_->totalPages() - 1));
            }
            launchDetached(controller_->updatePage(shown), QStringLiteral("comic progress"));
            autoCloseReadMenuForPageTurn();
        };
        view->onTapUp = [this](QPoint global) { handleTapZone(global); };
        // No colour detection while a page curls; a fresh cycle once it lies flat.
        view->onTurnStart = [this] {
            bubbleZoom_.close();
            controller_->pauseSmartBackgroundColorForPageTurn();
        };
        view->onTurnEnd = [this] { controller_->resumeSmartBackgroundColorAfterPageTurn(); };
        view->onZoomChanged = [this](bool zoomed) { handleZoomChanged(zoomed); };
        view->onScaleChanged = [this](double scale) { handleScaleChanged(scale); };
        const QPointer<SimulatedPageView> guarded(view);
        // The controller keeps this handler after the view has been replaced; the guard makes a
        // late jump harmless.
        controller_->simulatedJumpHandler = [guarded](int page) {
            if (guarded) {
                guarded->jumpToPage(page);
            }
        };
        pageView_ = view;
        break;
    }
    case 1: {
        // The pager's position lives in its controller, so a new one is made at the display index
        // before the view that uses it.
        controller_->replacePageController(display);
        auto* view = new PagerView(
            controller_->pageController(), controller_->displayCount(), controller_->isRightToLeft,
            [this](int index, QWidget* parent) { return buildPageItem(index, parent); }, nullptr, body_);
        view->onPageChanged = [this](int page) {
            isZoomed_ = false;
            QList<int> shown;
            if (controller_->isLandscape()) {
                // The pager counts spreads here, so index 3 stands for virtual pages 6 and 7.
                shown = {2 * page, std::min(2 * page + 1, controller_->totalPages() - 1)};
            } else {
                shown = {page};
            }
            launchDetached(controller_->updatePage(shown), QStringLiteral("comic progress"));
            autoCloseReadMenuForPageTurn();
        };
        view->onScrollingChanged = [](bool scrolling) {
            // The sound goes with the start of a movement; the signal also comes at its end, which
            // stays silent.
            if (scrolling) {
                PageTurnSoundService::play();
            }
        };
        pageView_ = view;
        break;
    }
    default: {
        // The unanimated view is a single page item. Later turns do not rebuild it:
        // updatePageViewInPlace puts new pictures into the same widgets.
        controller_->replacePageController(display);
        pageView_ = buildPageItem(display, body_);
        break;
    }
    }
    pageView_->setGeometry(body_->rect());
    pageView_->show();
    // The order counts: the geometry set above gives the viewport, syncScrollView derives the item
    // sizes from it, and the jump needs those sizes to find its offset.
    if (ComicScrollView* strip = scrollView()) {
        syncScrollView();
        // The strip starts where the reader is; the jump corrects itself while sizes settle.
        controller_->jumpToVerticalPage(controller_->lastRead);
        strip->refresh();
    }
    precacheIfMoved();
}

// Brings new settings and a new page to the existing view when the configuration is unchanged,
// without replacing its widgets.
void ComicReadPage::updatePageViewInPlace()
{
    if (!configuration_) {
        return;
    }
    // A strip reads its items from the model at each refresh, so it needs none of the steps for
    // single pictures below.
    if (scrollView()) {
        syncScrollView();
        return;
    }
    precacheIfMoved();
    // A changed smooth filter setting reaches the pictures on screen.
    for (ComicPageImage* image : findChildren<ComicPageImage*>()) {
        applyResampling(image);
        applyTrim(image);
        applyEnhancement(image);
        image->setEffects(controller_->imageEffects);
        applyBubbles(image);
    }
    preloadEnhanced();
    if (controller_->edgeTrim) {
        launchDetached(controller_->detectTrimBounds(), QStringLiteral("comic edge trim"));
    }
    if (configuration_->view == 0) {
        // The unanimated page swaps its pictures; the old ones stay until the new decode.
        const int display = controller_->displayIndexOf(controller_->lastRead);
        QList<int> pages;
        if (controller_->isLandscape()) {
            const int first = 2 * display;
            // An odd last page has no partner: with 9 pages, spread 4 holds page 8 and -1, which
            // leaves the other side blank.
            const int second = first + 1 < controller_->totalPages() ? first + 1 : -1;
            // The order is that of the screen, left then right, as buildSpread stored the two
            // widgets.
            pages = controller_->isRightToLeft ? QList<int>{second, first} : QList<int>{first, second};
        } else {
            pages = {display};
        }
        for (int i = 0; i < noAnimationImages_.size() && i < pages.size(); ++i) {
            if (ComicPageImage* image = noAnimationImages_[i]) {
                if (pages[i] < 0) {
                    image->setBlank();
                } else {
                    // True keeps the old picture until the new one is decoded, which avoids an
                    // empty flash between two pages.
                    fillImage(image, pages[i], true);
                }
            }
        }
    }
}

// Gives the decode width in device pixels. A page 1200 wide at ratio 1.5 in two-page view gives
// 900; a split page doubles that to 1800, because only half of the decoded image fills the place.
// The zoom is applied last.
int ComicReadPage::targetWidth(bool split) const
{
    double base = width();
    if (controller_->isLandscape()) {
        base /= 2.0;
    }
    const int w = std::max(1, static_cast<int>(base * devicePixelRatioF()));
    // A side effect that others rely on: the controller gets the width without split or zoom, and
    // precacheIfMoved calls this method to have it set.
    controller_->targetWidth = w;
    return zoomedWidth(split ? 2 * w : w);
}

// Loads one virtual page into a picture and gives it the current display settings. The same
// settings are applied again in updatePageViewInPlace, so a setting added to one place belongs in
// the other too.
void ComicReadPage::fillImage(ComicPageImage* image, int virtualPage, bool keepPrevious)
{
    if (virtualPage < 0 || virtualPage >= controller_->totalPages() || controller_->isBlankPage(virtualPage)) {
        // The number -1 marks a picture that stands for no page, so it does not keep the number of
        // the page it showed before.
        image->setVirtualPage(-1);
        image->setBlank();
        return;
    }
    image->setVirtualPage(virtualPage);
    const int original = controller_->virtualToOriginal(virtualPage);
    const bool split = controller_->isSplitAtVirtual(virtualPage);
    ComicPageImage::Source source;
    source.path = controller_->pageSourcePath(original);
    source.decodeWidth = targetWidth(split);
    // Two virtual pages share one source image when it is split, and the controller decides from
    // the page number which half comes first.
    source.half = !split                                      ? ComicPageImage::Half::whole
                  : controller_->showLeftHalf(virtualPage) ? ComicPageImage::Half::left
                                                             : ComicPageImage::Half::right;
    image->setFit(controller_->pageFit());
    image->setSource(source, keepPrevious);
    applyResampling(image);
    applyTrim(image);
    applyEnhancement(image);
    image->setEffects(controller_->imageEffects);
    applyBubbles(image);
}

ComicPageImage* ComicReadPage::buildImage(int virtualPage, QWidget* parent)
{
    auto* image = new ComicPageImage(parent);
    // The name keeps the page the widget was made for. In the unanimated view the same widget
    // later shows other pages, so the number set by fillImage is the one to trust.
    image->setObjectName(QStringLiteral("comicPage%1").arg(virtualPage));
    fillImage(image, virtualPage, true);
    return image;
}

// Spread s holds virtual pages 2s and 2s + 1. With 5 pages, spread 2 has page 4 and a blank
// picture, so the layout still gets two sides. Read right to left, the first page goes to the
// right.
QWidget* ComicReadPage::buildSpread(int spread, QWidget* parent)
{
    const int first = 2 * spread;
    const bool hasSecond = first + 1 < controller_->totalPages();
    ComicPageImage* firstImage = buildImage(first, nullptr);
    ComicPageImage* secondImage = hasSecond ? buildImage(first + 1, nullptr) : new ComicPageImage(nullptr);
    if (!hasSecond) {
        secondImage->setBlank();
    }
    ComicPageImage* left = controller_->isRightToLeft ? secondImage : firstImage;
    ComicPageImage* right = controller_->isRightToLeft ? firstImage : secondImage;
    // Each page leans toward the spine.
    left->setAlignment(BoxAlignment::centerRight());
    right->setAlignment(BoxAlignment::centerLeft());
    if (configuration_ && configuration_->view == 0) {
        // Kept for the unanimated view only, where a page turn refills these two; left comes
        // first, as updatePageViewInPlace expects.
        noAnimationImages_ = {left, right};
    }
    return new PhysicalPixelTwoUpLayout(left, right, std::nullopt, std::nullopt, devicePixelRatioF(),
                                        controller_->isRightToLeft, parent);
}

// The index is a spread in two-page view and a virtual page otherwise. The content is wrapped for
// zooming, and the wrapper carries the press handlers of the page menu.
QWidget* ComicReadPage::buildPageItem(int displayIndex, QWidget* parent)
{
    QWidget* content = nullptr;
    if (controller_->isLandscape()) {
        content = buildSpread(displayIndex, nullptr);
    } else {
        ComicPageImage* image = buildImage(displayIndex, nullptr);
        if (configuration_ && configuration_->view == 0) {
            noAnimationImages_ = {image};
        }
        content = image;
    }
    ZoomablePage* zoom = wrapInZoom(content, parent, nullptr);
    zoom->onLongPress = [this] { openPageMenu(); };
    // The page under the pointer: a right click always, a long press when the menu is on.
    zoom->onSecondaryTapUp = [this, zoom](const ZoomablePage::TapUp& tap) {
        // The position and width are those of the zoom wrapper, so the side of a spread can be
        // told from where the press fell.
        openPageMenuAt(tap.localPosition, zoom->width());
    };
    zoom->onLongPressStart = [this, zoom](QPointF local) {
        auto* main = ControllerRegistry::instance().tryFind<MainController>();
        // Without a main controller there is no setting to read, and the long press counts as
        // allowed.
        if (!main || main->pdfComicLongPressMenu()) {
            openPageMenuAt(local, zoom->width());
        }
    };
    return zoom;
}

void ComicReadPage::openPageMenu()
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // Nothing opens when the setting is off or while no pages are shown; a missing main controller
    // again counts as allowed.
    if ((main && !main->pdfComicLongPressMenu()) || !configuration_) {
        return;
    }
    // The page shown (the first of a spread).
    handleComicPageLongPress(controller_->lastRead);
}

namespace {

// Takes the reader function and the source by value, so both live in the coroutine's frame until
// the bytes arrive. A failure gives an empty result instead of an exception.
QCoro::Task<std::optional<QByteArray>> readSourceBytes(DecodedImageCache::ByteSource bytes, QString source)
{
    std::optional<QByteArray> answer;
    try {
        answer = co_await bytes(source);
    } catch (const std::exception&) {
        // The menu says the page could not be saved.
    }
    co_return answer;
}

} // namespace

void ComicReadPage::showPageMenu(const QString& imagePath, PageImageLoader spread)
{
    PageImageLoader pressed = fileImageLoader(imagePath);
    if (controller_->isStream) {
        // A remote page is no file: its bytes come through its page source.
        const QString source = controller_->pageSourcePath(static_cast<int>(controller_->imagePaths.indexOf(imagePath)));
        DecodedImageCache::ByteSource bytes = DecodedImageCache::shared().byteSourceOf(source);
        // Without a byte source for the page, the file loader set at the start stays in use.
        if (bytes) {
            // The pair is bound by value because the loader runs later, when the reader picks an
            // action, long after this method has returned.
            pressed = std::bind(readSourceBytes, std::move(bytes), source);
        }
    }
    // A remote book's cover is its stream row's, never the local book's of the same id.
    launchDetached(ReaderPageMenu::show(this, std::move(spread),
                                        std::bind(ReaderBookCoverService::setCover, controller_->book, std::placeholders::_1,
                                                  controller_->streamBook),
                                        std::move(pressed)),
                   QStringLiteral("comic page menu"));
}

void ComicReadPage::resizeEvent(QResizeEvent*)
{
    // Kept as one step because both branches below need it, and keepScrollAnchor takes it as a
    // callback to hold the strip's position around it. The sync comes last, since it sizes pages
    // from the geometry set just before.
    const auto relayout = [this] {
        body_->setGeometry(rect());
        if (pageView_) {
            pageView_->setGeometry(body_->rect());
        }
        if (failure_) {
            failure_->setGeometry(rect());
        }
        sync();
    };
    // A new size re-derives a strip's extents: the item on screen stays where it was (a
    // jump that is still settling places itself).
    if (scrollView() && !controller_->isVerticalJumping) {
        controller_->keepScrollAnchor(relayout);
    } else {
        relayout();
    }
}

// ---- layers -----------------------------------------------------------------------------

void ComicReadPage::buildLayers()
{
    const S& texts = S::texts();
    badge_ = makeReaderPageNumberBadge(this, QStringLiteral("comicPageNumber"));

    menu_ = new QWidget(this);
    menu_->setObjectName(QStringLiteral("comicMenu"));
    auto* column = new QVBoxLayout(menu_);
    auto* top = new QWidget(menu_);
    top->setObjectName(QStringLiteral("comicMenuTop"));
    top->setStyleSheet(QStringLiteral("background: rgb(30, 30, 30); color: white;"));
    auto* topRow = new QHBoxLayout(top);
    auto* leave = new QPushButton(texts.leave(), top);
    leave->setObjectName(QStringLiteral("comicMenuLeave"));
    connect(leave, &QPushButton::clicked, this, [this] {
        if (onLeave) {
            onLeave();
        }
    });
    auto* title = new QLabel(arguments_.book.name, top);
    menuPageLabel_ = new QLabel(top);
    auto* close = new QPushButton(texts.close(), top);
    close->setObjectName(QStringLiteral("comicMenuClose"));
    connect(close, &QPushButton::clicked, controller_, &ComicReadPageController::showMenu);
    auto* catalogue = new QPushButton(texts.toc(), top);
    catalogue->setObjectName(QStringLiteral("comicMenuToc"));
    connect(catalogue, &QPushButton::clicked, this, [this] { launchDetached(showToc(), QStringLiteral("comic contents")); });
    bookmarkButton_ = new QPushButton(texts.bookmark(), top);
    bookmarkButton_->setObjectName(QStringLiteral("comicMenuBookmark"));
    // A click flips the tick at once; updateLayers later sets it from the controller, which
    // decides what is shown.
    bookmarkButton_->setCheckable(true);
    connect(bookmarkButton_, &QPushButton::clicked, this,
            [this] { launchShown(controller_->toggleBookmark(), QStringLiteral("comic bookmark")); });
    auto* splice = new QPushButton(texts.splicePage(), top);
    splice->setObjectName(QStringLiteral("comicMenuSplice"));
    connect(splice, &QPushButton::clicked, this, &ComicReadPage::showSpliceSheet);
    const QColor ink(Qt::white);
    setReaderMenuIcon(*leave, ReaderMenuIcon::leave, ink);
    setReaderMenuIcon(*close, ReaderMenuIcon::close, ink);
    setReaderMenuIcon(*catalogue, ReaderMenuIcon::contents, ink);
    setReaderMenuIcon(*bookmarkButton_, ReaderMenuIcon::bookmark, ink);
    setReaderMenuIcon(*splice, ReaderMenuIcon::splice, ink);
    topRow->addWidget(leave);
    topRow->addWidget(title, 1);
    topRow->addWidget(menuPageLabel_);
    topRow->addWidget(catalogue);
    topRow->addWidget(bookmarkButton_);
    topRow->addWidget(splice);
    auto* style = new QPushButton(texts.styleEdit(), top);
    style->setObjectName(QStringLiteral("comicMenuStyle"));
    connect(style, &QPushButton::clicked, this, &ComicReadPage::showEditComicStylePage);
    setReaderMenuIcon(*style, ReaderMenuIcon::styleEdit, ink);
    topRow->addWidget(style);
    auto* autoTurn = new QPushButton(texts.autoPageTurn(), top);
    autoTurn->setObjectName(QStringLiteral("comicMenuAutoPageTurn"));
    connect(autoTurn, &QPushButton::clicked, controller_, &ComicReadPageController::openAutoPageTurnMenu);
    setReaderMenuIcon(*autoTurn, ReaderMenuIcon::autoPageTurn, ink);
    topRow->addWidget(autoTurn);
    auto* fullScreen = new QPushButton(texts.fullScreen(), top);
    fullScreen->setObjectName(QStringLiteral("comicMenuFullScreen"));
    setReaderMenuIcon(*fullScreen, ReaderMenuIcon::fullScreen, ink);
    connect(fullScreen, &QPushButton::clicked, this, [this] {
        launchDetached(
            [](QPointer<ComicReadPage> self) -> QCoro::Task<> {
                co_await ReaderSystemUiService::enterDesktopFullscreen(self.data());
                // Switching to full screen is awaited, and the reader may have closed by then.
                if (self) {
                    self->preview_->hide();
                    self->controller_->showMenu();
                }
            }(QPointer<ComicReadPage>(this)),
            QStringLiteral("comic full screen"));
    });
    topRow->addWidget(fullScreen);
    topRow->addWidget(close);
    auto* bottom = new QWidget(menu_);
    bottom->setObjectName(QStringLiteral("comicMenuBottom"));
    bottom->setStyleSheet(QStringLiteral("background: rgb(30, 30, 30); color: white;"));
    auto* bottomRow = new QHBoxLayout(bottom);
    // Made before the slider, since sliderConfig reads this pointer for the slider's controller.
    sliderValue_ = new ReaderProgressValue(this);
    slider_ = new ReaderProgressSlider(sliderConfig(), bottom);
    slider_->setObjectName(QStringLiteral("comicProgressSlider"));
    slider_->setAccessibleName(texts.readProgress());
    jumpBackButton_ = new QPushButton(texts.jumpBack(), bottom);
    jumpBackButton_->setObjectName(QStringLiteral("comicJumpBack"));
    setReaderMenuIcon(*jumpBackButton_, ReaderMenuIcon::jumpBack, ink);
    connect(jumpBackButton_, &QPushButton::clicked, controller_, &ComicReadPageController::jumpBack);
    ReaderPageJumpButton::Config jump;
    // The button works with numbers from 1, as the reader sees them; comicPageJumpTo checks the
    // number that comes back.
    jump.currentPage = [this] { return controller_->lastRead + 1; };
    jump.totalPages = [this] { return controller_->totalPages(); };
    jump.onJump = [this](int number) { return comicPageJumpTo(QPointer<ComicReadPageController>(controller_), number); };
    pageJump_ = new ReaderPageJumpButton(std::move(jump), bottom);
    pageJump_->setObjectName(QStringLiteral("comicPageJump"));
    bottomRow->addWidget(jumpBackButton_);
    bottomRow->addWidget(slider_, 1);
    bottomRow->addWidget(pageJump_);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(top);
    // The stretch is item 1 of the layout, between the bars at 0 and 2; updateLayers uses these
    // positions, so adding an item here would shift them.
    column->addStretch(1);
    column->addWidget(bottom);
    menu_->hide();
    preview_ = new ComicProgressPreview(controller_, this);
    // The loop runs over the addresses of the two members, so it fills the fields themselves and
    // not copies of them.
    for (QLabel** badge : {&infoLeft_, &infoRight_}) {
        *badge = new QLabel(this);
        (*badge)->setObjectName(badge == &infoLeft_ ? QStringLiteral("comicImageInfoLeft") : QStringLiteral("comicImageInfoRight"));
        (*badge)->setAttribute(Qt::WA_TransparentForMouseEvents);
        (*badge)->setStyleSheet(QStringLiteral("color: white; font-size: 13pt; background: rgba(0, 0, 0, 150); border-radius: 8px;"
                                               " padding: 4px 8px;"));
        (*badge)->hide();
    }
    // Taps on the page between the bars still reach the page below.
    menu_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

// Brings the layers over the page into line with the controller: texts, visibility, geometry and
// stacking. It can run at any time and as often as needed, and it hides the layers that need pages
// while there are none.
void ComicReadPage::updateLayers()
{
    const bool ready = configuration_.has_value() && !initError_;
    const int total = controller_->totalPages();
    // A spread is labelled by its pages, whichever of the two counts as read.
    QString pageText = QStringLiteral("%1 / %2").arg(controller_->lastRead + 1).arg(total);
    if (controller_->isLandscape()) {
        // Halving and doubling finds the first page of the spread: lastRead 5 of 9 gives 4 and the
        // text "5-6 / 9", while lastRead 8 has no partner and gives "9 / 9".
        const int first = controller_->lastRead / 2 * 2;
        const int second = std::min(first + 1, total - 1);
        pageText = second > first ? QStringLiteral("%1-%2 / %3").arg(first + 1).arg(second + 1).arg(total)
                                  : QStringLiteral("%1 / %2").arg(first + 1).arg(total);
    }
    const bool anyMenu = controller_->menuVisible || controller_->autoPageTurnMenuVisible;
    badge_->setText(pageText);
    badge_->adjustSize();
    badge_->move((width() - badge_->width()) / 2, height() - 16 - badge_->height());
    // The number makes room for either menu, as both would lie over the same area.
    badge_->setVisible(ready && controller_->showPageNumber && !anyMenu);
    badge_->raise();

    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    continuousButton_->setBoundary(ready ? readingBoundary() : std::nullopt);
    continuousButton_->setMenuVisible(anyMenu);
    continuousButton_->setWideLayout(main && main->screenState() == ScreenStates::large);
    continuousButton_->setBottomOffset(controller_->showPageNumber ? 24 : 0);
    continuousButton_->refresh();

    menu_->setGeometry(rect());
    menu_->setVisible(ready && controller_->menuVisible);
    // The bars take input; the middle passes it on to the page.
    menu_->layout()->activate();
    // The mask cuts the menu down to its two bars. The layout was activated just before, because
    // their geometry is read here and not after the next pass of the event loop.
    const QRegion bars = QRegion(menu_->layout()->itemAt(0)->geometry()) + QRegion(menu_->layout()->itemAt(2)->geometry());
    if (!bars.isEmpty()) {
        menu_->setMask(bars);
    }
    menuPageLabel_->setText(pageText);
    sliderValue_->setValue(controller_->progressSliderValue);
    // A new configuration in the middle of a drag would change the slider under the pointer, so it
    // waits for the first refresh after the release.
    if (!slider_->dragging()) {
        slider_->setConfig(sliderConfig());
    }
    jumpBackButton_->setVisible(controller_->jumpCount <= 10);
    {
        // Marked as the text reader marks it: a tick and a highlight, not a pressed look only.
        const bool marked = controller_->currentBookmarkPage.has_value();
        // The button only mirrors the controller here; with its signals blocked, setting the tick
        // is not taken for a change by anyone listening.
        const QSignalBlocker quiet(bookmarkButton_);
        bookmarkButton_->setChecked(marked);
        setReaderMenuIcon(*bookmarkButton_, marked ? ReaderMenuIcon::bookmarkFilled : ReaderMenuIcon::bookmark, Qt::white);
        QFont font = bookmarkButton_->font();
        font.setBold(marked);
        bookmarkButton_->setFont(font);
    }
    pageJump_->refresh();
    menu_->raise();

    // The information badges and the slider preview live only while the menu is open.
    if (!ready || !controller_->menuVisible) {
        preview_->hide();
    } else if (preview_->isVisible()) {
        // The window may have been resized since the preview was shown, so it is placed again and
        // lifted above the menu raised before.
        preview_->place();
        preview_->raise();
    }
    refreshReaderServices();
    // Both badges are hidden first, so a side without a placement this time does not keep its old
    // text.
    infoLeft_->hide();
    infoRight_->hide();
    if (ready) {
        for (const ComicReadPageController::ImageInfoPlacement& placement : controller_->imageInfoPlacements()) {
            QLabel* badge = placement.rightSide ? infoRight_ : infoLeft_;
            badge->setText(placement.text);
            badge->setAlignment(placement.rightSide ? Qt::AlignRight : Qt::AlignLeft);
            // Sizes follow the page: at 1000 pixels the limit is about 620 and the side margin
            // about 35. The limit is set before adjustSize, which has to respect it.
            badge->setMaximumWidth(static_cast<int>(0.62 * width()));
            badge->adjustSize();
            const int margin = static_cast<int>(0.035 * width());
            // The badges start 20 pixels below the top bar, so they need its geometry from the
            // layout activated above.
            const int top = menu_->layout()->itemAt(0)->geometry().bottom() + 20;
            badge->move(placement.rightSide ? width() - margin - badge->width() : margin, top);
            badge->show();
            badge->raise();
        }
    }
}

// ---- reader-wide services ------------------------------------------------------------

void ComicReadPage::buildReaderServices()
{
    ReaderSwipeGesture::Config swipe;
    swipe.isEnabled = [this] {
        // Views 3 and 4 are the strips, where a drag scrolls the pages and cannot serve as a swipe
        // too.
        return directActionsAllowed() && configuration_ && configuration_->view != 3 && configuration_->view != 4;
    };
    swipe.onAction = [this](ReaderSwipeAction action) { return swipeAction(action); };
    swipe.isBookmarked = [this] { return controller_->currentBookmarkPage.has_value(); };
    swipe.allowMouse = true;
    swipeGesture_ = new ReaderSwipeGesture(body_, std::move(swipe));
    hotCorners_ = new ReaderHotCorners(
        [this](ReaderHotCorner corner) {
            const auto* main = ControllerRegistry::instance().tryFind<MainController>();
            // Until the settings are cached a corner does nothing; afterwards its action still
            // passes through usableAction.
            return usableAction(main && MainController::hasCachedPrefs() ? main->readerHotCornerAction(corner) : ReaderSwipeAction::none);
        },
        [this](ReaderSwipeAction action) { launchShown(swipeAction(action), QStringLiteral("comic hot corner")); }, this);
    cornerTrigger_ = new PcReaderCornerMenuTrigger(body_, S::texts().tapZoneMenu(), [this] { controller_->showMenu(); });
    // The turner may be missing. Then autoPageTurnMenu_ stays null, which refreshReaderServices
    // tests.
    if (auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        autoPageTurnMenu_ = new AutoPageTurnMenu(
            *autoTurn, [this] { controller_->switchAutoPageTurnMenuToReadMenu(); }, {}, this);
        // Swipes and corners pause while it turns; the menu shows play or pause.
        connect(autoTurn, &AutoPageTurnController::changed, this, &ComicReadPage::updateLayers);
    }
    attachAutoPageTurn();
    // The key service is shared and outlives the reader; with this page as the receiver, the
    // connection ends when the page is destroyed.
    connect(&VolumeKeyService::instance(), &VolumeKeyService::volumeKeyEvent, this, [this](const QString& name) {
        if (controller_->isLoading || controller_->imagePaths.isEmpty()) {
            return;
        }
        // Events that are no page keys give no value and are ignored; otherwise true means forward
        // and false means back.
        if (const std::optional<bool> next = VolumeKeyService::isNextPageEvent(name)) {
            *next ? animatedNextPage() : animatedPrevPage();
        }
    });
}

// Hands the automatic turner its way into this reader: whether it scrolls, how to turn a page and
// how to advance a strip. The callbacks use the page directly, so they are valid only until the
// destructor detaches it.
void ComicReadPage::attachAutoPageTurn()
{
    auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>();
    if (!autoTurn) {
        return;
    }
    AutoPageTurnController::Reader reader;
    reader.owner = this;
    reader.isContinuous = [this] { return isScrollMode(controller_->readMode); };
    reader.onNextPage = [this] { animatedNextPage(); };
    reader.onPreviousPage = [this] { animatedPrevPage(); };
    reader.onContinuousAdvance = [this](double fraction) {
        if (!scrollView()) {
            // False reports that there is no strip to advance.
            return false;
        }
        // At the end of the strip the next book of the list takes over.
        if (continuousTurn_->turn(true)) {
            return true;
        }
        // Reached only if the neighbouring book did not take over, so the strip does not scroll
        // and change books in the same step.
        controller_->scrollByPageFraction(fraction);
        return true;
    };
    autoTurn->attachReader(std::move(reader));
}

// The common condition for swipes and hot corners: pages shown and unzoomed, no menu, no loading
// or segmenting, and automatic turning not running. The corner menu trigger has its own, looser
// test in refreshReaderServices and stays usable while pages turn by themselves.
bool ComicReadPage::directActionsAllowed() const
{
    const auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>();
    return configuration_ && !isZoomed_ && !controller_->isLoading && !controller_->menuVisible
           && !controller_->autoPageTurnMenuVisible && !controller_->isSegmenting && !(autoTurn && autoTurn->isRunning());
}

// Showing the first page alone has a meaning only with spreads, so in single-page view that action
// becomes none and the gesture does nothing.
ReaderSwipeAction ComicReadPage::usableAction(ReaderSwipeAction action) const
{
    return action == ReaderSwipeAction::firstPageSolo && !controller_->isLandscape() ? ReaderSwipeAction::none : action;
}

void ComicReadPage::refreshReaderServices()
{
    if (!swipeGesture_) {
        return; // still being built
    }
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // True only with a main controller, so testing it first also keeps the calls on main below
    // from reaching a null pointer.
    const bool prefs = main && MainController::hasCachedPrefs();
    if (prefs) {
        swipeGesture_->setActions(usableAction(main->readerSwipeUpAction()), usableAction(main->readerSwipeDownAction()));
    }
    hotCorners_->refresh(prefs && main->readerHotCornersEnabled() && directActionsAllowed());
    hotCorners_->raise();
    // Effects count as reduced unless the setting is the text "false", so a missing setting means
    // reduced.
    const bool reduce =
        MainController::cachedPreference(QStringLiteral("reduceVisualEffects"), QStringLiteral("true")) != QLatin1String("false");
    cornerTrigger_->setEnabledTrigger(configuration_ && !isZoomed_ && !controller_->isSegmenting && !controller_->menuVisible
                                          && !controller_->autoPageTurnMenuVisible,
                                      reduce);
    if (autoPageTurnMenu_) {
        autoPageTurnMenu_->setGeometry(rect());
        autoPageTurnMenu_->setMenuVisible(controller_->autoPageTurnMenuVisible, reduce);
        autoPageTurnMenu_->raise();
    }
    if (auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        // Passes the reader as owner, as when it was attached, after a possible change between
        // pages and strip.
        autoTurn->refreshReaderMode(this);
    }
}

// Carries out an action chosen by a swipe or a hot corner. Only the bookmark and first-page
// changes are awaited; the other actions are started and the task ends.
QCoro::Task<> ComicReadPage::swipeAction(ReaderSwipeAction action)
{
    switch (action) {
    case ReaderSwipeAction::none:
        break;
    case ReaderSwipeAction::bookmark:
        co_await controller_->toggleBookmark();
        break;
    case ReaderSwipeAction::firstPageSolo:
        // Tested again here, since an action can arrive without having passed through
        // usableAction.
        if (controller_->isLandscape()) {
            co_await controller_->setFirstPageSolo(!controller_->firstPageSolo);
        }
        break;
    case ReaderSwipeAction::leave:
        if (onLeave) {
            // Leaving can close this page, so nothing of it may be used after this call.
            onLeave();
        }
        break;
    case ReaderSwipeAction::menu:
        controller_->showMenu();
        break;
    case ReaderSwipeAction::toc:
        // Detached, because showToc lasts until the sheet is closed and the gesture should not
        // wait for that.
        launchDetached(showToc(), QStringLiteral("comic contents"));
        break;
    case ReaderSwipeAction::previous:
        animatedPrevPage();
        break;
    case ReaderSwipeAction::next:
        animatedNextPage();
        break;
    }
}

void ComicReadPage::showFailure()
{
    // sync calls this at each change after a failure; the page is built once and later calls
    // return here.
    if (failure_) {
        return;
    }
    loading_->hide();
    if (pageView_) {
        pageView_->hide();
    }
    failure_ = new QWidget(this);
    failure_->setObjectName(QStringLiteral("comicLoadFailed"));
    // The fill makes the failure page opaque, so nothing beneath it shows through.
    failure_->setAutoFillBackground(true);
    QPalette palette = failure_->palette();
    palette.setColor(QPalette::Window, controller_->backgroundColor);
    failure_->setPalette(palette);
    auto* column = new QVBoxLayout(failure_);
    auto* text = new QLabel(S::texts().loadFailed() + QStringLiteral(": ") + initError_.value_or(QString()), failure_);
    text->setObjectName(QStringLiteral("comicLoadFailedText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    auto* exit = new QPushButton(S::texts().leave(), failure_);
    exit->setObjectName(QStringLiteral("comicLoadFailedExit"));
    connect(exit, &QPushButton::clicked, this, [this] {
        if (onLeave) {
            onLeave();
        }
    });
    column->addStretch(1);
    column->addWidget(text);
    column->addWidget(exit, 0, Qt::AlignCenter);
    column->addStretch(1);
    failure_->setGeometry(rect());
    failure_->show();
    failure_->raise();
}

// ---- scroll strips ----------------------------------------------------------------------

ComicScrollView* ComicReadPage::buildScrollView(bool vertical)
{
    ComicReadPageController* c = controller_;
    // The strip asks this model whenever it needs a count, an offset or an item, so changes in the
    // controller show at the next refresh without a new strip. Items are source images here, not
    // virtual pages.
    ComicScrollView::Model model;
    model.count = [c] { return static_cast<int>(c->imagePaths.size()); };
    model.offsetOf = [c](int i) { return c->cumulativeOffset(i); };
    model.itemAt = [c](double offset) { return c->estimateItemAtOffset(offset); };
    const QPointer<ComicReadPage> self(this);
    model.item = [c, vertical, self](int i) {
        ComicScrollView::Item item;
        item.path = c->pageSourcePath(i);
        // Until the controller has a screen ratio, 1 is used, so widths do not fall to zero.
        const double ratio = c->devicePixelRatio > 0 ? c->devicePixelRatio : 1.0;
        // The width an item fills: the page width in the vertical strip, and in the horizontal one
        // the item's extent along the strip, which the controller keeps under the name of a
        // height.
        const double extent = vertical ? c->verticalPageWidth : c->getItemHeight(i);
        item.split = vertical && c->shouldSplitImage(i);
        item.leftHalfFirst = !c->isRightToLeft;
        const int width = std::max(1, static_cast<int>(std::ceil(extent * ratio)));
        // A split image needs twice the pixels, as each half fills the width: 600 at ratio 1.5
        // gives 900, and 1800 when split.
        item.fallbackWidth = item.split ? 2 * width : width;
        item.decodeWidth = self ? self->zoomedWidth(item.fallbackWidth) : item.fallbackWidth;
        return item;
    };
    // This captures a copy of the model as it is at this point, so it has to come after model.item
    // is set; placed earlier, the copy would hold an empty function.
    model.estimatedBytes = [c, model](int i) -> qsizetype {
        const ImageDimension d = c->imageDimensions.value(i);
        if (!d.isKnown()) {
            return 0;
        }
        const double w = std::clamp<double>(model.item(i).decodeWidth, 1.0, d.width);
        // Width times scaled height times 4 bytes a pixel: a 1600 by 2400 image decoded 800 wide
        // gives 800 x 1200 x 4 = 3,840,000. The clamp above keeps a larger decode width from
        // counting beyond the image's own size, and an unknown size counts as 0.
        return static_cast<qsizetype>(std::ceil(w * w * d.height / d.width * 4.0));
    };
    model.placeholdersOnly = [c] { return c->isVerticalJumping; };
    model.resampling = [self](int) {
        return self ? self->resamplingConfig() : ResampledImage::Config();
    };
    model.effects = [c] { return c->imageEffects; };
    model.enhancement = [c, self](int i) -> std::optional<EnhancedPageState::Inputs> {
        // No value means the plain picture, either because enhancement is off or because the
        // reader has gone.
        if (!self || !c->waifu2xEnhanceEnabled) {
            return std::nullopt;
        }
        EnhancedPageState::Inputs inputs;
        // A local page is known by its path; a stream page has no file path of its own and gets
        // its key from the controller.
        inputs.key = c->isStream ? c->streamEnhancementKey(i) : QStringLiteral("waifu2x:") + c->imagePaths.value(i);
        inputs.method = parseImageEnhancementMethod(c->imageEnhancementMethod);
        inputs.generation = self->enhancementGeneration();
        inputs.active = true;
        inputs.isScrollMode = true;
        return inputs;
    };
    const auto axis = vertical ? ComicScrollView::Axis::vertical : ComicScrollView::Axis::horizontal;
    // Only the horizontal strip is reversed for right-to-left reading; the vertical one runs
    // downwards in both directions.
    auto* strip = new ComicScrollView(controller_->verticalScrollController(), std::move(model), axis,
                                      !vertical && controller_->isRightToLeft, nullptr, body_);
    strip->onScroll = [this](bool end) {
        // Scrolling changes the page only now and then, so the page is compared before and after;
        // the menu closes on a new page, not on each movement.
        const int before = controller_->lastRead;
        controller_->onVerticalScroll();
        if (controller_->lastRead != before) {
            autoCloseReadMenuForPageTurn();
        }
        if (end) {
            // The pages around the ones on screen, once the strip rests.
            preloadEnhanced();
            preloadStripResampled();
        }
    };
    return strip;
}

// Gives the controller the item sizes that follow from the viewport, then refreshes the strip. It
// has to run after each change of size, split or jump state, because offsets are computed from
// these sizes.
void ComicReadPage::syncScrollView()
{
    ComicScrollView* strip = scrollView();
    if (!strip) {
        return;
    }
    const bool vertical = strip->axis() == ComicScrollView::Axis::vertical;
    const QSize viewport = strip->viewport()->size();
    const double ratio = devicePixelRatioF();
    if (vertical) {
        const double w = controller_->verticalScrollPageWidth(viewport.width());
        const bool doubled = controller_->effectiveSplitPage() && !controller_->smartSplit;
        // A guess for images not measured yet: width 600 gives 840. A split applied to every image
        // doubles it to 1680 for the two halves; under smart split only some images are split, so
        // the single height is used.
        controller_->setDefaultItemHeight(1.4 * w * (doubled ? 2.0 : 1.0), ratio, w);
        strip->setPageWidth(w);
    } else {
        // The same proportion turned round for the horizontal strip: a viewport 700 high gives
        // items about 500 wide.
        controller_->setDefaultItemHeight(viewport.height() / 1.4, ratio, viewport.height());
    }
    // During a jump nothing beyond the viewport is kept ready, as the pages passed on the way
    // would be loaded for nothing; otherwise it is two viewports' length.
    strip->setCacheExtent(controller_->isVerticalJumping ? 0.0 : 2.0 * (vertical ? viewport.height() : viewport.width()));
    controller_->targetWidth = static_cast<int>(std::ceil(controller_->verticalPageWidth * ratio));
    strip->refresh();
}

void ComicReadPage::precacheIfMoved()
{
    if (!configuration_ || scrollView() || precachedAt_ == controller_->lastRead) {
        return;
    }
    // Noted before the work starts, so the syncs that arrive while it runs on the same page do not
    // start it again.
    precachedAt_ = controller_->lastRead;
    // The width the page items ask for, before the precache reads it.
    targetWidth(false);
    preloadResampled();
    launchDetached(precache_->precacheAroundCurrentPage(), QStringLiteral("comic precache"));
}

// ---- contents, bookmarks and splicing ----------------------------------------------------

QCoro::Task<> ComicReadPage::showToc()
{
    // The guarded pointer lives in the coroutine's frame and is tested after the wait, as the
    // reader can close while the contents are read.
    QPointer<ComicReadPage> self(this);
    co_await controller_->updateToc();
    if (!self) {
        co_return;
    }
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().readerNavigation();
    options.heightFactor = 0.9;
    options.builder = [self]() -> QWidget* {
        auto* panel = new ComicNavigationPanel(self->controller_);
        panel->onJump = [self](int page) {
            if (!self) {
                return;
            }
            // The panel already gives a pager index, a spread in two-page view, so it is passed on
            // without conversion.
            self->controller_->jumpToPage(page);
            if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(self)) {
                sheet->close();
            }
        };
        return panel;
    };
    co_await DefaultModalBottomSheet::show(std::move(options));
}

// Joins the page being read with the one before or after it. The controller decides which image
// goes left and which right; the task returned may end without a picture.
QCoro::Task<std::optional<QByteArray>> ComicReadPage::splicePage(bool withPrevious)
{
    const ComicReadPageController::SplicePair pair = controller_->splicePair(withPrevious);
    return combineComicImages(QPointer<ComicReadPage>(this), pair.left, pair.right, std::nullopt);
}

void ComicReadPage::showSpliceSheet()
{
    const S& texts = S::texts();
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = texts.splicePage();
    // Turns a height of 150 pixels into a share of the page: 600 gives 0.25, a page lower than 150
    // is held at 1, and a page without height falls back to 0.3.
    options.heightFactor = height() > 0 ? std::min(1.0, 150.0 / height()) : 0.3;
    const QPointer<ComicReadPage> self(this);
    options.builder = [self, texts]() -> QWidget* {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setSpacing(10);
        const auto offer = [self, layout, row](const QString& text, const QString& name, bool withPrevious) {
            auto* button = new QPushButton(text, row);
            button->setObjectName(name);
            // The row is the receiver, so the connection ends with the sheet's content; the reader
            // is guarded separately.
            QObject::connect(button, &QPushButton::clicked, row, [self, withPrevious] {
                if (!self) {
                    return;
                }
                if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(self)) {
                    sheet->close();
                }
                // Without captures, like the opening coroutine: the page and the direction are
                // parameters, which live as long as the coroutine does.
                auto run = [](QPointer<ComicReadPage> page, bool previous) -> QCoro::Task<> {
                    std::optional<QByteArray> png = co_await page->splicePage(previous);
                    // Three things can be missing after the wait: the reader, the picture if
                    // joining failed, and a handler for it. In each case nothing is shown.
                    if (page && png && page->onSpliced) {
                        page->onSpliced(*png);
                    }
                };
                launchDetached(run(self, withPrevious), QStringLiteral("comic splice"));
            });
            layout->addWidget(button);
        };
        // A button is offered only for a neighbour that can be joined, so at the first page the
        // one for the previous page is left out.
        if (self->controller_->canSpliceWithPrevious()) {
            offer(texts.spliceWithPrev(), QStringLiteral("comicSpliceWithPrevious"), true);
        }
        if (self->controller_->canSpliceWithNext()) {
            offer(texts.spliceWithNext(), QStringLiteral("comicSpliceWithNext"), false);
        }
        return row;
    };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("comic splice"));
}

void ComicReadPage::showEditComicStylePage()
{
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().styleEdit();
    options.heightFactor = 0.6;
    const QPointer<ComicReadPage> self(this);
    options.builder = [self]() -> QWidget* {
        // The style page gets the same owner mark that the constructor used to activate the style,
        // so both refer to this reader's activation.
        auto* style = new EditComicStylePage(self->controller_, &self->styleOwner_);
        style->onPresetApplied = [self] {
            if (self) {
                // Handled by the reader and not by the sheet, which knows only the controller; the
                // guard covers a reader that closed meanwhile.
                self->reopenAfterStylePreset();
            }
        };
        return style;
    };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("comic style"));
}
