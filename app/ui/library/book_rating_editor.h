#pragma once

#include "app/model/book.h"
#include "app/ui/library/book_menu_entry.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// Five stars in half steps: the left half of star i gives i - 0.5, the right half i.
class BookRatingStars : public QWidget {
    Q_OBJECT
public:
    // Without a change action the stars only show the rating.
    BookRatingStars(double rating, QColor colour, int starSize, std::function<void(double)> onChanged,
                    QWidget* parent = nullptr);

    // The rating a tap at `x` on star `index` (0-based) of width `starWidth` gives.
    static double ratingAt(int index, double x, double starWidth);
    // "★" full, "⯪" half, "☆" outline for each of the five stars.
    static QString glyphs(double rating);

    void setRating(double rating);
    double rating() const { return rating_; }

private:
    double rating_;
    QList<QToolButton*> stars_;
};

// The rating editor of one book: 0 to 5 stars in half steps and a review of at most
// 1000 characters, handed to the save action on "Save".
class BookRatingEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxStars = 5;
    static constexpr int kMaxReviewLength = 1000;
    using SaveAction = std::function<QCoro::Task<>(double rating, QString review)>;

    // Stores the pair in the book's row.
    explicit BookRatingEditor(Book book, QWidget* parent = nullptr);
    BookRatingEditor(double rating, QString review, SaveAction saveAction, QWidget* parent = nullptr);

    double stars() const { return rating_; }
    void setStars(double rating);
    bool isSaving() const { return saving_; }
    // A failing save action leaves the editor usable and raises its failure.
    QCoro::Task<> save();

    // "3.5 / 5.0", or "No rating" for 0.
    static QString valueText(double rating);

    // The "Book Rating" menu entry of a local book: the editor over `context`, then
    // `onSaved` once a rating was stored.
    static BookMenuEntry menuItemForBook(QPointer<QWidget> context, Book book, std::function<QCoro::Task<>()> onSaved);

signals:
    void saved();

private:
    void refresh();

    SaveAction saveAction_;
    double rating_ = 0;
    bool saving_ = false;
    BookRatingStars* starRow_;
    QLabel* value_;
    QPushButton* clear_;
    QPlainTextEdit* review_;
    QString acceptedReview_;
    QLabel* counter_;
    QPushButton* saveButton_;
};
