// The text reading page's inputs and menus: tap zones, menu requests, configurable
// actions, the read menu and its panels, and links.
#include "app/user_page/native_read_page.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "platform/preferences_store.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/service/external_link_service.h"
#include "app/service/reader_system_ui_service.h"
#include "app/ui/reader_menu_icons.h"
#include "app/model/reader_tap_zone_config.h"
#include "app/user_widget/auto_page_turn_menu.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/pc_reader_menu_action.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/user_widget/pc_reader_menu_overlay.h"
#include "app/user_widget/read_widget/native_reader_toc.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/user_widget/read_widget/reader_progress_preview_controller.h"
#include "app/user_widget/read_widget/reader_progress_preview_overlay.h"
#include "app/user_widget/read_widget/reader_mark_list.h"
#include "app/user_widget/read_widget/text_toc_tree.h"
#include "app/user_widget/reader_bottom_actions.h"
#include "app/user_widget/reader_jump_back_button.h"
#include "app/user_widget/reader_page_jump_button.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/reader_hit.h"
#include "reader_core/src/layout/reader_page_transition/reader_page_scene.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/publication/publication_link.h"
#include "reader_core/src/toc_progress/reader_toc_progress.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Pictures of the preview strip are kept at this height, about twice a tile's.
constexpr int kPreviewPictureHeight = 240;

// Escape closes the open reading menu. Full screen also leaves on Escape through a filter
// of the whole application; this one is put in front again whenever a menu opens.
class MenuEscape : public QObject {
public:
    // The page is the parent, so the filter goes when the page does. The menu state is asked for
    // through a callback because it lives in the page's controls and has to be read afresh at each
    // key press.
    MenuEscape(QWidget* page, std::function<bool()> open, std::function<void()> close)
        : QObject(page), page_(page), open_(std::move(open)), close_(std::move(close))
    {
    }

protected:
    // Sees the events of the whole application, so all but an Escape press is passed on first.
    // Returning true swallows the key: filters installed earlier and the focused widget do not get
    // it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) {
            return false;
        }
        // Key events also reach objects that are not widgets, such as the native window, and
        // widgets of other windows, such as dialogs. Those pass through, so Escape in a separate
        // dialog does not close the menu behind it. With no menu open the key goes on as well.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != page_->window() || !page_->isVisible() || !open_()) {
            return false;
        }
        close_();
        return true;
    }

private:
    QWidget* page_;
    std::function<bool()> open_;
    std::function<void()> close_;
};

} // namespace

// Acts just on the step from no menu to some menu. Going from the read menu to the speech menu
// keeps open true, so the filter stays where it is; closing all four and opening one moves it to
// the front again.
void NativeReadPage::watchMenuEscape()
{
    const ReadPageController& c = *controls_;
    const bool open = c.showReadMenu || c.showTtsMenu || c.showAutoPageTurnMenu || c.showSearchMenu;
    if (open && !menusOpen_) {
        if (!menuEscape_) {
            menuEscape_ = new MenuEscape(
                this,
                [this] {
                    const ReadPageController& now = *controls_;
                    return now.showReadMenu || now.showTtsMenu || now.showAutoPageTurnMenu || now.showSearchMenu;
                },
                [this] { controls_->closeAllMenus(); });
        }
        // Qt runs the filter installed last first, so removing and installing again puts this one
        // ahead of a filter added since the last menu.
        qApp->removeEventFilter(menuEscape_);
        qApp->installEventFilter(menuEscape_);
    }
    menusOpen_ = open;
}

// ---- taps, menus and configurable actions ----------------------------------------------

void NativeReadPage::tap(QPointF position)
{
    // Custom zones are taken as the reader set them. The default zones follow the reading
    // direction: in a right-to-left book swap is true, so a tap on "previous" calls turn(true) and
    // goes forward.
    const bool custom = setting(QStringLiteral("readerTapZoneMode"), QStringLiteral("default")) == QLatin1String("custom");
    const bool swap = !custom && rightToLeft();
    // The zone stays "menu" when tap turning is off, so a tap anywhere opens a menu. A stored
    // value other than "false" counts as on.
    QString zone = QStringLiteral("menu");
    if (setting(QStringLiteral("tapToTurnPage"), QStringLiteral("true")) != QLatin1String("false")) {
        const QStringList actions = custom ? ReaderTapZoneConfig::decodeActions(setting(QStringLiteral("readerTapZoneActions"), {}))
                                           : ReaderTapZoneConfig::defaultActions();
        const ReaderTapZoneConfig::Weights columns =
            custom ? ReaderTapZoneConfig::decodeWeights(setting(QStringLiteral("readerTapZoneColumnWeights"), {}))
                   : ReaderTapZoneConfig::defaultWeights;
        const ReaderTapZoneConfig::Weights rows =
            custom ? ReaderTapZoneConfig::decodeWeights(setting(QStringLiteral("readerTapZoneRowWeights"), {}))
                   : ReaderTapZoneConfig::defaultWeights;
        zone = ReaderTapZoneConfig::actionAt(position, QSizeF(size()), actions, columns, rows);
    }
    if (zone == QLatin1String("previous")) {
        turn(swap);
    } else if (zone == QLatin1String("next")) {
        turn(!swap);
    } else if (zone == QLatin1String("menu")) {
        menuRequest();
    }
}

// Picks the menu that fits what is going on, and the first match wins: search, automatic page
// turning, speech, then the read menu. With a search active while speech runs, for example, the
// search menu opens.
void NativeReadPage::menuRequest()
{
    if (controls_->searching) {
        controls_->openSearchMenu();
        return;
    }
    const auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>();
    if (autoTurn && autoTurn->isRunning()) {
        controls_->openAutoPageTurnMenu();
        return;
    }
    // Paused speech counts as going on, so the reader gets back to its controls; other phases fall
    // through to the read menu.
    if (const ReaderSpeechPlayer* player = speech();
        player && (player->phase() == ReaderSpeechPhase::speaking || player->phase() == ReaderSpeechPhase::paused)) {
        controls_->openTtsMenu();
        return;
    }
    controls_->showMenu();
}

QCoro::Task<> NativeReadPage::swipeAction(ReaderSwipeAction action)
{
    switch (action) {
    case ReaderSwipeAction::none:
    case ReaderSwipeAction::firstPageSolo:
        break;
    case ReaderSwipeAction::bookmark:
        co_await controller_->toggleBookmark();
        break;
    case ReaderSwipeAction::leave:
        co_await leave();
        break;
    case ReaderSwipeAction::menu:
        menuRequest();
        break;
    case ReaderSwipeAction::toc:
        showToc();
        break;
    // Unlike in tap(), previous and next are not swapped for right-to-left books here: next is
    // turn(true) in either direction.
    case ReaderSwipeAction::previous:
        turn(false);
        break;
    case ReaderSwipeAction::next:
        turn(true);
        break;
    }
}

// ---- the read menu ---------------------------------------------------------------------

void NativeReadPage::buildMenu()
{
    const S& texts = S::texts();
    PcReaderMenuOverlay::Config config;
    config.leaveLabel = texts.leave();
    config.closeLabel = texts.close();
    config.fullScreenLabel = texts.fullScreen();
    config.onLeave = [this] { launchDetached(leave(), QStringLiteral("leaving the reader")); };
    config.headerActions.push_back(buildJumpBack());
    config.onClose = [this] { controls_->closeAllMenus(); };
    config.onToggleFullScreen = [this] { action(ReaderSystemUiService::enterDesktopFullscreen(this)); };
    auto* search = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::search),
                                              texts.searchInBook(), [this] { showSearch(); }, false);
    search->setObjectName(QStringLiteral("searchInBook"));
    config.headerActions.push_back(search);
    // Kept in a member because previewAt() reads the page count for a drag from the slider's
    // config.
    progress_ = new ReaderProgressSlider(progressConfig());
    config.progress = progress_;
    auto* toc = new PcReaderMenuAction(readerMenuIcon(ReaderMenuIcon::contents), texts.toc(),
                                       [this] { showToc(); });
    toc->setObjectName(QStringLiteral("toc"));
    config.actions.push_back(toc);
    auto* autoTurn = new PcReaderMenuAction(readerMenuIcon(ReaderMenuIcon::autoPageTurn), texts.autoPageTurn(), [this] { controls_->openAutoPageTurnMenu(); });
    autoTurn->setObjectName(QStringLiteral("autoPageTurn"));
    config.actions.push_back(autoTurn);
    auto* styleEdit = new PcReaderMenuAction(readerMenuIcon(ReaderMenuIcon::styleEdit), texts.styleEdit(), [this] { showStyle(); });
    styleEdit->setObjectName(QStringLiteral("styleEdit"));
    config.actions.push_back(styleEdit);
    auto* speech = new PcReaderMenuAction(readerMenuIcon(ReaderMenuIcon::speech), texts.speechReading(),
                                          [this] { controls_->openTtsMenu(); });
    speech->setObjectName(QStringLiteral("speechReading"));
    config.actions.push_back(speech);
    bottomActions_ = new ReaderBottomActions([this] { action(controller_->toggleBookmark()); }, buildPageJump());
    config.trailing = bottomActions_;
    menu_ = new PcReaderMenuOverlay(std::move(config), this);
    // This menu needs the controller by reference, so it is made just when one is registered.
    if (auto* controller = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        autoPageTurnMenu_ = new AutoPageTurnMenu(
            *controller, [this] { controls_->switchAutoPageTurnMenuToReadMenu(); },
            [this] { return stopSpeechThenAutoTurn(QPointer<NativeReadPage>(this)); }, this);
    }
    buildSheetMenus();
}

// The bar covers either the chapter or the whole book. Value, page count, titles and the jump at
// the end must all use the same one; otherwise 0.5 of a chapter would lead to the middle of the
// book.
ReaderProgressSlider::Config NativeReadPage::progressConfig()
{
    ReaderProgressSlider::Config config;
    config.semanticLabel = S::texts().readProgress();
    const NativeReaderSession* session = controller_->session();
    const std::optional<ReaderLocation> location = session ? session->location() : std::nullopt;
    const auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // Until the preferences are cached the bar covers the whole book. placePreview() applies the
    // same test, so that its tiles match the bar.
    const bool chapterBar = main && MainController::hasCachedPrefs() && main->usesChapterProgressBar();
    // With no place in the book to measure from, the slider gets its label but no drag or chapter
    // callbacks.
    if (!session || !location) {
        return config;
    }
    config.value = chapterBar ? session->sectionFraction() : location->bookFraction;
    config.reversed = rightToLeft();
    config.chapterPreviewEnabled = controls_->showReadMenu;
    if (chapterBar) {
        config.pageCount = location->pageCount;
    } else {
        // The total for the book is missing until its pages are counted; until then the page count
        // at the present location is used.
        config.pageCount = session->pagination().totalPages().value_or(location->pageCount);
    }
    QPointer<NativeReadPage> self(this);
    if (controller_->canGoToChapter(false)) {
        config.onPreviousChapter = [self] {
            if (self) {
                self->action(self->controller_->goToChapter(false));
            }
        };
    }
    if (controller_->canGoToChapter(true)) {
        config.onNextChapter = [self] {
            if (self) {
                self->action(self->controller_->goToChapter(true));
            }
        };
    }
    if (chapterBar) {
        // Within the chapter the bubble names the chapter the drag started in.
        config.chapterTitleAt = [self](double fraction) -> std::optional<QString> {
            return self ? self->chapterTitleAt(self->progressSection_, fraction) : std::nullopt;
        };
        // Fixes the section for the whole drag. Titles, captions and the final jump read
        // progressSection_, so they stay with this chapter even if the location changes meanwhile.
        config.onChangeStart = [self](double fraction) {
            if (self && self->controller_->session() && self->controller_->session()->location()) {
                self->progressSection_ = self->controller_->session()->location()->sectionIndex;
                self->previewAt(fraction);
            }
        };
        config.onChanged = [self](double fraction) {
            if (self) {
                self->previewAt(fraction);
            }
        };
        config.onChangeEnd = [self](double fraction) {
            if (self && self->controller_->session()) {
                // hide() gets placePreview() as its callback, which takes the overlay off the page
                // once the strip is no longer visible. The jump itself is made here on release,
                // not while dragging.
                if (self->preview_) {
                    self->preview_->hide([self] { self->placePreview(); });
                }
                self->action(self->controller_->goToSectionFraction(self->progressSection_, fraction));
            }
        };
    } else {
        config.chapterTitleAt = [self](double fraction) -> std::optional<QString> {
            return self ? self->chapterTitleAt(std::nullopt, fraction) : std::nullopt;
        };
        config.onChangeStart = [self](double fraction) {
            if (self) {
                self->previewAt(fraction);
            }
        };
        // Nothing has to be recorded when a drag over the whole book starts, so start and move
        // share one handler.
        config.onChanged = config.onChangeStart;
        config.onChangeEnd = [self](double fraction) {
            if (self && self->controller_->session()) {
                if (self->preview_) {
                    self->preview_->hide([self] { self->placePreview(); });
                }
                self->action(self->controller_->goToFraction(fraction));
            }
        };
    }
    return config;
}

void NativeReadPage::previewAt(double fraction)
{
    if (!preview_) {
        preview_ = new ReaderProgressPreviewController(nullptr, this);
        previewOverlay_ = new ReaderProgressPreviewOverlay(nullptr, this);
        previewOverlay_->hide();
    }
    // At least 1, since std::clamp below needs an upper bound that is not under 0; a count of 0
    // would make it -1.
    previewPageCount_ = progress_ ? std::max(1, progress_->config().pageCount) : 1;
    const int page = std::clamp(int(std::lround(fraction * (previewPageCount_ - 1))), 0, previewPageCount_ - 1);
    if (!preview_->visible()) {
        // What lies behind the strip, and the page on show, are taken once per drag.
        const QRect behind = previewRect();
        previewOverlay_->setBackdrop(
            view_ ? view_->grab(QRect(view_->mapFrom(this, behind.topLeft()), behind.size())).toImage() : QImage());
        previewHomePage_ = page;
        // placePreview() shows this picture on the home tile when previewPicture() gives none, as
        // for a scrolled book.
        previewHomeImage_ = view_ ? view_->grab().toImage().scaledToHeight(kPreviewPictureHeight, Qt::SmoothTransformation) : QImage();
        previewPictures_.clear();
    }
    QPointer<NativeReadPage> self(this);
    preview_->show(page, [self] {
        if (self) {
            self->placePreview();
        }
    });
}

// With a page 800 high, 800 - 216 = 584 is cut to 180 and the top is 416. At 350 the height is 134
// and the top 12: from 312 to 396 the top stays at 12 and the height gives way.
QRect NativeReadPage::previewRect() const
{
    // Above the bottom menu, 12 px from either side, and above the slider's chapter bubble,
    // which would otherwise cover the tiles' captions.
    const int bubble = 56;
    const int height = std::clamp(this->height() - 20 - 116 - 24 - bubble, 96, 180);
    return {12, this->height() - 148 - bubble - height, width() - 24, height};
}

// Brings the overlay in line with the preview controller. It is the callback of both show() and
// hide(), so it has to cope with either state and with being called again for the same page.
void NativeReadPage::placePreview()
{
    if (!preview_ || !previewOverlay_) {
        return;
    }
    if (!preview_->visible() || !controls_->showReadMenu) {
        previewOverlay_->hide();
        return;
    }
    const int available = width() - 24;
    const int count = ReaderProgressPreviewOverlay::pageCountForWidth(available);
    QList<ReaderProgressPreviewPage> pages =
        ReaderProgressPreviewOverlay::pagesAround(preview_->page(), previewPageCount_, count, rightToLeft());
    // Tiles name the chapter at their page; pages of the shown section get their picture,
    // painted once the strip rests so a fast drag paints nothing.
    const auto* main = ControllerRegistry::instance().tryFind<MainController>();
    const bool chapterBar = main && MainController::hasCachedPrefs() && main->usesChapterProgressBar();
    // Both tests are needed: the strip may have settled on page 40 and since moved to 60, and then
    // the pages around 60 must wait.
    const bool mayPaint = preview_->settled() && preview_->settledPage() == preview_->page();
    for (ReaderProgressPreviewPage& tile : pages) {
        if (tile.isPlaceholder) {
            continue;
        }
        // The page on show is painted at once, like the others, so that it matches them.
        const bool home = tile.page == previewHomePage_;
        tile.image = previewPicture(tile.page, chapterBar, mayPaint || home);
        if (tile.image.isNull() && home) {
            tile.image = previewHomeImage_;
        }
        // Page 50 of 201 lies at 50 / 200 = 0.25. A single page would divide by zero, so it gets
        // no caption.
        if (previewPageCount_ > 1) {
            const double at = double(tile.page) / double(previewPageCount_ - 1);
            tile.caption = chapterTitleAt(chapterBar ? std::optional<int>(progressSection_) : std::nullopt, at).value_or(QString());
        }
    }
    previewOverlay_->setPages(std::move(pages), rightToLeft());
    previewOverlay_->setGeometry(previewRect());
    previewOverlay_->show();
    previewOverlay_->raise();
}

// Gives a null image when there is no picture to show. Pictures exist just for the section that is
// laid out: the tile's page is turned into an index into that layout, looked up in the cache, and
// painted if mayPaint allows it.
QImage NativeReadPage::previewPicture(int page, bool chapterBar, bool mayPaint)
{
    const NativeReaderSession* session = controller_->session();
    const std::shared_ptr<ReaderLayout> layout = session ? session->layout() : nullptr;
    if (!layout || !view_ || session->scrolled()) {
        return {};
    }
    int index = page;
    if (chapterBar) {
        // In chapter mode the tile's page is already the index in the section, provided the
        // section on show is still the one the drag started in.
        if (session->sectionIndex() != progressSection_) {
            return {};
        }
    } else {
        // Book pages have a section only once the whole book is counted.
        const ReaderBookPagination& pagination = session->pagination();
        // A total other than the strip's own means that the tiles were numbered by another
        // pagination, so their pages cannot be placed in this one.
        if (pagination.phase() != ReaderPaginationPhase::ready || previewPageCount_ != pagination.totalPages()) {
            return {};
        }
        try {
            // Tiles count from 0 and positionForPage() from 1; its second value is used as an
            // index from 0 again.
            const auto [section, inSection] = pagination.positionForPage(page + 1);
            if (section != session->sectionIndex()) {
                return {};
            }
            index = inSection;
        } catch (const std::exception&) {
            return {};
        }
    }
    if (index < 0 || index >= int(layout->pages().size())) {
        return {};
    }
    // The cache is keyed by page index alone, so pictures of another layout would come back under
    // the same number.
    if (previewPicturesLayout_ != layout.get()) {
        previewPictures_.clear();
        previewPicturesLayout_ = layout.get();
    }
    // Looked up before mayPaint is tested, so that pictures already painted show during a fast
    // drag too.
    if (const auto cached = previewPictures_.constFind(index); cached != previewPictures_.cend()) {
        return *cached;
    }
    if (!mayPaint) {
        return {};
    }
    // The page as the view would paint it, without selection or marks, at the tiles' size.
    const std::shared_ptr<const ReaderLayoutPage> shown(layout, &layout->pages()[std::size_t(index)]);
    const ReaderPageScenePtr scene = view_->recordScene(nullptr, shown, nullptr);
    // A page of a spread paints from the left edge of the whole spread: keep its column.
    QSizeF size = scene->size();
    // A spread 1200 wide with two columns gives a picture of a page 600 wide.
    if (session->isDoublePage()) {
        size.setWidth(size.width() / std::max(1, session->settings().columns));
    }
    // Written as a negated test so that a size that is not a number fails too.
    if (!(size.width() > 0 && size.height() > 0)) {
        return {};
    }
    // A page of 600 x 800 is scaled by 240 / 800 = 0.3 to 180 x 240. The width is rounded up and
    // kept at 1 or more, so that a narrow page still makes a valid image.
    const double scale = kPreviewPictureHeight / size.height();
    QImage picture(QSize(std::max(1, int(std::ceil(size.width() * scale))), kPreviewPictureHeight),
                   QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        // The inner block ends the painter before the scene is disposed and the picture goes into
        // the cache.
        QPainter canvas(&picture);
        canvas.setRenderHint(QPainter::Antialiasing);
        canvas.setRenderHint(QPainter::SmoothPixmapTransform);
        canvas.scale(scale, scale);
        scene->paint(canvas);
    }
    scene->dispose();
    previewPictures_.insert(index, picture);
    return picture;
}

// With a section the fraction runs over that chapter, without one over the whole book. There is no
// title until the progress data is prepared, and the negated range test also turns away a fraction
// that is not a number.
std::optional<QString> NativeReadPage::chapterTitleAt(std::optional<int> section, double fraction) const
{
    const ReaderTocProgress* progress = controller_->tocProgress();
    if (!progress || !progress->isPrepared() || !(fraction >= 0 && fraction <= 1)) {
        return std::nullopt;
    }
    try {
        return progress->titleAtFraction(section, fraction);
    } catch (const std::exception&) {
        return std::nullopt; // a section the book no longer has
    }
}

void NativeReadPage::showToc()
{
    if (!controller_->session()) {
        return;
    }
    // The sheet's content is built in a callback that holds the page weakly, so page and session
    // are tested again inside it.
    QPointer<NativeReadPage> self(this);
    sheet(S::texts().readerNavigation(), [self]() -> QWidget* {
        if (!self || !self->controller_->session()) {
            return new QWidget;
        }
        const auto closeSheet = [](QWidget* inside) {
            if (DefaultModalBottomSheet* open = inside ? DefaultModalBottomSheet::openOver(inside) : nullptr) {
                open->close();
            }
        };
        // The chapters: a fresh tree whenever the number of top-level chapters changes.
        auto* chapters = new QWidget;
        auto* chaptersLayout = new QVBoxLayout(chapters);
        chaptersLayout->setContentsMargins(0, 0, 0, 0);
        const auto treeInputs = [self, chapters, closeSheet] {
            TextTocTree::Inputs inputs;
            inputs.chapters = self->controls_->toc;
            inputs.currentId = self->controls_->chapterId;
            const ReaderTocProgress* progress = self->controller_->tocProgress();
            inputs.progressPending = !progress || !progress->isPrepared();
            const auto* main = ControllerRegistry::instance().tryFind<MainController>();
            inputs.showProgress = !main || !MainController::hasCachedPrefs() || main->showNovelTocProgress();
            if (self->isTxtBook()) {
                inputs.emptyText = S::texts().txtNoChapters();
            }
            const QPointer<QWidget> inside(chapters);
            inputs.onSelect = [self, inside, closeSheet](const QString& href) {
                if (!self) {
                    return;
                }
                self->action(self->controller_->goTo(href));
                closeSheet(inside);
            };
            return inputs;
        };
        auto* tree = new TextTocTree(treeInputs());
        chaptersLayout->addWidget(tree);
        // Runs on changes of either controller. With the same number of top-level chapters the
        // tree stays and gets new inputs; going from 12 to 13 replaces it. The number is kept in
        // the "topLevel" property, so a new tree has to be given it for the next comparison.
        const auto refreshTree = [self, chapters, treeInputs] {
            if (!self) {
                return;
            }
            auto* current = chapters->findChild<TextTocTree*>(QString(), Qt::FindDirectChildrenOnly);
            TextTocTree::Inputs inputs = treeInputs();
            if (current && current->property("topLevel").toInt() == int(inputs.chapters.size())) {
                current->setInputs(std::move(inputs));
                return;
            }
            delete current;
            auto* fresh = new TextTocTree(std::move(inputs));
            fresh->setProperty("topLevel", int(self->controls_->toc.size()));
            chapters->layout()->addWidget(fresh);
        };
        tree->setProperty("topLevel", int(self->controls_->toc.size()));
        // The chapters widget is the context of both connections, so they end when the sheet's
        // content is destroyed.
        QObject::connect(self->controller_.get(), &NativeReadPageController::changed, chapters, refreshTree);
        QObject::connect(self->controls_.get(), &ReadPageController::changed, chapters, refreshTree);

        // The marks, rebuilt whenever the page's state changes.
        const auto markInputs = [self, closeSheet](int kind, QWidget* list) {
            const S& texts = S::texts();
            ReaderMarkList::Inputs inputs;
            inputs.kind = kind;
            inputs.bookmarkEmptyText = texts.noBookmark();
            inputs.annotationEmptyText = texts.noAnnotation();
            inputs.deleteToolTip = texts.delete_();
            const QPointer<QWidget> inside(list);
            for (const bool annotations : {false, true}) {
                QList<ReaderMarkListEntry>& entries = annotations ? inputs.annotations : inputs.bookmarks;
                for (const QVariantMap& row : annotations ? self->controls_->annotations : self->controls_->bookmarks) {
                    const QString location = row.value(annotations ? QStringLiteral("cfi") : QStringLiteral("bookmark_cfi")).toString();
                    ReaderMarkListEntry entry;
                    entry.title = row.value(QStringLiteral("title")).toString();
                    const auto error = self->controller_->markErrors().find(location);
                    if (error != self->controller_->markErrors().end()) {
                        entry.description = texts.loadFailed() + QStringLiteral(": ") + error->second;
                    } else {
                        // The first of these keys that is present and not null gives the text,
                        // even if that text is empty.
                        for (const char* key : {"description", "describe", "note"}) {
                            if (row.contains(QLatin1String(key)) && !row.value(QLatin1String(key)).isNull()) {
                                entry.description = row.value(QLatin1String(key)).toString();
                                break;
                            }
                        }
                        // The reader's own note comes first, its passage under it.
                        const QString note = row.value(QStringLiteral("note")).toString().trimmed();
                        // With the note "idea" and the description "passage" the entry reads
                        // "idea" and then "passage" on the next line. If the description was
                        // itself taken from the note key, the two are equal and the note is not
                        // repeated.
                        if (annotations && !note.isEmpty() && entry.description.trimmed() != note) {
                            entry.description = note + QLatin1Char('\n') + entry.description.trimmed();
                        }
                    }
                    entry.percent = row.value(QStringLiteral("percent")).toDouble();
                    entry.onOpen = [self, inside, location, closeSheet] {
                        if (!self || location.isEmpty()) {
                            return;
                        }
                        closeSheet(inside);
                        self->action(self->controller_->goTo(location));
                    };
                    entry.onDelete = [self, row, annotations] {
                        if (self) {
                            self->action(self->controller_->deleteMark(row, annotations));
                        }
                    };
                    entries.append(entry);
                }
            }
            return inputs;
        };
        QList<ReaderMarkList*> lists;
        for (const int kind : {0, 1}) {
            // Made empty first, because the inputs hold a pointer to the list itself for closing
            // its sheet.
            auto* list = new ReaderMarkList({});
            list->setInputs(markInputs(kind, list));
            list->setObjectName(kind == 0 ? QStringLiteral("reader-mark-list-bookmarks") : QStringLiteral("reader-mark-list-annotations"));
            QObject::connect(self->controls_.get(), &ReadPageController::changed, list,
                             [list, kind, markInputs] { list->setInputs(markInputs(kind, list)); });
            lists.append(list);
        }
        // Not a coroutine itself: it passes its captures on as arguments, which goToImage() keeps
        // in its own frame while it waits.
        NativeImageTocGrid::Navigate toImage = [self, chapters](QString location) -> QCoro::Task<> {
            return goToImage(self, QPointer<QWidget>(chapters), location);
        };
        return new NativeReaderToc(self->controller_->session(), {chapters, lists[0], lists[1]}, std::move(toImage));
    }, {}, 0.8);
}

// Waits for the move before closing the sheet, so that a failed one leaves the sheet open. Page
// and sheet content are weak pointers because either can go during the wait.
QCoro::Task<> NativeReadPage::goToImage(QPointer<NativeReadPage> self, QPointer<QWidget> inside, QString location)
{
    if (!self) {
        co_return;
    }
    SharedFuture<void> moved = self->controller_->goTo(location);
    co_await moved;
    // Closed only while the page is still shown and the book loaded.
    if (self && !self->controller_->error() && inside) {
        if (DefaultModalBottomSheet* open = DefaultModalBottomSheet::openOver(inside)) {
            open->close();
        }
    }
}
