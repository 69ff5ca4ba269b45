/*
 * Shows the books of the controller's selected list, filled once on construction and again on each
 * changed signal; with nothing selected, or the controller gone, the title and lines are emptied.
 */
#include "app/ui/library/reading_list_books_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/reading_lists_controller.h"

ReadingListBooksPage::ReadingListBooksPage(ReadingListsController& lists, QString documentsPath, QWidget* parent)
    : BookLinesView(std::move(documentsPath), S::texts().noReadingListBooks(), parent), lists_(&lists)
{
    setObjectName(QStringLiteral("readingListBooksPage"));
    connect(&lists, &ReadingListsController::changed, this, &ReadingListBooksPage::refresh);
    refresh();
}

void ReadingListBooksPage::refresh()
{
    const std::optional<ReadingList> selected = lists_ ? lists_->selected() : std::nullopt;
    setTitle(selected ? selected->name : QString());
    QList<Book> books;
    QStringList authors;
    if (selected) {
        for (const QVariantMap& row : selected->books) {
            books.append(Book::fromMap(row));
            // Added in the same pass, so that authors[i] belongs to books[i].
            authors.append(books.last().author);
        }
    }
    setBooks(books, authors);
}
