#pragma once

#include "app/model/book.h"

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QPlainTextEdit;
class QToolButton;

// The rating editor of one book: 0 to 5 whole stars and a review, written to the
// book's "rating" and "review" on "Save".
class BookRatingEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxStars = 5;

    explicit BookRatingEditor(Book book, QWidget* parent = nullptr);

    int stars() const { return stars_; }
    void setStars(int stars);
    QCoro::Task<> save();

signals:
    void saved();

private:
    Book book_;
    int stars_;
    QList<QToolButton*> starButtons_;
    QPlainTextEdit* review_;
};
