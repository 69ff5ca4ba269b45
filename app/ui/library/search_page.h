#pragma once

#include "app/model/book.h"
#include "app/ui/library/book_menu_entry.h"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>

class BookRoomPageController;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;

// The library search: a search field over the library controller's results, in three
// sections (series, books by title, books by author). Choosing a book answers it through
// `bookChosen`; a series opens by its route; a book's right click offers its menu.
class SearchPage : public QWidget {
    Q_OBJECT
public:
    explicit SearchPage(QPointer<BookRoomPageController> library, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    // Books by title and by author: views over the controller's results.
    QListView* bookResults() const { return books_; }
    QListView* authorResults() const { return authors_; }
    QListWidget* seriesResults() const { return series_; }

    // The menu of a book result, in order.
    QList<BookMenuEntry> bookMenuEntries(const Book& book);
    // Asks, deletes, then searches again with the stored text.
    QCoro::Task<> deleteBook(Book book);

signals:
    void bookChosen(Book book);
    void seriesChosen(qint64 seriesId);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showResults();
    void showBookMenu(const Book& book, QPoint globalPos);
    void addSection(QListView* list, const QString& title, const QString& name);
    QListView* bookSection(const QString& title, const QString& name);

    QPointer<BookRoomPageController> library_;
    QLineEdit* field_;
    QLabel* empty_;
    QList<QLabel*> headers_;
    QListView* books_;
    QListView* authors_;
    QListWidget* series_;
};
