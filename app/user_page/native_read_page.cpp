/*
 * Shows one book for reading and ties its widget layers to two shared controllers, one for the
 * menu state and one for the book itself. The constructor builds the layers that need no session
 * and starts the preparation; once that is done, the page sends its size to the book controller,
 * and the view is built when a session appears. State then flows one way: a change in either
 * controller calls rebuild, which pushes the new values into the layers, while input from keys,
 * taps, swipes and menus runs as actions whose failures end in a toast and a banner. Coroutines
 * hold the page by QPointer and check it after a suspension, because the page can be deleted at
 * any await. Closing is one shared run that waits for the preparation and can finish without the
 * page.
 */
#include "app/user_page/native_read_page.h"

#include "app/user_widget/stream_novel_comic_hint.h"

#include "app/errors/reader_error_text.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "platform/preferences_store.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/service/page_turn_sound_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_keep_screen_on_service.h"
#include "app/service/reader_system_ui_service.h"
#include "app/service/reader_pages.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/ui/reader_loading_overlay.h"
#include "app/user_page/reader_page_turn_keyboard_listener.h"
#include "app/user_page/reader_hot_corners.h"
#include "app/user_page/reader_swipe_gesture.h"
#include "app/user_widget/auto_page_turn_menu.h"
#include "app/user_widget/pc_reader_corner_menu_trigger.h"
#include "app/user_widget/pc_reader_menu_overlay.h"
#include "app/user_widget/reader_bottom_actions.h"
#include "app/user_widget/read_widget/native_reader_info_bar.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/user_widget/read_widget/reader_footnote_bubble.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_page_transition/native_page_transition_painter.h"
#include "reader_core/src/layout/reader_page_transition/native_page_turn_controller.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/layout/reader_session/native_reader_view_session.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_frame_canvas.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

// Paints the running page turn over the view; it takes no input.
class TransitionLayer : public QWidget {
public:
    // The turn controller is asked for through a function at each paint, since it is made only at
    // the first turn and this layer exists before that.
    TransitionLayer(std::function<const NativePageTurnController*()> turn, QWidget* parent)
        : QWidget(parent), turn_(std::move(turn))
    {
        // Taps and drags pass through to the view below, so a drag that drives the turn keeps
        // reaching the view while this layer covers it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("native-reader-transition"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const NativePageTurnController* turn = turn_();
        if (!turn || !turn->currentScene()) {
            return;
        }
        QPainter painter(this);
        NativePageTransitionPainter::paintFrame(painter, QSizeF(size()), devicePixelRatioF(), turn->transitionState(),
                                                canvas_);
    }
    // The page hides this layer as soon as the turn has no scene, so the canvas holds its frames
    // only while a turn is shown.
    void hideEvent(QHideEvent*) override { canvas_.release(); }

private:
    std::function<const NativePageTurnController*()> turn_;
    SimulatedFrameCanvas canvas_;
};

} // namespace

// The fallback serves two cases: the preferences are not cached yet, or they are cached and the
// key has no value.
QString NativeReadPage::setting(const QString& key, const QString& fallback)
{
    return MainController::hasCachedPrefs() ? MainController::cachedPrefs().getString(key).value_or(fallback) : fallback;
}

// Only the stored text "false" turns full motion on. A missing key or any other text counts as
// reduced.
bool NativeReadPage::reduceMotion()
{
    return setting(QStringLiteral("reduceVisualEffects"), QStringLiteral("true")) != QLatin1String("false");
}

// The page is made without a parent, so the caller has to take ownership. The request is only
// read, while the exit hook is moved into the page's arguments.
QWidget* NativeReadPage::fromRequest(const ReaderPageRequest& request, ReaderExitHook afterReading)
{
    Arguments arguments;
    arguments.book = request.book;
    arguments.bookPath = request.filePath;
    arguments.savedLocation = request.location;
    arguments.targetLocation = request.targetLocation;
    arguments.documentsPath = request.documentsPath;
    arguments.seriesStyle = request.seriesStyle;
    arguments.streamBook = request.streamBook;
    arguments.coverPath = request.coverPath;
    arguments.afterReading = std::move(afterReading);
    return new NativeReadPage(std::move(arguments));
}

// The order matters: the controls exist before the book controller, which gets a raw pointer to
// them, and the menus, loading layer and banner exist before the preparation starts, since rebuild
// uses them without a null check.
NativeReadPage::NativeReadPage(Arguments arguments, NativeReadPageServices services, QWidget* parent)
    : QWidget(parent), arguments_(std::move(arguments))
{
    setObjectName(QStringLiteral("nativeReadPage"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    // The default way out closes the top route. It is a replaceable member that leaveRun calls
    // once the book has closed.
    onPop = [] { ReaderBookRoute::closeTop(); };
    // The page's own address is part of the tag, so two live pages on the same book differ: book 7
    // at address 0x1a2b gives native_reader_7_1a2b.
    tag_ = QStringLiteral("native_reader_%1_%2")
               .arg(arguments_.book.bookId)
               .arg(QString::number(reinterpret_cast<quintptr>(this), 16));

    // Paired with leaveReader in the destructor, with the page's address naming the reader in both
    // calls.
    ReaderKeepScreenOnService::instance().enterReader(this);
    controls_ = std::make_shared<ReadPageController>();
    connect(controls_.get(), &ReadPageController::changed, this, [this] {
        const ReadPageController& c = *controls_;
        ReaderSystemUiService::setReaderMenuVisible(
            this, c.showReadMenu || c.showTtsMenu || c.showAutoPageTurnMenu || c.showSearchMenu);
    });
    NativeReadPageController::Inputs inputs;
    inputs.book = arguments_.book;
    inputs.streamBook = arguments_.streamBook;
    inputs.bookPath = arguments_.bookPath;
    inputs.documentsPath = arguments_.documentsPath;
    inputs.savedLocation = arguments_.savedLocation;
    inputs.targetLocation = arguments_.targetLocation;
    inputs.seriesStyle = arguments_.seriesStyle;
    inputs.coverPath = arguments_.coverPath;
    inputs.controls = controls_.get();
    controller_ = std::make_shared<NativeReadPageController>(std::move(inputs), std::move(services));
    connect(controller_.get(), &NativeReadPageController::changed, this, &NativeReadPage::rebuild);
    connect(controls_.get(), &ReadPageController::changed, this, &NativeReadPage::rebuild);

    keys_ = new ReaderPageTurnKeyboardListener(this);
    // The arrows follow the reading direction. In a left-to-right book rightToLeft() is false, so
    // the left arrow calls turn(false) and goes back; in a right-to-left book the same key calls
    // turn(true) and goes forward.
    keys_->onLeftArrow = [this] { turn(rightToLeft()); };
    keys_->onRightArrow = [this] { turn(!rightToLeft()); };
    keys_->onWheelUp = [this] { turn(false); };
    keys_->onWheelDown = [this] { turn(true); };
    // The scrolled flow scrolls by the wheel in the view instead.
    keys_->wheelTurns = [this] { return !scrolled(); };
    // This covers the time before the view exists. buildView attaches the same listener to the
    // view, which then takes the keyboard focus.
    keys_->attach(this);

    buildMenu();
    buildSpeechMenu();
    buildBars();
    loading_ = ReaderLoadingOverlay::forBook(arguments_.documentsPath, arguments_.book.bookId, arguments_.streamBook,
                                             arguments_.book.name, arguments_.coverPath, this);
    banner_ = new QFrame(this);
    banner_->setObjectName(QStringLiteral("native-reader-error-banner"));
    banner_->setAutoFillBackground(true);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(16, 16, 16, 16);
    bannerText_ = new QLabel(banner_);
    bannerText_->setWordWrap(true);
    bannerRow->addWidget(bannerText_, 1);
    auto* exit = new QPushButton(S::texts().leave(), banner_);
    exit->setObjectName(QStringLiteral("native-reader-error-exit"));
    connect(exit, &QPushButton::clicked, this, [this] { launchDetached(leave(), QStringLiteral("leaving the reader")); });
    bannerRow->addWidget(exit);
    banner_->hide();

    infoTimer_.setInterval(infoRefreshSeconds * 1000);
    connect(&infoTimer_, &QTimer::timeout, this,
            [this] { launchDetached(refreshInfo(QPointer<NativeReadPage>(this)), QStringLiteral("reader battery")); });
    infoTimer_.start();
    // A single shot that its own handler arms again, so the delay to the next tick is worked out
    // anew each time.
    clockTimer_.setSingleShot(true);
    connect(&clockTimer_, &QTimer::timeout, this, [this] {
        clock_ = QDateTime::currentDateTime();
        refreshBars();
        scheduleClockTick();
    });
    scheduleClockTick();

    // Started last, because a QCoro task runs at once up to its first suspension and may already
    // touch the page. The future is shared so that the closing run can wait for it too.
    preparation_ = share(prepareRun(QPointer<NativeReadPage>(this)));
    launchDetached(refreshInfo(QPointer<NativeReadPage>(this)), QStringLiteral("reader battery"));
}

// Callbacks that hold a raw pointer to the page are cut first, then the book is closed. The view,
// the selection menu and the turn controller are destroyed here in the body, while the members
// they refer to still exist.
NativeReadPage::~NativeReadPage()
{
    if (auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        autoTurn->detachReader(this);
    }
    ReaderKeepScreenOnService::instance().leaveReader(this);
    // From here on rebuild, sendViewport and report return at once, so signals raised during the
    // teardown below no longer touch the layers.
    disposed_ = true;
    infoTimer_.stop();
    clockTimer_.stop();
    clearTransition();
    if (pageTurn_) {
        pageTurn_->dispose();
    }
    dismissFootnote();
    // The book closes even when the page went without leaving; the controllers live on in
    // the closing run until it has saved the place.
    SharedFuture<void> closed = close();
    // The run gets copies of the future, the flag and the hook, as it usually resumes after the
    // page has been destroyed.
    launchDetached(afterClose(closed, arguments_.streamBook.has_value(), arguments_.afterReading),
                   QStringLiteral("closing the reader"));
    delete view_;
    view_ = nullptr;
    delete selectionMenu_;
    pageTurn_.reset();
}

// ---- preparation and closing -----------------------------------------------------------

QCoro::Task<> NativeReadPage::prepareRun(QPointer<NativeReadPage> self)
{
    try {
        // A local owner keeps the controller alive through the await even if the page is deleted
        // meanwhile.
        std::shared_ptr<NativeReadPageController> controller = self->controller_;
        co_await controller->initialize();
        if (!self || self->gone()) {
            co_return;
        }
        const QString key = ReaderSpeechSessionController::keyFor(self->arguments_.book.bookId, self->arguments_.streamBook);
        co_await ReaderSpeechSessionController::instance().prepareForBook(key);
        if (!self || self->gone()) {
            co_return;
        }
        co_await ReaderSystemUiService::enterReaderFullscreen(self.data());
        if (!self || self->gone()) {
            co_return;
        }
        // Opens the gate in sendViewport. The rebuild that follows queues the first viewport, so
        // the book controller gets no size before speech and full screen have been dealt with.
        self->prepared_ = true;
        self->rebuild();
        co_await syncContinuousReading(self);
        if (!self || self->gone()) {
            co_return;
        }
        self->attachAutoPageTurn();
        // Once per page, for a remote book that may be a comic: the hint.
        if (self->arguments_.streamBook && self->controller_->session() && self->isVisible()) {
            NativeReaderSession* session = self->controller_->session();
            // The map is ordered by key, so begin() is the lowest visible entry: with 4 and 5 on
            // screen the check gets the document of 4, and with nothing visible it gets null.
            const std::map<int, const ReaderDocument*> shown = session->visibleDocuments();
            co_await checkStreamNovelComic(self.data(), true, *session->publication(),
                                           shown.empty() ? nullptr : shown.begin()->second);
        }
    } catch (...) {
        if (self) {
            self->report(std::current_exception());
        }
    }
}

// Everyone who closes shares one run. After leave() has finished and the page is popped, the
// destructor calls this again and gets the same completed future instead of closing the book
// twice.
SharedFuture<void> NativeReadPage::close()
{
    if (closing_) {
        return *closing_;
    }
    SharedFuture<void> run = share(shutdownRun(this, preparation_, controller_, controls_));
    closing_ = run;
    // The number ties the watcher below to its own run. If run 1 fails but the count already
    // stands at 2, the watcher of run 1 leaves closing_ alone and the newer run is not forgotten.
    const int attempt = ++closeAttempt_;
    // A failed run is forgotten, so the next close tries again.
    QPointer<NativeReadPage> self(this);
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine frame. Captures would live in the temporary lambda and be gone after the first
    // suspension.
    launchDetached(
        [](QPointer<NativeReadPage> self, SharedFuture<void> run, int attempt) -> QCoro::Task<> {
            try {
                co_await run;
            } catch (...) {
                if (self && self->closeAttempt_ == attempt) {
                    self->closing_.reset();
                }
            }
        }(self, run, attempt),
        QStringLiteral("reader close watch"));
    return run;
}

// Static, so that it can outlive the page: owner is only passed on as an identity and never
// dereferenced. The controls are not used in the body, but the parameter keeps them alive for the
// controller, which holds a raw pointer to them.
QCoro::Task<> NativeReadPage::shutdownRun(const void* owner, SharedFuture<void> preparation,
                                          std::shared_ptr<NativeReadPageController> controller,
                                          std::shared_ptr<ReadPageController> controls)
{
    // The page itself may be gone by now; it only names the owner of shared services.
    try {
        // Closing waits for the start to end, so the book is not closed in the middle of its own
        // initialization.
        co_await preparation;
    } catch (...) {
        // A failed start was reported; the book still closes.
    }
    co_await controller->run([]() -> QCoro::Task<> { co_return; });
    if (auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        autoTurn->detachReader(owner);
    }
    // Speech may go on without the page: then the publication stays open for it.
    bool keepSpeaking = false;
    // Held by QPointer because the session controller could be destroyed during the awaits below;
    // it is tested again before the exit is finished.
    QPointer<ReaderSpeechSessionController> speech = ControllerRegistry::instance().tryFind<ReaderSpeechSessionController>();
    if (speech) {
        const auto* main = ControllerRegistry::instance().tryFind<MainController>();
        // Without a main controller to ask, speech is allowed to go on.
        const bool goOn = main ? main->continueReadingAfterExit() : true;
        // This has to be settled before the close, since the answer decides what the close is
        // told: with speech going on it gets false.
        keepSpeaking = co_await speech->beginReaderExit(controller->styleOwner(), goOn);
    }
    // The failure is stored rather than handled in the catch block, because C++ does not allow
    // co_await inside a handler and the speech exit still has to be awaited.
    std::exception_ptr closeFailure;
    try {
        SharedFuture<void> closed = controller->close(!keepSpeaking);
        co_await closed;
    } catch (...) {
        closeFailure = std::current_exception();
    }
    // The exit finishes also when the close failed.
    if (keepSpeaking && speech) {
        co_await speech->finishReaderExit();
    }
    // A failed close ends the run here, before full screen is left. That fits leaveRun, which
    // keeps the page open after a failure so that leaving can be tried again.
    if (closeFailure) {
        std::rethrow_exception(closeFailure);
    }
    co_await ReaderSystemUiService::exitReaderFullscreen(owner);
}

// Waits for the close before reloading the library list, so the list is read after the reading
// place has been saved, and runs the caller's hook last. If the close fails, neither happens and
// the error goes to the background report, as there may be no page to show it.
QCoro::Task<> NativeReadPage::afterClose(SharedFuture<void> closed, bool remote, ReaderExitHook afterReading)
{
    try {
        co_await closed;
        if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
            co_await library->getBookList();
        }
        (void)remote;
        if (afterReading) {
            co_await afterReading();
        }
    } catch (...) {
        reportBackgroundError(QStringLiteral("closing the reader"), errorText(std::current_exception()));
    }
}

QCoro::Task<> NativeReadPage::leave()
{
    return leaveRun(QPointer<NativeReadPage>(this));
}

QCoro::Task<> NativeReadPage::leaveRun(QPointer<NativeReadPage> self)
{
    // A second request while the first is running returns at once and does not wait for the close.
    if (!self || self->leaving_) {
        co_return;
    }
    // Set before the rebuild, which then hides the loading layer and sends no more viewports. It
    // also makes canStartTurn false, so no new page turn begins during the close.
    self->leaving_ = true;
    self->clearTransition();
    self->dismissFootnote();
    self->rebuild();
    try {
        SharedFuture<void> closed = self->close();
        co_await closed;
        if (!self) {
            co_return;
        }
        self->canPop_ = true;
        if (self->onPop) {
            // The copy matters: popping may delete the page, and with it the onPop member whose
            // code would still be running.
            std::function<void()> pop = self->onPop;
            pop();
        }
    } catch (...) {
        if (self) {
            // The page stays usable after a failed close. close() forgets the failed run as well,
            // so the next attempt starts a new one.
            self->leaving_ = false;
            self->report(std::current_exception());
        }
    }
}

// ---- failures and the action runner ------------------------------------------------------

void NativeReadPage::report(std::exception_ptr error)
{
    if (disposed_) {
        return;
    }
    // Remembered so that the banner stays after the toast has gone. In rebuild an error held by
    // the controller takes precedence over this one.
    reported_ = error;
    showDefaultToast(S::texts().loadFailed() + QStringLiteral(": ") + readerErrorText(error, arguments_.book.name));
    rebuild();
}

// The common way to start work from an input callback: the task runs detached, and whatever it
// throws is shown through report. If the page is gone by then, the failure is dropped.
void NativeReadPage::action(QCoro::Task<> task)
{
    launchDetached(actionRun(QPointer<NativeReadPage>(this), std::move(task)), QStringLiteral("reader action"));
}

void NativeReadPage::action(SharedFuture<void> future)
{
    action(awaitShared(std::move(future)));
}

QCoro::Task<> NativeReadPage::actionRun(QPointer<NativeReadPage> self, QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        if (self) {
            self->report(std::current_exception());
        }
    }
}

// ---- the layer stack --------------------------------------------------------------------

bool NativeReadPage::isReading() const
{
    // A session alone is not enough; the book must also have a place to show and the view must
    // have been built.
    const NativeReaderSession* session = controller_->session();
    return session && session->location() && view_;
}

void NativeReadPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layers are placed first, since rebuild reads geometry, such as that of the bars, to work
    // out the insets for the selection card. The rebuild also queues the new size for the book.
    placeLayers();
    rebuild();
}

void NativeReadPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // rebuild queues a viewport only while the page is visible, so a page prepared while hidden
    // gets its first one from here.
    rebuild();
    // The keys turn pages as soon as the book shows, whatever had the keyboard before.
    if (view_ && !isAncestorOf(QApplication::focusWidget())) {
        // Focus that already sits on a child of the page, such as a text field in a menu, is left
        // where it is.
        view_->setFocus(Qt::OtherFocusReason);
    }
}

void NativeReadPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isVisible()) {
        action(controller_->lifecycle(isActiveWindow()));
    }
}

// Brings the layers in line with the controllers. It can be called at any time and as often as
// needed: the view is built once, and layers made later are skipped until they exist.
void NativeReadPage::rebuild()
{
    if (disposed_) {
        return;
    }
    if (prepared_ && isVisible() && !leaving_) {
        // After this frame, so the page has its final size when the book opens.
        QTimer::singleShot(0, this, &NativeReadPage::sendViewport);
    }
    if (controller_->session() && !view_) {
        buildView();
    }
    if (view_) {
        updateViewParams();
    }
    const std::exception_ptr error = controller_->error() ? controller_->error() : reported_;
    const NativeReaderSession* session = controller_->session();
    // The cover goes away when the session has a location, not when it merely exists. An error or
    // leaving also removes it, so the banner or the closing page is not hidden behind it.
    loading_->setShown(!(session && session->location()) && !error && !leaving_);
    banner_->setVisible(static_cast<bool>(error));
    if (error) {
        bannerText_->setText(S::texts().loadFailed() + QStringLiteral(": ") + readerErrorText(error, arguments_.book.name));
        banner_->raise();
    }
    menu_->setTitles(arguments_.book.name, controls_->chapterTitle);
    menu_->setMenuVisible(controls_->showReadMenu, reduceMotion());
    watchMenuEscape();
    if (progress_) {
        progress_->setConfig(progressConfig());
    }
    syncSpeech();
    if (autoPageTurnMenu_) {
        autoPageTurnMenu_->setMenuVisible(controls_->showAutoPageTurnMenu, reduceMotion());
    }
    if (auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        autoTurn->refreshReaderMode(this);
    }
    refreshSheetMenus();
    refreshCornerLayers();
    if (bottomActions_) {
        bottomActions_->setBookmarked(controls_->currentBookmark.has_value());
    }
    if (transitionLayer_) {
        transitionLayer_->setVisible(pageTurn_ && pageTurn_->currentScene());
        transitionLayer_->update();
    }
    refreshBars();
    refreshContinuous();
}

void NativeReadPage::sendViewport()
{
    // Tested again because the call was queued by rebuild, and the page may have started to leave
    // in between.
    if (disposed_ || leaving_ || !prepared_) {
        return;
    }
    const QSizeF size(this->size());
    if (size.isEmpty() || sentViewport_ == size) {
        return;
    }
    // Recorded before sending. Many rebuilds may follow one another at 1280 by 720, but only the
    // first passes the check above; the next viewport goes out when the size differs.
    sentViewport_ = size;
    // Lightness runs from 0 to 255: a window colour of #202020 has 32 and counts as dark, while
    // #808080 has 128 and counts as light.
    const Brightness brightness = palette().color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
    action(controller_->viewport(size, QMarginsF(), brightness));
}

// Called from rebuild the first time a session exists. The view starts with the session only;
// updateViewParams gives it the callbacks and the look directly afterwards in the same rebuild.
void NativeReadPage::buildView()
{
    viewSession_ = std::make_shared<NativeReaderViewSession>(controller_->session());
    NativeReaderView::Params params;
    params.session = viewSession_;
    view_ = new NativeReaderView(params, this);
    view_->setObjectName(QStringLiteral("native-reader-view"));
    // The search submenu keeps clear of the hit on the page as it is shown, whenever that is.
    connect(view_, &NativeReaderView::pageShown, this, &NativeReadPage::refreshSheetMenus);
    keys_->attach(view_);
    transitionLayer_ = new TransitionLayer([this] { return pageTurn_.get(); }, this);
    cornerTrigger_ = new PcReaderCornerMenuTrigger(view_, S::texts().tapZoneMenu(), [this] { menuRequest(); });
    ReaderSwipeGesture::Config swipe;
    swipe.isEnabled = [this] { return swipeAllowed(); };
    swipe.onAction = [this](ReaderSwipeAction action) { return swipeAction(action); };
    swipe.isBookmarked = [this] { return controls_->currentBookmark.has_value(); };
    swipe_ = new ReaderSwipeGesture(view_, std::move(swipe));
    hotCorners_ = new ReaderHotCorners(
        [](ReaderHotCorner corner) {
            const auto* main = ControllerRegistry::instance().tryFind<MainController>();
            const ReaderSwipeAction action =
                main && MainController::hasCachedPrefs() ? main->readerHotCornerAction(corner) : ReaderSwipeAction::none;
            return action == ReaderSwipeAction::firstPageSolo ? ReaderSwipeAction::none : action;
        },
        [this](ReaderSwipeAction action) { this->action(swipeAction(action)); }, this);
    placeLayers();
    view_->show();
    view_->setFocus();
    // The layers above the view stay above it.
    transitionLayer_->raise();
    // Each raise goes above the one before, so the order sets the stack: the menus above the turn,
    // the loading layer above the menus and the error banner on top.
    menu_->raise();
    speechMenu_->raise();
    if (autoPageTurnMenu_) {
        autoPageTurnMenu_->raise();
    }
    loading_->raise();
    banner_->raise();
}

// Starts from the view's current parameters, so the session and whatever is not set here are kept.
// Highlights and the speech range are handed over as fresh copies, so a change to them reaches the
// view only through another rebuild.
void NativeReadPage::updateViewParams()
{
    QPointer<NativeReadPage> self(this);
    NativeReaderView::Params params = view_->params();
    params.onTap = [this](QPointF position) { tap(position); };
    params.onSecondaryTap = [this](QPointF) { menuRequest(); };
    params.onTurn = [this](bool forward) { turn(forward); };
    params.onLinkTap = [this](const ReaderHit& hit) { action(linkRun(QPointer<NativeReadPage>(this), hit)); };
    params.onSelection = [this](const ReaderSelection& selection) { action(controller_->select(selection)); };
    params.onSelectionReset = [this] {
        controls_->showAnnotationMenu = false;
        controls_->notify();
    };
    params.onCopied = [](const QString&) { showDefaultToast(S::texts().copySelection()); };
    params.annotationMenu = controls_->showAnnotationMenu ? selectionMenu() : nullptr;
    // The card keeps clear of the information bars.
    params.selectionInsets = QMarginsF(0, topBar_ && topBar_->isVisible() ? topBar_->geometry().bottom() + 1 : 0, 0,
                                       bottomBar_ && bottomBar_->isVisible() ? height() - bottomBar_->geometry().top() : 0);
    // The gate is checked at the start only. The two callbacks below go to the turn controller if
    // there is one, so a drag refused before the first turn is simply ignored.
    params.onPageDragStart = [this](QPointF position) {
        if (canStartTurn()) {
            transition().startDrag(position, pageAnimMode());
        }
    };
    params.onPageDrag = [this](QPointF offset) {
        if (pageTurn_) {
            pageTurn_->updateDrag(offset);
        }
    };
    params.onPageDragEnd = [this](double velocity, bool cancelled) {
        if (pageTurn_) {
            action(pageTurn_->endDrag(cancelled, velocity));
        }
    };
    // Scrolling ends the search first and then goes straight to the view session, without the page
    // turn controller.
    params.onScrollTo = [this](double offset, std::shared_ptr<ReaderLayout> layout) {
        exitSearch();
        return viewSession_->scrollTo(offset, std::move(layout));
    };
    params.onScrollContinuouslyTo = [this](double offset, int generation) {
        exitSearch();
        return viewSession_->scrollContinuouslyTo(offset, generation);
    };
    const auto* main = ControllerRegistry::instance().tryFind<MainController>();
    params.showScrollModeScrollbar = main && MainController::hasCachedPrefs() && main->showScrollModeScrollbar();
    params.highlights = std::make_shared<const std::vector<ReaderHighlight>>(controller_->highlights());
    const std::optional<SourceRange>& speech = controller_->speechRange();
    params.speechRange = speech ? std::make_shared<const SourceRange>(*speech) : nullptr;
    // While a footnote is open or touch is blocked, the view is told not to be interactive.
    params.interactive = !controls_->touchBlocked && !footnote_;
    params.onImage = [this](const ReaderHit& hit) { action(imageRun(QPointer<NativeReadPage>(this), hit)); };
    params.texture = controller_->pageTexture();
    params.backgroundImage = controller_->backgroundImagePath();
    params.backgroundFit = controller_->backgroundFills() ? BoxFit::fill : BoxFit::cover;
    params.backgroundOpacity = controller_->backgroundImageOpacity();
    // Unknown texts fall through to tap, the same as a missing setting.
    const QString trigger = setting(QStringLiteral("novelImageViewerTrigger"), QStringLiteral("tap"));
    params.imageViewerTrigger = trigger == QLatin1String("longPress") ? ReaderImageViewerTrigger::longPress
                                : trigger == QLatin1String("disabled") ? ReaderImageViewerTrigger::disabled
                                                                       : ReaderImageViewerTrigger::tap;
    view_->setParams(std::move(params));
}

// Runs from resize events, which can come before the book is open, so the layers made later are
// tested first. The information bars are not placed here.
void NativeReadPage::placeLayers()
{
    const QRect all = rect();
    if (view_) {
        view_->setGeometry(all);
    }
    if (transitionLayer_) {
        transitionLayer_->setGeometry(all);
    }
    menu_->setGeometry(all);
    speechMenu_->setGeometry(all);
    if (autoPageTurnMenu_) {
        autoPageTurnMenu_->setGeometry(all);
    }
    loading_->setGeometry(all);
    if (footnoteBubble_) {
        footnoteBubble_->setGeometry(all);
    }
    // The banner keeps 24 pixels free on each side: a page 800 wide gives 752, and one narrower
    // than 48 gives 0 rather than a negative width.
    const int bannerHeight = banner_->sizeHint().height();
    banner_->setGeometry(24, 32, qMax(0, width() - 48), bannerHeight);
}

// ---- turning ------------------------------------------------------------------------------

QString NativeReadPage::pageAnimMode()
{
    // The stored value "webview" is played as "slide"; an unset mode means "cover" and other
    // values pass unchanged.
    const QString mode = setting(QStringLiteral("pageAnimMode"), QStringLiteral("cover"));
    return mode == QLatin1String("webview") ? QStringLiteral("slide") : mode;
}

bool NativeReadPage::rightToLeft() const
{
    const NativeReaderSession* session = controller_->session();
    if (!session) {
        return false;
    }
    // An explicit "ltr" or "rtl" overrides the book. Any other value leaves the direction to the
    // session.
    const QString direction = session->settings().readDirection;
    if (direction == QLatin1String("ltr")) {
        return false;
    }
    if (direction == QLatin1String("rtl")) {
        return true;
    }
    return session->rightToLeft();
}

bool NativeReadPage::canStartTurn() const
{
    return !controls_->touchBlocked && !leaving_ && controls_->ready && controller_->session();
}

void NativeReadPage::turn(bool forward)
{
    // The order of the two tests counts: continueAtBoundary can take over with a neighbouring
    // book, so it must not be reached while turning is blocked, the page is leaving or the book is
    // not ready.
    if (!canStartTurn() || continueAtBoundary(forward)) {
        return;
    }
    if (forward && controls_->atBookEnd) {
        // Nothing follows and no neighbour book takes over: say so instead of doing nothing.
        showDefaultToast(S::texts().endOfBook());
        return;
    }
    action(transition().turn(forward, pageAnimMode()));
}

// Makes the turn controller on first use and then returns the same one. It holds a raw pointer to
// the view session, which therefore has to exist before the first call and outlive the controller;
// the destructor resets the controller before the members go.
NativePageTurnController& NativeReadPage::transition()
{
    if (!pageTurn_) {
        QPointer<NativeReadPage> self(this);
        NativePageTurnController::Inputs inputs;
        inputs.session = viewSession_.get();
        inputs.recordScene = [self](const std::shared_ptr<const ReaderLayoutPage>& page) -> ReaderPageScenePtr {
            if (!self || !self->view_) {
                return nullptr;
            }
            // The scene is recorded with the highlights and speech range the view is showing now,
            // so the moving page carries the same marks as the still one.
            const NativeReaderView::Params& params = self->view_->params();
            return self->view_->recordScene(params.highlights, page, params.speechRange);
        };
        inputs.commitTurn = [self](bool forward) { return commitTurnRun(self, forward); };
        inputs.requestRebuild = [self] {
            if (self && !self->disposed_) {
                self->rebuild();
            }
        };
        inputs.reportError = [self](std::exception_ptr error) {
            if (self) {
                self->report(error);
            }
        };
        // Read through a function, so a changed preference counts without making the controller
        // again. Without cached preferences the speed is medium.
        inputs.animationSpeed = [] {
            const auto* main = ControllerRegistry::instance().tryFind<MainController>();
            return main && MainController::hasCachedPrefs() ? main->pageTurnAnimationSpeed() : PageTurnAnimationSpeed::medium;
        };
        pageTurn_ = std::make_unique<NativePageTurnController>(std::move(inputs));
        connect(pageTurn_.get(), &NativePageTurnController::changed, this, [this] {
            if (transitionLayer_) {
                transitionLayer_->setVisible(pageTurn_ && pageTurn_->currentScene());
                transitionLayer_->update();
            }
        });
    }
    return *pageTurn_;
}

QCoro::Task<> NativeReadPage::commitTurnRun(QPointer<NativeReadPage> self, bool forward)
{
    if (!self) {
        co_return;
    }
    self->exitSearch();
    // The local owner lets the turn finish even if the page is deleted while waiting. After this
    // line the coroutine does not touch the page again, and the sound comes only after the turn
    // has succeeded.
    std::shared_ptr<NativeReadPageController> controller = self->controller_;
    co_await controller->turn(forward);
    co_await PageTurnSoundService::play();
}

bool NativeReadPage::anyMenuShown() const
{
    const ReadPageController& c = *controls_;
    return c.showReadMenu || c.showTtsMenu || c.showAutoPageTurnMenu || c.showSearchMenu;
}

// Swipes are refused in the scrolled flow, and also while text is selected, a menu is open,
// automatic turning runs or a turn is on screen. The gesture asks this through its isEnabled
// callback, so the answer reflects the state at that moment.
bool NativeReadPage::swipeAllowed() const
{
    const NativeReaderSession* session = controller_->session();
    const auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>();
    return prepared_ && canStartTurn() && session && session->location() && !scrolled()
           && !session->selection() && !anyMenuShown() && !(autoTurn && autoTurn->isRunning())
           && !(pageTurn_ && pageTurn_->currentScene());
}

void NativeReadPage::refreshCornerLayers()
{
    if (swipe_) {
        const auto* main = ControllerRegistry::instance().tryFind<MainController>();
        const auto usable = [](ReaderSwipeAction action) {
            return action == ReaderSwipeAction::firstPageSolo ? ReaderSwipeAction::none : action;
        };
        // Without cached preferences the gesture keeps the actions it had.
        if (main && MainController::hasCachedPrefs()) {
            swipe_->setActions(usable(main->readerSwipeUpAction()), usable(main->readerSwipeDownAction()));
        }
    }
    const NativeReaderSession* session = controller_->session();
    const auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>();
    const bool autoRunning = autoTurn && autoTurn->isRunning();
    const bool turning = pageTurn_ && pageTurn_->currentScene();
    if (hotCorners_) {
        // Hot corners are off unless the setting is exactly "true", since a missing key falls back
        // to an empty text.
        const bool enabled = setting(QStringLiteral("readerHotCornersEnabled"), QString()) == QLatin1String("true") && prepared_
                             && canStartTurn() && session && session->location() && !session->selection()
                             && !anyMenuShown() && !autoRunning && !turning;
        hotCorners_->refresh(enabled);
    }
    if (cornerTrigger_) {
        const bool reduce = reduceMotion();
        // Unlike the hot corners, the trigger is not switched off by automatic turning or a turn
        // on screen, but it does give way to the annotation menu.
        cornerTrigger_->setEnabledTrigger(controls_->ready && !controls_->touchBlocked && !anyMenuShown()
                                              && !controls_->showAnnotationMenu,
                                          reduce);
    }
}

void NativeReadPage::attachAutoPageTurn()
{
    auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>();
    if (!autoTurn) {
        return;
    }
    AutoPageTurnController::Reader reader;
    // The owner is the key for detaching. The callbacks below capture the raw page, so the
    // destructor detaches this owner before anything else.
    reader.owner = this;
    reader.isContinuous = [this] { return scrolled(); };
    reader.onNextPage = [this] { turn(true); };
    reader.onPreviousPage = [this] { turn(false); };
    reader.onContinuousAdvance = [this](double fraction) { return scrollByPageFraction(fraction); };
    autoTurn->attachReader(std::move(reader));
}

bool NativeReadPage::scrolled() const
{
    return viewSession_ && viewSession_->scrolled();
}

// The result tells whether the scrolled flow took the request, not whether anything moved: it is
// false only when the book is not scrolled, and true even if turning is blocked at the moment.
bool NativeReadPage::scrollByPageFraction(double fraction)
{
    if (!scrolled()) {
        return false;
    }
    // While no turn may start the frame moves nothing, but it is still the scroll's; at
    // the end of the book the next one takes over.
    if (canStartTurn() && view_ && !continueAtBoundary(true)) {
        view_->scrollByPageFraction(fraction);
    }
    return true;
}

QCoro::Task<> NativeReadPage::startAutoPageTurn()
{
    if (auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        co_await autoTurn->start();
    }
}

// Cancels the turn but keeps its controller, so a later turn can use it again; before the first
// turn there is nothing to do.
void NativeReadPage::clearTransition()
{
    if (pageTurn_) {
        pageTurn_->cancel();
    }
}
