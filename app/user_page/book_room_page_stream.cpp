// The library page while a mount is selected: the stream body and the stream sort and
// more menus of the command bar.
#include "app/user_page/book_room_page.h"

#include "app/page_controller/tag_book_page_controller.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/reading_lists_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/main_controller.h"
#include "app/service/shown_task.h"
#include "app/ui/library/flat_stream_book_actions.h"
#include "app/ui/library/library_command_bar.h"
#include "app/ui/library/library_file_drop_target.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/ui/library/library_sort_choice.h"
#include "app/ui/library/stream_home_sections.h"
#include "app/ui/library/stream_library_view.h"
#include "app/service/shown_task.h"
#include "app/user_page/flat_stream_series_page.h"
#include "app/user_page/komga_series_page.h"
#include "app/user_page/full_scan_monitor_page.h"
#include "app/user_page/stream_book_details.h"
#include "app/user_widget/flat_metadata_status.h"
#include "app/user_widget/more_menu_widget.h"
#include "app/user_widget/sort_menu_widget.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Each row pairs a label with the sort key and an icon. The label is a pointer to a member of S
// rather than a text, so the table holds no fixed language. The key "name" is also the default
// method in buildStreamSortMenu, so the two have to change together.
const LibrarySortChoice kStreamSortChoices[] = {
    {&S::sortByName, "name", "🔤"},
    {&S::sortByFileSize, "size", "▤"},
    {&S::sortByModifiedTime, "modifiedTime", "🕒"},
    {&S::sortByLastRead, "readTime", "↻"},
};


// The pointer is taken by value so that the coroutine holds its own weak copy. A controller that
// went away before the call makes this a task that finishes without doing anything.
QCoro::Task<> resortStream(QPointer<StreamBookController> stream)
{
    if (stream) {
        co_await stream->listing().applySortSettings();
    }
}

} // namespace

// The result turns null by itself when the controller is destroyed, so callers test it on each use
// and do not keep the raw pointer across a later event.
StreamBookController* BookRoomPage::streamLibrary() const
{
    return stream_;
}

// Asks the registry on each call and caches nothing. It looks at the mounts alone: with a mount
// selected but no stream controller handed in it returns true while the page still shows the local
// body, which is why followMount tests both.
bool BookRoomPage::isStreamMode() const
{
    auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
    return mounts && mounts->selectedStreamMount().has_value();
}

void BookRoomPage::attachStream(StreamBookController* stream)
{
    // A null argument keeps the controller handed in earlier, so a repeated call can serve just to
    // connect the mounts.
    if (stream) {
        stream_ = stream;
    }
    // The application registers the mounts after the library: it attaches them once they are.
    if (auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
        // The unique connection lets this method run repeatedly without a signal calling the slot
        // twice. Qt supports that for member functions but not for lambdas, so these slots have to
        // stay methods.
        connect(mounts, &CloudMountController::changed, this, &BookRoomPage::followMount, Qt::UniqueConnection);
    }
    if (StreamBookController* shown = streamLibrary()) {
        // The bar offers what the shown folder allows: its sort, the selection of its books.
        connect(shown, &StreamBookController::connectionChanged, this, &BookRoomPage::rebuildCommandBar, Qt::UniqueConnection);
        connect(&shown->listing(), &StreamListing::entriesReset, this, &BookRoomPage::rebuildCommandBar, Qt::UniqueConnection);
        connect(&shown->flat(), &StreamFlatLibrary::selectionChanged, this, &BookRoomPage::rebuildCommandBar,
                Qt::UniqueConnection);
    }
    // Called directly because a mount selected before the connections were made sends no further
    // signal.
    followMount();
}

// Builds the stream view when streaming starts, takes it down when it ends, and otherwise leaves
// the body alone. Changing from one mount to another, for instance, finds streaming true and a
// view present, so neither branch runs: the same view stays and just the command bar is made
// again.
void BookRoomPage::followMount()
{
    StreamBookController* stream = streamLibrary();
    const bool streaming = isStreamMode() && stream;
    if (streaming && !streamView_) {
        // The page hands its views the parts they show; start-up has registered them by now.
        auto& registry = ControllerRegistry::instance();
        streamView_ = new StreamLibraryView(*stream, registry.tryFind<MainController>());
        streamView_->setAllowBookSelection(allowBookSelection());
        streamView_->setTags(tags_);
        // A tapped book shows its details, or opens at once with direct reading on.
        QPointer<BookRoomPage> self(this);
        // Shared by the view's grid and the home sections, so a book opens by the same rules from
        // either place.
        const StreamLibraryView::OpenBook openBook = [self](const CloudFileInfo& file, const std::optional<StreamBook>& row,
                                                           bool direct) {
            // The controller is looked up at the tap, not captured when the view is built. It or
            // its mount may be gone by then, and the tap does nothing.
            StreamBookController* controller = self ? self->streamLibrary() : nullptr;
            if (!self || !controller || !controller->mount()) {
                return;
            }
            StreamBookDetails details;
            details.host = self.data();
            details.stream = controller;
            details.mount = *controller->mount();
            details.file = file;
            details.key = controller->bookKey(file.path);
            details.fallback = row.value_or(StreamBookController::createPlaceholderStreamBook(file, details.key));
            // Set even when a real row was given, so that mount and path agree with the tapped
            // file. A mount without a numeric id is recorded as 0.
            details.fallback.mountId = details.mount.numericId().value_or(0);
            details.fallback.remotePath = file.path;
            // A folder library's grid is the folder's listing; a flat library has no folder.
            details.fromFolder = !details.mount.flatMode && !details.mount.isBookServer();
            if (direct) {
                launchShown(details.openAtOnce(), QStringLiteral("stream direct read"));
            } else {
                launchShown(details.show(), QStringLiteral("stream details"));
            }
        };
        streamView_->setOpenBook(openBook);
        // A "Continue Reading" card opens its book at its place, as its row stands.
        streamView_->setContinueRecent([self](const StreamBook& book) {
            if (!self) {
                return;
            }
            StreamBookOpenCall call;
            call.context = self.data();
            call.row = book;
            launchShown(StreamBookOpenService::openRow(std::move(call)), QStringLiteral("stream continue reading"));
        });
        // A flat library's home: its sections in the layout's order, each header opening
        // the section's own page, and its series tiles opening the series.
        auto* sections = new StreamHomeSections(*stream, registry.tryFind<ReadingListsController>(), section_,
                                                streamView_->viewport());
        sections->setHomeLayout(homeLayout_);
        sections->setOpenBook(openBook);
        sections->setOpenSeries([self](qint64 seriesId) {
            StreamBookController* controller = self ? self->streamLibrary() : nullptr;
            if (!self || !controller) {
                return;
            }
            FlatStreamSeriesPage::Options options;
            options.seriesId = seriesId;
            options.tags = self->tags_;
            QPointer<StreamBookController> owner(controller);
            // Holds the controller weakly and not the page: the listing is refreshed after a
            // change even if this page was closed in the meantime.
            options.onChanged = [owner]() {
                if (owner) {
                    launchDetached(owner->refreshFileList(), QStringLiteral("flat series changed"));
                }
            };
            launchShown(FlatStreamSeriesPage::open(QPointer<QWidget>(self.data()), *controller, options),
                        QStringLiteral("flat series"));
        });
        sections->setOpenSection([self](HomeLibrarySection s) {
            if (self) {
                self->openHomeSection(s);
            }
        });
        // A page opened for one section gets no layout editor; that handler is set just for the
        // full home.
        if (!section_) {
            sections->setEditHome([self]() {
                if (self) {
                    launchShown(editHome(self), QStringLiteral("edit home"));
                }
            });
        }
        connect(sections, &StreamHomeSections::changed, streamView_, &StreamLibraryView::rebuild);
        streamView_->setHomeSections(sections);
        // Runs with the sections already handed over, so the view is built with them in it instead
        // of waiting for their first change.
        streamView_->rebuild();
        // Unlike the sections' handler, which takes a series id, this one takes a listing entry
        // and opens the book-server series page, which also needs the mount.
        streamView_->setOpenSeries([self](const CloudFileInfo& series) {
            StreamBookController* controller = self ? self->streamLibrary() : nullptr;
            if (!self || !controller || !controller->mount()) {
                return;
            }
            KomgaSeriesPage::Options options;
            options.series = series;
            options.mount = *controller->mount();
            launchShown(KomgaSeriesPage::open(QPointer<QWidget>(self.data()), *controller, options),
                        QStringLiteral("book-server series"));
        });
        // Places the view directly below the drop target and makes it a child of the layout's
        // widget. With the drop target at index 2 the view lands at 3; the status line is then
        // inserted at 3 and pushes the view to 4.
        layout_->insertWidget(layout_->indexOf(dropTarget_) + 1, streamView_, 1);
        // A flat library's line on its metadata, above its books; it goes with the view.
        const QPointer<StreamBookController> scanned(stream);
        auto* status = new FlatMetadataStatus(stream, [self, scanned]() {
            if (self) {
                launchShown(FullScanMonitorPage::show(QPointer<QWidget>(self.data()), scanned), QStringLiteral("full scan"));
            }
        });
        layout_->insertWidget(layout_->indexOf(streamView_), status);
        // The status line is a sibling of the view, not its child, so deleting the view would not
        // remove it. Without this link an old line would stay in the layout each time a mount is
        // left.
        connect(streamView_, &QObject::destroyed, status, &QObject::deleteLater);
        // The view reads the controller on every paint: it must not outlive it.
        connect(stream, &QObject::destroyed, this, [this]() {
            // Deleted at once, since a deferred deletion would leave time for another paint. This
            // connection is made again for each view built, so several may run for one controller:
            // clearing the pointer lets the later ones delete null, which does nothing.
            delete streamView_;
            streamView_ = nullptr;
        });
    } else if (!streaming && streamView_) {
        // The deletion waits for the event loop, so the view is hidden first to keep both bodies
        // from showing together. The pointer is cleared right away, so a mount selected again
        // before the deletion gets a new view.
        streamView_->hide();
        streamView_->deleteLater();
        streamView_ = nullptr;
    }
    dropTarget_->setVisible(!streaming);
    // Runs even when the body did not change, because the menus depend on the kind of mount and on
    // its folder.
    rebuildCommandBar();
}

// Fills the options from the listing's current folder, names the button after that state, and
// takes over what an earlier button of the same name had read. Without a stream controller no
// folder scope is set and the name becomes "streamSort_global_0".
QToolButton* BookRoomPage::buildStreamSortMenu()
{
    StreamBookController* stream = streamLibrary();
    SortMenuWidget::Options options;
    options.items = LibrarySortChoice::items(kStreamSortChoices);
    options.methodKey = QStringLiteral("streamSortMethod");
    options.ascendingKey = QStringLiteral("streamSortAscending");
    options.defaultMethod = QStringLiteral("name");
    if (stream) {
        // The folder's own scope inside a sub-folder; the two keys at a library root.
        options.folderId = stream->listing().folderSortId();
        options.legacyFolderId = stream->listing().legacyFolderSortId();
        options.localOnly = stream->listing().folderSortSettings().isLocalOnly();
        if (stream->isOpdsMount()) {
            options.serverOrderLabel = S::texts().catalogueOrder();
        }
    }
    QPointer<StreamBookController> controller(stream);
    // The lambda returns the task itself, so the widget can wait for the new order. It captures a
    // weak pointer because the button may outlast the controller.
    options.onChanged = [controller]() { return resortStream(controller); };
    // A new key for another folder or after a sync changed the settings: the button is
    // read afresh instead of showing what another folder stored.
    const QString key = QStringLiteral("streamSort_") + options.folderId.value_or(QStringLiteral("global")) + QLatin1Char('_') +
                        QString::number(stream ? stream->listing().sortSettingsRevision() : 0);
    auto* button = new SortMenuWidget(std::move(options));
    button->setObjectName(key);
    // The bar is made again on every change of the listing: the new button shows the
    // state the old one read, so the place of the sort button never goes blank.
    if (commandBar_) {
        // Matches on both type and object name. The old button must still be in the bar at this
        // point, so the new one has to be built before the bar is emptied.
        if (const auto* previous = commandBar_->findChild<SortMenuWidget*>(key)) {
            button->showKnownState(*previous);
        }
    }
    return button;
}

// The items are chosen from the state at the time of building, so the bar has to be made again
// when that state changes. The full scan and the server filter exclude each other, as they test
// the same Komga condition both ways. With no controller and sync off, the refresh item alone
// remains.
QToolButton* BookRoomPage::buildStreamMoreMenu()
{
    const S& s = S::texts();
    StreamBookController* stream = streamLibrary();
    QList<MoreMenuItem> items;
    if (stream && !stream->isKomgaMount()) {
        QPointer<BookRoomPage> page(this);
        const QPointer<StreamBookController> scanned(stream);
        items.append({QStringLiteral("streamFullScan"), s.fullScan(), QStringLiteral("⌕"), {}, [page, scanned]() {
                          if (page) {
                              launchShown(FullScanMonitorPage::show(QPointer<QWidget>(page.data()), scanned),
                                          QStringLiteral("full scan"));
                          }
                      }});
    }
    QPointer<StreamBookController> controller(stream);
    if (stream && stream->isKomgaMount()) {
        const S& texts = S::texts();
        // Read once here: the label and the mark show whether a filter was active when the menu
        // was built.
        const bool filtered = stream->bookServer().hasActiveFilter();
        QPointer<BookRoomPage> page(this);
        const QPointer<StreamBookController> server(stream);
        items.append({QStringLiteral("streamFilter"),
                      filtered ? texts.filter() + QStringLiteral(" (") + texts.filterActive() + QStringLiteral(")")
                               : texts.filter(),
                      filtered ? QStringLiteral("●") : QStringLiteral("○"), {}, [page, server]() {
                          if (page) {
                              launchShown(LibraryPageSheets::instance().showServerFilter(QPointer<QWidget>(page.data()), server),
                                          QStringLiteral("server filter"));
                          }
                      }});
    }
    // A flat library's books can be selected, when there are any.
    if (stream && stream->isFlatMode() && allowBookSelection() && !stream->listing().entries().isEmpty()) {
        items.append({QStringLiteral("streamSelect"), s.select(), QStringLiteral("☑"), {}, [controller]() {
                          if (controller) {
                              controller->flat().startSelection();
                          }
                      }});
    }
    items.append({QStringLiteral("streamRefresh"), S::texts().refresh(), QStringLiteral("⟳"), {}, [controller]() {
                      if (controller) {
                          launchDetached(controller->refreshFileList(), QStringLiteral("stream refresh"));
                      }
                  }});
    // The setting is stored as text. A missing value counts as "false", and nothing but the exact
    // text "true" adds the item.
    if (MainController::cachedPrefs().getString(QStringLiteral("syncState")).value_or(QStringLiteral("false"))
        == QLatin1String("true")) {
        QPointer<BookRoomPage> self(this);
        items.append({QStringLiteral("streamSync"), s.sync(), QStringLiteral("⟳"), {}, [self]() {
                          if (self) {
                              // The sync controller is read from the page at the tap, so one
                              // attached after the menu was built is used too.
                              launchShown(LibraryPageSheets::instance().showSyncMonitor(QPointer<QWidget>(self.data()),
                                                                                        self->sync_),
                                          QStringLiteral("sync status"));
                          }
                      }});
    }
    auto* button = new MoreMenuWidget(std::move(items), QStringLiteral("⋯"), S::texts().more());
    button->setObjectName(QStringLiteral("streamMore"));
    return button;
}

// Offers select all and the actions on the selected books. Each action goes through one shared
// wrapper that starts the task and decides whether the selection ends.
QToolButton* BookRoomPage::buildStreamSelectionMenu()
{
    QPointer<StreamBookController> controller(streamLibrary());
    QList<MoreMenuItem> items;
    items.append({QStringLiteral("streamSelectAll"), S::texts().selectAll(), QStringLiteral("☑"), {}, [controller]() {
                      if (!controller) {
                          return;
                      }
                      QStringList keys;
                      // Folders are skipped, so a listing of one folder and three books yields
                      // three keys. They come from the same bookKey call that opening a book uses,
                      // and replace the old selection in a single call.
                      for (const CloudFileInfo& file : controller->listing().entries()) {
                          if (!file.isFolder) {
                              keys.append(controller->bookKey(file.path));
                          }
                      }
                      controller->flat().replaceSelection(keys);
                  }});
    // Each ends the selection once it changed the books; a sheet closed keeps it.
    const std::optional<qint64> libraryId = controller ? controller->flat().libraryId() : std::nullopt;
    // True only with a library id and at least one selected id. It is fixed when the menu is built
    // and stays current because selectionChanged rebuilds the bar.
    const bool any = libraryId && !controller->flat().selectedStreamBookDatabaseIds().isEmpty();
    QPointer<BookRoomPage> page(this);
    using Action = std::function<QCoro::Task<bool>(QPointer<QWidget>, QPointer<StreamBookController>, qint64, QList<qint64>)>;
    // Turns an action into a click handler. The name is kept as a bare pointer and converted only
    // at the click, so callers must pass a string literal or other text that lives as long as the
    // menu.
    const auto act = [page, controller, libraryId](Action action, const char* what) {
        return [page, controller, libraryId, action, what]() {
            if (!controller || !libraryId) {
                return;
            }
            // This coroutine lambda captures nothing and takes its values as parameters on
            // purpose. Parameters are copied into the coroutine's frame, while captures would live
            // in the temporary lambda object, which is gone once this statement ends and the task
            // may still be suspended.
            launchShown([](QPointer<BookRoomPage> at, QPointer<StreamBookController> stream, qint64 library,
                           Action run) -> QCoro::Task<> {
                // The ids are read at the click, not when the menu was built, and before the first
                // suspension, while the check above still holds.
                const QList<qint64> ids = stream->flat().selectedStreamBookDatabaseIds();
                const bool changed = co_await run(at.data(), stream, library, ids);
                // The controller may be destroyed, or the selection cancelled, while the action
                // waits, so both are tested again here.
                if (changed && stream && stream->flat().isSelecting()) {
                    stream->flat().cancelSelection();
                }
            }(page, controller, *libraryId, action), QString::fromLatin1(what));
        };
    };
    const S& s = S::texts();
    if (controller && FlatStreamBookActions::supportsReadingLists(*controller)) {
        items.append({QStringLiteral("streamSelectionReadingList"), s.addToReadingList(), QStringLiteral("⊕"), {},
                      act([](QPointer<QWidget> at, QPointer<StreamBookController>, qint64 library, QList<qint64> ids) {
                          return FlatStreamBookActions::addToReadingList(at, library, ids);
                      }, "add to reading list"), any});
    }
    items.append({QStringLiteral("streamSelectionSeries"), s.joinSeries(), QStringLiteral("⧉"), {},
                  act([](QPointer<QWidget> at, QPointer<StreamBookController> stream, qint64 library, QList<qint64> ids) {
                      return FlatStreamBookActions::addToSeries(at, stream, library, ids);
                  }, "add to series"), any});
    // A weak copy taken when the menu is built. It is empty if no tag list has been handed to the
    // page by then.
    const QPointer<TagBookPageController> tags = tags_;
    items.append({QStringLiteral("streamSelectionTag"), s.joinTag(), QStringLiteral("🏷"), {},
                  act([tags](QPointer<QWidget> at, QPointer<StreamBookController> stream, qint64 library, QList<qint64> ids) {
                      return FlatStreamBookActions::addToTags(at, stream, tags, library, ids);
                  }, "add tag"), any});
    auto* button = new MoreMenuWidget(std::move(items), QStringLiteral("⋯"), S::texts().pageActions());
    button->setObjectName(QStringLiteral("stream-selection-menu"));
    return button;
}
