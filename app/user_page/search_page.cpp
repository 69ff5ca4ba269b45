/*
 * Text typed in the field goes to the library controller's searchItems, and the controller's
 * signals come back to showResults, which redraws the grids. A redraw fills the three local grids
 * or the three mount grids, empties the other three, and hides sections without cells. Clicks and
 * menus hand over only a row number, looked up in the controller's current result lists after a
 * range check, so cells must keep the order of those lists. Opening, menus and deletion run as
 * coroutines: the page or a controller may be gone after a co_await, so QPointer copies are tested
 * before they are used again.
 */
#include "app/user_page/search_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/shown_task.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/ui/library/book_menu.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/ui/library/cover_cell_grid.h"
#include "app/ui/library/library_page_settings.h"
#include "app/user_page/book_info_page.h"
#include "app/user_page/series_page.h"
#include "app/user_page/stream_book_details.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/series_management_menu.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/settings/capsule_search_box.h"
#include "app/user_widget/reading_list_actions.h"
#include "platform/background_task.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The book of a result cell, looked up in the list the cell came from.
std::optional<Book> bookAt(const QList<Book>& books, int row)
{
    // The row comes from a cell drawn earlier, while the list is the current one and may have
    // shrunk: with 3 books, row 3 or -1 gives nothing instead of reading out of bounds.
    if (row < 0 || row >= books.size()) {
        return std::nullopt;
    }
    // Returns a copy, so the caller's book survives a later search that replaces the list.
    return books[row];
}

} // namespace

// The order of construction matters: the box before the first field() call, the scrolled column
// before addSection, and the grids before signals are connected and showResults runs.
SearchPage::SearchPage(QPointer<BookRoomPageController> library, QPointer<CloudMountController> mounts,
                       QPointer<StreamBookController> stream, QWidget* parent)
    : QWidget(parent), library_(library), mounts_(mounts), stream_(stream), empty_(new QLabel), area_(new QScrollArea)
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("librarySearchPage"));
    auto* layout = new QVBoxLayout(this);
    CapsuleSearchBox::Options box;
    box.hint = s.typeToSearch();
    box.padding = QMargins(4, 4, 4, 4);
    // The field's own change signal searches, so the clear button only empties the field.
    box.onCleared = [this]() { field()->clear(); };
    // field() reads through box_, so it may be used only from here on; the onCleared lambda above
    // calls it later, when the box exists.
    box_ = new CapsuleSearchBox(std::move(box));
    box_->setObjectName(QStringLiteral("librarySearchBox"));
    field()->setObjectName(QStringLiteral("librarySearchField"));
    field()->setMaxLength(200);
    box_->clearButton()->setObjectName(QStringLiteral("librarySearchClear"));
    layout->addWidget(box_);
    empty_->setObjectName(QStringLiteral("librarySearchEmpty"));
    empty_->setText(s.noSearchResult());
    empty_->setAlignment(Qt::AlignCenter);
    layout->addWidget(empty_, 1);
    // One column of sections scrolls; each grid lays out all its cells.
    area_->setObjectName(QStringLiteral("librarySearchResults"));
    area_->setWidgetResizable(true);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->viewport()->setAutoFillBackground(false);
    // addSection finds this column through area_->widget()->layout(), so the column needs its
    // layout and must be set on the area before the first section is added.
    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    auto* sections = new QVBoxLayout(column);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(0);
    area_->setWidget(column);
    layout->addWidget(area_, 1);
    // Sections appear in the order they are added. Local and mount sections share the series and
    // single book titles, which don't show twice because a redraw leaves cells in only one of the
    // two groups.
    series_ = addSection(s.seriesBook(), QStringLiteral("searchSeriesResults"));
    books_ = addSection(s.singleBook(), QStringLiteral("searchBookResults"));
    authors_ = addSection(s.author(), QStringLiteral("searchAuthorResults"));
    serverSeries_ = addSection(s.seriesBook(), QStringLiteral("searchServerSeriesResults"));
    folders_ = addSection(s.folderTag(), QStringLiteral("searchFolderResults"));
    streamBooks_ = addSection(s.singleBook(), QStringLiteral("searchStreamBookResults"));
    // The stretch takes the spare height, so a few results stay at the top of the column.
    sections->addStretch(1);
    folders_->setOpenAction([self = QPointer<SearchPage>(this)](int row) {
        // The range is checked against the folders held at click time, as a newer search may have
        // replaced those that were drawn.
        if (self && self->library_ && row >= 0 && row < self->library_->streamResults().folders.size()) {
            launchShown(self->openFolder(self->library_->streamResults().folders[row]), QStringLiteral("search folder"));
        }
    });
    // The range check for this row is left to openStreamBook.
    streamBooks_->setOpenAction([self = QPointer<SearchPage>(this)](int row) {
        if (self) {
            launchShown(self->openStreamBook(row), QStringLiteral("search stream book"));
        }
    });

    // The handlers below copy this weak pointer, so one that runs after the page is gone does
    // nothing.
    QPointer<SearchPage> self(this);
    series_->setOpenAction([self](int row) {
        if (self) {
            self->openSeries(row);
        }
    });
    series_->setMenuBuilder([self](int row) -> QCoro::Task<QList<LongPressMenuItem>> {
        QList<LongPressMenuItem> items;
        if (self) {
            items = co_await self->seriesMenuItems(row);
        }
        co_return items;
    });
    // Title and author results share their handlers; the member pointer chooses the list and is
    // called anew at each click, so the row meets the current results. The init-capture copies it
    // into the handler, which outlives the loop.
    for (auto [grid, results] : {std::pair{books_, &BookRoomPageController::bookResults},
                                 std::pair{authors_, &BookRoomPageController::authorResults}}) {
        grid->setOpenAction([self, results = results](int row) {
            if (!self || !self->library_) {
                return;
            }
            if (const std::optional<Book> book = bookAt((self->library_.data()->*results)(), row)) {
                emit self->bookChosen(*book);
            }
        });
        grid->setMenuBuilder([self, results = results](int row) -> QCoro::Task<QList<LongPressMenuItem>> {
            QList<LongPressMenuItem> items;
            if (!self || !self->library_) {
                co_return items;
            }
            if (const std::optional<Book> book = bookAt((self->library_.data()->*results)(), row)) {
                items = BookMenu::longPressItems(self->bookMenuEntries(*book),
                                                 DesktopTheme::roleOr(DesktopTheme::of(self), QStringLiteral("error"),
                                                                      QStringLiteral("error")));
            }
            co_return items;
        });
    }

    // Fires for typing, for clearing and for text set by code, so each of them starts a search;
    // the grids change later, when the controller signals.
    connect(field(), &QLineEdit::textChanged, this, [this](const QString& text) {
        box_->refresh();
        if (library_) {
            launchDetached(library_->searchItems(text), QStringLiteral("library search"));
        }
    });
    if (library_) {
        connect(library_, &BookRoomPageController::searchResultsChanged, this, &SearchPage::showResults);
        connect(library_, &BookRoomPageController::changed, this, &SearchPage::showResults);
    }
    // Draws what the controller holds already, without waiting for a first signal.
    showResults();
}

SearchPage* SearchPage::fromRequest(const LibrarySearchRequest& request)
{
    // The page is made without a parent, so the caller has to place it in a parent or delete it.
    auto* page = new SearchPage(request.library, request.mounts, request.stream);
    if (request.bookChosen) {
        // The callback is copied into the connection, so the request need not outlive this call.
        // With the page as context the connection ends with it, and the callback receives the page
        // as well as the book.
        connect(page, &SearchPage::bookChosen, page, [page, chosen = request.bookChosen](Book book) { chosen(page, book); });
    }
    if (request.seriesChosen) {
        connect(page, &SearchPage::seriesChosen, page, [page, chosen = request.seriesChosen]() { chosen(page); });
    }
    if (request.folderEntered) {
        connect(page, &SearchPage::folderEntered, page, [page, entered = request.folderEntered]() { entered(page); });
    }
    return page;
}

SearchPage::~SearchPage()
{
    if (library_) {
        // Disconnecting comes before the reset: a signal sent by resetSearchState would otherwise
        // call showResults on a page that is being destroyed.
        disconnect(library_, nullptr, this, nullptr);
        library_->resetSearchState();
    }
}

bool SearchPage::isStreamMode() const
{
    return mounts_ && mounts_->selectedStreamMount().has_value();
}

// The path is taken by value, since the result list it came from can be replaced while the
// coroutine waits.
QCoro::Task<> SearchPage::openFolder(QString path)
{
    QPointer<SearchPage> self(this);
    QPointer<StreamBookController> stream = stream_;
    if (!stream) {
        co_return;
    }
    // A folder gone from the mount loses its rows there.
    const bool missing = co_await stream->checkAndHandleMissingFolder(path);
    // Both are tested again because either may have been destroyed during the wait, and the next
    // step uses the stream.
    if (!self || !stream) {
        co_return;
    }
    bool entered = false;
    if (!missing) {
        entered = co_await stream->enterFolder(path);
        if (!self) {
            co_return;
        }
    }
    if (entered) {
        // The page isn't touched after this signal, as a handler connected by fromRequest receives
        // the page and may close it.
        emit folderEntered(path);
        co_return;
    }
    // Reached both when the folder is missing and when entering it failed.
    showDefaultToast(S::texts().bookNotExist());
    if (library_) {
        co_await library_->searchItems(std::nullopt);
    }
}

QCoro::Task<> SearchPage::openStreamBook(int index)
{
    // Local copies of the pointers live in the coroutine, so they can be tested after the wait
    // even if the page and its members are gone.
    QPointer<SearchPage> self(this);
    QPointer<BookRoomPageController> library = library_;
    const QPointer<CloudMountController> mounts = mounts_;
    if (!library || !mounts || !mounts->selectedStreamMount() || index < 0 ||
        index >= library->streamResults().books.size()) {
        co_return;
    }
    // This is a reference into the controller's results, so all that is needed is copied into
    // details before the first wait; a new search could change the list behind it.
    const BookRoomPageController::StreamSearchResults& found = library->streamResults();
    StreamBookDetails details;
    details.host = this;
    details.stream = stream_;
    details.mount = *mounts->selectedStreamMount();
    details.fallback = found.books[index];
    details.key = details.fallback.uniqueId;
    // The files list may be shorter than the books list. A book without an entry gets one built
    // from its own fields: name "Atlas" and type "epub" give "Atlas.epub" with the book's remote
    // path.
    details.file = index < found.files.size() ? found.files[index]
                                              : CloudFileInfo{details.fallback.name + QLatin1Char('.') + details.fallback.type,
                                                              details.fallback.remotePath};
    // Only a book server's background loads compete with the details page.
    details.holdLoads = details.mount.isBookServer();
    co_await details.show();
    if (self && library) {
        co_await library->searchItems(std::nullopt);
    }
}

QLineEdit* SearchPage::field() const
{
    return box_->field();
}

void SearchPage::openSeries(int row)
{
    if (!library_ || row < 0 || row >= library_->seriesResults().size()) {
        return;
    }
    // A series opens by its route, as the details page's series link does.
    const qint64 id = library_->seriesResults()[row].value(QStringLiteral("series_id")).toLongLong();
    // A change made on the series page (a rename, a book gone) shows in the results again.
    QPointer<SearchPage> self(this);
    const SeriesPageChanged searchAgain = [self]() {
        if (self && self->library_) {
            launchDetached(self->library_->searchItems(self->field()->text()), QStringLiteral("library search"));
        }
    };
    // A series with id 7 opens as "/series/7", with the same id passed as an argument too.
    BookInfoPage::openLink(window(), QStringLiteral("/series/%1").arg(id),
                           {{QStringLiteral("seriesId"), id},
                            {QStringLiteral("appPath"), library_->appPath()},
                            {QStringLiteral("onChanged"), QVariant::fromValue(searchAgain)}});
    // Sent last, because a handler may close the page, while openLink above still needs its window
    // and library.
    emit seriesChosen(id);
}

QCoro::Task<QList<LongPressMenuItem>> SearchPage::seriesMenuItems(int row)
{
    QPointer<SearchPage> self(this);
    QPointer<BookRoomPageController> library = library_;
    if (!library || row < 0 || row >= library->seriesResults().size()) {
        co_return QList<LongPressMenuItem>();
    }
    // The id is read before the wait, so the row no longer matters if the results change
    // meanwhile.
    const qint64 seriesId = library->seriesResults()[row].value(QStringLiteral("series_id")).toLongLong();
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::getSeries(seriesId);
    // No rows means the series is no longer in the database, and the menu stays empty; the
    // rows.front() below relies on this test.
    if (!self || !library || rows.isEmpty()) {
        co_return QList<LongPressMenuItem>();
    }
    // A change to the series searches again with the stored text.
    const auto again = [library]() -> QCoro::Task<> {
        // Holds the library rather than the page, so the results are searched again even if the
        // page has closed by then.
        if (library) {
            co_await library->searchItems(std::nullopt);
        }
    };
    SeriesManagementMenu::Options options;
    options.series = Serise::fromMap(rows.front());
    options.appPath = library->appPath();
    options.onRefresh = again;
    options.onDeleted = again;
    co_return SeriesManagementMenu(options).build(QPointer<QWidget>(self.data()));
}

// The order is view details, reading list, rating and delete; the first and third depend on the
// settings.
QList<BookMenuEntry> SearchPage::bookMenuEntries(const Book& book)
{
    const S& s = S::texts();
    QPointer<SearchPage> self(this);
    QList<BookMenuEntry> entries;
    // View details is offered only when a click would read the book directly. The setting is
    // stored as text, and only "true" turns it on: "1" counts as off.
    const bool direct = BookOpenService::shouldDirectRead(
        book, LibraryPageSettings::text(QStringLiteral("singleClickDirectRead"), QStringLiteral("false")) == QLatin1String("true"));
    if (direct) {
        entries.append(BookMenuEntry::make(QStringLiteral("viewDetails"), s.viewDetails(), QStringLiteral("ⓘ"), [self, book]() {
            if (self && self->library_) {
                launchShown(BookOpenService::showBookInfo(QPointer<QWidget>(self.data()), self->library_->appPath(), book),
                            QStringLiteral("book details"));
            }
        }));
    }
    entries.append(ReadingListActions::forBook(QPointer<QWidget>(this), book));
    if (LibraryPageSettings::text(QStringLiteral("enableBookRating"), QStringLiteral("false")) == QLatin1String("true")) {
        QPointer<BookRoomPageController> library = library_;
        entries.append(BookRatingEditor::menuItemForBook(QPointer<QWidget>(this), book, [library]() -> QCoro::Task<> {
            if (library) {
                co_await library->searchItems(std::nullopt);
            }
        }));
    }
    entries.append(BookMenuEntry::make(QStringLiteral("searchDeleteBook"), s.delete_(), QStringLiteral("🗑"),
                                       [self, book]() {
                                           if (self) {
                                               launchShown(self->deleteBook(book), QStringLiteral("delete book"));
                                           }
                                       },
                                       true));
    return entries;
}

// The book is a copy, as the confirmation can stay open while the results change.
QCoro::Task<> SearchPage::deleteBook(Book book)
{
    QPointer<SearchPage> self(this);
    const S& s = S::texts();
    const bool yes = co_await askConfirmation(this, s.delete_(), s.sureDelete(), s.sure(), true);
    if (!yes || !self || !library_) {
        co_return;
    }
    // The local pointer lets the new search run after the deletion even if the page was closed
    // during it.
    QPointer<BookRoomPageController> library = library_;
    co_await library->deleteBook(book.bookId, book.type);
    if (library) {
        co_await library->searchItems(std::nullopt);
    }
}

CoverCellGrid* SearchPage::addSection(const QString& title, const QString& name)
{
    auto* header = new QLabel(QStringLiteral(" ") + title);
    header->setObjectName(name + QStringLiteral("Title"));
    header->setContentsMargins(12, 12, 12, 0);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    auto* grid = new CoverCellGrid(QMarginsF(12, 8, 12, 8));
    grid->setObjectName(name);
    auto* sections = static_cast<QVBoxLayout*>(area_->widget()->layout());
    sections->addWidget(header);
    sections->addWidget(grid);
    // Header and grid are appended together, so the same index in both lists names one section;
    // showResults hides and shows them by that index.
    headers_.append(header);
    grids_.append(grid);
    return grid;
}

void SearchPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The sheet is opened to type into.
    field()->setFocus(Qt::OtherFocusReason);
}

void SearchPage::showResults()
{
    if (!library_) {
        return;
    }
    // The mode is asked at each redraw, so a mount selected or left while the page is open takes
    // effect with the controller's next signal.
    if (isStreamMode()) {
        showStreamResults();
    } else {
        showLocalResults();
    }
    bool any = false;
    for (int i = 0; i < headers_.size(); ++i) {
        CoverCellGrid* grid = grids_[i];
        // The grids of the mode not in use were just emptied, so this test hides them along with
        // sections that found nothing.
        const bool shown = grid->count() > 0;
        grid->setVisible(shown);
        headers_[i]->setVisible(shown);
        any = any || shown;
    }
    // Blanks and a cleared box show it too, and so do listing entries without books.
    empty_->setVisible(!any);
    area_->setVisible(any);
}

void SearchPage::showLocalResults()
{
    const QString appPath = library_->appPath();
    // A short key matches most of a large library: the grids share the result lists.
    books_->setBooks(library_->bookResults(), QStringLiteral("search"), appPath);
    authors_->setBooks(library_->authorResults(), QStringLiteral("search-author"), appPath);
    QList<CoverCellGrid::Cell> series;
    for (const QVariantMap& row : library_->seriesResults()) {
        // Only the id is set, which is enough to name the cover's book; the cell's title comes
        // from series_name.
        Book cover;
        cover.bookId = row.value(QStringLiteral("cover_id")).toLongLong();
        series.append(CoverCellGrid::Cell::forSeries(row.value(QStringLiteral("series_id")).toLongLong(),
                                                     row.value(QStringLiteral("series_name")).toString(), cover,
                                                     row.value(QStringLiteral("book_count")).toLongLong()));
    }
    series_->setCells(std::move(series), appPath);
    // Emptying the mount's grids removes what an earlier redraw in stream mode left in them.
    for (CoverCellGrid* grid : {serverSeries_, folders_, streamBooks_}) {
        grid->setCells({}, appPath);
    }
}

void SearchPage::showStreamResults()
{
    const BookRoomPageController::StreamSearchResults& found = library_->streamResults();
    const StreamBookController* stream = stream_;
    QList<CoverCellGrid::Cell> series;
    for (const CloudFileInfo& entry : found.serverSeries) {
        Book cover;
        // An entry without a series title shows its file name instead.
        cover.name = !entry.seriesTitle.isEmpty() ? entry.seriesTitle : entry.name;
        // These cells get the series id 0, and entry.size goes where local series pass their
        // book_count.
        series.append(CoverCellGrid::Cell::forSeries(0, cover.name, cover, entry.size));
    }
    QList<CoverCellGrid::Cell> folders;
    for (const QString& path : found.folders) {
        Book folder;
        // The last path part becomes the name, and a closing slash is cut first: "/Books/Comics/"
        // and "/Books/Comics" both give "Comics". Without the cut, the part after the last slash
        // would be empty.
        folder.name = path.endsWith(QLatin1Char('/')) ? path.chopped(1).section(QLatin1Char('/'), -1) : path.section(QLatin1Char('/'), -1);
        folders.append(CoverCellGrid::Cell::forBook(folder, QStringLiteral("stream-folder-") + path));
    }
    QList<CoverCellGrid::Cell> books;
    for (const StreamBook& result : found.books) {
        // Cached metadata is preferred to the search result; without a stream controller or a
        // cached entry the result itself is shown.
        const std::optional<StreamBook> cached = stream ? stream->getCachedMetadata(result.uniqueId) : std::nullopt;
        Book shown = detailsBookOf(cached.value_or(result));
        // A remote book's row id names no local cover.
        shown.bookId = 0;
        // The row id is 0 for all of these books, so the key carries the unique id to tell them
        // apart.
        books.append(CoverCellGrid::Cell::forBook(shown, QStringLiteral("stream-book-") + result.uniqueId));
    }
    for (CoverCellGrid* grid : {series_, books_, authors_}) {
        grid->setCells({}, QString());
    }
    serverSeries_->setCells(std::move(series), QString());
    folders_->setCells(std::move(folders), QString());
    // The cells are in the order of found.books, which openStreamBook needs, as it takes the row
    // as an index into that list; folders_ depends on found.folders in the same way.
    streamBooks_->setCells(std::move(books), QString());
}
