#pragma once

#include "app/model/book.h"

#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;

// A titled plain list of books, one line each, or a notice when there are none; a
// click opens the book in its reader unless told otherwise.
class BookLinesView : public QWidget {
    Q_OBJECT
public:
    BookLinesView(QString documentsPath, QString emptyText, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // `details` follow a book's name on its line ("" for none).
    void setBooks(QList<Book> books, const QStringList& details);
    void setOpenBook(std::function<void(const Book&)> open) { openBook_ = std::move(open); }
    QListWidget* bookList() const { return list_; }

private:
    QString documentsPath_;
    QList<Book> books_;
    QLabel* title_;
    QLabel* empty_;
    QListWidget* list_;
    std::function<void(const Book&)> openBook_;
};
