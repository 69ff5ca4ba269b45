#include "app/ui/library/search_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "platform/background_task.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

void fillBooks(QListWidget* list, const QList<Book>& books)
{
    // A short key matches most of a large library: fill without a repaint per row.
    list->setUpdatesEnabled(false);
    list->clear();
    for (const Book& book : books) {
        auto* item = new QListWidgetItem(book.author.isEmpty() ? book.name : book.name + QStringLiteral(" — ") + book.author);
        item->setData(Qt::UserRole, book.bookId);
        list->addItem(item);
    }
    list->setUpdatesEnabled(true);
}

// The book of a result row, looked up in the list the row came from.
std::optional<Book> bookAt(const QList<Book>& books, int row)
{
    if (row < 0 || row >= books.size()) {
        return std::nullopt;
    }
    return books[row];
}

} // namespace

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
    books_ = addSection(s.bookName(), QStringLiteral("searchBookResults"));
    authors_ = addSection(s.author(), QStringLiteral("searchAuthorResults"));
    series_ = addSection(s.seriesLabel(), QStringLiteral("searchSeriesResults"));
    connect(series_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QVariant id = item->data(Qt::UserRole);
        if (id.isValid()) {
            emit seriesChosen(id.toLongLong());
        }
    });
    layout->addStretch(0);

    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (library_) {
            launchDetached(library_->searchItems(text), QStringLiteral("library search"));
        }
    });
    auto open = [this](const QList<Book>& (BookRoomPageController::*results)() const, QListWidget* list) {
        connect(list, &QListWidget::itemClicked, this, [this, results, list](QListWidgetItem* item) {
            if (!library_) {
                return;
            }
            if (const std::optional<Book> book = bookAt((library_.data()->*results)(), list->row(item))) {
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
    showResults();
}

QListWidget* SearchPage::addSection(const QString& title, const QString& name)
{
    auto* header = new QLabel(title);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    auto* list = new QListWidget;
    list->setObjectName(name);
    list->setUniformItemSizes(true);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addWidget(header);
    layout->addWidget(list, 1);
    headers_.append(header);
    return list;
}

void SearchPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The sheet is opened to type into.
    field_->setFocus(Qt::OtherFocusReason);
}

void SearchPage::showResults()
{
    if (!library_) {
        return;
    }
    fillBooks(books_, library_->bookResults());
    fillBooks(authors_, library_->authorResults());
    series_->clear();
    for (const QVariantMap& row : library_->seriesResults()) {
        auto* item = new QListWidgetItem(QStringLiteral("%1  (%2)")
                                             .arg(row.value(QStringLiteral("series_name")).toString())
                                             .arg(row.value(QStringLiteral("book_count")).toLongLong()));
        item->setData(Qt::UserRole, row.value(QStringLiteral("series_id")));
        series_->addItem(item);
    }
    const QList<QListWidget*> lists = {books_, authors_, series_};
    bool any = false;
    for (int i = 0; i < lists.size(); ++i) {
        const bool shown = lists[i]->count() > 0;
        lists[i]->setVisible(shown);
        headers_[i]->setVisible(shown);
        any = any || shown;
    }
    empty_->setVisible(!any && !library_->searchKeyword().isEmpty());
}
