#include "app/ui/library/book_rating_editor.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/shown_task.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

BookRatingEditor::BookRatingEditor(Book book, QWidget* parent)
    : QWidget(parent), book_(std::move(book)), stars_(0), review_(new QPlainTextEdit)
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("bookRatingEditor"));
    auto* layout = new QVBoxLayout(this);
    auto* starRow = new QHBoxLayout;
    for (int i = 1; i <= kMaxStars; ++i) {
        auto* star = new QToolButton;
        star->setObjectName(QStringLiteral("ratingStar%1").arg(i));
        star->setAccessibleName(QStringLiteral("%1 / %2").arg(i).arg(kMaxStars));
        star->setAutoRaise(true);
        connect(star, &QToolButton::clicked, this, [this, i]() { setStars(i); });
        starButtons_.append(star);
        starRow->addWidget(star);
    }
    auto* clear = new QPushButton(s.clearRating());
    clear->setObjectName(QStringLiteral("ratingClear"));
    connect(clear, &QPushButton::clicked, this, [this]() { setStars(0); });
    starRow->addStretch(1);
    starRow->addWidget(clear);
    layout->addLayout(starRow);
    review_->setObjectName(QStringLiteral("ratingReview"));
    review_->setPlaceholderText(s.reviewHint());
    review_->setPlainText(book_.review);
    layout->addWidget(review_, 1);
    auto* saveButton = new QPushButton(s.save());
    saveButton->setObjectName(QStringLiteral("ratingSave"));
    connect(saveButton, &QPushButton::clicked, this, [this]() { launchShown(save(), QStringLiteral("book rating")); });
    layout->addWidget(saveButton);
    // A stored value out of range (an old or synced row) shows clamped.
    setStars(std::isfinite(book_.rating) ? static_cast<int>(std::lround(book_.rating)) : 0);
}

void BookRatingEditor::setStars(int stars)
{
    stars_ = std::clamp(stars, 0, kMaxStars);
    for (int i = 0; i < starButtons_.size(); ++i) {
        starButtons_[i]->setText(i < stars_ ? QStringLiteral("★") : QStringLiteral("☆"));
    }
}

QCoro::Task<> BookRatingEditor::save()
{
    QPointer<BookRatingEditor> self(this);
    const double rating = stars_;
    const QString review = review_->toPlainText();
    QVariantMap change{{QStringLiteral("rating"), rating}, {QStringLiteral("review"), review}};
    co_await DatabaseControllerLocalLibraryOperations::updateData(book_.bookId, change);
    if (self) {
        emit saved();
    }
}
