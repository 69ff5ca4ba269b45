/*
 * Drives the library page, which serves as the home page or, when built with a section, as the
 * page of that one home section. It starts with an import entry in its body, and attachLibrary
 * puts the local view in its place once a BookRoomPageController is registered. Selection and
 * lists live in the controllers; the changed signals of the library and main controllers lead to
 * rebuildCommandBar, which chooses the buttons for the current mode. Menu actions start tasks that
 * hold QPointers, because the page and the controllers can disappear while a sheet or query is
 * pending. Section pages are pushed on the navigator with the same controllers, and a detached
 * task ends their selection when they close.
 */
#include "app/user_page/book_room_page.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/shown_task.h"
#include "app/service/user_error_text.h"
#include "app/ui/library/book_import_sheet.h"
#include "app/ui/library/cloud_import_sheet.h"
#include "app/ui/library/book_menu.h"
#include "app/ui/library/continue_recent_book.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/show_error_dialog.h"
#include "platform/diagnostics.h"
#include <QHBoxLayout>
#include <QTimer>
#include "app/user_page/home_layout_editor_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/service/reader_book_route.h"
#include "platform/page_navigator.h"
#include "app/ui/library/library_command_bar.h"
#include "app/ui/library/library_file_drop_target.h"
#include "app/ui/library/library_sort_choice.h"
#include "app/ui/library/local_library_view.h"
#include "app/ui/library/stream_home_sections.h"
#include "app/ui/library/stream_library_view.h"
#include "app/user_widget/more_menu_widget.h"
#include "app/user_widget/morphing_menu_button.h"
#include "app/user_widget/lan_import_sheet.h"
#include "app/user_widget/series_management_menu.h"
#include "app/user_page/book_info_page.h"
#include "app/user_page/series_page.h"
#include "app/user_page/setting_pages/settings_page_catalog.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/user_widget/sort_menu_widget.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The middle strings are method keys, not labels; name order has the key "sort". buildSortMenu
// uses "time" as its default, so that key has to stay in the table.
const LibrarySortChoice kLocalSortChoices[] = {
    {&S::sortByTime, "time", "🕒"},
    {&S::sortByName, "sort", "🔤"},
    {&S::sortByAuthor, "author", "👤"},
    {&S::sortByLastRead, "readTime", "↻"},
};

// The fallback applies only when nothing is stored; a stored empty string is returned as it is.
QString preference(const QString& key, const QString& fallback)
{
    return MainController::cachedPrefs().getString(key).value_or(fallback);
}

// Holds its own QPointer in the coroutine frame, so it does not depend on the menu that started
// it. If the library is gone, it finishes without doing anything.
QCoro::Task<> relist(QPointer<BookRoomPageController> library)
{
    if (library) {
        co_await library->getBookList();
    }
}

// A one-section page always ends the selection begun on it.
QCoro::Task<> endSelectionWhenClosed(SharedFuture<QVariant> closed, QPointer<BookRoomPageController> library,
                                     QPointer<StreamBookController> stream)
{
    // Either controller may be destroyed while the page is open, so both pointers are tested only
    // after this wait.
    co_await closed;
    // A flat library's selection ends with the page it began on.
    if (stream && stream->flat().isSelecting()) {
        stream->flat().cancelSelection();
    }
    if (library) {
        // The flag, the list and the id map describe one selection and are reset together. The
        // signal comes last so that listeners see all three in their new state.
        library->isSelectMode = false;
        library->selectedBooks.clear();
        library->bookSelection.clear();
        emit library->changed();
    }
}

// What the LAN import server hands each received book to.
QCoro::Task<bool> importFromLan(QString path, QString mode, QString name)
{
    // The library is looked up for each received book, not once when the sheet opens. Without one
    // the import answers false.
    auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>();
    if (!library) {
        co_return false;
    }
    const bool added = co_await library->importFromLanFile(path, mode, name);
    co_return added;
}

// The settings destination, on the mount list, where mounts are added.
void openMountSettings()
{
    constexpr int settingsPageIndex = 3;
    // The settings page is switched before the destination changes, so the mount list is already
    // selected when the settings appear. Either controller may be absent, and its step is then
    // skipped.
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        settings->switchPage(SettingsPages::mount);
    }
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        main->changePage(settingsPageIndex);
    }
}

} // namespace


namespace {

// While a sync runs or all remote books download, the bar shows a button to watch it.
bool librarySyncStatusWanted(const SyncServiceController* sync)
{
    // A missing controller counts as nothing to show.
    return sync && (sync->isSyncing() || sync->isDownloadingAll());
}

QToolButton* buildLibrarySyncStatusButton(QWidget* page, QPointer<SyncServiceController> sync)
{
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("librarySyncStatus"));
    button->setText(QStringLiteral("☁"));
    button->setToolTip(S::texts().syncStatus());
    button->setAccessibleName(S::texts().syncStatus());
    QPointer<QWidget> self(page);
    // The page is the context object of the connection, so Qt drops the handler when the page is
    // destroyed, even if the button still exists.
    QObject::connect(button, &QToolButton::clicked, page, [self, sync]() {
        if (self) {
            launchShown(LibraryPageSheets::instance().showSyncMonitor(self, sync), QStringLiteral("sync status"));
        }
    });
    return button;
}

} // namespace

// The order of the steps matters. The first command bar is built before the search button exists,
// which placeSearchButton allows for, and attachLibrary comes after the body layout, import entry
// and drop target because it uses all three.
BookRoomPage::BookRoomPage(std::optional<HomeLibrarySection> section, Parts parts, QWidget* parent)
    : QWidget(parent), section_(section),
      homeLayout_(HomeLibraryLayout::decode(MainController::cachedPrefs().getString(HomeLibraryLayout::preferenceKey))),
      layout_(new QVBoxLayout(this)), stream_(parts.stream), sync_(parts.sync), tags_(parts.tags)
{
    setObjectName(QStringLiteral("bookRoomPage"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    auto* body = new QWidget;
    bodyLayout_ = new QVBoxLayout(body);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    // The parts are read each time the entry asks for them, so a tag controller attached later is
    // included.
    importEntry_ = new LibraryImportEntry([self = QPointer<BookRoomPage>(this)]() {
        return self ? self->libraryParts() : LibraryParts{};
    });
    bodyLayout_->addWidget(importEntry_);
    dropTarget_ = new LibraryFileDropTarget(body, this);
    rebuildCommandBar();
    // The drop target was given the body, so it is what goes into the page's layout; stretch 1
    // lets it take the height left by the bar.
    layout_->addWidget(dropTarget_, 1);
    searchButton_ = new QToolButton(this);
    searchButton_->setObjectName(QStringLiteral("library-search-fab"));
    searchButton_->setText(QStringLiteral("⌕"));
    searchButton_->setToolTip(S::texts().search());
    searchButton_->setFixedSize(56, 56);
    const ColorScheme scheme = DesktopTheme::of(this);
    // Where the theme lacks a container role, the plain primary pair is used. Background and text
    // each fall back to the matching partner.
    searchButton_->setStyleSheet(
        QStringLiteral("QToolButton { border-radius: 8px; font-size: 26px; background: %1; color: %2; }")
            .arg(DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("primaryContainer"), QStringLiteral("primary"))),
                 DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("onPrimaryContainer"), QStringLiteral("onPrimary")))));
    connect(searchButton_, &QToolButton::clicked, this, [this]() {
        // The sources are collected at the click, so controllers registered after the page was
        // built are found too.
        LibrarySearchSources sources;
        sources.library = library_;
        sources.mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
        sources.stream = streamLibrary();
        launchShown(LibraryPageSheets::instance().showSearch(QPointer<QWidget>(this), std::move(sources)),
                    QStringLiteral("search"));
    });
    attachLibrary();
    if (!section_) {
        // Only the home page gets here; section pages leave the launch restore alone. A claim that
        // is refused leaves the page as it is.
        auto* main = ControllerRegistry::instance().tryFind<MainController>();
        if (main && main->launchSplash().claimRestore()) {
            // After the first frame, so the page is on screen when the reader replaces it.
            QTimer::singleShot(0, this, [this]() {
                launchDetached(autoOpenLastReadOnLaunch(QPointer<BookRoomPage>(this)), QStringLiteral("launch restore"));
            });
        }
    }
}

// Opens the first recently read book at launch. It takes pointers instead of relying on a page
// object, because opening the reader may remove the page before this finishes.
QCoro::Task<> BookRoomPage::autoOpenLastReadOnLaunch(QPointer<BookRoomPage> page)
{
    QPointer<MainController> main = ControllerRegistry::instance().tryFind<MainController>();
    try {
        QPointer<BookRoomPageController> library = ControllerRegistry::instance().tryFind<BookRoomPageController>();
        if (page && library && !library->recentReadBooks().isEmpty()) {
            // Copied out of the list, which may be reloaded while the book is opening.
            const Book first = library->recentReadBooks().first();
            co_await continueRecentLocalBook(QPointer<QWidget>(page.data()), first, *library, true);
        }
    } catch (const std::exception& error) {
        reportBackgroundError(QStringLiteral("launch restore"), QString::fromUtf8(error.what()));
        if (page) {
            showErrorDialog(userErrorText(error));
        }
    }
    // Reached after a successful open, with no recent book, and after a caught exception, so the
    // splash hears the end in each of these cases.
    if (main) {
        main->launchSplash().restoreFinished();
    }
}

void BookRoomPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeSearchButton();
}

// Shows the search button only outside selection mode and keeps it in the bottom right corner. It
// runs on every resize and after every new command bar.
void BookRoomPage::placeSearchButton()
{
    if (!searchButton_) {
        return;
    }
    // A selection in the remote library counts only while that library is the one on screen.
    StreamBookController* shownStream = isStreamMode() ? streamLibrary() : nullptr;
    const bool streamSelecting = shownStream && shownStream->flat().isSelecting();
    const bool selecting = (library_ && library_->isSelectMode) || streamSelecting;
    searchButton_->setVisible(!selecting);
    // Leaves 24 pixels to the right and bottom edges. On a page of 1000 by 700, the 56 pixel
    // button goes to x 920 and y 620.
    searchButton_->move(width() - searchButton_->width() - 24, height() - searchButton_->height() - 24);
    // A command bar added later is a newer sibling and would be stacked above the button without
    // this.
    searchButton_->raise();
}

// Does nothing once a local view exists or while no library controller is registered, so it can be
// called again until the controller appears.
void BookRoomPage::attachLibrary()
{
    if (localView_) {
        return;
    }
    library_ = ControllerRegistry::instance().tryFind<BookRoomPageController>();
    if (!library_) {
        return;
    }
    localView_ = new LocalLibraryView(*library_, section_);
    localView_->setHomeLayout(homeLayout_);
    localView_->setSupportsCustomHome(supportsCustomHome());
    localView_->setBookMenu([this](const Book& book) { return buildBookMenu(book); });
    localView_->setSeriesMenu([this](QVariantMap row) { return buildSeriesMenu(this, row); });
    localView_->setOpenSeries([this](const QVariantMap& row) {
        openSeriesPage(this, sync_, row.value(QStringLiteral("series_id")).toLongLong(), std::nullopt);
    });
    localView_->setOpenSection([this](HomeLibrarySection s) { openHomeSection(s); });
    localView_->setEditHome([this]() { launchShown(editHome(QPointer<BookRoomPage>(this)), QStringLiteral("edit home")); });
    bodyLayout_->addWidget(localView_);
    dropTarget_->setLibrary(library_);
    // Deleting a null pointer is harmless, which matters when this runs again for a new library
    // after the first one was destroyed.
    delete importEntry_;
    importEntry_ = nullptr;
    connect(library_, &BookRoomPageController::changed, this, &BookRoomPage::rebuildCommandBar);
    // The view reads the controller on every paint: it must not outlive it.
    connect(library_, &QObject::destroyed, this, [this]() {
        delete localView_;
        // Clearing the pointer also lets a later attachLibrary build a view for another
        // controller.
        localView_ = nullptr;
    });
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        // The title depends on the privacy mode held by the main controller, so its changes have
        // to reach the bar too.
        connect(main, &MainController::changed, this, &BookRoomPage::rebuildCommandBar);
    }
    // The constructor only stored these controllers. Passing the members back in makes their
    // connections, now that the library is there.
    attachSync(sync_);
    attachStream(stream_);
}

LibraryParts BookRoomPage::libraryParts() const
{
    return LibraryParts{library_, tags_};
}

// A null argument keeps the tags already held; it does not clear them. The remote view is given
// the current ones either way.
void BookRoomPage::attachTags(TagBookPageController* tags)
{
    if (tags) {
        tags_ = tags;
    }
    if (streamView_) {
        streamView_->setTags(tags_);
    }
}

// A null argument keeps the controller already held. syncAttached_ stops the signal from being
// connected twice, as a call can come both from attachLibrary and from outside.
void BookRoomPage::attachSync(SyncServiceController* sync)
{
    if (sync) {
        sync_ = sync;
    }
    if (!sync_ || syncAttached_) {
        return;
    }
    syncAttached_ = true;
    // A run reports many times a second: the bar is built again only when its button comes or goes.
    connect(sync_, &SyncServiceController::changed, this, [this]() {
        // Outside selection mode, the first report of a sync finds the button wanted but the
        // property false, so the bar is rebuilt and stores true. Later reports of that run compare
        // equal and do nothing.
        if (librarySyncStatusWanted(sync_) != property("syncStatusShown").toBool()) {
            rebuildCommandBar();
        }
    });
}

// The local library can always have a custom home, a remote one only in flat mode. Remote mode
// without a controller answers false.
bool BookRoomPage::supportsCustomHome() const
{
    if (!isStreamMode()) {
        return true;
    }
    StreamBookController* shown = streamLibrary();
    return shown && shown->isFlatMode();
}

bool BookRoomPage::allowBookSelection() const
{
    // False on a custom home and on its sections other than books. An empty section_ also compares
    // unequal to books, so the local home page itself gives false, while the books section gives
    // true.
    return !(supportsCustomHome() && section_ != HomeLibrarySection::books);
}

// The first match wins: the section's title, then privacy mode, then the selected mount's name,
// and the local library's name if none applies.
QString BookRoomPage::title() const
{
    if (section_) {
        return homeSectionTitle(*section_);
    }
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (main && main->privacyModeActive()) {
        return S::texts().privacyMode();
    }
    auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
    return mounts && mounts->selectedStreamMount() ? CloudMountController::shownName(*mounts->selectedStreamMount()) : S::texts().localLibrary();
}

void BookRoomPage::enterLocalBookSelectMode(std::optional<Book> initialBook)
{
    if (!library_ || !allowBookSelection()) {
        return;
    }
    // Both containers are emptied first, so books left from an earlier selection do not join this
    // one. The optional first book then goes into each, since list and map have to agree.
    library_->bookSelection.clear();
    library_->selectedBooks.clear();
    if (initialBook) {
        library_->selectedBooks.append(*initialBook);
        library_->bookSelection.insert(initialBook->bookId, true);
    }
    library_->isSelectMode = true;
    // Sent after the flag is set; the page's own connection then rebuilds the bar with the
    // selection menu.
    emit library_->changed();
}

// Builds a complete new bar from the current state and swaps it in, so conditions such as an
// active filter or a non-empty list are evaluated here and not when a menu opens.
void BookRoomPage::rebuildCommandBar()
{
    // The library and the settings notify often (a cover loaded, a page switched): a bar
    // made again under an open menu would take the menu away as it opens, or as a sort
    // choice reorders the books. The open menu stays, and the bar follows once it closes.
    if (commandBar_) {
        for (MorphingMenuButton* menu : commandBar_->findChildren<MorphingMenuButton*>()) {
            if (!menu->isOpen()) {
                continue;
            }
            // Many notifications can arrive while one menu is open. Remembering the menu adds a
            // single connection for it, so its closing causes one rebuild.
            if (commandBarWaitsFor_ != menu) {
                commandBarWaitsFor_ = menu;
                connect(
                    menu, &MorphingMenuButton::menuClosed, this,
                    [this]() {
                        // Cleared before the rebuild, so that the nested call can wait again if it
                        // finds another open menu.
                        commandBarWaitsFor_ = nullptr;
                        rebuildCommandBar();
                    },
                    Qt::SingleShotConnection);
            }
            return;
        }
    }
    auto* titleLabel = new QLabel(title());
    titleLabel->setObjectName(QStringLiteral("libraryTitle"));
    QFont font = titleLabel->font();
    font.setPixelSize(30);
    font.setWeight(QFont::Bold);
    titleLabel->setFont(font);
    // Mount names appear in this label. QLabel would otherwise detect markup in a name and render
    // it.
    titleLabel->setTextFormat(Qt::PlainText);
    QWidget* titleView = titleLabel;
    if (section_) {
        // A section page: a back button before the section's title.
        titleView = new QWidget;
        auto* row = new QHBoxLayout(titleView);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* back = new QToolButton;
        back->setObjectName(QStringLiteral("librarySectionBack"));
        back->setText(QStringLiteral("←"));
        back->setToolTip(S::texts().goBack());
        connect(back, &QToolButton::clicked, this, []() {
            if (PageNavigator* navigator = ReaderBookRoute::navigator()) {
                navigator->pop();
            }
        });
        row->addWidget(back);
        row->addWidget(titleLabel, 1);
    }

    QList<QWidget*> actions;
    StreamBookController* shownStream = isStreamMode() ? streamLibrary() : nullptr;
    const bool streamSelecting = shownStream && shownStream->flat().isSelecting();
    const bool selecting = (library_ && library_->isSelectMode) || streamSelecting;
    // Notes are offered on the home page only, and not during a selection.
    if (!selecting && !section_) {
        actions.append(buildNotesButton());
    }
    // Records what this bar shows for the comparison in attachSync, so it has to use the same
    // condition as the button below.
    setProperty("syncStatusShown", !selecting && librarySyncStatusWanted(sync_));
    if (!selecting && librarySyncStatusWanted(sync_)) {
        actions.append(buildLibrarySyncStatusButton(this, sync_));
    }
    // Remote mode is asked before local mode, and both branches require that nothing is being
    // selected. The last branch therefore handles the selections of either library.
    if (!selecting && isStreamMode()) {
        actions.append(buildStreamSortMenu());
        actions.append(buildStreamMoreMenu());
    } else if (!selecting) {
        actions.append(buildSortMenu());
        actions.append(buildMoreMenu());
    } else {
        actions.append(streamSelecting ? buildStreamSelectionMenu() : buildSelectionMenu());
        // Leaves selection mode; what was selected stays for the next time.
        auto* cancel = new QToolButton;
        cancel->setObjectName(QStringLiteral("librarySelectCancel"));
        cancel->setText(QStringLiteral("✕"));
        cancel->setToolTip(S::texts().cancel());
        // streamSelecting is captured by value: the button ends the kind of selection its bar was
        // built for. The controller is looked up at the click, as it may have changed since.
        connect(cancel, &QToolButton::clicked, this, [this, streamSelecting]() {
            if (streamSelecting) {
                if (StreamBookController* shown = streamLibrary()) {
                    shown->flat().cancelSelection();
                }
                return;
            }
            if (library_) {
                library_->isSelectMode = false;
                emit library_->changed();
            }
        });
        actions.append(cancel);
    }
    auto* bar = new LibraryCommandBar(titleView, actions);
    if (commandBar_) {
        // replaceWidget returns the layout item of the old bar, which the caller has to delete.
        // The old bar itself is not deleted by this.
        delete layout_->replaceWidget(commandBar_, bar);
        // Its menu may be the one whose action runs now: let it go later, out of the page.
        commandBar_->hide();
        commandBar_->setParent(nullptr);
        commandBar_->deleteLater();
    } else {
        // Index 0 keeps the bar above the body regardless of what the layout already contains.
        layout_->insertWidget(0, bar);
    }
    commandBar_ = bar;
    // Entering or leaving a selection rebuilds the bar, so the search button is shown or hidden at
    // the same moment.
    placeSearchButton();
}

QToolButton* BookRoomPage::buildSortMenu()
{
    SortMenuWidget::Options options;
    options.items = LibrarySortChoice::items(kLocalSortChoices);
    options.methodKey = QStringLiteral("sortMethod");
    options.ascendingKey = QStringLiteral("sortAscending");
    options.defaultMethod = QStringLiteral("time");
    QPointer<BookRoomPageController> library = library_;
    // Returns the reload as a task to the menu. The library pointer is copied, so the callback
    // does not need the page.
    options.onChanged = [library]() { return relist(library); };
    auto* button = new SortMenuWidget(std::move(options));
    button->setObjectName(QStringLiteral("localSort"));
    return button;
}

// Which entries appear is decided now, while their actions test the page and read its members only
// when chosen.
QToolButton* BookRoomPage::buildMoreMenu()
{
    const S& s = S::texts();
    QPointer<BookRoomPage> self(this);
    QList<MoreMenuItem> items;
    items.append({QStringLiteral("importFromLocal"), s.importFromLocal(), QStringLiteral("⇩"), {}, [self]() {
                      if (self) {
                          launchShown(BookImportSheet::showLocalImportTypeSheet(QPointer<QWidget>(self.data()),
                                                                                self->libraryParts()),
                                      QStringLiteral("import sheet"));
                      }
                  }});
    items.append({QStringLiteral("importFromCloud"), s.importFromCloud(), QStringLiteral("☁"), {}, [self]() {
                      if (self) {
                          // Collected when the entry is chosen, so a mount or main controller
                          // registered after the bar was built is included.
                          CloudImportSheet::Parts parts;
                          parts.mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
                          parts.library = self->library_;
                          parts.overlay = ControllerRegistry::instance().tryFind<MainController>();
                          parts.tags = self->tags_;
                          launchShown(CloudImportSheet::showCloudImportTypeSheet(QPointer<QWidget>(self.data()), std::move(parts),
                                                                                 &openMountSettings),
                                      QStringLiteral("cloud import"));
                      }
                  }});
    items.append({QStringLiteral("importFromLan"), s.importFromLan(), QStringLiteral("⇆"), {}, [self]() {
                      if (self) {
                          launchShown(showLanImportSheet(QPointer<QWidget>(self.data()), &importFromLan),
                                      QStringLiteral("LAN import"));
                      }
                  }});
    // An active filter adds its note in brackets after the label and turns the icon from an empty
    // to a filled circle.
    const bool filtered = library_ && library_->hasActiveFilter();
    items.append({QStringLiteral("libraryFilter"),
                  filtered ? s.filter() + QStringLiteral(" (") + s.filterActive() + QStringLiteral(")") : s.filter(),
                  filtered ? QStringLiteral("●") : QStringLiteral("○"), {}, [self]() {
                      if (self) {
                          launchShown(LibraryPageSheets::instance().showFilter(QPointer<QWidget>(self.data()), self->library_),
                                      QStringLiteral("filter"));
                      }
                  }});
    // The setting is stored as text, so only the exact string true shows the entry; an absent
    // value counts as false.
    if (preference(QStringLiteral("syncState"), QStringLiteral("false")) == QLatin1String("true")) {
        items.append({QStringLiteral("librarySync"), s.sync(), QStringLiteral("⟳"), {}, [self]() {
                          if (self) {
                              launchShown(LibraryPageSheets::instance().showSyncMonitor(QPointer<QWidget>(self.data()),
                                                                                        self->sync_),
                                          QStringLiteral("sync status"));
                          }
                      }});
    }
    // Offered only if there is a book to select. enterLocalBookSelectMode tests the permission
    // again, since the page's mode may have changed after the menu was built.
    if (library_ && !library_->bookList().isEmpty() && allowBookSelection()) {
        items.append({QStringLiteral("librarySelect"), s.select(), QStringLiteral("☑"), {}, [self]() {
                          if (self) {
                              self->enterLocalBookSelectMode();
                          }
                      }});
    }
    auto* button = new MoreMenuWidget(std::move(items), QStringLiteral("⋯"), S::texts().more());
    button->setObjectName(QStringLiteral("libraryMore"));
    return button;
}

// Opens a series page from any widget, not just this page. The library and tags come from the
// registry and the sync controller from the caller; without a library or a context nothing opens.
void BookRoomPage::openSeriesPage(QWidget* context, QPointer<SyncServiceController> sync, qint64 seriesId,
                                  std::optional<qint64> subSeriesId,
                                  std::function<void()> onChanged, std::optional<QList<qint64>> bookIds,
                                  std::optional<qint64> tagId)
{
    auto& registry = ControllerRegistry::instance();
    QPointer<BookRoomPageController> library = registry.tryFind<BookRoomPageController>();
    if (!library || !context) {
        return;
    }
    SeriesPage::Options options;
    options.library = library;
    options.tags = registry.tryFind<TagBookPageController>();
    options.seriesId = seriesId;
    options.initialSubSeriesId = subSeriesId;
    options.appPath = library->appPath();
    options.bookIds = std::move(bookIds);
    options.tagId = tagId;
    options.sync = sync;
    // Starts reloading the library without waiting for it, then calls the caller's own callback,
    // so that callback must not assume that the list is already new.
    options.onChanged = [library, onChanged]() {
        if (library) {
            launchShown(library->getBookList(), QStringLiteral("refresh library"));
        }
        if (onChanged) {
            onChanged();
        }
    };
    launchShown(SeriesPage::open(context, options), QStringLiteral("series page"));
}

// Reads the series again by its id instead of trusting the row held by the view, which may be out
// of date. The menu is empty if the series no longer exists or the page or library has gone.
QCoro::Task<QList<LongPressMenuItem>> BookRoomPage::buildSeriesMenu(QPointer<BookRoomPage> page, QVariantMap row)
{
    const qint64 seriesId = row.value(QStringLiteral("series_id")).toLongLong();
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::getSeries(seriesId);
    // The page is tested after the query and before its library is read, because it may have
    // closed during the wait.
    QPointer<BookRoomPageController> library = page ? page->library_ : nullptr;
    if (!page || !library || rows.isEmpty()) {
        co_return QList<LongPressMenuItem>();
    }
    // Editing and deleting use the same step: either way the book list is loaded again.
    const auto refresh = [library]() -> QCoro::Task<> {
        if (library) {
            co_await library->getBookList();
        }
    };
    SeriesManagementMenu::Options options;
    options.series = Serise::fromMap(rows.front());
    options.appPath = library->appPath();
    options.onRefresh = refresh;
    options.onDeleted = refresh;
    co_return SeriesManagementMenu(options).build(page.data());
}

// The flags are computed for each call, so permission to select follows the page's current mode.
// The select callback starts a new selection containing the pressed book.
QList<LongPressMenuItem> BookRoomPage::buildBookMenu(const Book& book)
{
    const BookMenu::Flags flags = BookMenu::Flags::current(allowBookSelection());
    QPointer<BookRoomPage> self(this);
    const QList<BookMenuEntry> entries = BookMenu::entries(QPointer<QWidget>(this), library_, book, flags,
                                                           [self](const Book& b) {
                                                               if (self) {
                                                                   self->enterLocalBookSelectMode(b);
                                                               }
                                                           },
                                                           sync_, tags_);
    return BookMenu::longPressItems(entries, DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("error"),
                                                                  QStringLiteral("error")));
}

// Used while local books are being selected. Its entries work on the library controller, which
// holds the selection, so no book is passed in.
QToolButton* BookRoomPage::buildSelectionMenu()
{
    const BookMenu::Flags flags = BookMenu::Flags::current(allowBookSelection());
    auto* button = new MoreMenuWidget(BookMenu::moreItems(BookMenu::selectionEntries(QPointer<QWidget>(this), library_, flags, tags_)),
                                      QStringLiteral("⋯"), S::texts().pageActions());
    button->setObjectName(QStringLiteral("library-selection-menu"));
    return button;
}

void BookRoomPage::openHomeSection(HomeLibrarySection section)
{
    PageNavigator* navigator = ReaderBookRoute::navigator();
    if (!navigator) {
        return;
    }
    // The new page shares this page's controllers instead of having its own, so a selection made
    // on it would remain after closing. That is why the future from push is watched below.
    auto* page = new BookRoomPage(section, Parts{sync_, stream_, tags_});
    SharedFuture<QVariant> closed = navigator->push(page, QStringLiteral("/library/") + homeLibrarySectionName(section));
    // Detached, because it waits for as long as the section page stays open. The remote controller
    // is fixed now, so the selection ended is that of the library shown at opening.
    launchDetached(endSelectionWhenClosed(closed, library_, QPointer<StreamBookController>(streamLibrary())),
                   QStringLiteral("home section"));
}

QCoro::Task<> BookRoomPage::editHome(QPointer<BookRoomPage> page)
{
    if (!page) {
        co_return;
    }
    // Shared with the editor's callback, which may run when the sheet is closing. It stays empty
    // if the sheet is dismissed without a result.
    auto chosen = std::make_shared<std::optional<HomeLibraryLayout>>();
    const HomeLibraryLayout current = page->homeLayout();
    DefaultModalBottomSheet::Options options;
    options.context = page;
    options.title = S::texts().editLibraryHome();
    const int windowHeight = std::max(1, page->window()->height());
    // Aims at 680 pixels but at most nine tenths of the window: a height of 1000 gives 0.68, while
    // 700 gives 0.97 and is cut to 0.9. The minimum of 1 above prevents a division by zero.
    options.heightFactor = std::min(0.9, 680.0 / windowHeight);
    options.builder = [current, chosen]() -> QWidget* {
        auto* editor = new HomeLayoutEditorPage(current);
        // The layout is stored before the sheet is closed, since closing lets the waiting
        // coroutine go on and read it.
        QObject::connect(editor, &HomeLayoutEditorPage::finished, editor,
                         [editor, chosen](std::optional<HomeLibraryLayout> layout) {
                             *chosen = std::move(layout);
                             if (auto* sheet = DefaultModalBottomSheet::openOver(editor)) {
                                 sheet->close();
                             }
                         });
        return editor;
    };
    co_await DefaultModalBottomSheet::show(options);
    // An empty result means no change, and nothing is saved then. The page may also have gone
    // while the sheet was open.
    if (*chosen && page) {
        page->setHomeLayout(**chosen);
    }
}

// Applies the layout to the views that exist and then stores it. A local view created later gets
// homeLayout_ from attachLibrary.
void BookRoomPage::setHomeLayout(HomeLibraryLayout layout)
{
    homeLayout_ = layout;
    if (localView_) {
        localView_->setHomeLayout(homeLayout_);
    }
    if (streamView_ && streamView_->homeSections()) {
        streamView_->homeSections()->setHomeLayout(homeLayout_);
        streamView_->rebuild();
    }
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        // Saving runs detached, so the page shows the new layout without waiting for the write.
        launchDetached(main->putData(HomeLibraryLayout::preferenceKey, homeLayout_.encode()),
                       QStringLiteral("home layout"));
    }
}
