// The text reading page's inputs and menus: tap zones, menu requests, configurable
// actions, the read menu and its panels, and links.
#include "app/user_page/native_read_page.h"

#include "app/generated/l10n.h"
#include "app/main_controller.h"
#include "platform/preferences_store.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/service/external_link_service.h"
#include "app/service/reader_system_ui_service.h"
#include "app/ui/reader_menu_icons.h"
#include "app/user_page/reader_tap_zone_config.h"
#include "app/user_widget/auto_page_turn_menu.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/pc_reader_menu_action.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/user_widget/pc_reader_menu_overlay.h"
#include "app/user_widget/reader_bottom_actions.h"
#include "app/user_widget/reader_jump_back_button.h"
#include "app/user_widget/reader_page_jump_button.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/single_click_activation.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/reader_hit.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/publication/publication_link.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>

namespace {

void addTocItems(QTreeWidget* tree, QTreeWidgetItem* parent, const QList<QVariantMap>& items, const QString& current,
                 QTreeWidgetItem*& currentItem)
{
    // Contents nest as deep as the book says; walk them with an explicit stack.
    std::vector<std::pair<QTreeWidgetItem*, QList<QVariantMap>>> pending{{parent, items}};
    while (!pending.empty()) {
        auto [under, list] = std::move(pending.back());
        pending.pop_back();
        for (const QVariantMap& entry : list) {
            auto* item = under ? new QTreeWidgetItem(under) : new QTreeWidgetItem(tree);
            item->setText(0, entry.value(QStringLiteral("label")).toString());
            item->setData(0, Qt::UserRole, entry.value(QStringLiteral("id")).toString());
            // The id only names the entry; the session goes to its address.
            item->setData(0, Qt::UserRole + 1, entry.value(QStringLiteral("href")).toString());
            if (entry.value(QStringLiteral("id")).toString() == current) {
                currentItem = item;
            }
            QList<QVariantMap> children;
            for (const QVariant& child : entry.value(QStringLiteral("subitems")).toList()) {
                children << child.toMap();
            }
            if (!children.isEmpty()) {
                pending.emplace_back(item, children);
            }
        }
    }
}

// Escape closes the open reading menu. Full screen also leaves on Escape through a filter
// of the whole application; this one is put in front again whenever a menu opens.
class MenuEscape : public QObject {
public:
    MenuEscape(QWidget* page, std::function<bool()> open, std::function<void()> close)
        : QObject(page), page_(page), open_(std::move(open)), close_(std::move(close))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) {
            return false;
        }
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
        qApp->removeEventFilter(menuEscape_);
        qApp->installEventFilter(menuEscape_);
    }
    menusOpen_ = open;
}

// ---- taps, menus and configurable actions ----------------------------------------------

void NativeReadPage::tap(QPointF position)
{
    const bool custom = setting(QStringLiteral("readerTapZoneMode"), QStringLiteral("default")) == QLatin1String("custom");
    const bool swap = !custom && rightToLeft();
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
    progress_ = new QSlider(Qt::Horizontal);
    progress_->setObjectName(QStringLiteral("reader-progress-slider"));
    progress_->setAccessibleName(texts.readProgress());
    progress_->setRange(0, 1000);
    connect(progress_, &QSlider::sliderReleased, this, [this] {
        if (controller_->session()) {
            action(controller_->goToFraction(progress_->value() / 1000.0));
        }
    });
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
    if (auto* controller = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        autoPageTurnMenu_ = new AutoPageTurnMenu(
            *controller, [this] { controls_->switchAutoPageTurnMenuToReadMenu(); },
            [this] { return stopSpeechThenAutoTurn(QPointer<NativeReadPage>(this)); }, this);
    }
    buildSheetMenus();
}

void NativeReadPage::showToc()
{
    if (!controller_->session()) {
        return;
    }
    QPointer<NativeReadPage> self(this);
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().readerNavigation();
    options.heightFactor = 0.8;
    options.builder = [self]() -> QWidget* {
        auto* tabs = new QTabWidget;
        if (!self) {
            return tabs;
        }
        const S& texts = S::texts();
        auto* tree = new QTreeWidget(tabs);
        tree->setObjectName(QStringLiteral("reader-toc-tree"));
        tree->setHeaderHidden(true);
        QTreeWidgetItem* current = nullptr;
        addTocItems(tree, nullptr, self->controls_->toc, self->controls_->chapterId, current);
        if (current) {
            tree->setCurrentItem(current);
        }
        activateOnSingleClick(tree);
        QObject::connect(tree, &QTreeWidget::itemActivated, tree, [self, tree](QTreeWidgetItem* item) {
            if (!self) {
                return;
            }
            self->action(self->controller_->goTo(item->data(0, Qt::UserRole + 1).toString()));
            if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(tree)) {
                sheet->close();
            }
        });
        tabs->addTab(tree, texts.toc());
        for (const bool annotations : {false, true}) {
            const QList<QVariantMap>& rows = annotations ? self->controls_->annotations : self->controls_->bookmarks;
            auto* list = new QListWidget(tabs);
            list->setObjectName(annotations ? QStringLiteral("reader-mark-list-annotations") : QStringLiteral("reader-mark-list-bookmarks"));
            if (rows.isEmpty()) {
                list->addItem(annotations ? texts.noAnnotation() : texts.noBookmark());
            }
            for (const QVariantMap& row : rows) {
                const QString location = row.value(annotations ? QStringLiteral("cfi") : QStringLiteral("bookmark_cfi")).toString();
                const auto error = self->controller_->markErrors().find(location);
                QString subtitle = error != self->controller_->markErrors().end()
                                       ? texts.loadFailed() + QStringLiteral(": ") + error->second
                                       : row.value(QStringLiteral("description"), row.value(QStringLiteral("describe"), row.value(QStringLiteral("note")))).toString();
                auto* item = new QListWidgetItem(row.value(QStringLiteral("title")).toString() + QStringLiteral("\n") + subtitle, list);
                item->setData(Qt::UserRole, location);
            }
            activateOnSingleClick(list);
            QObject::connect(list, &QListWidget::itemActivated, list, [self, list](QListWidgetItem* item) {
                const QString location = item->data(Qt::UserRole).toString();
                if (!self || location.isEmpty()) {
                    return;
                }
                self->action(self->controller_->goTo(location));
                if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(list)) {
                    sheet->close();
                }
            });
            tabs->addTab(list, annotations ? texts.annotation() : texts.bookmark());
        }
        return tabs;
    };
    sheet(options.title, std::move(options.builder));
}
