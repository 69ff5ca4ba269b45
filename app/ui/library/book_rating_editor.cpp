/*
 * Lets the reader set a rating in half stars, write a review and save both. A click on a star or
 * on the clear button goes through setStars, which stores the value and calls refresh to bring the
 * widgets in line with it. save() takes a copy of rating and review, awaits the save action and
 * emits saved() only if that succeeds; for a Book the action writes to the local database. A
 * rating of 0 stands for no rating.
 */
#include "app/ui/library/book_rating_editor.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/shown_task.h"
#include "app/ui/library/library_page_sheets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// NaN and both infinities become 0, so an infinite rating does not turn into the maximum. Finite
// values are moved to the nearer end: -1 gives 0, and anything above kMaxStars gives kMaxStars.
// NaN needs the test, because std::clamp would hand it back unchanged.
double clampedRating(double rating)
{
    return std::isfinite(rating) ? std::clamp(rating, 0.0, double(BookRatingEditor::kMaxStars)) : 0.0;
}

// A star that remembers which half the pointer released on; a click without a pointer
// counts as the whole star.
class RatingStarButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    double releasedAt() const { return releasedAt_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Stored before the base class runs, because that is what emits clicked(), whose handler
        // reads the position. Resetting it to -1 afterwards lets a later keyboard click be told
        // apart from one with the pointer.
        releasedAt_ = event->position().x();
        QToolButton::mouseReleaseEvent(event);
        releasedAt_ = -1;
    }
    bool event(QEvent* event) override
    {
        // The text depends on the half under the pointer, so it is set anew just before the base
        // class shows it: the left half of the third star, index 2, gives "2.5 / 5".
        if (event->type() == QEvent::ToolTip) {
            const QPoint at = mapFromGlobal(QCursor::pos());
            const int index = property("starIndex").toInt();
            setToolTip(QString::number(BookRatingStars::ratingAt(index, at.x(), width()), 'f', 1) + QStringLiteral(" / 5"));
        }
        return QToolButton::event(event);
    }

private:
    double releasedAt_ = -1;
};

// Not a capturing coroutine lambda: the editor, and the action with it, may go first.
QCoro::Task<> storeBookRating(qint64 bookId, double rating, QString review)
{
    // Both values are part of every change, so an emptied review is sent as an empty text and not
    // left out.
    QVariantMap change{{QStringLiteral("rating"), rating}, {QStringLiteral("review"), review}};
    co_await DatabaseControllerLocalLibraryOperations::updateData(bookId, change);
}

} // namespace

// With an empty `onChanged` the row is for display only. Otherwise a click updates the row first
// and then reports the new rating.
BookRatingStars::BookRatingStars(double rating, QColor colour, int starSize, std::function<void(double)> onChanged,
                                 QWidget* parent)
    : QWidget(parent), rating_(clampedRating(rating))
{
    setObjectName(QStringLiteral("bookRatingStars"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QFont starFont = font();
    starFont.setPixelSize(starSize);
    for (int i = 0; i < BookRatingEditor::kMaxStars; ++i) {
        auto* star = new RatingStarButton(this);
        star->setObjectName(QStringLiteral("ratingStar%1").arg(i + 1));
        star->setProperty("starIndex", i);
        star->setAccessibleName(QStringLiteral("%1 / %2").arg(i + 1).arg(BookRatingEditor::kMaxStars));
        star->setAutoRaise(true);
        star->setFont(starFont);
        star->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 0; }").arg(colour.name(QColor::HexArgb)));
        if (onChanged) {
            star->setFixedSize(starSize + 8, starSize + 8);
            connect(star, &QToolButton::clicked, this, [this, star, i, onChanged]() {
                // A click without a pointer is placed at the right edge, which ratingAt counts as
                // the whole star.
                const double x = star->releasedAt() < 0 ? star->width() : star->releasedAt();
                setRating(ratingAt(i, x, star->width()));
                // Reports rating_ after setRating, so the listener gets the clamped value that the
                // row shows.
                onChanged(rating_);
            });
        } else {
            // Mouse events pass through to the widget behind, so a display-only row does not
            // swallow clicks meant for it.
            star->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        stars_.append(star);
        row->addWidget(star);
    }
    setRating(rating_);
}

// For index 2 and a star 46 wide, x = 10 gives 2.5 and x = 30 gives 3.0. The exact middle, 23,
// already counts as the whole star.
double BookRatingStars::ratingAt(int index, double x, double starWidth)
{
    return index + (x < starWidth / 2 ? 0.5 : 1.0);
}

QString BookRatingStars::glyphs(double rating)
{
    QString text;
    for (int i = 0; i < BookRatingEditor::kMaxStars; ++i) {
        text += rating >= i + 1 ? QStringLiteral("★") : rating >= i + 0.5 ? QStringLiteral("⯪") : QStringLiteral("☆");
    }
    return text;
}

// Does not call the change callback, which is why the editor's refresh can use it without starting
// a loop.
void BookRatingStars::setRating(double rating)
{
    rating_ = clampedRating(rating);
    const QString text = glyphs(rating_);
    for (int i = 0; i < stars_.size(); ++i) {
        // Takes one UTF-16 unit per star. This works because each of the three glyphs is a single
        // unit; one that needs a surrogate pair would be cut in two.
        stars_[i]->setText(text.mid(i, 1));
    }
}

// The action captures only the book's id, not the editor, so it can finish after the editor is
// gone.
BookRatingEditor::BookRatingEditor(Book book, QWidget* parent)
    : BookRatingEditor(book.rating, book.review,
                       [id = book.bookId](double rating, QString review) { return storeBookRating(id, rating, review); },
                       parent)
{
}

BookRatingEditor::BookRatingEditor(double rating, QString review, SaveAction saveAction, QWidget* parent)
    : QWidget(parent), saveAction_(std::move(saveAction)), rating_(clampedRating(rating))
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("bookRatingEditor"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(s.rating(), this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    auto* starRow = new QHBoxLayout;
    starRow_ = new BookRatingStars(rating_, palette().color(QPalette::Highlight), 38, [this](double value) { setStars(value); }, this);
    starRow->addWidget(starRow_);
    starRow->addStretch(1);
    value_ = new QLabel(this);
    value_->setObjectName(QStringLiteral("ratingValue"));
    QFont valueFont = value_->font();
    valueFont.setBold(true);
    valueFont.setPixelSize(20);
    value_->setFont(valueFont);
    starRow->addWidget(value_);
    clear_ = new QPushButton(QStringLiteral("⊗"), this);
    clear_->setObjectName(QStringLiteral("ratingClear"));
    clear_->setToolTip(s.clearRating());
    clear_->setAccessibleName(s.clearRating());
    connect(clear_, &QPushButton::clicked, this, [this]() { setStars(0); });
    starRow->addWidget(clear_);
    layout->addLayout(starRow);
    review_ = new QPlainTextEdit(this);
    review_->setObjectName(QStringLiteral("ratingReview"));
    review_->setPlaceholderText(s.reviewHint());
    review_->setAccessibleName(s.review());
    // A longer review is cut to the limit here, and a later save stores the cut text. The text the
    // limit check falls back on therefore fits from the start.
    review_->setPlainText(review.left(kMaxReviewLength));
    const int line = review_->fontMetrics().lineSpacing();
    review_->setMinimumHeight(line * 4 + 12);
    review_->setMaximumHeight(line * 8 + 12);
    layout->addWidget(review_, 1);
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("ratingReviewCounter"));
    counter_->setAlignment(Qt::AlignRight);
    layout->addWidget(counter_);
    // Typed or pasted text past the limit is refused, the cursor staying where it was.
    acceptedReview_ = review_->toPlainText();
    connect(review_, &QPlainTextEdit::textChanged, this, [this]() {
        // textChanged comes after the edit, so refusing means putting the last accepted text back.
        // The whole edit is dropped: a paste that goes over the limit adds none of its characters.
        if (review_->toPlainText().size() > kMaxReviewLength) {
            // Read before setPlainText, which moves the cursor to the start, and kept within the
            // length of the text being restored.
            const int position = std::min<int>(review_->textCursor().position(), acceptedReview_.size());
            // setPlainText would otherwise emit textChanged and enter this handler again.
            const QSignalBlocker quiet(review_);
            review_->setPlainText(acceptedReview_);
            QTextCursor cursor = review_->textCursor();
            cursor.setPosition(std::max(0, position - 1));
            review_->setTextCursor(cursor);
        }
        acceptedReview_ = review_->toPlainText();
        counter_->setText(QStringLiteral("%1/%2").arg(acceptedReview_.size()).arg(kMaxReviewLength));
    });
    saveButton_ = new QPushButton(s.save(), this);
    saveButton_->setObjectName(QStringLiteral("ratingSave"));
    connect(saveButton_, &QPushButton::clicked, this, [this]() { launchShown(save(), QStringLiteral("book rating")); });
    layout->addWidget(saveButton_);
    // The first text was set before the handler was connected, so the counter has to be filled by
    // hand once.
    counter_->setText(QStringLiteral("%1/%2").arg(review_->toPlainText().size()).arg(kMaxReviewLength));
    refresh();
}

QString BookRatingEditor::valueText(double rating)
{
    // Exactly 0 gives the "no rating" text, and 4.5 gives "4.5 / 5.0".
    return rating == 0 ? S::texts().noRating() : QString::number(rating, 'f', 1) + QStringLiteral(" / 5.0");
}

void BookRatingEditor::setStars(double rating)
{
    rating_ = clampedRating(rating);
    refresh();
}

void BookRatingEditor::refresh()
{
    starRow_->setRating(rating_);
    value_->setText(valueText(rating_));
    clear_->setEnabled(rating_ != 0);
    saveButton_->setEnabled(!saving_);
}

QCoro::Task<> BookRatingEditor::save()
{
    // The button is disabled during a save, but save() can also be called directly; a second call
    // then returns without saving or emitting anything.
    if (saving_) {
        co_return;
    }
    QPointer<BookRatingEditor> self(this);
    saving_ = true;
    refresh();
    // Taken before the wait: stars and review stay editable during a save, and changes made then
    // are not part of it.
    const double rating = rating_;
    const QString review = review_->toPlainText().trimmed();
    // Copied: the action must outlive this editor while it runs.
    const SaveAction action = saveAction_;
    // The action is called inside the try as well, so an exception thrown before it returns a task
    // also enables the button again.
    try {
        QCoro::Task<> pending = action(rating, review);
        co_await std::move(pending);
    } catch (...) {
        if (self) {
            saving_ = false;
            refresh();
        }
        // Passed on so that the caller learns of the failure; saved() is not emitted, and the
        // rating and review stay in the editor for another attempt.
        throw;
    }
    if (self) {
        saving_ = false;
        refresh();
        // Comes last because a listener may delete the editor; no member is touched after it.
        emit saved();
    }
}

namespace detail {

// A free function with parameters by value, so the frame keeps `onSaved` and its captures alive
// while its task runs, even if the menu entry is already gone. The follow-up is skipped when
// nothing was saved or the context was deleted meanwhile.
QCoro::Task<> rateBookThen(QPointer<QWidget> context, Book book, std::function<QCoro::Task<>()> onSaved)
{
    const bool saved = co_await LibraryPageSheets::instance().rateBook(context, book);
    if (saved && context && onSaved) {
        co_await onSaved();
    }
}

} // namespace detail

// The book is copied when the entry is made, and the rating sheet is later given that copy.
BookMenuEntry BookRatingEditor::menuItemForBook(QPointer<QWidget> context, Book book, std::function<QCoro::Task<>()> onSaved)
{
    return BookMenuEntry::make(QStringLiteral("bookRating"), S::texts().bookRating(), QStringLiteral("☆"),
                               [context, book, onSaved]() {
                                   launchShown(detail::rateBookThen(context, book, onSaved), QStringLiteral("book rating"));
                               });
}
