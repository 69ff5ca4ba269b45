/*
 * Runs a library search as the user types and shows what the controller found in three lists,
 * hiding the empty ones. Control goes in a loop: an edit starts a search on the controller, its
 * signals call showResults, and that copies the results into the lists. Clicks go the other way
 * and turn a row number back into an entry of the controller's current results, so the lists must
 * keep the controller's order. The controller is held weakly and may vanish while the page lives.
 * Menu actions and the delete coroutine can in turn outlast the page, so they hold it weakly too.
 */
#include "app/ui/library/search_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/book_open_service.h"
#include "app/service/shown_task.h"
#include "app/ui/library/library_page_settings.h"
#include "app/user_page/book_info_page.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/reading_list_actions.h"
#include "platform/background_task.h"

#include <QLabel>
#include <QLineEdit>
#include <QAbstractListModel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QThreadPool>
#include <QVBoxLayout>

namespace {

// The rows of a book section: made on demand for the rows in view, so a key matching ten
// thousand books costs one model reset, not ten thousand list items.
class SearchBookListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces the whole content in one reset, so the view drops its selection and current row and
    // asks again for the rows in view.
    void setBooks(const QList<Book>& books)
    {
        beginResetModel();
        // The swap has to sit between the begin and end calls, since the view may not read rows
        // while they change. The old list is kept in a local so that it is not freed inside the
        // reset.
        QList<Book> shownBefore = std::exchange(books_, books);
        endResetModel();
        // This copy may be the last one of a large result: freed on a worker, as the
        // controller frees its own, so clearing the field costs the UI thread nothing.
        if (shownBefore.size() > 256) {
            // The move leaves the local empty, so the worker holds this copy alone and the
            // assignment inside the task drops it there. Lists of up to 256 books are freed right
            // here, without a task.
            QThreadPool::globalInstance()->start([shownBefore = std::move(shownBefore)]() mutable { shownBefore = {}; });
        }
    }
    // A flat list: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(books_.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= books_.size()) {
            return {};
        }
        // Name and author are joined for display, as in "Emma — Austen"; without an author the
        // name stands alone, with no dangling dash.
        const Book& book = books_[index.row()];
        if (role == Qt::DisplayRole) {
            return book.author.isEmpty() ? book.name : book.name + QStringLiteral(" — ") + book.author;
        }
        if (role == Qt::UserRole) {
            return book.bookId;
        }
        return {};
    }

private:
    QList<Book> books_;
};

// The cast is unchecked, so the list must come from bookSection, which is where this model is set.
void fillBooks(QListView* list, const QList<Book>& books)
{
    static_cast<SearchBookListModel*>(list->model())->setBooks(books);
}

// The book of a result row, looked up in the list the row came from.
std::optional<Book> bookAt(const QList<Book>& books, int row)
{
    // The row was counted in the model's copy, while the list passed in is the controller's
    // present one. That one may have become shorter, so a row past its end gives no book instead
    // of a bad access. The result is a copy that stays valid if the controller replaces its list.
    if (row < 0 || row >= books.size()) {
        return std::nullopt;
    }
    return books[row];
}

} // namespace

// The layout must exist before the first addSection call, which adds to it. The sections are made
// in the order series, books, authors, and showResults pairs lists with headers by that same
// order.
SearchPage::SearchPage(QPointer<BookRoomPageController> library, QWidget* parent)
    : QWidget(parent), library_(library), field_(new QLineEdit), empty_(new QLabel)
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("librarySearchPage"));
    auto* layout = new QVBoxLayout(this);
    field_->setObjectName(QStringLiteral("librarySearchField"));
    field_->setPlaceholderText(s.typeToSearch());
    field_->setClearButtonEnabled(true);
    field_->setMaxLength(200);
    layout->addWidget(field_);
    empty_->setObjectName(QStringLiteral("librarySearchEmpty"));
    empty_->setText(s.noSearchResult());
    empty_->setAlignment(Qt::AlignCenter);
    layout->addWidget(empty_);
    series_ = new QListWidget;
    addSection(series_, s.seriesBook(), QStringLiteral("searchSeriesResults"));
    books_ = bookSection(s.singleBook(), QStringLiteral("searchBookResults"));
    authors_ = bookSection(s.author(), QStringLiteral("searchAuthorResults"));
    layout->addStretch(0);
    // A series opens by its route, as the details page's series link does.
    connect(series_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (!library_) {
            return;
        }
        // Series rows carry no pointer to their data, so the row number is the link to the
        // controller's list and is checked against its present size.
        const int row = series_->row(item);
        if (row < 0 || row >= library_->seriesResults().size()) {
            return;
        }
        const qint64 id = library_->seriesResults()[row].value(QStringLiteral("series_id")).toLongLong();
        BookInfoPage::openLink(window(), QStringLiteral("/series/%1").arg(id),
                               {{QStringLiteral("seriesId"), id}, {QStringLiteral("appPath"), library_->appPath()}});
        emit seriesChosen(id);
    });
    // Both book lists get the same menu handling; they differ in the getter that is paired with
    // them, which is called at click time and so reads the current results.
    for (auto [list, results] : {std::pair{books_, &BookRoomPageController::bookResults},
                                 std::pair{authors_, &BookRoomPageController::authorResults}}) {
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this, [this, list = list, results = results](QPoint at) {
            // The position of a scroll area's menu request is in viewport coordinates, which is
            // what indexAt expects and why the viewport, not the list, maps it to the screen
            // below. A click under the last row gives an invalid index and no menu.
            const QModelIndex item = list->indexAt(at);
            if (!library_ || !item.isValid()) {
                return;
            }
            if (const std::optional<Book> book = bookAt((library_.data()->*results)(), item.row())) {
                showBookMenu(*book, list->viewport()->mapToGlobal(at));
            }
        });
    }

    // textChanged also fires when the text is set or cleared by code, so the clear button starts a
    // search with an empty text.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (library_) {
            launchDetached(library_->searchItems(text), QStringLiteral("library search"));
        }
    });
    // The getter is captured by value, because the connection outlives this local helper.
    auto open = [this](const QList<Book>& (BookRoomPageController::*results)() const, QListView* list) {
        connect(list, &QListView::clicked, this, [this, results](const QModelIndex& item) {
            if (!library_) {
                return;
            }
            if (const std::optional<Book> book = bookAt((library_.data()->*results)(), item.row())) {
                emit bookChosen(*book);
            }
        });
    };
    open(&BookRoomPageController::bookResults, books_);
    open(&BookRoomPageController::authorResults, authors_);
    if (library_) {
        connect(library_, &BookRoomPageController::searchResultsChanged, this, &SearchPage::showResults);
        connect(library_, &BookRoomPageController::changed, this, &SearchPage::showResults);
    }
    // The controller may already hold results from before this page was made, so they are shown
    // without waiting for a signal.
    showResults();
}

// The actions hold a weak pointer to the page and their own copy of the book, so an entry can be
// kept and triggered after the page or the result list is gone.
QList<BookMenuEntry> SearchPage::bookMenuEntries(const Book& book)
{
    const S& s = S::texts();
    QPointer<SearchPage> self(this);
    QList<BookMenuEntry> entries;
    // The stored setting is text, so just the exact value "true" turns it on; when it is missing,
    // "false" is used.
    const bool direct = BookOpenService::shouldDirectRead(
        book, LibraryPageSettings::text(QStringLiteral("singleClickDirectRead"), QStringLiteral("false")) == QLatin1String("true"));
    // When a click on this book would open it for reading, the details need an entry of their own
    // in the menu.
    if (direct) {
        entries.append(BookMenuEntry::make(QStringLiteral("viewDetails"), s.viewDetails(), QStringLiteral("ⓘ"), [self, book]() {
            if (self && self->library_) {
                launchShown(BookOpenService::showBookInfo(QPointer<QWidget>(self.data()), self->library_->appPath(), book),
                            QStringLiteral("book details"));
            }
        }));
    }
    entries.append(ReadingListActions::forBook(QPointer<QWidget>(this), book));
    entries.append(BookMenuEntry::make(QStringLiteral("searchDeleteBook"), s.delete_(), QStringLiteral("🗑"),
                                       [self, book]() {
                                           if (self) {
                                               launchShown(self->deleteBook(book), QStringLiteral("delete book"));
                                           }
                                       },
                                       true));
    return entries;
}

void SearchPage::showBookMenu(const Book& book, QPoint globalPos)
{
    auto* menu = new QMenu(this);
    // popup returns at once, so the menu must live on the heap; this attribute frees it when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const BookMenuEntry& entry : bookMenuEntries(book)) {
        QAction* action = menu->addAction(entry.icon + QStringLiteral("  ") + entry.label);
        action->setObjectName(entry.key);
        action->setEnabled(entry.enabled);
        if (entry.action) {
            // With the menu as context, the connection ends together with the menu.
            connect(action, &QAction::triggered, menu, entry.action);
        }
    }
    menu->popup(globalPos);
}

// The book is taken by value because the coroutine is suspended while the question is open, and a
// reference into the results could be stale by then.
QCoro::Task<> SearchPage::deleteBook(Book book)
{
    QPointer<SearchPage> self(this);
    const S& s = S::texts();
    const bool yes = co_await askConfirmation(this, s.delete_(), s.sureDelete(), s.sure(), true);
    // The page or the controller may have gone while the dialog was open. The answer and self are
    // tested before library_, because reading that member needs a living page.
    if (!yes || !self || !library_) {
        co_return;
    }
    // From here on the page may vanish during the deletion, so a local pointer is used and no
    // member is touched after the next wait.
    QPointer<BookRoomPageController> library = library_;
    co_await library->deleteBook(book.bookId, book.type);
    if (library) {
        co_await library->searchItems(std::nullopt);
    }
}

void SearchPage::addSection(QListView* list, const QString& title, const QString& name)
{
    auto* header = new QLabel(title);
    header->setObjectName(name + QStringLiteral("Header"));
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    // The header takes the list's name with a suffix, as in "searchBookResultsHeader".
    list->setObjectName(name);
    // One row is measured for all, so a long result does not have to be measured row by row.
    list->setUniformItemSizes(true);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addWidget(header);
    layout->addWidget(list, 1);
    // The position in headers_ is the section's number, which showResults relies on.
    headers_.append(header);
}

QListView* SearchPage::bookSection(const QString& title, const QString& name)
{
    auto* list = new QListView;
    // The list owns the model as its child, so both go together.
    list->setModel(new SearchBookListModel(list));
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    addSection(list, title, name);
    return list;
}

void SearchPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The sheet is opened to type into.
    field_->setFocus(Qt::OtherFocusReason);
}

// Runs after either controller signal and refills everything. When the controller is gone it
// leaves the lists as they are.
void SearchPage::showResults()
{
    if (!library_) {
        return;
    }
    fillBooks(books_, library_->bookResults());
    fillBooks(authors_, library_->authorResults());
    series_->clear();
    for (const QVariantMap& row : library_->seriesResults()) {
        // A series named "Dune" with 3 books reads "Dune  (3)".
        auto* item = new QListWidgetItem(QStringLiteral("%1  (%2)")
                                             .arg(row.value(QStringLiteral("series_name")).toString())
                                             .arg(row.value(QStringLiteral("book_count")).toLongLong()));
        item->setData(Qt::UserRole, row.value(QStringLiteral("series_id")));
        series_->addItem(item);
    }
    // This order must match the order of the addSection calls, or a header would be hidden with
    // the wrong list.
    const QList<QListView*> lists = {series_, books_, authors_};
    bool any = false;
    for (int i = 0; i < lists.size(); ++i) {
        const bool shown = lists[i]->model()->rowCount() > 0;
        lists[i]->setVisible(shown);
        headers_[i]->setVisible(shown);
        any = any || shown;
    }
    // Blanks and a cleared box show it too: nothing matched.
    empty_->setVisible(!any);
}
