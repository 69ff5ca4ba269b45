// PdfReadPage: lifecycle, reading time, inputs and the layers over the pages.
#include "app/user_widget/reader_page_jump_button.h"
#include "app/user_page/pdf_read_page.h"

#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/book_style_map.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/ui/reader_menu_icons.h"
#include "app/page_controller/image_reader_reading_time.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/user_page/reader_hot_corners.h"
#include "app/user_widget/auto_page_turn_menu.h"
#include "app/user_widget/pc_reader_corner_menu_trigger.h"
#include "app/user_widget/read_widget/reader_page_number_badge.h"
#include "app/user_widget/read_widget/continuous_reading_button.h"
#include "app/user_widget/read_widget/continuous_reading_turn.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_theme_service.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/read_widget/pdf_page_renderer.h"
#include "app/user_widget/read_widget/simulation/simulated_page_view.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "platform/shared_future.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

using LogOps = DatabaseControllerReadingLogOperations;

namespace {

// Page numbers count from 1 here. Anything outside 1 to totalPages() is ignored, so a book with 0
// pages accepts no number. Nothing is awaited; the coroutine form only gives the page jump button
// the task it expects.
QCoro::Task<> pdfPageJumpTo(QPointer<PdfReadPageController> controller, int number)
{
    if (controller && number >= 1 && number <= controller->totalPages()) {
        controller->goToPageNumber(number);
    }
    co_return;
}

// A stored setting, read synchronously; the fallback before the store is open.
QString preference(const QString& key, const QString& fallback)
{
    return MainController::hasCachedPrefs() ? MainController::cachedPrefs().getString(key).value_or(fallback) : fallback;
}

// Waits for the work the page left behind, then runs its exit step (the sync's run after reading).
QCoro::Task<> syncAfterExit(std::vector<QCoro::Task<>> pending, ReaderExitHook afterReading)
{
    // The tasks are awaited one after another. The first std::exception ends the wait, leaves the
    // later tasks unawaited and skips the hook, so the hook runs only after all the pending work
    // has succeeded.
    try {
        for (QCoro::Task<>& task : pending) {
            co_await std::move(task);
        }
    } catch (const std::exception& error) {
        qWarning("tryAutoSyncAfterBookExit: mode=auto, reason=book_exit_cleanup, error=%s", error.what());
        co_return;
    }
    if (afterReading) {
        co_await afterReading();
    }
}

} // namespace

// Creates the three screens and the layers, then calls build(), which starts the opening. From
// then on the controller's changed signal drives build() again, and that picks the screen to show.
PdfReadPage::PdfReadPage(ReaderPageRequest request, std::shared_ptr<PdfEngine> engine, ReaderExitHook afterReading,
                         QWidget* parent)
    : QWidget(parent), request_(std::move(request)), afterReading_(std::move(afterReading)), controller_(std::make_unique<PdfReadPageController>(std::move(engine)))
{
    setObjectName(QStringLiteral("pdfReadPage"));
    setFocusPolicy(Qt::StrongFocus);
    // Default for leave(), which calls whatever onLeave holds at that moment.
    onLeave = [] { ReaderBookRoute::closeTop(); };
    stack_ = new QStackedLayout(this);
    auto* loading = new QLabel(request_.book.name + QStringLiteral("\n") + S::texts().loading(), this);
    loading->setAlignment(Qt::AlignCenter);
    auto* failed = new QWidget(this);
    failed->setObjectName(QStringLiteral("pdfLoadFailed"));
    auto* failedLayout = new QVBoxLayout(failed);
    auto* bookTitle = new QLabel(request_.book.name, failed);
    auto* exit = new QPushButton(S::texts().leave(), failed);
    connect(exit, &QPushButton::clicked, this, &PdfReadPage::leave);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(exit);
    titleRow->addWidget(bookTitle, 1);
    auto* mark = new QLabel(QStringLiteral("!"), failed);
    mark->setAlignment(Qt::AlignCenter);
    mark->setStyleSheet(QStringLiteral("font-size: 48px; font-weight: bold; color: palette(highlight);"));
    auto* title = new QLabel(S::texts().loadFailed(), failed);
    title->setAlignment(Qt::AlignCenter);
    failure_ = new QLabel(failed);
    failure_->setObjectName(QStringLiteral("pdfLoadFailedText"));
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setWordWrap(true);
    failedLayout->addLayout(titleRow);
    failedLayout->addStretch();
    failedLayout->addWidget(mark);
    failedLayout->addWidget(title);
    failedLayout->addWidget(failure_);
    failedLayout->addStretch();
    reading_ = new QWidget(this);
    reading_->setAutoFillBackground(true);
    // The order fixes the indexes build() switches by: 0 loading, 1 failed, 2 reading.
    stack_->addWidget(loading);
    stack_->addWidget(failed);
    stack_->addWidget(reading_);

    // Lets a jump made in the controller reach the curl view. Without a curl view on screen the
    // call does nothing.
    controller_->simulatedJumpCallback = [this](int page) {
        if (SimulatedPageView* curl = curlView()) {
            curl->jumpToPage(page);
        }
    };
    connect(controller_.get(), &PdfReadPageController::changed, this, &PdfReadPage::build);

    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        main->deactivateBookStyle();
        // The address of styleOwner_ marks this page as the owner of the style; the destructor
        // hands in the same address to take the style back.
        main->activateReaderStyle(request_.book.bookId, false, BookStyleMap::fromJsonObjectText(request_.bookStyle), &styleOwner_,
                                  BookStyleMap::fromJsonObjectText(request_.seriesStyle));
    }

    // Reading time runs from here to closing, whatever the page shows.
    launchDetached(createReadingLog(), QStringLiteral("PDF reading log"));
    // The interval is in milliseconds, while tickSeconds is in seconds.
    readingTimer_.setInterval(ImageReaderReadingTime::tickSeconds * 1000);
    connect(&readingTimer_, &QTimer::timeout, this, [this] { launchDetached(tickReadingTime(), QStringLiteral("PDF reading time")); });
    readingTimer_.start();

    // Separates a passing preview page from a settled one: when the 120 ms run out with the
    // preview still visible, its current page is recorded as settled and the preview is rebuilt.
    previewTimer_.setSingleShot(true);
    previewTimer_.setInterval(120);
    connect(&previewTimer_, &QTimer::timeout, this, [this] {
        if (previewVisible_) {
            previewSettledPage_ = previewPage_;
            previewSettled_ = true;
            rebuildProgressPreview();
        }
    });
    buildLayers();
    // Past either end of the book: its neighbour in the list it was opened from.
    continuousTurn_ = new ContinuousReadingTurn(reading_);
    continuousTurn_->boundary = [this] { return continuousReadingBoundary(); };
    continuousTurn_->outgoing = [this] { return pageView_; };
    // A swipe past the end may not open the neighbouring book while the page is zoomed, still
    // loading or covered by a menu.
    continuousTurn_->canTurn = [this] { return !isZoomed_ && !controller_->isLoading() && !anyMenuShown(); };
    continuousButton_ = new ContinuousReadingButton(reading_);
    cornerTrigger_ = new PcReaderCornerMenuTrigger(reading_, S::texts().tapZoneMenu(), [this] { controller_->showMenu(); });
    hotCorners_ = new ReaderHotCorners(
        [this](ReaderHotCorner corner) {
            const auto* main = ControllerRegistry::instance().tryFind<MainController>();
            // Without a main controller or loaded preferences each corner does nothing.
            const ReaderSwipeAction action =
                main && MainController::hasCachedPrefs() ? main->readerHotCornerAction(corner) : ReaderSwipeAction::none;
            // firstPageSolo counts only in landscape; in portrait the corner is treated as having
            // no action.
            return action == ReaderSwipeAction::firstPageSolo && !controller_->isLandscape() ? ReaderSwipeAction::none : action;
        },
        [this](ReaderSwipeAction action) { launchDetached(swipeAction(action), QStringLiteral("PDF hot corner")); }, reading_);
    if (auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        // The controller keeps this callback, so it holds a QPointer: if the auto turn controller
        // goes first, the answer is simply false.
        controller_->autoPageTurnRunning = [autoTurn = QPointer<AutoPageTurnController>(autoTurn)] {
            return autoTurn && autoTurn->isRunning();
        };
        // A running auto turn puts the hot corners away.
        connect(autoTurn, &AutoPageTurnController::changed, this, &PdfReadPage::updateLayers);
    }
    // Installed on the application, so events bound for child widgets and other windows pass
    // through this page's filter too. The destructor removes it.
    qApp->installEventFilter(this);
    // Must stay last: build() ends in updateLayers(), which uses the button, turn and corner
    // objects made above without checking them for null.
    build();
}

// Cuts the page off from the application and the auto turn first, then gathers the work that has
// to finish after it. That work is handed to a detached coroutine that holds no pointer to the
// page.
PdfReadPage::~PdfReadPage()
{
    qApp->removeEventFilter(this);
    readingTimer_.stop();
    if (auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        // The attached reader's callbacks capture a bare this, so they must be withdrawn before
        // the page is gone.
        autoTurn->detachReader(this);
    }
    std::vector<QCoro::Task<>> pending;
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        pending.push_back(library->getBookList());
    }
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        main->deactivateBookStyleIfCurrent(request_.book.bookId, false, &styleOwner_);
    }
    // The id is there only once a log has been started and stored in readingLog_; without one
    // there is no end time to write.
    if (readingLog_.id) {
        pending.push_back(LogOps::updateReadingLogEndTime(*readingLog_.id));
    }
    // The views go before the controller they draw from.
    releasePageView();
    pageView_ = nullptr;
    controller_->onClose();
    // The end time is among the pending tasks, so afterReading_ runs after the log has been
    // closed.
    launchDetached(syncAfterExit(std::move(pending), afterReading_), QStringLiteral("PDF reader exit"));
}

void PdfReadPage::setClock(std::function<QDateTime()> clock)
{
    // Copied here first, because the next line moves the function away. The page and its
    // controller thus read the same time source.
    clock_ = clock;
    controller_->clock = std::move(clock);
}

bool PdfReadPage::anyMenuShown() const
{
    return controller_->showReadMenu() || controller_->showAutoPageTurnMenu();
}

void PdfReadPage::attachAutoPageTurn()
{
    // Called on each entry into the reading view. The auto turn controller is optional; without it
    // the page works and just has nothing to attach to.
    auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>();
    if (!autoTurn) {
        return;
    }
    AutoPageTurnController::Reader reader;
    // Identifies this reader; the destructor detaches with the same pointer.
    reader.owner = this;
    // The strips turn by a screen, like the keys; there is no frame-by-frame scrolling.
    reader.isContinuous = [] { return false; };
    reader.onNextPage = [this] { launchDetached(pdfNextPage(), QStringLiteral("PDF auto page turn")); };
    reader.onPreviousPage = [this] { launchDetached(pdfPrevPage(), QStringLiteral("PDF auto page turn")); };
    reader.onContinuousAdvance = [](double) { return false; };
    autoTurn->attachReader(std::move(reader));
}

// Static with a guarded pointer, since the page may be closed during the sync. The sync still
// completes then, and only the refresh of the layers is dropped.
QCoro::Task<> PdfReadPage::syncContinuousReading(QPointer<PdfReadPage> page, qint64 bookId, QString documentsPath)
{
    co_await ContinuousReadingService::syncCurrentLocalBook(bookId, documentsPath);
    if (page) {
        page->updateLayers();
    }
}

void PdfReadPage::leave()
{
    if (onLeave) {
        onLeave();
    }
}

// ---- build ----------------------------------------------------------------------------------

void PdfReadPage::startOpening()
{
    // Each opening marks itself as opening before its first wait.
    if (request_.streamBook && request_.streamCloud) {
        // Both the stream book and its cloud are needed to read straight from remote storage.
        launchDetached(controller_->initStreamDirectData(request_.streamCloud, request_.remotePath, request_.remoteFileSize,
                                                         request_.book, *request_.streamBook, request_.entryPage,
                                                         request_.cacheRevision, request_.streamCache),
                       QStringLiteral("PDF opening"));
        return;
    }
    // A stream book without a cloud is opened from filePath instead.
    if (request_.streamBook) {
        launchDetached(controller_->initStreamData(request_.filePath, request_.book, *request_.streamBook, request_.entryPage),
                       QStringLiteral("PDF opening"));
        return;
    }
    // With no stream book at all, the book is a local one found under documentsPath.
    launchDetached(controller_->initData(request_.documentsPath, request_.book, request_.entryPage), QStringLiteral("PDF opening"));
}

// Runs on each change of the controller and must therefore be cheap to repeat. It starts the
// opening if none has begun, then shows the failed, loading or reading screen; each way out
// updates the layers.
void PdfReadPage::build()
{
    // isLoading() is also true before an opening has begun, so isOpening() is what keeps a change
    // during loading from starting a second one. A failed or closed controller is not opened
    // again.
    if (controller_->isLoading() && !controller_->isOpening() && !controller_->errorMessage() && !controller_->isClosed()) {
        startOpening();
    }
    // Tested before the loading state, so an error is shown even if isLoading() still holds.
    if (controller_->errorMessage()) {
        view_ = View::failed;
        failure_->setText(*controller_->errorMessage());
        stack_->setCurrentIndex(1);
        updateLayers();
        return;
    }
    if (controller_->isOpening() || controller_->isLoading()) {
        view_ = View::loading;
        stack_->setCurrentIndex(0);
        updateLayers();
        return;
    }
    // view_ still has its previous value here, so this runs on entering the reading view and not
    // on each change within it. Setting view_ earlier would stop the attachment.
    if (view_ != View::reading) {
        attachAutoPageTurn();
    }
    // Once per page, even if the view leaves reading and comes back.
    if (!continuousSynced_) {
        continuousSynced_ = true;
        launchDetached(syncContinuousReading(QPointer<PdfReadPage>(this), request_.book.bookId, request_.documentsPath),
                       QStringLiteral("continuous reading"));
    }
    view_ = View::reading;
    stack_->setCurrentIndex(2);
    // White is only the start: the theme is resolved asynchronously and replaces it when ready.
    // The flag keeps later changes from resetting the background to white.
    if (!themeApplied_) {
        themeApplied_ = true;
        QPalette background = reading_->palette();
        background.setColor(QPalette::Window, Qt::white);
        reading_->setPalette(background);
        launchDetached(applyReaderTheme(QPointer<PdfReadPage>(this)), QStringLiteral("pdf theme"));
    }
    // The page view is rebuilt only when there is none yet or its configuration differs from the
    // present one; other changes keep the existing view and just refresh the layers.
    if (!configuration_ || !(*configuration_ == configuration())) {
        rebuildPageView();
    }
    updateLayers();
}

// Tests the page twice because it can be destroyed while the theme is being resolved; past the
// co_await only the guarded pointer may be used.
QCoro::Task<> PdfReadPage::applyReaderTheme(QPointer<PdfReadPage> page)
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!page || !main) {
        co_return;
    }
    const Brightness brightness = DesktopTheme::of(page).brightness();
    const ReaderThemeKeys keys = ReaderThemeKeys::pdf();
    const ReaderThemeResolution theme = co_await ReaderThemeService::resolveCurrentTheme(*main, brightness, keys);
    if (!page) {
        co_return;
    }
    QPalette background = page->reading_->palette();
    background.setColor(QPalette::Window, ReaderThemeService::backgroundColor(theme.themeParam));
    page->reading_->setPalette(background);
}

// ---- reading time ---------------------------------------------------------------------------

QString PdfReadPage::dateKey(const QDateTime& moment)
{
    return ImageReaderReadingTime::dateKey(moment);
}

QCoro::Task<> PdfReadPage::createReadingLog(std::optional<QDateTime> moment)
{
    QPointer<PdfReadPage> self(this);
    // An explicit moment wins, then the set clock, then the system time. The fallback is evaluated
    // either way, so a set clock is called even when a moment is given.
    const QDateTime at = moment.value_or(clock_ ? clock_() : QDateTime::currentDateTime());
    const ImageReaderReadingTime::Log log = co_await ImageReaderReadingTime::startLog(request_.book.bookId, request_.book.name, at);
    // The log is created even if the page closes meanwhile; only storing it here needs the page.
    if (self) {
        readingLog_ = log;
    }
}

QCoro::Task<> PdfReadPage::tickReadingTime()
{
    // A loading or failure screen is not reading: a book that fails to open and stays on
    // screen must not gather hours of reading time.
    if (view_ != View::reading) {
        co_return;
    }
    // Guards the assignment after the wait, as the timer's last tick may still be running when the
    // page is destroyed.
    QPointer<PdfReadPage> self(this);
    const QDateTime at = clock_ ? clock_() : QDateTime::currentDateTime();
    // The tick works on a copy and returns the log to hold from then on, so readingLog_ stays
    // unchanged until the wait is over.
    const ImageReaderReadingTime::Log held = readingLog_;
    const ImageReaderReadingTime::Log log = co_await ImageReaderReadingTime::tick(request_.book.bookId, request_.book.name, at, held);
    if (self) {
        readingLog_ = log;
    }
}

// ---- inputs ---------------------------------------------------------------------------------

void PdfReadPage::keyPressEvent(QKeyEvent* event)
{
    // Escape closes an open menu; the page itself is left through the menu's Leave.
    if (event->key() == Qt::Key_Escape && (controller_->showReadMenu() || controller_->showAutoPageTurnMenu())) {
        // The keyboard comes back to the page before the menu hides, not to the next
        // widget in the window's tab order.
        setFocus(Qt::OtherFocusReason);
        // The same call opens the menu from the corner trigger; with a menu open it serves to
        // close it.
        controller_->showMenu();
        return;
    }
    // On the loading and failure screens the arrows are passed on rather than turning pages.
    if (view_ != View::reading) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        // The arrows name a side of the screen, false for left and true for right, not forward or
        // back.
        turnPageFromSide(false);
        break;
    case Qt::Key_Right:
        turnPageFromSide(true);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

// The arrows turn pages as soon as the book shows, without a click first.
void PdfReadPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Focus already inside the page, on a button for instance, is left where it is.
    if (!isAncestorOf(QApplication::focusWidget())) {
        setFocus(Qt::OtherFocusReason);
    }
}

void PdfReadPage::wheelEvent(QWheelEvent* event)
{
    // An ignored wheel event goes on to the parent widget, so a wheel with Ctrl held never turns a
    // page here.
    if (event->modifiers() & Qt::ControlModifier) {
        event->ignore();
        return;
    }
    // In scroll mode the wheel is not a page turn either and is passed on the same way.
    if (controller_->isScrollMode()) {
        event->ignore();
        return;
    }
    // The vertical delta counts first; the horizontal one is used only when the vertical is 0. A
    // delta of (0, -120) gives -120 and calls turnPageFromWheel(true), while (120, 0) gives 120
    // and calls it with false.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (delta != 0) {
        turnPageFromWheel(delta < 0);
    }
    event->accept();
}

void PdfReadPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The page view is sized by hand, so it has to follow each resize. It is null until the first
    // rebuild.
    if (pageView_) {
        pageView_->setGeometry(reading_->rect());
    }
    // Strictly wider than high: 800 by 800 does not count as wide.
    controller_->setWindowWide(width() > height());
    updateLayers();
}

// ---- layers ---------------------------------------------------------------------------------

void PdfReadPage::buildLayers()
{
    const S& texts = S::texts();
    // The layers are plain children of reading_ outside any layout; updateLayers() gives them
    // their place, visibility and stacking.
    pageNumber_ = makeReaderPageNumberBadge(reading_, QStringLiteral("pdfPageNumber"));
    bookmarkIndicator_ = new QLabel(reading_);
    bookmarkIndicator_->setObjectName(QStringLiteral("pdfBookmarkIndicator"));
    // Clicks on the bookmark strip reach the page beneath it.
    bookmarkIndicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    bookmarkIndicator_->setFixedSize(18, 30);
    bookmarkIndicator_->setStyleSheet(QStringLiteral("background: rgb(220, 60, 60);"));

    jumpBackButton_ = new QPushButton(texts.jumpBack(), reading_);
    jumpBackButton_->setObjectName(QStringLiteral("pdfJumpBack"));
    setReaderMenuIcon(*jumpBackButton_, ReaderMenuIcon::jumpBack, Qt::white);
    connect(jumpBackButton_, &QPushButton::clicked, this, [this] { controller_->jumpBack(); });

    menu_ = new QWidget(reading_);
    menu_->setObjectName(QStringLiteral("pdfMenu"));
    auto* column = new QVBoxLayout(menu_);
    column->setContentsMargins(0, 0, 0, 0);
    auto* top = new QWidget(menu_);
    top->setObjectName(QStringLiteral("pdfMenuTop"));
    top->setStyleSheet(QStringLiteral("background: rgb(30, 30, 30); color: white;"));
    auto* topRow = new QHBoxLayout(top);
    auto* leaveButton = new QPushButton(texts.leave(), top);
    leaveButton->setObjectName(QStringLiteral("pdfMenuLeave"));
    connect(leaveButton, &QPushButton::clicked, this, &PdfReadPage::leave);
    menuTitle_ = new QLabel(request_.book.name, top);
    menuPageLabel_ = new QLabel(top);
    menuPageLabel_->setObjectName(QStringLiteral("pdfMenuPage"));
    auto* fullScreen = new QPushButton(texts.fullScreen(), top);
    connect(fullScreen, &QPushButton::clicked, this, [this] {
        if (QWidget* top = window()) {
            top->isFullScreen() ? top->showNormal() : top->showFullScreen();
        }
        // The preview belongs to the menu, so it goes before the menu is closed.
        hideProgressPreview();
        controller_->showMenu();
    });
    auto* close = new QPushButton(texts.close(), top);
    close->setObjectName(QStringLiteral("pdfMenuClose"));
    connect(close, &QPushButton::clicked, this, [this] {
        hideProgressPreview();
        controller_->showMenu();
    });
    const QColor ink(Qt::white);
    setReaderMenuIcon(*leaveButton, ReaderMenuIcon::leave, ink);
    setReaderMenuIcon(*fullScreen, ReaderMenuIcon::fullScreen, ink);
    setReaderMenuIcon(*close, ReaderMenuIcon::close, ink);
    topRow->addWidget(leaveButton);
    topRow->addWidget(menuTitle_, 1);
    topRow->addWidget(menuPageLabel_);
    topRow->addWidget(fullScreen);
    topRow->addWidget(close);

    auto* bottom = new QWidget(menu_);
    bottom->setObjectName(QStringLiteral("pdfMenuBottom"));
    bottom->setStyleSheet(QStringLiteral("background: rgb(30, 30, 30); color: white;"));
    auto* bottomColumn = new QVBoxLayout(bottom);
    auto* sliderRow = new QHBoxLayout;
    // Must exist before sliderConfig() runs, which puts it into the configuration. updateLayers()
    // later moves the slider through this object.
    sliderValue_ = new ReaderProgressValue(this);
    slider_ = new ReaderProgressSlider(sliderConfig(), bottom);
    slider_->setObjectName(QStringLiteral("pdfProgressSlider"));
    slider_->setAccessibleName(texts.readProgress());
    sliderRow->addWidget(slider_, 1);

    auto* toolRow = new QHBoxLayout;
    // Appends a button to the tool row and returns it for connecting, so the order of the calls
    // below is the order on screen.
    const auto tool = [bottom, toolRow, ink](const QString& name, const QString& label, ReaderMenuIcon icon) {
        auto* button = new QPushButton(label, bottom);
        button->setObjectName(name);
        setReaderMenuIcon(*button, icon, ink);
        toolRow->addWidget(button);
        return button;
    };
    connect(tool(QStringLiteral("pdfToc"), texts.toc(), ReaderMenuIcon::contents), &QPushButton::clicked, this, &PdfReadPage::showToc);
    connect(tool(QStringLiteral("pdfStyleEdit"), texts.styleEdit(), ReaderMenuIcon::styleEdit), &QPushButton::clicked, this, &PdfReadPage::showEditPdfStylePage);
    connect(tool(QStringLiteral("pdfAutoPageTurn"), texts.autoPageTurn(), ReaderMenuIcon::autoPageTurn), &QPushButton::clicked, this,
            [this] { controller_->openAutoPageTurnMenu(); });
    connect(tool(QStringLiteral("pdfSplicePage"), texts.splicePage(), ReaderMenuIcon::splice), &QPushButton::clicked, this, &PdfReadPage::showSplicePageDialog);
    // The stretch pushes the bookmark and page jump buttons to the far end of the row.
    toolRow->addStretch(1);
    bookmarkButton_ = tool(QStringLiteral("pdfBookmarkToggle"), texts.bookmark(), ReaderMenuIcon::bookmark);
    // A click flips the check mark at once, before the bookmark is stored; updateLayers() then
    // sets it from the controller's actual state.
    bookmarkButton_->setCheckable(true);
    connect(bookmarkButton_, &QPushButton::clicked, this, [this] { launchDetached(toggleBookmark(), QStringLiteral("PDF bookmark")); });
    ReaderPageJumpButton::Config jump;
    // The controller counts pages from 0 and the button from 1: currentPage() 4 is offered as 5,
    // and pdfPageJumpTo() takes numbers in that same form.
    jump.currentPage = [this] { return controller_->currentPage() + 1; };
    jump.totalPages = [this] { return controller_->totalPages(); };
    jump.onJump = [this](int number) { return pdfPageJumpTo(QPointer<PdfReadPageController>(controller_.get()), number); };
    pageJump_ = new ReaderPageJumpButton(std::move(jump), bottom);
    pageJump_->setObjectName(QStringLiteral("pdfPageJump"));
    toolRow->addWidget(pageJump_);
    bottomColumn->addLayout(sliderRow);
    bottomColumn->addLayout(toolRow);

    // updateLayers() finds the bars by position, top at 0 and bottom at 2 with the stretch between
    // them, so a widget added here shifts those indexes.
    column->addWidget(top);
    column->addStretch(1);
    column->addWidget(bottom);
    menu_->hide();

    // Without an auto turn controller autoPageTurnMenu_ is not created, which is why
    // updateLayers() tests it.
    if (auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        autoPageTurnMenu_ = new AutoPageTurnMenu(*autoTurn, [this] { controller_->switchAutoPageTurnMenuToReadMenu(); }, nullptr, reading_);
        autoPageTurnMenu_->setObjectName(QStringLiteral("pdfAutoPageTurnMenu"));
    }
}

// Takes a fresh snapshot of the controller's state. updateLayers() asks for a new one each time
// the slider is not being dragged, so page count, direction and chapter buttons follow the book.
ReaderProgressSlider::Config PdfReadPage::sliderConfig()
{
    ReaderProgressSlider::Config config;
    config.controller = sliderValue_;
    config.value = controller_->progressSlider();
    // A right-to-left book runs the slider backwards, except in vertical scrolling, where there is
    // no sideways direction to follow.
    config.reversed = controller_->settings().rtl && controller_->settings().readMode != PdfReadMode::verticalScroll;
    config.pageCount = controller_->totalPages();
    config.semanticLabel = S::texts().readProgress();
    QPointer<PdfReadPage> self(this);
    config.onChangeStart = [self](double fraction) {
        if (self) {
            self->showProgressPreview(fraction);
        }
    };
    // Pressing and dragging only show the preview; the book itself moves in onChangeEnd, when the
    // drag is over.
    config.onChanged = config.onChangeStart;
    config.onChangeEnd = [self](double fraction) {
        if (self) {
            self->jumpPdfProgress(fraction);
        }
    };
    config.rangeBuilder = [self]() -> std::optional<ReaderProgressRange> {
        return self ? std::optional<ReaderProgressRange>(self->controller_->progressBarRange()) : std::nullopt;
    };
    // The chapter callbacks are set only when there is a chapter to go to on that side; otherwise
    // they stay empty.
    if (controller_->chapterTargetPage(false)) {
        config.onPreviousChapter = [self] {
            if (self) {
                self->controller_->goToChapter(false);
            }
        };
    }
    if (controller_->chapterTargetPage(true)) {
        config.onNextChapter = [self] {
            if (self) {
                self->controller_->goToChapter(true);
            }
        };
    }
    return config;
}

// Brings the layers in line with the controller and the current view. It also runs on the loading
// and failure screens, where ready is false and hides what belongs to reading.
void PdfReadPage::updateLayers()
{
    const bool ready = view_ == View::reading;
    const int total = controller_->totalPages();
    // Pages are shown from 1: currentPage() 0 of 12 reads "1 / 12".
    const QString pageText = QStringLiteral("%1 / %2").arg(controller_->currentPage() + 1).arg(total);
    const bool anyMenu = anyMenuShown();
    const bool shown = ready && controller_->showReadMenu();
    pageNumber_->setText(pageText);
    // The badge must take the size of its new text before it is centred. In an 800 by 600 area a
    // badge of 60 by 20 lands at x 370 and y 564.
    pageNumber_->adjustSize();
    pageNumber_->move((reading_->width() - pageNumber_->width()) / 2, reading_->height() - 16 - pageNumber_->height());
    pageNumber_->setVisible(ready && controller_->settings().showPageNumber && !anyMenu);
    pageNumber_->raise();

    // The inset is 3.5 percent of the width: at 800 it is 28, so the 18 wide strip sits at x 754.
    const int inset = static_cast<int>(reading_->width() * 0.035);
    bookmarkIndicator_->move(reading_->width() - inset - bookmarkIndicator_->width(), 0);
    bookmarkIndicator_->setVisible(ready && controller_->currentBookmarkPage().has_value());
    bookmarkIndicator_->raise();

    menu_->setGeometry(reading_->rect());
    menu_->setVisible(shown);
    // Lays the bars out now instead of on a later event, because the mask below reads their
    // geometry.
    menu_->layout()->activate();
    // The bars take input; the middle passes it on to the page.
    const QRegion bars = QRegion(menu_->layout()->itemAt(0)->geometry()) + QRegion(menu_->layout()->itemAt(2)->geometry());
    // While the bars have no area yet, the mask is left as it was.
    if (!bars.isEmpty()) {
        menu_->setMask(bars);
    }
    menuPageLabel_->setText(pageText);
    sliderValue_->setValue(controller_->progressSlider());
    // A drag keeps the configuration it began with; the new one follows at the next update after
    // it ends.
    if (!slider_->dragging()) {
        slider_->setConfig(sliderConfig());
    }
    bookmarkButton_->setChecked(controller_->currentBookmarkPage().has_value());
    pageJump_->refresh();
    menu_->raise();
    if (autoPageTurnMenu_) {
        autoPageTurnMenu_->setGeometry(reading_->rect());
        // Effects are reduced unless the stored text is exactly "false"; a missing setting counts
        // as "true".
        autoPageTurnMenu_->setMenuVisible(ready && controller_->showAutoPageTurnMenu(),
                                          preference(QStringLiteral("reduceVisualEffects"), QStringLiteral("true")) != QLatin1String("false"));
        autoPageTurnMenu_->raise();
    }
    if (!shown && previewStrip_) {
        hideProgressPreview();
    } else if (previewStrip_) {
        previewStrip_->raise();
    }

    // Present while few pages have passed since the jump; usable only with the menu open.
    jumpBackButton_->adjustSize();
    jumpBackButton_->move(static_cast<int>(reading_->width() * 0.035), 20);
    jumpBackButton_->setVisible(ready && controller_->jumpCount() <= 15 && shown && controller_->jumpCount() <= 10);
    jumpBackButton_->raise();

    const auto* main = ControllerRegistry::instance().tryFind<MainController>();
    const auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>();
    const bool autoRunning = autoTurn && autoTurn->isRunning();
    // The turn into a neighbouring book follows the reading mode: vertical scrolling uses the
    // vertical axis and is never reversed, the other modes are horizontal and reversed for
    // right-to-left books.
    continuousTurn_->axis = controller_->settings().readMode == PdfReadMode::verticalScroll ? Qt::Vertical : Qt::Horizontal;
    continuousTurn_->reverse = controller_->settings().rtl && controller_->settings().readMode != PdfReadMode::verticalScroll;
    continuousButton_->setBoundary(ready ? continuousReadingBoundary() : std::nullopt);
    continuousButton_->setMenuVisible(anyMenu);
    continuousButton_->setWideLayout(main && main->screenState() == ScreenStates::large);
    // Lifts the button clear of the page number when that is switched on.
    continuousButton_->setBottomOffset(controller_->settings().showPageNumber ? 24 : 0);
    continuousButton_->refresh();
    const bool cornersOn = preference(QStringLiteral("readerHotCornersEnabled"), QString()) == QLatin1String("true");
    // The corners work only on the bare page: with a menu open, during loading or while auto turn
    // runs they are put away.
    hotCorners_->refresh(ready && cornersOn && !controller_->isLoading() && !anyMenu && !autoRunning);
    // raise() lifts a widget above its siblings, so the order of these calls is the stacking
    // order; here the hot corners end up above the button and the menus.
    continuousButton_->raise();
    hotCorners_->raise();
    refreshPageTools();
}
