// The flat series page's actions on several books and on the whole series: the selection
// and its menu, moves between series and sub-series, tags, reading lists, the book
// editor, the sort and the series menu.
#include "app/user_page/flat_stream_series_page.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/shown_task.h"
#include "app/service/user_notice.h"
#include "app/user_page/edit_book_info_page.h"
#include "app/ui/library/flat_stream_book_actions.h"
#include "app/ui/library/library_sheet_frame.h"
#include "app/user_widget/marked_as_label.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/series_management_menu.h"
#include "app/user_widget/sub_series_selection_sheet.h"

#include <QSet>

namespace {

using FlatSeriesActionOps = DatabaseControllerStreamLibraryOperations;

// Fills in one menu entry. The key has to be Latin-1 text, as it is converted with fromLatin1,
// while the label is already translated. A special label colour is not set here; the delete
// entries add theirs to the returned item.
LongPressMenuItem flatSeriesActionItem(const char* key, const QString& label, bool enabled, std::function<void()> onTap)
{
    LongPressMenuItem item;
    item.key = QString::fromLatin1(key);
    item.label = label;
    item.enabled = enabled;
    item.onTap = std::move(onTap);
    return item;
}

// Keeps the order of the books and skips those without a stream book id, so the result can be
// shorter than the input, or empty. Three books with ids 4, none and 9 give the list 4, 9.
QList<qint64> flatSeriesIdsOf(const QList<StreamBook>& books)
{
    QList<qint64> ids;
    for (const StreamBook& book : books) {
        if (book.streamBookId) {
            ids.append(*book.streamBookId);
        }
    }
    return ids;
}

} // namespace

// The page and the library both show the series' name and tags.
QCoro::Task<> FlatStreamSeriesPage::flatSeriesAfterSeriesEdit(QPointer<FlatStreamSeriesPage> self)
{
    // The page can be destroyed while either step is awaited, so the pointer is tested before the
    // reload and again before the library refresh. Being static with the pointer as a parameter,
    // the coroutine keeps its own copy and needs no live page to resume.
    if (self) {
        co_await self->loadData();
    }
    if (self) {
        co_await self->refreshLibrary();
    }
}

void FlatStreamSeriesPage::startSelection()
{
    // Remembers which sub-series was shown when the selection began; no value stands for no chosen
    // sub-series.
    selectionSubSeriesId_ = subSeriesId_;
    selection_.clear();
    // Set after clear(), because clearing also leaves selection mode; the other order would end
    // the mode that is just being started.
    selection_.isSelecting = true;
    rebuild();
}

void FlatStreamSeriesPage::clearSelection()
{
    // Drops the chosen ids and the selecting flag together, then rebuilds so that the page returns
    // to its normal look.
    selection_.clear();
    rebuild();
}

void FlatStreamSeriesPage::toggleSelected(qint64 streamBookId)
{
    // Outside selection mode a toggle is ignored, so a late call cannot mark a book while the page
    // shows no selection.
    if (!selection_.isSelecting) {
        return;
    }
    selection_.toggle(streamBookId);
    rebuild();
}

void FlatStreamSeriesPage::replaceSelection(const QList<qint64>& ids)
{
    if (!selection_.isSelecting) {
        return;
    }
    // The given ids become the whole selection; they are not added to the earlier one. A selection
    // of 1, 2 replaced by 2, 3 ends as 2, 3.
    selection_.replace(ids);
    // A drag goes on over the same grid: only the tiles' marks change.
    if (grid_) {
        refreshTileMarks();
    } else {
        rebuild();
    }
}

QList<StreamBook> FlatStreamSeriesPage::selectedBooks() const
{
    QList<StreamBook> chosen;
    // Walks the shown books and not the selection, which gives the result the shown order. A
    // selected id that is not among the shown books is left out, so the count here can be lower
    // than that of the selection.
    for (const StreamBook& book : books_) {
        if (book.streamBookId && selection_.contains(*book.streamBookId)) {
            chosen.append(book);
        }
    }
    return chosen;
}

QList<LongPressMenuItem> FlatStreamSeriesPage::selectionMenu()
{
    const S& s = S::texts();
    QList<LongPressMenuItem> items;
    // Fixed when the menu is built: it greys the entries out when no shown book is selected, but
    // does not remove them.
    const bool any = !selectedBooks().isEmpty();
    QPointer<FlatStreamSeriesPage> self(this);
    // Wraps a page action as a tap handler. The page is looked up again at tap time and nothing
    // happens if it is gone; the actions also read the selection then, not when the menu was
    // built. The name is kept as a bare pointer, so callers must pass string literals.
    const auto run = [self](std::function<QCoro::Task<>(FlatStreamSeriesPage&)> action, const char* what) {
        return [self, action, what]() {
            if (self) {
                launchShown(action(*self), QString::fromLatin1(what));
            }
        };
    };
    const bool tagMode = isTagSeriesMode();
    // True when there is somewhere else to move to. With no sub-series chosen any existing one
    // counts; with sub-series 7 chosen and 7 the only one, the result is false and the move entry
    // is left out.
    const bool otherSub = std::any_of(subSeries_.begin(), subSeries_.end(),
                                      [this](const SubSeries& sub) { return !subSeriesId_ || sub.subSeriesId != *subSeriesId_; });
    if (!tagMode && otherSub) {
        items << flatSeriesActionItem("moveToSubSeries", s.moveToOtherSubSeries(), any, run([](FlatStreamSeriesPage& page) {
                                          return page.moveToSubSeries(flatSeriesIdsOf(page.selectedBooks()));
                                      }, "move to sub-series"));
    }
    if (!tagMode) {
        items << flatSeriesActionItem("addTags", s.joinTag(), any,
                                      run([](FlatStreamSeriesPage& page) { return page.addSelectedTags(); }, "add tags"));
    }
    if (supportsReadingList()) {
        items << flatSeriesActionItem(
            "addToReadingList", s.addToReadingList(), any,
            run([](FlatStreamSeriesPage& page) { return page.addSelectedToReadingList(); }, "add to reading list"));
    }
    if (!tagMode) {
        items << flatSeriesActionItem("moveToSeries", s.moveToOtherSeries(), any,
                                      run([](FlatStreamSeriesPage& page) { return page.moveSelectedToSeries(); }, "move to series"));
        items << flatSeriesActionItem(
            "removeFromSeries", s.leaveOutSeries(), any,
            run([](FlatStreamSeriesPage& page) { return page.removeSelectedFromSeries(); }, "remove from series"));
    }
    // Deleting needs both the normal mode and a library whose files can be deleted. Only the label
    // colour differs from the other entries; the question to the user comes from
    // confirmDeleteBooks.
    if (!tagMode && stream_.canDeleteMountedFiles()) {
        LongPressMenuItem remove = flatSeriesActionItem("deleteSelected", s.delete_(), any, run([](FlatStreamSeriesPage& page) {
                                                            return page.confirmDeleteBooks(page.selectedBooks());
                                                        }, "delete books"));
        remove.labelColor = DesktopTheme::of(this).role(QStringLiteral("error"));
        items << remove;
    }
    return items;
}

QCoro::Task<> FlatStreamSeriesPage::refreshAfterBookAction()
{
    QPointer<FlatStreamSeriesPage> self(this);
    // Cleared before the reload, so the page is not built again with ids of books that may just
    // have left the series. The callers read the selected ids before they get here.
    selection_.clear();
    co_await loadData();
    if (self) {
        co_await self->refreshLibrary();
    }
}

QCoro::Task<> FlatStreamSeriesPage::moveToSubSeries(QList<qint64> ids)
{
    if (ids.isEmpty()) {
        co_return;
    }
    QPointer<FlatStreamSeriesPage> self(this);
    // A sub-series shows the cover of its cover book when that book has one here.
    QHash<qint64, QString> bookCovers;
    // First collects the known covers by book id, from all books of the series, since a cover book
    // need not be in the sub-series now shown. The lookup goes by uniqueId but the map by
    // streamBookId, because that is what coverId is matched with below.
    for (const StreamBook& book : allBooks_) {
        if (const std::optional<QString> path = book.streamBookId ? stream_.getCoverPath(book.uniqueId) : std::nullopt) {
            bookCovers.insert(*book.streamBookId, *path);
        }
    }
    QHash<qint64, QString> covers;
    for (const SubSeries& sub : readableSubSeries()) {
        // A sub-series whose cover book has no known cover gets no entry in the map.
        if (bookCovers.contains(sub.coverId)) {
            covers.insert(sub.subSeriesId, bookCovers.value(sub.coverId));
        }
    }
    // The sheet gets the current sub-series along with the full list. No value back means that
    // nothing was picked, and then the books and the selection stay as they are.
    const std::optional<qint64> picked =
        co_await SubSeriesSelectionSheet::show(this, subSeriesBookCounts_, covers, subSeries_, subSeriesId_);
    if (!picked || !self) {
        co_return;
    }
    co_await SubSeriesOperations::assignBooksToSeries(options_.seriesId, ids, *picked, true);
    // The assignment has been made even if the page closed meanwhile; only the refresh depends on
    // the page still being there.
    if (self) {
        co_await self->refreshAfterBookAction();
    }
}

QCoro::Task<> FlatStreamSeriesPage::moveSelectedToSeries()
{
    QPointer<FlatStreamSeriesPage> self(this);
    // The ids are gathered before the wait, so a later change of the selection does not alter what
    // is moved. On a false result the selection stays, and the user can try again.
    const bool moved = co_await FlatStreamBookActions::addToSeries(this, &stream_, libraryId_, flatSeriesIdsOf(selectedBooks()),
                                                                   options_.seriesId);
    if (moved && self) {
        co_await self->refreshAfterBookAction();
    }
}

QCoro::Task<> FlatStreamSeriesPage::addSelectedTags()
{
    QPointer<FlatStreamSeriesPage> self(this);
    // Uses the opener's tag list from the options, which is a guarded pointer and may be null by
    // now. Selection and page are refreshed only when the call reports success.
    const bool tagged = co_await FlatStreamBookActions::addToTags(this, &stream_, options_.tags, libraryId_, flatSeriesIdsOf(selectedBooks()));
    if (tagged && self) {
        co_await self->refreshAfterBookAction();
    }
}

QCoro::Task<> FlatStreamSeriesPage::addSelectedToReadingList()
{
    QPointer<FlatStreamSeriesPage> self(this);
    const bool added = co_await FlatStreamBookActions::addToReadingList(this, libraryId_, flatSeriesIdsOf(selectedBooks()));
    if (added && self) {
        // Ends the selection without reloading the books or the library, unlike the actions that
        // change the series or its tags.
        self->clearSelection();
    }
}

QCoro::Task<> FlatStreamSeriesPage::removeSelectedFromSeries()
{
    const QList<qint64> ids = flatSeriesIdsOf(selectedBooks());
    if (ids.isEmpty()) {
        co_return;
    }
    // Emptying one sub-series is allowed; emptying the whole series is not.
    const QList<qint64> allIds = flatSeriesIdsOf(allBooks_);
    const QSet<qint64> all(allIds.begin(), allIds.end());
    // Compared as sets, so order and duplicates do not matter. With books 1, 2, 3 in the series,
    // selecting 1, 2 passes, while selecting 1, 2, 3 covers them all and stops with a toast before
    // anything is detached.
    if (QSet<qint64>(ids.begin(), ids.end()).contains(all)) {
        UserNotice::current().showToast(S::texts().bookRequire());
        co_return;
    }
    QPointer<FlatStreamSeriesPage> self(this);
    co_await SubSeriesOperations::detachBooksFromSeries(options_.seriesId, ids, true);
    if (self) {
        co_await self->refreshAfterBookAction();
    }
}

QCoro::Task<> FlatStreamSeriesPage::openBookEditor(StreamBook book)
{
    QPointer<FlatStreamSeriesPage> self(this);
    // The editor can outlive both the page and the controller, so its save action holds guarded
    // pointers to them and its own copy of the book.
    QPointer<StreamBookController> stream(&stream_);
    const std::function<EditBookInfoPage*()> make = [self, stream, book]() {
        EditBookInfoPage::SaveAction save = [self, stream, book](QString name, QString author, QString description) {
            // The lambda that is the coroutine captures nothing and takes everything as
            // parameters. Parameters are copied into the coroutine frame, whereas captures would
            // vanish with the closure if the editor went away during the save.
            return [](QPointer<FlatStreamSeriesPage> page, QPointer<StreamBookController> on, StreamBook row, QString n,
                      QString a, QString d) -> QCoro::Task<bool> {
                std::optional<StreamBook> saved;
                if (on) {
                    saved = co_await on->updateBookMetadata(row, n, a, d);
                }
                // Reached both when the controller is gone and when the update gives no book back.
                // False tells the editor that the save failed.
                if (!saved) {
                    UserNotice::current().showToast(S::texts().saveFail());
                    co_return false;
                }
                if (page) {
                    co_await page->loadData();
                }
                // Tested again because the page may have closed during the reload; the callback
                // belongs to its options and is optional.
                if (page && page->options_.onChanged) {
                    page->options_.onChanged();
                }
                co_return true;
            }(self, stream, book, name, author, description);
        };
        return new EditBookInfoPage(book.name, book.author, book.describe, save);
    };
    co_await LibrarySheetFrame::showUntil(this, S::texts().editInformation(), 0.7, make, &EditBookInfoPage::saved);
}

QCoro::Task<> FlatStreamSeriesPage::saveSort(QString method, QString ascending)
{
    // The two levels keep separate sorts: with a sub-series chosen only that one's sort is
    // written, and the series' own stays unchanged. Nothing is reloaded here.
    if (subSeriesId_) {
        co_await SubSeriesOperations::updateSubSeriesSort(options_.seriesId, *subSeriesId_, method, ascending, true);
    } else {
        co_await FlatSeriesActionOps::updateStreamSeriesSortMethod(options_.seriesId, method, ascending);
    }
}

QList<LongPressMenuItem> FlatStreamSeriesPage::seriesMenu()
{
    QList<LongPressMenuItem> items;
    // An empty list means no menu. A series id of 0 is the default before a series has been
    // loaded, so there is nothing yet for the entries to act on.
    if (isTagSeriesMode() || selection_.isSelecting || series_.seriesId == 0) {
        return items;
    }
    const S& s = S::texts();
    QPointer<FlatStreamSeriesPage> self(this);
    items << flatSeriesActionItem("seriesEdit", s.editInformation(), true, [self]() {
        if (self) {
            launchShown(SeriesManagementMenu::edit(self->seriesMenuOptions(), self.data()), QStringLiteral("edit series"));
        }
    });
    items << flatSeriesActionItem("seriesTags", s.editSeriesTags(), true, [self]() {
        if (self) {
            launchShown(SeriesManagementMenu::editTags(self->seriesMenuOptions(), self.data()), QStringLiteral("edit series tags"));
        }
    });
    // Adds two entries, read first and then unread. The flag is captured by value, so each handler
    // keeps its own.
    for (const bool read : {true, false}) {
        items << flatSeriesActionItem(read ? "seriesMarkRead" : "seriesMarkUnread", markedAsLabel(s, read ? s.read() : s.unread()),
                                      true, [self, read]() {
                                          if (self) {
                                              launchShown(self->setSeriesRead(read), QStringLiteral("mark series"));
                                          }
                                      });
    }
    items << flatSeriesActionItem("seriesDisband", s.deleteSeries(), true, [self]() {
        if (self) {
            launchShown(self->disbandSeries(), QStringLiteral("disband series"));
        }
    });
    if (stream_.canDeleteMountedFiles()) {
        LongPressMenuItem remove = flatSeriesActionItem("seriesDelete", s.delete_(), true, [self]() {
            if (self) {
                // Takes all books of the series at tap time, not just those of the chosen
                // sub-series, and passes true so that the series goes with them.
                launchShown(self->confirmDeleteBooks(self->allBooks_, true), QStringLiteral("delete series"));
            }
        });
        remove.labelColor = DesktopTheme::of(this).role(QStringLiteral("error"));
        items << remove;
    }
    return items;
}

SeriesManagementMenu::Options FlatStreamSeriesPage::seriesMenuOptions()
{
    SeriesManagementMenu::Options options;
    // A copy of the series as it is now; after a reload the options have to be fetched again to
    // carry the new state. The menu entries do so by calling this at tap time.
    options.series = series_;
    options.appPath = stream_.documentsPath();
    options.streamLibraryId = libraryId_;
    options.stream = &stream_;
    QPointer<FlatStreamSeriesPage> self(this);
    // Not a coroutine itself: the editor that holds it may go while it waits.
    options.onRefresh = [self]() { return flatSeriesAfterSeriesEdit(self); };
    return options;
}

QCoro::Task<> FlatStreamSeriesPage::setSeriesRead(bool read)
{
    QPointer<FlatStreamSeriesPage> self(this);
    co_await stream_.setSeriesReadStatus(options_.seriesId, read);
    if (!self) {
        co_return;
    }
    // Reloads the page first, so that its own reading state is current before the library is
    // listed again.
    co_await loadData();
    if (self) {
        co_await self->refreshLibrary();
    }
}

QCoro::Task<> FlatStreamSeriesPage::disbandSeries()
{
    QPointer<FlatStreamSeriesPage> self(this);
    const S& s = S::texts();
    // The page may be closed while the question is open, so a yes counts only if the page still
    // exists; the series id is read from it afterwards.
    const bool yes = co_await askConfirmation(this, s.deleteSeries(), s.deleteSeriesHint(), s.sure());
    if (!yes || !self) {
        co_return;
    }
    // The books stay in the library.
    co_await FlatSeriesActionOps::deleteStreamSeries(options_.seriesId);
    if (!self) {
        co_return;
    }
    // The page itself is not reloaded, since its series no longer exists. The library is listed
    // again first, and only then is the sheet asked to close.
    co_await refreshLibrary();
    if (self) {
        emit self->closeRequested();
    }
}
