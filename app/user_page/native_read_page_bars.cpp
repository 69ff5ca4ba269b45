// The text reading page's information bars, bookmark ribbon, jump buttons, and the
// battery and clock the bars show.
#include "app/user_page/native_read_page.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/book_style_map.h"
#include "app/model/readable_colour.h"
#include "app/model/reader_info_bar_config.h"
#include "app/model/reader_info_bar_display_mode.h"
#include "app/page_controller/read_page_controller.h"
#include "app/service/reader_battery_service.h"
#include "app/user_widget/auto_page_turn_menu.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/pc_reader_menu_overlay.h"
#include "app/user_widget/reader_jump_back_button.h"
#include "app/user_widget/reader_menu_transition.h"
#include "app/user_widget/reader_page_jump_button.h"
#include "app/user_widget/read_widget/native_reader_info_bar.h"
#include "app/user_widget/read_widget/reader_bookmark_indicator.h"
#include "app/ui/reader_loading_overlay.h"
#include "platform/controller_registry.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

namespace {

// The side inset of the ribbon, as a share of the page width.
constexpr double kSideShare = 0.035;

} // namespace

void NativeReadPage::buildBars()
{
    ribbon_ = new ReaderBookmarkIndicator(this);
    topBar_ = new NativeReaderInfoBar(false, this);
    bottomBar_ = new NativeReaderInfoBar(true, this);
}

ReaderJumpBackButton* NativeReadPage::buildJumpBack()
{
    // It rides in the menu's header: below it, it would lie on the chapter heading.
    jumpBack_ = new ReaderJumpBackButton([this] { action(controller_->goBack()); }, this);
    jumpBack_->setObjectName(QStringLiteral("native-reader-jump-back"));
    jumpBack_->hide();
    return jumpBack_;
}

ReaderPageJumpButton* NativeReadPage::buildPageJump()
{
    ReaderPageJumpButton::Config config;
    config.currentPage = [this] { return std::max(1, controls_->bookPage); };
    config.totalPages = [this] { return controller_->pageJumpTotalPages(); };
    config.onJump = [this](int page) { return awaitShared(controller_->goToPage(page)); };
    config.unavailableText = S::texts().pageJumpCalculating();
    config.run = [this](QCoro::Task<> run) { action(std::move(run)); };
    pageJump_ = new ReaderPageJumpButton(std::move(config));
    return pageJump_;
}

QString NativeReadPage::styleSetting(const QString& key, const QString& fallback)
{
    // A book's own style, then the reader's, then the global setting.
    if (const auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        for (const std::shared_ptr<BookStyleMap>& styles : {main->activeBookStyle(), main->activeReaderStyle()}) {
            if (styles) {
                if (std::optional<QString> value = styles->value(key)) {
                    return *value;
                }
            }
        }
    }
    return setting(key, fallback);
}

ReaderInfoBarData NativeReadPage::infoBarData() const
{
    const ReadPageController& c = *controls_;
    ReaderInfoBarData data;
    data.bookTitle = arguments_.book.name;
    data.chapterTitle = c.chapterTitle;
    data.chapterPageNumber = c.pageInChapter;
    data.chapterPageCount = c.chapterPages;
    data.chapterPagesLeft = c.remainingChapterPages;
    data.bookPageNumber = c.bookPage;
    data.bookPageCount = c.bookPages;
    data.bookPercent = c.percent;
    data.batteryLevel = batteryLevel_;
    data.time = clock_;
    return data;
}

void NativeReadPage::refreshBars()
{
    const ReadPageController& c = *controls_;
    const NativeReaderSession* session = controller_->session();
    const bool located = session && session->location();
    const QSizeF page(size());

    // The ribbon hangs in the right margin when it is wide enough, else above the text.
    const QMarginsF text = session ? session->settings().padding : QMarginsF();
    if (text.right() >= ReaderBookmarkIndicator::ribbonWidth + 8) {
        ribbon_->setRightInset((text.right() - ReaderBookmarkIndicator::ribbonWidth) / 2);
        ribbon_->setRibbonHeight(ReaderBookmarkIndicator::ribbonHeight);
    } else {
        ribbon_->setRightInset(kSideShare * page.width());
        ribbon_->setRibbonHeight(static_cast<int>(text.top()) - 6);
    }
    // Under the open menu's header it would be hidden: it hangs below where the header
    // comes to rest (it may still be sliding in).
    const bool menuOpen = menu_ && c.showReadMenu;
    const QRect header = menuOpen ? detail::readerMenuPanelPlace(menu_->size(), PcReaderMenuOverlay::maxWidth,
                                                                 PcReaderMenuOverlay::headerHeight, true)
                                  : QRect();
    ribbon_->setTop(menuOpen ? menu_->mapTo(this, QPoint(0, header.bottom() + 1)).y() : 0);
    ribbon_->setVisible(c.currentBookmark.has_value());

    QMap<QString, QString> stored;
    for (const QString& key : ReaderInfoBarConfig::slotKeys()) {
        stored.insert(key, setting(key, ReaderInfoBarConfig::slotDefault(key)));
    }
    const ReaderInfoBarConfig config = ReaderInfoBarConfig::fromStored(stored);
    const ReaderInfoBarData data = infoBarData();
    const QColor lowColor = DesktopTheme::of(this).role(QStringLiteral("error"));
    for (NativeReaderInfoBar* bar : {topBar_, bottomBar_}) {
        const bool bottom = bar == bottomBar_;
        const QString mode = styleSetting(bottom ? QStringLiteral("showBottomInfoBar") : QStringLiteral("showTopInfoBar"),
                                          QStringLiteral("true"));
        NativeReaderInfoBar::Params params;
        params.padding = controller_->fittedPadding();
        params.safeInsets = session ? session->settings().safeArea : QMarginsF();
        params.pageSize = page;
        params.bottom = bottom;
        params.items = bottom ? config.bottom : config.top;
        params.data = data;
        // The theme's bar colour, made to read on its page colour where it falls short.
        params.color = ReadableColour::readableOn(c.fontColor, c.backgroundColor);
        params.lowColor = lowColor;
        bar->setParams(std::move(params));
        bar->setVisible(located && ReaderInfoBarDisplayMode::isVisible(mode, c.showReadMenu));
    }

    jumpBack_->setVisible(c.movesSinceJump <= jumpBackStackMoves);
    jumpBack_->setShown(c.showReadMenu && controller_->canJumpBack(), reduceMotion());

    if (pageJump_) {
        pageJump_->refresh();
    }

    // Bars and ribbon above the page, below the menu.
    for (QWidget* layer : std::initializer_list<QWidget*>{ribbon_, topBar_, bottomBar_}) {
        layer->stackUnder(menu_);
    }
}

void NativeReadPage::scheduleClockTick()
{
    // The clock shows minutes: the next refresh comes as the next minute begins.
    const QTime now = QTime::currentTime();
    const int intoMinute = now.second() * 1000 + now.msec();
    clockTimer_.start(60'000 - intoMinute + 20);
}

QCoro::Task<> NativeReadPage::refreshInfo(QPointer<NativeReadPage> self)
{
    const std::optional<int> level = co_await ReaderBatteryService::level();
    if (self && !self->disposed_) {
        self->batteryLevel_ = level;
        self->clock_ = QDateTime::currentDateTime();
        self->rebuild();
    }
}
