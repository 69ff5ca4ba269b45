#pragma once

#include "app/model/book.h"
#include "app/model/continuous_reading_target.h"
#include "app/model/reader_info_bar_data.h"
#include "app/model/stream_book.h"
#include "app/page_controller/native_read_page_controller.h"
#include "app/service/reader_pages.h"
#include "app/service/reader_speech_player.h"
#include "app/model/reader_swipe_action.h"
#include "app/user_widget/read_widget/reader_progress_slider.h"
#include "platform/broadcast_stream.h"
#include "platform/shared_future.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AutoPageTurnMenu;
class ReaderProgressPreviewController;
class ReaderProgressPreviewOverlay;
class ContinuousReadingButton;
class ContinuousReadingTurn;
class NativeReaderInfoBar;
class ReaderBookmarkIndicator;
class ReaderJumpBackButton;
class ReaderPageJumpButton;
class NativePageTurnController;
class NativeReaderView;
class NativeReaderViewSession;
class PcReaderCornerMenuTrigger;
class PcReaderMenuOverlay;
class PcReaderSubmenuOverlay;
class ReaderSpeechControls;
class ReaderHotCorners;
class ReaderSwipeGesture;
class QLabel;
class ReadPageController;
class ReaderBottomActions;
class ReaderLoadingOverlay;
class ReaderFootnoteBubble;
class ReaderLayout;
class ReaderPageTurnKeyboardListener;
class ReaderSearchMenu;
struct ReaderHit;

// The page on which a text book is read. It owns the book's two controllers, opens the
// book once it has entered the reader's system UI and knows its size, stacks the reader
// view, the turn animation, the menu, the loading overlay and the error banner, turns
// pages on taps, keys, the wheel and drags, and closes in one fixed order whichever way
// it ends: a page deleted without leaving still closes its book and saves its place.
class NativeReadPage : public QWidget {
    Q_OBJECT
public:
    struct Arguments {
        Book book;
        QString bookPath;
        QString savedLocation;
        std::optional<QString> targetLocation;
        QString documentsPath;
        std::optional<QString> seriesStyle;
        std::optional<StreamBook> streamBook;
        std::optional<QString> coverPath;
        // Runs once the book has closed and its place is saved (none: nothing runs).
        ReaderExitHook afterReading;
    };

    explicit NativeReadPage(Arguments arguments, NativeReadPageServices services = {}, QWidget* parent = nullptr);
    ~NativeReadPage() override;

    // The reader route's builder for text books.
    static QWidget* fromRequest(const ReaderPageRequest& request, ReaderExitHook afterReading = {});

    NativeReadPageController& controller() const { return *controller_; }
    ReadPageController& controls() const { return *controls_; }
    NativeReaderView* readerView() const { return view_; }
    ReaderProgressSlider* progressSlider() const { return progress_; }
    ReaderProgressPreviewOverlay* progressPreview() const { return previewOverlay_; }
    PcReaderMenuOverlay* menu() const { return menu_; }
    AutoPageTurnMenu* autoPageTurnMenu() const { return autoPageTurnMenu_; }
    ReaderHotCorners* hotCorners() const { return hotCorners_; }
    ReaderSwipeGesture* swipe() const { return swipe_; }
    PcReaderCornerMenuTrigger* cornerMenuTrigger() const { return cornerTrigger_; }
    ReaderLoadingOverlay* loadingOverlay() const { return loading_; }
    QWidget* errorBanner() const { return banner_; }
    NativePageTurnController* pageTurn() const { return pageTurn_.get(); }
    ReaderPageTurnKeyboardListener* keyboard() const { return keys_; }
    const QString& tag() const { return tag_; }
    bool isPrepared() const { return prepared_; }
    // The book is open and shows a page.
    bool isReading() const;
    SharedFuture<void> preparation() const { return preparation_; }

    // The user's way out: closes the book, then pops the page (`onPop`).
    QCoro::Task<> leave();
    // The closing steps, one run at a time; a failed run may be tried again.
    SharedFuture<void> close();

    // Inputs, as the layers call them.
    bool canStartTurn() const;
    void turn(bool forward);
    void tap(QPointF position);
    void menuRequest();
    QCoro::Task<> swipeAction(ReaderSwipeAction action);
    // A tapped link: a note shows in a bubble, a place inside the book is jumped to, and
    // outside only web and mail addresses open, once `confirmLink` agreed.
    QCoro::Task<> followLink(ReaderHit hit);
    // The page-turn animation mode in force: "none", "slide", "cover" or "simulated".
    static QString pageAnimMode();

    // ---- reading aloud ----
    PcReaderSubmenuOverlay* speechMenu() const { return speechMenu_; }
    ReaderSpeechControls* speechControls() const { return speechControls_; }
    // The speech session's player while the session serves this page; else none.
    ReaderSpeechPlayer* speech() const;
    // Attaches this page to the speech session when needed; concurrent callers share one run.
    SharedFuture<void> prepareSpeech();
    // Starts or resumes reading aloud at the page shown.
    QCoro::Task<> playSpeech();

    // Pops the page once it has closed; by default the reader route closes.
    std::function<void()> onPop;
    // Confirms an outside address before it opens; by default a question dialog.
    std::function<bool(const QString& address)> confirmLink;

    // Footnotes and pictures (native_read_page_media.cpp).
    // A tapped picture opens in the full-screen viewer.
    QCoro::Task<> openImage(ReaderHit hit);
    ReaderFootnoteBubble* footnoteBubble() const { return footnoteBubble_; }
    const std::shared_ptr<ReaderLayout>& footnoteLayout() const { return footnote_; }
    // Closes the bubble and disposes the note's layout.
    void dismissFootnote();
    // The note's layout width: the page less its safe insets and a margin, within 120..640.
    static double footnoteBubbleWidth(double pageWidth, const QMarginsF& safeInsets);
    // Sheets, search and the style editor.
    ReaderSearchMenu* searchMenu() const { return searchMenu_; }
    // The search sheet; with a query it searches for it at once.
    void showSearch(const QString& query = QString());
    // One hit on in the search results (+1) or back (-1), wrapping at both ends.
    QCoro::Task<> navigateSearchResult(int step);
    void showStyle();
    QCoro::Task<> background();
    // Picks one image file: its path, or empty when the pick was cancelled. By default
    // the platform's file dialog.
    std::function<QString()> pickImage;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The progress slider's settings for the current location and chapter-bar choice.
    ReaderProgressSlider::Config progressConfig();
    // The preview strip over the pages around the slider's fraction while it is dragged.
    void previewAt(double fraction);
    void placePreview();
    QRect previewRect() const;
    // A picture of a page of the shown section the reader has laid out but not drawn;
    // null for pages of other sections.
    QImage previewPicture(int page, bool chapterBar, bool mayPaint);
    // The contents title at a book fraction, or at a fraction of one section.
    std::optional<QString> chapterTitleAt(std::optional<int> section, double fraction) const;
    static QCoro::Task<> goToImage(QPointer<NativeReadPage> self, QPointer<QWidget> inside, QString location);
    static QCoro::Task<> prepareRun(QPointer<NativeReadPage> self);
    static QCoro::Task<> leaveRun(QPointer<NativeReadPage> self);
    // Holds both controllers until the book has closed, past the page's own end.
    static QCoro::Task<> shutdownRun(const void* owner, SharedFuture<void> preparation,
                                     std::shared_ptr<NativeReadPageController> controller,
                                     std::shared_ptr<ReadPageController> controls);
    static QCoro::Task<> afterClose(SharedFuture<void> closed, bool remote, ReaderExitHook afterReading);
    static QCoro::Task<> commitTurnRun(QPointer<NativeReadPage> self, bool forward);
    static QCoro::Task<> actionRun(QPointer<NativeReadPage> self, QCoro::Task<> task);
    static QCoro::Task<> linkRun(QPointer<NativeReadPage> self, ReaderHit hit);
    static QCoro::Task<> refreshInfo(QPointer<NativeReadPage> self);
    static QCoro::Task<> imageRun(QPointer<NativeReadPage> self, ReaderHit hit);
    void showFootnote(std::shared_ptr<ReaderLayout> layout, QPointF anchor);

    // A stored setting, read synchronously; the fallback before the store is open.
    static QString setting(const QString& key, const QString& fallback);
    static bool reduceMotion();
    void action(QCoro::Task<> task);
    void action(SharedFuture<void> future);
    void report(std::exception_ptr error);
    bool gone() const { return disposed_ || leaving_; }
    void rebuild();
    void sendViewport();
    void buildView();
    void updateViewParams();
    void buildMenu();
    void placeLayers();
    NativePageTurnController& transition();
    void clearTransition();
    bool rightToLeft() const;
    bool scrolled() const;
    bool scrollByPageFraction(double fraction);
    void exitSearch();
    void showToc();
    void attachAutoPageTurn();
    bool anyMenuShown() const;
    bool swipeAllowed() const;
    void refreshCornerLayers();
    static QCoro::Task<> startAutoPageTurn();
    // A modal sheet over the page; while it is open the page takes no touch and the
    // session does no prefetching.
    void sheet(const QString& title, std::function<QWidget*()> content, std::function<void()> onClose = {},
               double fraction = 0.8);
    static QCoro::Task<> sheetRun(QPointer<NativeReadPage> self, QString title, std::function<QWidget*()> content,
                                  std::function<void()> onClose, double fraction);
    static QCoro::Task<> navigateRun(QPointer<NativeReadPage> self, int step);
    static QCoro::Task<> backgroundRun(QPointer<NativeReadPage> self);
    QWidget* buildStyleEditor();
    static QCoro::Task<> storeReaderSetting(QString key, QString value);
    static QCoro::Task<> infoBarModeRun(QPointer<NativeReadPage> self, QString key, QString mode);
    // A padding step (on absent) or divider switch of the style sheet, stored as a novel preset.
    static QCoro::Task<> paddingRun(QPointer<NativeReadPage> self, QString key, double delta, std::optional<bool> on);
    static QCoro::Task<> removeBackgroundRun(QPointer<NativeReadPage> self);
    // The text rules and style presets reached from the style sheet.
    void showTextRules();
    void showStylePresets();
    void showFontStore();
    void showTxtStyle();
    bool isTxtBook() const;
    static QCoro::Task<> refreshStyleQuietly(QPointer<NativeReadPage> self);
    static QCoro::Task<> takeUpSettingsRun(QPointer<NativeReadPage> self);
    void buildSheetMenus();
    void refreshSheetMenus();

    // ---- the selection's actions (native_read_page_selection.cpp) ----
    // The card content the selection bubble shows while the selection menu is open.
    QWidget* selectionMenu();

    // ---- reading aloud (native_read_page_speech.cpp) ----
    void buildSpeechMenu();
    void syncSpeech();
    void onSpeechPhase(ReaderSpeechPhase phase);
    void showTtsVoiceSelection();
    static QCoro::Task<> initializeSpeechRun(QPointer<NativeReadPage> self, int generation);
    static QCoro::Task<> playSpeechRun(QPointer<NativeReadPage> self);
    static QCoro::Task<> skipSpeechRun(QPointer<NativeReadPage> self, int delta);
    static QCoro::Task<> stopSpeechThenAutoTurn(QPointer<NativeReadPage> self);

    Arguments arguments_;
    QString tag_;
    std::shared_ptr<ReadPageController> controls_;
    std::shared_ptr<NativeReadPageController> controller_;
    std::shared_ptr<NativeReaderViewSession> viewSession_;
    SharedFuture<void> preparation_ = SharedFuture<void>::ready();
    std::optional<SharedFuture<void>> closing_;
    int closeAttempt_ = 0;
    bool prepared_ = false;
    bool leaving_ = false;
    bool canPop_ = false;
    bool disposed_ = false;
    std::optional<QSizeF> sentViewport_;
    std::exception_ptr reported_;
    std::unique_ptr<NativePageTurnController> pageTurn_;
    QTimer infoTimer_;
    QTimer clockTimer_;  // fires as each minute begins
    QObject* menuEscape_ = nullptr;
    bool menusOpen_ = false;
    std::optional<int> batteryLevel_;

    NativeReaderView* view_ = nullptr;
    QWidget* transitionLayer_ = nullptr;
    PcReaderMenuOverlay* menu_ = nullptr;
    ReaderProgressSlider* progress_ = nullptr;
    int progressSection_ = 0; // the section a chapter-bar drag started in
    int previewPageCount_ = 0;
    // The page shown when the drag began, as on screen.
    int previewHomePage_ = -1;
    QImage previewHomeImage_;
    // Pictures of other pages of the section, painted once the strip has rested; kept
    // for one drag and one layout.
    QHash<int, QImage> previewPictures_;
    const void* previewPicturesLayout_ = nullptr;
    ReaderProgressPreviewController* preview_ = nullptr;
    ReaderProgressPreviewOverlay* previewOverlay_ = nullptr;
    ReaderBottomActions* bottomActions_ = nullptr;
    AutoPageTurnMenu* autoPageTurnMenu_ = nullptr;
    ReaderHotCorners* hotCorners_ = nullptr;
    ReaderSwipeGesture* swipe_ = nullptr;
    PcReaderCornerMenuTrigger* cornerTrigger_ = nullptr;
    ReaderLoadingOverlay* loading_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    ReaderPageTurnKeyboardListener* keys_ = nullptr;
    PcReaderSubmenuOverlay* speechMenu_ = nullptr;
    ReaderSpeechControls* speechControls_ = nullptr;
    std::optional<SharedFuture<void>> speechPreparation_;
    int speechPreparations_ = 0;
    BroadcastStream<ReaderSpeechPhase>::Subscription speechPhases_;
    std::shared_ptr<ReaderLayout> footnote_;
    QPointF footnoteAnchor_;
    ReaderFootnoteBubble* footnoteBubble_ = nullptr;
    ReaderSearchMenu* searchMenu_ = nullptr;
    // Lent to the selection bubble, which hands it back; the page deletes it.
    QPointer<QWidget> selectionMenu_;

public:
    static constexpr int infoRefreshSeconds = 30;

    // ---- information bars, bookmark ribbon, jump buttons, battery and clock ------------
    NativeReaderInfoBar* topInfoBar() const { return topBar_; }
    NativeReaderInfoBar* bottomInfoBar() const { return bottomBar_; }
    ReaderBookmarkIndicator* bookmarkIndicator() const { return ribbon_; }
    ReaderJumpBackButton* jumpBackButton() const { return jumpBack_; }
    ReaderPageJumpButton* pageJumpButton() const { return pageJump_; }
    std::optional<int> batteryLevel() const { return batteryLevel_; }
    // What the bars show now.
    ReaderInfoBarData infoBarData() const;
    // The jump-back button stays in the stack for this many moves after a jump.
    static constexpr int jumpBackStackMoves = 15;

private:
    void buildBars();
    ReaderPageJumpButton* buildPageJump();
    ReaderJumpBackButton* buildJumpBack();
    void refreshBars();
    void scheduleClockTick();
    void watchMenuEscape();
    static QString styleSetting(const QString& key, const QString& fallback);

    QDateTime clock_ = QDateTime::currentDateTime();
    NativeReaderInfoBar* topBar_ = nullptr;
    NativeReaderInfoBar* bottomBar_ = nullptr;
    ReaderBookmarkIndicator* ribbon_ = nullptr;
    ReaderJumpBackButton* jumpBack_ = nullptr;
    ReaderPageJumpButton* pageJump_ = nullptr;

    // ---- continuous reading into the neighbour book ---------------------------------
public:
    ContinuousReadingTurn* continuousReadingTurn() const { return continuousTurn_; }
    ContinuousReadingButton* continuousReadingButton() const { return continuousButton_; }
    // Where the reader stands: the first page, the last, both (a one-page book) or none.
    std::optional<ContinuousReadingBoundary> readingBoundary() const;

private:
    void refreshContinuous();
    // True when the turn went on into the neighbour book instead.
    bool continueAtBoundary(bool forward);
    static QCoro::Task<> syncContinuousReading(QPointer<NativeReadPage> self);

    ContinuousReadingTurn* continuousTurn_ = nullptr;
    ContinuousReadingButton* continuousButton_ = nullptr;
};
